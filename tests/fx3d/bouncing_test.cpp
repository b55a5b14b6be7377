// Bouncing bobs: fade in and out, the first hop, sizes, walls, odd sizes.
#include <algorithm>

#include "fixture.h"

using namespace cl;
using namespace cl::fx::d3;

namespace {

constexpr int32_t kBg = 0x400000;
constexpr uint32_t kBgPx = 0x000040;

class Bouncing : public test::Fx3d {
 protected:
  void SetUp() override {
    Fx3d::SetUp();
    cl::run().settings.sw.bouncing_bobs = 1;
  }
  static void make(int32_t count, int32_t size, int32_t opacity, int32_t turning, int w = 64,
                   int h = 32) {
    const std::vector<uint8_t> png = ball_png(w, h, 0xFF0000u);
    bouncing_setup(count, size, opacity, turning);
    bouncing_create(png.data(), png.size());
  }
  static void draw() {
    frame(kBg, [] { bouncing_draw(); });
  }
};

TEST_F(Bouncing, FadeInAndOut) {
  struct Case {
    int32_t opacity, count, target, plateau;
  };
  for (const Case& c :
       {Case{100, 3, 255, 254}, Case{50, 3, 127, 126}, Case{0, 3, 0, 0}, Case{100, 0, 255, 254}}) {
    forget_all();
    cl::run().settings.sw.bouncing_bobs = 1;
    make(c.count, 100, c.opacity, 0);
    const BouncingBobs& s = bouncing_bobs();
    EXPECT_EQ(s.target_alpha, c.target) << c.opacity;
    for (int f = 0; f < 200; ++f) draw();
    EXPECT_EQ(s.fade_alpha, c.plateau) << c.opacity;
    cl::run().settings.sw.bouncing_bobs = -1;  // the timeline stops them
    int frames = 0;
    while (cl::run().settings.sw.bouncing_bobs != 0 && frames < 1000) {
      draw();
      ++frames;
    }
    EXPECT_EQ(frames, c.plateau / 5 + 1) << c.opacity;  // from 254: 51 frames
    EXPECT_EQ(s.fade_alpha, 0);
  }
}

TEST_F(Bouncing, FirstFrameEveryBobHops) {
  make(50, 100, 100, 0);
  for (const BouncingBob& b : bouncing_bobs().bobs) {
    ASSERT_GE(b.y, float(b.floor));
    ASSERT_LE(b.y, float(b.floor + 30));
    ASSERT_GT(b.vy, 2.2f);
  }
  draw();
  for (const BouncingBob& b : bouncing_bobs().bobs) {
    EXPECT_FLOAT_EQ(b.kick, -3.6f);  // -3.75, then gravity
    EXPECT_LT(b.vy, -1.6f);
    EXPECT_LE(b.y, float(b.floor));
  }
}

TEST_F(Bouncing, SizesAndPicture) {
  cl::run().settings.border_height = 48;
  make(1, 50, 100, 0);
  const BouncingBob& b = bouncing_bobs().bobs[0];
  EXPECT_EQ(b.w, 32);
  EXPECT_EQ(b.h, 16);
  EXPECT_EQ(b.right_limit, 640 - 32);
  EXPECT_EQ(b.floor, 480 - 16 - 48);
  for (int f = 0; f < 130; ++f) draw();
  // Drawn 32 x 16, the black quarter left out.
  EXPECT_EQ(count_not(kBgPx), 32 * 16 * 3 / 4);

  forget_all();
  make(200, -1, 100, 0);
  int smallest = 64, largest = 0;
  for (const BouncingBob& c : bouncing_bobs().bobs) {
    smallest = std::min(smallest, c.w);
    largest = std::max(largest, c.w);
    EXPECT_NEAR(c.h * 2, c.w, 1);  // one random percent for both sides
  }
  EXPECT_GE(smallest, 16);
  EXPECT_LE(largest, 64);
  EXPECT_LT(smallest, largest);
}

TEST_F(Bouncing, WallsAndTurning) {
  make(1, 100, 100, 3);
  BouncingBob& b = bouncing_bobs().bobs[0];
  // Starting on the right limit moving left, the bob goes on leaving the wall.
  b.x = float(b.right_limit);
  b.vx = -1.3f;
  for (int f = 0; f < 3; ++f) draw();
  EXPECT_FLOAT_EQ(b.x, float(b.right_limit) - 3 * 1.3f);
  EXPECT_EQ(b.turn, -3);
  // At the left wall it turns round.
  b.x = 0.5f;
  b.vx = -1.05f;
  draw();
  draw();
  EXPECT_GT(b.vx, 0.0f);
  EXPECT_EQ(b.turn, 3);
  // A ceiling contact ends the kick.
  b.y = float(bouncing_bobs().top_margin);
  b.kick = -2.0f;
  b.vy = -2.0f;
  draw();
  EXPECT_EQ(b.kick, 0.0f);
  EXPECT_EQ(b.vy, 2.0f);
}

TEST_F(Bouncing, OddSizesAndCounts) {
  // Wider and taller than the screen: pinned to the left edge and the top margin.
  cl::run().settings.border_height = 20;
  make(3, 1600, 100, 5);  // 1024 x 512
  for (int f = 0; f < 12; ++f) draw();
  for (const BouncingBob& b : bouncing_bobs().bobs) {
    EXPECT_EQ(b.x, 0.0f);
    EXPECT_EQ(b.y, 20.0f);
  }
  // A picture that cannot be read: the bobs move and show nothing.
  forget_all();
  const uint8_t junk[] = {1, 2, 3, 4};
  bouncing_setup(4, 100, 100, 0);
  bouncing_create(junk, sizeof junk);
  for (int f = 0; f < 20; ++f) draw();
  EXPECT_EQ(count_not(kBgPx), 0);
  EXPECT_EQ(bouncing_bobs().bobs.size(), 4u);
  // Absurd counts are limited; negative ones give no bobs.
  bouncing_setup(-5, 100, 100, 0);
  EXPECT_TRUE(bouncing_bobs().bobs.empty());
  bouncing_setup(kMaxBouncingBobs + 1, 100, 100, 0);
  EXPECT_EQ(bouncing_bobs().bobs.size(), size_t(kMaxBouncingBobs));
  bouncing_bobs() = BouncingBobs{};
}

}  // namespace
