// A fresh headless 640 x 480 screen, effects library and blank image per test.
#pragma once

#include <gtest/gtest.h>

#include "fx/3d/fx3d.h"
#include "fx/core/core.h"
#include "image/layout.h"
#include "image/settings.h"
#include "platform/platform.h"

namespace cl::test {

class Fx3d : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::Options o;
    o.headless = true;
    o.quiet = true;
    o.has_seed = true;
    o.seed = 7;
    plat::init(o);
    ASSERT_TRUE(plat::open_window(640, 480, 640, 480, 32, "t"));
    fx::init_library();
    g_image = image::blank();
    g_settings = Settings{};
    fx::d3::forget_all();
  }
  void TearDown() override {
    fx::d3::forget_all();
    plat::shutdown();
  }
  static uint32_t at(int x, int y) { return plat::back_buffer().at(x, y) & 0xFFFFFFu; }
  // Pixels of the back buffer that differ from `bg` (0xRRGGBB).
  static int count_not(uint32_t bg) {
    int n = 0;
    for (uint32_t p : plat::back_buffer().px) n += (p & 0xFFFFFFu) != bg;
    return n;
  }
};

}  // namespace cl::test
