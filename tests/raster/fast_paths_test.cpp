// The raster bars' fast paths against the plain ones: the column builder on
// random waves, and whole frames of the player with the bars switched on and
// off by the timeline (the rows under the bars are then not cleared twice).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "fx/raster/raster.h"
#include "gfx/sprite_state.h"
#include "image/settings.h"
#include "support/run.h"

namespace {

using cl::image::Block;
namespace ras = cl::fx::raster;

TEST(RasterFastPaths, ColumnBuilderMatchesThePlainLoop) {
  std::mt19937 rng(3);
  std::vector<uint32_t> strip(ras::kStripRows);
  for (uint32_t& p : strip) p = rng();
  for (int round = 0; round < 60; ++round) {
    int32_t base[ras::kWaveSize], lo[ras::kWaveSize], hi[ras::kWaveSize];
    for (int i = 0; i < ras::kWaveSize; ++i) {
      // Runs that start and end anywhere (or are empty), strip rows in range.
      const int a = int(rng() % 300) - 22, b = a + int(rng() % 320);
      lo[i] = std::clamp(a, 0, ras::kWaveSize);
      hi[i] = std::clamp(b, lo[i], ras::kWaveSize);
      if (rng() % 4 == 0) lo[i] = 0, hi[i] = ras::kWaveSize;  // whole columns are the rule
      base[i] = int32_t(rng() % uint32_t(ras::kStripRows - ras::kWaveSize));
      if (rng() % 9 == 0) lo[i] = hi[i] = base[i] = 0;
    }
    std::vector<uint32_t> start(size_t(ras::kWaveSize) * ras::kWaveSize);
    for (uint32_t& p : start) p = rng();
    std::vector<uint32_t> plain = start, fast = start, narrow = start;
    ras::build_columns(plain.data(), strip.data(), base, lo, hi, false);
    ras::build_columns(fast.data(), strip.data(), base, lo, hi, true);
    ASSERT_EQ(plain, fast) << "round " << round;
    // The 128-bit kernel (the web player's) where the processor has wider ones.
    cl::gfx::fast_paths(cl::gfx::Paths::narrow);
    ras::build_columns(narrow.data(), strip.data(), base, lo, hi, true);
    cl::gfx::fast_paths(true);
    ASSERT_EQ(plain, narrow) << "round " << round;
  }
}

// Raster bars from timeline second 5 to 9 (two frames a second), over a grey
// background with copper bars: every frame the same with the
// plain paths, at full width and with the bars narrower than the screen.
TEST(RasterFastPaths, PlayerFramesMatchThePlainPaths) {
  cl::image::Image img = cl::image::blank();
  img.set_i32(Block::SCR, 12, 1);  // full screen
  img.set_i32(Block::SCR, 16, 320);
  img.set_i32(Block::SCR, 20, 200);
  img.set_i32(Block::SCR, 24, 10);
  img.set_i32(Block::SCR, 32, 0x404040);
  img.set_i32(Block::DAT, 24, 1);  // copper bars
  img.set_i32(Block::DAT, 28, 1);  // raster bars
  img.set_i32(Block::COP, 8, 6);
  img.set_i32(Block::COP, 12, 37);  // fast bars sweep past the edges of the area
  img.set_i32(Block::COP, 16, 30);
  img.set_i32(Block::COP, 20, 0x0000FF);
  img.set_i32(Block::COP, 24, 0x3060C0);
  img.set_f32(Block::COP, 28, 1.5f);
  img.set_i32(Block::COP, 32, 200);
  img.set_i32(Block::COP, 36, 3);
  img.set_i32(Block::COP, 40, 20);
  img.set_i32(Block::COP, 44, 2);
  img.set_i32(Block::RGI, 8, 11);  // the demo starts over after second 11
  img.set_i32(Block::RGI, 12, 1);  // two frames a second
  img.set_i32(Block::RGI, 60, 5);  // raster bars from second 5
  img.set_i32(Block::RGI, 64, 9);  // to second 9
  for (int display_w : {0, 250}) {
    cl::shell::RunOptions o = cl::test::headless_options(0);
    o.platform.display_w = display_w;
    o.platform.display_h = display_w ? 200 : 0;
    const auto fast = cl::test::render_frames(img, 26, {}, o);
    o.platform.plain_paths = true;
    const auto plain = cl::test::render_frames(img, 26, {}, o);
    ASSERT_EQ(fast.size(), 26u);
    ASSERT_EQ(plain.size(), fast.size());
    int with_bars = 0;
    for (size_t f = 0; f < fast.size(); ++f) {
      ASSERT_EQ(plain[f].px, fast[f].px) << "frame " << f + 1 << " display width " << display_w;
      with_bars += fast[f].at(100, 100) != plain[0].at(100, 100);
    }
    EXPECT_GT(with_bars, 2);   // the bars did show
    EXPECT_LT(with_bars, 26);  // and went again
  }
}

}  // namespace
