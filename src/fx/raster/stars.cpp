// Starfield: 2D stars in speed layers moving in one (fixed or turning)
// direction, or a 3D cloud flying towards the viewer and turning about the
// three axes; drawn as pixels and circles or with a star picture.
#include <algorithm>
#include <cmath>
#include <string>

#include "fx/core/core.h"
#include "fx/raster/raster.h"
#include "fx/raster/raster_util.h"
#include "image/layout.h"
#include "image/run.h"
#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx::raster {

namespace {

// Each draw call moves the stars as well as showing them, so these two lists hold the animation
// state. stars_build() fills one list and empties the other.
std::vector<Star2D> g_2d;
std::vector<Star3D> g_3d;
// Pixel colours indexed by the whole part of a star's layer. Entry 0 stays 0 after the reset at
// build, because both the build loop and set_layer_colour() start at 1.
std::array<int32_t, 11> g_layer{};
std::array<StarPicture, 100> g_pictures{};
Starfield2D g_f2;
Starfield3D g_f3;
double g_running = 0;  // the frame loop's running direction angle
float g_step = 0;      // STA 20, made finite at build

constexpr uint32_t kPictureOffset = 40;
constexpr uint32_t kPictureSize = 10240;

int32_t r(int32_t n) { return plat::random_int(n); }

int32_t limit_count(int32_t count) {
  if (count > kStarCountMax) {
    plat::warn(
        "STA", "starfield.count",
        "star count " + std::to_string(count) + " is limited to " + std::to_string(kStarCountMax));
    return kStarCountMax;
  }
  return std::max(count, 0);
}

// The sines and cosines of the three turning angles, once per frame.
struct Turn {
  float sx, cx, sy, cy, sz, cz;
};
// The initialiser follows the member order of Turn, a sine and then its cosine for x, y and z, so
// the two must be changed together.
Turn turn_of(const Starfield3D& f) {
  return {std::sin(f.angle[0]), std::cos(f.angle[0]), std::sin(f.angle[1]),
          std::cos(f.angle[1]), std::sin(f.angle[2]), std::cos(f.angle[2])};
}

// Call this once a frame and before turn_of(), so that all stars of a frame share the same angles.
// Passing a full turn restarts at 0 and drops the overshoot.
void advance_3d() {
  for (int a = 0; a < 3; ++a) {
    float& angle = g_f3.angle[size_t(a)];
    angle += g_f3.step[size_t(a)];
    // Turning backwards wraps the same way, so no angle ever grows without bound.
    if (angle >= kTwoPi || angle <= -kTwoPi || !std::isfinite(angle)) angle = 0.0f;
  }
}

// A frame's flight towards the viewer, the far end taking those passed by.
inline void fly(Star3D& s) {
  s.z -= g_f3.speed;
  if (s.z < -5000.0f) s.z = 5000.0f;
}

// Where a star lies on the screen this frame (after its flight).
Projection place(Star3D& s, const Turn& t) {
  Projection p;
  s.ty = t.cx * s.y - t.sx * s.z;
  s.tz = t.sx * s.y + t.cx * s.z;
  s.tx = t.cy * s.x + t.sy * s.tz;
  const float depth = -t.sy * s.x + t.cy * s.tz;
  s.depth = depth;
  const float X = t.cz * s.tx - t.sz * s.ty;
  const float Y = t.sz * s.tx + t.cz * s.ty;
  p.depth = depth;
  const int32_t d = round_even(double(depth + 1000.0f));
  p.brightness = std::clamp<int32_t>(255 - d / 22, 0, 255);
  p.divisor = std::max<int32_t>(0, round_even(double(depth + 278.0f)));
  if (p.divisor == 0) return p;
  const float fp = float(p.divisor);
  p.sx = round_even(double(X * 256.0f / fp + float(g_f3.left + g_f3.cx)));
  p.sy = round_even(double(Y * 256.0f / fp + float(g_f3.top + g_f3.cy)));
  p.drawn = p.sx >= g_f3.left && p.sx < g_f3.right && p.sy >= g_f3.top && p.sy < g_f3.bottom;
  return p;
}

Projection project(Star3D& s, const Turn& t) {
  fly(s);
  return place(s, t);
}

// A star picture's size on the screen, in pixels (2..26).
int32_t picture_size(const Projection& p) { return std::max(2, round_even(p.brightness * 0.1)); }
constexpr int64_t kStarQuadWorkMax = plat::kQuadSetupCost + 32 * 32;  // 26 x 26 or less, turned

// Moves one 2D star by (dx, dy) per unit of speed and wraps it at the field's edges.
inline void move_2d(Star2D& s, float dx, float dy) {
  // Pixels moved per frame: with factor 0.5, layer 3 moves 1.5 and the slowest layer, 0.5, moves
  // 0.25.
  const float speed = s.layer * g_f2.factor;
  s.x += dx * speed;
  s.y += dy * speed;
  const float left = float(g_f2.x), right = float(g_f2.x + g_f2.w);
  const float top = float(g_f2.y), bottom = float(g_f2.y + g_f2.h);
  // A star that leaves sideways comes back at the opposite edge on a new random row, and one that
  // leaves vertically gets a new random column, so it does not retrace its path. The shift is a
  // single field size, not a modulo.
  if (s.x > right) {
    s.x -= float(g_f2.w);
    s.y = float(g_f2.y + r(g_f2.h));
  }
  if (s.x < left) {
    s.x += float(g_f2.w);
    s.y = float(g_f2.y + r(g_f2.h));
  }
  if (s.y > bottom) {
    s.y -= float(g_f2.h);
    s.x = float(g_f2.x + r(g_f2.w));
  }
  if (s.y < top) {
    s.y += float(g_f2.h);
    s.x = float(g_f2.x + r(g_f2.w));
  }
}

// Direction of the 2D stars as a unit step: the phase is reduced to one period
// in double precision first, so a direction that has grown for hours is exact.
void direction_step(float& dx, float& dy) {
  // 720 units make a full turn, so 180 gives pi / 2 and the step (0, 1), straight down the screen.
  const double theta = std::fmod(g_f2.direction, 720.0) * double(kPi) / 360.0;
  dx = float(std::cos(theta));
  dy = float(std::sin(theta));
}

void free_picture(StarPicture& p) {
  if (p.sprite) plat::sprite_free(p.sprite);
  // Clearing the whole record leaves frame_count at 0, which the drawing and the count limit both
  // read as "no picture".
  p = StarPicture{};
}

}  // namespace

