// 2D drawing: plot, lines, filled circles and the 8 x 8 text.
#include <climits>
#include <set>

#include "gfx_fixture.h"
#include "gfx/sprite_state.h"

namespace cl::test {
namespace {

using plat::pack_rgb;
// Clearing with colour 0 leaves opaque black, so "unlit" means this full value, alpha included.
constexpr uint32_t kBlack = 0xFF000000u;

// Returns positions as a set, so drawing order does not matter. The offset moves them into another
// buffer's coordinates before comparing.
std::set<std::pair<int, int>> lit(const plat::Surface& s, int ox = 0, int oy = 0) {
  std::set<std::pair<int, int>> out;
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x)
      if (s.at(x, y) != kBlack) out.insert({x + ox, y + oy});
  return out;
}

// Cutting a line at the buffer edge must not change its slope or rounding. That is tested by
// drawing the line whole in a large buffer and comparing the part that falls in the small one.
TEST_F(Gfx, LinesIncludeBothEndsAndAreCutExactly) {
  // Short lines, both directions: every pixel of a connected run, ends included.
  const int small = plat::sprite_create(20, 20);
  plat::buffer_select(small);
  for (auto [x1, y1, x2, y2] : {std::array{2, 3, 15, 7},
                                {15, 7, 2, 3},
                                {4, 1, 6, 18},
                                std::array{5, 5, 5, 5},
                                {0, 19, 19, 0}}) {
    plat::buffer_clear(0);
    plat::line(x1, y1, x2, y2, 0xFFFFFF);
    auto px = lit(*plat::sprite_surface(small));
    EXPECT_TRUE(px.count({x1, y1}) && px.count({x2, y2})) << x1 << "," << y1;
    // A connected line lights one pixel per step along its longer axis: from (2, 3) to (15, 7)
    // that is 13 + 1 = 14, and a single point gives 1.
    EXPECT_EQ(px.size(), size_t(std::max(std::abs(x2 - x1), std::abs(y2 - y1)) + 1));
  }
  // A line from far outside lights the same pixels as on a buffer big enough for all of it.
  const int big = plat::sprite_create(3200, 1400);
  const int win = plat::sprite_create(100, 80);
  for (auto [x1, y1, x2, y2] : {std::array{-1000, -500, 1500, 700},
                                {1800, -300, -900, 600},
                                {50, -480, 20, 800},
                                {-1000, 40, 2000, 41}}) {
    plat::buffer_select(big);
    plat::buffer_clear(0);
    // The shift by (1000, 500) makes all the end points non-negative. The largest become x = 3000
    // and y = 1300, inside 3200 x 1400, so this reference line is never cut.
    plat::line(x1 + 1000, y1 + 500, x2 + 1000, y2 + 500, 0xFFFFFF);
    plat::buffer_select(win);
    plat::buffer_clear(0);
    plat::line(x1, y1, x2, y2, 0xFFFFFF);
    auto want = lit(*plat::sprite_surface(big), -1000, -500);
    // Keeps only what the 100 x 80 window can show.
    std::erase_if(want, [](auto p) {
      return p.first < 0 || p.first >= 100 || p.second < 0 || p.second >= 80;
    });
    EXPECT_EQ(lit(*plat::sprite_surface(win)), want) << x1 << "," << y1 << " " << x2 << "," << y2;
  }
  // Extreme coordinates end at once without touching memory outside.
  plat::line(INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0xFFFFFF);
  // The distance between these ends is 2^32 - 1, too large for a 32-bit int.
  plat::line(INT_MAX, 0, INT_MIN, 79, 0xFFFFFF);
  plat::line(INT_MIN, INT_MAX, INT_MIN, INT_MIN, 0xFFFFFF);
}

// The centre is a grid corner, not a pixel centre. For radius 1 the four pixels around it have
// centres 0.71 away and are lit; the next ones are 1.58 away.
TEST_F(Gfx, FilledCirclesArePixelCentresWithinTheRadius) {
  const int s = plat::sprite_create(30, 30);
  plat::buffer_select(s);
  plat::circle_filled(10, 10, 1, 0xFFFFFF);
  EXPECT_EQ(lit(*plat::sprite_surface(s)),
            (std::set<std::pair<int, int>>{{9, 9}, {10, 9}, {9, 10}, {10, 10}}))
      << "radius 1 is a 2 x 2 box";
  for (int r : {2, 5, 9}) {
    plat::buffer_clear(0);
    plat::circle_filled(15, 14, r, 0x00FF00);
    std::set<std::pair<int, int>> want;
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 30; ++x)
        if ((x + 0.5 - 15) * (x + 0.5 - 15) + (y + 0.5 - 14) * (y + 0.5 - 14) <= r * r)
          want.insert({x, y});
    EXPECT_EQ(lit(*plat::sprite_surface(s)), want) << "r " << r;
    // With the centre on a grid corner the disc is symmetric in both axes, so its pixels come in
    // groups of four.
    EXPECT_EQ(want.size() % 4, 0u);
  }
  plat::buffer_clear(0);
  plat::circle_filled(-3, 28, 6, 0xFFFFFF);  // cut at two edges
  // Pixel (0, 29) has its centre at (0.5, 29.5): 3.5² + 1.5² = 14.5, within 36. Pixel (3, 29) is
  // 6.5 away across, and 42.25 is already too much.
  EXPECT_EQ(plat::sprite_surface(s)->at(0, 29), pack_rgb(255, 255, 255));
  EXPECT_EQ(plat::sprite_surface(s)->at(3, 29), kBlack);
  // Radius 0 and below draw nothing. A test on r * r alone would take -4 as 4 and light (4, 4).
  plat::circle_filled(5, 5, 0, 0xFFFFFF);
  plat::circle_filled(5, 5, -4, 0xFFFFFF);
  EXPECT_EQ(plat::sprite_surface(s)->at(4, 4), kBlack);
  // This circle does not reach the sprite, and the next one covers all of it. The colour 0xFF0000
  // has blue in its high byte, hence pure blue pixels.
  plat::circle_filled(INT_MAX, INT_MIN, INT_MAX, 0xFF);
  plat::circle_filled(0, 0, INT_MAX, 0xFF0000);
  for (uint32_t p : plat::sprite_surface(s)->px) ASSERT_EQ(p, pack_rgb(0, 0, 255));
}

