// The 3D-bob object: ball pictures placed at points in space, turned and
// swung as one cloud, sorted by last frame's depth and zoomed by nearness.
#include <algorithm>
#include <cmath>

#include "fx/3d/fx3d.h"
#include "fx/core/core.h"
#include "image/layout.h"
#include "image/payload.h"
#include "image/run.h"
#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx::d3 {
namespace {

// Everything one cloud keeps between frames: the build functions fill it, and bobs3d_draw then
// advances its angles, swing phases, draw order and per-bob depths. The depth a frame computes is
// first used for sorting in the following frame.
BobObject g_obj;

constexpr uint32_t kTextLen = 44, kTextArea = 48, kAreaSize = 10240, kBallArea = 10288;
constexpr double kFarOff = 1.0e7;
constexpr float kMaxDrawnSize = 65536.0f;  // larger bobs are drawn this size

// Passing a full turn restarts at exactly 0 and drops the overshoot: 6.28 plus a step of 0.1 gives
// 0, not 0.097.
void turn(float& angle, float step) {
  angle += step;
  if (angle >= fx::kTwoPi) angle = 0.0f;
}

bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

}  // namespace

BobObject& bob_object() { return g_obj; }

// A smaller depth is nearer: depth -1000 gives 255, depth 0 gives 255 - 1000 / 8 = 130, and from
// depth 1040 on the result is 0.
int32_t bob_nearness(float depth) {
  return std::clamp(255 - round_even(double(depth + 1000.0f)) / 8, 0, 255);
}

// Nearness 145 shows a bob at its own size; a size of 290 at nearness 130 is drawn 260 wide.
float bob_drawn_size(int32_t nearness, int32_t size) {
  return std::min(float(round_even(double(float(nearness) * (float(size) / 145.0f)))),
                  kMaxDrawnSize);
}

// Replaces the picture in one of the slots 0 to 99. Null or empty data just empties the slot and
// returns false, which is how bobs3d_build clears one.
bool load_picture(int entry, const uint8_t* data, size_t size) {
  if (entry < 0 || entry > 99) return false;
  int& spr = cl::run().lib->picture_sprite[size_t(entry)];
  int& s3d = cl::run().lib->picture_sprite3d[size_t(entry)];
  if (s3d != 0 && plat::sprite3d_exists(s3d)) plat::sprite3d_free(s3d);
  if (spr != 0 && plat::sprite_exists(spr)) plat::sprite_free(spr);
  // Both handles are zeroed before decoding, so a failed load leaves 0, which bobs3d_draw skips,
  // and not a freed handle.
  s3d = 0;
  spr = 0;
  if (data == nullptr || size == 0) return false;
  spr = plat::sprite_load(data, size, 0, true);
  if (spr == 0) return false;
  s3d = plat::sprite3d_create(spr);
  return s3d != 0;
}

// Starts from a fresh object, so angles, swings and placement are lost as well as the old bobs.
// All four vectors get the same length, because the draw code indexes them together without
// checks.
int32_t bobs3d_build_text(std::string_view text) {
  fx::refresh_display_size();
  BobText t = read_bob_object(text, "3D-bob object");
  g_obj = BobObject{};
  g_obj.bobs.resize(t.bobs.size());
  g_obj.order.resize(t.bobs.size());
  g_obj.items.resize(t.bobs.size());
  g_obj.scratch.resize(t.bobs.size());
  for (size_t i = 0; i < t.bobs.size(); ++i) {
    g_obj.bobs[i].b = t.bobs[i];
    g_obj.order[i] = uint32_t(i);
  }
  g_obj.built = true;
  return int32_t(g_obj.bobs.size());
}

void bobs3d_build() {
  const image::Block B = image::Block::O3D;
  const Settings& s = cl::run().settings;
  // Must come before the placement below, since bobs3d_build_text resets the whole object.
  bobs3d_build_text(take_object_text(cl::run().image.area(B, kTextArea), kAreaSize,
                                     cl::run().image.i32(B, kTextLen), "3D-bob object text", "3DO",
                                     "bobs3d.object"));
  for (int k = 0; k < 8; ++k) {
    const uint8_t* area = cl::run().image.area(B, kBallArea + kAreaSize * uint32_t(k));
    // Without an area the slot keeps what it holds, whereas content that fails to open empties it.
    if (area == nullptr) continue;
    const std::string what = "3D-bob ball picture " + std::to_string(k);
    const std::string field = "bobs3d.ball" + std::to_string(k);
    image::Content c = image::open_payload(area, kAreaSize, kAreaSize, what, "3DO", field);
    if (!c.ok || c.data == nullptr) {
      load_picture(k, nullptr, 0);
      continue;
    }
    // An empty slot is normal; one with content that does not decode is worth a word.
    if (!load_picture(k, c.data, c.size) && !all_zero(c.data, c.size))
      plat::warn(
          "3DO", field,
          what + ": the picture cannot be decoded (" + plat::last_picture_error() + "), left out");
    // Released only now because the decoding and the all_zero check both read this data.
    image::release_content(c);
  }
  BobObject& o = g_obj;
  place_object(s.bob3d_x, s.bob3d_y, s.bob3d_swing_x, s.bob3d_swing_y, o.static_x, o.static_y,
               o.swing_x, o.swing_y);
  o.static_depth = float(s.bob3d_depth);
  o.step_z = s.bob3d_turn_z / 100.0f;
  o.step_y = s.bob3d_turn_y / 100.0f;
  o.step_x = s.bob3d_turn_x / 100.0f;
  // The depth setting doubles as the swing's amplitude: 300 swings by up to 300 around the 200
  // that bobs3d_draw adds. With no step, static_depth applies instead.
  if (s.bob3d_swing_d != 0.0f) o.swing_d = {float(s.bob3d_depth), s.bob3d_swing_d, 0.0f};
}