std::vector<Star2D>& stars_2d() { return g_2d; }
std::vector<Star3D>& stars_3d() { return g_3d; }
const std::array<int32_t, 11>& layer_colours() { return g_layer; }
const Starfield2D& starfield_2d() { return g_f2; }
Starfield3D& starfield_3d() { return g_f3; }
const StarPicture& star_picture(int entry) {
  static const StarPicture none{};
  return entry >= 0 && entry < 100 ? g_pictures[size_t(entry)] : none;
}

// ---------------------------------------------------------------------------
// 2D starfield
// ---------------------------------------------------------------------------

void build_2d_starfield(int32_t count, int32_t layers, float factor, int32_t x, int32_t y,
                        int32_t w, int32_t h) {
  refresh_display_size();
  g_f2.x = x;
  g_f2.y = y;
  g_f2.w = w;
  g_f2.h = h;
  g_f2.factor = factor;
  // Clamped before use: it divides 240 below, and the colour loop indexes g_layer up to this
  // value.
  layers = std::clamp(layers, 1, 10);
  count = limit_count(count);
  g_2d.clear();
  g_2d.shrink_to_fit();
  g_2d.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    Star2D s;
    s.x = float(x + r(w));
    s.y = float(y + r(h));
    int32_t layer = r(layers);
    // Layer 0 would have speed 0 and stand still, so it takes the factor as its layer instead.
    s.layer = layer == 0 ? factor : float(layer);
    g_2d.push_back(s);
  }
  // Greys rise evenly and cannot pass 255: 4 layers give step 60 and the greys 75, 135, 195 and
  // 255.
  const int32_t step = 240 / layers;
  for (int32_t k = 1; k <= layers; ++k) g_layer[size_t(k)] = grey(k * step + 15);
  // Slow layers come first in the list and are drawn first, so faster stars cover them.
  std::stable_sort(g_2d.begin(), g_2d.end(),
                   [](const Star2D& a, const Star2D& b) { return a.layer < b.layer; });
}

