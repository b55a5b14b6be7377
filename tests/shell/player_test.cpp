#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/fields.h"
#include "image/run.h"
#include "shell/shell.h"
#include "support/run.h"

using cl::image::Block;

namespace {

uint32_t px(int32_t colour) { return cl::plat::colour_to_pixel(colour); }

TEST(Player, ImageWithNothingOnShowsOnlyTheBackground) {
  cl::image::Image img = cl::image::blank();
  img.set_i32(Block::SCR, 32, 0x204080);
  cl::plat::Surface s = cl::test::render_last(img, 3);
  ASSERT_EQ(s.w, 640);
  ASSERT_EQ(s.h, 480);
  for (uint32_t p : s.px) ASSERT_EQ(p, px(0x204080));
}

TEST(Player, TimeDisplayIsWhiteOnBlackAtTwoOne) {
  cl::image::Image img = cl::image::blank();
  img.set_i32(Block::SCR, 32, 0x0000FF);  // red
  img.set_i32(Block::RGI, 16, 1);
  cl::plat::Surface s = cl::test::render_last(img, 2);
  ASSERT_EQ(s.w, 640);
  const int len = int(cl::shell::time_display_text(0, 0).size());
  int white = 0, black = 0, other = 0;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 2 + len * 8 + 8; ++x) {
      uint32_t p = s.at(x, y) | 0xFF000000u;
      bool inside = x >= 2 && x < 2 + len * 8 && y >= 1 && y < 9;
      if (!inside) {
        EXPECT_EQ(p, px(0x0000FF)) << x << "," << y;
        continue;
      }
      if (p == 0xFFFFFFFFu)
        ++white;
      else if (p == 0xFF000000u)
        ++black;
      else
        ++other;
    }
  EXPECT_GT(white, 100);
  EXPECT_GT(black, white);
  EXPECT_EQ(other, 0);
  EXPECT_EQ(s.at(320, 240) | 0xFF000000u, px(0x0000FF));
}

TEST(Player, RefusedThreeDClearsTheSixSwitches) {
  cl::image::Image img = cl::image::blank();
  for (uint32_t off : {28u, 36u, 52u, 64u, 68u, 8u, 20u}) img.set_i32(Block::DAT, off, 1);
  cl::shell::RunOptions o = cl::test::headless_options(2);
  o.platform.refuse_3d = true;
  cl::test::render_last(img, 2, o);
  const cl::Switches& w = cl::run().settings.sw;
  EXPECT_EQ(w.raster_bars + w.logo + w.bobs3d + w.vector_object + w.bouncing_bobs + w.starfield, 0);
  EXPECT_EQ(w.separator_bars, 1);  // drawn without a batch
  EXPECT_EQ(cl::run().shell->available_3d, 0);
}

TEST(Player, SameImageAndOptionsGiveTheSameFrames) {
  cl::image::Image img = cl::image::builtin();
  auto a = cl::test::render_frames(img, 30, {1, 15, 30});
  auto b = cl::test::render_frames(img, 30, {1, 15, 30});
  ASSERT_EQ(a.size(), 3u);
  ASSERT_EQ(b.size(), 3u);
  for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(a[i].px == b[i].px) << i;
}

}  // namespace

namespace {

// A red square vector object at the centre of the display, nothing else.
cl::image::Image square_image(int32_t mode, int32_t w, int32_t h) {
  cl::image::Image img = cl::image::blank();
  img.set_i32(Block::SCR, 12, mode);
  img.set_i32(Block::SCR, 16, w);
  img.set_i32(Block::SCR, 20, h);
  const std::string vec =
      "FX   = Vector\r\nPoints = 3\r\nSurfaces = 0\r\nColor 1, 255, 0, 0\r\n"
      "Data -40, -40, 0\r\nData 40, -40, 0\r\nData 40, 40, 0\r\nData -40, 40, 0\r\n"
      "Poly 0, 1, 2, 3, 1, 255, 0\r\n";
  img.put(Block::VEC, 48, vec.data(), vec.size());
  img.set_i32(Block::VEC, 44, int32_t(vec.size()));
  img.set_i32(Block::VEC, 16, 40);
  img.set_i32(Block::DAT, 64, 1);
  return img;
}

}  // namespace

