// The SDL back end: full screen or a borderless window with the screen
// stretched into it, the real clock, SDL audio and the setup dialog's host.
//
// The effects draw into the back buffer (a Surface owned by the graphics half
// of the layer); flip() uploads it into a streaming texture, presents it and
// holds the loop to the frame rate cap. Where GL would run in software
// (present_way.cpp) the frame is scaled by the pixel core into the window
// surface instead, and the surface is updated at the due time. Replaying
// frames unseen, flip() only advances the virtual millisecond clock by
// 1000 / cap.
#include <SDL.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <time.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "gfx/present.h"
#include "platform/backend.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/sdl/sdl.h"
#include "platform/virtual_clock.h"

namespace cl::plat {

namespace {

// Sizes reported when the system tells none.
constexpr int kDefaultDesktopW = 1920;
constexpr int kDefaultDesktopH = 1080;

struct Display {
  // SDL video subsystem
  bool video_tried = false;
  bool video_ok = false;

  SDL_Window* win = nullptr;
  SDL_Renderer* ren = nullptr;
  SDL_Texture* tex = nullptr;
  uint32_t win_id = 0;
  // Presenting through the window surface (no renderer, no texture): our
  // own X11 shared-memory images, else SDL's window surface; the scaler, the
  // SDL surface's pixels last written, and the 5-6-5 copy of the frame for
  // depth 16.
  bool surface = false;
  sdl::XShm* xshm = nullptr;
  gfx::PresentScaler scaler;
  const void* surface_pixels = nullptr;
  uint64_t surface_bars = 0;
  std::vector<uint32_t> quantised;

  bool open = false;  // a screen is open
  bool fullscreen = false;
  int screen_w = 0, screen_h = 0;
  int depth = 32;

  // Frame pacing: the due time of the last present, and how early before a
  // due time the sleep ends (the rest is spun), from how late recent sleeps woke.
  int cap = 60;
  bool have_last = false;
  uint64_t last_ns = 0;
  bool vsync_on = false;
  uint64_t margin_ns = 200000;
  uint64_t late_ns[32] = {};
  unsigned late_next = 0;
  PresentStats stats;

  // Window events
  bool quit = false;
  bool left_press = false;
  bool hit_test = false;  // the window manager drags the window itself
  bool dragging = false;  // our own drag, where hit testing is not supported
  int drag_dx = 0, drag_dy = 0;

