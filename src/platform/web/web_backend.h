// The web back end (web_display.cpp). Its class is declared here, and final, because
// the web build has no other back end: the platform's calls reach it as this type
// (backend.cpp), which makes them direct calls. Asyncify, which lets flip() wait for
// the page's next animation frame, follows direct calls only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/backend.h"

namespace cl::plat::web {

class WebBackend final : public Backend {
 public:
  Abilities abilities() const override;
  void reset() override;
  bool display_available() override;
  const std::string& display_error() override;
  // The desktop is the device's screen (window.screen). A full screen's display is
  // its own size; a windowed demo (a 640 x 480 screen, scaled into the page) sees
  // the desktop, as natively.
  void desktop_size(int& w, int& h) override;
  void display_size(int& w, int& h) override;
  bool open_fullscreen(int w, int h, int depth, const std::string& title) override;
  bool open_window(int, int, int screen_w, int screen_h, int depth,
                   const std::string& title) override;
  void show_window() override;
  bool window_open() override;
  void activate_window() override;
  void close_screen() override;
  void set_frame_cap(int fps) override;
  void flip() override;
  void present_stats_reset(size_t) override;
  const PresentStats& present_stats() override;
  bool toggle_fullscreen() override;  // the page toggles full screen itself (F, double-click)
  // A pass of the frame loop without a frame (paused): show the held frame and
  // yield until the next animation frame; the paused time does not count.
  bool poll_window_events() override;
  void begin_window_drag() override;
  bool quit_requested() override;
  uint32_t millis() override;
  void sleep_ms(int ms) override;
  void virtual_clock_get(uint64_t& ms, uint64_t& num, int& cap) override;
  // Seeking replays frames from a mark on the virtual clock, as a headless run
  // does: setting the clock starts the replay (flip() then neither shows nor
  // waits), and its end keeps the clock where the replay left it, the demo's
  // own time, then holds it to real time from there.
  void virtual_clock_set(uint64_t ms, uint64_t num, int cap) override;
  bool replay_active() override;
  void set_replay_active(bool on) override;
  void pump_events() override;  // the page calls cl_web_key between frames
  void input_reset() override;
  // Music plays in the page (src/music/web_players.cpp), not from here.
  bool audio_open(AudioPull) override;
  void audio_close() override;
  bool audio_is_open() override;
  void audio_pause(bool paused) override;
  std::vector<std::string> audio_devices() override;
  // Nothing is started after the demo in a page.
  bool start_file(const std::string&, const std::string&, const std::string&) override;

 private:
  PresentStats stats_;
  const std::string no_error_;
};

}  // namespace cl::plat::web
