// A fresh headless 640 x 480 screen, effects library and blank image per test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "fx/3d/fx3d.h"
#include "fx/core/core.h"
#include "image/layout.h"
#include "image/run.h"
#include "platform/platform.h"

namespace cl::test {

class Fx3d : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Options o;
    o.virtual_clock = true;
    o.quiet = true;
    o.has_seed = true;
    o.seed = 7;
    o.display_w = 640;  // the display centre is the screen centre
    o.display_h = 480;
    plat::init(o);
    ASSERT_TRUE(plat::open_window(640, 480, 640, 480, 32, "t"));
    ASSERT_TRUE(plat::start_3d());
    fx::init_library();
    cl::run().image = image::blank();
    cl::run().settings = Settings{};
    fx::d3::forget_all();
  }
  void TearDown() override {
    fx::d3::forget_all();
    plat::shutdown();
  }
  // Draws `fn` inside one 3D-sprite batch on a cleared back buffer.
  template <class F>
  static void frame(int32_t bg, F&& fn) {
    plat::buffer_select(-1);
    plat::buffer_clear(bg);
    plat::batch_begin();
    fn();
    plat::batch_end();
  }
  static uint32_t at(int x, int y) { return plat::back_buffer().at(x, y) & 0xFFFFFFu; }
  // Pixels of the back buffer that differ from `bg` (0xRRGGBB).
  static int count_not(uint32_t bg) {
    int n = 0;
    for (uint32_t p : plat::back_buffer().px) n += (p & 0xFFFFFFu) != bg;
    return n;
  }
  // A PNG of w x h pixels of `colour` (0xRRGGBB), with its top-left quarter black.
  static std::vector<uint8_t> ball_png(int w, int h, uint32_t colour) {
    plat::Surface s(w, h, 0xFF000000u | colour);
    for (int y = 0; y < h / 2; ++y)
      for (int x = 0; x < w / 2; ++x) s.px[size_t(y) * size_t(w) + size_t(x)] = 0xFF000000u;
    std::vector<uint8_t> out;
    EXPECT_TRUE(plat::encode_png(s, out));
    return out;
  }
};

}  // namespace cl::test
