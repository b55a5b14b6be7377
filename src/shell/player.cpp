#include "shell/player.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <string>

#include "fx/3d/fx3d.h"
#include "fx/core/core.h"
#include "fx/pictures/pictures.h"
#include "fx/raster/raster.h"
#include "fx/text/text.h"
#include "image/payload.h"
#include "image/settings.h"
#include "music/music.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "shell/timeline.h"

namespace cl::shell {

BuildState g_build;
int g_3d_available = 0;

std::string time_display_text(int32_t second, int32_t fps) {
  int64_t t = int64_t(second) % 86400;
  if (t < 0) t += 86400;
  char buf[64];
  std::snprintf(buf, sizeof buf, "Time: %02d:%02d:%02d - FPS:%d", int(t / 3600), int(t / 60 % 60),
                int(t % 60), int(fps));
  return buf;
}

void build_effects() {
  Settings& s = g_settings;
  Switches& w = s.sw;
  g_build = BuildState{};
  g_3d_available = 0;

  // 1. 3D sprites.
  if (w.raster_bars + w.logo + w.bobs3d + w.vector_object + w.bouncing_bobs +
          (s.star_picture != 0 ? 1 : 0) != 0) {
    if (plat::start_3d()) {
      g_3d_available = 1;
      g_build.built_3d = true;
    } else {
      w.raster_bars = w.logo = w.bobs3d = w.vector_object = w.bouncing_bobs = w.starfield = 0;
    }
  }
  if (g_3d_available) plat::culling_off();
  // Each effect is built on its own: an allocation that fails leaves that
  // effect out (its switch off, one warning) and the rest of the demo plays.
  auto step = [](const char* what, int32_t* sw, auto&& build) {
    try {
      build();
    } catch (const std::bad_alloc&) {
      plat::warn(std::string(what) + ": out of memory, left out");
      if (sw) *sw = 0;
    }
  };
  // 2, 3.
  if (w.bouncing_bobs) step("bouncing bobs", &w.bouncing_bobs, fx::d3::bouncing_build);
  if (w.dot_object) step("dot object", &w.dot_object, fx::d3::dots_build);
  // 4. Fonts.
  if (w.info_pages && s.info_font == 0) step("8-pixel font", nullptr, [] { fx::text::build_font(0); });
  if (w.scroller1 || w.bottom_line || s.info_font == 1)
    step("16-pixel font", nullptr, [] { fx::text::build_font(1); });
  if (w.scroller2 || w.top_line || s.info_font == 2)
    step("32-pixel font", nullptr, [] { fx::text::build_font(2); });
  // 5. Starfield.
  if (w.starfield) step("starfield", &w.starfield, fx::raster::stars_build);
  // 6. Raster bars.
  if (w.raster_bars) {
    plat::seed_random(plat::millis());
    step("raster bars", &w.raster_bars, fx::raster::raster_build);
  }
  // 7, 8. Copper and separator bars.
  if (w.copper_bars) {
    step("copper bars", &w.copper_bars, fx::raster::copper_build);
    g_build.copper_built = true;
  }
  if (w.separator_bars) {
    s.separator_number = g_build.copper_built ? s.copper_count + 1 : 1;
    step("separator bars", &w.separator_bars, fx::raster::separator_build);
  }
  // 9, 10. Logo and background.
  if (w.logo) {
    step("logo", &w.logo, fx::pictures::logo_build);
    g_build.movie_logo = fx::pictures::logo_is_movie();
  }
  if (w.background) step("background picture", &w.background, fx::pictures::background_build);
  // 11, 12. Vector object, 3D bobs.
  if (w.vector_object) step("vector object", &w.vector_object, fx::d3::vector_build);
  if (w.bobs3d) {
    step("3D bobs", &w.bobs3d, fx::d3::bobs3d_build);
    g_build.bobs3d_built = true;
  }
  // 13. Info pages.
  if (w.info_pages) step("info pages", &w.info_pages, fx::text::info_build);
  // 14. Scrollers.
  step("scrollers and text lines", nullptr, [] { fx::text::create_scrollers(1 | 2 | 4 | 8); });
  // 15. Timeline.
  reset_timeline();
  arm_timeline();
}

int64_t frame_loop(const RunOptions& opt) {
  Settings& s = g_settings;
  const Switches& w = s.sw;
  const bool windowed = s.screen_mode != 1;
  const bool headless = opt.platform.headless;

  if (g_build.movie_logo) fx::pictures::logo_before_loop();
  if (windowed) plat::show_window();

  const int32_t clear = s.background_colour & 0xFFFFFF;
  // Absurd border percentages must not overflow the separator positions.
  auto clamp_y = [](int64_t v) { return int(std::clamp<int64_t>(v, -(1 << 30), 1 << 30)); };
  const int top_sep_y = clamp_y(int64_t(s.border_height) - 4);
  const int bottom_sep_y = clamp_y(int64_t(s.screen_height) - s.border_height + 3);
  fx::d3::dots_loop_start();
  fx::raster::stars_loop_start();
  fx::pictures::logo_loop_start();
  fx::text::info_loop_start();
  plat::arm_input();

  int64_t frame = 0;
  bool out_of_memory_said = false;
  // A frame that runs long reads the input between its effects: an exit key
  // pressed then skips the rest of the frame and ends the demo after it.
  // (Headless runs have no keyboard and stay the same from run to run.)
  bool leaving = false;
  auto live = [&] {
    if (!headless && !leaving && plat::input_due() && plat::key_state(s.exit_key)) leaving = true;
    return !leaving;
  };
  while (true) {
    plat::buffer_select(-1);
    plat::buffer_clear(clear);
    bool restarted = false;
    try {
      restarted = timeline_tick();  // may create the scrollers afresh
    } catch (const std::bad_alloc&) {
      if (!out_of_memory_said) plat::warn("out of memory for the scrollers; they are left out");
      out_of_memory_said = true;
    }
    if (restarted) {
      fx::pictures::logo_restart();
      fx::text::info_loop_start();
    }
    if (w.raster_bars && live()) fx::raster::raster_draw();
    if (w.background && live()) fx::pictures::background_draw();
    if (w.copper_bars && live()) fx::raster::copper_draw_bars();
    if (w.starfield && live()) fx::raster::stars_draw();
    if (w.dot_object && live()) fx::d3::dots_frame();
    if (g_3d_available) plat::batch_begin();
    // Each 3D effect is named as the owner of the work it draws, so that a
    // cut by the frame's work budget says whose sprites were left out.
    if (w.starfield && s.star_picture && live()) {
      plat::set_work_owner("star pictures");
      fx::raster::stars_draw_pictures();
    }
    if (w.bouncing_bobs && live()) {
      plat::set_work_owner("bouncing bobs");
      fx::d3::bouncing_draw();
    }
    if (w.separator_bars && live()) {
      plat::set_work_owner("separator bars");
      fx::raster::separator_draw(top_sep_y, bottom_sep_y);
    }
    if (w.vector_object && live()) {
      plat::set_work_owner("vector object");
      fx::d3::vector_draw();
    }
    if (w.bobs3d && live()) {
      plat::set_work_owner("3D bobs");
      fx::d3::bobs3d_draw();
    }
    if (w.logo && live()) {
      plat::set_work_owner("logo");
      fx::pictures::logo_draw();
    }
    if (g_3d_available) plat::batch_end();
    if (w.scroller1 && live()) fx::text::draw_scroller1();
    if (w.scroller2 && live()) fx::text::draw_scroller2();
    if (w.top_line && live()) fx::text::draw_top_line();
    if (w.bottom_line && live()) fx::text::draw_bottom_line();
    if (w.info_pages && live()) fx::text::info_draw();
    if (g_timeline.time_display) {
      int32_t fps = fx::frames_per_second();
      plat::buffer_select(-1);
      plat::draw_start();
      plat::text_colour(0xFFFFFF);
      plat::text_background(0);
      plat::text_position(2, 1);
      plat::text_draw(time_display_text(g_timeline.second, fps));
      plat::draw_stop();
    }
    ++frame;
    if (opt.on_frame) opt.on_frame(frame, plat::back_buffer());
    plat::flip();
    bool press = plat::poll_window_events();
    if (windowed && !headless) {
      if (press)
        plat::begin_window_drag();
      else
        plat::sleep_ms(1);
    }
    if (opt.max_frames >= 0 && frame >= opt.max_frames) break;
    if (plat::quit_requested()) break;
    if (leaving || plat::key_state(s.exit_key)) break;
  }
  return frame;
}

void shutdown_sequence(const RunOptions& opt) {
  if (g_build.movie_logo) fx::pictures::logo_shutdown();
  fx::d3::bouncing_free();
  fx::raster::stars_free();
  fx::raster::copper_free();
  fx::text::free_scrollers(1 | 2);
  fx::text::free_fonts();
  if (g_build.bobs3d_built) fx::d3::bobs3d_free();
  if (plat::sprite_exists(g_settings.background_sprite)) fx::pictures::background_free();
  music::toggle();
  image::free_all_content();
  plat::close_screen();
  std::string name = g_image.text(image::Block::TXT, 20488, 32);
  if (opt.run_after_exit && !name.empty()) {
    if (!plat::start_file(plat::program_dir(), name, g_image.source))
      plat::warn("cannot start \"" + name + "\" after the demo");
  }
  if (!opt.platform.headless) plat::sleep_ms(250);
}

int run_checked(const image::Image& img, const RunOptions& opt);

int run(const image::Image& img, const RunOptions& opt) {
  // Effects catch their own allocation failures; one anywhere else (the
  // image's copy, the screen) ends the run with a message, not an abort.
  try {
    return run_checked(img, opt);
  } catch (const std::bad_alloc&) {
    std::fputs("copperline: warning: out of memory; the demo cannot play\n", stderr);
    image::free_all_content();
    plat::shutdown();
    return 1;
  }
}

int run_checked(const image::Image& img, const RunOptions& opt) {
  plat::init(opt.platform);
  music::reset();
  fx::init_library();
  g_image = img;
  if (g_image.version != image::kVersion)
    plat::warn("image version \"" + g_image.version + "\" differs from " + image::kVersion);
  bool dialog_closed = false;
  if (!read_demo_settings(opt, &dialog_closed)) {
    if (dialog_closed) {
      plat::shutdown();
      return 0;
    }
    std::fprintf(stderr, "copperline: cannot open the screen\n");
    music::toggle();  // the music was started on the way (before or after the screen)
    plat::shutdown();
    return 1;
  }
  fx::refresh_display_size();
  build_effects();
  int64_t frames = frame_loop(opt);
  int rc = 0;
  if (!opt.audio_wav.empty()) {
    int64_t samples = frames * plat::kAudioRate / g_settings.frame_rate_cap;
    if (!plat::write_wav(opt.audio_wav, music::offline_pull(), samples)) {
      std::fprintf(stderr, "copperline: cannot write %s\n", opt.audio_wav.c_str());
      rc = 1;
    }
  }
  shutdown_sequence(opt);
  plat::shutdown();
  return rc;
}

}  // namespace cl::shell
