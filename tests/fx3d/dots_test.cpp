// The dot object: shapes, projection, depth shading, swing.
#include <cmath>
#include <set>
#include <string>

#include "fixture.h"

using namespace cl;
using namespace cl::fx::d3;

namespace {

constexpr uint32_t kBlue = 0x0000FF;  // 0xRRGGBB of demo colour 0xFF0000

class Dots : public test::Fx3d {
 protected:
  // Every point at `p` except those set afterwards.
  static void fill(int32_t x, int32_t y, int32_t z) {
    dots_make("sphere");
    DotObject& o = dot_object();
    for (int i = 1; i <= kDotPoints; ++i) {
      o.x[i] = x;
      o.y[i] = y;
      o.z[i] = z;
    }
  }
  static void set(int i, int32_t x, int32_t y, int32_t z) {
    dot_object().x[i] = x;
    dot_object().y[i] = y;
    dot_object().z[i] = z;
  }
  static void draw(int32_t shading) {
    plat::buffer_clear(0xFF0000);
    dots_draw(-80, -60, 0, 0, 0, shading);
  }
};

TEST_F(Dots, ProjectionCentreAndEdges) {
  fill(0, 0, 0);
  set(2, 100, 0, 0);
  set(3, 0, 0, 400);   // divisor 0: left out
  set(4, 900, 0, 0);   // far right: on the edge
  set(5, 0, -900, 0);  // far down: on the edge
  draw(0);
  EXPECT_EQ(at(320, 240), 0xFFFFFFu);
  EXPECT_EQ(at(448, 240), 0xFFFFFFu);  // 320 + trunc(100 * 512 / 400)
  EXPECT_EQ(at(639, 240), 0xFFFFFFu);
  EXPECT_EQ(at(320, 479), 0xFFFFFFu);
  EXPECT_EQ(count_not(kBlue), 4);
}

TEST_F(Dots, DepthShadingBands) {
  // With no turn, z2 is the point's Z; x spreads the points apart.
  fill(0, 0, 120);
  set(1, 10, 0, 120);  // outside the bands, first point: black
  set(2, -50, 0, 75);  // shared boundary goes to the lower band: 225
  set(3, 50, 0, -75);  // 50
  set(4, 0, 0, 120);   // the previous point's grey: 50 (and all after it)
  set(5, 30, 0, 100);  // 250
  set(6, -30, 0, 10);  // 175
  draw(1);
  EXPECT_EQ(at(320 + 5120 / 280, 240), 0x000000u);
  EXPECT_EQ(at(320 - 25600 / 325, 240), 0xE1E1E1u);
  EXPECT_EQ(at(320 + 25600 / 475, 240), 0x323232u);
  EXPECT_EQ(at(320 + 15360 / 300, 240), 0xFAFAFAu);
  EXPECT_EQ(at(320 - 15360 / 390, 240), 0xAFAFAFu);
  EXPECT_EQ(at(320, 240), 0xAFAFAFu);  // the points after 6 take its grey
  draw(0);
  EXPECT_EQ(at(320 + 5120 / 280, 240), 0xFFFFFFu);
}

TEST_F(Dots, TurningAboutY) {
  // 90 degrees about y turns a point on the x axis onto the depth axis.
  fill(0, 0, 400);  // turned to (-400, 0, 0): on the left edge
  set(1, 100, 0, 0);
  plat::buffer_clear(0xFF0000);
  dots_draw(-80, -60, 0, 90, 0, 1);
  EXPECT_EQ(at(320, 240), 0xFAFAFAu);  // z2 = 100: nearest band
  EXPECT_EQ(at(0, 240), 0x969696u);
  EXPECT_EQ(count_not(kBlue), 2);
}

TEST_F(Dots, NonFiniteTurningStepsDoNotFail) {
  dots_make("3dstars");
  plat::buffer_clear(0xFF0000);
  dots_draw(-80, -60, std::nanf(""), INFINITY, 1e30f, 1);
  dots_draw(2147483647, -2147483647, 0, 0, 0, 1);  // every point on an edge
  EXPECT_GE(count_not(kBlue), 1);
}

TEST_F(Dots, ShapesStayInTheirRanges) {
  const char* names[] = {"3dstars",   "sphere", "cone",    "twist",      "cylinder", "hat",
                         "bendplain", "curl",   "torus2",  "waveyplain", "torus",    "pillow",
                         "plain1",    "hmm",    "cool",    "yo",         "plain",    "bo-tie",
                         "",          "Sphere", "nonsense"};
  for (const char* name : names) {
    dots_make(name);
    const DotObject& o = dot_object();
    const int lim = std::string(name) == "3dstars" ? 500 : 100;
    const bool twist = std::string(name) == "twist";
    EXPECT_EQ(o.x[0] | o.y[0] | o.z[0], 0) << name;
    for (int i = 1; i <= kDotPoints; ++i) {
      ASSERT_LE(std::abs(o.x[i]), lim) << name;
      ASSERT_LE(std::abs(o.z[i]), lim) << name;
      if (twist) {
        ASSERT_TRUE(o.y[i] >= 0 && o.y[i] <= 200) << name;
      } else {
        ASSERT_LE(std::abs(o.y[i]), lim) << name;
      }
    }
  }
}

TEST_F(Dots, UnknownNamesGiveTheSphere) {
  auto make = [](const char* name, uint32_t seed) {
    plat::shutdown();
    plat::Options o;
    o.virtual_clock = o.quiet = o.has_seed = true;
    o.seed = seed;
    plat::init(o);
    dots_make(name);
    return dot_object();
  };
  const DotObject sphere = make("sphere", 1);
  for (const char* other : {"", "Sphere", "SPHERE", "spheres"}) {
    const DotObject o = make(other, 1);
    EXPECT_EQ(o.x, sphere.x) << other;
    EXPECT_EQ(o.z, sphere.z) << other;
  }
  for (int i = 1; i <= kDotPoints; ++i) {
    const double r =
        std::sqrt(double(sphere.x[i]) * sphere.x[i] + double(sphere.y[i]) * sphere.y[i] +
                  double(sphere.z[i]) * sphere.z[i]);
    ASSERT_NEAR(r, 100.0, 1.5) << i;
  }
  // twist depends on t only; curl on u only.
  const DotObject twist = make("twist", 2);
  std::set<std::pair<int, int>> positions;
  for (int i = 1; i <= kDotPoints; ++i)
    positions.insert({twist.x[i], twist.y[i] * 1000 + twist.z[i]});
  EXPECT_LE(positions.size(), 181u);
  EXPECT_EQ(make("curl", 3).x, make("curl", 4).x);
  EXPECT_NE(make("sphere", 3).z, make("sphere", 4).z);
}

TEST_F(Dots, HorizontalSwing) {
  fill(0, 0, 0);
  cl::run().settings.dot_x_swing = 100;
  cl::run().settings.dot_x_swing_step = 1.0f;
  dots_loop_start();
  for (int f = 1; f <= 90; ++f) {
    plat::buffer_clear(0xFF0000);
    dots_frame();
  }
  EXPECT_FLOAT_EQ(dot_swing().x_phase, 90.0f);
  EXPECT_EQ(at(420, 240), 0xFFFFFFu);
  for (int f = 91; f <= 270; ++f) dots_frame();
  plat::buffer_clear(0xFF0000);
  dots_frame();  // phase 271
  EXPECT_EQ(at(320 + int(std::lround(100 * fx::sine_deg(271.0f))), 240), 0xFFFFFFu);
  for (int f = 272; f <= 360; ++f) dots_frame();
  EXPECT_FLOAT_EQ(dot_swing().x_phase, 360.0f);
  dots_frame();
  EXPECT_EQ(dot_swing().x_phase, 0.0f);  // above 360 it becomes 0
  EXPECT_FLOAT_EQ(dot_swing().x, -80.0f);
  EXPECT_FLOAT_EQ(dot_swing().y, -60.0f);  // no vertical swing
}

}  // namespace