bool bobs3d_built() { return g_obj.built; }

// The built flag stays set, so a later draw simply finds no bobs. The ball pictures stay in their
// library slots.
void bobs3d_free() {
  g_obj.bobs.clear();
  g_obj.order.clear();
  g_obj.items.clear();
  g_obj.scratch.clear();
}

void bobs3d_draw() {
  BobObject& o = g_obj;
  if (!o.built) return;
  turn(o.ax, o.step_x);
  turn(o.ay, o.step_y);
  turn(o.az, o.step_z);

  float xs = float(round_even(double(fx::sine_phase(o.swing_x.phase) * o.swing_x.amplitude)));
  float ys = float(round_even(double(fx::sine_phase(o.swing_y.phase) * o.swing_y.amplitude)));
  float ds =
      float(round_even(double(fx::sine_phase(o.swing_d.phase) * o.swing_d.amplitude + 200.0f)));
  o.swing_x.phase += o.swing_x.step;
  o.swing_y.phase += o.swing_y.step;
  o.swing_d.phase += o.swing_d.step;
  // An axis without a swing step takes its fixed position, replacing the sine value computed
  // above.
  if (o.swing_x.step == 0.0f) xs = float(round_even(double(o.static_x)));
  if (o.swing_y.step == 0.0f) ys = float(round_even(double(o.static_y)));
  if (o.swing_d.step == 0.0f) ds = float(round_even(double(o.static_depth)));

  // Sorts on the depths stored by the previous frame, starting from the previous order, so bobs of
  // equal depth keep their sequence. The far ones come first and nearer ones are painted over
  // them.
  const size_t n = o.order.size();
  for (size_t i = 0; i < n; ++i)
    o.items[i] = DepthItem{depth_key(o.bobs[o.order[i]].depth), o.order[i]};
  sort_far_first(o.items.data(), o.scratch.data(), n);
  for (size_t i = 0; i < n; ++i) o.order[i] = o.items[i].item;

  const float sx = std::sin(o.ax), cx = std::cos(o.ax);
  const float sy = std::sin(o.ay), cy = std::cos(o.ay);
  const float sz = std::sin(o.az), cz = std::cos(o.az);
  // The shifts are added once more after the perspective division, after
  // half the display (each sum rounded to single precision on its own).
  const float half_w = float(cl::run().lib->display_w) / 2.0f;
  const float half_h = float(cl::run().lib->display_h) / 2.0f;

  for (size_t i = 0; i < n; ++i) {
    Bob3d& bob = o.bobs[o.order[i]];
    ObjBob& b = bob.b;
    // Each call also advances its animation, so it has to run once per frame for every bob, ahead
    // of the skips below.
    const float oz = anim_offset(b.anim_z);
    const float oy = anim_offset(b.anim_y);
    const float ox = anim_offset(b.anim_x);
    const float X = b.x + ox, Y = b.y + oy, Z = b.z + oz;
    // Turns about X, then Y, then Z. The shifts are added after the turning, so the cloud spins
    // about its own origin.
    const float ty = cx * Y - sx * Z;
    const float tz = sx * Y + cx * Z;
    const float tx = cy * X + sy * tz;
    const float depth = -sy * X + cy * tz + ds;
    const float X2 = cz * tx - sz * ty + xs;
    const float Y2 = sz * tx + cz * ty + ys;
    // Stored before any skip, so that a bob left out of this frame is still sorted by its current
    // depth in the next.
    bob.depth = depth;
    if (!std::isfinite(depth)) continue;

    const float size = bob_drawn_size(bob_nearness(depth), b.size);
    // Perspective divisor: at depth 27 it is 512, so an X2 of 100 lands 100 * 256 / 512 = 50
    // pixels from the centre, before the shift.
    int32_t d = round_even(double(depth + 485.0f));
    if (d <= 0) continue;  // no screen position
    if (!(size > 1.0f) || b.picture < 0 || b.picture > 99) continue;
    const int s3d = cl::run().lib->picture_sprite3d[size_t(b.picture)];
    if (s3d == 0) continue;
    const double px = std::nearbyint(double(X2 * 256.0f / float(d) + half_w + xs));
    const double py = std::nearbyint(double(Y2 * 256.0f / float(d) + half_h + ys));
    // Written as a negated comparison so that NaN is rejected along with far-off positions.
    if (!(std::fabs(px) < kFarOff) || !(std::fabs(py) < kFarOff)) continue;
    // Bobs with the same picture number share one 3D sprite, so its size must be set again before
    // each display.
    plat::sprite3d_zoom(s3d, size, size);
    plat::sprite3d_display(s3d, float(px) - size / 2.0f, float(py) - size / 2.0f,
                           int(std::clamp<int64_t>(255 - int64_t(b.transparency), 0, 255)));
  }
}

}  // namespace cl::fx::d3
