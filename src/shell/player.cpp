#include "shell/player.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fx/3d/fx3d.h"
#include "fx/core/core.h"
#include "fx/pictures/pictures.h"
#include "fx/raster/raster.h"
#include "fx/text/text.h"
#include "image/payload.h"
#include "image/run.h"
#include "music/music.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "shell/timeline.h"

namespace cl::shell {

std::string time_display_text(int32_t second, int32_t fps) {
  int64_t t = int64_t(second) % 86400;
  if (t < 0) t += 86400;
  char buf[64];
  std::snprintf(buf, sizeof buf, "Time: %02d:%02d:%02d - FPS:%d", int(t / 3600), int(t / 60 % 60),
                int(t % 60), int(fps));
  return buf;
}

void build_effects() {
  Settings& s = cl::run().settings;
  Switches& w = s.sw;
  cl::run().shell->build = BuildState{};
  cl::run().shell->available_3d = 0;

  // 1. 3D sprites.
  if (w.raster_bars + w.logo + w.bobs3d + w.vector_object + w.bouncing_bobs +
          (s.star_picture != 0 ? 1 : 0) !=
      0) {
    if (plat::start_3d()) {
      cl::run().shell->available_3d = 1;
      cl::run().shell->build.built_3d = true;
    } else {
      w.raster_bars = w.logo = w.bobs3d = w.vector_object = w.bouncing_bobs = w.starfield = 0;
    }
  }
  if (cl::run().shell->available_3d) plat::culling_off();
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
  if (w.info_pages && s.info_font == 0)
    step("8-pixel font", nullptr, [] { fx::text::build_font(0); });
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
    cl::run().shell->build.copper_built = true;
  }
  if (w.separator_bars) {
    s.separator_number = cl::run().shell->build.copper_built ? s.copper_count + 1 : 1;
    step("separator bars", &w.separator_bars, fx::raster::separator_build);
  }
  // 9, 10. Logo and background.
  if (w.logo) {
    step("logo", &w.logo, fx::pictures::logo_build);
    cl::run().shell->build.movie_logo = fx::pictures::logo_is_movie();
  }
  if (w.background) step("background picture", &w.background, fx::pictures::background_build);
  // 11, 12. Vector object, 3D bobs.
  if (w.vector_object) step("vector object", &w.vector_object, fx::d3::vector_build);
  if (w.bobs3d) {
    step("3D bobs", &w.bobs3d, fx::d3::bobs3d_build);
    cl::run().shell->build.bobs3d_built = true;
  }
  // 13. Info pages.
  if (w.info_pages) step("info pages", &w.info_pages, fx::text::info_build);
  // 14. Scrollers.
  step("scrollers and text lines", nullptr, [] { fx::text::create_scrollers(1 | 2 | 4 | 8); });
  // 15. Timeline.
  reset_timeline();
  arm_timeline();
}

const char* FrameProfile::name(int layer) {
  static const char* const names[kLayers] = {
      "clear",         "timeline",     "raster bars",   "background",    "copper bars",
      "starfield",     "dot object",   "star pictures", "bouncing bobs", "separator bars",
      "vector object", "3D bobs",      "logo",          "scrollers",     "text lines",
      "info pages",    "time display", "flip"};
  return layer >= 0 && layer < kLayers ? names[layer] : "?";
}

namespace {

// Lap timer of the frame loop: free when no profile is asked for.
class Laps {
 public:
  explicit Laps(FrameProfile* p) : p_(p) {
    if (p_) {
      p_->frame_ns.clear();
      p_->frame_ns.reserve(FrameProfile::kMaxFrames);
      p_->w = plat::back_buffer().w;
      p_->h = plat::back_buffer().h;
    }
  }
  void start() {
    if (p_) frame_start_ = last_ = now();
    skipped_ = 0;
  }
  void skip() {
    if (!p_) return;
    const uint64_t t = now();
    skipped_ += t - last_;
    last_ = t;
  }
  void lap(FrameProfile::Layer layer) {
    if (!p_) return;
    const uint64_t t = now();
    p_->layer_ns[layer] += t - last_;
    last_ = t;
  }
  void end() {
    if (!p_) return;
    const uint64_t ns = now() - frame_start_ - skipped_;
    p_->total_ns += ns;
    ++p_->frames;
    if (p_->frame_ns.size() < FrameProfile::kMaxFrames) p_->frame_ns.push_back(float(ns));
  }

