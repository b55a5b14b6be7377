// The vector object: flat-coloured four-cornered surfaces, turned, swung and
// drawn far to near as four-corner 3D sprites of the colour slots.
#include <algorithm>
#include <cmath>

#include "fx/3d/fx3d.h"
#include "fx/core/core.h"
#include "image/layout.h"
#include "image/run.h"
#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx::d3 {
namespace {

VectorObject g_vec;
std::array<ColourSlot, 100> g_slots;

constexpr uint32_t kTextLen = 44, kTextArea = 48, kTextSize = 10240;
// Screen positions beyond this are treated as no position at all.
constexpr double kFarOff = 1.0e7;

// On reaching a full turn the angle restarts at exactly 0; the excess is dropped.
void turn(float& angle, float step) {
  angle += step;
  if (angle >= fx::kTwoPi) angle = 0.0f;
}

// Without an amplitude the value keeps its fixed setting; otherwise it is overwritten on each
// call. The sine is taken before the phase advances, so a swing from phase 0 starts at 0.
void swing(float& value, Swing& s) {
  if (s.amplitude == 0.0f) return;
  value = fx::sine_phase(s.phase) * s.amplitude;
  s.phase += s.step;
}

}  // namespace

VectorObject& vector_object() { return g_vec; }
std::array<ColourSlot, 100>& colour_slots() { return g_slots; }

void define_colour(int slot, int32_t colour) {
  if (slot < 0 || slot > 99) return;
  ColourSlot& c = g_slots[size_t(slot)];
  // A text may define the same slot twice, so the earlier sprites are freed before their handles
  // are overwritten.
  if (c.sprite != 0 && plat::sprite_exists(c.sprite)) {
    plat::sprite_free(c.sprite);
    if (plat::sprite3d_exists(c.sprite3d)) plat::sprite3d_free(c.sprite3d);
  }
  c = ColourSlot{};
  c.sprite = plat::sprite_create(32, 32, 0, true);
  // The slot was just reset, so after a failure its 3D handle is 0 and vector_draw skips surfaces
  // of this colour.
  if (c.sprite == 0) return;
  plat::buffer_select(c.sprite);
  plat::buffer_clear(colour & 0xFFFFFF);
  plat::buffer_select(-1);
  c.sprite3d = plat::sprite3d_create(c.sprite);
  c.r = colour & 255;
  c.g = (colour >> 8) & 255;
  c.b = (colour >> 16) & 255;
}

int32_t vector_build_text(std::string_view text) {
  fx::refresh_display_size();
  VectorText t = read_vector_object(text, "vector object");
  // Built once per run: slots an earlier run defined belong to a platform
  // session that has ended, so they are forgotten, not freed.
  g_slots = {};
  for (const auto& [slot, colour] : t.colour_lines) define_colour(slot, colour);
  g_vec = VectorObject{};
  g_vec.point_count = t.point_count;
  g_vec.surface_count = t.surface_count;
  g_vec.points.resize(t.points.size());
  for (size_t i = 0; i < t.points.size(); ++i) {
    const ObjPoint& p = t.points[i];
    VecPoint& v = g_vec.points[i];
    v.x = p.x;
    v.y = p.y;
    v.z = p.z;
    v.anim_z = p.anim_z;
    v.anim_x = p.anim_x;
    v.anim_y = p.anim_y;
  }
  g_vec.surfaces = std::move(t.surfaces);
  if (g_vec.surfaces.size() > kMaxVectorSurfaces) {
    plat::warn("VEC", "vector.object",
               "vector object: " + std::to_string(g_vec.surfaces.size()) + " surfaces limited to " +
                   std::to_string(kMaxVectorSurfaces) + " (the work of one frame)");
    // Only the table is cut; surface_count keeps the number from the text.
    g_vec.surfaces.resize(kMaxVectorSurfaces);
  }
  if (g_vec.points.size() > kMaxVectorSurfaces) {
    std::vector<bool> used(g_vec.points.size(), false);
    // Marked after the cut, so points that only dropped surfaces used are not turned. Indices
    // outside the table are ignored, as drawing rejects them anyway.
    for (const ObjSurface& s : g_vec.surfaces)
      for (int32_t k : {s.a, s.b, s.c, s.d})
        if (k >= 0 && size_t(k) < used.size()) used[size_t(k)] = true;
    for (size_t i = 0; i < used.size(); ++i)
      if (used[i]) g_vec.used_points.push_back(uint32_t(i));
    g_vec.only_used_points = true;
  }
  // Sized for the case that every surface is drawable, so vector_draw can fill both without
  // growing them.
  g_vec.order.resize(g_vec.surfaces.size());
  g_vec.scratch.resize(g_vec.surfaces.size());
  g_vec.built = true;
  return g_vec.point_count;
}

void vector_build() {
  const image::Block B = image::Block::VEC;
  const Settings& s = cl::run().settings;
  // This must come first: it replaces the whole object, which would wipe the placement, swings and
  // steps set below.
  vector_build_text(take_object_text(cl::run().image.area(B, kTextArea), kTextSize,
                                     cl::run().image.i32(B, kTextLen), "vector object text", "VEC",
                                     "vector.object"));
  VectorObject& v = g_vec;
  place_object(s.vec_x, s.vec_y, s.vec_swing_x, s.vec_swing_y, v.x_offset, v.y_offset, v.swing_x,
               v.swing_y);
  v.distance = float(s.vec_distance);
  // The distance itself is the amplitude, so with 500 the drawn distance swings between -500 and
  // 500 instead of staying at 500.
  if (s.vec_swing_d != 0.0f) v.swing_d = {float(s.vec_distance), s.vec_swing_d, 0.0f};
  // Settings are hundredths of a radian per frame: 5 gives 0.05, a full turn in about 126 frames.
  v.step_x = s.vec_turn_x / 100.0f;
  v.step_y = s.vec_turn_y / 100.0f;
  v.step_z = s.vec_turn_z / 100.0f;
}

