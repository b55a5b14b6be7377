#include "fixture.h"

namespace rt {
namespace {

using CopperBars = Screen;

int32_t rgb(int r, int g, int b) { return r | (g << 8) | (b << 16); }

TEST_F(CopperBars, BarProfilesFadeToBlackAtBothEdges) {
  struct Case {
    int32_t height;
    std::vector<uint32_t> rows;
  };
  const uint32_t c = px(155, 155, 180);
  const Case cases[] = {
      {1, {c}},               // half height 0: one row of full colour, no step
      {0, {px(0, 0, 0), c}},  // 0 or less is made 2 rows high
      {-7, {px(0, 0, 0), c}},
      {8,
       {px(0, 0, 0), px(39, 39, 45), px(78, 78, 90), px(116, 116, 135), c, px(116, 116, 135),
        px(78, 78, 90), px(39, 39, 45)}},
      {3, {px(0, 0, 0), c, px(0, 0, 0)}},
  };
  for (const Case& k : cases) {
    ras::create_static_copper_bar(5, rgb(155, 155, 180), k.height);
    EXPECT_EQ(ras::copper_bar(5).rows, k.rows) << "height " << k.height;
  }
}

// The separator bar of height 8 at border height 40: rows 32..39 and 439..446.
TEST_F(CopperBars, SeparatorBarsMarkBothBorders) {
  cl::run().settings.separator_colour = rgb(155, 155, 180);
  cl::run().settings.separator_number = 1;
  ras::separator_build();
  clear(rgb(0, 255, 0));
  ras::separator_draw(40 - 4, 480 - 40 + 3);
  dump("separator");
  const uint32_t green = px(0, 255, 0);
  for (int x : {0, 333, 639}) {
    EXPECT_EQ(at(x, 31), green);
    EXPECT_EQ(at(x, 32), px(0, 0, 0));
    EXPECT_EQ(at(x, 36), px(155, 155, 180));
    EXPECT_EQ(at(x, 39), px(39, 39, 45));
    EXPECT_EQ(at(x, 40), green);
    EXPECT_EQ(at(x, 438), green);
    EXPECT_EQ(at(x, 439), px(0, 0, 0));
    EXPECT_EQ(at(x, 443), px(155, 155, 180));
    EXPECT_EQ(at(x, 446), px(39, 39, 45));
    EXPECT_EQ(at(x, 447), green);
  }
}

TEST_F(CopperBars, StartPhasesAndColoursOfTheBouncingBars) {
  struct Case {
    int screen_h, count, height;
    std::vector<int32_t> phases;
  };
  std::vector<int32_t> tall;
  for (int i = 1; i <= 14; ++i) tall.push_back(618 + 5 * i);
  const Case cases[] = {
      {480, 14, 10, tall},       // 623, 628, ..., 688, none changed
      {100, 2, 10, {720, 720}},  // 243 and 248 lie below 360: raised to 720
      {1080, 1, 10, {1223}},     // above 720 stays as computed
      {480, 2, 0, {628, 628}},   // the formula takes the height as stored
  };
  for (const Case& c : cases) {
    cl::Settings& s = cl::run().settings;
    s.screen_height = c.screen_h;
    s.copper_centre = c.screen_h / 2 + 100 - 1;
    s.copper_count = c.count;
    s.copper_height = c.height;
    s.copper_speed = 1;
    s.copper_colour = rgb(255, 0, 0);
    ras::copper_build();
    for (int i = 1; i <= c.count; ++i) {
      EXPECT_EQ(ras::copper_bar(i).start_phase, c.phases[size_t(i - 1)])
          << c.screen_h << " bar " << i;
      EXPECT_EQ(ras::copper_bar(i).mode, 2);
      EXPECT_EQ(ras::copper_bar(i).amplitude, (s.copper_centre + 50) / 2);
    }
  }
  // Bar i has i / n of the colour: 63.75, 127.5, 191.25, 255 round to 64, 128, 191, 255.
  cl::run().settings.copper_count = 4;
  cl::run().settings.copper_height = 1;
  ras::copper_build();
  const int reds[4] = {64, 128, 191, 255};
  for (int i = 1; i <= 4; ++i)
    EXPECT_EQ(ras::copper_bar(i).rows, std::vector<uint32_t>{px(reds[i - 1], 0, 0)});
}

// One bar of height 1 on 640 x 480: its row bounces between y 339 and 145.
TEST_F(CopperBars, BouncingBarRisesFromItsCentreLineAndFallsBack) {
  cl::Settings& s = cl::run().settings;
  s.copper_count = 1;
  s.copper_height = 1;
  s.copper_speed = 1;
  s.copper_colour = rgb(255, 0, 0);
  ras::copper_build();
  int lowest = -1, highest = 1000;
  for (int f = 1; f <= 720; ++f) {
    clear(rgb(0, 0, 255));
    ras::copper_draw_bars();
    int row = -1, rows = 0;
    for (int y = 0; y < 480; ++y)
      if (at(7, y) == px(255, 0, 0)) {
        row = y;
        ++rows;
      }
    ASSERT_EQ(rows, 1) << "frame " << f;
    if (f == 1) {
      EXPECT_EQ(row, 198);  // phase 627: 339 + sin(313.5 deg) * 194
    }
    lowest = std::max(lowest, row);
    highest = std::min(highest, row);
  }
  EXPECT_EQ(lowest, 339);
  EXPECT_EQ(highest, 145);
  EXPECT_GT(ras::copper_bar(1).phase, 360.0f);
  EXPECT_LE(ras::copper_bar(1).phase, 720.0f);
}

TEST_F(CopperBars, CountAbove98IsLimitedSoTheSeparatorFits) {
  cl::Settings& s = cl::run().settings;
  s.copper_count = 5000;
  s.copper_height = 4;
  s.copper_colour = rgb(255, 255, 255);
  ras::copper_build();
  EXPECT_EQ(s.copper_count, 98);
  EXPECT_EQ(ras::copper_bars_built(), 98);
  EXPECT_TRUE(ras::copper_bar(98).made);
  EXPECT_FALSE(ras::copper_bar(99).made);
  s.separator_number = s.copper_count + 1;
  ras::separator_build();
  EXPECT_TRUE(ras::copper_bar(99).made);
  EXPECT_EQ(ras::copper_bar(99).moving, 0);

  s.copper_count = -3;  // no bars; the separator then is bar 1
  ras::copper_build();
  EXPECT_EQ(ras::copper_bars_built(), 0);
  EXPECT_EQ(s.copper_count, 0);
}

TEST_F(CopperBars, AbsurdHeightIsLimited) {
  // Without a limit, two billion rows of four bytes each would take 8 GB.
  ras::create_static_copper_bar(3, rgb(255, 255, 255), 2000000000);
  EXPECT_EQ(ras::copper_bar(3).rows.size(), size_t(ras::kCopperHeightMax));
  EXPECT_EQ(ras::copper_bar(3).half_height, ras::kCopperHeightMax / 2);
  clear(0);
  ras::show_copper_bar(3, 240);  // centre row on screen, full colour
  EXPECT_EQ(at(10, 240), px(255, 255, 255));
}

}  // namespace
// 98 bars of the largest height cover the whole screen each. On 640 x 480
// all of them fit the frame's work budget; on 1920 x 1080 the first 32 do
// (32 screens <= 2^26 pixels), the rest are left out with one warning per
// run, and the frames are those of bars 1..32 drawn alone.
TEST_F(CopperBars, TallBarsAreCutToTheFramesWorkBudget) {
  struct Case {
    int w, h, fit;
  };
  for (const Case c : {Case{640, 480, 98}, Case{1920, 1080, 32}}) {
    open(c.w, c.h, 40);
    std::vector<plat::Warning> said;
    plat::set_warning_sink([&](const plat::Warning& w) { said.push_back(w); });
    cl::Settings& s = cl::run().settings;
    s.copper_count = 98;
    s.copper_height = 16384;
    s.copper_speed = 7;
    s.copper_colour = rgb(255, 160, 40);
    ras::copper_build();
    said.clear();  // the height's own warning
    std::vector<std::vector<uint32_t>> frames;
    for (int f = 0; f < 3; ++f) {
      clear(rgb(0, 0, 255));
      ras::copper_draw_bars();
      EXPECT_LE(ras::copper_work_used(), ras::kFrameWorkCopper);
      EXPECT_EQ(ras::copper_work_used(), int64_t(c.fit) * c.w * c.h) << c.w;
      frames.push_back(plat::back_buffer().px);
    }
    ras::copper_build();
    for (int f = 0; f < 3; ++f) {
      clear(rgb(0, 0, 255));
      for (int i = 1; i <= c.fit; ++i) ras::draw_copper_bar(i, s.copper_centre);
      EXPECT_TRUE(plat::back_buffer().px == frames[size_t(f)]) << c.w << " frame " << f;
    }
    plat::set_warning_sink({});
    if (c.fit == 98) {
      EXPECT_TRUE(said.empty()) << said.front().text;
    } else {
      ASSERT_EQ(said.size(), 1u);
      EXPECT_EQ(said[0].block, "COP");
      EXPECT_NE(said[0].text.find("copper bars: the frame's work budget (67108864 pixels)"),
                std::string::npos)
          << said[0].text;
    }
  }
}

}  // namespace rt