 private:
  static uint64_t now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
  }
  FrameProfile* p_;
  uint64_t frame_start_ = 0, last_ = 0, skipped_ = 0;
};

}  // namespace

namespace {

// Windows virtual-key codes of the viewer's keys.
constexpr int kVkReturn = 0x0D, kVkAlt = 0x12, kVkPause = 0x13, kVkSpace = 0x20, kVkPageUp = 0x21,
              kVkPageDown = 0x22, kVkHome = 0x24, kVkLeft = 0x25, kVkRight = 0x27, kVkF11 = 0x7A,
              kVkF12 = 0x7B, kVkPeriod = 0xBE;

// What a seek starts from: the run as the settings left it (the image, the
// settings as read, the effects' tables with the texts) and the clock and
// random state, just before the effects were built.
struct StartState {
  Run run;
  plat::ReplayMark mark;
};
StartState g_start;

// A seek moves the music on to its target (rendering and dropping the samples)
// beside the replay of the frames, which never touch the music: natively on a
// thread of its own. On the virtual clock it is joined before the target frame
// is shown; playing in real time the picture goes on meanwhile with the audio
// device held, and the music is then moved on by the frames shown since and
// let go (settle), so that it sounds in step with the picture. (The web player
// hands the move to its audio worklet.)
class MusicSkip {
 public:
  void start(int64_t samples) {
    finish();
    if (samples <= 0) return;
#if !defined(__EMSCRIPTEN__)
    done_ = false;
    try {
      thread_ = std::thread([this, samples] {
        music::skip_frames(samples);
        done_ = true;
      });
      return;
    } catch (const std::system_error&) {
      // no thread to be had: the move is made here
    }
#endif
    music::skip_frames(samples);
  }
  bool pending() const {
#if !defined(__EMSCRIPTEN__)
    return thread_.joinable();
#else
    return false;
#endif
  }
  bool done() const { return done_; }
  void finish() {
#if !defined(__EMSCRIPTEN__)
    if (thread_.joinable()) thread_.join();
#endif
  }
  ~MusicSkip() { finish(); }