void vector_draw() {
  VectorObject& v = g_vec;
  if (!v.built) return;
  turn(v.ax, v.step_x);
  turn(v.ay, v.step_y);
  turn(v.az, v.step_z);
  swing(v.x_offset, v.swing_x);
  swing(v.y_offset, v.swing_y);
  swing(v.distance, v.swing_d);

  const float sx = std::sin(v.ax), cx = std::cos(v.ax);
  const float sy = std::sin(v.ay), cy = std::cos(v.ay);
  const float sz = std::sin(v.az), cz = std::cos(v.az);
  // Added in this order, each sum rounded to single precision on its own:
  // projected offset, then half the display, then the object's offset.
  const float half_w = float(cl::run().lib->display_w) / 2.0f;
  const float half_h = float(cl::run().lib->display_h) / 2.0f;
  const float off_x = v.x_offset, off_y = v.y_offset;

  // Points are turned in a pass of their own because anim_offset advances a phase: surfaces share
  // corners, and a point handled once per surface would wobble too fast.
  const size_t turned = v.only_used_points ? v.used_points.size() : v.points.size();
  for (size_t i = 0; i < turned; ++i) {
    VecPoint& p = v.points[v.only_used_points ? v.used_points[i] : i];
    const float oz = anim_offset(p.anim_z);
    const float ox = anim_offset(p.anim_x);
    const float oy = anim_offset(p.anim_y);
    const float X = p.x + ox, Y = p.y + oy, Z = p.z + oz;
    // Turns about x, then y, then z; another order gives another picture. The z turn leaves depth
    // unchanged, so depth is final before it.
    const float ty = cx * Y - sx * Z;
    const float tz = sx * Y + cx * Z;
    const float tx = cy * X + sy * tz;
    p.depth = -sy * X + cy * tz + v.distance;
    const float X2 = cz * tx - sz * ty;
    const float Y2 = sz * tx + cz * ty;
    // The divisor is depth + 485: depth 27 gives 512, so an X2 of 100 lands 50 pixels from the
    // centre. Points at or behind the eye end at 0 and are skipped, which also avoids a division
    // by zero.
    int32_t d = round_even(double(p.depth + 485.0f));
    if (d < 0) d = 0;
    // Cleared before the early exits, so a position from an earlier frame is not drawn again.
    p.visible = false;
    if (d == 0) continue;  // no screen position
    const double px = std::nearbyint(double(X2 * 256.0f / float(d) + half_w + off_x));
    const double py = std::nearbyint(double(Y2 * 256.0f / float(d) + half_h + off_y));
    // Written as a negated "less than" so that NaN is rejected too; it also keeps the casts to
    // int32_t in range.
    if (!(std::fabs(px) < kFarOff) || !(std::fabs(py) < kFarOff)) continue;
    p.sx = int32_t(px);
    p.sy = int32_t(py);
    p.visible = true;
  }

  // Collect the drawable surfaces; a corner or colour outside its table, or a
  // corner without a screen position, leaves the surface out.
  const int64_t np = int64_t(v.points.size());
  size_t n = 0;
  for (size_t i = 0; i < v.surfaces.size(); ++i) {
    const ObjSurface& s = v.surfaces[i];
    if (s.colour < 0 || s.colour > 99) continue;
    const int32_t c[4] = {s.a, s.b, s.c, s.d};
    bool ok = true;
    float sum = 0.0f;
    for (int32_t k : c) {
      if (k < 0 || k >= np || !v.points[size_t(k)].visible) {
        ok = false;
        break;
      }
      // The sum serves as well as the average, since every surface has four corners.
      sum += v.points[size_t(k)].depth;
    }
    if (!ok) continue;
    v.order[n++] = DepthItem{depth_key(sum), uint32_t(i)};
  }
  // Far surfaces are drawn first so that nearer ones cover them; equal depths keep their table
  // order.
  sort_far_first(v.order.data(), v.scratch.data(), n);

  for (size_t k = 0; k < n; ++k) {
    const ObjSurface& s = v.surfaces[v.order[k].item];
    plat::culling_off();
    const int s3d = g_slots[size_t(s.colour)].sprite3d;
    if (s3d == 0) continue;
    const VecPoint& a = v.points[size_t(s.a)];
    const VecPoint& b = v.points[size_t(s.b)];
    const VecPoint& c = v.points[size_t(s.c)];
    const VecPoint& d = v.points[size_t(s.d)];
    // Surfaces of one colour share a sprite, so its corners must be set right before each display.
    plat::sprite3d_corners(s3d, float(a.sx), float(a.sy), float(b.sx), float(b.sy), float(c.sx),
                           float(c.sy), float(d.sx), float(d.sy));
    plat::sprite3d_display(s3d, 0.0f, 0.0f, std::clamp(s.alpha, 0, 255));
  }
}

}  // namespace cl::fx::d3