// A demo shown in the other kind of screen than its own keeps the display size
// of its own kind (headless, the desktop is 1920 x 1080): a full-screen demo in
// a window sees its screen size, a windowed one on a full screen the desktop.
TEST(Player, ForcedScreenKindKeepsTheDisplaySizeOfTheImagesOwn) {
  struct Case {
    int32_t mode, w, h;
    int force_mode, force_w, force_h;
    int cx, cy;  // where the square's centre must be (-1: not on the screen)
  } cases[] = {
      {1, 640, 480, -1, 0, 0, 320, 240},      // full screen as it is
      {1, 640, 480, 0, 0, 0, 320, 240},       // --windowed: the screen size, not the desktop's
      {1, 800, 600, 0, 0, 0, 400, 300},       // --windowed of 800 x 600: placed for 800 x 600
      {1, 640, 480, 0, 1280, 400, 640, 200},  // --windowed --size 1280x400: as full screen at it
      {0, 640, 480, -1, 0, 0, -1, -1},        // windowed as it is: the desktop's centre, off screen
      {0, 640, 480, 1, 1280, 720, -1, -1},    // --fullscreen --size 1280x720: the window's frames
  };
  for (const Case& c : cases) {
    cl::shell::RunOptions o = cl::test::headless_options(0);
    o.force_mode = c.force_mode;
    o.force_w = c.force_w;
    o.force_h = c.force_h;
    cl::plat::Surface s = cl::test::render_last(square_image(c.mode, c.w, c.h), 2, o);
    const std::string what = std::to_string(c.mode) + " forced " + std::to_string(c.force_mode) +
                             " " + std::to_string(c.w) + "x" + std::to_string(c.h);
    ASSERT_GT(s.w, 0) << what;
    int red = 0;
    long sx = 0, sy = 0;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        if ((s.at(x, y) & 0xFFFFFFu) == 0xFF0000u) {
          ++red;
          sx += x;
          sy += y;
        }
    if (c.cx < 0) {
      EXPECT_EQ(red, 0) << what;
      continue;
    }
    ASSERT_GT(red, 100) << what;
    EXPECT_NEAR(double(sx) / red, c.cx, 2.0) << what;
    EXPECT_NEAR(double(sy) / red, c.cy, 2.0) << what;
  }
}

namespace {

// --windowed and --fullscreen change only how the screen is shown: the frames
// are those of the image's own kind of screen, bit for bit (a full-screen
// vector object swings and ignores its offsets, a windowed one the reverse).
TEST(Player, ForcedScreenKindDrawsTheFramesOfTheImagesOwn) {
  auto swinging = [](int32_t mode) {
    cl::image::Image img = square_image(mode, 800, 600);
    img.set_f32(Block::VEC, 32, 7.0f);  // sideways swing (full screen only)
    img.set_f32(Block::VEC, 36, 5.0f);  // up and down
    img.set_i32(Block::VEC, 8, 120);    // offsets (windowed only)
    img.set_i32(Block::VEC, 12, -90);
    return img;
  };
  std::string why;
  cl::image::Image demo;
  ASSERT_TRUE(cl::image::load_file("assets/default/default.img", demo, why)) << why;
  cl::image::Image demo_vector = demo;  // the default demo's vector object from the start
  const cl::image::Field* start = cl::image::find_field("timeline.vector_object_start");
  ASSERT_NE(start, nullptr);
  demo_vector.set_i32(start->block, start->offset, 0);
  demo_vector.set_i32(Block::DAT, 64, 1);
  const struct {
    const char* what;
    cl::image::Image img;
  } cases[] = {{"full-screen square", swinging(1)},
               {"windowed square", swinging(0)},
               {"default demo", demo},
               {"default demo's vector object", demo_vector}};
  const std::vector<int64_t> keep = {1, 2, 17, 40};
  for (const auto& c : cases) {
    const auto own = cl::test::render_frames(c.img, 40, keep);
    ASSERT_EQ(own.size(), keep.size()) << c.what;
    for (int force : {0, 1}) {
      cl::shell::RunOptions o = cl::test::headless_options(0);
      o.force_mode = force;
      const auto forced = cl::test::render_frames(c.img, 40, keep, o);
      ASSERT_EQ(forced.size(), keep.size()) << c.what;
      for (size_t i = 0; i < keep.size(); ++i) {
        EXPECT_EQ(forced[i].w, own[i].w) << c.what << " forced " << force;
        EXPECT_TRUE(forced[i].px == own[i].px)
            << c.what << " forced " << force << ", frame " << keep[i];
      }
    }
  }
}

// A long overlay line (a --watch build error) is wrapped into more lines at the
// foot, not cut: its end shows.
TEST(Player, LongOverlayLineIsWrapped) {
  const cl::image::Image img = cl::image::blank();
  auto shown = [&](const std::string& text) {
    cl::shell::RunOptions o = cl::test::headless_options(0);
    o.overlay = [text] { return text; };
    cl::plat::Surface last;
    o.max_frames = 1;
    o.on_pass = [&](int64_t, bool) {
      last = cl::plat::back_buffer();
      return true;
    };
    cl::shell::run(img, o);
    return last;
  };
  std::string words;
  while (words.size() < 200) words += "word ";
  const cl::plat::Surface a = shown(words + "END1"), b = shown(words + "END2");
  const cl::plat::Surface plain = shown("short");
  ASSERT_EQ(a.w, 640);
  EXPECT_FALSE(a.px == b.px);  // the last word shows
  // Three lines at the foot: rows above the one-line overlay are drawn too.
  auto rows_drawn = [](const cl::plat::Surface& s) {
    int rows = 0;
    for (int y = 0; y < s.h; ++y)
      for (int x = 0; x < s.w; ++x)
        if ((s.at(x, y) & 0xFFFFFFu) != 0) {
          ++rows;
          break;
        }
    return rows;
  };
  EXPECT_EQ(rows_drawn(plain), 8);
  EXPECT_EQ(rows_drawn(a), 3 * 8);
}

}  // namespace