  detail::VirtualClock clock;  // unseen replays
  bool replay = false;         // frames are replayed unseen on the virtual clock
};

Display d;
// The number of the scaler's configuration, counted over the whole session
// (a kept window's images outlive a run's Display): an image whose bars were
// painted for another configuration gets them again.
uint64_t g_scaler_config = 0;

uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

std::string g_video_error;  // why the last start of the video subsystem failed

bool ensure_video() {
  if (!d.video_tried) {
    d.video_tried = true;
    d.video_ok = sdl::start_video(g_video_error);
  }
  return d.video_ok;
}

SDL_HitTestResult SDLCALL hit_test_cb(SDL_Window*, const SDL_Point*, void*) {
  return SDL_HITTEST_DRAGGABLE;
}

void apply_vsync();
void pace();

// Presents through shared-memory images of our own on X11, else the window's
// SDL surface when it holds 32-bit XRGB pixels.
bool use_surface() {
  d.scaler = gfx::PresentScaler{};
  d.surface_pixels = nullptr;
  d.xshm = sdl::xshm_open(d.win);
  if (d.xshm) {
    d.surface = true;
    return true;
  }
  SDL_Surface* s = SDL_GetWindowSurface(d.win);
  if (!s) return false;
  const SDL_PixelFormat* f = s->format;
  if (f->BytesPerPixel != 4 || f->Rmask != 0x00FF0000u || f->Gmask != 0x0000FF00u ||
      f->Bmask != 0x000000FFu || s->pitch % 4 != 0) {
    SDL_SetError("the window's pixels are not 32-bit RGB");
    return false;
  }
  d.surface = true;
  return true;
}

// The frame keeps its aspect (scaled to fit, black bars) unless --aspect stretch.
void keep_aspect(int w, int h) {
  if (d.ren && !options().aspect_stretch) SDL_RenderSetLogicalSize(d.ren, w, h);
}

// The renderer's streaming texture the frames go into (false, with a warning,
// when it cannot be made). Nearest-neighbour keeps whole scale factors sharp;
// --filter linear smooths.
bool make_screen_texture(int w, int h) {
  d.tex = SDL_CreateTexture(d.ren, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
  if (!d.tex) {
    warn(std::string("cannot create the screen texture: ") + SDL_GetError());
    return false;
  }
  SDL_SetTextureScaleMode(d.tex,
                          options().filter_linear ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
  SDL_SetTextureBlendMode(d.tex, SDL_BLENDMODE_NONE);
  return true;
}

// The window surface (where GL would run in software, or when asked for), else
// a renderer and streaming texture for the open window; false (with a
// warning) on failure.
bool make_renderer(int tex_w, int tex_h) {
  d.vsync_on = false;
  d.surface = false;
  // The pacing sleeps end at absolute times: no timer slack on this thread.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const sdl::PresentWay way = sdl::present_way();
  if (sdl::surface_first(d.win)) {
    if (use_surface()) return true;
    if (way == sdl::PresentWay::surface)
      warn(std::string("cannot present through the window surface (") + SDL_GetError() +
           "); using the renderer");
  }
  d.ren = SDL_CreateRenderer(d.win, -1, SDL_RENDERER_ACCELERATED);
  if (!d.ren) d.ren = SDL_CreateRenderer(d.win, -1, SDL_RENDERER_SOFTWARE);
  if (d.ren && way == sdl::PresentWay::automatic && options().vsync != Options::Vsync::On &&
      sdl::renderer_in_software(d.ren)) {
    // A GPU was expected but the renderer draws on the CPU all the same.
    SDL_DestroyRenderer(d.ren);
    d.ren = nullptr;
    if (use_surface()) return true;
    d.ren = SDL_CreateRenderer(d.win, -1, SDL_RENDERER_ACCELERATED);
    if (!d.ren) d.ren = SDL_CreateRenderer(d.win, -1, SDL_RENDERER_SOFTWARE);
  }
  if (!d.ren) {
    warn(std::string("cannot create a renderer: ") + SDL_GetError());
    return false;
  }
  if (!make_screen_texture(tex_w, tex_h)) return false;
  SDL_SetRenderDrawColor(d.ren, 0, 0, 0, 255);
  apply_vsync();
  return true;
}

// A window kept through the close of one run and the shutdown after it, for
// the next run to show its demo in (keep_screen_for_next_run: --watch swaps
// the demo without a new window). Kept through one reset only.
struct Parked {
  SDL_Window* win = nullptr;
  SDL_Renderer* ren = nullptr;
  SDL_Texture* tex = nullptr;
  uint32_t win_id = 0;
  bool surface = false;
  sdl::XShm* xshm = nullptr;
  bool fullscreen = false;
  bool hit_test = false;
  int tex_w = 0, tex_h = 0;
  bool through_reset = false;
};
Parked g_parked;
bool g_keep_next = false;  // the next close parks the window

void destroy_parked() {
  sdl::xshm_close(g_parked.xshm);
  if (g_parked.tex) SDL_DestroyTexture(g_parked.tex);
  if (g_parked.ren) SDL_DestroyRenderer(g_parked.ren);
  if (g_parked.win) {
    SDL_DestroyWindow(g_parked.win);
    SDL_ShowCursor(SDL_ENABLE);
  }
  g_parked = Parked{};
}

// Takes the parked window for a screen of the given kind and size: its
// renderer stays, the texture is made again when the size differs.
// False (the parked window destroyed) when there is none of that kind.
bool take_parked(bool fullscreen, int tex_w, int tex_h) {
  if (!g_parked.win || g_parked.fullscreen != fullscreen) {
    destroy_parked();
    return false;
  }
  d.win = g_parked.win;
  d.ren = g_parked.ren;
  d.tex = g_parked.tex;
  d.win_id = g_parked.win_id;
  d.hit_test = g_parked.hit_test;
  d.surface = g_parked.surface;
  d.xshm = g_parked.xshm;
  const bool same = g_parked.tex_w == tex_w && g_parked.tex_h == tex_h;
  g_parked = Parked{};
  if (d.surface) {
    d.scaler = gfx::PresentScaler{};
    d.surface_pixels = nullptr;
    return true;
  }
  if (!same || !d.tex) {
    if (d.tex) SDL_DestroyTexture(d.tex);
    if (!make_screen_texture(tex_w, tex_h)) return false;
  }
  apply_vsync();
  return true;
}

void destroy_sdl() {
  sdl::xshm_close(d.xshm);
  d.xshm = nullptr;
  if (d.tex) SDL_DestroyTexture(d.tex);
  if (d.ren) SDL_DestroyRenderer(d.ren);
  if (d.win) SDL_DestroyWindow(d.win);
  d.tex = nullptr;
  d.ren = nullptr;
  d.win = nullptr;
  d.win_id = 0;
  d.surface = false;
}

void start_screen(int w, int h, int depth, bool fullscreen) {
  d.open = true;
  d.fullscreen = fullscreen;
  d.screen_w = w;
  d.screen_h = h;
  // The colour depth is a property of a full-screen mode: a window shows the
  // desktop's own depth whatever was asked for.
  d.depth = fullscreen && depth == 16 ? 16 : 32;
  d.quit = false;
  d.left_press = false;
  d.dragging = false;
  d.have_last = false;
  d.quantised.assign(d.surface && d.depth == 16 ? size_t(w) * size_t(h) : 0, 0);
  detail::set_back_buffer(w, h);
}

// Keeps 5, 6, 5 bits and fills the low bits from the high ones, as a 16-bit
// display expands them.
void quantise16(const uint32_t* src, uint32_t* dst, size_t n) {
  for (size_t x = 0; x < n; ++x) {
    const uint32_t q = src[x] & 0x00F8FCF8u;
    dst[x] = 0xFF000000u | q | ((q >> 5) & 0x00070007u) | ((q >> 6) & 0x00000300u);
  }
}

// Copies the back buffer into the locked texture; depth 16 shows it as 5-6-5.
void upload(const Surface& bb) {
  void* pixels = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(d.tex, nullptr, &pixels, &pitch) != 0) return;
  const int w = d.screen_w, h = d.screen_h;
  for (int y = 0; y < h; ++y) {
    const uint32_t* src = bb.row(y);
    uint32_t* dst =
        reinterpret_cast<uint32_t*>(static_cast<uint8_t*>(pixels) + size_t(y) * size_t(pitch));
    if (d.depth == 16) {
      quantise16(src, dst, size_t(w));
    } else {
      std::memcpy(dst, src, size_t(w) * 4);
    }
  }
  SDL_UnlockTexture(d.tex);
}

// Scales the back buffer into w x h window pixels; `bars_for` notes the
// configuration the pixels' bars were painted for.
void scale_frame(const Surface& bb, uint32_t* px, int w, int h, size_t pitch, uint64_t& bars_for) {
  if (bb.w != d.screen_w || bb.h != d.screen_h || bb.px.size() < size_t(bb.w) * size_t(bb.h))
    return;
  const uint32_t* src = bb.px.data();
  if (d.depth == 16 && d.quantised.size() == bb.px.size()) {
    quantise16(src, d.quantised.data(), d.quantised.size());
    src = d.quantised.data();
  }
  const bool stretch = options().aspect_stretch, linear = options().filter_linear;
  if (!d.scaler.matches(bb.w, bb.h, w, h, stretch, linear)) {
    d.scaler.configure(bb.w, bb.h, w, h, stretch, linear);
    ++g_scaler_config;
  }
  d.scaler.scale(src, size_t(bb.w), px, pitch, bars_for != g_scaler_config);
  bars_for = g_scaler_config;
}

// Scales the frame into the window surface and shows it at the due time (no
// vertical sync here): our shared-memory images (the window's size in
// pixels, their drawing waits for nothing the present needs), else SDL's
// window surface (made anew by SDL when the window's size changed).
void present_surface(const Surface& bb) {
  if (d.xshm) {
    int w = 0, h = 0;
    SDL_GetWindowSizeInPixels(d.win, &w, &h);
    sdl::ShmTarget t;
    if (sdl::xshm_target(d.xshm, w, h, t)) {
      scale_frame(bb, t.pixels, t.w, t.h, t.pitch, *t.bars_for);
      pace();
      sdl::xshm_show(d.xshm);
      return;
    }
    // Shared memory failed (at a new size): SDL's window surface from here on.
    sdl::xshm_close(d.xshm);
    d.xshm = nullptr;
  }
  SDL_Surface* s = d.win ? SDL_GetWindowSurface(d.win) : nullptr;
  if (s && s->pixels) {
    if (s->pixels != d.surface_pixels) d.surface_bars = 0;
    d.surface_pixels = s->pixels;
    scale_frame(bb, static_cast<uint32_t*>(s->pixels), s->w, s->h, size_t(s->pitch) / 4,
                d.surface_bars);
  }
  pace();
  if (s) SDL_UpdateWindowSurface(d.win);
}

// Refresh rate of the window's display in Hz, 0 when unknown.
int refresh_rate() {
  if (!d.win) return 0;
  SDL_DisplayMode m{};
  const int i = SDL_GetWindowDisplayIndex(d.win);
  return i >= 0 && SDL_GetCurrentDisplayMode(i, &m) == 0 ? m.refresh_rate : 0;
}

// Vertical sync on when asked, or (auto) when the cap is the refresh rate.
void apply_vsync() {
  if (!d.ren) return;
  const Options::Vsync mode = options().vsync;
  const bool want =
      mode == Options::Vsync::On || (mode == Options::Vsync::Auto && refresh_rate() == d.cap);
  if (want != d.vsync_on && SDL_RenderSetVSync(d.ren, want ? 1 : 0) == 0) d.vsync_on = want;
  d.stats.vsync = d.vsync_on;
}

// Sleeps until `t` less the margin, then spins up to `t`. The margin follows
// the latest wake-ups: the largest lateness of the last 32 sleeps plus 30 us,
// held to 30..200 us, so the spin stays short on a quiet machine.
void wait_until(uint64_t t) {
  uint64_t now = now_ns();
  if (now >= t) return;
  if (t - now > d.margin_ns) {
    const uint64_t wake = t - d.margin_ns;
    timespec ts{time_t(wake / 1000000000ull), long(wake % 1000000000ull)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
    const uint64_t woke = now_ns();
    d.stats.sleep_ns += woke - now;
    d.late_ns[d.late_next++ % 32] = woke > wake ? woke - wake : 0;
    if (woke > t) ++d.stats.overslept;
    uint64_t worst = 0;
    for (uint64_t l : d.late_ns) worst = l > worst ? l : worst;
    d.margin_ns = std::min<uint64_t>(200000, std::max<uint64_t>(30000, worst + 30000));
    now = woke;
  }
  const uint64_t spin_from = now;
  while ((now = now_ns()) < t) {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
  }
  d.stats.spin_ns += now - spin_from;
}

// Waits for the next frame's due time. Late: keep the cadence after a small
// delay, start afresh after a long one. With vertical sync at (or below) the
// cap, the present itself keeps the cadence.
void pace() {
  const uint64_t period = 1000000000ull / uint64_t(d.cap);
  const uint64_t now = now_ns();
  if (!d.have_last) {
    d.have_last = true;
    d.last_ns = now;
    return;
  }
  const int hz = d.vsync_on ? refresh_rate() : 0;
  if (d.vsync_on && (hz <= 0 || hz <= d.cap)) {
    d.last_ns = now;
    return;
  }
  const uint64_t target = d.last_ns + period;
  if (now >= target) {
    ++d.stats.late;
    d.last_ns = now - target < period ? target : now;
    return;
  }
  wait_until(target);
  d.last_ns = target;
}

// The state of a local X server's socket for DISPLAY ":N" / "unix:N": 0 when
// it accepts a connection, else the errno of the attempt; -1 when the display
// is not a local one (then only SDL can tell).
int local_x_server(const char* display) {
  const char* p = display;
  if (std::strncmp(p, "unix:", 5) == 0) p += 4;
  if (*p != ':') return -1;
  char* end = nullptr;
  const long n = std::strtol(p + 1, &end, 10);
  if (end == p + 1 || n < 0 || (*end != 0 && *end != '.')) return -1;
  int err = ENOENT;
  for (bool abstract : {false, true}) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const int len = std::snprintf(a.sun_path + (abstract ? 1 : 0), sizeof a.sun_path - 1,
                                  "/tmp/.X11-unix/X%ld", n);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    const socklen_t size =
        socklen_t(offsetof(sockaddr_un, sun_path) + size_t(len) + (abstract ? 1 : 0));
    const int rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&a), size);
    const int e = errno;
    ::close(fd);
    if (rc == 0) return 0;
    if (!abstract || err == ENOENT) err = e;
  }
  return err;
}

}  // namespace

