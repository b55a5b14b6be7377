#include <cmath>

#include "fixture.h"
#include "image/payload.h"

namespace cl::test {
namespace {

using FontText = TextTest;

// Where the first character's left edge lands, for each alignment.
TEST_F(FontText, AlignmentPlacesTheFirstCell) {
  put_font(1, font_png(16));
  struct Case {
    int align;
    int x;
    const char* text;
    int start;
  };
  const Case cases[] = {
      {0, 320, "HELLO", 320},  {1, 320, "HELLO", 280},
      {2, 320, "HELLO", 240},  {7, 100, "HELLO", 100},  // unknown alignments act as 0
      {1, 320, "HELLO!", 272},
  };
  for (const Case& c : cases) {
    clear();
    text::draw_font_text(1, 0, c.x, 50, c.text, c.align);
    EXPECT_EQ(at(c.start, 50), char_px('H', 0, 0)) << c.align << " " << c.text;
    EXPECT_EQ(at(c.start - 1, 50), kBlack) << c.align;
    EXPECT_EQ(at(c.start + 4 * 16 + 15, 65), char_px('O', 15, 15)) << c.align;
  }
  clear();
  text::draw_font_text(1, 0, 320, 50, "", 1);
  text::draw_font_text(1, 0, 320, 50, "", 2);
  for (uint32_t p : plat::back_buffer().px) ASSERT_EQ(p | kBlack, kBlack);
}

// Lower case uses the capitals' cells; characters outside the font leave a gap
// of one cell; black pixels are see-through.
TEST_F(FontText, CaseGapsAndTransparency) {
  put_font(1, font_png(16));
  clear();
  plat::buffer_clear(0x0000FF);  // red behind the text
  text::draw_font_text(1, 0, 0, 0, "ab~c\x01z", 0);
  const uint32_t red = plat::colour_to_pixel(0x0000FF);
  EXPECT_EQ(at(0, 0), char_px('A', 0, 0));
  EXPECT_EQ(at(16 + 3, 4), char_px('B', 3, 4));
  EXPECT_EQ(at(32 + 8, 8), red);  // '~' (126) lies past the cells: nothing drawn
  EXPECT_EQ(at(48, 0), char_px('C', 0, 0));
  EXPECT_EQ(at(64 + 8, 8), red);  // code 1
  EXPECT_EQ(at(80, 15), char_px('Z', 0, 15));
  text::draw_font_text(1, 0, 0, 100, "ABC Z", 0);  // the space cell is black
  EXPECT_EQ(at(48 + 8, 108), red);
}

// Rows and columns the picture lacks draw nothing; the rest of the text keeps its place.
TEST_F(FontText, CellsOutsideThePictureDrawNothing) {
  struct Case {
    int width, rows;
    char ch;
    bool drawn;
  };
  const Case cases[] = {
      {320, 3, '[', true},    // code 91: last cell of row 2
      {320, 3, '\\', false},  // code 92: row 3 is missing
      {320, 3, 'o', true},    // lower case: 'O' is in row 2
      {160, 4, 'J', true},    // cell 42: x = 32
      {160, 4, 'T', false},   // cell 52: x = 192, right of a 160-pixel picture
  };
  for (const Case& c : cases) {
    fx::init_library();
    cl::run().image = image::blank();
    put_font(1, font_png(16, c.width, c.rows));
    clear();
    const char t[3] = {c.ch, '5', 0};
    text::draw_font_text(1, 0, 0, 0, t, 0);
    const char up = (c.ch >= 'a' && c.ch <= 'z') ? char(c.ch - 32) : c.ch;
    EXPECT_EQ(at(5, 5), c.drawn ? char_px(up, 5, 5) : kBlack) << c.ch;
    EXPECT_EQ(at(16 + 5, 5), char_px('5', 5, 5)) << c.ch;
  }
}

TEST_F(FontText, LoadReplacesAndReleaseEmpties) {
  const auto png = font_png(8);
  text::load_font(0, 5, png.data(), png.size());
  const int first = cl::run().lib->fonts[0][5];
  ASSERT_NE(first, 0);
  text::load_font(0, 5, png.data(), png.size());
  EXPECT_FALSE(plat::sprite_exists(first));
  EXPECT_TRUE(plat::sprite_exists(cl::run().lib->fonts[0][5]));
  text::release_font(0, 5);
  EXPECT_EQ(cl::run().lib->fonts[0][5], 0);
  text::release_font(0, 5);  // empty: nothing happens
  // Replacing a drawn font with another of the same size draws the new one.
  put_font(1, font_png(16));
  clear();
  text::draw_font_text(1, 0, 0, 0, "A ", 0);
  EXPECT_EQ(at(16 + 5, 5), kBlack);
  std::vector<uint8_t> white;
  ASSERT_TRUE(plat::encode_png(plat::Surface(320, 64, 0xFFFFFFFFu), white));
  text::load_font(1, 0, white.data(), white.size());
  text::draw_font_text(1, 0, 0, 0, "A ", 0);
  EXPECT_EQ(at(16 + 5, 5), 0xFFFFFFFFu);
  const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  text::load_font(0, 5, junk, sizeof junk);
  EXPECT_EQ(cl::run().lib->fonts[0][5], 0);
  // A packed font area is unpacked before it is decoded.
  const auto packed = image::pack_payload(png.data(), png.size());
  cl::run().image.put(Block::F08, 8, packed.data(), packed.size());
  text::build_font(0);
  EXPECT_NE(cl::run().lib->fonts[0][0], 0);
}

// ---------------------------------------------------------------------------

class Scrollers : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    put_font(1, font_png(16));
    put_font(2, font_png(32));
  }
  static const text::Scroller& sc(int kind, int entry) { return text::scroller(kind, entry); }
  static const plat::Surface& strip(int kind, int entry) {
    return *plat::sprite_surface(sc(kind, entry).strip);
  }
  static void frame(void (*draw)()) {
    clear();
    draw();
  }
};

