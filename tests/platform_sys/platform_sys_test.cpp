// The system half of the platform layer: display back ends, input, services,
// audio output and movies. Run with SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace fs = std::filesystem;
using namespace cl;

namespace {

// Options for a run without a display: virtual_clock alone selects the headless back end, and
// quiet keeps warnings off stderr. A seed counts only together with has_seed, so headless(7) on
// its own fixes nothing.
plat::Options headless(uint32_t seed = 0, bool has_seed = false) {
  plat::Options o;
  o.virtual_clock = true;
  o.quiet = true;
  o.seed = seed;
  o.has_seed = has_seed;
  return o;
}

// Leaves virtual_clock off, which selects the SDL back end on the real clock. Input, window and
// audio then go through SDL, so these tests need the dummy drivers where there is no display or
// sound card.
plat::Options windowed_sdl() {
  plat::Options o;
  o.quiet = true;
  return o;
}

// Shuts the layer down after each test, even one that stops at a failed ASSERT. The tests call
// plat::init themselves, some several times in a row with other options and no shutdown between.
struct Layer : ::testing::Test {
  void TearDown() override { plat::shutdown(); }
};

// A scratch directory removed at the end of the test.
struct Scratch {
  fs::path dir;
  Scratch() {
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array, not
    // a pointer to a literal.
    char t[] = "/tmp/cl-sys-test-XXXXXX";
    dir = mkdtemp(t);
  }
  ~Scratch() {
    // The error_code form keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // `name` may hold subdirectories, which are made on the way. The stream is a temporary, closed
  // at the end of its statement, so the text is complete on disk before the file is made
  // executable or started.
  fs::path write(const std::string& name, const std::string& text, bool exec = false) {
    fs::path p = dir / name;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
    if (exec) chmod(p.c_str(), 0755);
    return p;
  }
};

// ---------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------

TEST(Input, VirtualKeyTable) {
  // A scancode of -2 marks the mouse buttons 1, 2 and 4, which no scancode stands for; -1 marks
  // codes without a key. The last two rows lie just outside 0..255 and must give -1 as well.
  struct Case {
    int vk;
    int scancode;
  };
  const Case cases[] = {
      {'A', SDL_SCANCODE_A},
      {'Z', SDL_SCANCODE_Z},
      {'0', SDL_SCANCODE_0},
      {'1', SDL_SCANCODE_1},
      {'9', SDL_SCANCODE_9},
      {0x70, SDL_SCANCODE_F1},
      {0x7B, SDL_SCANCODE_F12},
      {0x7C, SDL_SCANCODE_F13},
      {0x87, SDL_SCANCODE_F24},
      {0x20, SDL_SCANCODE_SPACE},
      {0x0D, SDL_SCANCODE_RETURN},
      {0x1B, SDL_SCANCODE_ESCAPE},
      {0x09, SDL_SCANCODE_TAB},
      {0x08, SDL_SCANCODE_BACKSPACE},
      {0x25, SDL_SCANCODE_LEFT},
      {0x26, SDL_SCANCODE_UP},
      {0x27, SDL_SCANCODE_RIGHT},
      {0x28, SDL_SCANCODE_DOWN},
      {0x2D, SDL_SCANCODE_INSERT},
      {0x2E, SDL_SCANCODE_DELETE},
      {0x24, SDL_SCANCODE_HOME},
      {0x23, SDL_SCANCODE_END},
      {0x21, SDL_SCANCODE_PAGEUP},
      {0x22, SDL_SCANCODE_PAGEDOWN},
      {0x10, SDL_SCANCODE_LSHIFT},
      {0x11, SDL_SCANCODE_LCTRL},
      {0x12, SDL_SCANCODE_LALT},
      {0xA1, SDL_SCANCODE_RSHIFT},
      {0xA3, SDL_SCANCODE_RCTRL},
      {0xA5, SDL_SCANCODE_RALT},
      {0x60, SDL_SCANCODE_KP_0},
      {0x61, SDL_SCANCODE_KP_1},
      {0x69, SDL_SCANCODE_KP_9},
      {0x6A, SDL_SCANCODE_KP_MULTIPLY},
      {0x6B, SDL_SCANCODE_KP_PLUS},
      {0x6D, SDL_SCANCODE_KP_MINUS},
      {0x6E, SDL_SCANCODE_KP_PERIOD},
      {0x6F, SDL_SCANCODE_KP_DIVIDE},
      {0x01, -2},
      {0x02, -2},
      {0x04, -2},
      {0x00, -1},
      {0x03, -1},
      {0xFF, -1},
      {-1, -1},
      {256, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(plat::vk_to_sdl_scancode(c.vk), c.scancode) << "vk " << c.vk;
}

// Only queues the event; the layer sees it when it next takes events from SDL. Scancode (place on
// the keyboard) and keycode (what it types) are passed apart so that a test can make them
// disagree, as another keyboard layout would.
void push_key(SDL_Scancode sc, SDL_Keycode sym, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
  e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
  e.key.keysym.scancode = sc;
  e.key.keysym.sym = sym;
  SDL_PushEvent(&e);
}

void push_button(Uint8 button, bool down) {
  SDL_Event e{};
  e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
  e.button.button = button;
  e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
  SDL_PushEvent(&e);
}

TEST_F(Layer, KeyStateLatchesPressesFromEvents) {
  plat::init(windowed_sdl());
  ASSERT_TRUE(plat::display_available());

  // A tap between two queries is seen once, by the code it stands for only.
  push_key(SDL_SCANCODE_A, SDLK_a, true);
  // The release is queued before the first query, so the key's present state is already "up"; only
  // a remembered press can answer true.
  push_key(SDL_SCANCODE_A, SDLK_a, false);
  // Asked first on purpose: a query for one key must not use up the press remembered for another.
  // The next query takes the press, so the one after it is false.
  EXPECT_FALSE(plat::key_state('B'));
  EXPECT_TRUE(plat::key_state('A'));
  EXPECT_FALSE(plat::key_state('A'));

  // A held key is down on every query until it is released.
  push_key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, true);
  // The left shift key answers to two codes, the general 0x10 and its own 0xA0, and while it is
  // held no query uses it up.
  EXPECT_TRUE(plat::key_state(0x10));  // VK_SHIFT
  EXPECT_TRUE(plat::key_state(0x10));
  EXPECT_TRUE(plat::key_state(0xA0));   // VK_LSHIFT
  EXPECT_FALSE(plat::key_state(0xA1));  // not VK_RSHIFT
  push_key(SDL_SCANCODE_LSHIFT, SDLK_LSHIFT, false);
  EXPECT_FALSE(plat::key_state(0x10));

  // Letters follow the layout: the key that types "q" is VK 'Q' wherever it sits.
  push_key(SDL_SCANCODE_A, SDLK_q, true);
  push_key(SDL_SCANCODE_A, SDLK_q, false);
  // The scancode says A and the keycode says q. For letters the keycode decides, so the physical
  // place must not count as a press of 'A'.
  EXPECT_FALSE(plat::key_state('A'));
  EXPECT_TRUE(plat::key_state('Q'));

  // Keypad enter counts as VK_RETURN; mouse buttons as 1, 2 and 4.
  push_key(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, true);
  push_key(SDL_SCANCODE_KP_ENTER, SDLK_KP_ENTER, false);
  EXPECT_TRUE(plat::key_state(0x0D));
  push_button(SDL_BUTTON_RIGHT, true);
  push_button(SDL_BUTTON_RIGHT, false);
  // Three states at once: left never touched, right tapped, middle still held. So 0x01 is false,
  // 0x02 is true once, and 0x04 is true until the release below.
  push_button(SDL_BUTTON_MIDDLE, true);
  EXPECT_FALSE(plat::key_state(0x01));
  EXPECT_TRUE(plat::key_state(0x02));
  EXPECT_FALSE(plat::key_state(0x02));
  EXPECT_TRUE(plat::key_state(0x04));
  push_button(SDL_BUTTON_MIDDLE, false);
  EXPECT_FALSE(plat::key_state(0x04));

  // Presses before arm_input() are forgotten.
  push_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, true);
  push_key(SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, false);
  // Both events are still waiting in SDL's queue here, so arm_input has to take them in as well.
  // Clearing only presses already noted would let this tap show up at the next query.
  plat::arm_input();
  EXPECT_FALSE(plat::key_state(0x1B));
}

// inject_key follows the same rules as real events, without SDL: a tap is seen once, a held key on
// each query, and arm_input drops what came before.
TEST_F(Layer, InjectedKeysHeadless) {
  plat::init(headless());
  plat::inject_key(0x20, true);
  plat::inject_key(0x20, false);
  EXPECT_TRUE(plat::key_state(0x20));
  EXPECT_FALSE(plat::key_state(0x20));
  plat::inject_key(0x20, true);
  EXPECT_TRUE(plat::key_state(0x20));
  EXPECT_TRUE(plat::key_state(0x20));
  plat::inject_key(0x20, false);
  EXPECT_FALSE(plat::key_state(0x20));
  plat::inject_key(0x41, true);
  plat::inject_key(0x41, false);
  plat::arm_input();
  EXPECT_FALSE(plat::key_state(0x41));
  // Codes that name no key, 0 or far past the table, read as not pressed.
  EXPECT_FALSE(plat::key_state(0));
  EXPECT_FALSE(plat::key_state(100000));
}

// ---------------------------------------------------------------------------
// Display
// ---------------------------------------------------------------------------

TEST_F(Layer, HeadlessClockAdvancesByFrame) {
  // 60 does not divide 1000, so it shows rounding drift; 100 does. Each init starts the clock at 0
  // again, which the second round relies on.
  for (int cap : {60, 100}) {
    plat::init(headless());
    ASSERT_TRUE(plat::open_fullscreen(320, 200, 32, "t"));
    plat::set_frame_cap(cap);
    EXPECT_EQ(plat::frame_cap(), cap);
    EXPECT_EQ(plat::millis(), 0u);
    for (int k = 1; k <= 1000; ++k) {
      // The time must come from the frame count, cut to whole milliseconds only when read: at cap
      // 60 the frames fall at 16, 33, 50. Adding 16 per frame would give 48 at the third.
      plat::flip();
      ASSERT_EQ(plat::millis(), uint32_t(int64_t(k) * 1000 / cap))
          << "cap " << cap << " frame " << k;
    }
    plat::sleep_ms(5);  // headless sleeps move the virtual clock, instantly
    EXPECT_EQ(plat::millis(), uint32_t(1000 * 1000 / cap + 5));
  }
  // A cap change keeps the clock where it is.
  plat::init(headless());
  // One frame at 60 leaves the clock at 16. If the layer counted that frame again at the new cap,
  // it would jump back to 10. The next flip then adds a frame of 10 ms.
  plat::set_frame_cap(60);
  plat::flip();  // 16.67 ms
  plat::set_frame_cap(100);
  EXPECT_EQ(plat::millis(), 16u);
  plat::flip();  // 26.67 ms
  EXPECT_EQ(plat::millis(), 26u);
}

// Without an override, full screen reports the screen's own size and a window reports a 1920 x
// 1080 desktop. An override in display_w and display_h wins in both cases.
TEST_F(Layer, HeadlessScreensAndDisplaySize) {
  struct Case {
    bool full;
    int dw, dh;          // override
    int want_w, want_h;  // display size
  };
  const Case cases[] = {
      {true, 0, 0, 800, 600},
      {false, 0, 0, 1920, 1080},
      {true, 1280, 720, 1280, 720},
      {false, 1280, 720, 1280, 720},
  };
  for (const Case& c : cases) {
    plat::Options o = headless();
    o.display_w = c.dw;
    o.display_h = c.dh;
    plat::init(o);
    EXPECT_FALSE(plat::display_available());
    const bool ok = c.full ? plat::open_fullscreen(800, 600, 32, "t")
                           : plat::open_window(1024, 768, 640, 480, 32, "t");
    ASSERT_TRUE(ok);
    // open_window takes the window size first and the screen size second. The back buffer follows
    // the screen, so the 1024 x 768 window still draws into 640 x 480.
    EXPECT_EQ(plat::back_buffer().w, c.full ? 800 : 640);
    EXPECT_EQ(plat::back_buffer().h, c.full ? 600 : 480);
    EXPECT_EQ(plat::window_open(), !c.full);
    int w = 0, h = 0;
    plat::display_size(w, h);
    EXPECT_EQ(w, c.want_w);
    EXPECT_EQ(h, c.want_h);
    plat::close_screen();
    EXPECT_FALSE(plat::window_open());
  }
  plat::init(headless());
  // A zero width and an absurdly large screen are refused with false.
  EXPECT_FALSE(plat::open_fullscreen(0, 480, 32, "t"));
  EXPECT_FALSE(plat::open_window(640, 480, 100000, 480, 32, "t"));
}

// The SDL window made by the layer (window ids grow from 1).
SDL_Window* layer_window() {
  // Keeps the last hit, the highest live id below 256, so the newest window is returned if there
  // are several. The result is null when there is none.
  SDL_Window* found = nullptr;
  for (Uint32 id = 1; id < 256; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id)) found = w;
  return found;
}

// A pixel the window shows: read back from its renderer, or from its window
// surface where the frames go there (no renderer).
uint32_t presented_pixel(int x, int y) {
  // The point is in the window's output pixels, not in back buffer pixels, so callers scale it
  // themselves. The result stays 0 when a window surface does not reach the point or does not have
  // four bytes per pixel.
  SDL_Window* win = layer_window();
  uint32_t p = 0;
  if (SDL_Renderer* r = SDL_GetRenderer(win)) {
    SDL_Rect rc{x, y, 1, 1};
    SDL_RenderReadPixels(r, &rc, SDL_PIXELFORMAT_ARGB8888, &p, 4);
  } else if (SDL_Surface* s = SDL_GetWindowSurface(win)) {
    // The pitch is in bytes and may include padding, so the row offset comes from it and not from
    // the width.
    if (x < s->w && y < s->h && s->format->BytesPerPixel == 4)
      p = static_cast<const uint32_t*>(s->pixels)[size_t(y) * size_t(s->pitch) / 4 + size_t(x)];
  }
  return p;
}

// The window's tests once through SDL's renderer and once through the window
// surface with the pixel core's scaling (COPPERLINE_PRESENT).
struct LayerPresent : Layer, ::testing::WithParamInterface<const char*> {
  // Set before the test body calls plat::init, so the layer finds the variable from its first
  // step.
  void SetUp() override { setenv("COPPERLINE_PRESENT", GetParam(), 1); }
  void TearDown() override {
    // This override hides Layer's TearDown, so it has to be called by name. The layer goes down
    // first; then the variable is removed so that it does not reach later tests.
    Layer::TearDown();
    unsetenv("COPPERLINE_PRESENT");
  }
};
INSTANTIATE_TEST_SUITE_P(Ways, LayerPresent, ::testing::Values("renderer", "surface"));

TEST_P(LayerPresent, SdlWindowOpensAndPresents) {
  plat::init(windowed_sdl());
  ASSERT_TRUE(plat::display_available());
  int dw = 0, dh = 0;
  plat::desktop_size(dw, dh);
  EXPECT_GT(dw, 0);
  EXPECT_GT(dh, 0);

  // The 640 x 480 screen stretched to a 1280 x 960 window.
  ASSERT_TRUE(plat::open_window(1280, 960, 640, 480, 32, "Caf\xe9 test"));
  EXPECT_TRUE(plat::window_open());
  SDL_Window* win = layer_window();
  ASSERT_NE(win, nullptr);
  EXPECT_TRUE(SDL_GetWindowFlags(win) & SDL_WINDOW_BORDERLESS);
  // A new window stays hidden until show_window, so both flags are checked around that call.
  EXPECT_TRUE(SDL_GetWindowFlags(win) & SDL_WINDOW_HIDDEN);
  EXPECT_STREQ(SDL_GetWindowTitle(win), "Caf\xc3\xa9 test");
  plat::show_window();
  EXPECT_FALSE(SDL_GetWindowFlags(win) & SDL_WINDOW_HIDDEN);
  int ww = 0, wh = 0;
  SDL_GetWindowSize(win, &ww, &wh);
  EXPECT_EQ(ww, 1280);
  EXPECT_EQ(wh, 960);
  int sw = 0, sh = 0;
  plat::display_size(sw, sh);
  EXPECT_EQ(sw, dw);  // windowed: the desktop's mode, not the screen
  EXPECT_EQ(sh, dh);

  plat::Surface& bb = plat::back_buffer();
  ASSERT_EQ(bb.w, 640);
  // Back buffer pixel (20, 10) doubles to window columns 40..41 and rows 20..21. Column 42 belongs
  // to the next pixel and must stay pure black: the scaling may not blend neighbours.
  bb.px[size_t(10) * 640 + 20] = 0xFF123456u;
  plat::flip();
  EXPECT_EQ(presented_pixel(40, 20) & 0xFFFFFF, 0x123456u);
  EXPECT_EQ(presented_pixel(41, 21) & 0xFFFFFF, 0x123456u);
  EXPECT_EQ(presented_pixel(42, 20) & 0xFFFFFF, 0u);

  // Closing the window ends the demo like the exit key.
  EXPECT_FALSE(plat::quit_requested());
  // Pushing the event changes nothing by itself. The quit request appears once poll_window_events
  // takes the event from the queue, and its false return tells the caller to stop.
  SDL_Event q{};
  q.type = SDL_QUIT;
  SDL_PushEvent(&q);
  EXPECT_FALSE(plat::poll_window_events());
  EXPECT_TRUE(plat::quit_requested());
  plat::close_screen();
  EXPECT_FALSE(plat::window_open());
}

// A window of another aspect than the screen keeps the screen's aspect, with
// black bars, as full screen does: 640 x 480 in 800 x 300 is 400 x 300 at x 200.
TEST_P(LayerPresent, SdlWindowOfAnotherAspectKeepsTheScreensAspect) {
  plat::init(windowed_sdl());
  ASSERT_TRUE(plat::display_available());
  // The scale is the smaller of 800/640 = 1.25 and 300/480 = 0.625, which gives 400 x 300 in
  // columns 200..599.
  ASSERT_TRUE(plat::open_window(800, 300, 640, 480, 32, "bars"));
  plat::back_buffer().px.assign(size_t(640) * 480, 0xFFFFFFFFu);
  plat::flip();
  // The samples stay a few pixels off the edges at 200 and 600, so a rounding difference of a
  // pixel between the two ways of presenting does not matter.
  for (int x : {202, 400, 597}) EXPECT_EQ(presented_pixel(x, 150) & 0xFFFFFF, 0xFFFFFFu) << x;
  for (int x : {5, 197, 603, 795}) EXPECT_EQ(presented_pixel(x, 150) & 0xFFFFFF, 0u) << x;
  // Full screen and back: the frame follows the window's new size.
  for (int round = 0; round < 2; ++round) {
    // The first round enters full screen, the second returns. The back buffer is not filled again,
    // so its white must survive both changes, and the events are polled before the flip so that
    // the new size is known.
    ASSERT_TRUE(plat::toggle_fullscreen());
    plat::poll_window_events();
    plat::flip();
    int ww = 0, wh = 0;
    SDL_GetWindowSizeInPixels(layer_window(), &ww, &wh);
    EXPECT_EQ(presented_pixel(ww / 2, wh / 2) & 0xFFFFFF, 0xFFFFFFu) << ww << "x" << wh;
  }
  plat::close_screen();
}

// Titles are Windows ANSI text: 0x80..0x9F are the code page's letters and
// signs, not control characters.
TEST(Cp1252, TitlesConvertWithTheWindowsTable) {
  // Expected values are UTF-8 bytes: 0x80 is the euro sign, while 0xE9 keeps its Latin-1 meaning.
  // Codes the table leaves unassigned become U+FFFD instead of being dropped, so the text keeps
  // its length in characters.
  struct Case {
    const char* in;
    const char* utf8;
  };
  const Case cases[] = {
      {"Caf\xe9", "Caf\xc3\xa9"},
      {"\x80 5", "\xe2\x82\xac 5"},
      {"\x93hi\x94 \x96 \x85", "\xe2\x80\x9chi\xe2\x80\x9d \xe2\x80\x93 \xe2\x80\xa6"},
      {"\x9f\x8a", "\xc5\xb8\xc5\xa0"},
      {"\x81\x9d", "\xef\xbf\xbd\xef\xbf\xbd"}};  // unassigned
  for (const Case& c : cases) EXPECT_EQ(plat::cp1252_to_utf8(c.in), c.utf8) << c.in;
  EXPECT_EQ(plat::json_quote("\x80\x99\xe9"), "\"\\u20ac\\u2122\\u00e9\"");
}

// The colour depth belongs to full screens: a window asked for at depth 16
// (low quality ticked, then windowed) still shows every colour exactly.
TEST_P(LayerPresent, SdlWindowAtDepth16KeepsFullDepth) {
  plat::init(windowed_sdl());
  ASSERT_TRUE(plat::display_available());
  ASSERT_TRUE(plat::open_window(640, 480, 640, 480, 16, "\x93low\x94"));
  EXPECT_STREQ(SDL_GetWindowTitle(layer_window()), "\xe2\x80\x9clow\xe2\x80\x9d");
  // This colour would change in all three channels if it were cut to 16 bits, to 8C4D29 as in the
  // full screen test below, so an exact match proves that no reduction took place.
  plat::back_buffer().px.assign(size_t(640) * 480, 0xFF8F4F2Fu);
  plat::flip();
  EXPECT_EQ(presented_pixel(320, 240) & 0xFFFFFF, 0x8F4F2Fu);
  plat::close_screen();
}

TEST_P(LayerPresent, SdlFullScreenAtDepth16ShowsFiveSixFive) {
  // The picture must be the same whether the display mode is switched or the desktop's mode is
  // kept.
  for (bool mode_switch : {false, true}) {
    plat::Options o = windowed_sdl();
    o.mode_switch = mode_switch;
    plat::init(o);
    ASSERT_TRUE(plat::display_available());
    ASSERT_TRUE(plat::open_fullscreen(640, 480, 16, "full"));
    EXPECT_FALSE(plat::window_open());
    int w = 0, h = 0;
    plat::display_size(w, h);
    EXPECT_EQ(w, 640);  // full screen: the screen size
    EXPECT_EQ(h, 480);
    // When five or six bits are widened to eight again, the top bits fill the gap: 10001 becomes
    // 10001100, 0x8C. Filling with zeros would give 0x88, and white would no longer stay white.
    plat::back_buffer().px.assign(size_t(640) * 480, 0xFF8F4F2Fu);
    plat::flip();
    SDL_Window* win = layer_window();
    ASSERT_NE(win, nullptr);
    // The window may be larger than 640 x 480 or of another shape, with bars at the sides. Its
    // centre lies inside the picture in any case.
    int ww = 0, wh = 0;
    SDL_GetWindowSizeInPixels(win, &ww, &wh);
    // 0x8F -> 10001 -> 0x8C; 0x4F -> 010011 -> 0x4D; 0x2F -> 00101 -> 0x29
    EXPECT_EQ(presented_pixel(ww / 2, wh / 2) & 0xFFFFFF, 0x8C4D29u) << mode_switch;
  }
}

TEST_F(Layer, FlipHoldsToTheCap) {
  plat::init(windowed_sdl());
  ASSERT_TRUE(plat::open_window(64, 48, 64, 48, 32, "pace"));
  plat::set_frame_cap(100);
  // The first flip is not timed; it gives the pacing a starting point.
  plat::flip();
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 5; ++i) plat::flip();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0)
          .count();
  // Five frames take 50 ms. One less is allowed because the clock is read just after the first
  // flip returns and the cast cuts fractions. There is no upper limit, since a busy machine may be
  // slower.
  EXPECT_GE(ms, 49);  // five frames at 100 per second, never faster
}

