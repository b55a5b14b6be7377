#include <gtest/gtest.h>

#include "image/settings.h"
#include "shell/shell.h"
#include "support/run.h"

using cl::image::Block;

namespace {

uint32_t px(int32_t colour) { return cl::plat::colour_to_pixel(colour); }

TEST(Player, ImageWithNothingOnShowsOnlyTheBackground) {
  cl::image::Image img = cl::image::blank();
  img.set_i32(Block::SCR, 32, 0x204080);
  cl::plat::Surface s = cl::test::render_last(img, 3);
  ASSERT_EQ(s.w, 640);
  ASSERT_EQ(s.h, 480);
  for (uint32_t p : s.px) ASSERT_EQ(p, px(0x204080));
}

TEST(Player, TimeDisplayIsWhiteOnBlackAtTwoOne) {
  cl::image::Image img = cl::image::blank();
  img.set_i32(Block::SCR, 32, 0x0000FF);  // red
  img.set_i32(Block::RGI, 16, 1);
  cl::plat::Surface s = cl::test::render_last(img, 2);
  ASSERT_EQ(s.w, 640);
  const int len = int(cl::shell::time_display_text(0, 0).size());
  int white = 0, black = 0, other = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 2 + len * 8 + 8; ++x) {
      uint32_t p = s.at(x, y) | 0xFF000000u;
      bool inside = x >= 2 && x < 2 + len * 8 && y >= 1 && y < 9;
      if (!inside) {
        EXPECT_EQ(p, px(0x0000FF)) << x << "," << y;
        continue;
      }
      if (p == 0xFFFFFFFFu) ++white;
      else if (p == 0xFF000000u) ++black;
      else ++other;
    }
  EXPECT_GT(white, 100);
  EXPECT_GT(black, white);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(s.at(320, 240) | 0xFF000000u, px(0x0000FF));
}

TEST(Player, RefusedThreeDClearsTheSixSwitches) {
  cl::image::Image img = cl::image::blank();
  for (uint32_t off : {28u, 36u, 52u, 64u, 68u, 8u, 20u}) img.set_i32(Block::DAT, off, 1);
  cl::shell::RunOptions o = cl::test::headless_options(2);
  o.platform.refuse_3d = true;
  cl::test::render_last(img, 2, o);
  const cl::Switches& w = cl::g_settings.sw;
  EXPECT_EQ(w.raster_bars + w.logo + w.bobs3d + w.vector_object + w.bouncing_bobs + w.starfield, 0);
  EXPECT_EQ(w.separator_bars, 1);  // drawn without a batch
  EXPECT_EQ(cl::shell::g_3d_available, 0);
}

TEST(Player, SameImageAndOptionsGiveTheSameFrames) {
  cl::image::Image img = cl::image::builtin();
  auto a = cl::test::render_frames(img, 30, {1, 15, 30});
  auto b = cl::test::render_frames(img, 30, {1, 15, 30});
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i].px == b[i].px) << i;
}

}  // namespace
