// The headless back end: no screen, no devices, the virtual clock. A screen
// "opens" as its back buffer only; flip() advances the millisecond clock by
// 1000 / cap and sleep_ms() by the time asked, so every run of a demo gives
// the same frames and samples. Used by render, export, info, page baking and
// the tests.
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/virtual_clock.h"

namespace cl::plat {

namespace {

// The desktop a headless run reports (unless --display says otherwise).
constexpr int kDesktopW = 1920;
constexpr int kDesktopH = 1080;

class HeadlessBackend final : public Backend {
 public:
  Abilities abilities() const override {
    Abilities a;
    a.virtual_clock = true;
    a.start_after_exit = true;  // the process can still start a file (tests ask)
    return a;
  }

  void reset() override { s_ = State{}; }

  bool display_available() override { return false; }
  const std::string& display_error() override { return no_error_; }
  void desktop_size(int& w, int& h) override {
    w = kDesktopW;
    h = kDesktopH;
  }
  void display_size(int& w, int& h) override {
    if (s_.open && s_.fullscreen) {
      w = s_.screen_w;
      h = s_.screen_h;
    } else {
      w = kDesktopW;
      h = kDesktopH;
    }
  }

  bool open_fullscreen(int w, int h, int depth, const std::string&) override {
    start_screen(w, h, depth, true);
    return true;
  }
  bool open_window(int, int, int screen_w, int screen_h, int depth, const std::string&) override {
    start_screen(screen_w, screen_h, depth, false);
    return true;
  }
  void show_window() override {}
  bool window_open() override { return s_.open && !s_.fullscreen; }
  void activate_window() override {}
  void close_screen() override {
    s_.open = false;
    s_.fullscreen = false;
  }
  void set_frame_cap(int fps) override { s_.clock.set_cap(fps); }
  void flip() override { s_.clock.next_frame(); }
  void present_stats_reset(size_t) override {}  // nothing is presented
  const PresentStats& present_stats() override { return stats_; }
  bool toggle_fullscreen() override {
    if (!s_.open) return false;
    s_.fullscreen = !s_.fullscreen;  // only the state changes
    return true;
  }
  bool poll_window_events() override {
    detail::pump_events();
    return false;
  }
  void begin_window_drag() override {}
  bool quit_requested() override {
    detail::pump_events();
    return false;
  }

  uint32_t millis() override { return s_.clock.millis(); }
  void sleep_ms(int ms) override { s_.clock.sleep(ms); }
  void virtual_clock_get(uint64_t& ms, uint64_t& num, int& cap) override {
    s_.clock.get(ms, num, cap);
  }
  void virtual_clock_set(uint64_t ms, uint64_t num, int cap) override {
    s_.clock.set(ms, num, cap);
  }
  // Always on the virtual clock: a replay is no different from a run.
  bool replay_active() override { return false; }
  void set_replay_active(bool) override {}

  void pump_events() override {}  // injected keys only (inject_key)
  void input_reset() override {}

  bool audio_open(AudioPull) override { return false; }
  void audio_close() override {}
  bool audio_is_open() override { return false; }
  void audio_pause(bool) override {}
  std::vector<std::string> audio_devices() override { return {}; }

  bool start_file(const std::string& dir, const std::string& name,
                  const std::string& image_file) override {
    return detail::spawn_file(dir, name, image_file);
  }

 private:
  struct State {
    bool open = false;
    bool fullscreen = false;
    int screen_w = 0, screen_h = 0;
    int depth = 32;
    detail::VirtualClock clock;
  };

  void start_screen(int w, int h, int depth, bool fullscreen) {
    s_.open = true;
    s_.fullscreen = fullscreen;
    s_.screen_w = w;
    s_.screen_h = h;
    // As on a real display: only a full-screen mode has a colour depth of its own.
    s_.depth = fullscreen && depth == 16 ? 16 : 32;
    detail::set_back_buffer(w, h);
  }

  State s_;
  PresentStats stats_;
  const std::string no_error_;
};

}  // namespace

Backend& detail::headless_backend() {
  static HeadlessBackend b;
  return b;
}

}  // namespace cl::plat
