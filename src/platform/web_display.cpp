// The web back end: the page's canvas as the screen, keys and mouse buttons
// from the page as Windows virtual keys, frames paced by requestAnimationFrame,
// pictures from the table decoded at bake time, music handed to the page.
//
// The player always runs on the virtual clock (frame k at k * 1000 / cap ms).
// Playing, flip() holds that clock to real time: it shows the frame and
// yields to the page until the next frame is due, or draws on without showing
// when it is late, so a cap above the browser's refresh rate keeps its speed.
// The first frame waits for a click or a key under the page's start prompt;
// the clock starts there, with the music. In the test mode flip() never
// yields: the frames run as fast as they can.
#include <emscripten.h>
#include <spawn.h>

#include <cerrno>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/virtual_clock.h"
#include "platform/platform.h"
#include "gfx/sprite_state.h"
#include "platform/web.h"

extern "C" {
void cl_js_wait_frame();
void cl_js_wait_gesture();
}

EM_JS(void, cl_js_present, (const uint8_t* rgba, int w, int h), {
  if (Module.clPresent) Module.clPresent(rgba, w, h);
});
EM_JS(void, cl_js_title, (const char* t), {
  if (Module.clTitle) Module.clTitle(UTF8ToString(t));
});
EM_JS(double, cl_js_now, (), { return performance.now(); });
EM_JS(int, cl_js_screen_w, (), { return (window.screen && window.screen.width) || 1920; });
EM_JS(int, cl_js_screen_h, (), { return (window.screen && window.screen.height) || 1080; });
EM_JS(void, cl_js_music_pause, (int on), { if (Module.clMusic) Module.clMusic.pause(on != 0); });
EM_JS(void, cl_js_console_warn, (const char* t), { console.warn(UTF8ToString(t)); });