TEST_F(Layer, TestPatternRuns) {
  plat::init(windowed_sdl());
  EXPECT_EQ(plat::show_test_pattern(1), 0);
}

// ---------------------------------------------------------------------------
// Services
// ---------------------------------------------------------------------------

TEST_F(Layer, RandomIsSeededAndInRange) {
  // Draws `count` numbers in a row from the layer's one generator, so each call goes on where the
  // last one stopped unless a new seed comes between.
  auto draw = [](int n, int count) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(plat::random_int(n));
    return v;
  };
  plat::init(headless());
  plat::seed_random(1234);
  const auto a = draw(1000, 200);
  plat::seed_random(1234);
  EXPECT_EQ(draw(1000, 200), a);
  plat::seed_random(1235);
  EXPECT_NE(draw(1000, 200), a);

  // Options::seed wins over seed_random.
  plat::init(headless(7, true));
  const auto b = draw(1000, 50);
  // A new init starts the sequence for seed 7 again. The later seed_random(99) must have no
  // effect, since the seed was fixed in the options.
  plat::init(headless(7, true));
  plat::seed_random(99);
  EXPECT_EQ(draw(1000, 50), b);

  // 0..n inclusive, every value reached.
  std::set<int> seen;
  // With 181 possible values, 20000 draws give about 110 of each, so a missing value means a wrong
  // range and not bad luck. The fixed seed also makes the outcome the same in each run.
  for (int v : draw(180, 20000)) {
    ASSERT_GE(v, 0);
    ASSERT_LE(v, 180);
    seen.insert(v);
  }
  EXPECT_EQ(seen.size(), 181u);
  // Zero and negative limits give 0 instead of dividing by zero or leaving the range.
  EXPECT_EQ(plat::random_int(0), 0);
  EXPECT_EQ(plat::random_int(-5), 0);
  // The inclusive range 0..INT_MAX has 2^31 values, one more than an int can count; computing n +
  // 1 in int would overflow.
  for (int v : draw(INT_MAX, 100)) EXPECT_GE(v, 0);
}

