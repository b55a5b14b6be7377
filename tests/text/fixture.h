// Shared set-up of the text effect tests: a headless 640 x 480 screen, a blank
// image and small fonts whose every pixel tells which cell, column and row it is.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fx/core/core.h"
#include "fx/text/text.h"
#include "image/layout.h"
#include "image/run.h"
#include "platform/platform.h"

namespace cl::test {

namespace text = cl::fx::text;
using image::Block;

// Pixel (u, v) of cell k: never black, different for every cell, column and row.
inline uint32_t cell_px(int k, int u, int v) {
  return plat::pack_rgb(40 + 2 * k, 10 + 7 * u, 10 + 7 * v);
}
// Pixel of character c (already upper case) at (u, v) of its cell.
inline uint32_t char_px(char c, int u, int v) { return cell_px(uint8_t(c) - 32, u, v); }

// A font picture with the 320-pixel cell layout, cut to width x rows cells;
// the space cell stays black as in a real font.
inline std::vector<uint8_t> font_png(int s, int width = 320, int rows = -1) {
  if (rows < 0) rows = s == 8 ? 2 : s == 16 ? 4 : 6;
  plat::Surface pic(width, rows * s, 0xFF000000u);
  const int per_row = 320 / s;
  for (int k = 1; k < per_row * rows; ++k)
    for (int v = 0; v < s; ++v)
      for (int u = 0; u < s; ++u) {
        const int x = (k % per_row) * s + u, y = (k / per_row) * s + v;
        if (x < pic.w && y < pic.h) pic.row(y)[x] = cell_px(k, u, v);
      }
  std::vector<uint8_t> png;
  EXPECT_TRUE(plat::encode_png(pic, png));
  return png;
}

inline void put_font(int size_index, const std::vector<uint8_t>& png) {
  const Block b[3] = {Block::F08, Block::F16, Block::F32};
  cl::run().image.put(b[size_index], 8, png.data(), png.size());
  text::build_font(size_index);
  ASSERT_NE(cl::run().lib->fonts[size_index][0], 0);
}

inline constexpr uint32_t kBlack = 0xFF000000u;

class TextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Options o;
    o.virtual_clock = true;
    o.quiet = true;
    plat::init(o);
    plat::open_window(640, 480, 640, 480, 32, "t");
    fx::init_library();
    cl::run().image = image::blank();
    cl::run().settings = Settings{};
    cl::run().settings.screen_width = 640;
    cl::run().settings.screen_height = 480;
    for (int k = 0; k < 2; ++k)
      for (int e = 0; e < 2; ++e) text::free_scroller(k, e);
  }
  void TearDown() override {
    text::free_scrollers(15);
    text::free_fonts();
    plat::shutdown();
  }
  static void clear() {
    plat::buffer_select(-1);
    plat::buffer_clear(0);
  }
  static uint32_t at(int x, int y) { return plat::back_buffer().at(x, y) | 0xFF000000u; }
};

}  // namespace cl::test
