// The vector object: projection, painter's order, colour slots, the build
// from the VEC block, and surfaces that must be left out.
#include <cmath>
#include <string>

#include "fixture.h"

using namespace cl;
using namespace cl::fx::d3;
using image::Block;

namespace {

constexpr int32_t kBg = 0x400000;     // demo colour: dark blue
constexpr uint32_t kBgPx = 0x000040;  // as 0xRRGGBB
const char* kSquare =
    "FX   = Vector\nColors = 1\nPoints = 3\nSurfaces = 0\nColor 1, 255, 0, 0\n"
    "Data -40, -40, 0\nData 40, -40, 0\nData 40, 40, 0\nData -40, 40, 0\n"
    "Poly 0, 1, 2, 3, 1, 255, 0\n";

class Vector : public test::Fx3d {
 protected:
  static void draw() {
    frame(kBg, [] { vector_draw(); });
  }
  static void put_text(const std::string& t) {
    cl::run().image.put(Block::VEC, 48, t.data(), t.size());
    cl::run().image.set_i32(Block::VEC, 44, int32_t(t.size()));
  }
};

TEST_F(Vector, SquareAtDistance40) {
  vector_build_text(kSquare);
  vector_object().distance = 40;
  draw();
  // 40 * 256 / 525 = 19.5: corners at 300 and 340, covering pixels 300..339.
  EXPECT_EQ(vector_object().points[0].sx, 300);
  EXPECT_EQ(vector_object().points[2].sy, 260);
  for (int y : {221, 240, 259}) {
    EXPECT_EQ(at(300, y), 0xFF0000u) << y;
    EXPECT_EQ(at(339, y), 0xFF0000u) << y;
    EXPECT_EQ(at(299, y), kBgPx) << y;
    EXPECT_EQ(at(340, y), kBgPx) << y;
  }
  EXPECT_EQ(at(320, 219), kBgPx);
  EXPECT_EQ(count_not(kBgPx), 40 * 40);
}

TEST_F(Vector, PointAt100Lands49RightOfCentre) {
  vector_build_text("Points = 1\nData 0, 0, 0\nData 100, 0, 0\n");
  vector_object().distance = 40;
  draw();
  EXPECT_EQ(vector_object().points[0].sx, 320);
  EXPECT_EQ(vector_object().points[0].sy, 240);
  EXPECT_EQ(vector_object().points[1].sx, 369);

  // The sums are taken in order, each in single precision: 0.512 + 320 is
  // 320.512, plus this offset exactly 420.5, rounded to even 420. Adding the
  // offset to the half display first gives 420.500031 and 421.
  vector_build_text("Points = 0\nData 1, 0, 0\n");
  vector_object().distance = 15;  // divisor 500
  vector_object().x_offset = 99.9880219f;
  draw();
  EXPECT_EQ(vector_object().points[0].sx, 420);
}

TEST_F(Vector, PaintersOrderAndAlpha) {
  // The near green square (depth -100) comes first in the text; the sort draws it last.
  vector_build_text(
      "Points = 7\nSurfaces = 1\nColor 1, 255, 0, 0\nColor 2, 0, 255, 0\n"
      "Data -40, -40, -100\nData 40, -40, -100\nData 40, 40, -100\nData -40, 40, -100\n"
      "Data 0, 0, 100\nData 120, 0, 100\nData 120, 120, 100\nData 0, 120, 100\n"
      "Poly 0, 1, 2, 3, 2, 255\nPoly 4, 5, 6, 7, 1, 255\n");
  draw();
  EXPECT_EQ(at(330, 250), 0x00FF00u);  // the overlap: the near square on top
  EXPECT_EQ(at(300, 220), 0x00FF00u);  // only the near square
  EXPECT_EQ(at(360, 280), 0xFF0000u);  // only the far one
  // Alpha 128: green 255 * 128 / 255 over the background's blue 64 * 127 / 255.
  vector_object().surfaces[0].alpha = 128;
  draw();
  EXPECT_EQ(at(300, 220), 0x008020u);
}

TEST_F(Vector, ColourSlotDefinedTwiceKeepsTheSecond) {
  vector_build_text("Color 7, 1, 2, 3\n");
  const int first = colour_slots()[7].sprite;
  const int first3d = colour_slots()[7].sprite3d;
  define_colour(7, 0x00FF00);
  EXPECT_FALSE(plat::sprite_exists(first));
  EXPECT_FALSE(plat::sprite3d_exists(first3d));
  const ColourSlot& s = colour_slots()[7];
  EXPECT_EQ(s.g, 255);
  ASSERT_TRUE(plat::sprite_exists(s.sprite));
  EXPECT_EQ(plat::sprite_surface(s.sprite)->at(31, 31) & 0xFFFFFFu, 0x00FF00u);
  EXPECT_FALSE(plat::sprite_surface(s.sprite)->keyed);  // opaque, black included
}

TEST_F(Vector, SurfacesThatCannotBeDrawnAreLeftOut) {
  // Only the last surface is sound; every other one names something outside
  // its tables, an undefined slot, or a point without a screen position.
  vector_build_text(
      "Points = 5\nSurfaces = 7\nColor 0, 255, 255, 255\nColor 1, 255, 0, 0\n"
      "Data -40, -40, 0\nData 40, -40, 0\nData 40, 40, 0\nData -40, 40, 0\n"
      "Data 0, 0, -600\nData 2000000000, 0, 0\n"
      "Poly 0, 1, 2, 9, 1, 255\nPoly -1, 1, 2, 3, 1, 255\nPoly 0, 1, 2, 3, 100, 255\n"
      "Poly 0, 1, 2, 3, -1, 255\nPoly 0, 1, 2, 3, 5, 255\nPoly 0, 1, 4, 3, 1, 255\n"
      "Poly 0, 1, 5, 3, 1, 255\n");
  draw();
  // Surface 7 stayed zeroed: every corner on point 0, colour 0 (white), alpha 0.
  EXPECT_EQ(count_not(kBgPx), 0);
  EXPECT_FALSE(vector_object().points[4].visible);
  vector_object().surfaces[7] = {0, 1, 2, 3, 1, 255};
  draw();
  EXPECT_EQ(count_not(kBgPx), 42 * 42);  // distance 0: 40 * 256 / 485 = 21.1

  // An object text without any key: one point, one empty surface, nothing drawn.
  vector_build_text("FX = Vector\nName = nothing");
  EXPECT_EQ(vector_object().points.size(), 1u);
  EXPECT_EQ(vector_object().surfaces.size(), 1u);
  draw();
  EXPECT_EQ(count_not(kBgPx), 0);
}

TEST_F(Vector, NonFiniteAnglesAndOffsetsDrawNothing) {
  vector_build_text(kSquare);
  vector_object().step_y = std::nanf("");
  draw();
  draw();
  EXPECT_EQ(count_not(kBgPx), 0);
  vector_build_text(kSquare);
  vector_object().swing_x = {INFINITY, 1.0f, 90.0f};
  draw();
  EXPECT_EQ(count_not(kBgPx), 0);
}

TEST_F(Vector, TurnWrapsAtTwoPi) {
  vector_build_text(kSquare);
  vector_object().step_x = fx::kPi;
  vector_object().step_z = 1.0f;
  draw();
  EXPECT_EQ(vector_object().ax, fx::kPi);
  draw();
  EXPECT_EQ(vector_object().ax, 0.0f);  // reached 2 pi exactly: back to 0
  EXPECT_FLOAT_EQ(vector_object().az, 2.0f);
}

TEST_F(Vector, BuildFromTheBlockFullScreen) {
  put_text(kSquare);
  cl::run().settings.screen_mode = 1;
  cl::run().settings.vec_x = -320;  // ignored in full screen
  cl::run().settings.vec_y = -345;
  cl::run().settings.vec_distance = 40;
  cl::run().settings.vec_turn_x = 1.5f;
  cl::run().settings.vec_swing_x = 180.0f;  // a quarter period per frame
  vector_build();
  const VectorObject& v = vector_object();
  EXPECT_FLOAT_EQ(v.step_x, 0.015f);
  EXPECT_EQ(v.swing_x.amplitude, 213.0f);  // 640 / 3
  EXPECT_EQ(v.swing_y.amplitude, 0.0f);
  EXPECT_EQ(v.swing_d.amplitude, 0.0f);
  vector_object().step_x = 0;
  draw();
  EXPECT_EQ(v.x_offset, 0.0f);
  draw();
  EXPECT_FLOAT_EQ(v.x_offset, 213.0f);
  EXPECT_EQ(at(320 + 213, 240), 0xFF0000u);
  EXPECT_EQ(at(320, 240), kBgPx);
  EXPECT_EQ(v.distance, 40.0f);
}

TEST_F(Vector, BuildFromTheBlockWindowed) {
  put_text(kSquare);
  cl::run().settings.screen_mode = 0;
  cl::run().settings.vec_x = -100;  // block value 100: the centre moves left by 100
  cl::run().settings.vec_y = -50;
  cl::run().settings.vec_swing_x = 0.6f;  // ignored in the windowed modes
  cl::run().settings.vec_distance = 40;
  cl::run().settings.vec_swing_d = 360.0f;
  vector_build();
  EXPECT_EQ(vector_object().swing_x.amplitude, 0.0f);
  EXPECT_EQ(vector_object().swing_d.amplitude, 40.0f);
  draw();
  EXPECT_EQ(vector_object().distance, 0.0f);  // the depth swing replaces the distance
  EXPECT_EQ(at(220, 190), 0xFF0000u);
  EXPECT_EQ(at(320, 240), kBgPx);
}

TEST_F(Vector, PointAnimationModes) {
  vector_build_text(
      "Points = 2\nAnimZ 0, 30, 4, 0, 0\nAnimX 1, 10, 400, 0, 1\nAnimY 2, 10, 400, 0, 2\n");
  VectorObject& v = vector_object();
  vector_object().distance = 40;
  draw();
  EXPECT_EQ(v.points[0].anim_z.phase, 4.0f);
  EXPECT_EQ(v.points[1].anim_x.phase, 40.0f);  // mode 1: above 360 drops by 360
  EXPECT_EQ(v.points[2].anim_y.phase, 400.0f);
  draw();
  EXPECT_EQ(v.points[1].anim_x.phase, 80.0f);
  EXPECT_EQ(v.points[2].anim_y.phase, 440.0f);  // mode 2: above 720 drops by 360
  // Point 1 at phase 40 this frame: x offset sin(40 pi / 360) * 10 = 3.42.
  EXPECT_EQ(v.points[1].sx, 320 + 2);  // 3.42 * 256 / 525 = 1.67
}

}  // namespace