TEST_F(Scrollers, StandingTopLineIsCentredWithItsSpace) {
  cl::run().lib->texts[1] = "HELLO";
  cl::run().settings.sw.top_line = 1;
  cl::run().settings.top_y = 20;
  text::create_scrollers(15);
  EXPECT_EQ(sc(1, 1).strip, 0);  // a standing line has no scroller
  frame(text::draw_top_line);
  EXPECT_EQ(at(239, 30), kBlack);
  EXPECT_EQ(at(240, 20), char_px('H', 0, 0));
  EXPECT_EQ(at(399, 51), char_px('O', 31, 31));
  EXPECT_EQ(at(400, 30), kBlack);
  // The bottom line: 16-pixel font about 320 + 8.
  cl::run().lib->texts[4] = "AB";
  cl::run().settings.bottom_y = 400;
  frame(text::draw_bottom_line);
  EXPECT_EQ(at(304, 400), char_px('A', 0, 0));
  EXPECT_EQ(at(335, 415), char_px('B', 15, 15));
}

TEST_F(Scrollers, StripFillsFromBeyondTheRightEdge) {
  cl::run().lib->texts[2] = "HI";
  cl::run().settings.sw.scroller1 = 1;
  cl::run().settings.scroller1_y = -1;
  text::create_scrollers(1);
  EXPECT_EQ(cl::run().settings.scroller1_y, 232);  // default resolved at creation
  EXPECT_EQ(strip(0, 0).w, 672);
  EXPECT_EQ(strip(0, 0).h, 16);
  EXPECT_EQ(sc(0, 0).pen_x, 640);
  EXPECT_EQ(sc(0, 0).text_length, 3);
  frame(text::draw_scroller1);
  EXPECT_EQ(strip(0, 0).at(640, 0), char_px('H', 0, 0));
  EXPECT_EQ(strip(0, 0).at(671, 15), char_px('I', 15, 15));
  EXPECT_EQ(strip(0, 0).at(639, 8), kBlack);
  for (uint32_t p : plat::back_buffer().px) ASSERT_EQ(p | kBlack, kBlack);
  // Frame 41 paints the text at 600 and shows it there (no wave: height 0).
  for (int f = 2; f <= 41; ++f) frame(text::draw_scroller1);
  EXPECT_EQ(at(600, 232), char_px('H', 0, 0));
  EXPECT_EQ(at(599, 232), kBlack);
}