namespace sdl {

// SDL falls back to its offscreen (or dummy) driver when it reaches no display:
// the player would then run unseen. Those drivers are taken only when asked
// for by name (SDL_VIDEODRIVER). With only DISPLAY set, X11 is the one driver
// tried. A local X server that does not accept connections yet (still
// starting, or its queue full for a moment) is waited for up to two seconds.
bool start_video(std::string& why) {
  // A window surface is asked for only to present without a GPU: SDL would
  // otherwise back it with a GL texture where it can.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (asked && *asked) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) return true;
    why = std::string("no display: ") + SDL_GetError();
    return false;
  }
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const bool have_x11 = x11 && *x11, have_wayland = wayland && *wayland;
  if (!have_x11 && !have_wayland) {
    why = "no display: DISPLAY is not set; use `copperline render` to render without one";
    return false;
  }
  // Without its libraries a display cannot be reached at all: say so, not that
  // the server does not answer.
  const std::string x11_missing = have_x11 ? missing_libraries("x11") : std::string();
  const std::string wayland_missing = have_wayland ? missing_libraries("wayland") : std::string();
  if ((!have_x11 || !x11_missing.empty()) && (!have_wayland || !wayland_missing.empty())) {
    why = "no display: " + (have_x11 ? x11_missing : wayland_missing) + " not found (the " +
          (have_x11 ? "X11" : "Wayland") +
          " libraries are missing); use `copperline render` to render without one";
    return false;
  }
  std::string reason;
  if (have_x11 && x11_missing.empty()) {
    const uint64_t give_up = now_ns() + 2000000000ull;
    int state = local_x_server(x11);
    while (state > 0 && now_ns() < give_up) {
      timespec ts{0, 50000000L};
      nanosleep(&ts, nullptr);
      state = local_x_server(x11);
    }
    if (state > 0) reason = std::strerror(state);
    if (!have_wayland) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  }
  if (reason.empty()) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (attempt > 0) {
        timespec ts{0, 100000000L};
        nanosleep(&ts, nullptr);
      }
      if (SDL_InitSubSystem(SDL_INIT_VIDEO) == 0) {
        const char* drv = SDL_GetCurrentVideoDriver();
        if (drv && std::strcmp(drv, "offscreen") != 0 && std::strcmp(drv, "dummy") != 0)
          return true;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        reason.clear();
      } else {
        reason = SDL_GetError();
      }
    }
  }
  why = have_x11 && x11_missing.empty()
            ? std::string("no display: cannot reach the X server at DISPLAY=") + x11
            : std::string("no display: cannot reach the Wayland display ") + wayland;
  if (!reason.empty()) why += " (" + reason + ")";
  why += "; use `copperline render` to render without one";
  return false;
}

}  // namespace sdl