void set_layer_colour(int32_t layer, int32_t colour) {
  if (layer >= 1 && layer <= 10) g_layer[size_t(layer)] = colour;
}

void load_2d_star_picture(int entry, const uint8_t* data, size_t size) {
  if (entry < 0 || entry >= 100) return;
  StarPicture& p = g_pictures[size_t(entry)];
  free_picture(p);
  p.sprite = plat::sprite_load(data, size);
  const int w = plat::sprite_width(p.sprite), h = plat::sprite_height(p.sprite);
  if (!p.sprite || h <= 0) {
    plat::warn("STA", "starfield.picture",
               "the star picture cannot be decoded (" + plat::last_picture_error() +
                   "), the stars are not drawn");
    free_picture(p);
    return;
  }
  p.frame_size = h;
  p.frame_count = w / h;
}

void set_star_direction(double phase_units) { g_f2.direction = phase_units; }

void draw_2d_stars_pictures(int entry) {
  const StarPicture& p = star_picture(entry);
  const bool drawable = p.sprite && p.frame_count > 0 && plat::sprite_exists(p.sprite);
  const int32_t half = p.frame_size / 2;
  float dx, dy;
  direction_step(dx, dy);
  // Stars keep moving when there is no usable picture; only the display is skipped.
  for (Star2D& s : g_2d) {
    move_2d(s, dx, dy);
    if (!drawable) continue;
    // The layer picks the frame: 0.5 takes frame 0 and 3 takes frame 3. With only 3 frames, stars
    // of layer 3 and above are not shown.
    const int32_t frame = int32_t(std::floor(s.layer));
    if (frame < 0 || frame >= p.frame_count) continue;
    // The clip belongs to the one sprite all stars share, so it is set again before each display.
    plat::sprite_clip(p.sprite, frame * p.frame_size, 0, p.frame_size, p.frame_size);
    plat::sprite_display(p.sprite, round_even(double(s.x - float(half))),
                         round_even(double(s.y - float(half))), true);
  }
}

void draw_2d_stars_pixels() {
  plat::draw_start();
  plat::Surface& buf = plat::current_buffer();
  const float xmax = float(cl::run().settings.screen_width - 1);
  const float ymax = float(cl::run().settings.screen_height - 1);
  uint32_t colours[11];
  for (size_t k = 0; k < 11; ++k) colours[k] = plat::colour_to_pixel(g_layer[k]);
  float dx, dy;
  direction_step(dx, dy);
  const bool seen = !plat::is_unseen(buf);
  for (Star2D& s : g_2d) {
    move_2d(s, dx, dy);
    if (!seen) continue;
    if (!(s.x > 1.0f && s.x < xmax && s.y > 1.0f && s.y < ymax)) continue;
    const int px = int(std::nearbyint(s.x)), py = int(std::nearbyint(s.y));
    if (px < 0 || py < 0 || px >= buf.w || py >= buf.h) continue;
    const int layer = std::clamp(int(s.layer), 0, 10);  // layers are 0.5 or whole
    buf.row(py)[px] = colours[layer];
  }
  plat::draw_stop();
}

// ---------------------------------------------------------------------------
// 3D starfield
// ---------------------------------------------------------------------------

void build_3d_starfield(int32_t count, float speed, int32_t left, int32_t top, int32_t right,
                        int32_t bottom) {
  refresh_display_size();
  g_f3.left = left;
  g_f3.top = top;
  g_f3.right = right;
  g_f3.bottom = bottom;
  // The difference is taken in 64 bits so that extreme edges cannot overflow. This is half the
  // width, not a screen position.
  g_f3.cx = int32_t((int64_t(right) - left) / 2);
  g_f3.cy = int32_t((int64_t(bottom) - top) / 2);
  g_f3.speed = speed;
  // At 4.6 radians about y the sine is about -0.99 and the cosine about -0.11, so until the field
  // turns, movement along z shows mostly as sideways movement.
  g_f3.angle = {0.0f, 4.6f, 0.0f};
  g_f3.step = {0.0f, 0.0f, 0.0f};
  count = limit_count(count);
  g_3d.clear();
  g_3d.shrink_to_fit();
  g_3d.reserve(size_t(count));
  for (int32_t i = 0; i < count; ++i) {
    Star3D s{};
    // The cloud is a cube around the origin, whatever the field's size, and its z extent matches
    // the wrap range in project().
    s.x = float(r(10000) - 5000);
    s.y = float(r(10000) - 5000);
    s.z = float(r(10000) - 5000);
    g_3d.push_back(s);
  }
}