 private:
#if !defined(__EMSCRIPTEN__)
  std::thread thread_;
#endif
  std::atomic<bool> done_{true};
};
MusicSkip g_music_skip;

struct LoopState {
  int32_t clear = 0;
  int top_sep_y = 0, bottom_sep_y = 0;
  bool out_of_memory_said = false;
  bool leaving = false;  // the exit key was read inside a frame that ran long
};

void loop_start(LoopState& l) {
  Settings& s = cl::run().settings;
  if (cl::run().shell->build.movie_logo) fx::pictures::logo_before_loop();
  l.clear = s.background_colour & 0xFFFFFF;
  // Absurd border percentages must not overflow the separator positions.
  auto clamp_y = [](int64_t v) { return int(std::clamp<int64_t>(v, -(1 << 30), 1 << 30)); };
  l.top_sep_y = clamp_y(int64_t(s.border_height) - 4);
  l.bottom_sep_y = clamp_y(int64_t(s.screen_height) - s.border_height + 3);
  fx::d3::dots_loop_start();
  fx::raster::stars_loop_start();
  fx::pictures::logo_loop_start();
  fx::text::info_loop_start();
}

// One frame's layers, bottom first, into the back buffer, each timed into
// the profile when one is asked for.
void draw_frame(LoopState& l, const RunOptions& opt, Laps& laps) {
  Settings& s = cl::run().settings;
  const Switches& w = s.sw;
  using P = FrameProfile;
  // A frame that runs long reads the input between its effects: an exit key
  // pressed then skips the rest of the frame and ends the demo after it.
  // (Runs without interactive input read no keyboard here and stay the same from run to run.)
  auto live = [&] {
    if (plat::capabilities().interactive_input && !l.leaving && plat::input_due() &&
        plat::key_state(s.exit_key))
      l.leaving = true;
    return !l.leaving;
  };
  plat::buffer_select(-1);
  // The raster bars paint their rows over whole: those rows are cleared
  // only when the bars are not drawn after all.
  int ry0 = 0, ry1 = 0;
  const bool raster_rows = !opt.platform.plain_paths && fx::raster::raster_rows(ry0, ry1);
  if (raster_rows) {
    plat::buffer_clear_rows(0, ry0, l.clear);
    plat::buffer_clear_rows(ry1, INT32_MAX, l.clear);
  } else {
    plat::buffer_clear(l.clear);
  }
  laps.lap(P::kClear);
  bool restarted = false;
  try {
    restarted = timeline_tick();  // may create the scrollers afresh
  } catch (const std::bad_alloc&) {
    if (!l.out_of_memory_said) plat::warn("out of memory for the scrollers; they are left out");
    l.out_of_memory_said = true;
  }
  if (restarted) {
    fx::pictures::logo_restart();
    fx::text::info_loop_start();
  }
  laps.lap(P::kTimeline);
  if (raster_rows && !w.raster_bars) plat::buffer_clear_rows(ry0, ry1, l.clear);
  laps.lap(P::kClear);
  if (w.raster_bars && live()) fx::raster::raster_draw();
  laps.lap(P::kRaster);
  if (w.background && live()) fx::pictures::background_draw();
  laps.lap(P::kBackground);
  if (w.copper_bars && live()) fx::raster::copper_draw_bars();
  laps.lap(P::kCopper);
  if (w.starfield && live()) fx::raster::stars_draw();
  laps.lap(P::kStars);
  if (w.dot_object && live()) fx::d3::dots_frame();
  laps.lap(P::kDots);
  if (cl::run().shell->available_3d) plat::batch_begin();
  // A 3D layer names itself as the owner of the work it draws, so that a cut
  // by the frame's 3D work budget says whose sprites were left out.
  auto layer3d = [&](bool on, const char* owner, auto&& draw) {
    if (on && live()) {
      plat::set_work_owner(owner);
      draw();
    }
  };
  layer3d(w.starfield && s.star_picture, "star pictures", fx::raster::stars_draw_pictures);
  laps.lap(P::kStarPictures);
  layer3d(w.bouncing_bobs, "bouncing bobs", fx::d3::bouncing_draw);
  laps.lap(P::kBouncing);
  layer3d(w.separator_bars, "separator bars",
          [&] { fx::raster::separator_draw(l.top_sep_y, l.bottom_sep_y); });
  laps.lap(P::kSeparator);
  layer3d(w.vector_object, "vector object", fx::d3::vector_draw);
  laps.lap(P::kVector);
  layer3d(w.bobs3d, "3D bobs", fx::d3::bobs3d_draw);
  laps.lap(P::kBobs3d);
  layer3d(w.logo, "logo", fx::pictures::logo_draw);
  if (cl::run().shell->available_3d) plat::batch_end();
  laps.lap(P::kLogo);
  if (w.scroller1 && live()) fx::text::draw_scroller1();
  if (w.scroller2 && live()) fx::text::draw_scroller2();
  laps.lap(P::kScrollers);
  if (w.top_line && live()) fx::text::draw_top_line();
  if (w.bottom_line && live()) fx::text::draw_bottom_line();
  laps.lap(P::kTextLines);
  if (w.info_pages && live()) fx::text::info_draw();
  laps.lap(P::kInfo);
  if (cl::run().shell->timeline.time_display) {
    int32_t fps = fx::frames_per_second();
    plat::buffer_select(-1);
    plat::draw_start();
    plat::text_colour(0xFFFFFF);
    plat::text_background(0);
    plat::text_position(2, 1);
    plat::text_draw(time_display_text(cl::run().shell->timeline.second, fps));
    plat::draw_stop();
  }
  laps.lap(P::kTimeDisplay);
}

void free_effects() {
  if (cl::run().shell->build.movie_logo) fx::pictures::logo_shutdown();
  fx::d3::bouncing_free();
  fx::raster::stars_free();
  fx::raster::copper_free();
  fx::text::free_scrollers(1 | 2);
  fx::text::free_fonts();
  if (cl::run().shell->build.bobs3d_built) fx::d3::bobs3d_free();
  if (plat::sprite_exists(cl::run().settings.background_sprite)) fx::pictures::background_free();
}

// Puts the demo back to where it stood before its first frame, with the music
// `frames` frames on, and starts replaying unseen on the virtual clock.
void restart_demo(LoopState& l, int64_t frames) {
  g_music_skip.finish();
  music::halt();
  free_effects();
  fx::text::free_scrollers(4 | 8);  // the text lines' scrollers too: built afresh
  plat::sprites3d_free_all();
  plat::sprites_free_all();
  image::free_all_content();
  cl::run() = g_start.run;
  plat::replay_begin(g_start.mark);
  // Playing in real time the device is held until the music has been moved on
  // (the frame loop lets it go), so that it never pulls samples meanwhile.
  const int64_t samples =
      frames * plat::kAudioRate / std::max(1, cl::run().settings.frame_rate_cap);
  const bool hold = samples > 0 && !plat::capabilities().virtual_clock;
  if (hold) plat::audio_pause(true);
  music::restart_at(0);
  g_music_skip.start(samples);
  if (hold && !g_music_skip.pending()) plat::audio_pause(false);  // moved on already
  build_effects();
  loop_start(l);
  plat::arm_input();
}

// A file name in the current folder for a screenshot: the demo title (letters,
// digits, '-' and '_' kept) and the frame number; never an existing file.
std::string screenshot_name(int64_t frame) {
  std::string stem;
  for (char c : cl::run().settings.demo_title) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_')
      stem += c;
    else if (!stem.empty() && stem.back() != '_')
      stem += '_';
  }
  while (!stem.empty() && stem.back() == '_') stem.pop_back();
  if (stem.empty()) stem = "copperline";
  char num[32];
  std::snprintf(num, sizeof num, "-%06lld", static_cast<long long>(frame));
  std::string name = stem + num + ".png";
  for (int i = 1; ::access(name.c_str(), F_OK) == 0 && i < 100000; ++i)
    name = stem + num + "-" + std::to_string(i) + ".png";
  return name;
}