namespace {

uint32_t real_millis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint32_t(uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u);
}

class SdlBackend final : public Backend {
 public:
  Abilities abilities() const override {
    Abilities a;
    a.virtual_clock = false;
    a.interactive_input = true;
    a.dialog_host = true;
    a.final_wait = true;
    a.device_audio = true;
    a.start_after_exit = true;
    return a;
  }

  void reset() override {
    close_screen();
    g_keep_next = false;
    const bool keep = g_parked.win && g_parked.through_reset;
    if (keep)
      g_parked.through_reset = false;  // the next reset without an open ends it
    else
      destroy_parked();
    if (d.video_ok && !keep) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    PresentStats kept = std::move(d.stats);  // read by benchmarks after the run
    const bool video = d.video_ok && keep;
    d = Display{};
    d.stats = std::move(kept);
    d.video_tried = d.video_ok = video;  // the kept window's video subsystem runs on
  }

  bool display_available() override { return ensure_video(); }
  const std::string& display_error() override { return g_video_error; }

  void desktop_size(int& w, int& h) override {
    w = kDefaultDesktopW;
    h = kDefaultDesktopH;
    SDL_DisplayMode m{};
    if (ensure_video() && SDL_GetDesktopDisplayMode(0, &m) == 0 && m.w > 0 && m.h > 0) {
      w = m.w;
      h = m.h;
    }
  }