void load_3d_star_picture(int entry, const uint8_t* data, size_t size) {
  if (entry < 0 || entry >= 100) return;
  int& s3d = cl::run().lib->picture_sprite3d[size_t(entry)];
  int& sprite = cl::run().lib->picture_sprite[size_t(entry)];
  if (s3d) plat::sprite3d_free(s3d);
  if (sprite) plat::sprite_free(sprite);
  s3d = sprite = 0;
  sprite = plat::sprite_load(data, size, 0, true);
  if (sprite) s3d = plat::sprite3d_create(sprite);
  if (!s3d)
    plat::warn("STA", "starfield.picture",
               "the star picture cannot be decoded (" + plat::last_picture_error() +
                   "), the stars are not drawn");
}

void set_turning_speed(int axis, float value) {
  // A value of 1 turns the field by 0.01 radians a frame, about 628 frames for a full turn.
  if (axis >= 0 && axis < 3) g_f3.step[size_t(axis)] = value / 100.0f;
}

// Leaves the angles alone but does move the star. The draw loops call project() directly to avoid
// working out the sines for every star.
Projection project_3d_star(Star3D& s) { return project(s, turn_of(g_f3)); }

void draw_3d_stars_pixels() {
  plat::draw_start();
  advance_3d();
  const Turn t = turn_of(g_f3);
  plat::Surface& buf = plat::current_buffer();
  const bool seen = !plat::is_unseen(buf);
  for (Star3D& s : g_3d) {
    const Projection p = project(s, t);
    if (!p.drawn || !seen) continue;
    const int32_t radius = round_even(p.brightness * 0.01);
    const int32_t g = std::min(255, p.brightness + 50);
    if (radius < 1) {
      if (p.sx >= 0 && p.sy >= 0 && p.sx < buf.w && p.sy < buf.h)
        buf.row(p.sy)[p.sx] = plat::pack_rgb(g, g, g);
    } else {
      plat::circle_filled(p.sx, p.sy, radius, grey(g));
    }
  }
  plat::draw_stop();
}

void draw_3d_stars_pictures(int entry, int32_t fade) {
  advance_3d();
  if (entry < 0 || entry >= 100) return;
  const int s3d = cl::run().lib->picture_sprite3d[size_t(entry)];
  const bool drawable = s3d && plat::sprite3d_exists(s3d);
  const Turn t = turn_of(g_f3);
  // A seek's unseen frame: the stars fly on, and when the budget surely takes
  // all of their pictures, those are charged at most and not placed; the
  // picture keeps the zoom of the last star drawn, as when each is displayed.
  if (plat::unseen() &&
      (!drawable || plat::batch_charge_unseen(int64_t(g_3d.size()) * kStarQuadWorkMax))) {
    for (Star3D& s : g_3d) fly(s);
    for (auto it = g_3d.rbegin(); drawable && it != g_3d.rend(); ++it) {
      const Projection p = place(*it, t);
      if (!p.drawn) continue;
      const int32_t size = picture_size(p);
      plat::sprite3d_zoom(s3d, float(size), float(size));
      break;
    }
    return;
  }
  for (Star3D& s : g_3d) {
    const Projection p = project(s, t);
    if (!p.drawn || !drawable) continue;
    const int32_t size = picture_size(p);
    const int alpha = fade ? std::min(255, p.brightness + 70) : 255;
    plat::sprite3d_zoom(s3d, float(size), float(size));
    plat::sprite3d_display(s3d, float(p.sx - size / 2), float(p.sy - size / 2), alpha);
  }
}

// ---------------------------------------------------------------------------
// The player's use
// ---------------------------------------------------------------------------

