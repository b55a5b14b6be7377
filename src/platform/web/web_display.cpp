// The web back end: the page's canvas as the screen, keys and mouse buttons
// from the page as Windows virtual keys, frames paced by requestAnimationFrame,
// pictures from the table decoded at bake time, music handed to the page.
//
// The player always runs on the virtual clock (frame k at k * 1000 / cap ms).
// Playing, flip() holds that clock to the page's clock (page.html: the music's
// time while a tune sounds, else real time; it stands still while the page is
// hidden, the tune held with it, and until a started tune is heard): it shows
// the frame and yields to the page until the next frame is due, or draws on
// without showing when it is late, so a cap above the browser's refresh rate
// keeps its speed. The music plays on through a stall of the page's thread (a
// long collection, a throttled page): the picture then catches up, drawing
// unseen to the frame of the music's time, as a seek does.
// The first frame waits for a click or a key under the page's start prompt;
// the clock starts there, with the music. In the test mode flip() never
// yields: the frames run as fast as they can.
#include <emscripten.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "gfx/sprite_state.h"
#include "platform/virtual_clock.h"
#include "platform/web.h"
#include "platform/web/web_backend.h"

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
// The page's clock (page.html), in ms.
EM_JS(double, cl_js_now, (), { return Module.clNow ? Module.clNow() : performance.now(); });
EM_JS(void, cl_js_shown, (double ms), {
  if (Module.clShown) Module.clShown(ms);
});
EM_JS(int, cl_js_screen_w, (), { return (window.screen && window.screen.width) || 1920; });
EM_JS(int, cl_js_screen_h, (), { return (window.screen && window.screen.height) || 1080; });
EM_JS(void, cl_js_music_pause, (int on), {
  if (Module.clMusic) Module.clMusic.pause(on != 0);
});
// A seek's replay: the page holds back the restarted tune until the replay is done.
EM_JS(void, cl_js_replay, (int on), {
  if (Module.clMusic) Module.clMusic.replay(on != 0);
});
EM_JS(void, cl_js_console_warn, (const char* t), { console.warn(UTF8ToString(t)); });

