#include <string>
#include <vector>

#include "fixture.h"

namespace cl::test {
namespace {

class InfoPages : public TextTest {
 protected:
  // Puts the info text into the block and sets the page layout.
  static void setup(const std::string& t, int lines, int pages, int reveal, int page_time = 10) {
    cl::run().image.put(Block::NFO, 40, t.data(), t.size());
    cl::run().settings.sw.info_pages = 1;
    cl::run().settings.info_last_line = lines - 1;
    cl::run().settings.info_last_page = pages - 1;
    cl::run().settings.info_reveal = reveal;
    cl::run().settings.info_page_time = page_time;
    cl::run().settings.info_font = 1;
    cl::run().settings.info_x = 320;
    cl::run().settings.info_y = 50;
    cl::run().settings.info_align = 1;
    text::info_build();
    text::info_loop_start();
  }
  static std::string pages_of(int pages, int lines) {
    std::string t;
    for (int p = 0; p < pages; ++p)
      for (int l = 0; l < lines; ++l) {
        t += 'P';
        t += std::to_string(p);
        t += "\r\n";
      }
    return t;
  }
  // Page numbers after each of `frames` frames.
  static std::vector<int> run(int frames) {
    std::vector<int> out;
    for (int f = 0; f < frames; ++f) {
      clear();
      text::info_draw();
      out.push_back(text::info_state().page);
    }
    return out;
  }
};

TEST_F(InfoPages, TextIsCutIntoLines) {
  struct Case {
    std::string text;
    int reveal;
    std::vector<std::string> lines;  // page 0
    std::vector<bool> visible;
  };
  const std::vector<Case> cases = {
      // Ended by byte 1: the second line gets no flag, no page is complete.
      {"AB\r\nC\x01"
       "DEF\r\n",
       0,
       {"AB", "C", ""},
       {true, false, false}},
      {"AB\r\nC\x01", 1, {"AB", "C", ""}, {false, false, false}},
      // A lone line feed is dropped; so are tabs, controls and bytes above 127.
      {"A\nB\nC\r\nD\te\xe9!\x7f\r\n", 0, {"ABC", "De!\x7f", ""}, {true, true, false}},
      // Without byte 1 the zero padding ends the text like byte 1.
      {"X\r\nY", 0, {"X", "Y", ""}, {true, false, false}},
  };
  for (const Case& c : cases) {
    cl::run().image = image::blank();
    setup(c.text, 3, 2, c.reveal);
    for (int l = 0; l < 3; ++l) {
      EXPECT_EQ(text::info_cell(0, l), c.lines[size_t(l)]) << c.text << " line " << l;
      EXPECT_EQ(text::info_visible(0, l), c.visible[size_t(l)]) << c.text << " line " << l;
    }
    EXPECT_EQ(text::info_cell(1, 0), "");
    EXPECT_EQ(text::info_last_shown_page(), 0);
  }
}

TEST_F(InfoPages, CompletePagesTakePartInTheCycle) {
  struct Case {
    std::string text;
    int pages_room;
    int last_shown;
  };
  const std::vector<Case> cases = {
      {pages_of(10, 2) + "\x01", 12, 9},
      {pages_of(10, 2) + "Q\x01", 12, 9},  // a cut-short eleventh page is not shown
      {pages_of(2, 2), 12, 1},             // no byte 1: the padding adds no pages
      {pages_of(12, 2), 3, 2},             // text beyond the grid is ignored
  };
  for (const Case& c : cases) {
    cl::run().image = image::blank();
    setup(c.text, 2, c.pages_room, 0, 1);
    EXPECT_EQ(text::info_last_shown_page(), c.last_shown) << c.text;
    std::vector<int> want;
    for (int f = 0; f < c.last_shown + 3; ++f) want.push_back((f + 1) % (c.last_shown + 1));
    EXPECT_EQ(run(c.last_shown + 3), want) << c.text;
  }
}

TEST_F(InfoPages, PageCycleOverFrames) {
  struct Case {
    int reveal;
    int page_time;
    std::vector<int> pages;  // current page after each frame
  };
  const std::vector<Case> cases = {
      {0, 2, {0, 1, 1, 2, 2, 0, 0, 1}},
      {0, 0, {0, 0, 0, 0, 0, 0, 0, 0}},   // a page time of 0 keeps the first page
      {0, -5, {1, 2, 0, 1, 2, 0, 1, 2}},  // negative: a change in every frame it is set
      // Typed lines "AB" and "C": 3 + 1 frames, then the page time.
      {1, 1, {0, 0, 0, 1, 1, 1, 1, 2}},
      {1, 3, {0, 0, 0, 0, 0, 1, 1, 1}},
      {1, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
      {1, -2, {0, 0, 0, 1, 1, 1, 1, 2}},
      {5, 1, {0, 0, 0, 0, 0, 0, 0, 0}},  // unknown reveal mode: the first page for good
  };
  for (const Case& c : cases) {
    std::string t;
    for (int p = 0; p < 3; ++p) t += "AB\r\nC\r\n";
    setup(t, 2, 3, c.reveal, c.page_time);
    EXPECT_EQ(run(8), c.pages) << "reveal " << c.reveal << " time " << c.page_time;
  }
}

TEST_F(InfoPages, TypedLinesGrowFromTheMiddle) {
  put_font(1, font_png(16));
  setup("HELLO\r\n\r\nOK\r\n", 3, 1, 1, 100);
  run(3);  // frame 1 types nothing, frame 2 one letter, frame 3 two
  EXPECT_EQ(at(303, 50), kBlack);
  EXPECT_EQ(at(304, 50), char_px('H', 0, 0));
  EXPECT_EQ(at(335, 65), char_px('E', 15, 15));
  EXPECT_EQ(at(336, 58), kBlack);
  run(3);  // the whole first line, then it is flagged
  EXPECT_TRUE(text::info_visible(0, 0));
  EXPECT_EQ(text::info_state().line, 1);
  run(1);  // the empty line takes one frame
  EXPECT_EQ(text::info_state().line, 2);
  run(2);  // "OK": the page is complete, its countdown runs
  EXPECT_EQ(text::info_state().countdown, 99);
  EXPECT_FALSE(text::info_visible(0, 1));
  // Full lines sit 18 pixels apart: line 2 at y = 86, centred.
  EXPECT_EQ(at(304, 86), char_px('O', 0, 0));
  EXPECT_EQ(at(280, 50), char_px('H', 0, 0));
  // A restart sets the page state back; the flags stay.
  text::info_loop_start();
  EXPECT_EQ(text::info_state().countdown, 0);
  EXPECT_TRUE(text::info_visible(0, 2));
}

TEST_F(InfoPages, HostileBlocksStayBounded) {
  // A carriage return in the block's very last byte.
  std::string t(10240, 'A');
  t[10239] = '\r';
  setup(t, 2, 1, 0);
  EXPECT_EQ(text::info_cell(0, 0).size(), 10239u);
  EXPECT_TRUE(text::info_visible(0, 0));
  // Negative counts leave the pages out, a count of 0 is an empty grid (both
  // draw nothing); a grid above 1000000 cells is cut down.
  put_font(1, font_png(16));
  struct Counts {
    int last_line, last_page, lines, pages;
  };
  const Counts cases[] = {
      {-5, 3, 0, 0},
      {4, -2, 0, 0},
      {-1, 3, 0, 0},
      {4, -1, 0, 0},
      {INT32_MAX, INT32_MAX, 1000000, 1},
      {9, 2000000000, 10, 100000},
  };
  for (const Counts& c : cases) {
    cl::run().settings.info_last_line = c.last_line;
    cl::run().settings.info_last_page = c.last_page;
    cl::run().image = image::blank();
    const std::string two = "A\r\nB\r\n";
    cl::run().image.put(Block::NFO, 40, two.data(), two.size());
    text::info_build();
    text::info_loop_start();
    EXPECT_EQ(text::info_lines_per_page(), c.lines) << c.last_line << " " << c.last_page;
    EXPECT_EQ(text::info_pages(), c.pages) << c.last_line << " " << c.last_page;
    run(3);
    if (c.lines == 0) {
      for (uint32_t p : plat::back_buffer().px) ASSERT_EQ(p | kBlack, kBlack) << c.last_line;
    }
  }
}

}  // namespace
}  // namespace cl::test
