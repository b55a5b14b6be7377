// The dot object: 1000 points of a named shape, turned about three axes and
// plotted as single pixels, white or grey by depth.
#include <algorithm>
#include <cmath>

#include "fx/3d/fx3d.h"
#include "fx/core/core.h"
#include "image/run.h"
#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx::d3 {
namespace {

// The points and their angles live in g_dots, the swinging screen offset in g_swing. dots_build
// makes the points once, dots_loop_start resets only the swing, and dots_frame advances the swing
// and hands its offset to dots_draw, which turns and plots.
DotObject g_dots;
DotSwing g_swing;

// Factors of the shape formulas.
enum F : uint8_t { None, CosT, SinT, CosU, SinU };
// One coordinate as a product of two factors; F values index the array f that dots_make fills for
// each point, so both must keep the same order.
struct Coord {
  F f1, f2;
  float scale1 = 10.0f;  // the first factor's scale ("twist" Y uses 20)
};
struct Shape {
  const char* name;
  Coord x, y, z;
};

// In table order; the first row whose name matches wins, any other name gives
// the last row's sphere.
constexpr Shape kShapes[] = {
    {"sphere", {CosT, CosU}, {CosT, SinU}, {SinT, None}},
    {"cone", {CosT, CosU}, {CosT, SinU}, {SinU, None}},
    {"twist", {SinT, CosT}, {SinT, SinT, 20.0f}, {SinT, None}},
    {"cylinder", {CosT, CosT}, {CosT, SinT}, {SinU, None}},
    {"hat", {CosT, CosT}, {CosU, SinT}, {SinU, None}},
    {"bendplain", {CosU, CosU}, {CosU, SinT}, {SinU, None}},
    {"curl", {CosU, CosU}, {CosU, SinU}, {SinU, None}},
    {"torus2", {CosT, CosU}, {CosU, SinU}, {SinT, None}},
    {"waveyplain", {CosT, CosU}, {CosU, SinT}, {SinT, None}},
    {"torus", {CosU, CosU}, {CosT, SinT}, {SinU, None}},
    {"pillow", {CosT, CosU}, {SinT, SinU}, {SinT, None}},
    {"plain1", {CosT, CosT}, {SinT, SinT}, {SinU, None}},
    {"hmm", {CosT, CosT}, {SinU, SinT}, {SinU, None}},
    {"cool", {SinT, CosT}, {SinT, SinU}, {SinU, None}},
    {"yo", {CosU, CosU}, {SinU, SinT}, {SinU, None}},
    {"plain", {CosT, CosU}, {SinU, SinT}, {CosT, None}},
    {"bo-tie", {CosT, CosT}, {CosU, SinU}, {SinU, None}},
    {"", {CosT, CosU}, {CosT, SinU}, {SinT, None}},  // any other name
};

// Both branches give a radius of 100: a lone factor is scaled by 100, a pair by 10 * 10. The 20 in
// "twist" makes its Y reach 200. A lone factor ignores scale1.
int32_t coordinate(const Coord& c, const float f[5]) {
  if (c.f2 == None) return round_even(double(100.0f * f[c.f1]));
  return round_even(double((c.scale1 * f[c.f1]) * (10.0f * f[c.f2])));
}

// Neighbouring ranges share their bounds and the later test wins, so z2 = 75 gives 225, not 250.
// Outside -100 to 100 the previous point's colour carries on. The multiplication copies the grey
// into all three channels: 225 becomes 0xE1E1E1.
int32_t grey_of(int32_t z2, int32_t previous) {
  int32_t g = -1;
  if (z2 >= 75 && z2 <= 100) g = 250;
  if (z2 >= 50 && z2 <= 75) g = 225;
  if (z2 >= 25 && z2 <= 50) g = 200;
  if (z2 >= 0 && z2 <= 25) g = 175;
  if (z2 >= -25 && z2 <= 0) g = 150;
  if (z2 >= -50 && z2 <= -25) g = 125;
  if (z2 >= -75 && z2 <= -50) g = 100;
  if (z2 >= -100 && z2 <= -75) g = 50;
  return g < 0 ? previous : g * 0x010101;
}

int32_t rnd(float v) { return round_even(double(v)); }

}  // namespace

DotObject& dot_object() { return g_dots; }
DotSwing& dot_swing() { return g_swing; }

