/*
 * Drives the timeline tick by tick and watches it turn effect switches on, to stopping (-1) or
 * off. Schedules and lengths go into the image and the wanted effects into settings.sw;
 * arm_timeline then has to come after both, as it holds back the switches that have a start. From
 * there each timeline_tick stands for one frame, and its result tells whether the demo restarted.
 */
#include <gtest/gtest.h>

#include "image/run.h"
#include "platform/platform.h"
#include "shell/shell.h"
#include "shell/timeline.h"

using namespace cl::shell;
using cl::image::Block;

namespace {

class TimelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    cl::plat::Options o;
    o.virtual_clock = true;
    o.quiet = true;
    cl::plat::init(o);
    cl::run().image = cl::image::blank();
    // cl::run() outlives a single test, so switches and timeline state left by the one before are
    // cleared here.
    cl::run().settings = cl::Settings{};
    reset_timeline();
  }
  void TearDown() override { cl::plat::shutdown(); }
  void schedule(int entry, int start, int stop) {
    // Start and stop lie side by side, 8 bytes per entry: entry 2 has its start at 36 and its stop
    // at 40.
    cl::run().image.set_i32(Block::RGI, uint32_t(20 + 8 * entry), start);
    cl::run().image.set_i32(Block::RGI, uint32_t(24 + 8 * entry), stop);
  }
  void lengths(int demo, int second) {
    cl::run().image.set_i32(Block::RGI, 8, demo);
    cl::run().image.set_i32(Block::RGI, 12, second);
  }
  // Ticks until the switch changes; returns the frame number (1-based) of the change.
  int frames_until(int32_t& sw, int32_t want, int limit = 100000) {
    // The tick comes before the look, so a switch that already has the wanted value still gives at
    // least 1. Restarts on the way are not reported.
    for (int f = 1; f <= limit; ++f) {
      timeline_tick();
      if (sw == want) return f;
    }
    // No frame number can be -1, so a switch that never changes fails the comparison.
    return -1;
  }
};

TEST_F(TimelineTest, StartSecondOneWithSecondLength60IsFirstDrawnInFrame61) {
  lengths(0, 60);
  schedule(kTlLogo, 1, 0);
  cl::run().settings.sw.logo = 1;
  arm_timeline();
  EXPECT_EQ(cl::run().settings.sw.logo, 0);
  EXPECT_EQ(frames_until(cl::run().settings.sw.logo, 1), 61);
}

TEST_F(TimelineTest, UnscheduledAndSwitchedOffEntriesAreNotTouched) {
  // With a demo length of 2 the 20 ticks run through several restarts, which must leave both
  // switches alone too.
  lengths(2, 0);
  schedule(kTlDotObject, 0, 1);   // start 0: runs from the first frame, stop never used
  schedule(kTlRasterBars, 1, 0);  // switched off in the image: never touched
  cl::run().settings.sw.dot_object = 1;
  cl::run().settings.sw.raster_bars = 0;
  arm_timeline();
  for (int f = 0; f < 20; ++f) {
    timeline_tick();
    EXPECT_EQ(cl::run().settings.sw.dot_object, 1);
    EXPECT_EQ(cl::run().settings.sw.raster_bars, 0);
  }
}

TEST_F(TimelineTest, StopActionsAndStoppingState) {
  lengths(0, 0);  // every frame is a timeline second
  schedule(kTlLogo, 1, 3);
  schedule(kTlBouncingBobs, 1, 2);
  schedule(kTlCopperBars, 2, 2);  // stop not above start: on and off in the same tick
  cl::run().settings.sw.logo = cl::run().settings.sw.bouncing_bobs =
      cl::run().settings.sw.copper_bars = 1;
  arm_timeline();
  // Counts the effects still held back; all three have a start above 0.
  EXPECT_EQ(cl::run().shell->timeline.pending_starts, 3);
  timeline_tick();  // second 1
  EXPECT_EQ(cl::run().settings.sw.logo, 1);
  EXPECT_EQ(cl::run().settings.sw.bouncing_bobs, 1);
  EXPECT_EQ(cl::run().settings.sw.copper_bars, 0);
  timeline_tick();  // second 2
  // Logo and bouncing bobs stop by way of -1, whereas the copper bars go straight to 0.
  EXPECT_EQ(cl::run().settings.sw.bouncing_bobs, -1);
  EXPECT_EQ(cl::run().settings.sw.copper_bars, 0);
  // The switch was 0 before this tick as well, so the cleared waiting flag is what proves that the
  // start took place.
  EXPECT_EQ(cl::run().shell->timeline.entries[kTlCopperBars].waiting, 0);
  timeline_tick();  // second 3
  EXPECT_EQ(cl::run().settings.sw.logo, -1);
  EXPECT_EQ(cl::run().shell->timeline.armed_stops, 0);
}

TEST_F(TimelineTest, RestartAfterDemoLength) {
  lengths(141, 0);
  schedule(kTlStarfield, 5, 0);
  schedule(kTlInfoPages, 2, 200);  // stop above the demo length: runs until the restart
  cl::run().settings.sw.starfield = cl::run().settings.sw.info_pages = 1;
  arm_timeline();
  bool restarted = false;
  int f = 0;
  // f goes up once more after the tick that restarts, so it ends as the number of ticks made.
  for (; f < 1000 && !restarted; ++f) {
    restarted = timeline_tick();
    if (!restarted) {
      EXPECT_LE(cl::run().shell->timeline.second, 141);
    }
  }
  EXPECT_EQ(f, 142);  // the tick that makes the second 142
  EXPECT_EQ(cl::run().shell->timeline.second, 0);
  EXPECT_EQ(cl::run().settings.sw.starfield, 0);  // waiting for second 5 again
  EXPECT_EQ(cl::run().settings.sw.info_pages, 0);
  // The restart armed the schedule again by itself: second 5 comes five ticks later with no new
  // call of arm_timeline.
  EXPECT_EQ(frames_until(cl::run().settings.sw.starfield, 1), 5);
}

TEST_F(TimelineTest, NoRestartWithoutDemoLength) {
  // A demo length of -1 lets the seconds run on, here to 500, and a stop of 0 keeps the logo on
  // from second 3.
  lengths(-1, -5);  // second length below 0: every frame is a second
  cl::run().settings.sw.logo = 1;
  schedule(kTlLogo, 3, 0);
  arm_timeline();
  for (int f = 0; f < 500; ++f) EXPECT_FALSE(timeline_tick());
  EXPECT_EQ(cl::run().shell->timeline.second, 500);
  EXPECT_EQ(cl::run().settings.sw.logo, 1);
}

TEST_F(TimelineTest, NegativeStartWaitsForever) {
  lengths(10, 0);
  // Unlike a start of 0, which leaves the effect running, a negative one holds it back from arming
  // onwards, through the restarts that a length of 10 brings within 100 ticks.
  schedule(kTlVectorObject, -3, 0);
  cl::run().settings.sw.vector_object = 1;
  arm_timeline();
  for (int f = 0; f < 100; ++f) {
    timeline_tick();
    EXPECT_EQ(cl::run().settings.sw.vector_object, 0);
  }
}

}  // namespace
