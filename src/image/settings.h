// The demo settings record: copied from the block headers once at start-up,
// then read by every effect. The timeline and the fading effects change the
// switches while the demo runs.
#pragma once

#include <cstdint>
#include <string>

#include "image/layout.h"

namespace cl {

struct Switches {
  int32_t starfield = 0;       // DAT 8
  int32_t scroller1 = 0;       // DAT 12
  int32_t scroller2 = 0;       // DAT 16
  int32_t separator_bars = 0;  // DAT 20
  int32_t copper_bars = 0;     // DAT 24
  int32_t raster_bars = 0;     // DAT 28
  int32_t music = 0;           // DAT 32
  int32_t logo = 0;            // DAT 36 (-1: stopping)
  int32_t background = 0;      // DAT 40
  int32_t top_line = 0;        // DAT 44
  int32_t bottom_line = 0;     // DAT 48
  int32_t bobs3d = 0;          // DAT 52
  int32_t info_pages = 0;      // DAT 56
  int32_t dot_object = 0;      // DAT 60
  int32_t vector_object = 0;   // DAT 64
  int32_t bouncing_bobs = 0;   // DAT 68 (-1: stopping)
};

// clang-format off
struct Settings {
  Switches sw;

  // Music
  int32_t player_kind = 0;  // MUS 8
  int32_t music_size = 0;   // MUS 12

  // Screen and general
  int32_t setup_dialog = 0;     // SCR 8
  int32_t screen_depth = 32;
  int32_t screen_mode = 0;      // SCR 12
  int32_t window_width = 0;     // SCR 16
  int32_t window_height = 0;    // SCR 20
  int32_t screen_width = 640;
  int32_t screen_height = 480;
  int32_t border_percent = 0;   // SCR 24
  int32_t border_height = 0;
  int32_t exit_key = 0;         // SCR 28
  int32_t background_colour = 0;  // SCR 32
  std::string demo_title;       // SCR 36
  int32_t frame_rate_cap = 60;

  // Bouncing bobs (FBB)
  int32_t bob_count = 0;        // FBB 8
  int32_t bob_size = 0;         // FBB 12 (percent)
  int32_t bob_alpha = 0;        // FBB 16 (percent)
  int32_t bob_turning = 0;      // FBB 20

  // Dot object (T3D)
  std::string dot_shape;        // T3D 8, 12 bytes
  int32_t dot_x_swing = 0;      // T3D 20
  int32_t dot_y_swing = 0;      // T3D 24
  int32_t dot_shading = 0;      // T3D 28
  float dot_x_swing_step = 0;   // T3D 32
  float dot_y_swing_step = 0;   // T3D 36
  float dot_rot_x = 0, dot_rot_y = 0, dot_rot_z = 0;  // T3D 40, 44, 48

  // Info text (NFO)
  int32_t info_x = 0;           // NFO 8
  int32_t info_y = 0;           // NFO 12
  int32_t info_reveal = 0;      // NFO 16
  int32_t info_align = 0;       // NFO 20
  int32_t info_last_line = 0;   // NFO 24
  int32_t info_page_time = 0;   // NFO 28
  int32_t info_font = 0;        // NFO 32
  int32_t info_last_page = 0;   // NFO 36

  // Starfield (STA)
  int32_t star_count = 0;       // STA 8
  int32_t star_layers = 0;      // STA 12
  int32_t star_type = 0;        // STA 16
  float star_speed = 0;         // STA 20
  int32_t star_rot_x = 0, star_rot_y = 0, star_rot_z = 0;  // STA 24, 28, 32
  int32_t star_picture = 0;     // STA 36

  // Text lines and scrollers (COP 56..100)
  int32_t top_scrolls = 0;      // COP 56
  int32_t top_speed = 0;        // COP 60
  int32_t top_y = 0;            // COP 64
  int32_t bottom_scrolls = 0;   // COP 68
  int32_t bottom_speed = 0;     // COP 72
  int32_t bottom_y = 0;         // COP 76
  int32_t scroller1_wave_height = 0;  // COP 80
  int32_t scroller1_wave_speed = 0;   // COP 84
  int32_t scroller1_y = 0;            // COP 88
  int32_t scroller2_wave_height = 0;  // COP 92
  int32_t scroller2_wave_speed = 0;   // COP 96
  int32_t scroller2_y = 0;            // COP 100

  // Separator and copper bars
  int32_t separator_colour = 0;  // RAS 8
  int32_t separator_number = 1;
  int32_t copper_count = 0;      // COP 8
  int32_t copper_speed = 0;      // COP 12
  int32_t copper_height = 0;     // COP 16
  int32_t copper_colour = 0;     // COP 20
  int32_t copper_area_height = 100;
  int32_t copper_centre = 0;

  // Raster bars
  int32_t raster_colour = 0;     // COP 24 (-1: random)
  float raster_motion = 0;       // COP 28
  int32_t raster_setting1 = 0, raster_setting2 = 0, raster_setting3 = 0, raster_setting4 = 0;  // COP 32..44

  // Logo (LG0)
  int32_t logo_sprite = 1;
  int32_t logo_mode = 0;         // LG0 8
  int32_t logo_x = 0;            // LG0 12
  int32_t logo_y = 0;            // LG0 16
  int32_t logo_fade = 0;         // LG0 20
  int32_t logo_fade_step = 0;    // LG0 24
  int32_t logo_fade_max = 0;     // LG0 28
  int32_t logo_movie = 0;        // LG0 32
  int32_t movie_delay = 0;       // LG0 36
  int32_t movie_size = 0;        // LG0 40

  int32_t background_sprite = 2;

  // Vector object (VEC), offsets stored negated
  int32_t vec_x = 0, vec_y = 0;  // VEC 8, 12 (negated)
  int32_t vec_distance = 0;      // VEC 16
  float vec_turn_x = 0, vec_turn_y = 0, vec_turn_z = 0;        // VEC 20, 24, 28
  float vec_swing_x = 0, vec_swing_y = 0, vec_swing_d = 0;     // VEC 32, 36, 40

  // 3D-bob object (3DO), offsets stored negated
  int32_t bob3d_x = 0, bob3d_y = 0;  // 3DO 8, 12 (negated)
  int32_t bob3d_depth = 0;           // 3DO 16
  float bob3d_turn_z = 0, bob3d_turn_y = 0, bob3d_turn_x = 0;     // 3DO 20, 24, 28
  float bob3d_swing_x = 0, bob3d_swing_y = 0, bob3d_swing_d = 0;  // 3DO 32, 36, 40
};
// clang-format on

// Rounds to the nearest whole number, halves to even (as std::nearbyint in the
// default rounding mode), held to the int32_t range; NaN gives INT32_MIN.
// Inline and without the library call: effects round thousands of values a
// frame. Adding 2^52 leaves no bits below the point, so the addition rounds.
inline int32_t round_even(double v) {
  double r = v;
  if (v < 0x1p52 && v > -0x1p52) r = v < 0 ? (v - 0x1p52) + 0x1p52 : (v + 0x1p52) - 0x1p52;
  if (!(r >= -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return int32_t(r);
}

}  // namespace cl