void stars_build() {
  const Settings& st = cl::run().settings;
  // A new run: the sprites of an earlier run went with its screen.
  g_layer = {};
  g_pictures = {};
  g_f2 = Starfield2D{};
  g_f3 = Starfield3D{};
  g_step = st.star_speed;
  if (!std::isfinite(g_step)) {
    plat::warn("STA", "starfield.speed",
               "starfield: the turning speed is not a number, taken as 0");
    g_step = 0.0f;
  }
  const uint8_t* picture = cl::run().image.area(image::Block::STA, kPictureOffset);
  const int32_t W = st.screen_width, H = st.screen_height, B = st.border_height;
  // Both forms fill the rows between the borders. A border of exactly half the
  // screen leaves a field of height 0, whose stars all stand on its one row;
  // with borders that overlap there is nowhere for a star to be.
  const int64_t field_h = int64_t(H) - 2 * int64_t(B);
  if (W <= 0 || field_h < 0) {
    plat::warn("STA", "",
               "starfield: the area of " + std::to_string(W) + " x " + std::to_string(field_h) +
                   " is empty, the starfield is left out");
    g_2d.clear();
    g_3d.clear();
    return;
  }
  if (st.star_type < 2) {
    g_3d.clear();
    // The picture is decoded before the stars are made (it draws no random
    // numbers), so that its frame size can bound the blits of a frame.
    int32_t count = st.star_count;
    if (st.star_picture && picture) {
      load_2d_star_picture(0, picture, kPictureSize);
      const StarPicture& p = g_pictures[0];
      if (p.frame_count > 0) {
        const int64_t most = kStarPicturePixelBudget / (int64_t(p.frame_size) * p.frame_size);
        if (count > most) {
          plat::warn("STA", "starfield.count",
                     "star count " + std::to_string(count) + " is limited to " +
                         std::to_string(most) + " for star pictures of " +
                         std::to_string(p.frame_size) + " x " + std::to_string(p.frame_size) +
                         " (at most " + std::to_string(kStarPicturePixelBudget) +
                         " picture pixels are drawn a frame)");
          count = int32_t(most);
        }
      }
    }
    build_2d_starfield(count, st.star_layers, 0.5f, 0, B, W,
                       int32_t(std::min<int64_t>(field_h, INT32_MAX)));
    if (!st.star_picture) {
      // k * 255 / n as a running single-precision sum; entries above 10 are ignored.
      const int32_t n = st.star_layers;
      const float step = n > 0 ? 255.0f / float(n) : 0.0f;
      float g = 0.0f;
      for (int32_t k = 1; k <= std::min(n, 10); ++k) {
        g += step;
        set_layer_colour(k, grey(channel(g)));
      }
    }
  } else {
    g_2d.clear();
    build_3d_starfield(
        st.star_count,
        float(std::clamp<int64_t>(int64_t(st.star_layers) * 10, INT32_MIN, INT32_MAX)), 0, B, W,
        int32_t(std::min<int64_t>(int64_t(H) - B, INT32_MAX)));
    if (st.star_picture && picture) load_3d_star_picture(99, picture, kPictureSize);
  }
}

void stars_loop_start() {
  g_running = 0;
  g_f2.direction = 0;
}

void stars_draw() {
  const Settings& st = cl::run().settings;
  if (st.star_type < 2) {
    if (st.star_picture)
      draw_2d_stars_pictures(0);
    else
      draw_2d_stars_pixels();
    if (st.star_type != 0) {
      set_star_direction(g_running);
      g_running += double(g_step);
    }
  } else {
    if (!st.star_picture) draw_3d_stars_pixels();
    const int32_t axes[3] = {st.star_rot_x, st.star_rot_y, st.star_rot_z};
    for (int a = 0; a < 3; ++a)
      if (axes[a]) set_turning_speed(a, g_step);
  }
}

// Turns and moves the stars itself, so running it in the same frame as draw_3d_stars_pixels()
// would advance the field twice.
void stars_draw_pictures() { draw_3d_stars_pictures(99, 1); }

// Only the star lists are emptied; picture handles and field settings stay as they are. Drawing
// afterwards loops over no stars.
void stars_free() {
  g_2d.clear();
  g_3d.clear();
}

}  // namespace cl::fx::raster
