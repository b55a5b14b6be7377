// Copperline platform layer: display, input, audio and the system services.
// SDL2 is reached only from here; the pixel core is src/gfx (gfx/gfx.h) and the
// codecs (pictures, movies, video export) are src/media.
//
// All calls are made from the player's single thread (the audio callback aside).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "gfx/gfx.h"
#include "media/movie.h"
#include "media/picture.h"

namespace cl::plat {

// The pixel core's calls keep their plat:: spelling (qualified lookup follows
// using-directives); plat::gfx:: still names its internals.
using namespace cl::gfx;
namespace gfx {
using namespace cl::gfx;
}  // namespace gfx

// ---------------------------------------------------------------------------
// Content budget
// ---------------------------------------------------------------------------

// One memory budget for decoded content: the pixels of decoded pictures held
// as sprites and the unpacked payloads. A picture or payload that would pass
// it is refused (before its memory is taken); its effect leaves it out.
inline constexpr uint64_t kContentBudget = 256ull << 20;
// Takes `bytes` from the budget; false (nothing taken) when they do not fit.
bool content_take(uint64_t bytes);
void content_give(uint64_t bytes);
uint64_t content_in_use();
uint64_t content_budget();
// The budget as text for messages ("256 MiB").
std::string content_budget_text();
// While one lives, this thread's takes, gives and use count against a budget
// of their own, of the same size (a rebuild beside the playing demo counts on
// its own); what is taken in it is given back in it. Scopes nest.
class ContentScope {
 public:
  ContentScope();
  ~ContentScope();
  ContentScope(const ContentScope&) = delete;
  ContentScope& operator=(const ContentScope&) = delete;
  uint64_t used = 0;