TEST_F(Gfx, TextDrawsGlyphsOnAnOpaqueBox) {
  plat::buffer_clear(rgb(0, 0, 90));
  plat::draw_start();
  plat::text_colour(rgb(255, 255, 255));
  plat::text_background(rgb(1, 2, 3));
  plat::text_position(2, 1);
  plat::text_draw("A:");
  plat::draw_stop();
  const plat::Surface& b = plat::back_buffer();
  for (int i = 0; i < 2; ++i) {
    const uint8_t* g = plat::gfx::font_glyph("A:"[i]);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // Each glyph byte is one row, with the highest bit as its leftmost pixel. Clear bits are
        // painted in the background colour, not skipped.
        uint32_t want = (g[y] & (0x80 >> x)) ? pack_rgb(255, 255, 255) : pack_rgb(1, 2, 3);
        ASSERT_EQ(b.at(2 + 8 * i + x, 1 + y), want) << i << ":" << x << "," << y;
      }
  }
  // Two glyphs fill x 2..17 and y 1..8, so these are the first pixels right of and below the box.
  EXPECT_EQ(b.at(18, 1), pack_rgb(0, 0, 90));
  EXPECT_EQ(b.at(2, 9), pack_rgb(0, 0, 90));
  // Cut at the edges on every side.
  plat::text_position(-5, -3);
  plat::text_draw("WW");
  plat::text_position(636, 476);
  plat::text_draw("WW");
  // The first glyph's right edge would already pass INT_MAX, so adding the 8 pixel width in an int
  // would overflow.
  plat::text_position(INT_MAX - 3, 0);
  plat::text_draw("overflow");
  // The text placed at (636, 476) covers this corner with its first four rows and columns, and
  // must leave the pixel opaque.
  EXPECT_EQ(b.at(639, 479) >> 24, 0xFFu);
}

// Covers the 95 printable ASCII characters, of which only the space may be blank. A code without a
// glyph, such as 200, gets the very same pointer as '?'.
TEST(Font, EveryPrintableGlyphIsDistinct) {
  std::set<std::vector<uint8_t>> seen;
  for (int c = 32; c <= 126; ++c) {
    const uint8_t* g = plat::gfx::font_glyph(static_cast<unsigned char>(c));
    std::vector<uint8_t> rows(g, g + 8);
    EXPECT_TRUE(seen.insert(rows).second) << "glyph '" << char(c) << "' repeats another";
    if (c != ' ') {
      EXPECT_NE(rows, std::vector<uint8_t>(8, 0)) << char(c);
    }
  }
  EXPECT_EQ(plat::gfx::font_glyph(200), plat::gfx::font_glyph('?'));
}

}  // namespace
}  // namespace cl::test
