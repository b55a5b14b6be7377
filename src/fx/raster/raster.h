// Raster effects: raster bars, copper bars and separator bars, starfield.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace cl::fx::raster {

void raster_build();
void raster_draw();
// Rows y0 .. y1 - 1 of the back buffer that raster_draw() paints over whole
// (every pixel, opaque); false when it paints no whole row.
bool raster_rows(int& y0, int& y1);

void copper_build();
void separator_build();  // uses cl::run().settings.separator_number set by the shell
void copper_draw_bars();
void separator_draw(int top_y, int bottom_y);
void copper_free();  // frees the sprite of copper bar 1

void stars_build();
void stars_loop_start();     // star direction = 0
void stars_draw();           // frame loop step 6
void stars_draw_pictures();  // step 9, inside the 3D batch
void stars_free();

// ---------------------------------------------------------------------------
// Raster bars: the library operations the build uses, and their state.
// ---------------------------------------------------------------------------

inline constexpr int kRasterColours = 1001;  // entries 0..1000, entry 1000 == entry 0
inline constexpr int kStripRows = 1512;
inline constexpr int kWaveSize = 256;  // column and wave sprites are 256 x 256
inline constexpr int kRowAmplitudeMax = 29;

// Fills entries first..last with a linear gradient (single-precision channels,
// each rounded, halves to even). Ignored unless 0 <= first < last <= 1000.
void set_raster_gradient(int32_t first, int32_t last, int32_t from, int32_t to);
const std::array<int32_t, kRasterColours>& raster_colours();

// Width the wave sprite is stretched to over an area `area_w` wide: area_w + 182
// (91 pixels beyond each side) wherever that hides the stale texels a row wave
// of `row_amp` uncovers at the texture's edges; on wider areas, the smallest
// width above it that keeps them outside the area.
int32_t raster_wave_width(int32_t area_w, int32_t row_amp);

// The column sprite (kWaveSize x kWaveSize pixels at out): pixel (i, y) becomes
// strip[y + base[i]] for lo[i] <= y < hi[i] and keeps its value elsewhere.
// fast: the vector loop where the processor has it (the same pixels).
void build_columns(uint32_t* out, const uint32_t* strip, const int32_t* base, const int32_t* lo,
                   const int32_t* hi, bool fast = true);

// Builds the area and its sprites from the colour table (frees a previous build).
void build_raster_bars(int32_t x, int32_t y, int32_t w, int32_t h);
void set_raster_motion(int32_t col_amp, int32_t col_step, int32_t row_amp, int32_t row_step,
                       float speed);
// One frame: scroll, column wave, row wave, stretch into the target, show it.
void draw_raster_bars();

struct RasterState {
  bool built = false;
  int32_t x = 0, y = 0, w = 0, h = 0;                            // area on the screen
  int strip = 0, columns = 0, wave = 0, wave3d = 0, target = 0;  // sprite handles
  int32_t wave_w = 0;  // stretched width of the wave 3D sprite
  float scroll = 256.0f, speed = 0.0f;
  int32_t col_amp = 0, col_step = 0, col_phase = 0;  // phases kept within 0..719
  int32_t row_amp = 0, row_step = 0, row_phase = 0;
};
const RasterState& raster_state();

// ---------------------------------------------------------------------------
// Copper bars. Every row of a bar is one colour across the display width, so a
// bar keeps one colour per row and is drawn by filling those rows.
// ---------------------------------------------------------------------------

inline constexpr int kCopperBars = 100;     // records 0..99
inline constexpr int kCopperCountMax = 98;  // bar count + separator bar fit the table
inline constexpr int32_t kCopperHeightMax = 16384;
// Pixels the bouncing copper bars may fill in one frame (two screens of
// 7680 x 4320, about 10 ms), and the separator bars likewise: a bar that
// would go past it is left out with the frame's further bars, one warning a
// run. Real bars stay far below: 98 bars of 40 rows at 4K fill 15 Mpixels.
inline constexpr int64_t kFrameWorkCopper = int64_t(1) << 26;

struct CopperBar {
  bool made = false;
  int32_t moving = 0;
  int32_t amplitude = 0;
  float speed = 0;
  int32_t start_phase = 0;
  int32_t mode = 0;
  float phase = 0;
  int32_t half_height = 0;
  int32_t width = 0;           // display width when the bar was made
  std::vector<uint32_t> rows;  // one opaque pixel per row
};

void create_moving_copper_bar(int index, int32_t colour, int32_t height, int32_t amplitude,
                              int32_t speed, int64_t start_phase, int32_t mode);
void create_static_copper_bar(int index, int32_t colour, int32_t height);
void draw_copper_bar(int index, int centre_y);  // advances a moving bar's phase
void show_copper_bar(int index, int centre_y);  // same picture, phase unchanged
void free_copper_bar(int index);
const CopperBar& copper_bar(int index);
int copper_bars_built();  // bouncing bars made by copper_build (0..98)
// Pixels copper_draw_bars() filled in its last frame.
int64_t copper_work_used();

// ---------------------------------------------------------------------------
// Starfield
// ---------------------------------------------------------------------------

inline constexpr int32_t kStarCountMax = 100000;
// Frame pixels all 2D picture stars may blit in one frame (about 8 ms, four
// screens of 4K): the star count is limited to this over the frame area.
inline constexpr int64_t kStarPicturePixelBudget = int64_t(1) << 25;

struct Star2D {
  float x, y, layer;
};
struct Star3D {
  float x, y, z, tx, ty, tz, depth;
};

struct Starfield2D {
  int32_t x = 0, y = 0, w = 0, h = 0;
  float factor = 0.5f;
  double direction = 0;  // phase units, never wrapped (reduced only when turned into an angle)
};
struct Starfield3D {
  int32_t left = 0, top = 0, right = 0, bottom = 0, cx = 0, cy = 0;
  float speed = 0;
  std::array<float, 3> angle{};  // x, y, z, radians
  std::array<float, 3> step{};
};
struct StarPicture {
  int sprite = 0;
  int32_t frame_size = 0;
  int32_t frame_count = 0;
};

void build_2d_starfield(int32_t count, int32_t layers, float factor, int32_t x, int32_t y,
                        int32_t w, int32_t h);
void set_layer_colour(int32_t layer, int32_t colour);
void load_2d_star_picture(int entry, const uint8_t* data, size_t size);
void draw_2d_stars_pictures(int entry);
void draw_2d_stars_pixels();
void set_star_direction(double phase_units);

void build_3d_starfield(int32_t count, float speed, int32_t left, int32_t top, int32_t right,
                        int32_t bottom);
void load_3d_star_picture(int entry, const uint8_t* data, size_t size);
void set_turning_speed(int axis, float value);  // axis 0 x, 1 y, 2 z; step = value / 100
void draw_3d_stars_pixels();
void draw_3d_stars_pictures(int entry, int32_t fade);

std::vector<Star2D>& stars_2d();
std::vector<Star3D>& stars_3d();
const std::array<int32_t, 11>& layer_colours();
const Starfield2D& starfield_2d();
Starfield3D& starfield_3d();
const StarPicture& star_picture(int entry);

// Where a 3D star lands: what projecting it gives for the current angles.
struct Projection {
  bool drawn = false;
  int32_t sx = 0, sy = 0;
  int32_t brightness = 0;
  int32_t divisor = 0;
  float depth = 0;
};
// Moves one star towards the viewer and projects it (no drawing).
Projection project_3d_star(Star3D& s);

}  // namespace cl::fx::raster