// Draws `text` at the foot of the back buffer (white on dark red), wrapped at
// spaces into as many lines as it needs (a word longer than a line is cut
// into pieces), at most as many as the screen holds; the last line is the
// foot's.
void draw_overlay(const std::string& text) {
  if (text.empty()) return;
  const plat::Surface& bb = plat::back_buffer();
  const size_t cols = size_t(std::max(1, bb.w / plat::kTextCellW - 1));
  const size_t max_lines = size_t(std::max(1, (bb.h - 2) / plat::kTextCellH));
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) break;
    size_t end = std::min(text.size(), at + cols);
    if (end < text.size()) {
      const size_t space = text.rfind(' ', end);
      if (space != std::string::npos && space > at) end = space;
    }
    lines.push_back(text.substr(at, end - at));
    at = end;
  }
  if (lines.size() > max_lines) {
    lines.resize(max_lines);
    std::string& last = lines.back();
    if (last.size() + 3 > cols) last.resize(cols > 3 ? cols - 3 : 0);
    last += "...";
  }
  plat::buffer_select(-1);
  plat::draw_start();
  plat::text_colour(0xFFFFFF);
  plat::text_background(0x000080);
  const int top = bb.h - int(lines.size()) * plat::kTextCellH - 2;
  for (size_t i = 0; i < lines.size(); ++i) {
    plat::text_position(plat::kTextCellW / 2, top + int(i) * plat::kTextCellH);
    plat::text_draw(lines[i]);
  }
  plat::draw_stop();
}

// The viewer's keys: a press counts once (held keys do not repeat); a key
// that is the demo's exit key stays the exit key.
struct Keys {
  int exit_key = 0;
  bool was_down[256] = {};
  bool pressed(int vk) {
    if (vk == exit_key) return false;
    const bool down = plat::key_state(vk);
    const bool edge = down && !was_down[vk];
    was_down[vk] = down;
    return edge;
  }
};

}  // namespace

