// 3D bobs: size by nearness, placement, sorting by last frame's depth,
// transparency, the build from the 3DO block.
#include <algorithm>
#include <cmath>
#include <string>

#include "fixture.h"

using namespace cl;
using namespace cl::fx::d3;
using image::Block;

namespace {

constexpr int32_t kBg = 0x400000;
constexpr uint32_t kBgPx = 0x000040;

class Bobs3d : public test::Fx3d {
 protected:
  static void draw() {
    frame(kBg, [] { bobs3d_draw(); });
  }
  // The object text and ball pictures 0 (red) and 1 (green) into the 3DO block.
  static void put_block(const std::string& text) {
    cl::run().image.put(Block::O3D, 48, text.data(), text.size());
    cl::run().image.set_i32(Block::O3D, 44, int32_t(text.size()));
    for (int k = 0; k < 2; ++k) {
      std::vector<uint8_t> png = ball_png(16, 16, k == 0 ? 0xFF0000u : 0x00FF00u);
      cl::run().image.put(Block::O3D, 10288 + 10240 * uint32_t(k), png.data(), png.size());
    }
  }
  // Columns of row y that differ from the background: first and last.
  // Width of what was drawn (0: nothing).
  static int drawn_width() {
    int a = 640, b = -1;
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x)
        if (at(x, y) != kBgPx) {
          a = std::min(a, x);
          b = std::max(b, x);
        }
    return b < 0 ? 0 : b - a + 1;
  }
  static std::pair<int, int> span(int y) {
    int a = -1, b = -1;
    for (int x = 0; x < 640; ++x)
      if (at(x, y) != kBgPx) {
        if (a < 0) a = x;
        b = x;
      }
    return {a, b};
  }
};

TEST_F(Bobs3d, BobAtTheOriginIs130Wide) {
  put_block("FX = 3DBobs\nData 0, 0, 0, 0, 145, 0\n");
  bobs3d_build();
  ASSERT_TRUE(bobs3d_built());
  draw();
  // 130 wide about (320, 240): pixels 255..384, rows 175..304; the picture's black quarter
  // (top left) is left out.
  EXPECT_EQ(span(300), std::make_pair(255, 384));
  EXPECT_EQ(at(255, 300), 0xFF0000u);
  EXPECT_EQ(at(384, 304), 0xFF0000u);
  EXPECT_EQ(at(384, 305), kBgPx);
  EXPECT_EQ(at(384, 174), kBgPx);
  EXPECT_EQ(at(300, 200), kBgPx);  // black texel
  EXPECT_EQ(at(350, 200), 0xFF0000u);
  EXPECT_EQ(at(320, 370), kBgPx);
}

TEST_F(Bobs3d, ShiftsEnterTwiceAndTransparency) {
  put_block("Data 0, 0, 0, 0, 145, 128\n");
  cl::run().settings.bob3d_x = 30;  // windowed: static x
  bobs3d_build();
  draw();
  // 30 * (1 + 256 / 485) = 45.8: centre 366, pixels 301..430.
  EXPECT_EQ(span(300), std::make_pair(301, 430));
  // Alpha 127: red 255 * 127 / 255 over blue 64 * 128 / 255.
  EXPECT_EQ(at(400, 300), 0x7F0020u);

  // The sums are taken in order, each in single precision: projected x, then
  // half the display, then the shift, 4.5 here, rounded to even 4 (adding the
  // shift to the half display first gives 4.50000763 and 5). Nearness 134:
  // 134 wide, pixels -63..70.
  forget_all();
  bobs3d_build_text("Data 3, 0, 0, 0, 145, 0\nAnimX 0, 11, 0, 128, 0\n");
  const std::vector<uint8_t> png = ball_png(16, 16, 0xFF0000u);
  ASSERT_TRUE(load_picture(0, png.data(), png.size()));
  bob_object().static_x = -207;
  bob_object().static_depth = -27;
  draw();
  EXPECT_EQ(span(300), std::make_pair(0, 70));
}