namespace cl::plat {

namespace {

constexpr int kMaxCap = 1000;

struct Display {
  bool open = false;
  bool fullscreen = false;
  int screen_w = 0, screen_h = 0;
  int depth = 32;
  int cap = 60;
  int pin_w = 0, pin_h = 0;  // display size fixed for this run (0: none)
  // Virtual clock: base milliseconds plus num / vcap milliseconds.
  detail::VirtualClock clock;
  // Real-time pacing (play mode).
  bool started = false;  // the start gesture came
  double t0 = 0;         // real time (ms) at virtual time 0
};

Display d;
bool g_test = false;
bool g_replay = false;       // frames are replayed unseen (seeking)
bool g_keep_clock = false;   // the next clock setting ends a replay: ignored
double g_replay_yield = 0;   // real time (ms) of the last yield while replaying
bool g_flipped = false;      // a frame was flipped since the last poll
std::vector<uint8_t> g_rgba;  // the frame as the canvas takes it
std::vector<uint8_t> g_pictures;
std::string g_picture_error;

void start_screen(int w, int h, int depth, bool fullscreen, const std::string& title) {
  d.open = true;
  d.fullscreen = fullscreen;
  d.screen_w = w;
  d.screen_h = h;
  d.depth = depth == 16 ? 16 : 32;
  detail::set_back_buffer(w, h);
  cl_js_title(cp1252_to_utf8(title).c_str());
}

double virtual_ms() { return d.clock.exact_ms(); }

}  // namespace

namespace web {

void set_test_mode(bool on) { g_test = on; }
void set_pictures(const std::vector<uint8_t>& table) { g_pictures = table; }

void present(const Surface& s, bool quantise) {
  const size_t n = size_t(s.w) * size_t(s.h);
  if (s.w <= 0 || s.h <= 0 || s.px.size() < n) return;
  g_rgba.resize(n * 4);
  uint8_t* o = g_rgba.data();
  for (size_t i = 0; i < n; ++i, o += 4) {
    uint32_t p = s.px[i];
    // Keep 5, 6, 5 bits and fill the low bits from the high ones, as a
    // 16-bit display expands them.
    if (quantise) {
      const uint32_t q = p & 0x00F8FCF8u;
      p = q | ((q >> 5) & 0x00070007u) | ((q >> 6) & 0x00000300u);
    }
    o[0] = uint8_t(p >> 16);
    o[1] = uint8_t(p >> 8);
    o[2] = uint8_t(p);
    o[3] = 255;
  }
  cl_js_present(g_rgba.data(), s.w, s.h);
}

}  // namespace web

namespace detail {

int screen_depth() { return d.depth; }

uint32_t virtual_millis() { return d.clock.millis(); }
void virtual_sleep(int ms) { d.clock.sleep(ms); }

void pump_events() {}

void virtual_clock_get(uint64_t& ms, uint64_t& num, int& cap) { d.clock.get(ms, num, cap); }

// Seeking replays frames from a mark on the virtual clock, as a headless run
// does: setting the clock starts the replay (flip() then neither shows nor
// waits), and its end keeps the clock where the replay left it, the demo's
// own time, then holds it to real time from there.
void virtual_clock_set(uint64_t ms, uint64_t num, int cap) {
  if (g_keep_clock) {  // the end of a replay restoring the clock from before it
    g_keep_clock = false;
    return;
  }
  d.clock.set(ms, num, cap);
  g_replay = !g_test;
  g_replay_yield = cl_js_now();
}

bool replay_active() { return g_replay; }
void set_replay_active(bool on) {
  if (on || !g_replay) return;
  g_replay = false;
  g_keep_clock = true;
  d.t0 = cl_js_now() - virtual_ms();
}

void display_reset() {
  close_screen();
  const bool started = d.started;
  const double t0 = d.t0;
  d = Display{};
  // A second run in the same page (tests) does not ask for the gesture again.
  d.started = started;
  d.t0 = t0;
}

}  // namespace detail

bool display_available() { return true; }

void desktop_size(int& w, int& h) { display_size(w, h); }

// The effects see the screen's own size, as in full screen: the page is the screen.
void display_size(int& w, int& h) {
  const Options& o = options();
  if (o.display_w > 0 && o.display_h > 0) {
    w = o.display_w;
    h = o.display_h;
  } else if (d.pin_w > 0) {
    w = d.pin_w;
    h = d.pin_h;
  } else if (d.open) {
    w = d.screen_w;
    h = d.screen_h;
  } else {
    w = cl_js_screen_w();
    h = cl_js_screen_h();
  }
}

void pin_display_size(int w, int h) {
  d.pin_w = w > 0 && h > 0 ? w : 0;
  d.pin_h = w > 0 && h > 0 ? h : 0;
}

bool open_fullscreen(int w, int h, int depth, const std::string& title) {
  close_screen();
  if (!detail::valid_screen_size(w, h)) {
    warn("cannot open a screen of " + std::to_string(w) + "x" + std::to_string(h));
    return false;
  }
  start_screen(w, h, depth, true, title);
  return true;
}

bool open_window(int win_w, int win_h, int screen_w, int screen_h, int depth,
                 const std::string& title) {
  close_screen();
  if (!detail::valid_screen_size(win_w, win_h) || !detail::valid_screen_size(screen_w, screen_h)) {
    warn("cannot open a window of " + std::to_string(win_w) + "x" + std::to_string(win_h) +
         " with a screen of " + std::to_string(screen_w) + "x" + std::to_string(screen_h));
    return false;
  }
  start_screen(screen_w, screen_h, depth, false, title);
  return true;
}

void show_window() {}
bool toggle_fullscreen() { return false; }  // the page toggles full screen itself (F, double-click)
bool window_open() { return d.open && !d.fullscreen; }
void activate_window() {}
void close_screen() {
  d.open = false;
  d.fullscreen = false;
}

void set_frame_cap(int fps) {
  if (fps < 1) fps = 1;
  if (fps > kMaxCap) fps = kMaxCap;
  d.clock.set_cap(fps);
  d.cap = fps;
}

int frame_cap() { return d.cap; }

void flip() {
  d.clock.next_frame();  // the next frame's time
  if (g_test) return;
  g_flipped = true;
  if (g_replay) {
    // Unseen and unpaced, yielding now and then so that the page stays alive.
    if (cl_js_now() - g_replay_yield > 100.0) {
      cl_js_wait_frame();
      g_replay_yield = cl_js_now();
    }
    return;
  }
  const double period = 1000.0 / double(d.cap);
  const double next = virtual_ms();
  if (!d.started) {
    // The first frame stays under the start prompt until a click or a key;
    // the clock starts there (the page starts the music in the same event).
    web::present(back_buffer(), d.depth == 16);
    cl_js_wait_gesture();
    d.started = true;
    d.t0 = cl_js_now() - (next - period);
    return;
  }
  double real = cl_js_now() - d.t0;
  if (real >= next) {
    if (real - next < 250.0) return;  // late: draw the next frame at once, unseen
    d.t0 = cl_js_now() - next;        // far behind (a hidden tab): start afresh
    real = next;
  }
  web::present(back_buffer(), d.depth == 16);
  do {
    cl_js_wait_frame();
    real = cl_js_now() - d.t0;
  } while (real < next - period / 2);
}

// A pass of the frame loop without a frame (paused): show the held frame and
// yield until the next animation frame; the paused time does not count.
bool poll_window_events() {
  if (!g_test && d.started && !g_flipped) {
    const double before = cl_js_now();
    web::present(back_buffer(), d.depth == 16);
    cl_js_wait_frame();
    d.t0 += cl_js_now() - before;
  }
  g_flipped = false;
  return false;
}
void begin_window_drag() {}
bool quit_requested() { return false; }
// The page delivers input between frames: nothing to read inside one.
bool input_due() { return false; }

// ---------------------------------------------------------------------------
// Input: the page sends key and button changes as virtual-key codes
// ---------------------------------------------------------------------------

namespace {
struct Keys {
  std::array<bool, 256> latched{};
  std::array<bool, 256> down{};
  std::array<bool, 256> injected_down{};
};
Keys g_keys;
}  // namespace

namespace detail {
void input_event(const void*) {}
void input_left_press() { g_keys.latched[0x01] = true; }
void input_reset() { g_keys = Keys{}; }
}  // namespace detail

bool key_state(int vk) {
  if (vk <= 0 || vk > 255) return false;
  const size_t i = size_t(vk);
  const bool r = g_keys.latched[i] || g_keys.down[i] || g_keys.injected_down[i];
  g_keys.latched[i] = false;
  return r;
}

void arm_input() { g_keys.latched.fill(false); }

void inject_key(int vk, bool down) {
  if (vk <= 0 || vk > 255) return;
  if (down) g_keys.latched[size_t(vk)] = true;
  g_keys.injected_down[size_t(vk)] = down;
}

int vk_to_sdl_scancode(int) { return -1; }

// ---------------------------------------------------------------------------
// Audio: music plays in the page (src/music/web_players.cpp), not from here
// ---------------------------------------------------------------------------

bool audio_open(AudioPull) { return false; }
void audio_close() {}
void audio_pause(bool paused) { cl_js_music_pause(paused ? 1 : 0); }
bool audio_is_open() { return false; }
bool write_wav(const std::string&, const AudioPull&, int64_t) { return false; }

// ---------------------------------------------------------------------------
// Movies are not carried to the page
// ---------------------------------------------------------------------------

int movie_open_memory(const uint8_t*, size_t) {
  static bool told = false;
  if (!told) {
    told = true;
    cl_js_console_warn("copperline: the movie logo is left out on the web");
  }
  return 0;
}
int movie_open_file(const std::string& path) { return movie_open_memory(nullptr, path.size()); }
int movie_width(int) { return 0; }
int movie_height(int) { return 0; }
bool movie_render_next(int, int) { return false; }
void movie_close(int) {}
namespace detail {
void movies_close_all() {}
}  // namespace detail

// ---------------------------------------------------------------------------
// Pictures: looked up by their bytes in the table decoded at bake time
// ---------------------------------------------------------------------------

namespace {
uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

bool decode_picture(const uint8_t* data, size_t size, Surface& out) {
  out = Surface{};
  if (!data || size < 8) {
    g_picture_error = "picture is empty or cut short";
    return false;
  }
  const uint64_t key = web::picture_key(data, size);
  const std::vector<uint8_t>& t = g_pictures;
  size_t at = 8;
  const size_t count =
      t.size() >= 8 && std::memcmp(t.data(), web::kPictureTag, 4) == 0 ? rd32(&t[4]) : 0;
  for (size_t i = 0; i < count && at + 20 <= t.size(); ++i) {
    const uint64_t k = uint64_t(rd32(&t[at])) | uint64_t(rd32(&t[at + 4])) << 32;
    const uint32_t w = rd32(&t[at + 8]), h = rd32(&t[at + 12]), flags = rd32(&t[at + 16]);
    const uint64_t bytes = uint64_t(w) * h * 4;
    at += 20;
    if (bytes > t.size() - at) break;
    if (k == key && detail::valid_screen_size(int(w), int(h))) {
      out.w = int(w);
      out.h = int(h);
      out.px.resize(size_t(w) * h);
      std::memcpy(out.px.data(), &t[at], size_t(bytes));
      out.keyed = true;
      out.has_alpha = (flags & 1) != 0;
      return true;
    }
    at += size_t(bytes);
  }
  g_picture_error = "picture was not decoded when the page was made";
  return false;
}

namespace gfx {
bool decode_picture_why(const uint8_t* data, size_t size, Surface& out, std::string& why) {
  const bool ok = decode_picture(data, size, out);
  why = ok ? std::string() : g_picture_error;
  return ok;
}
}  // namespace gfx

const std::string& last_picture_error() { return g_picture_error; }
bool write_png(const std::string&, const Surface&) { return false; }
bool encode_png(const Surface&, std::vector<uint8_t>& out, bool) {
  out.clear();
  return false;
}

int show_test_pattern(int) { return 1; }

}  // namespace cl::plat

// The page's key and button changes: virtual-key codes (mouse buttons 1, 2, 4).
extern "C" EMSCRIPTEN_KEEPALIVE void cl_web_key(int vk, int down) {
  using cl::plat::g_keys;
  if (vk <= 0 || vk > 255) return;
  const size_t i = size_t(vk);
  if (down) {
    g_keys.latched[i] = true;
    g_keys.down[i] = true;
  } else {
    g_keys.down[i] = false;
  }
}

// Nothing is started after the demo in a page (the shell never asks there).
extern "C" int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*,
                            const posix_spawnattr_t*, char* const*, char* const*) {
  return ENOSYS;
}