int64_t frame_loop(const RunOptions& opt) {
  Settings& s = cl::run().settings;
  const bool virtual_clock = plat::capabilities().virtual_clock;

  plat::show_window();  // a window only (s.screen_mode is the image's own kind)
  LoopState l;
  loop_start(l);
  plat::arm_input();

  const int64_t cap = std::max(1, s.frame_rate_cap);
  int64_t frame = 0;
  int64_t replay_to = 0;  // frames up to this one are replayed unseen (seeking)
  bool paused = false, step = false;
  Laps laps(opt.profile);
  Keys keys;
  keys.exit_key = s.exit_key;
  auto seek = [&](int64_t target) {
    target = std::max<int64_t>(target, 0);
    restart_demo(l, target);
    plat::take_replay_unsure();  // of the replay left, if any
    frame = 0;
    replay_to = target;
    if (target == 0) {
      plat::replay_end();  // Home: the start, on the clock again
      step = paused;       // paused, frame 1 is drawn and held
    }
    if (paused) plat::audio_pause(true);
  };
  // The music of a seek moved on beside the replay (MusicSkip): once the move
  // is done (or now, with `wait`), on to the frame shown and the device let go.
  auto settle_music = [&](bool wait) {
    if (!g_music_skip.pending() || (!wait && !g_music_skip.done())) return;
    g_music_skip.finish();
    if (frame > replay_to)
      music::skip_frames(frame * plat::kAudioRate / cap - replay_to * plat::kAudioRate / cap);
    plat::audio_pause(paused);
  };
  int64_t start = opt.start_frame;
  if (opt.start_seconds >= 0)
    start = std::max<int64_t>(
        1, int64_t(std::nearbyint(std::min(opt.start_seconds * double(cap), 1e15))));
  if (start > 1) seek(start);
  int64_t stop_at = opt.max_frames;
  if (opt.play_frames > 0) stop_at = std::max<int64_t>(start, 1) - 1 + opt.play_frames;

  while (true) {
    const bool replay = frame < replay_to;
    if (replay || !paused || step) {
      laps.start();
      // Frames replayed before a seek's target are not drawn into the back
      // buffer: each frame shown clears and draws it whole.
      plat::set_unseen(frame + 1 < replay_to);
      draw_frame(l, opt, laps);
      plat::set_unseen(false);
      ++frame;
      step = false;
      if (frame < replay_to) {
        plat::flip();  // the virtual clock only
        // A long seek still hears the window being closed and the exit key.
        if ((frame & 255) == 0) {
          plat::poll_window_events();
          if (plat::quit_requested() || plat::key_state(s.exit_key)) break;
        }
        continue;
      }
      if (frame == replay_to && plat::take_replay_unsure()) {
        // Unseen work charged at most (batch_charge_unseen) left a quad out
        // that its exact charge might have taken: the seek is made again, exactly.
        plat::set_exact_replay(true);
        const auto sink = plat::set_warning_sink([](const plat::Warning&) {});  // told already
        seek(replay_to);
        plat::set_warning_sink(sink);
        continue;
      }
      if (frame == replay_to) {
        plat::set_exact_replay(false);
        if (virtual_clock) settle_music(true);  // the music at its sample when the frame is shown
        plat::replay_end();
      }
      if (opt.on_frame) opt.on_frame(frame, plat::back_buffer());
      if (opt.overlay) draw_overlay(opt.overlay());
      laps.skip();  // the frame callback (PNG writing) is not the frame's time
      plat::flip();
      laps.lap(FrameProfile::kFlip);
      laps.end();
    } else if (!virtual_clock) {
      plat::flip();  // the held frame again (expose, resize), at the frame rate
    }
    const bool windowed = plat::window_open();
    bool press = plat::poll_window_events();
    if (windowed && !virtual_clock) {
      if (press)
        plat::begin_window_drag();
      else
        plat::sleep_ms(1);
    }
    settle_music(false);
    if (opt.on_pass && !opt.on_pass(frame, paused)) break;
    if (stop_at >= 0 && frame >= stop_at && !paused) break;
    if (opt.stop && opt.stop()) break;
    if (plat::quit_requested()) break;
    if (l.leaving || plat::key_state(s.exit_key)) break;

    // The viewer's keys.
    const bool alt_enter =
        keys.pressed(kVkReturn) && plat::key_state(kVkAlt) && kVkAlt != s.exit_key;
    if (keys.pressed(kVkF11) || alt_enter) plat::toggle_fullscreen();
    if (keys.pressed(kVkF12)) {
      const std::string name = screenshot_name(frame);
      if (plat::write_png(name, plat::back_buffer()))
        std::fprintf(stderr, "copperline: screenshot %s\n", name.c_str());
      else
        plat::warn("cannot write the screenshot " + name);
    }
    const bool space = keys.pressed(kVkSpace),
               pause_key = keys.pressed(kVkPause);  // both edges read
    if (space || pause_key) {
      paused = !paused;
      if (!g_music_skip.pending()) plat::audio_pause(paused);  // else once the music is on
    }
    if (paused && keys.pressed(kVkPeriod)) {
      settle_music(true);
      step = true;
      music::skip_frames(((frame + 1) * plat::kAudioRate / cap) - (frame * plat::kAudioRate / cap));
    }
    int64_t jump = 0;
    if (keys.pressed(kVkLeft)) jump -= 5 * cap;
    if (keys.pressed(kVkRight)) jump += 5 * cap;
    if (keys.pressed(kVkPageUp)) jump -= 30 * cap;
    if (keys.pressed(kVkPageDown)) jump += 30 * cap;
    if (keys.pressed(kVkHome))
      seek(0);
    else if (jump != 0)
      seek(std::max<int64_t>(frame + jump, 1));
  }
  plat::set_unseen(false);
  plat::set_exact_replay(false);
  g_music_skip.finish();
  plat::replay_end();
  return frame;
}

