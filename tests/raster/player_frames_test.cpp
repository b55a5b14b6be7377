// The raster effects as the player runs them: a small image, headless frames.
#include <gtest/gtest.h>

#include "image/run.h"
#include "support/run.h"

namespace {

using cl::image::Block;
uint32_t px(int r, int g, int b) { return cl::plat::pack_rgb(r, g, b); }
uint32_t at(const cl::plat::Surface& s, int x, int y) { return s.at(x, y) | 0xFF000000u; }

cl::image::Image screen_image() {
  cl::image::Image img = cl::image::blank();
  img.set_i32(Block::SCR, 16, 640);
  img.set_i32(Block::SCR, 20, 480);
  img.set_i32(Block::SCR, 24, 10);        // border height 48
  img.set_i32(Block::SCR, 32, 0x00FF00);  // green background
  return img;
}

TEST(PlayerFrames, CopperBarsUnderTheSeparatorBars) {
  cl::image::Image img = screen_image();
  img.set_i32(Block::DAT, 20, 1);
  img.set_i32(Block::DAT, 24, 1);
  img.set_i32(Block::COP, 8, 3);
  img.set_i32(Block::COP, 12, 1);
  img.set_i32(Block::COP, 16, 1);
  img.set_i32(Block::COP, 20, 0x0000FF);  // red
  img.set_i32(Block::RAS, 8, 0xFF0000);   // blue separator
  cl::plat::Surface s = cl::test::render_last(img, 1);
  ASSERT_EQ(s.h, 480);
  EXPECT_EQ(cl::run().settings.separator_number, 4);
  // Separator centres 48 - 4 and 480 - 48 + 3; rows 40..47 and 431..438.
  EXPECT_EQ(at(s, 100, 44), px(0, 0, 255));
  EXPECT_EQ(at(s, 100, 435), px(0, 0, 255));
  EXPECT_EQ(at(s, 100, 39), px(0, 255, 0));
  EXPECT_EQ(at(s, 100, 40), px(0, 0, 0));
  EXPECT_EQ(at(s, 100, 439), px(0, 255, 0));
  // Bars 1..3 (reds 85, 170, 255) start at phases 627, 628, 628: bar 3 covers
  // bar 2 on row 199, bar 1 lies one row above.
  EXPECT_EQ(at(s, 5, 198), px(85, 0, 0));
  EXPECT_EQ(at(s, 600, 199), px(255, 0, 0));
  for (int y = 0; y < 480; ++y) EXPECT_NE(at(s, 5, y), px(170, 0, 0)) << y;
}

TEST(PlayerFrames, RasterBarsFillTheAreaAndStarsFlyInFront) {
  cl::image::Image img = screen_image();
  img.set_i32(Block::DAT, 28, 1);
  img.set_i32(Block::COP, 24, 0 | (9 << 8) | (47 << 16));
  img.set_f32(Block::COP, 28, 1.0f);
  img.set_i32(Block::COP, 32, 220);
  img.set_i32(Block::COP, 36, 1);
  img.set_i32(Block::COP, 40, 135);
  img.set_i32(Block::COP, 44, 2);
  img.set_i32(Block::DAT, 8, 1);  // 3D starfield of pixel stars
  img.set_i32(Block::STA, 8, 3000);
  img.set_i32(Block::STA, 12, 5);
  img.set_i32(Block::STA, 16, 2);
  img.set_f32(Block::STA, 20, 0.6f);
  img.set_i32(Block::STA, 24, 1);
  auto frames = cl::test::render_frames(img, 30, {1, 30});
  ASSERT_EQ(frames.size(), 2u);
  for (const cl::plat::Surface& s : frames) {
    int background = 0, grey = 0;
    for (int y = 48; y < 432; ++y)
      for (int x = 0; x < 640; ++x) {
        uint32_t p = at(s, x, y);
        if (p == px(0, 255, 0)) ++background;
        int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        if (r == g && g == b && r >= 50) ++grey;  // the bars have no red: grey is a star
      }
    EXPECT_EQ(background, 0);
    EXPECT_GT(grey, 20);
    EXPECT_EQ(at(s, 320, 44), px(0, 255, 0));  // star circles reach 3 rows out
    EXPECT_EQ(at(s, 320, 436), px(0, 255, 0));
  }
  cl::plat::write_png("/tmp/raster/player_raster_stars.png", frames[1]);
}

}  // namespace
