#include <utility>

#include "fixture.h"

namespace rt {
namespace {

using RasterBars = Screen;

int32_t rgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }

void build(int32_t colour, int32_t col_amp, int32_t col_step, int32_t row_amp, int32_t row_step,
           float speed) {
  cl::Settings& s = cl::run().settings;
  s.raster_colour = colour;
  s.raster_setting1 = col_amp;
  s.raster_setting2 = col_step;
  s.raster_setting3 = row_amp;
  s.raster_setting4 = row_step;
  s.raster_motion = speed;
  ras::raster_build();
}

TEST_F(RasterBars, ColourTableFollowsTheFourGradients) {
  struct Case {
    int32_t base;
    int entry;
    int32_t expected;
  };
  const Case cases[] = {
      // Pure red: every entry is pure red.
      {rgb(255, 0, 0), 0, rgb(255, 0, 0)},
      {rgb(255, 0, 0), 400, rgb(255, 0, 0)},
      {rgb(255, 0, 0), 700, rgb(255, 0, 0)},
      {rgb(255, 0, 0), 1000, rgb(255, 0, 0)},
      // Pure blue: black to blue, blue, blue to black, black.
      {rgb(0, 0, 255), 0, 0},
      {rgb(0, 0, 255), 128, rgb(0, 0, 128)},
      {rgb(0, 0, 255), 255, rgb(0, 0, 255)},
      {rgb(0, 0, 255), 256, rgb(0, 0, 255)},
      {rgb(0, 0, 255), 500, rgb(0, 0, 255)},
      {rgb(0, 0, 255), 501, rgb(0, 0, 255)},
      {rgb(0, 0, 255), 755, 0},
      {rgb(0, 0, 255), 756, 0},
      {rgb(0, 0, 255), 1000, 0},
      // Steps of exactly -0.5: halves go to even (121.5 -> 122, 120.5 -> 120).
      {rgb(0, 122, 0), 257, rgb(0, 122, 0)},
      {rgb(0, 122, 0), 259, rgb(0, 120, 0)},
      // Blue 0: entries 0..255 are one constant colour.
      {rgb(90, 40, 0), 17, rgb(90, 40, 0)},
      {rgb(90, 40, 0), 255, rgb(90, 40, 0)},
  };
  for (const Case& c : cases) {
    build(c.base, 0, 0, 0, 0, 0.0f);
    EXPECT_EQ(ras::raster_colours()[size_t(c.entry)], c.expected)
        << "base " << c.base << " entry " << c.entry;
  }
  // The table is one seamless cycle: entry 1000 equals entry 0.
  for (int32_t base : {rgb(0, 9, 47), rgb(200, 122, 90), rgb(13, 255, 1)}) {
    build(base, 0, 0, 0, 0, 0.0f);
    EXPECT_EQ(ras::raster_colours()[1000], ras::raster_colours()[0]) << base;
  }
}

// With both amplitudes 0 the area shows straight bands: texture row t holds
// entry 256 + t (the 512-row strip rectangle sits at y = -256), stretched
// over the 400 rows between the borders, the same in every column.
TEST_F(RasterBars, StraightBandsFillTheAreaBetweenTheBorders) {
  build(rgb(200, 122, 90), 0, 0, 0, 0, 0.0f);
  clear(rgb(0, 255, 0));
  ras::raster_draw();
  dump("straight_bands");
  const auto& table = ras::raster_colours();
  auto entry = [&](int e) { return plat::colour_to_pixel(table[size_t(e)]); };
  for (int x : {0, 320, 639}) {
    EXPECT_EQ(at(x, 39), px(0, 255, 0)) << x;
    EXPECT_EQ(at(x, 40), entry(256)) << x;
    EXPECT_EQ(at(x, 240), entry(256 + 128)) << x;  // texel row of screen row 240: 128.3
    EXPECT_EQ(at(x, 439), entry(511)) << x;
    EXPECT_EQ(at(x, 440), px(0, 255, 0)) << x;
  }
}

// Black colour table entries are painted black, not left out as transparent.
TEST_F(RasterBars, BlackEntriesAreOpaque) {
  build(rgb(0, 0, 255), 0, 0, 0, 0, 500.0f);  // scroll 756: entries 756.. are black
  clear(rgb(255, 255, 255));
  ras::raster_draw();
  EXPECT_EQ(ras::raster_state().scroll, 756.0f);
  EXPECT_EQ(at(320, 100), px(0, 0, 0));
  EXPECT_EQ(at(5, 300), px(0, 0, 0));
}

// The waves inside the texture: column i shows the strip shifted by its
// sine offset, row j the column sprite shifted sideways; each phase grows by
// exactly one step per frame.
TEST_F(RasterBars, ColumnAndRowWavesAdvanceOneStepPerFrame) {
  build(rgb(200, 122, 90), 100, 180, 20, 180, 0.0f);
  const auto& table = ras::raster_colours();
  auto entry = [&](int e) {
    return opaque(plat::colour_to_pixel(table[size_t((e % 1000 + 1000) % 1000)]));
  };
  const auto& st = ras::raster_state();
  const plat::Surface* cols = plat::sprite_surface(st.columns);
  const plat::Surface* wave = plat::sprite_surface(st.wave);
  ASSERT_TRUE(cols && wave);
  auto col = [&](int x, int y) { return opaque(cols->at(x, y)); };
  auto wav = [&](int x, int y) { return opaque(wave->at(x, y)); };

  ras::raster_draw();
  // Frame 1: column phases 0, 180, 360, 540 give offsets 0, 100, 0, -100, and
  // column i row t shows entry 256 + t - offset.
  const int offsets[4] = {0, 100, 0, -100};
  for (int i = 0; i < 4; ++i)
    for (int t : {0, 77, 255}) EXPECT_EQ(col(i, t), entry(256 + t - offsets[i])) << i << "," << t;
  // Row phases 0, 180, 360, 540 shift rows 0..3 by 0, +20, 0, -20.
  EXPECT_EQ(wav(100, 0), col(100, 0));
  EXPECT_EQ(wav(100, 1), col(80, 1));
  EXPECT_EQ(wav(100, 2), col(100, 2));
  EXPECT_EQ(wav(100, 3), col(120, 3));

  ras::raster_draw();
  // Frame 2: every phase has grown by exactly one step.
  EXPECT_EQ(col(0, 10), entry(256 + 10 - 100));
  EXPECT_EQ(col(1, 10), entry(256 + 10));
  EXPECT_EQ(wav(100, 0), col(80, 0));
  EXPECT_EQ(wav(100, 1), col(100, 1));
}

TEST_F(RasterBars, ScrollPositionWrapsForEitherSign) {
  struct Case {
    float speed;
    int frames;
    float expected;
  };
  const Case cases[] = {
      {0.0f, 3, 256.0f}, {400.0f, 2, 56.0f}, {-1.0f, 256, 0.0f}, {-1.0f, 257, 999.0f}};
  for (const Case& c : cases) {
    build(rgb(255, 0, 0), 0, 0, 0, 0, c.speed);
    for (int f = 0; f < c.frames; ++f) ras::raster_draw();
    EXPECT_EQ(ras::raster_state().scroll, c.expected) << c.speed << " x " << c.frames;
  }
}

// The row wave uncovers up to 29 stale texels at an edge of the texture (the
// wave sprite starts white); on no screen width may they show in the area.
class RasterBarsWide : public Screen, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(RasterBarsWide, RowWaveUncoversNothingInsideTheArea) {
  const int w = GetParam().first, h = w * 3 / 4;
  open(w, h, 0);
  build(rgb(255, 0, 0), 0, 0, GetParam().second, 2, 0.0f);
  clear(rgb(0, 0, 0));
  ras::raster_draw();
  for (int y = 0; y < h; ++y)
    for (int x : {0, 1, 2, w - 3, w - 2, w - 1})
      ASSERT_EQ(at(x, y), px(255, 0, 0)) << x << "," << y;
}

// 135 acts as 29; 28 is the largest amplitude the written stretch hides at 640.
INSTANTIATE_TEST_SUITE_P(Widths, RasterBarsWide,
                         ::testing::Values(std::pair{640, 135}, std::pair{640, 28},
                                           std::pair{1024, 29}, std::pair{1920, 29},
                                           std::pair{1920, 15}, std::pair{1920, 0}));

// The written stretch (area + 182, 91 pixels beyond each side) stays wherever it
// hides the stale texels; only where a row wave would show them is it widened.
TEST(RasterWaveWidth, WidensOnlyWhereStaleTexelsWouldShow) {
  struct Case {
    int w, amp, width;
  };
  const Case cases[] = {
      {640, 0, 822},   {640, 28, 822},   {640, -28, 822},  {400, 29, 582},   {640, 29, 828},
      {1920, 0, 2102}, {1920, 15, 2174}, {1920, 29, 2482}, {640, -500, 828},  // shifts past 29
                                                                              // texels cannot be
                                                                              // hidden: widened as
                                                                              // for 29
  };
  for (const Case& c : cases)
    EXPECT_EQ(ras::raster_wave_width(c.w, c.amp), c.width) << c.w << " amp " << c.amp;
}

TEST_F(RasterBars, KeepsTheWrittenStretchWithoutARowWave) {
  build(rgb(255, 0, 0), 0, 0, 0, 0, 0.0f);
  EXPECT_EQ(ras::raster_state().wave_w, 822);
  build(rgb(255, 0, 0), 0, 0, 29, 2, 0.0f);
  EXPECT_EQ(ras::raster_state().wave_w, 828);
}

TEST_F(RasterBars, EmptyAreaIsLeftOut) {
  cl::run().settings.border_height = 240;  // nothing between the borders
  build(rgb(255, 0, 0), 0, 0, 0, 0, 1.0f);
  EXPECT_FALSE(ras::raster_state().built);
  clear(rgb(0, 0, 255));
  ras::raster_draw();
  EXPECT_EQ(at(320, 240), px(0, 0, 255));
}

}  // namespace
}  // namespace rt