TEST_F(Layer, StartFileRefusesNamesOutsideTheDirectory) {
  plat::Options o = headless();
  o.start_programs = true;  // what is refused here is refused even then
  plat::init(o);
  Scratch s;
  Scratch outside;
  s.write("doc.txt", "hello");
  fs::create_directory(s.dir / "sub");
  outside.write("evil.sh", "#!/bin/sh\n", true);
  // The link lies inside the directory, but its target is an executable outside it. Checking the
  // name alone would accept it; the path has to be resolved first.
  fs::create_symlink(outside.dir / "evil.sh", s.dir / "link.sh");
  const std::string dir = s.dir.string() + "/";
  // The list mixes climbing out with either slash, absolute and drive paths, a missing file, and
  // names that end at the directory itself, such as the empty one.
  for (const char* name :
       {"", "/bin/true", "../x", "sub/../../x", "sub\\..\\..\\x", "..", "C:\\demo\\x.exe", "c:x",
        "missing.exe", "link.sh", "sub/../doc.txt/.."}) {
    EXPECT_FALSE(plat::start_file(dir, name)) << "name \"" << name << "\"";
  }
  // Never the running program, nor the demo's own file under any name.
  const fs::path self = plat::program_path();
  EXPECT_FALSE(plat::start_file(self.parent_path().string(), self.filename().string()));
  s.write("demo.sh", "#!/bin/sh\necho started > marker\n", true);
  // A hard link has its own path and nothing to resolve, so comparing paths cannot tell that
  // again.sh is the demo's file; the file's identity has to be compared.
  fs::create_hard_link(s.dir / "demo.sh", s.dir / "again.sh");
  for (const char* name : {"demo.sh", "again.sh", "sub/../demo.sh"})
    EXPECT_FALSE(plat::start_file(dir, name, (s.dir / "demo.sh").string())) << name;
  // A script started by mistake runs on its own, so it gets a moment to write its marker before
  // the marker's absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(fs::exists(s.dir / "marker"));
}