 private:
  ContentScope* outer_;
};

// ---------------------------------------------------------------------------
// Display
// ---------------------------------------------------------------------------

// What a run states it wants of the machine. The back end is chosen from it
// (natively: the virtual clock means the headless back end, no screen, no
// devices); capabilities() then says what the run may do there.
struct Options {
  bool virtual_clock = false;  // millis()/sleep_ms()/flip() on the virtual clock: every run alike
  bool interactive_input =
      true;                  // the keyboard may be read inside a frame (the exit key mid-frame)
  bool setup_dialog = true;  // the image's setup dialog may be shown
  bool final_wait = true;    // a short real wait after the demo
  bool device_audio = true;  // the music may play on an audio device
  int display_w = 0;         // display size override (0: ask the system / defaults)
  int display_h = 0;
  bool mute = false;         // never open an audio device
  bool quiet = false;        // no warnings on stderr
  bool refuse_3d = false;    // test hook: start_3d() fails
  bool plain_paths = false;  // test hook: every pixel loop on its plain path (same pixels)
  // Vertical sync of the presents: auto uses it when the frame rate cap equals
  // the display's refresh rate.
  enum class Vsync { Auto, On, Off };
  Vsync vsync = Vsync::Auto;
  bool mode_switch = false;  // full screen with a real mode switch
  bool has_seed = false;
  uint32_t seed = 0;
  int scale = 0;                  // window at N times the screen size (0: as the demo asks)
  bool filter_linear = false;     // smooth scaling instead of nearest-neighbour
  bool aspect_stretch = false;    // full screen and windows filled instead of keeping the aspect
  int volume = 100;               // 0..100, applied to the audio device only
  std::string audio_device = {};  // SDL's name of the output device (empty: the default)
  bool start_programs = false;    // the after-exit start may run executables (own image only)
};

// A run nobody watches (render, export, info, page baking): the virtual clock
// and none of the device wishes.
inline void set_offline(Options& o) {
  o.virtual_clock = true;
  o.interactive_input = o.setup_dialog = o.final_wait = o.device_audio = false;
}

// Starts the platform services and chooses the back end (backend.h). Call
// once before anything else (tests may call shutdown() and init() again for
// a fresh state).
void init(const Options& opt);
void shutdown();
const Options& options();

// What this run may do: what its Options ask for, as far as the chosen back
// end can (fixed at init()).
struct Capabilities {
  bool virtual_clock = false;      // the clock is virtual (frame k at k * 1000 / cap ms)
  bool interactive_input = false;  // input_due() may be true: read the exit key inside a frame
  bool setup_dialog = false;       // the setup dialog may be shown
  bool final_wait = false;         // wait a moment after the demo
  bool device_audio = false;       // audio_open() may open a device
  bool start_after_exit = false;   // start_file() can start anything
};
const Capabilities& capabilities();

bool display_available();  // a real screen can be opened
// Why display_available() said no: one line, "no display: ...; use `copperline render` ...".
const std::string& display_error();
void desktop_size(int& w, int& h);  // primary desktop (or override)
void display_size(int& w, int& h);  // current mode size the effects see
// Fixes the size display_size() reports for the rest of this session (the
// --display override still wins); 0 x 0 goes back to the current mode.
void pin_display_size(int w, int h);
// Full screen of w x h (desktop full screen scaled with aspect kept).
bool open_fullscreen(int w, int h, int depth, const std::string& title);
// Borderless window of the window size, centred, hidden, with a 640 x 480
// (or screen_w x screen_h) screen stretched into it.
bool open_window(int win_w, int win_h, int screen_w, int screen_h, int depth,
                 const std::string& title);
void show_window();
bool window_open();
// Makes the player window the active one (a hidden window stays hidden).
void activate_window();
void close_screen();
// The next close_screen() keeps the open window (SDL only; a no-op elsewhere)
// through the shutdown after it, for the next run's open of the same kind of
// screen to show its demo in: --watch swaps the demo without a new window.
void keep_screen_for_next_run();
void set_frame_cap(int fps);
int frame_cap();
// Presents the back buffer at the frame's due time (the frame rate cap's
// cadence): the picture is uploaded first, then the loop sleeps until just
// before the due time, spins the rest, and presents.
void flip();

// Debug counters of the presents (for benchmarks): the time of each present
// (CLOCK_MONOTONIC, ns; the first `keep` after the reset), the time spent
// spinning and sleeping before them, frames that missed their due time, and
// whether vertical sync is on.
struct PresentStats {
  std::vector<uint64_t> at_ns;
  uint64_t spin_ns = 0, sleep_ns = 0;
  int64_t presents = 0;
  int64_t late = 0;       // frames drawn after their due time
  int64_t overslept = 0;  // sleeps that ended after the due time
  bool vsync = false;
};
void present_stats_reset(size_t keep);
const PresentStats& present_stats();

// Window events, read every frame. Returns true when a left-button press
// happened in the window since the last call (the caller starts a drag).
bool poll_window_events();
void begin_window_drag();
bool quit_requested();  // the window was closed
// Switches an open screen between full screen and a window of its screen
// size (F11). False when nothing is open.
bool toggle_fullscreen();

// Replaying frames unseen (seeking): between replay_begin and replay_end,
// millis() and sleep_ms() run on a virtual clock started from the mark and
// flip() only advances it, as a virtual-clock run does; the random generator is
// put back where it was at the mark.
struct ReplayMark {
  uint64_t clock_ms = 0;   // virtual clock: whole milliseconds
  uint64_t clock_num = 0;  // and thousandths of a frame at clock_cap
  int clock_cap = 60;
  uint64_t rng_state = 0, rng_inc = 1;
  bool rng_seeded = false;
};
ReplayMark replay_mark();
void replay_begin(const ReplayMark& m);
void replay_end();

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

// Windows virtual-key code state: down now, or pressed since the previous query
// of that code. Presses before arm_input() (e.g. the click that closed a
// dialog) are forgotten.
bool key_state(int vk);
// True when the input has not been read for kInputPeriodMs (real time): a
// frame that runs long checks its exit key in between its effects. Always
// false for a run without interactive input (capabilities()).
inline constexpr int kInputPeriodMs = 50;
bool input_due();
void arm_input();
// Test hook: inject a press of a virtual key.
void inject_key(int vk, bool down);
int vk_to_sdl_scancode(int vk);  // -1 when the code has no mapping (mouse codes: -2)

// ---------------------------------------------------------------------------
// Services
// ---------------------------------------------------------------------------

uint32_t millis();  // 32-bit wrapping millisecond clock (virtual on a virtual-clock run)
void sleep_ms(int ms);
void seed_random(uint32_t seed);  // ignored when Options::has_seed
int random_int(int n);            // 0..n inclusive (0 when n <= 0)
// Full path of the running executable: /proc/self/exe, else the name the program
// was started by (the aux vector's AT_EXECFN), else argv[0] as a path or looked up
// on PATH. Empty when none of them leads to a readable file.
std::string program_path();
// The search itself, from given sources (tests): the /proc link, the start name,
// argv[0] and PATH; any may be null.
std::string locate_program(const char* proc_link, const char* exec_name, const char* argv0,
                           const char* path_env);
std::string private_temp_dir();
// The demo's program directory (after-exit start, music library files): the
// directory of the demo file, or of the executable for a built-in image.
void set_program_dir(const std::string& dir);
const std::string& program_dir();  // created on first use (mkdtemp), removed at shutdown
// Starts `name` relative to `dir` after the demo: no shell, fire and forget.
// Refuses absolute names and "..", the running program itself and the file
// `image_file` (the demo's own file), however they are reached (same device
// and inode), and any file that holds a demo image (a baked program or an
// image). Documents go through xdg-open; executables are run directly when
// Options::start_programs is set, else refused.
// Returns false when refused or not started (always where the back end
// cannot start anything: capabilities().start_after_exit).
bool start_file(const std::string& dir, const std::string& name,
                const std::string& image_file = {});

// Texts of a demo image are in the Windows ANSI code page (1252): the code
// point of one byte, and a whole text as UTF-8 for the desktop and terminals.
uint32_t cp1252_code_point(unsigned char c);
std::string cp1252_to_utf8(std::string_view s);
// UTF-8 into that code page: code points up to U+00FF become that byte (Latin-1,
// which it extends), and the letters it puts at 0x80..0x9F (the euro sign,
// curly quotes, dashes ...) become theirs. False at the first character it has
// not, whose code point goes into `bad` (0x110000 for bytes that are not UTF-8).
bool utf8_to_cp1252(std::string_view s, std::string& out, uint32_t& bad);

// A text as a JSON string literal (quotes, backslashes, control and non-ASCII bytes escaped).
std::string json_quote(std::string_view s);
// A text safe to print to a terminal: control bytes become \n, \r, \t or \xHH
// (ESC is \x1b), as do C1 controls (U+0080..U+009F) and bytes that are not
// UTF-8; valid UTF-8 and printable ASCII pass unchanged. Everything taken from
// an image or a manifest goes through it before it reaches stdout or stderr.
std::string terminal_safe(std::string_view s);

// Warnings go to a sink, by default the line "copperline: warning: <text>" on
// stderr (unless quiet; the text goes through terminal_safe). A warning about
// the image names the block (its tag, "LG0") and, when it concerns one field
// or area, its manifest key ("logo.picture").
struct Warning {
  std::string block;  // "" when the warning concerns no block
  std::string field;  // "table.key"; "" when it concerns no one field or area
  std::string text;
};
using WarningSink = std::function<void(const Warning&)>;
// Sends every warning to `sink` (empty: back to the stderr line, which alone
// heeds quiet) and returns the sink it replaces. A sink must not block.
WarningSink set_warning_sink(WarningSink sink);
void warn(const std::string& text);
void warn(const std::string& block, const std::string& field, const std::string& text);

// ---------------------------------------------------------------------------
// Audio output: 44100 Hz, stereo, signed 16-bit interleaved
// ---------------------------------------------------------------------------

inline constexpr int kAudioRate = 44100;
using AudioPull = std::function<void(int16_t* stereo, int frames)>;
// Opens the audio device fed by `pull` (called on the audio thread). False when
// muted, without device audio (capabilities()) or no device could be opened
// (one warning then).
bool audio_open(AudioPull pull);
void audio_close();
bool audio_is_open();
// Holds the device (the music's position holds with it) or lets it run again.
void audio_pause(bool paused);
// Names of the output devices SDL sees (for --audio-device help).
std::vector<std::string> audio_devices();
// Offline: pulls `frames` stereo frames from `pull` and writes a WAV file.
bool write_wav(const std::string& path, const AudioPull& pull, int64_t frames);

// Opens a window showing a test pattern of the layer for `seconds`; returns an exit code.
int show_test_pattern(int seconds);

}  // namespace cl::plat
