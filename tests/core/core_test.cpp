/*
 * Checks the effect library's small helpers: random numbers, trigonometry in degrees, the frame
 * rate meter and the directory part of a program path. The fixture starts the platform on a
 * virtual clock with a fixed seed, then the library, and shuts the platform down after each test.
 * The path test needs neither and runs without the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "fx/core/core.h"
#include "platform/platform.h"

namespace {

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cl::plat::Options o;
    o.virtual_clock = true;
    o.quiet = true;
    o.has_seed = true;
    o.seed = 7;
    cl::plat::init(o);
    cl::fx::init_library();
  }
  void TearDown() override { cl::plat::shutdown(); }
};

TEST_F(CoreTest, RandomRangeCoversBothEnds) {
  std::set<int> seen;
  for (int i = 0; i < 20000; ++i) {
    int v = cl::fx::random_range(-90, 90);
    ASSERT_GE(v, -90);
    ASSERT_LE(v, 90);
    seen.insert(v);
  }
  // -90 to 90 with both ends is 181 values, about 110 draws for each.
  EXPECT_EQ(seen.size(), 181u);
  EXPECT_EQ(cl::fx::random_range(5, 5), 5);
  // Arguments are cut to 16 bits: 65541 is 5.
  EXPECT_EQ(cl::fx::random_range(65541, 65541), 5);
}

TEST_F(CoreTest, SineAndCosineOfDegrees) {
  EXPECT_EQ(cl::fx::sine_deg(90.0f), 1.0f);
  float c = cl::fx::cosine_deg(90.0f);
  EXPECT_NE(c, 0.0f);
  EXPECT_LT(std::fabs(c), 1e-6f);
  EXPECT_FLOAT_EQ(cl::fx::sine_phase(180.0), 1.0f);  // 180 half-degrees is 90 degrees
}

TEST_F(CoreTest, FrameRateMeterReadsOneLessThanTheFrames) {
  cl::plat::open_window(640, 480, 640, 480, 32, "t");
  cl::plat::set_frame_cap(60);
  std::vector<int> readings;
  for (int f = 0; f < 200; ++f) {
    readings.push_back(cl::fx::frames_per_second());
    cl::plat::flip();
  }
  // Each reading is taken before its flip, so readings[f] follows f flips.
  for (int f = 0; f < 55; ++f) EXPECT_EQ(readings[size_t(f)], 0) << f;
  EXPECT_EQ(readings[150], 59);
  EXPECT_EQ(readings[199], 59);
}

TEST(ProgramDirectory, DirectoryOf) {
  EXPECT_EQ(cl::fx::directory_of("/opt/demos/intro"), "/opt/demos/");
  EXPECT_EQ(cl::fx::directory_of("\"/opt/demos/intro\""), "/opt/demos/");
  EXPECT_EQ(cl::fx::directory_of("intro"), "");
}

}  // namespace