TEST_F(Layer, StartFileRunsAnExecutableInTheDirectory) {
  plat::Options o = headless();
  o.start_programs = true;  // the program's own image
  plat::init(o);
  Scratch s;
  // Started without a shell, in the program directory, with a Windows-style name.
  s.write("bin/after.sh", "#!/bin/sh\necho started > marker\n", true);
  // The marker is expected beside bin and not in it: the script writes to its working directory,
  // which must be the program directory passed here.
  ASSERT_TRUE(plat::start_file(s.dir.string(), "bin\\after.sh"));
  bool found = false;
  // start_file does not wait for the program to finish, so the marker is polled for, up to 500
  // times 10 ms, about five seconds.
  for (int i = 0; i < 500 && !found; ++i) {
    found = fs::exists(s.dir / "marker");
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(found);
}

// Documents and folders go to the desktop's opener (here a stand-in on PATH).
TEST_F(Layer, StartFileOpensDocumentsAndFoldersWithTheOpener) {
  // start_programs stays off: handing a document or folder to the opener does not need that
  // permission, unlike running a program.
  plat::init(headless());
  Scratch s;
  Scratch tools;
  tools.write("xdg-open", "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/opened\"\n", true);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (tools.dir.string() + ":" + old_path).c_str(), 1);
  s.write("doc.txt", "hello");
  fs::create_directory(s.dir / "pictures");
  const bool doc = plat::start_file(s.dir.string(), "doc.txt");
  const bool folder = plat::start_file(s.dir.string(), "pictures");
  // PATH is restored before the results are checked, since both openers have been started by then
  // and later tests need the old value.
  setenv("PATH", old_path.c_str(), 1);
  EXPECT_TRUE(doc);
  EXPECT_TRUE(folder);
  std::string opened;
  for (int i = 0; i < 500; ++i) {
    std::ifstream f(tools.dir / "opened");
    opened.assign(std::istreambuf_iterator<char>(f), {});
    // Waits for two complete lines. The openers are separate processes and may finish in either
    // order, so the checks below search for each path instead of comparing the whole text.
    if (std::count(opened.begin(), opened.end(), '\n') == 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The opener is given the resolved path, which differs from s.dir if the temporary directory is
  // itself reached through a link.
  const std::string real = fs::canonical(s.dir).string();
  EXPECT_NE(opened.find(real + "/doc.txt\n"), std::string::npos) << opened;
  EXPECT_NE(opened.find(real + "/pictures\n"), std::string::npos) << opened;
}

TEST_F(Layer, PrivateTempDirLivesUntilShutdown) {
  plat::init(headless());
  const std::string d = plat::private_temp_dir();
  ASSERT_FALSE(d.empty());
  // The trailing slash is part of the contract: callers append a file name directly, as is done
  // below.
  EXPECT_EQ(d.back(), '/');
  EXPECT_TRUE(fs::is_directory(d));
  EXPECT_EQ(plat::private_temp_dir(), d);
  std::ofstream(d + "Dedivi.gif") << "x";
  // The directory must go even though a file is left in it. TearDown calls shutdown once more, so
  // a second call has to be harmless.
  plat::shutdown();
  EXPECT_FALSE(fs::exists(d));
}

TEST_F(Layer, ProgramPathAndWarnings) {
  // Tied to the name of the test executable: renaming that target breaks this check.
  EXPECT_EQ(fs::path(plat::program_path()).filename(), "test_platform_sys");
  plat::Options o = headless();
  o.quiet = false;
  plat::init(o);
  ::testing::internal::CaptureStderr();
  // Control bytes and the line break come out as visible escapes, so one warning stays one line
  // and cannot drive the terminal. The quotes pass unchanged.
  plat::warn("version \"\x1b]0;owned\x07\"\ntwo");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "copperline: warning: version \"\\x1b]0;owned\\x07\"\\ntwo\n");
  plat::init(headless());
  ::testing::internal::CaptureStderr();
  plat::warn("hidden");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

// Text for the terminal: controls and broken UTF-8 escaped, the rest kept.
TEST(TerminalSafe, EscapesControlsAndBrokenUtf8) {
  // The text with a NUL is given its length, or it would end at that byte. Some literals are split
  // because a hex escape takes in all hex digits after it: \x9b followed directly by 31 would be
  // read as one number.
  const std::pair<std::string, std::string> cases[] = {
      {"plain text 123 \\ \"q\"", "plain text 123 \\ \"q\""},
      {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"\x7f", "\\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xb5"},
      {"\xc2\x9b"
       "31m",
       "\\xc2\\x9b"
       "31m"},  // C1 CSI written as UTF-8
      {"\x9b"
       "31m \xe9t\xe9",
       "\\x9b"
       "31m \\xe9t\\xe9"},  // raw C1, Latin-1
      {"\xc0\xaf \xed\xa0\x80 \xe2\x82",
       "\\xc0\\xaf \\xed\\xa0\\x80 \\xe2\\x82"},  // overlong, surrogate, cut
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(plat::terminal_safe(in), out) << out;
}

// ---------------------------------------------------------------------------
// Audio
// ---------------------------------------------------------------------------

TEST_F(Layer, WavWriterPullsTheCallback) {
  plat::init(headless());
  Scratch s;
  int16_t next = 0;
  // Writes n on the left and -n on the right. `next` lives outside the callback and runs on from
  // pull to pull, so a lost, repeated or swapped block shows up as a wrong sample.
  plat::AudioPull ramp = [&](int16_t* out, int frames) {
    for (int i = 0; i < frames; ++i) {
      out[2 * i] = next;
      out[2 * i + 1] = int16_t(-next);
      ++next;
    }
  };
  const std::string path = (s.dir / "out.wav").string();
  ASSERT_TRUE(plat::write_wav(path, ramp, 10000));  // more than one pull
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // 10000 frames of two 16-bit samples make 40000 bytes after a 44-byte header.
  ASSERT_EQ(b.size(), 44u + 40000u);
  auto u32 = [&](size_t o) {
    return uint32_t(b[o] | b[o + 1] << 8 | b[o + 2] << 16 | b[o + 3] << 24);
  };
  auto u16 = [&](size_t o) { return uint16_t(b[o] | b[o + 1] << 8); };
  EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
  // The RIFF size counts all that follows its own field: 36 header bytes and the data.
  EXPECT_EQ(u32(4), 36u + 40000u);
  EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(u32(16), 16u);
  EXPECT_EQ(u16(20), 1);  // PCM
  EXPECT_EQ(u16(22), 2);  // stereo
  EXPECT_EQ(u32(24), 44100u);
  EXPECT_EQ(u32(28), 176400u);
  EXPECT_EQ(u16(32), 4);
  EXPECT_EQ(u16(34), 16);
  EXPECT_EQ(std::memcmp(b.data() + 36, "data", 4), 0);
  EXPECT_EQ(u32(40), 40000u);
  // The first and last frames, and the two on either side of 4096, where an error between blocks
  // of that size would show.
  for (int i : {0, 4095, 4096, 9999}) {
    EXPECT_EQ(int16_t(u16(44 + size_t(i) * 4)), int16_t(i));
    EXPECT_EQ(int16_t(u16(46 + size_t(i) * 4)), int16_t(-i));
  }

  // A negative length counts as zero, and then the empty callback is not called. The path is the
  // same as before, so the size of 44 also shows that the old contents were cut off.
  ASSERT_TRUE(plat::write_wav(path, nullptr, -5));  // nothing to pull: an empty file
  EXPECT_EQ(fs::file_size(path), 44u);
  EXPECT_FALSE(plat::write_wav((s.dir / "no/such/dir.wav").string(), ramp, 10));
}

TEST_F(Layer, AudioDeviceIsPulled) {
  plat::init(headless());
  EXPECT_FALSE(plat::audio_open([](int16_t*, int) {}));  // headless: the WAV writer pulls
  // Muting refuses the device even on the SDL back end, which would otherwise open one.
  plat::Options mute = windowed_sdl();
  mute.mute = true;
  plat::init(mute);
  EXPECT_FALSE(plat::audio_open([](int16_t*, int) {}));

  plat::init(windowed_sdl());
  // Atomic because the callback adds to it on SDL's audio thread while this thread reads it.
  std::atomic<int> frames{0};
  ASSERT_TRUE(plat::audio_open([&](int16_t*, int n) { frames += n; }));
  EXPECT_TRUE(plat::audio_is_open());
  for (int i = 0; i < 300 && frames.load() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GT(frames.load(), 0);
  // The callback holds a reference to `frames`, a local that is gone before TearDown runs, so the
  // device has to be closed here.
  plat::audio_close();
  EXPECT_FALSE(plat::audio_is_open());
}

// ---------------------------------------------------------------------------
// Movies
// ---------------------------------------------------------------------------

// Packs LZW codes of a fixed width, least significant bit first.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0;
  // New bits go in above those still waiting. Codes 4, 1, 1 at width 3 add up to 4 + 8 + 64 = 0x4C
  // in nine bits: one byte is written and one bit stays in acc.
  void put(int code, int width) {
    acc |= uint32_t(code) << bits;
    bits += width;
    while (bits >= 8) {
      bytes.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  // Writes the last partial byte, its unused high bits zero. Call it once, after the last code;
  // bits left in acc would be lost without it.
  void finish() {
    if (bits > 0) bytes.push_back(uint8_t(acc));
  }
};

// A GIF with a four-colour table and one full-canvas image per frame. The LZW
// stream sends a clear code after every two pixels, so the code width stays 3.
std::vector<uint8_t> make_gif(int w, int h, const std::vector<std::vector<uint8_t>>& frames) {
  // Each frame holds w * h colour indices from 0 to 3. Larger values would collide with the codes
  // 4 (clear) and 5 (end) that the stream uses.
  std::vector<uint8_t> g = {'G', 'I', 'F', '8', '9', 'a'};
  auto u16 = [&](int v) {
    g.push_back(uint8_t(v));
    g.push_back(uint8_t(v >> 8));
  };
  u16(w);
  u16(h);
  g.insert(g.end(), {0x81, 0, 0});                                // global table of 4 colours
  g.insert(g.end(), {0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255});  // black red green blue
  g.insert(g.end(), {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0,
                     0, 0});  // loop forever
  for (const auto& px : frames) {
    g.insert(g.end(), {0x21, 0xF9, 4, 0x04, 10, 0, 0, 0});  // 0.1 s, keep the frame
    g.push_back(0x2C);
    u16(0);
    u16(0);
    u16(w);
    u16(h);
    g.push_back(0);
    g.push_back(2);  // LZW minimum code size
    BitWriter bw;
    for (size_t i = 0; i < px.size(); ++i) {
      // After a clear the next free table entry is 6. The first pixel adds none and the second
      // adds 6; a third would add 7, fill the 3-bit range and make the decoder read 4-bit codes.
      if (i % 2 == 0) bw.put(4, 3);  // clear
      bw.put(px[i], 3);
    }
    bw.put(5, 3);  // end of information
    bw.finish();
    // The data is cut into blocks of at most 255 bytes, since the length before each is a single
    // byte. An 8 x 8 frame has 97 codes, 291 bits, so its 37 bytes fit in one.
    for (size_t i = 0; i < bw.bytes.size(); i += 255) {
      const size_t n = std::min<size_t>(255, bw.bytes.size() - i);
      g.push_back(uint8_t(n));
      g.insert(g.end(), bw.bytes.begin() + ptrdiff_t(i), bw.bytes.begin() + ptrdiff_t(i + n));
    }
    // A block of length zero ends the image data.
    g.push_back(0);
  }
  g.push_back(0x3B);
  return g;
}

std::vector<uint8_t> two_frame_gif() {
  // The first frame is all red (index 1). The second is green on the left half, blue at the upper
  // right and black at the lower right, so a flipped or shifted picture shows at the corners.
  std::vector<uint8_t> red(64, 1), split(64);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) split[size_t(y * 8 + x)] = x < 4 ? 2 : (y < 4 ? 3 : 0);
  return make_gif(8, 8, {red, split});
}

TEST_F(Layer, MovieFromAnimatedGifLoops) {
  plat::init(headless());
  const auto gif = two_frame_gif();
  const int m = plat::movie_open_memory(gif.data(), gif.size());
  ASSERT_NE(m, 0);
  EXPECT_EQ(plat::movie_width(m), 8);
  EXPECT_EQ(plat::movie_height(m), 8);
  const int spr = plat::sprite_create(3, 2);  // resized to the movie's size
  ASSERT_NE(spr, 0);
  // Six renders from two frames: the third and fifth must show red again, so the movie has to go
  // back to its start by itself.
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(plat::movie_render_next(m, spr)) << "round " << round;
    const plat::Surface* s = plat::sprite_surface(spr);
    ASSERT_EQ(s->w, 8);
    ASSERT_EQ(s->h, 8);
    EXPECT_TRUE(s->keyed);
    EXPECT_EQ(s->at(0, 0), 0xFFFF0000u);
    EXPECT_EQ(s->at(7, 7), 0xFFFF0000u);
    // `s` is not fetched again: rendering the next frame writes into the same surface while the
    // size stays the same.
    ASSERT_TRUE(plat::movie_render_next(m, spr));
    EXPECT_EQ(s->at(0, 0), 0xFF00FF00u);
    EXPECT_EQ(s->at(3, 7), 0xFF00FF00u);
    EXPECT_EQ(s->at(4, 0), 0xFF0000FFu);
    EXPECT_EQ(s->at(7, 7), 0xFF000000u);
  }
  EXPECT_FALSE(plat::movie_render_next(m, 9999));  // no such sprite
  plat::movie_close(m);
  // A closed handle is still answered, with width 0 and a failed render.
  EXPECT_EQ(plat::movie_width(m), 0);
  EXPECT_FALSE(plat::movie_render_next(m, spr));
}

TEST_F(Layer, MovieFromFileAndDamagedMovies) {
  plat::init(headless());
  Scratch s;
  const auto gif = two_frame_gif();
  const fs::path p = s.write("Dedivi.gif", std::string(gif.begin(), gif.end()));
  const int m = plat::movie_open_file(p.string());
  ASSERT_NE(m, 0);
  EXPECT_EQ(plat::movie_width(m), 8);
  const int spr = plat::sprite_create(8, 8);
  EXPECT_TRUE(plat::movie_render_next(m, spr));

  // A movie of one frame keeps showing that frame.
  const auto one = make_gif(8, 8, {std::vector<uint8_t>(64, 3)});
  // The single frame is rendered three times, so reaching the end must neither fail nor clear the
  // sprite.
  const int still = plat::movie_open_memory(one.data(), one.size());
  ASSERT_NE(still, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(plat::movie_render_next(still, spr));
    EXPECT_EQ(plat::sprite_surface(spr)->at(5, 5), 0xFF0000FFu);
  }

  EXPECT_EQ(plat::movie_open_file((s.dir / "missing.gif").string()), 0);
  // Bytes that match no format, and no bytes at all, both give handle 0.
  const std::vector<uint8_t> junk(3000, 0x5A);
  EXPECT_EQ(plat::movie_open_memory(junk.data(), junk.size()), 0);
  EXPECT_EQ(plat::movie_open_memory(nullptr, 0), 0);
  auto huge = gif;  // a 20000 x 20000 canvas is refused before it is decoded
  // Bytes 6 to 9 hold the canvas width and height, low byte first: 20000 is 0x4E20, stored as
  // 0x20, 0x4E. The images inside still say 8 x 8, so the canvas size alone must cause the
  // refusal.
  huge[6] = huge[8] = uint8_t(20000 & 255);
  huge[7] = huge[9] = uint8_t(20000 >> 8);
  EXPECT_EQ(plat::movie_open_memory(huge.data(), huge.size()), 0);
  // Cut at every length: opens or not, but never crashes or hangs.
  for (size_t n = 1; n < gif.size(); n += 7) {
    const int c = plat::movie_open_memory(gif.data(), n);
    if (c == 0) continue;
    // Four renders are twice the frames of the whole file, so a shortened movie is taken past its
    // cut end and back to its start. The results are ignored, since either answer is acceptable.
    for (int i = 0; i < 4; ++i) plat::movie_render_next(c, spr);
    plat::movie_close(c);
  }
}

}  // namespace
