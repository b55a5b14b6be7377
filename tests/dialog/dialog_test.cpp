#include <gtest/gtest.h>

#include <SDL.h>

#include "image/run.h"
#include "platform/platform.h"
#include "platform/sdl/ui.h"
#include "shell/dialog.h"

using namespace cl::shell;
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
    o.virtual_clock = true;
    o.quiet = true;
    cl::plat::init(o);
    cl::run().image = cl::image::blank();
    cl::run().image.set_text(Block::SCR, 36, 20, "Dialog test");
    cl::run().settings = cl::Settings{};
    cl::run().settings.screen_depth = 32;
  }
  void TearDown() override { cl::plat::shutdown(); }
  void screen(int mode, int w, int h) {
    cl::run().image.set_i32(Block::SCR, 12, mode);
    cl::run().image.set_i32(Block::SCR, 16, w);
    cl::run().image.set_i32(Block::SCR, 20, h);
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
  EXPECT_EQ(cl::run().settings.screen_depth, 16);
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 12), 1);
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 16), 800);
}

TEST_F(DialogRun, ModeTwoLeavesWindowedUncheckedAndStartWritesFullScreen) {
  screen(2, 1024, 768);
  int r = run_setup_dialog_on(modes, [](cl::plat::ui::Dialog& d) {
    EXPECT_FALSE(d.find(kGadgetWindowed)->checked);
    d.push_click(kStartX, kStartY);
  });
  EXPECT_EQ(r, 0);
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 12), 1);
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 16), 1024);
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 20), 768);
  EXPECT_EQ(cl::run().settings.screen_depth, 32);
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
  EXPECT_EQ(cl::run().settings.screen_depth, 32);
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 12), 0);
  // Unchecking "Windowed" enables it at the next event.
  screen(0, 640, 480);
  run_setup_dialog_on(modes, [](cl::plat::ui::Dialog& d) {
    d.push_click(kWindowedX, kWindowedY);
    d.push_click(kLowX, kLowY);
    d.push_click(kStartX, kStartY);
  });
  EXPECT_EQ(cl::run().settings.screen_depth, 16);
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 12), 1);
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
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 12), 0);
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 16), 800);
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 20), 600);
  // Escape is "Cancel": nothing written.
  screen(1, 640, 480);
  run_setup_dialog_on(modes, [](cl::plat::ui::Dialog& d) {
    d.push_key(SDLK_DOWN);
    d.push_key(SDLK_ESCAPE);
  });
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 16), 640);
  // The close box ends the program.
  EXPECT_EQ(run_setup_dialog_on(modes, [](cl::plat::ui::Dialog& d) { d.push_close(); }), 1);
}

TEST_F(DialogRun, EmptyModeListLeavesTheSizeAlone) {
  screen(1, 777, 555);
  run_setup_dialog_on({}, [](cl::plat::ui::Dialog& d) { d.push_click(kStartX, kStartY); });
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 12), 1);
  EXPECT_EQ(cl::run().image.i32(Block::SCR, 16), 777);
}

// The opened resolution list is a window of its own: all five entries show
// (the 119-pixel dialog cut the fifth in half), and a long list scrolls
// within a height that fits the screen.
class DialogList : public DialogRun {
 protected:
  // Opens a dialog with a drop-down of `n` sizes and clicks it open.
  void open(cl::plat::ui::Dialog& d, int n) {
    ASSERT_TRUE(d.open(300, 119, "List"));
    cl::plat::ui::Gadget g;
    g.kind = cl::plat::ui::Kind::DropDown;
    g.id = kGadgetList;
    g.x = 120;
    g.y = 30;
    g.w = 160;
    g.h = 100;
    for (int i = 0; i < n; ++i) g.items.push_back(std::to_string(640 + 10 * i) + " x 480");
    g.selected = 0;
    d.add(g);
    d.push_click(200, 40);
    ASSERT_EQ(d.wait_event().id, kGadgetList);
    ASSERT_TRUE(d.list_open());
    ASSERT_TRUE(d.list_has_window());
  }
};

TEST_F(DialogList, FiveEntriesAllShowAndTheFifthCanBePicked) {
  cl::plat::ui::Dialog d;
  open(d, 5);
  EXPECT_EQ(d.list_rows(), 5);
  ASSERT_EQ(d.list_height(), 5 * 15 + 2);
  const auto& px = d.list_pixels();
  ASSERT_EQ(px.size(), size_t(d.list_width()) * size_t(d.list_height()));
  // Every row carries its text: dark strokes on white, white ones on the
  // highlighted first row.
  for (int r = 0; r < 5; ++r) {
    int strokes = 0;
    for (int y = 1 + r * 15; y < 1 + (r + 1) * 15; ++y)
      for (int x = 2; x < d.list_width() - 6; ++x) {
        const unsigned p = px[size_t(y) * size_t(d.list_width()) + size_t(x)];
        const int red = int((p >> 16) & 255);
        strokes += r == 0 ? red > 200 : red < 100;
      }
    EXPECT_GT(strokes, 20) << "row " << r;
  }
  d.push_list_click(40, 1 + 4 * 15 + 7);
  const cl::plat::ui::Event e = d.wait_event();
  EXPECT_EQ(e.id, kGadgetList);
  EXPECT_FALSE(d.list_open());
  EXPECT_EQ(d.find(kGadgetList)->selected, 4);
}

TEST_F(DialogList, LongListScrollsWithinTheScreen) {
  cl::plat::ui::Dialog d;
  open(d, 52);
  SDL_Rect b{};
  ASSERT_EQ(SDL_GetDisplayUsableBounds(0, &b), 0);
  EXPECT_LT(d.list_rows(), 52);
  EXPECT_GE(d.list_rows(), 5);
  EXPECT_LE(d.list_height(), b.h);
  EXPECT_EQ(d.list_height(), d.list_rows() * 15 + 2);
  // Down to the last entry: the list scrolls along, Enter picks it.
  for (int i = 0; i < 51; ++i) d.push_key(SDLK_DOWN);
  d.push_key(SDLK_RETURN);
  EXPECT_EQ(d.wait_event().id, kGadgetList);
  EXPECT_EQ(d.find(kGadgetList)->selected, 51);
  EXPECT_EQ(d.list_top(), 52 - d.list_rows());
}

}  // namespace