// The pen walks left; each time it passes -16 the next character comes first,
// and after the appended space the text starts over beyond the right edge.
TEST_F(Scrollers, PenAndPositionCycleThroughTheText) {
  cl::run().lib->texts[2] = "HI";
  cl::run().settings.sw.scroller1 = 1;
  text::create_scrollers(1);
  int frames = 0;
  while (sc(0, 0).pen_x > -16) {
    frame(text::draw_scroller1);
    ++frames;
  }
  EXPECT_EQ(frames, 656);
  EXPECT_EQ(sc(0, 0).position, 1);
  frame(text::draw_scroller1);
  EXPECT_EQ(sc(0, 0).position, 2);
  EXPECT_EQ(sc(0, 0).pen_x, -1);
  for (int f = 0; f < 32; ++f) frame(text::draw_scroller1);
  EXPECT_EQ(sc(0, 0).position, 1);
  EXPECT_EQ(sc(0, 0).pen_x, 656);
  // The space wiped the trail: nothing is left in the visible part of the strip.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 656; ++x) ASSERT_EQ(strip(0, 0).at(x, y), kBlack) << x << "," << y;
}

TEST_F(Scrollers, TextLineSpeedIgnoresItsSign) {
  cl::run().lib->texts[4] = "ABC";
  cl::run().settings.sw.bottom_line = 1;
  cl::run().settings.bottom_scrolls = 1;
  cl::run().settings.bottom_y = 300;
  for (int speed : {3, -3, 0}) {
    cl::run().settings.bottom_speed = speed;
    text::create_scrollers(4);
    for (int f = 0; f < 10; ++f) frame(text::draw_bottom_line);
    EXPECT_EQ(sc(0, 1).pen_x, 640 - 10 * std::abs(speed)) << speed;
  }
  text::free_scrollers(4);
  EXPECT_EQ(sc(0, 1).strip, 0);
  EXPECT_EQ(sc(0, 1).text_length, 0);
  frame(text::draw_bottom_line);  // a freed scroller draws nothing
}

// Faster than a cell per frame the text still moves by its speed, cycles, and
// leaves no trail behind its end.
TEST_F(Scrollers, SpeedAboveTheCellSize) {
  cl::run().lib->texts[4] = "HI";
  cl::run().settings.sw.bottom_line = 1;
  cl::run().settings.bottom_scrolls = 1;
  cl::run().settings.bottom_speed = 40;
  cl::run().settings.bottom_y = 300;
  text::create_scrollers(4);
  auto h_x = [] {
    for (int x = 0; x < 640; ++x)
      if (at(x, 300) == char_px('H', 0, 0)) return x;
    return -1;
  };
  int last = -1, restarts = 0;
  for (int f = 0; f < 60; ++f) {
    const int before = sc(0, 1).position;
    frame(text::draw_bottom_line);
    ASSERT_GE(sc(0, 1).pen_x, -16);
    ASSERT_LE(sc(0, 1).pen_x, 672);
    if (sc(0, 1).position < before) ++restarts;
    const int x = h_x();
    if (x >= 0 && last >= 0 && x < last) {
      EXPECT_EQ(x, last - 40) << f;
    }
    if (x >= 0 && x < 500) {
      // Right of the text's end (H, I, space) the strip holds nothing.
      for (int xx = x + 48; xx < 640; ++xx) ASSERT_EQ(at(xx, 305), kBlack) << f << " " << xx;
    }
    last = x;
  }
  EXPECT_GE(restarts, 2);
  // Absurd speeds neither overflow nor stick.
  text::set_scroller_speed(0, 1, INT32_MIN);
  for (int f = 0; f < 5; ++f) frame(text::draw_bottom_line);
  EXPECT_EQ(sc(0, 1).speed, INT32_MAX);
  EXPECT_GE(sc(0, 1).pen_x, -16);
}

