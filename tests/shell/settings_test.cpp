/*
 * Checks how read_demo_settings turns the block fields of the image held in the shared cl::run()
 * into settings. The fixture starts a platform with a 1920 x 1080 display, sets up the effect
 * library and puts in a blank image; a test then writes fields, calls read() and compares what
 * arrived in cl::run(). Fields keep their values from one read to the next, so a loop has to
 * rewrite those its cases vary. The time display text is checked apart, from its arguments alone.
 */
#include <gtest/gtest.h>

#include "fx/core/core.h"
#include "image/run.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "support/run.h"

using cl::image::Block;

namespace {

struct ScreenCase {
  // Written to the image before the read; -1 in top_y or bottom_y stands for a line left unset.
  int mode, w, h, border, top_y, bottom_y;
  int want_sw, want_sh, want_border, want_top, want_bottom;
};

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cl::plat::Options o;
    o.virtual_clock = true;
    o.quiet = true;
    o.display_w = 1920;
    o.display_h = 1080;
    cl::plat::init(o);
    cl::fx::init_library();
    cl::run().image = cl::image::blank();
  }
  void TearDown() override { cl::plat::shutdown(); }
  bool read() {
    cl::shell::RunOptions ro = cl::test::headless_options(1);
    return cl::shell::read_demo_settings(ro);
  }
};

TEST_F(SettingsTest, ScreenBorderAndTextLines) {
  // The unset lines fit border / 2 - 18 for the top and height - border / 2 - 4 for the bottom,
  // then the clamps: a border of 48 on 480 gives 6 and 452, while 10 on 1050 gives -13 and 1041,
  // clamped to 0 and 1034.
  const ScreenCase cases[] = {
      // border 0: unset top y -18 clamps to 0, unset bottom y H-4 clamps to H-16
      {1, 800, 600, 0, -1, -1, 800, 600, 0, 0, 584},
      // 1050 at 1 % is 10.5: halves go to the even neighbour
      {1, 1680, 1050, 1, -1, -1, 1680, 1050, 10, 0, 1034},
      // 1050 at 3 % is 31.5: 32, not the truncated 31
      {1, 1680, 1050, 3, -1, -1, 1680, 1050, 32, 0, 1030},
      // windowed: a percentage of 480 whatever the window size
      {0, 1024, 768, 10, -1, -1, 640, 480, 48, 6, 452},
      {3, 1024, 768, 10, 100, 500, 640, 480, 48, 100, 464},
      // explicit values pass, negative top clamps to 0
      {0, 640, 480, 20, -5, 200, 640, 480, 96, 0, 200},
  };
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "mode " << c.mode << " " << c.w << "x" << c.h << " border " << c.border);
    cl::run().image.set_i32(Block::SCR, 12, c.mode);
    cl::run().image.set_i32(Block::SCR, 16, c.w);
    cl::run().image.set_i32(Block::SCR, 20, c.h);
    cl::run().image.set_i32(Block::SCR, 24, c.border);
    cl::run().image.set_i32(Block::COP, 64, c.top_y);
    cl::run().image.set_i32(Block::COP, 76, c.bottom_y);
    ASSERT_TRUE(read());
    EXPECT_EQ(cl::run().settings.screen_width, c.want_sw);
    EXPECT_EQ(cl::run().settings.screen_height, c.want_sh);
    EXPECT_EQ(cl::run().settings.border_height, c.want_border);
    EXPECT_EQ(cl::run().settings.top_y, c.want_top);
    EXPECT_EQ(cl::run().settings.bottom_y, c.want_bottom);
    // Counted from the screen height, not the window's: 480 gives 339 even for a window of 1024 x
    // 768.
    EXPECT_EQ(cl::run().settings.copper_centre, c.want_sh / 2 + 99);
    cl::plat::close_screen();
  }
}

// The 320 x 200 in the image must lose to the desktop in the window size, while the demo's own
// screen stays 640 wide.
TEST_F(SettingsTest, ModeTwoTakesTheDesktopSize) {
  cl::run().image.set_i32(Block::SCR, 12, 2);
  cl::run().image.set_i32(Block::SCR, 16, 320);
  cl::run().image.set_i32(Block::SCR, 20, 200);
  ASSERT_TRUE(read());
  int dw = 0, dh = 0;
  cl::plat::desktop_size(dw, dh);
  EXPECT_EQ(cl::run().settings.window_width, dw);
  EXPECT_EQ(cl::run().settings.window_height, dh);
  EXPECT_EQ(cl::run().settings.screen_width, 640);
}

