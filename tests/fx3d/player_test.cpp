// The 3D effects inside the player: built from a demo image, drawn by the
// frame loop in their layer order, stopped by the timeline.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "fx/3d/fx3d.h"
#include "image/run.h"
#include "support/run.h"

using namespace cl;
using image::Block;

namespace {

std::vector<uint8_t> solid_png(int w, int h, uint32_t rgb) {
  plat::Surface s(w, h, 0xFF000000u | rgb);
  std::vector<uint8_t> out;
  EXPECT_TRUE(plat::encode_png(s, out));
  return out;
}

image::Image demo() {
  image::Image img = image::blank();
  img.set_i32(Block::SCR, 32, 0x400000);  // background: dark blue
  // Vector object: a red square, windowed offsets 0, no turning.
  const std::string vec =
      "FX   = Vector\r\nPoints = 3\r\nSurfaces = 0\r\nColor 1, 255, 0, 0\r\n"
      "Data -40, -40, 0\r\nData 40, -40, 0\r\nData 40, 40, 0\r\nData -40, 40, 0\r\n"
      "Poly 0, 1, 2, 3, 1, 255, 0\r\n";
  img.put(Block::VEC, 48, vec.data(), vec.size());
  img.set_i32(Block::VEC, 44, int32_t(vec.size()));
  img.set_i32(Block::VEC, 16, 40);
  img.set_i32(Block::DAT, 64, 1);
  // 3D bobs: one green ball far below the square.
  const std::string bobs = "FX = 3DBobs\nData 0, 180, 0, 0, 40, 0\n";
  img.put(Block::O3D, 48, bobs.data(), bobs.size());
  img.set_i32(Block::O3D, 44, int32_t(bobs.size()));
  const std::vector<uint8_t> ball = solid_png(16, 16, 0x00FF00);
  img.put(Block::O3D, 10288, ball.data(), ball.size());
  img.set_i32(Block::DAT, 52, 1);
  // Dot object: a white sphere.
  img.put(Block::T3D, 8, "sphere", 6);
  img.set_i32(Block::DAT, 60, 1);
  // Bouncing bobs: ten yellow ones, stopped by the timeline at second 2.
  const std::vector<uint8_t> bob = solid_png(16, 16, 0xFFFF00);
  img.put(Block::FBB, 24, bob.data(), bob.size());
  img.set_i32(Block::FBB, 8, 10);
  img.set_i32(Block::FBB, 12, 100);
  img.set_i32(Block::FBB, 16, 100);
  img.set_i32(Block::DAT, 68, 1);
  img.set_i32(Block::RGI, 12, 59);          // 60 frames a second
  img.set_i32(Block::RGI, 20 + 8 * 13, 1);  // bouncing bobs: start at second 1
  img.set_i32(Block::RGI, 24 + 8 * 13, 2);  // ... stop at second 2
  return img;
}

TEST(Fx3dPlayer, LayersOfAFrame) {
  shell::RunOptions o = test::headless_options(0);
  o.platform.display_w = 640;
  o.platform.display_h = 480;
  std::vector<plat::Surface> keep;
  std::vector<int> fade, sw;
  o.on_frame = [&](int64_t f, const plat::Surface& s) {
    fade.push_back(fx::d3::bouncing_bobs().fade_alpha);
    sw.push_back(cl::run().settings.sw.bouncing_bobs);
    if (f == 30 || f == 119) keep.push_back(s);
  };
  o.max_frames = 240;
  shell::run(demo(), o);
  ASSERT_EQ(keep.size(), 2u);
  const plat::Surface& s = keep[0];
  // The square lies over the dots (drawn before the batch); the ball below it.
  EXPECT_EQ(s.at(320, 240) & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(s.at(339, 259) & 0xFFFFFFu, 0xFF0000u);
  EXPECT_EQ(s.at(320, 240 + 95) & 0xFFFFFFu, 0x00FF00u);  // 180 * 256 / 485 = 95
  int white = 0;
  for (uint32_t p : s.px) white += (p & 0xFFFFFFu) == 0xFFFFFFu;
  EXPECT_GT(white, 300);  // dots of the sphere around the square
  // The bouncing bobs wait for second 1, fade in by 2 a frame, and once the
  // timeline stops them (-1) fade out by 5 a frame and switch themselves off.
  ASSERT_EQ(fade.size(), 240u);
  EXPECT_EQ(fade[58], 0);
  EXPECT_EQ(sw[58], 0);
  int peak = 0, first_stop = -1, first_off = -1;
  for (size_t i = 60; i < fade.size(); ++i) {
    peak = std::max(peak, fade[i]);
    if (sw[i] == -1 && first_stop < 0) first_stop = int(i);
    if (sw[i] == 0 && first_off < 0) first_off = int(i);
    if (sw[i] == 1 && i > 60) {
      EXPECT_EQ(fade[i], fade[i - 1] + 2) << i;
    }
  }
  EXPECT_GT(peak, 100);
  ASSERT_GT(first_stop, 0);
  EXPECT_EQ(first_off - first_stop, peak / 5);
  EXPECT_EQ(sw.back(), 0);
  EXPECT_EQ(fade.back(), 0);
  // Near the peak the yellow bobs show, blended over the background.
  int yellowish = 0;
  for (uint32_t p : keep[1].px) {
    const uint32_t r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
    yellowish += r == g && r > 80 && b < 40;
  }
  EXPECT_GT(yellowish, 100);
}

}  // namespace