// Builds the points afresh and resets the angles. Points are numbered from 1 to kDotPoints, here
// and in dots_draw.
void dots_make(std::string_view shape) {
  g_dots = DotObject{};
  g_dots.made = true;
  const Shape* sh = &kShapes[std::size(kShapes) - 1];
  for (const Shape& s : kShapes)
    if (shape == s.name) {
      sh = &s;
      break;
    }
  // This name is not in the table: its points are scattered at random through a cube around the
  // origin instead of following a formula.
  const bool stars = shape == "3dstars";
  for (int i = 1; i <= kDotPoints; ++i) {
    if (stars) {
      g_dots.x[i] = plat::random_int(1000) - 500;
      g_dots.y[i] = plat::random_int(1000) - 500;
      g_dots.z[i] = plat::random_int(1000) - 500;
      continue;
    }
    // u goes round evenly with the point number (i = 250 gives 90 degrees) while t is random, so
    // two builds of one shape differ in their points.
    const float u = float(i * 360) / 1000.0f;
    const float t = float(fx::random_range(-90, 90));
    const float f[5] = {0.0f, fx::cosine_deg(t), fx::sine_deg(t), fx::cosine_deg(u),
                        fx::sine_deg(u)};
    g_dots.x[i] = coordinate(sh->x, f);
    g_dots.y[i] = coordinate(sh->y, f);
    g_dots.z[i] = coordinate(sh->z, f);
  }
}

void dots_draw(int32_t x_offset, int32_t y_offset, float step_x, float step_y, float step_z,
               int32_t shading) {
  if (!g_dots.made) return;
  DotObject& o = g_dots;
  // The turn comes before the unseen-frame return, so frames skipped by a seek still leave the
  // angles where they would have been.
  o.ax += step_x;
  o.ay += step_y;
  o.az += step_z;
  const float sax = fx::sine_deg(o.ax), cax = fx::cosine_deg(o.ax);
  const float say = fx::sine_deg(o.ay), cay = fx::cosine_deg(o.ay);
  const float saz = fx::sine_deg(o.az), caz = fx::cosine_deg(o.az);
  const int64_t max_x = std::max(0, cl::run().settings.screen_width - 1);
  const int64_t max_y = std::max(0, cl::run().settings.screen_height - 1);
  int32_t colour = 0;  // black until a point sets a grey
  // A seek's unseen frame: the points only lead to pixels (the turn above is the state).
  if (plat::is_unseen(plat::current_buffer())) return;

  plat::draw_start();
  for (int i = 1; i <= kDotPoints; ++i) {
    const float X = float(o.x[i]), Y = float(o.y[i]), Z = float(o.z[i]);
    // Turns about X, Y and Z in sequence, rounding to whole numbers after each. Folding the three
    // into one matrix would lose the intermediate rounding and move some points.
    const int32_t y1 = rnd(Y * cax - Z * sax);
    const int32_t z1 = rnd(Y * sax + Z * cax);
    const int32_t x2 = rnd(X * cay - float(z1) * say);
    const int32_t z2 = rnd(X * say + float(z1) * cay);
    const int32_t x3 = rnd(float(x2) * caz - float(y1) * saz);
    const int32_t y3 = rnd(float(x2) * saz + float(y1) * caz);
    // 64-bit, so the subtraction cannot overflow whatever z2 is. With z2 = 0 and no offsets, x3 =
    // 100 gives 100 * 512 / 400 = 128 and lands at column 528; y3 = 100 lands at row 172, as
    // positive y points up.
    const int64_t div = 400 - int64_t(z2);
    if (shading != 0) colour = grey_of(z2, colour);
    if (div == 0) continue;  // no screen position: the point is left out
    const double q = double(x3) * 512.0 / double(div);
    const double r = double(y3) * 512.0 / double(div);
    const int64_t sx = int64_t(std::trunc(q)) + 400 + x_offset;
    const int64_t sy = int64_t(std::trunc(300.0 - r)) + y_offset;
    // A point beyond the screen is not dropped but plotted on the nearest edge pixel.
    plat::plot(int(std::clamp<int64_t>(sx, 0, max_x)), int(std::clamp<int64_t>(sy, 0, max_y)),
               shading != 0 ? colour : 0xFFFFFF);
  }
  plat::draw_stop();
}

void dots_build() { dots_make(cl::run().settings.dot_shape); }

void dots_loop_start() { g_swing = DotSwing{}; }

void dots_frame() {
  const Settings& s = cl::run().settings;
  // With a step of 0 the offset is not recomputed and keeps its stored value.
  if (s.dot_x_swing_step != 0.0f) {
    g_swing.x_phase += s.dot_x_swing_step;
    if (g_swing.x_phase > 360.0f) g_swing.x_phase = 0.0f;
    // The -80 moves the middle of the swing from column 400 to 320; a dot_x_swing of 200 gives
    // offsets from -280 to 120.
    g_swing.x = fx::sine_deg(g_swing.x_phase) * float(s.dot_x_swing) - 80.0f;
  }
  if (s.dot_y_swing_step != 0.0f) {
    g_swing.y_phase += s.dot_y_swing_step;
    if (g_swing.y_phase > 360.0f) g_swing.y_phase = 0.0f;
    // Cosine, so phase 0 is an extreme of the swing, not its middle. The -60 puts that middle at
    // row 240 instead of 300.
    g_swing.y = fx::cosine_deg(g_swing.y_phase) * float(s.dot_y_swing) - 60.0f;
  }
  dots_draw(round_even(double(g_swing.x)), round_even(double(g_swing.y)), s.dot_rot_x, s.dot_rot_y,
            s.dot_rot_z, s.dot_shading);
}

}  // namespace cl::fx::d3