// Expected screen y of the wave slice at column c with the given first-slice phase.
int slice_y(int y, int64_t phase, int c, int amplitude) {
  const double p = double((phase + c) % 720);
  const float shift = float(std::sin(p * double(fx::kPi) / 360.0)) * float(amplitude);
  return cl::round_even(double(y) + double(shift));
}

// Checks that screen column c shows strip column c + 1, shifted by the wave.
void expect_wave(const plat::Surface& strip, int y, int64_t phase, int amplitude) {
  int checked = 0;
  for (int c = 0; c < 639; c += 7) {
    const int dy = slice_y(y, phase, c, amplitude);
    for (int r = 0; r < strip.h; r += 5) {
      const uint32_t want = strip.at(c + 1, r);
      if (want == kBlack) continue;
      ASSERT_EQ(plat::back_buffer().at(c, dy + r) | kBlack, want) << "column " << c << " row " << r;
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

TEST_F(Scrollers, WaveShiftsEachColumnBySine) {
  cl::run().lib->texts[3] = std::string(60, 'M');
  cl::run().settings.sw.scroller2 = 1;
  cl::run().settings.scroller2_y = 200;
  cl::run().settings.scroller2_wave_height = 40;
  cl::run().settings.scroller2_wave_speed = 0;  // a standing wave
  text::create_scrollers(2);
  for (int f = 0; f < 700; ++f) frame(text::draw_scroller2);
  expect_wave(strip(1, 0), 200, 0, 40);
  EXPECT_EQ(sc(1, 0).phase, 0.0);

  // Scroller 1's wave speed enters negated: crests travel left.
  cl::run().lib->texts[2] = std::string(60, 'W');
  cl::run().settings.sw.scroller1 = 1;
  cl::run().settings.scroller1_y = 100;
  cl::run().settings.scroller1_wave_height = 12;
  cl::run().settings.scroller1_wave_speed = 5;
  text::create_scrollers(1);
  for (int f = 0; f < 700; ++f) frame(text::draw_scroller1);
  EXPECT_EQ(sc(0, 0).phase_speed, -5.0f);
  expect_wave(strip(0, 0), 100, ((-5 * 699) % 720 + 720) % 720, 12);
}

// The phase grows without bound; far beyond single precision the wave is still exact.
TEST_F(Scrollers, WavePhaseStaysExactOverLongRuns) {
  cl::run().lib->texts[3] = std::string(60, 'M');
  cl::run().settings.sw.scroller2 = 1;
  cl::run().settings.scroller2_y = 200;
  cl::run().settings.scroller2_wave_height = 40;
  text::create_scrollers(2);
  text::set_scroller_wave(1, 0, 1, 1.0f, 40, 10000007.0f);  // 1e7 units a frame
  for (int f = 0; f < 699; ++f) frame(text::draw_scroller2);
  frame(text::draw_scroller2);
  expect_wave(strip(1, 0), 200, int64_t(699) * 10000007 % 720, 40);
  // Absurd heights and steps throw the slices off the screen, nothing worse.
  for (float step : {1.0f, 0.37f}) {
    text::set_scroller_wave(1, 0, 1, step, INT32_MAX, 3.0f);
    for (int f = 0; f < 3; ++f) frame(text::draw_scroller2);
    text::set_scroller_wave(1, 0, 3, step, INT32_MIN, -1e30f);
    for (int f = 0; f < 3; ++f) frame(text::draw_scroller2);
  }
}

}  // namespace
}  // namespace cl::test
