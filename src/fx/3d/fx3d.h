// 3D effects: dot objects, vector objects, 3D bobs, bouncing bobs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fx/3d/objtext.h"

namespace cl::fx::d3 {

void dots_build();
void dots_loop_start();  // dot x, y = -80, -60; swing angles 0
void dots_frame();       // frame loop step 7: advance the swing, then draw

void vector_build();  // object text from VEC, then the object
void vector_draw();

void bobs3d_build();  // object text from 3DO, ball pictures, then the bobs
bool bobs3d_built();
void bobs3d_draw();
void bobs3d_free();  // empties the 3D-bob list

void bouncing_build();
void bouncing_draw();
void bouncing_reset_fade();  // timeline restart
void bouncing_free();        // frees their 3D sprites

// ---------------------------------------------------------------------------
// Finer operations and state, for the build steps above and for tests
// ---------------------------------------------------------------------------

// A sine movement in phase units.
struct Swing {
  float amplitude = 0;
  float step = 0;
  float phase = 0;
};

// Sort entry of the depth sorts: a total-order key of a float depth and the
// item it belongs to.
struct DepthItem {
  uint32_t key;
  uint32_t item;
};
uint32_t depth_key(float depth);  // larger depth, larger key; NaN sorts at an end
// Stable sort, largest key first, using `scratch` (at least n entries) instead
// of allocating.
void sort_far_first(DepthItem* items, DepthItem* scratch, size_t n);
// Offset of one axis animation this frame; advances and wraps its phase.
float anim_offset(AxisAnim& a);
// Where a vector object or a 3D-bob object sits: full screen centres it and
// swings it across (screen width / 3) and down ((screen height - border) / 6)
// at the given phase steps; a window places it by its offsets instead.
void place_object(int32_t offset_x, int32_t offset_y, float swing_step_x, float swing_step_y,
                  float& x, float& y, Swing& swing_x, Swing& swing_y);

// --- Dot object ---
inline constexpr int kDotPoints = 1000;
struct DotObject {
  std::array<int32_t, kDotPoints + 1> x{}, y{}, z{};
  float ax = 0, ay = 0, az = 0;  // degrees, never wrapped
  bool made = false;
};
struct DotSwing {
  float x = -80, y = -60;  // offsets handed to the draw
  float x_phase = 0, y_phase = 0;
};
DotObject& dot_object();
DotSwing& dot_swing();
void dots_make(std::string_view shape);
void dots_draw(int32_t x_offset, int32_t y_offset, float step_x, float step_y, float step_z,
               int32_t shading);

// --- Vector object ---
struct VecPoint {
  float x = 0, y = 0, z = 0;
  AxisAnim anim_z, anim_x, anim_y;
  float depth = 0;
  int32_t sx = 0, sy = 0;
  bool visible = false;  // the projection gave a finite position on this frame
};
struct ColourSlot {
  int sprite = 0;
  int sprite3d = 0;
  int32_t r = 0, g = 0, b = 0;
};
struct VectorObject {
  int32_t point_count = 0;
  int32_t surface_count = 0;
  std::vector<VecPoint> points{1};
  std::vector<ObjSurface> surfaces{1};
  float ax = 0, ay = 0, az = 0;              // radians
  float step_x = 0, step_y = 0, step_z = 0;  // radians per frame
  float x_offset = 0, y_offset = 0, distance = 0;
  Swing swing_x, swing_y, swing_d;
  std::vector<DepthItem> order, scratch;  // drawing list, sized at build
  // Tables larger than kMaxVectorSurfaces points: only the points a surface
  // names are turned each frame (the others are never seen).
  std::vector<uint32_t> used_points;
  bool only_used_points = false;
  bool built = false;
};
// The most surfaces one frame turns, sorts and draws (the work of a frame:
// some milliseconds); a larger table is cut to it with a warning.
inline constexpr size_t kMaxVectorSurfaces = 65536;
VectorObject& vector_object();
std::array<ColourSlot, 100>& colour_slots();
// Defines colour slot 0..99 as a 32 x 32 opaque sprite of the colour (r + g*256 + b*65536).
void define_colour(int slot, int32_t colour);
// Build vector object: refreshes the display size, reads the text, defines its
// colours and prepares the drawing list. Returns the point count.
int32_t vector_build_text(std::string_view text);

// --- 3D bobs ---
struct Bob3d {
  ObjBob b;
  float depth = 0;  // last frame's depth, the sort key
};
struct BobObject {
  std::vector<Bob3d> bobs;      // records
  std::vector<uint32_t> order;  // list order (indices into bobs)
  std::vector<DepthItem> items, scratch;
  float ax = 0, ay = 0, az = 0;
  float step_x = 0, step_y = 0, step_z = 0;
  float static_x = 0, static_y = 0, static_depth = 0;
  Swing swing_x, swing_y, swing_d;
  bool built = false;
};
BobObject& bob_object();
// Nearness 0..255 of a depth: 255 - (depth + 1000, rounded) / 8, whole-number division.
int32_t bob_nearness(float depth);
// Drawn size: nearness * (size / 145), rounded (limited to 65536).
float bob_drawn_size(int32_t nearness, int32_t size);
// Build 3D-bob object from a text: refreshes the display size and reads the
// list. Returns the number of bobs.
int32_t bobs3d_build_text(std::string_view text);
// Load picture: entry 0..99 of the picture tables from a PNG/BMP in memory
// (texture mode), freeing what the entry held. False when it cannot be decoded.
bool load_picture(int entry, const uint8_t* data, size_t size);

// --- Bouncing bobs ---
inline constexpr int32_t kMaxBouncingBobs = 100000;
struct BouncingBob {
  int sprite3d = 0;
  float kick = 0;
  int32_t w = 0, h = 0;
  float x = 0, y = 0;
  float vx = 0, vy = 0;
  int32_t turn = 0;
  int32_t right_limit = 0;
  int32_t floor = 0;
};
struct BouncingBobs {
  int32_t size_setting = 0;
  int32_t target_alpha = 0;
  int32_t turning = 0;
  int32_t top_margin = 0;
  float picture_w = 0, picture_h = 0;
  int32_t fade_alpha = 0;
  int picture_sprite = 0;
  std::vector<BouncingBob> bobs;
};
BouncingBobs& bouncing_bobs();
// Set up bouncing bobs (count, size setting, opacity percent, turning setting).
void bouncing_setup(int32_t count, int32_t size, int32_t opacity, int32_t turning);
// Create bouncing bobs from a picture held in memory.
void bouncing_create(const uint8_t* data, size_t size);

}  // namespace cl::fx::d3

namespace cl::fx::d3 {
// Forgets every object and handle of the 3D effects without freeing them
// (for tests that restart the platform between cases).
void forget_all();
}  // namespace cl::fx::d3