namespace cl::plat {

namespace {

struct Display {
  bool open = false;
  bool fullscreen = false;
  int screen_w = 0, screen_h = 0;
  int depth = 32;
  int cap = 60;
  // Virtual clock: base milliseconds plus num / vcap milliseconds.
  detail::VirtualClock clock;
  // Real-time pacing (play mode).
  bool started = false;  // the start gesture came
  double t0 = 0;         // real time (ms) at virtual time 0
};

Display d;
bool g_test = false;
bool g_replay = false;        // frames are replayed unseen (seeking)
bool g_keep_clock = false;    // the next clock setting ends a replay: ignored
double g_replay_yield = 0;    // real time (ms) of the last yield while replaying
double g_shown = 0;           // the page's clock (ms) at the last frame shown
bool g_flipped = false;       // a frame was flipped since the last poll
std::vector<uint8_t> g_rgba;  // the frame as the canvas takes it
std::vector<uint8_t> g_pictures;
std::string g_picture_error;
web::PictureDecoder g_decoder;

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
void reset_pacing() {
  d.started = false;
  g_replay = false;
  g_keep_clock = false;
}
void set_pictures(const std::vector<uint8_t>& table) { g_pictures = table; }
void set_picture_decoder(PictureDecoder decoder) { g_decoder = std::move(decoder); }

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

// The page's key and button changes (cl_web_key below) go to the shared latch.
Abilities web::WebBackend::abilities() const {
  Abilities a;
  a.virtual_clock = true;  // held to real time by flip()
  // The page delivers input between frames; no dialog, no device audio (the
  // page plays the music: src/music/web_players.cpp), nothing to wait for
  // and nothing to start after the demo.
  return a;
}

void web::WebBackend::reset() {
  close_screen();
  const bool started = d.started;
  const double t0 = d.t0;
  d = Display{};
  // A second run in the same page (tests) does not ask for the gesture again.
  d.started = started;
  d.t0 = t0;
}

bool web::WebBackend::display_available() { return true; }

const std::string& web::WebBackend::display_error() { return no_error_; }

// The desktop is the device's screen, as the page sees it.
void web::WebBackend::desktop_size(int& w, int& h) {
  w = cl_js_screen_w();
  h = cl_js_screen_h();
}

// A full screen's own size; a windowed screen is on the desktop, as natively.
void web::WebBackend::display_size(int& w, int& h) {
  if (d.open && d.fullscreen) {
    w = d.screen_w;
    h = d.screen_h;
  } else {
    desktop_size(w, h);
  }
}

bool web::WebBackend::open_fullscreen(int w, int h, int depth, const std::string& title) {
  start_screen(w, h, depth, true, title);
  return true;
}

bool web::WebBackend::open_window(int, int, int screen_w, int screen_h, int depth,
                                  const std::string& title) {
  start_screen(screen_w, screen_h, depth, false, title);
  return true;
}

void web::WebBackend::show_window() {}

bool web::WebBackend::window_open() { return d.open && !d.fullscreen; }

void web::WebBackend::activate_window() {}

void web::WebBackend::close_screen() {
  d.open = false;
  d.fullscreen = false;
}

void web::WebBackend::set_frame_cap(int fps) {
  d.clock.set_cap(fps);
  d.cap = fps;
}

void web::WebBackend::flip() {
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
    g_shown = cl_js_now();
    cl_js_shown(next - period);
    return;
  }
  double real = cl_js_now() - d.t0;
  if (real >= next) {
    // Late: draw the next frame at once, unseen, until the picture is at the
    // music's time again. A frame is still shown every 100 ms, so that a demo
    // too slow for its cap shows some of its frames and the page stays alive.
    if (cl_js_now() - g_shown < 100.0) return;
  }
  web::present(back_buffer(), d.depth == 16);
  cl_js_shown(next - period);
  g_shown = cl_js_now();
  do {
    cl_js_wait_frame();
    real = cl_js_now() - d.t0;
  } while (real < next - period / 2);
}

void web::WebBackend::present_stats_reset(size_t) {}

const PresentStats& web::WebBackend::present_stats() { return stats_; }

bool web::WebBackend::toggle_fullscreen() { return false; }

// the page toggles full screen itself (F, double-click)
// A pass of the frame loop without a frame (paused): show the held frame and
// yield until the next animation frame; the paused time does not count.
bool web::WebBackend::poll_window_events() {
  if (!g_test && d.started && !g_flipped) {
    const double before = cl_js_now();
    web::present(back_buffer(), d.depth == 16);
    cl_js_wait_frame();
    d.t0 += cl_js_now() - before;
  }
  g_flipped = false;
  return false;
}

void web::WebBackend::begin_window_drag() {}

bool web::WebBackend::quit_requested() { return false; }

uint32_t web::WebBackend::millis() { return d.clock.millis(); }

void web::WebBackend::sleep_ms(int ms) { d.clock.sleep(ms); }

void web::WebBackend::virtual_clock_get(uint64_t& ms, uint64_t& num, int& cap) {
  d.clock.get(ms, num, cap);
}

// Seeking replays frames from a mark on the virtual clock, as a headless run
// does: setting the clock starts the replay (flip() then neither shows nor
// waits), and its end keeps the clock where the replay left it, the demo's
// own time, then holds it to real time from there.
void web::WebBackend::virtual_clock_set(uint64_t ms, uint64_t num, int cap) {
  if (g_keep_clock) {  // the end of a replay restoring the clock from before it
    g_keep_clock = false;
    return;
  }
  d.clock.set(ms, num, cap);
  g_replay = !g_test;
  g_replay_yield = cl_js_now();
  if (g_replay) cl_js_replay(1);
}

bool web::WebBackend::replay_active() { return g_replay; }

void web::WebBackend::set_replay_active(bool on) {
  if (on || !g_replay) return;
  g_replay = false;
  g_keep_clock = true;
  d.t0 = cl_js_now() - virtual_ms();
  cl_js_replay(0);
}

void web::WebBackend::pump_events() {}

// the page calls cl_web_key between frames
void web::WebBackend::input_reset() {}

// Music plays in the page (src/music/web_players.cpp), not from here.
bool web::WebBackend::audio_open(AudioPull) { return false; }

void web::WebBackend::audio_close() {}

bool web::WebBackend::audio_is_open() { return false; }

void web::WebBackend::audio_pause(bool paused) { cl_js_music_pause(paused ? 1 : 0); }

std::vector<std::string> web::WebBackend::audio_devices() { return {}; }

// Nothing is started after the demo in a page.
bool web::WebBackend::start_file(const std::string&, const std::string&, const std::string&) {
  return false;
}

Backend& detail::web_backend() {
  static web::WebBackend b;
  return b;
}

int vk_to_sdl_scancode(int) { return -1; }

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
  if (g_decoder) {
    if (g_decoder(data, size, out, g_picture_error)) return true;
    out = Surface{};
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
  cl::plat::detail::key_set(vk, down != 0);
}
