#include <cmath>
#include <cstdlib>

#include "fx/core/core.h"
#include "image/run.h"
#include "music/music.h"
#include "platform/platform.h"
#include "shell/shell.h"

namespace cl {

int32_t round_even(double v) {
  double r = std::nearbyint(v);  // default rounding mode: nearest, halves to even
  if (!(r >= -2147483648.0)) return INT32_MIN;
  if (r > 2147483647.0) return INT32_MAX;
  return int32_t(r);
}

}  // namespace cl

namespace cl::shell {

namespace {
using image::Block;

int32_t sw(Block b, uint32_t off) { return cl::run().image.i32(b, off) != 0 ? 1 : 0; }
int32_t neg(int32_t v) { return int32_t(0u - uint32_t(v)); }
constexpr int kMaxScreenSide = 16384;
}  // namespace

bool read_demo_settings(const RunOptions& opt, bool* dialog_closed) {
  Settings& s = cl::run().settings;
  s = Settings{};
  const image::Image& im = cl::run().image;

  // 1. Effect switches.
  s.sw.starfield = sw(Block::DAT, 8);
  s.sw.scroller1 = sw(Block::DAT, 12);
  s.sw.scroller2 = sw(Block::DAT, 16);
  s.sw.separator_bars = sw(Block::DAT, 20);
  s.sw.copper_bars = sw(Block::DAT, 24);
  s.sw.raster_bars = sw(Block::DAT, 28);
  s.sw.music = sw(Block::DAT, 32);
  s.sw.logo = sw(Block::DAT, 36);
  s.sw.background = sw(Block::DAT, 40);
  s.sw.top_line = sw(Block::DAT, 44);
  s.sw.bottom_line = sw(Block::DAT, 48);
  s.sw.bobs3d = sw(Block::DAT, 52);
  s.sw.info_pages = sw(Block::DAT, 56);
  s.sw.dot_object = sw(Block::DAT, 60);
  s.sw.vector_object = sw(Block::DAT, 64);
  s.sw.bouncing_bobs = sw(Block::DAT, 68);

  // 2. Music.
  s.player_kind = im.i32(Block::MUS, 8);
  s.music_size = im.i32(Block::MUS, 12);

  // 3, 4. Depth, setup dialog.
  s.screen_depth = 32;
  s.setup_dialog = im.i32(Block::SCR, 8);
  if (s.setup_dialog != 0 && !opt.no_dialog && plat::capabilities().setup_dialog) {
    if (run_setup_dialog() != 0) {
      if (dialog_closed) *dialog_closed = true;
      return false;
    }
  }

  // 5. Screen fields.
  s.screen_mode = im.i32(Block::SCR, 12);
  s.window_width = im.i32(Block::SCR, 16);
  s.window_height = im.i32(Block::SCR, 20);
  s.border_percent = im.i32(Block::SCR, 24);
  s.exit_key = im.i32(Block::SCR, 28);
  s.background_colour = im.i32(Block::SCR, 32);
  s.demo_title = im.text(Block::SCR, 36, 20);

  const bool own_fullscreen = s.screen_mode == 1;
  // The image's own full-screen size (before --size, which sizes the window then).
  int own_w = s.window_width, own_h = s.window_height;
  if (own_w <= 0 || own_h <= 0 || own_w > kMaxScreenSide || own_h > kMaxScreenSide) {
    own_w = 640;
    own_h = 480;
  }
  if (opt.force_mode >= 0) s.screen_mode = opt.force_mode;
  if (opt.force_w > 0 && opt.force_h > 0) {
    s.window_width = opt.force_w;
    s.window_height = opt.force_h;
  }

  // 6. Open the screen; the music starts on the way.
  auto usable_size = [&](const char* what) {
    if (s.window_width <= 0 || s.window_height <= 0 || s.window_width > kMaxScreenSide ||
        s.window_height > kMaxScreenSide) {
      plat::warn(std::string(what) + " size " + std::to_string(s.window_width) + "x" +
                 std::to_string(s.window_height) + " is unusable; using 640x480");
      s.window_width = 640;
      s.window_height = 480;
    }
  };
  bool opened = false;
  if (s.screen_mode == 1) {
    music::toggle();
    usable_size("screen");
    s.screen_width = s.window_width;
    s.screen_height = s.window_height;
    opened = plat::open_fullscreen(s.screen_width, s.screen_height, s.screen_depth, s.demo_title);
  } else {
    s.screen_width = 640;
    s.screen_height = 480;
    if (s.screen_mode == 2) {
      int dw = 0, dh = 0;
      plat::desktop_size(dw, dh);
      s.window_width = dw;
      s.window_height = dh;
    }
    usable_size("window");
    opened = plat::open_window(s.window_width, s.window_height, s.screen_width, s.screen_height,
                               s.screen_depth, s.demo_title);
    music::toggle();
  }
  if (!opened) return false;
  // A demo shown in the other kind of screen than its own still sees the display
  // size of its own kind: its objects are placed for that size. A full-screen
  // demo in a window sees its screen size, a windowed demo on a full screen the
  // desktop's size.
  if (own_fullscreen != (s.screen_mode == 1)) {
    int dw = 0, dh = 0;
    if (own_fullscreen) {
      dw = own_w;
      dh = own_h;
    } else {
      plat::desktop_size(dw, dh);
    }
    plat::pin_display_size(dw, dh);
  }

  // 7, 8. Border height and frame rate cap.
  s.border_height = round_even(double(s.screen_height) / 100.0 * double(s.border_percent));
  s.frame_rate_cap = (s.sw.scroller1 + s.sw.scroller2) != 0 ? 100 : 60;
  plat::set_frame_cap(s.frame_rate_cap);

  // 9. Bouncing bobs.
  s.bob_count = im.i32(Block::FBB, 8);
  s.bob_size = im.i32(Block::FBB, 12);
  s.bob_alpha = im.i32(Block::FBB, 16);
  s.bob_turning = im.i32(Block::FBB, 20);

  // 10. Dot object.
  s.dot_shape = im.text(Block::T3D, 8, 12);
  s.dot_x_swing = im.i32(Block::T3D, 20);
  s.dot_y_swing = im.i32(Block::T3D, 24);
  s.dot_shading = im.i32(Block::T3D, 28);
  s.dot_x_swing_step = im.f32(Block::T3D, 32);
  s.dot_y_swing_step = im.f32(Block::T3D, 36);
  s.dot_rot_x = im.f32(Block::T3D, 40);
  s.dot_rot_y = im.f32(Block::T3D, 44);
  s.dot_rot_z = im.f32(Block::T3D, 48);

  // 11. Info text.
  s.info_x = im.i32(Block::NFO, 8);
  s.info_y = im.i32(Block::NFO, 12);
  s.info_reveal = im.i32(Block::NFO, 16);
  s.info_align = im.i32(Block::NFO, 20);
  s.info_last_line = im.i32(Block::NFO, 24);
  s.info_page_time = im.i32(Block::NFO, 28);
  s.info_font = im.i32(Block::NFO, 32);
  s.info_last_page = im.i32(Block::NFO, 36);

  // 12. The four texts.
  cl::run().lib->texts[1] = im.text(Block::TXT, 8, 5120);
  cl::run().lib->texts[2] = im.text(Block::TXT, 5128, 5120);
  cl::run().lib->texts[3] = im.text(Block::TXT, 10248, 5120);
  cl::run().lib->texts[4] = im.text(Block::TXT, 15368, 5120);

  // 13. Starfield.
  s.star_count = im.i32(Block::STA, 8);
  s.star_layers = im.i32(Block::STA, 12);
  s.star_type = im.i32(Block::STA, 16);
  s.star_speed = im.f32(Block::STA, 20);
  s.star_rot_x = im.i32(Block::STA, 24);
  s.star_rot_y = im.i32(Block::STA, 28);
  s.star_rot_z = im.i32(Block::STA, 32);
  s.star_picture = im.i32(Block::STA, 36);

  // 14. Text lines and scrollers.
  s.top_scrolls = im.i32(Block::COP, 56);
  s.top_speed = im.i32(Block::COP, 60);
  s.top_y = im.i32(Block::COP, 64);
  s.bottom_scrolls = im.i32(Block::COP, 68);
  s.bottom_speed = im.i32(Block::COP, 72);
  s.bottom_y = im.i32(Block::COP, 76);
  s.scroller1_wave_height = im.i32(Block::COP, 80);
  s.scroller1_wave_speed = im.i32(Block::COP, 84);
  s.scroller1_y = im.i32(Block::COP, 88);
  s.scroller2_wave_height = im.i32(Block::COP, 92);
  s.scroller2_wave_speed = im.i32(Block::COP, 96);
  s.scroller2_y = im.i32(Block::COP, 100);

  // 15. Separator bars.
  s.separator_colour = im.i32(Block::RAS, 8);
  s.separator_number = 1;

  // 16. Copper bars.
  s.copper_count = im.i32(Block::COP, 8);
  s.copper_speed = im.i32(Block::COP, 12);
  s.copper_height = im.i32(Block::COP, 16);
  s.copper_colour = im.i32(Block::COP, 20);
  s.copper_area_height = 100;
  s.copper_centre = s.screen_height / 2 + s.copper_area_height - 1;

  // 17. Raster bars.
  s.raster_colour = im.i32(Block::COP, 24);
  s.raster_motion = im.f32(Block::COP, 28);
  s.raster_setting1 = im.i32(Block::COP, 32);
  s.raster_setting2 = im.i32(Block::COP, 36);
  s.raster_setting3 = im.i32(Block::COP, 40);
  s.raster_setting4 = im.i32(Block::COP, 44);

  // 18. Text-line defaults.
  if (s.bottom_y == -1) s.bottom_y = s.screen_height - s.border_height / 2 - 4;
  if (s.bottom_y > s.screen_height - 16) s.bottom_y = s.screen_height - 16;
  if (s.top_y == -1) s.top_y = s.border_height / 2 - 18;
  if (s.top_y < 0) s.top_y = 0;

  // 19. Logo.
  s.logo_sprite = 1;
  s.logo_mode = im.i32(Block::LG0, 8);
  s.logo_x = im.i32(Block::LG0, 12);
  s.logo_y = im.i32(Block::LG0, 16);
  s.logo_fade = im.i32(Block::LG0, 20);
  s.logo_fade_step = im.i32(Block::LG0, 24);
  s.logo_fade_max = im.i32(Block::LG0, 28);
  s.logo_movie = im.i32(Block::LG0, 32);
  s.movie_delay = im.i32(Block::LG0, 36);
  s.movie_size = im.i32(Block::LG0, 40);

  // 20. Background.
  s.background_sprite = 2;

  // 21. Vector object and 3D-bob object.
  s.vec_x = neg(im.i32(Block::VEC, 8));
  s.vec_y = neg(im.i32(Block::VEC, 12));
  s.vec_distance = im.i32(Block::VEC, 16);
  s.vec_turn_x = im.f32(Block::VEC, 20);
  s.vec_turn_y = im.f32(Block::VEC, 24);
  s.vec_turn_z = im.f32(Block::VEC, 28);
  s.vec_swing_x = im.f32(Block::VEC, 32);
  s.vec_swing_y = im.f32(Block::VEC, 36);
  s.vec_swing_d = im.f32(Block::VEC, 40);
  s.bob3d_x = neg(im.i32(Block::O3D, 8));
  s.bob3d_y = neg(im.i32(Block::O3D, 12));
  s.bob3d_depth = im.i32(Block::O3D, 16);
  s.bob3d_turn_z = im.f32(Block::O3D, 20);
  s.bob3d_turn_y = im.f32(Block::O3D, 24);
  s.bob3d_turn_x = im.f32(Block::O3D, 28);
  s.bob3d_swing_x = im.f32(Block::O3D, 32);
  s.bob3d_swing_y = im.f32(Block::O3D, 36);
  s.bob3d_swing_d = im.f32(Block::O3D, 40);
  return true;
}

}  // namespace cl::shell