TEST_F(Bobs3d, NearnessAndDrawnSize) {
  struct Near {
    float depth;
    int32_t nearness;
  };
  for (const Near& c : {Near{0, 130}, Near{1040, 0}, Near{5000, 0}, Near{1039, 1}, Near{-1000, 255},
                        Near{-9000, 255}, Near{-697, 218}, Near{-689, 217}, Near{-1e30f, 255}})
    EXPECT_EQ(bob_nearness(c.depth), c.nearness) << c.depth;
  EXPECT_EQ(bob_drawn_size(130, 145), 130.0f);
  EXPECT_EQ(bob_drawn_size(255, 145), 255.0f);
  EXPECT_EQ(bob_drawn_size(218, 1), 2.0f);  // 1.503
  EXPECT_EQ(bob_drawn_size(217, 1), 1.0f);  // 1.497: not drawn
  EXPECT_EQ(bob_drawn_size(255, 2000000000), 65536.0f);

  // Drawn on the z axis (the depth is z): nearness 2 and 1 at size 145.
  struct Case {
    int z, width;
  };
  for (const Case& c : {Case{1024, 2}, Case{1032, 0}, Case{1040, 0}, Case{-400, 0}}) {
    forget_all();
    bobs3d_build_text("Data 0, 0, " + std::to_string(c.z) + ", 0, " +
                      std::to_string(c.z == -400 ? 1 : 145) + ", 0");
    const std::vector<uint8_t> png = ball_png(16, 16, 0xFF0000u);
    ASSERT_TRUE(load_picture(0, png.data(), png.size()));
    draw();
    EXPECT_EQ(drawn_width(), c.width) << c.z;
  }
  // Depths at or below -484.5 have no screen position; absurd sizes, picture
  // numbers outside the table and empty entries draw nothing and do not fail.
  bobs3d_build_text(
      "Data 0, 0, -485, 0, 145, 0\nData 0, 0, -5000, 0, 145, 0\nData 0,0,0, -1, 145, 0\n"
      "Data 0,0,0, 100, 145, 0\nData 0,0,0, 7, 145, 0\nData 0,0,0, 0, 2000000000, -2000000000\n");
  draw();
  draw();
  EXPECT_EQ(bob_object().bobs.size(), 6u);
}

TEST_F(Bobs3d, SortedByLastFramesDepth) {
  // Red is nearer (z -50) but first in the list: in frame 1 all stored depths
  // are 0, the list keeps its order and green lands on top; from frame 2 the
  // far green bob is drawn first.
  put_block("Data 0, 0, -50, 0, 145, 0\nData 0, 0, 50, 1, 145, 0\n");
  bobs3d_build();
  draw();
  EXPECT_EQ(at(340, 260), 0x00FF00u);
  draw();
  EXPECT_EQ(at(340, 260), 0xFF0000u);
  EXPECT_EQ(bob_object().bobs[bob_object().order[0]].b.z, 50.0f);
}

TEST_F(Bobs3d, DepthSwingAndFullScreenSwings) {
  put_block("Data 0, 0, 0, 0, 145, 0\n");
  cl::run().settings.screen_mode = 1;
  cl::run().settings.border_height = 60;
  cl::run().settings.bob3d_depth = 40;
  cl::run().settings.bob3d_swing_d = 180.0f;
  cl::run().settings.bob3d_swing_y = 0.5f;
  cl::run().settings.bob3d_turn_z = 2.0f;  // hundredths of a radian
  bobs3d_build();
  const BobObject& o = bob_object();
  EXPECT_EQ(o.swing_y.amplitude, 70.0f);  // (480 - 60) / 6
  EXPECT_FLOAT_EQ(o.step_z, 0.02f);
  const float want[] = {200, 240, 200, 160, 200};
  for (float w : want) {
    draw();
    EXPECT_NEAR(o.bobs[0].depth, w, 1e-3) << w;
  }
  bobs3d_free();
  EXPECT_TRUE(bob_object().bobs.empty());
  draw();  // an emptied list draws nothing
  EXPECT_EQ(count_not(kBgPx), 0);
}

// The full-screen y swing from the border height at its extremes (a border
// percentage can give any 32-bit height; the difference used to overflow).
TEST_F(Bobs3d, FullScreenSwingTakesAnyBorderHeight) {
  put_block("Data 0, 0, 0, 0, 145, 0\n");
  cl::run().settings.screen_mode = 1;
  cl::run().settings.bob3d_swing_y = 0.5f;
  for (int32_t border : {INT32_MIN, INT32_MAX}) {
    cl::run().settings.border_height = border;
    bobs3d_build();
    EXPECT_EQ(bob_object().swing_y.amplitude, float((480 - int64_t(border)) / 6)) << border;
    draw();
    bobs3d_free();
  }
}

TEST_F(Bobs3d, NonFiniteDepthsKeepTheSortWhole) {
  put_block("Data 0,0,0,0,145,0\nData 10,0,0,1,145,0\nData 0,10,0,0,145,0\n");
  bobs3d_build();
  BobObject& o = bob_object();
  o.bobs[1].depth = std::nanf("");
  o.bobs[2].depth = -INFINITY;
  draw();
  std::vector<uint32_t> order = o.order;
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<uint32_t>{0, 1, 2}));
  o.swing_d = {1.0f, std::nanf(""), 0.0f};  // every depth NaN from now on
  draw();
  draw();
  EXPECT_EQ(count_not(kBgPx), 0);
}

TEST_F(Bobs3d, DamagedBallPicturesAreLeftOut) {
  put_block("Data 0, 0, 0, 1, 145, 0\nData 0, 0, 0, 2, 145, 0\n");
  const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  cl::run().image.put(Block::O3D, 10288 + 10240, junk, sizeof junk);
  bobs3d_build();
  EXPECT_EQ(cl::run().lib->picture_sprite3d[1], 0);
  EXPECT_EQ(cl::run().lib->picture_sprite3d[2], 0);
  draw();
  EXPECT_EQ(count_not(kBgPx), 0);
}

}  // namespace
