#include <gtest/gtest.h>

#include <SDL.h>

#include "image/settings.h"
#include "platform/platform.h"
#include "platform/ui.h"
#include "shell/dialog.h"

using namespace cl::shell;
using cl::g_image;
using cl::image::Block;

namespace {

using Modes = std::vector<std::pair<int, int>>;

TEST(ResolutionListRule, CollapsesNeighboursMarksAndPreselects) {
  // 640x480 at 16 and 32 bits, then 800x600: two items.
  ResolutionList a = build_resolution_list({{640, 480}, {640, 480}, {800, 600}}, 0, 0);
  ASSERT_EQ(a.items.size(), 2u);
  EXPECT_EQ(a.items[0], "640 x 480 (Best Fullscreen)");
  EXPECT_EQ(a.items[1], "800 x 600");
  EXPECT_EQ(a.preselect, 0);

  // The screen block's size wins over 400 x 300, wherever it stands.
  EXPECT_EQ(build_resolution_list({{400, 300}, {800, 600}}, 800, 600).preselect, 1);
  EXPECT_EQ(build_resolution_list({{800, 600}, {400, 300}}, 800, 600).preselect, 0);
  // A 640 x 480 block with [640 x 480, 400 x 300] keeps entry 0 (no "still 0" confusion).
  EXPECT_EQ(build_resolution_list({{640, 480}, {400, 300}}, 640, 480).preselect, 0);
  // No match: the first 400 x 300.
  ResolutionList b = build_resolution_list({{320, 200}, {400, 300}, {400, 300}, {1024, 768}}, 1, 1);
  EXPECT_EQ(b.preselect, 1);
  EXPECT_EQ(b.items[1], "400 x 300 (Best Windowed)");
  // A size that comes back later appears again; the last match wins.
  ResolutionList c = build_resolution_list({{800, 600}, {640, 480}, {800, 600}}, 800, 600);
  EXPECT_EQ(c.items.size(), 3u);
  EXPECT_EQ(c.preselect, 2);

  Modes many;
  for (int i = 0; i < 80; ++i) many.emplace_back(100 + i, 100);
  EXPECT_EQ(build_resolution_list(many, 0, 0).sizes.size(), 52u);
  EXPECT_TRUE(build_resolution_list({}, 640, 480).items.empty());
}

class DialogRun : public ::testing::Test {
 protected:
  void SetUp() override {
    cl::plat::Options o;
    o.headless = true;
    o.quiet = true;
    cl::plat::init(o);
    g_image = cl::image::blank();
    g_image.set_text(Block::SCR, 36, 20, "Dialog test");
    cl::g_settings = cl::Settings{};
    cl::g_settings.screen_depth = 32;
  }
  void TearDown() override { cl::plat::shutdown(); }
  void screen(int mode, int w, int h) {
    g_image.set_i32(Block::SCR, 12, mode);
    g_image.set_i32(Block::SCR, 16, w);
    g_image.set_i32(Block::SCR, 20, h);
  }
  const Modes modes = {{640, 480}, {640, 480}, {800, 600}, {1024, 768}};
};

// Gadget centres.
constexpr int kWindowedX = 26, kWindowedY = 70;
constexpr int kLowX = 26, kLowY = 90;
constexpr int kCancelX = 155, kCancelY = 86;
constexpr int kStartX = 243, kStartY = 86;

TEST_F(DialogRun, CancelWithLowQualityStillLowersTheDepth) {
  screen(1, 800, 600);
  int r = run_setup_dialog_on(modes, [](cl::plat::ui::Dialog& d) {
    EXPECT_FALSE(d.find(kGadgetWindowed)->checked);
    EXPECT_TRUE(d.find(kGadgetLowQuality)->enabled);
    EXPECT_EQ(d.find(kGadgetList)->selected, 1);
    d.push_click(kLowX, kLowY);
    d.push_click(kCancelX, kCancelY);
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(cl::g_settings.screen_depth, 16);
  EXPECT_EQ(g_image.i32(Block::SCR, 12), 1);
  EXPECT_EQ(g_image.i32(Block::SCR, 16), 800);
}

TEST_F(DialogRun, ModeTwoLeavesWindowedUncheckedAndStartWritesFullScreen) {
  screen(2, 1024, 768);
  int r = run_setup_dialog_on(modes, [](cl::plat::ui::Dialog& d) {
    EXPECT_FALSE(d.find(kGadgetWindowed)->checked);
    d.push_click(kStartX, kStartY);
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(g_image.i32(Block::SCR, 12), 1);
  EXPECT_EQ(g_image.i32(Block::SCR, 16), 1024);
  EXPECT_EQ(g_image.i32(Block::SCR, 20), 768);
  EXPECT_EQ(cl::g_settings.screen_depth, 32);
}

TEST_F(DialogRun, LowQualityIsGreyedWhileWindowedIsChecked) {
  screen(0, 640, 480);
  // Greyed: a click on it does nothing.
  run_setup_dialog_on(modes, [](cl::plat::ui::Dialog& d) {
    EXPECT_TRUE(d.find(kGadgetWindowed)->checked);
    EXPECT_FALSE(d.find(kGadgetLowQuality)->enabled);
    d.push_click(kLowX, kLowY);
    d.push_click(kStartX, kStartY);
  });
  EXPECT_EQ(cl::g_settings.screen_depth, 32);
  EXPECT_EQ(g_image.i32(Block::SCR, 12), 0);
  // Unchecking "Windowed" enables it at the next event.
  screen(0, 640, 480);
  run_setup_dialog_on(modes, [](cl::plat::ui::Dialog& d) {
    d.push_click(kWindowedX, kWindowedY);
    d.push_click(kLowX, kLowY);
    d.push_click(kStartX, kStartY);
  });
  EXPECT_EQ(cl::g_settings.screen_depth, 16);
  EXPECT_EQ(g_image.i32(Block::SCR, 12), 1);
}

TEST_F(DialogRun, KeyboardAndClose) {
  screen(1, 640, 480);
  // Down moves the list to 800 x 600, Enter presses "Start".
  run_setup_dialog_on(modes, [](cl::plat::ui::Dialog& d) {
    d.push_key(SDLK_DOWN);
    d.push_key(SDLK_TAB);    // focus: Windowed
    d.push_key(SDLK_SPACE);  // checks it
    d.push_key(SDLK_RETURN);
  });
  EXPECT_EQ(g_image.i32(Block::SCR, 12), 0);
  EXPECT_EQ(g_image.i32(Block::SCR, 16), 800);
  EXPECT_EQ(g_image.i32(Block::SCR, 20), 600);
  // Escape is "Cancel": nothing written.
  screen(1, 640, 480);
  run_setup_dialog_on(modes, [](cl::plat::ui::Dialog& d) {
    d.push_key(SDLK_DOWN);
    d.push_key(SDLK_ESCAPE);
  });
  EXPECT_EQ(g_image.i32(Block::SCR, 16), 640);
  // The close box ends the program.
  EXPECT_EQ(run_setup_dialog_on(modes, [](cl::plat::ui::Dialog& d) { d.push_close(); }), 1);
}

TEST_F(DialogRun, EmptyModeListLeavesTheSizeAlone) {
  screen(1, 777, 555);
  run_setup_dialog_on({}, [](cl::plat::ui::Dialog& d) { d.push_click(kStartX, kStartY); });
  EXPECT_EQ(g_image.i32(Block::SCR, 12), 1);
  EXPECT_EQ(g_image.i32(Block::SCR, 16), 777);
}

}  // namespace
