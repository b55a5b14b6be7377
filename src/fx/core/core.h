// The effects library core: shared values, tables and services used by all effects.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "image/run.h"

namespace cl::fx {

inline constexpr float kPi = 3.14159265358979f;   // single precision: 3.1415927
inline constexpr float kTwoPi = 6.2831855f;       // wrap point of the 3D turns
inline constexpr float kDegToRad = 0.017453292f;  // pi / 180, single precision

struct Library {
  float pi = kPi;
  int32_t display_w = 0;
  int32_t display_h = 0;

  // Frame-rate meter
  uint32_t fps_window_start = 0;
  int32_t fps_frames = 0;
  int32_t fps_last = 0;

  // Scroll texts 0..99 (entries 1..4 are the TXT block's texts)
  std::array<std::string, 100> texts;

  // Font tables: sprite handles, [0] 8 x 8, [1] 16 x 16, [2] 32 x 32; slots 0..99
  std::array<std::array<int, 100>, 3> fonts{};

  // Picture tables: sprite handle and 3D sprite handle, 0..99
  // (99: the 3D starfield's star picture; 0..7: the 3D-bob balls)
  std::array<int, 100> picture_sprite{};
  std::array<int, 100> picture_sprite3d{};
};

// Resets every table and value, then refreshes the display size.
void init_library();
void refresh_display_size();

// sin(x * 0.017453292) with x in degrees, product in extended precision, result in single.
float sine_deg(float degrees);
float cosine_deg(float degrees);
// Phase units (half-degrees, 720 per period): sin(p * pi / 360) in single precision.
float sine_phase(double phase);

// high - r, r uniform in 0..(high - low); arguments and result are cut to 16 bits.
int16_t random_range(int32_t low, int32_t high);

// Directory part of a path up to and including its last '/' (a leading '"' skipped).
std::string directory_of(const std::string& path);

// One reading of the frame-rate meter (call once per frame).
int32_t frames_per_second();

// A sprite the 3D renderer can draw into (see plat::redirect_3d).
int create_render_target(int32_t w, int32_t h);

}  // namespace cl::fx