namespace {

// A player ended by a signal (SIGTERM, Ctrl-C, a closed terminal) starts nothing
// after the demo. The watcher notes the signal and then does what was done
// before it came: the back end's handler (SDL ends the loop as if the window
// were closed), or the default (the process ends). An ignored signal stays so.
volatile sig_atomic_t g_signalled = 0;
constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_before[std::size(kEndSignals)];
bool g_watching[std::size(kEndSignals)] = {};

void on_end_signal(int sig, siginfo_t* info, void* ctx) {
  g_signalled = 1;
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    if (kEndSignals[i] != sig) continue;
    const struct sigaction& b = g_before[i];
    if (b.sa_flags & SA_SIGINFO) {
      b.sa_sigaction(sig, info, ctx);
    } else if (b.sa_handler == SIG_DFL) {
      signal(sig, SIG_DFL);
      raise(sig);
    } else if (b.sa_handler != SIG_IGN) {
      b.sa_handler(sig);
    }
  }
}

void watch_end_signals(bool on) {
  for (size_t i = 0; i < std::size(kEndSignals); ++i) {
    if (on) {
      g_watching[i] = sigaction(kEndSignals[i], nullptr, &g_before[i]) == 0 &&
                      (g_before[i].sa_flags & SA_SIGINFO || g_before[i].sa_handler != SIG_IGN);
      if (!g_watching[i]) continue;
      struct sigaction sa {};
      sa.sa_sigaction = on_end_signal;
      sa.sa_flags = SA_SIGINFO | SA_RESTART;
      sigemptyset(&sa.sa_mask);
      sigaction(kEndSignals[i], &sa, nullptr);
    } else if (g_watching[i]) {
      sigaction(kEndSignals[i], &g_before[i], nullptr);
      g_watching[i] = false;
    }
  }
}

}  // namespace

void shutdown_sequence(const RunOptions& opt) {
  const bool hand_over = opt.hands_over && opt.hands_over();
  free_effects();
  music::toggle();
  image::free_all_content();
  plat::close_screen();
  if (hand_over) return;
  std::string name = cl::run().image.text(image::Block::TXT, 20488, 32);
  if (opt.run_after_exit && !name.empty() && !g_signalled) {
    if (!plat::start_file(plat::program_dir(), name, cl::run().image.source))
      plat::warn("TXT", "texts.after_exit", "cannot start \"" + name + "\" after the demo");
  }
  if (plat::capabilities().final_wait) plat::sleep_ms(250);
}

int run_checked(const image::Image& img, const RunOptions& opt);

int run(const image::Image& img, const RunOptions& opt) {
  // Effects catch their own allocation failures; one anywhere else (the
  // image's copy, the screen) ends the run with a message, not an abort.
  try {
    return run_checked(img, opt);
  } catch (const std::bad_alloc&) {
    std::fputs("copperline: warning: out of memory; the demo cannot play\n", stderr);
    g_music_skip.finish();
    watch_end_signals(false);
    image::free_all_content();
    plat::shutdown();
    return 1;
  }
}

int run_checked(const image::Image& img, const RunOptions& opt) {
  plat::init(opt.platform);
  music::reset();
  cl::run() = Run{};  // a fresh run: nothing of the last one is kept
  fx::init_library();
  cl::run().image = img;
  if (cl::run().image.version != image::kVersion)
    plat::warn("FIN", "image.version",
               "image version \"" + cl::run().image.version + "\" differs from " + image::kVersion);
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
  g_signalled = 0;
  watch_end_signals(true);
  fx::refresh_display_size();
  g_start.run = cl::run();
  g_start.mark = plat::replay_mark();
  build_effects();
  int64_t frames = frame_loop(opt);
  if (opt.frame_reached) *opt.frame_reached = frames;
  int rc = 0;
  if (!opt.audio_wav.empty()) {
    int64_t samples = frames * plat::kAudioRate / cl::run().settings.frame_rate_cap;
    if (!plat::write_wav(opt.audio_wav, music::offline_pull(), samples)) {
      std::fprintf(stderr, "copperline: cannot write %s\n", opt.audio_wav.c_str());
      rc = 1;
    }
  }
  shutdown_sequence(opt);
  watch_end_signals(false);
  plat::shutdown();
  return rc;
}

}  // namespace cl::shell