TEST_F(SettingsTest, FrameRateCapSwitchesAndNegatedOffsets) {
  // Either field being nonzero lifts the cap from 60 to 100, negative values included.
  struct {
    int s1, s2, cap;
  } caps[] = {{0, 0, 60}, {0, 1, 100}, {1, 0, 100}, {7, -3, 100}};
  for (auto& c : caps) {
    cl::run().image.set_i32(Block::DAT, 12, c.s1);
    cl::run().image.set_i32(Block::DAT, 16, c.s2);
    ASSERT_TRUE(read());
    EXPECT_EQ(cl::run().settings.frame_rate_cap, c.cap) << c.s1 << " " << c.s2;
    // The switch follows the first field alone and is brought down to 0 or 1, so 7 reads as 1.
    EXPECT_EQ(cl::run().settings.sw.scroller1, c.s1 != 0 ? 1 : 0);
    cl::plat::close_screen();
  }
  cl::run().image.set_i32(Block::VEC, 8, 20);
  // The one value whose negation does not fit in 32 bits; it has to come back unchanged.
  cl::run().image.set_i32(Block::VEC, 12, INT32_MIN);
  cl::run().image.set_i32(Block::O3D, 8, -7);
  // This text lands in the library at index 2, not in the settings.
  cl::run().image.set_text(Block::TXT, 5128, 5120, "HELLO");
  cl::run().image.set_text(Block::SCR, 36, 20, "Title");
  ASSERT_TRUE(read());
  EXPECT_EQ(cl::run().settings.vec_x, -20);
  EXPECT_EQ(cl::run().settings.vec_y, INT32_MIN);  // wraps, no overflow
  EXPECT_EQ(cl::run().settings.bob3d_x, 7);
  EXPECT_EQ(cl::run().lib->texts[2], "HELLO");
  EXPECT_EQ(cl::run().settings.demo_title, "Title");
}

TEST_F(SettingsTest, UnusableSizesFallBack) {
  cl::run().image.set_i32(Block::SCR, 12, 1);
  cl::run().image.set_i32(Block::SCR, 16, -5);
  cl::run().image.set_i32(Block::SCR, 20, 100000);
  // The percentage is taken of the fallback height and not limited to the screen: 400 % of 480 is
  // 1920.
  cl::run().image.set_i32(Block::SCR, 24, 400);
  ASSERT_TRUE(read());
  EXPECT_EQ(cl::run().settings.screen_width, 640);
  EXPECT_EQ(cl::run().settings.screen_height, 480);
  EXPECT_EQ(cl::run().settings.border_height, 1920);
}

// Full screens are at most 7680 x 4320 (either side above is refused with one
// warning, --size as well); windows keep their 16384.
TEST_F(SettingsTest, FullScreensAreAtMostTheLargestDisplayMode) {
  struct Case {
    int mode, w, h, force_w, force_h, want_w, want_h;
    bool warns;
  };
  // One side over the limit replaces both, so 7681 x 4320 becomes 640 x 480. A forced size of 0
  // leaves the image's size in use. The windowed row gives 640 x 480 as well, so its missing
  // warning is what tells it from a refusal.
  const Case cases[] = {
      {1, 7680, 4320, 0, 0, 7680, 4320, false},  {1, 7681, 4320, 0, 0, 640, 480, true},
      {1, 7680, 4321, 0, 0, 640, 480, true},     {1, 8192, 8192, 0, 0, 640, 480, true},
      {1, 640, 480, 8192, 8192, 640, 480, true}, {0, 8192, 8192, 0, 0, 640, 480, false},
  };
  for (const Case& c : cases) {
    cl::run().image.set_i32(Block::SCR, 12, c.mode);
    cl::run().image.set_i32(Block::SCR, 16, c.w);
    cl::run().image.set_i32(Block::SCR, 20, c.h);
    std::vector<cl::plat::Warning> said;
    cl::plat::set_warning_sink([&](const cl::plat::Warning& w) { said.push_back(w); });
    cl::shell::RunOptions ro = cl::test::headless_options(1);
    ro.force_w = c.force_w;
    ro.force_h = c.force_h;
    ASSERT_TRUE(cl::shell::read_demo_settings(ro));
    // The sink refers to said, which ends with this pass, so an empty one takes its place.
    cl::plat::set_warning_sink({});
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " mode " +
                             std::to_string(c.mode) + " size " + std::to_string(c.force_w);
    EXPECT_EQ(cl::run().settings.screen_width, c.want_w) << what;
    EXPECT_EQ(cl::run().settings.screen_height, c.want_h) << what;
    // Has to be an ASSERT, since said[0] is read below.
    ASSERT_EQ(said.size(), c.warns ? 1u : 0u) << what;
    if (c.warns) {
      EXPECT_NE(said[0].text.find("is unusable; using 640x480"), std::string::npos);
    }
  }
}

TEST(TimeDisplay, Text) {
  // 3725 is 3600 + 2 * 60 + 5. The hours wrap after a day, and the frame rate is not padded.
  EXPECT_EQ(cl::shell::time_display_text(3725, 59), "Time: 01:02:05 - FPS:59");
  EXPECT_EQ(cl::shell::time_display_text(86400, 0), "Time: 00:00:00 - FPS:0");
  EXPECT_EQ(cl::shell::time_display_text(0, 100), "Time: 00:00:00 - FPS:100");
}

}  // namespace
