// The front of the back ends: the table they are chosen from, and the
// platform.h functions of the display, the clock and the audio device,
// forwarded to the chosen one after the checks every back end shares.
#include "platform/backend.h"

#include <chrono>
#include <iterator>
#include <string>
#include <utility>

#include "platform/internal.h"
#include "platform/platform.h"

namespace cl::plat {

namespace {

// Native builds: SDL when the run keeps real time, else headless. The web
// build has its page and nothing else.
#ifdef __EMSCRIPTEN__
bool always(const Options&) { return true; }
const detail::BackendEntry kBackends[] = {
    {"web", always, detail::web_backend},
};
#else
// A run on a virtual clock is turned away here and falls through to the next table entry.
bool real_time(const Options& o) { return !o.virtual_clock; }
bool always(const Options&) { return true; }
// Order matters: choose_backend takes the first entry that accepts the options. The headless entry
// accepts every run, so anything placed after it would never be reached.
const detail::BackendEntry kBackends[] = {
    {"sdl", real_time, detail::sdl_backend},
    {"headless", always, detail::headless_backend},
};
#endif

const detail::BackendEntry* g_entry = nullptr;
// Null until the first choice is made, so code here goes through backend() instead of reading it.
// The object is only borrowed: create() returns a reference and nothing here deletes it.
Backend* g_backend = nullptr;
Capabilities g_caps;
int g_pin_w = 0, g_pin_h = 0;  // display size the effects see, fixed for this run (0: none)
int g_cap = 60;
// Real time even when the run's clock is virtual; input_due() measures from it.
std::chrono::steady_clock::time_point g_last_pump = std::chrono::steady_clock::now();

}  // namespace

namespace detail {

const BackendEntry* backends(size_t& count) {
  count = std::size(kBackends);
  return kBackends;
}

// Sets the entry, the back end and the capabilities together, so that the three always describe
// the same choice.
void choose_backend(const Options& opt) {
  // A fallback in case no entry accepts the options, which keeps g_entry from being null at the
  // create() call below.
  g_entry = &kBackends[std::size(kBackends) - 1];
  for (const BackendEntry& e : kBackends) {
    if (e.available(opt)) {
      g_entry = &e;
      break;
    }
  }
  g_backend = &g_entry->create();
  const Abilities a = g_backend->abilities();
  g_caps.virtual_clock = a.virtual_clock;
  // An option can only take an ability away: asking for interactive input on a back end without it
  // still gives false. The virtual clock and start_after_exit come from the back end alone.
  g_caps.interactive_input = opt.interactive_input && a.interactive_input;
  g_caps.setup_dialog = opt.setup_dialog && a.dialog_host;
  g_caps.final_wait = opt.final_wait && a.final_wait;
  g_caps.device_audio = opt.device_audio && a.device_audio;
  g_caps.start_after_exit = a.start_after_exit;
}

// Chooses on first use, from the options as they stand at that moment. The cast is unchecked, so
// each create() in the table must return an object that really is a ChosenBackend.
ChosenBackend& backend() {
  if (!g_backend) choose_backend(options());
  return static_cast<ChosenBackend&>(*g_backend);
}

const char* backend_name() {
  // Called for its side effect: it makes sure g_entry is set before the name is read.
  backend();
  return g_entry->name;
}

void pump_events() {
  // Stamped before the pumping, so the time spent handling events counts towards the next input
  // period.
  g_last_pump = std::chrono::steady_clock::now();
  backend().pump_events();
}

void display_reset() {
  backend().reset();
  g_pin_w = g_pin_h = 0;
  g_cap = 60;
}

}  // namespace detail

const Capabilities& capabilities() {
  detail::backend();
  return g_caps;
}

// --- Display sizes -----------------------------------------------------------

bool display_available() { return detail::backend().display_available(); }
const std::string& display_error() { return detail::backend().display_error(); }

void desktop_size(int& w, int& h) {
  const Options& o = options();
  if (o.display_w > 0 && o.display_h > 0) {
    w = o.display_w;
    h = o.display_h;
    return;
  }
  detail::backend().desktop_size(w, h);
}

// Both sides must be positive or the pin is cleared: 640x0 stores 0x0. That lets display_size()
// test the width alone.
void pin_display_size(int w, int h) {
  g_pin_w = w > 0 && h > 0 ? w : 0;
  g_pin_h = w > 0 && h > 0 ? h : 0;
}

// The size in the options wins over the pin, and the pin over the back end. desktop_size() ignores
// the pin.
void display_size(int& w, int& h) {
  const Options& o = options();
  if (o.display_w > 0 && o.display_h > 0) {
    w = o.display_w;
    h = o.display_h;
  } else if (g_pin_w > 0) {
    w = g_pin_w;
    h = g_pin_h;
  } else {
    detail::backend().display_size(w, h);
  }
}

// --- Present and pacing ------------------------------------------------------

bool open_fullscreen(int w, int h, int depth, const std::string& title) {
  // Closing comes before the size check, so a refused size still leaves the earlier screen closed.
  close_screen();
  if (!detail::valid_screen_size(w, h)) {
    warn("cannot open a screen of " + std::to_string(w) + "x" + std::to_string(h));
    return false;
  }
  return detail::backend().open_fullscreen(w, h, depth, title);
}

bool open_window(int win_w, int win_h, int screen_w, int screen_h, int depth,
                 const std::string& title) {
  close_screen();
  if (!detail::valid_screen_size(win_w, win_h) || !detail::valid_screen_size(screen_w, screen_h)) {
    warn("cannot open a window of " + std::to_string(win_w) + "x" + std::to_string(win_h) +
         " with a screen of " + std::to_string(screen_w) + "x" + std::to_string(screen_h));
    return false;
  }
  return detail::backend().open_window(win_w, win_h, screen_w, screen_h, depth, title);
}

void show_window() { detail::backend().show_window(); }
bool window_open() { return detail::backend().window_open(); }
void activate_window() { detail::backend().activate_window(); }
void close_screen() { detail::backend().close_screen(); }

// Clamps to 1..kMaxFrameCap, so 0 means one frame per second, not uncapped. frame_cap() reports
// the clamped value.
void set_frame_cap(int fps) {
  if (fps < 1) fps = 1;
  if (fps > kMaxFrameCap) fps = kMaxFrameCap;
  g_cap = fps;
  detail::backend().set_frame_cap(fps);
}

int frame_cap() { return g_cap; }

void flip() { detail::backend().flip(); }

void present_stats_reset(size_t keep) { detail::backend().present_stats_reset(keep); }
const PresentStats& present_stats() { return detail::backend().present_stats(); }

bool poll_window_events() { return detail::backend().poll_window_events(); }
void begin_window_drag() { detail::backend().begin_window_drag(); }
bool quit_requested() { return detail::backend().quit_requested(); }
bool toggle_fullscreen() { return detail::backend().toggle_fullscreen(); }

bool input_due() {
  return capabilities().interactive_input && std::chrono::steady_clock::now() - g_last_pump >=
                                                 std::chrono::milliseconds(kInputPeriodMs);
}

// --- Clock -------------------------------------------------------------------

uint32_t millis() { return detail::backend().millis(); }

// One call sleeps for at most a minute: 90000 becomes 60000, and the rest is dropped.
void sleep_ms(int ms) {
  if (ms <= 0) return;
  if (ms > 60000) ms = 60000;
  detail::backend().sleep_ms(ms);
}

// --- Audio out -----------------------------------------------------------------

bool audio_open(AudioPull pull) {
  // Runs before the checks, so a call that is then refused for mute still ends the earlier output.
  audio_close();
  if (options().mute || !capabilities().device_audio) return false;
  return detail::backend().audio_open(std::move(pull));
}

void audio_close() { detail::backend().audio_close(); }
bool audio_is_open() { return detail::backend().audio_is_open(); }
void audio_pause(bool paused) { detail::backend().audio_pause(paused); }
std::vector<std::string> audio_devices() { return detail::backend().audio_devices(); }

// --- What a run may do ---------------------------------------------------------

bool start_file(const std::string& dir, const std::string& name, const std::string& image_file) {
  return detail::backend().start_file(dir, name, image_file);
}

}  // namespace cl::plat
