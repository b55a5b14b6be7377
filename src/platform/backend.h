// What a back end of the platform layer provides: presenting and pacing the
// frames, the clock, the input events, the audio device, the setup dialog and
// the display sizes. The free functions of platform.h forward here; effects
// and the shell never see a back end.
//
// Back ends (chosen once per init() from a table, as SDL picks its video drivers):
//   sdl       src/platform/sdl/       a real screen, the real clock, SDL audio, the dialog
//   headless  src/platform/headless/  no screen, the virtual clock: render, export, info, tests
//   web       src/platform/web/       the page's canvas (Emscripten build only)
// The first entry of the table that is available for the run's Options is taken.
//
// Every function is pure virtual: a back end that leaves one out does not
// build (the table instantiates each one). All calls come from the player's
// thread, except that an audio pull runs on the back end's audio thread.
//
// What the front (backend.cpp, services.cpp, keys.cpp) does once for all back
// ends, so a back end need not:
//   - screen sizes are checked (detail::valid_screen_size) before open_*;
//     the --display override and the pinned size are answered before
//     desktop_size()/display_size() are asked;
//   - the frame rate cap is held to 1 .. kMaxFrameCap before set_frame_cap();
//   - sleep_ms() gets 1 .. 60000 only;
//   - audio_open() is asked only when the run is not muted and may use an
//     audio device, and after audio_close();
//   - the key latch (key_state, arm_input, inject_key) is shared: a back end
//     feeds it from pump_events() through detail::key_press/key_release/
//     key_set/key_latch (internal.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace cl::plat {

inline constexpr int kMaxFrameCap = 1000;

// What a back end can do at all; a run gets the wishes of its Options only
// as far as these allow (see Capabilities in platform.h).
struct Abilities {
  bool virtual_clock = false;      // millis()/sleep_ms()/flip() run on the virtual clock
  bool interactive_input = false;  // the keyboard can be read inside a frame
  bool dialog_host = false;        // the setup dialog can be shown
  bool final_wait = false;         // a short real wait after the demo means something
  bool device_audio = false;       // an audio device can be opened
  bool start_after_exit = false;   // start_file() can start a program or document
};

class Backend {
 public:
  virtual ~Backend() = default;

  virtual Abilities abilities() const = 0;

  // --- Lifetime --------------------------------------------------------------
  // Closes the screen and frees every device; the state is that of a fresh
  // back end afterwards, except the present statistics (benchmarks read them
  // after a run) and display_error().
  virtual void reset() = 0;

  // --- Display sizes ---------------------------------------------------------
  // A real screen can be opened (may start the video system; the answer is
  // kept until reset()). display_error(): why not, one line.
  virtual bool display_available() = 0;
  virtual const std::string& display_error() = 0;
  // The primary desktop's size, and the current mode's size the effects see.
  // Asked only when neither the --display override nor a pinned size applies.
  virtual void desktop_size(int& w, int& h) = 0;
  virtual void display_size(int& w, int& h) = 0;

  // --- Present and pacing ----------------------------------------------------
  // Sizes are valid (detail::valid_screen_size) and no screen is open. On
  // success the back buffer is (re)created at the screen size
  // (detail::set_back_buffer). False with one warning otherwise.
  virtual bool open_fullscreen(int w, int h, int depth, const std::string& title) = 0;
  virtual bool open_window(int win_w, int win_h, int screen_w, int screen_h, int depth,
                           const std::string& title) = 0;
  virtual void show_window() = 0;
  virtual bool window_open() = 0;
  virtual void activate_window() = 0;
  virtual void close_screen() = 0;
  // fps is in 1 .. kMaxFrameCap. The virtual clock keeps its time (set_cap).
  virtual void set_frame_cap(int fps) = 0;
  // Shows the back buffer at the frame's due time, or (virtual clock, replay)
  // only moves the clock on by one frame.
  virtual void flip() = 0;
  virtual void present_stats_reset(size_t keep) = 0;
  virtual const PresentStats& present_stats() = 0;
  virtual bool toggle_fullscreen() = 0;
  // Window events, read once a pass of the frame loop (detail::pump_events()
  // where the back end has events): true when a left press happened in the
  // window since the last call.
  virtual bool poll_window_events() = 0;
  virtual void begin_window_drag() = 0;
  virtual bool quit_requested() = 0;  // the window was closed (reads pending events)

  // --- Clock -----------------------------------------------------------------
  virtual uint32_t millis() = 0;
  virtual void sleep_ms(int ms) = 0;  // ms in 1 .. 60000
  // The virtual clock (replays: replay_mark/replay_begin/replay_end).
  virtual void virtual_clock_get(uint64_t& ms, uint64_t& num, int& cap) = 0;
  virtual void virtual_clock_set(uint64_t ms, uint64_t num, int cap) = 0;
  // Unseen replay on the virtual clock. A back end always on the virtual
  // clock may ignore set_replay_active(true) (replay_active() stays false:
  // its clock simply goes on from the mark).
  virtual bool replay_active() = 0;
  virtual void set_replay_active(bool on) = 0;

  // --- Input -----------------------------------------------------------------
  // Reads every pending event: keys and buttons into the shared latch,
  // window close and left presses into the back end's own state.
  virtual void pump_events() = 0;
  // Forgets the back end's own input state (held keys); the latch is reset by the front.
  virtual void input_reset() = 0;

  // --- Audio out (44100 Hz, stereo, s16) ---------------------------------------
  // `pull` runs on the audio thread. False (one warning) when no device opens.
  virtual bool audio_open(AudioPull pull) = 0;
  virtual void audio_close() = 0;
  virtual bool audio_is_open() = 0;
  virtual void audio_pause(bool paused) = 0;
  virtual std::vector<std::string> audio_devices() = 0;

  // --- What a run may do -----------------------------------------------------
  // The after-exit start (platform.h start_file); false: refused or not started.
  virtual bool start_file(const std::string& dir, const std::string& name,
                          const std::string& image_file) = 0;
};

namespace detail {

// One entry of the table of back ends.
struct BackendEntry {
  const char* name;
  bool (*available)(const Options& opt);  // may this run use it (cheap: starts nothing)
  Backend& (*create)();                   // the one instance (static, never freed)
};

// The table, in order of preference, for this build.
const BackendEntry* backends(size_t& count);
// The back end chosen at init() (before any init: chosen from the default Options).
// The web build has one back end and names its own type, so calls on it are direct
// (see platform/web/web_backend.h).
#ifdef __EMSCRIPTEN__
}  // namespace detail
namespace web {
class WebBackend;
}
namespace detail {
using ChosenBackend = web::WebBackend;
#else
using ChosenBackend = Backend;
#endif
ChosenBackend& backend();
const char* backend_name();

// The instances, defined by each back end.
Backend& sdl_backend();
Backend& headless_backend();
Backend& web_backend();

// The after-exit start by posix_spawn (spawn.cpp; native builds only).
bool spawn_file(const std::string& dir, const std::string& name, const std::string& image_file);

}  // namespace detail

}  // namespace cl::plat

#ifdef __EMSCRIPTEN__
#include "platform/web/web_backend.h"  // the complete type of ChosenBackend
#endif