  void display_size(int& w, int& h) override {
    if (d.open && d.fullscreen) {
      w = d.screen_w;
      h = d.screen_h;
      return;
    }
    w = kDefaultDesktopW;
    h = kDefaultDesktopH;
    if (!ensure_video()) return;
    int index = d.win ? SDL_GetWindowDisplayIndex(d.win) : 0;
    if (index < 0) index = 0;
    SDL_DisplayMode m{};
    if (SDL_GetCurrentDisplayMode(index, &m) == 0 && m.w > 0 && m.h > 0) {
      w = m.w;
      h = m.h;
    }
  }

  bool open_fullscreen(int w, int h, int depth, const std::string& title) override {
    if (!ensure_video()) {
      warn(g_video_error);
      return false;
    }
    // The window covers the whole primary display even where no window manager
    // applies the full-screen state (then it is just a borderless window there).
    SDL_Rect bounds{0, 0, w, h};
    if (SDL_GetDisplayBounds(0, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0)
      bounds = SDL_Rect{0, 0, w, h};
    const bool mode_switch = options().mode_switch;
    if (!mode_switch && take_parked(true, w, h)) {
      SDL_SetWindowTitle(d.win, cp1252_to_utf8(title).c_str());
      keep_aspect(w, h);
      start_screen(w, h, depth, true);
      return true;
    }
    destroy_sdl();
    d.win = SDL_CreateWindow(cp1252_to_utf8(title).c_str(), bounds.x, bounds.y,
                             mode_switch ? w : bounds.w, mode_switch ? h : bounds.h,
                             SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALLOW_HIGHDPI |
                                 (mode_switch ? SDL_WINDOW_HIDDEN : SDL_WINDOW_FULLSCREEN_DESKTOP));
    if (!d.win) {
      warn(std::string("cannot open the full screen: ") + SDL_GetError());
      return false;
    }
    bool full = !mode_switch;
    if (mode_switch) {
      // A real mode switch to the closest mode the display has.
      SDL_DisplayMode want{SDL_PIXELFORMAT_UNKNOWN, w, h, 0, nullptr};
      SDL_DisplayMode got{};
      if (SDL_GetClosestDisplayMode(0, &want, &got) && SDL_SetWindowDisplayMode(d.win, &got) == 0 &&
          SDL_SetWindowFullscreen(d.win, SDL_WINDOW_FULLSCREEN) == 0)
        full = true;
      else
        warn("no display mode of " + std::to_string(w) + "x" + std::to_string(h) +
             "; scaling to the desktop instead");
    }
    if (!full) {
      SDL_SetWindowPosition(d.win, bounds.x, bounds.y);
      SDL_SetWindowSize(d.win, bounds.w, bounds.h);
      if (SDL_SetWindowFullscreen(d.win, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0)
        warn(std::string("cannot switch to full screen: ") + SDL_GetError());
    }
    d.win_id = SDL_GetWindowID(d.win);
    if (!make_renderer(w, h)) {
      destroy_sdl();
      return false;
    }
    // The frame keeps its aspect: scaled to fit, with black bars where it does
    // not fill (--aspect stretch fills the display).
    keep_aspect(w, h);
    SDL_ShowCursor(SDL_DISABLE);
    SDL_ShowWindow(d.win);
    SDL_RaiseWindow(d.win);
    start_screen(w, h, depth, true);
    return true;
  }

  bool open_window(int win_w, int win_h, int screen_w, int screen_h, int depth,
                   const std::string& title) override {
    if (!ensure_video()) {
      warn(g_video_error);
      return false;
    }
    if (options().scale > 0) {
      // --scale N: the window is N times the screen, whatever the demo asks.
      win_w = screen_w * options().scale;
      win_h = screen_h * options().scale;
    }
    if (take_parked(false, screen_w, screen_h)) {
      // The kept window: sized anew only when the demo asks for another size.
      SDL_SetWindowTitle(d.win, cp1252_to_utf8(title).c_str());
      int cw = 0, ch = 0;
      SDL_GetWindowSize(d.win, &cw, &ch);
      if (cw != win_w || ch != win_h) SDL_SetWindowSize(d.win, win_w, win_h);
      keep_aspect(screen_w, screen_h);
      start_screen(screen_w, screen_h, depth, false);
      return true;
    }
    destroy_sdl();
    // High-DPI displays get a window in device pixels, so the frame stays sharp.
    d.win = SDL_CreateWindow(cp1252_to_utf8(title).c_str(), SDL_WINDOWPOS_CENTERED,
                             SDL_WINDOWPOS_CENTERED, win_w, win_h,
                             SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALLOW_HIGHDPI);
    if (!d.win) {
      warn(std::string("cannot open a window: ") + SDL_GetError());
      return false;
    }
    d.win_id = SDL_GetWindowID(d.win);
    SDL_SetWindowSize(d.win, win_w, win_h);
    d.hit_test = SDL_SetWindowHitTest(d.win, hit_test_cb, nullptr) == 0;
    if (!make_renderer(screen_w, screen_h)) {
      destroy_sdl();
      return false;
    }
    // A window of another aspect than the screen shows it as full screen does:
    // scaled to fit, black bars around.
    keep_aspect(screen_w, screen_h);
    start_screen(screen_w, screen_h, depth, false);
    return true;
  }

  void show_window() override {
    if (!d.win || d.fullscreen) return;
    if (SDL_GetWindowFlags(d.win) & SDL_WINDOW_SHOWN) return;  // a kept window: not raised again
    SDL_ShowWindow(d.win);
    SDL_RaiseWindow(d.win);
  }

  bool window_open() override { return d.open && !d.fullscreen; }

  void activate_window() override {
    if (!d.win || d.fullscreen) return;
    if (SDL_GetWindowFlags(d.win) & SDL_WINDOW_SHOWN) SDL_RaiseWindow(d.win);
  }

  void close_screen() override {
    if (d.win && g_keep_next) {
      destroy_parked();
      g_parked.win = d.win;
      g_parked.ren = d.ren;
      g_parked.tex = d.tex;
      g_parked.win_id = d.win_id;
      g_parked.surface = d.surface;
      g_parked.xshm = d.xshm;
      d.xshm = nullptr;
      g_parked.fullscreen = d.fullscreen;
      g_parked.hit_test = d.hit_test;
      g_parked.tex_w = d.screen_w;
      g_parked.tex_h = d.screen_h;
      g_parked.through_reset = true;
      d.win = nullptr;
      d.ren = nullptr;
      d.tex = nullptr;
      d.win_id = 0;
      d.surface = false;
    } else if (d.win) {
      destroy_sdl();
      SDL_ShowCursor(SDL_ENABLE);
    }
    g_keep_next = false;
    d.open = false;
    d.fullscreen = false;
    d.hit_test = false;
    d.dragging = false;
    d.have_last = false;
  }

  void set_frame_cap(int fps) override {
    d.clock.set_cap(fps);
    d.cap = fps;
    d.have_last = false;
    apply_vsync();
  }

  void flip() override {
    if (d.replay) {
      d.clock.next_frame();
      return;
    }
    if (d.surface) {
      present_surface(back_buffer());
    } else if (d.ren && d.tex) {
      const Surface& bb = back_buffer();
      if (bb.w == d.screen_w && bb.h == d.screen_h && bb.px.size() >= size_t(bb.w) * size_t(bb.h))
        upload(bb);
      SDL_RenderClear(d.ren);
      SDL_RenderCopy(d.ren, d.tex, nullptr, nullptr);
      // The renderer's queued work (upload, scaling) is done before the wait,
      // so that only the present itself stands between the due time and the screen.
      SDL_RenderFlush(d.ren);
      pace();
      SDL_RenderPresent(d.ren);
    } else {
      pace();
    }
    PresentStats& st = d.stats;
    if (st.at_ns.size() < st.at_ns.capacity()) st.at_ns.push_back(now_ns());
    ++st.presents;
  }

  void present_stats_reset(size_t keep) override {
    d.stats = PresentStats{};
    d.stats.at_ns.reserve(keep);
    d.stats.vsync = d.vsync_on;
  }

  const PresentStats& present_stats() override { return d.stats; }

  bool toggle_fullscreen() override {
    if (!d.open) return false;
    if (!d.win) {  // no window (it could not be made): only the state changes
      d.fullscreen = !d.fullscreen;
      return true;
    }
    if (d.fullscreen) {
      if (SDL_SetWindowFullscreen(d.win, 0) != 0) return false;
      const int k = options().scale > 0 ? options().scale : 1;
      SDL_SetWindowSize(d.win, d.screen_w * k, d.screen_h * k);
      SDL_SetWindowPosition(d.win, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      d.hit_test = SDL_SetWindowHitTest(d.win, hit_test_cb, nullptr) == 0;
      SDL_ShowCursor(SDL_ENABLE);
    } else {
      SDL_SetWindowHitTest(d.win, nullptr, nullptr);
      d.hit_test = false;
      d.dragging = false;
      // Cover the display first, as the full screen opens: without a window
      // manager the full-screen state alone does not move or size the window.
      int index = SDL_GetWindowDisplayIndex(d.win);
      SDL_Rect bounds{};
      if (SDL_GetDisplayBounds(index < 0 ? 0 : index, &bounds) == 0 && bounds.w > 0 &&
          bounds.h > 0) {
        SDL_SetWindowPosition(d.win, bounds.x, bounds.y);
        SDL_SetWindowSize(d.win, bounds.w, bounds.h);
      }
      if (SDL_SetWindowFullscreen(d.win, SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) return false;
      keep_aspect(d.screen_w, d.screen_h);
      SDL_ShowCursor(SDL_DISABLE);
    }
    d.fullscreen = !d.fullscreen;
    d.have_last = false;
    return true;
  }

  bool poll_window_events() override {
    detail::pump_events();
    const bool r = d.left_press;
    d.left_press = false;
    return r;
  }

  void begin_window_drag() override {
    if (!d.win || d.fullscreen || d.hit_test) return;  // hit testing already moves the window
    int gx = 0, gy = 0, wx = 0, wy = 0;
    if (!(SDL_GetGlobalMouseState(&gx, &gy) & SDL_BUTTON_LMASK)) return;
    SDL_GetWindowPosition(d.win, &wx, &wy);
    d.drag_dx = gx - wx;
    d.drag_dy = gy - wy;
    d.dragging = true;
  }

  bool quit_requested() override {
    detail::pump_events();
    return d.quit;
  }

  uint32_t millis() override { return d.replay ? d.clock.millis() : real_millis(); }

  void sleep_ms(int ms) override {
    if (d.replay) {
      d.clock.sleep(ms);
      return;
    }
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
  }

  void virtual_clock_get(uint64_t& ms, uint64_t& num, int& cap) override {
    d.clock.get(ms, num, cap);
  }
  void virtual_clock_set(uint64_t ms, uint64_t num, int cap) override { d.clock.set(ms, num, cap); }
  bool replay_active() override { return d.replay; }
  void set_replay_active(bool on) override { d.replay = on; }

  void pump_events() override {
    if (!d.video_ok) return;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
      sdl::input_event(&e);
      switch (e.type) {
        case SDL_QUIT: d.quit = true; break;
        case SDL_WINDOWEVENT:
          if (e.window.windowID != d.win_id || d.win_id == 0) break;
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) d.quit = true;
          if (e.window.event == SDL_WINDOWEVENT_HIT_TEST) {
            // The window manager took the press for a move: it is still a left press.
            d.left_press = true;
            detail::key_latch(0x01);
          }
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (e.button.button == SDL_BUTTON_LEFT && e.button.windowID == d.win_id && d.win_id)
            d.left_press = true;
          break;
        case SDL_MOUSEBUTTONUP:
          if (e.button.button == SDL_BUTTON_LEFT) d.dragging = false;
          break;
        case SDL_MOUSEMOTION:
          if (d.dragging && d.win) {
            int gx = 0, gy = 0;
            const Uint32 b = SDL_GetGlobalMouseState(&gx, &gy);
            if (!(b & SDL_BUTTON_LMASK))
              d.dragging = false;
            else
              SDL_SetWindowPosition(d.win, gx - d.drag_dx, gy - d.drag_dy);
          }
          break;
        default: break;
      }
    }
  }

  void input_reset() override { sdl::input_reset(); }

  bool audio_open(AudioPull pull) override { return sdl::audio_open(std::move(pull)); }
  void audio_close() override { sdl::audio_close(); }
  bool audio_is_open() override { return sdl::audio_is_open(); }
  void audio_pause(bool paused) override { sdl::audio_pause(paused); }
  std::vector<std::string> audio_devices() override { return sdl::audio_devices(); }

  bool start_file(const std::string& dir, const std::string& name,
                  const std::string& image_file) override {
    return detail::spawn_file(dir, name, image_file);
  }
};

}  // namespace

void keep_screen_for_next_run() { g_keep_next = d.open && d.win != nullptr; }

Backend& detail::sdl_backend() {
  static SdlBackend b;
  return b;
}

}  // namespace cl::plat
