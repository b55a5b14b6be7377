// The text effects inside the real frame loop: an image with both wave
// scrollers, both text lines and typed info pages, rendered headless.
#include "fixture.h"
#include "support/run.h"

namespace cl::test {
namespace {

image::Image text_image() {
  image::Image img = image::blank();
  for (uint32_t off : {12u, 16u, 44u, 48u, 56u}) img.set_i32(Block::DAT, off, 1);
  img.set_i32(Block::SCR, 12, 0);  // windowed 640 x 480
  img.set_i32(Block::SCR, 16, 640);
  img.set_i32(Block::SCR, 20, 480);
  img.set_i32(Block::SCR, 24, 10);
  const int32_t cop[][2] = {{56, 0}, {64, 10}, {68, 1},  {72, -2}, {76, 440}, {80, 20},
                            {84, 3}, {88, -1}, {92, 30}, {96, 2},  {100, -1}};
  for (auto [off, v] : cop) img.set_i32(Block::COP, uint32_t(off), v);
  img.set_text(Block::TXT, 8, 5120, "HELLO");
  img.set_text(Block::TXT, 5128, 5120, "WAVES OF SIXTEEN PIXELS");
  img.set_text(Block::TXT, 10248, 5120, "AND OF THIRTY TWO");
  img.set_text(Block::TXT, 15368, 5120, "AB");
  const int32_t nfo[][2] = {{8, 320}, {12, 120}, {16, 1}, {20, 1},
                            {24, 3},  {28, 50},  {32, 1}, {36, 1}};
  for (auto [off, v] : nfo) img.set_i32(Block::NFO, uint32_t(off), v);
  const std::string info = "INFO\r\nPAGE ONE\r\n\r\nEND\r\n\x01";
  img.put(Block::NFO, 40, info.data(), info.size());
  return img;
}

bool cell_at(const plat::Surface& s, int x, int y, char c, int size) {
  for (int v = 0; v < size; v += 3)
    for (int u = 0; u < size; u += 3)
      if ((s.at(x + u, y + v) | kBlack) != char_px(c, u, v)) return false;
  return true;
}

TEST(PlayerText, AllTextEffectsInTheFrameLoop) {
  plat::Options o;
  o.virtual_clock = true;
  o.quiet = true;
  plat::init(o);  // for the PNG encoder
  image::Image img = text_image();
  const auto f16 = font_png(16), f32 = font_png(32);
  img.put(Block::F16, 8, f16.data(), f16.size());
  img.put(Block::F32, 8, f32.data(), f32.size());

  const auto frames = render_frames(img, 101, {1, 3, 101});
  ASSERT_EQ(frames.size(), 3u);
  // The standing top line, centred with its appended space.
  EXPECT_TRUE(cell_at(frames[0], 240, 10, 'H', 32));
  EXPECT_TRUE(cell_at(frames[0], 368, 10, 'O', 32));
  // Typed info line after two characters, centred on 320.
  EXPECT_TRUE(cell_at(frames[1], 304, 120, 'I', 16));
  EXPECT_TRUE(cell_at(frames[1], 320, 120, 'N', 16));
  EXPECT_EQ(frames[1].at(336, 128) | kBlack, kBlack);
  // The scrolling bottom line moves two pixels a frame, whatever the sign.
  EXPECT_TRUE(cell_at(frames[2], 440, 440, 'A', 16));
  EXPECT_TRUE(cell_at(frames[2], 456, 440, 'B', 16));
  // Both wave scrollers have entered: their text lies within the wave's reach.
  int near1 = 0, near2 = 0;
  for (int y = 190; y < 290; ++y)
    for (int x = 560; x < 640; ++x) {
      const uint32_t p = frames[2].at(x, y) | kBlack;
      const int r = int((p >> 16) & 255);
      if (p == kBlack) continue;
      const int k = (r - 40) / 2;  // the cell the pixel comes from
      if (k == 'W' - 32 || k == 'A' - 32) ++near1;
      if (k == 'N' - 32 || k == 'D' - 32) ++near2;
    }
  EXPECT_GT(near1, 50);
  EXPECT_GT(near2, 50);
}

// Scheduled by the timeline (a second per frame): scroller 1 runs from second 2
// to 5, is freed at its stop, and after the restart starts afresh.
TEST(PlayerText, TimelineFreesAndRecreatesTheScroller) {
  image::Image img = image::blank();
  img.set_i32(Block::DAT, 12, 1);
  img.set_i32(Block::SCR, 16, 640);
  img.set_i32(Block::SCR, 20, 480);
  img.set_text(Block::TXT, 5128, 5120, "TIMED");
  img.set_i32(Block::RGI, 8, 8);   // demo length
  img.set_i32(Block::RGI, 12, 0);  // second length: every frame
  img.set_i32(Block::RGI, 20 + 8 * 8, 2);
  img.set_i32(Block::RGI, 24 + 8 * 8, 5);
  std::vector<int> pen, strip;
  shell::RunOptions o = headless_options(12);
  o.on_frame = [&](int64_t, const plat::Surface&) {
    pen.push_back(text::scroller(0, 0).pen_x);
    strip.push_back(text::scroller(0, 0).strip != 0 ? 1 : 0);
  };
  shell::run(img, o);
  ASSERT_EQ(pen.size(), 12u);
  const std::vector<int> want_pen = {640, 639, 638, 637, 0, 0, 0, 0, 640, 640, 639, 638};
  const std::vector<int> want_strip = {1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1};
  EXPECT_EQ(pen, want_pen);
  EXPECT_EQ(strip, want_strip);
}

}  // namespace
}  // namespace cl::test
