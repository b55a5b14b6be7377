// Shared set-up of the raster effect tests: a headless 640 x 480 screen (or
// another size), the effects library, a blank image and demo settings.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fx/core/core.h"
#include "fx/raster/raster.h"
#include "image/layout.h"
#include "image/run.h"
#include "platform/platform.h"

namespace rt {

namespace plat = cl::plat;
namespace ras = cl::fx::raster;
using cl::image::Block;

inline uint32_t px(int r, int g, int b) { return plat::pack_rgb(r, g, b); }
inline uint32_t opaque(uint32_t p) { return p | 0xFF000000u; }

class Screen : public ::testing::Test {
 protected:
  void open(int w, int h, int border) {
    plat::shutdown();
    plat::Options o;
    o.virtual_clock = true;
    o.quiet = true;
    o.display_w = w;
    o.display_h = h;
    o.has_seed = true;
    o.seed = 7;
    plat::init(o);
    plat::open_window(w, h, w, h, 32, "t");
    cl::fx::init_library();
    cl::run().image = cl::image::blank();
    cl::run().settings = cl::Settings{};
    cl::Settings& s = cl::run().settings;
    s.screen_width = w;
    s.screen_height = h;
    s.border_height = border;
    s.copper_centre = h / 2 + 100 - 1;
    ASSERT_TRUE(plat::start_3d());
  }
  void SetUp() override { open(640, 480, 40); }
  void TearDown() override {
    if (!dump_.empty()) {
      std::error_code ec;
      std::filesystem::create_directories("/tmp/raster", ec);
      plat::write_png("/tmp/raster/" + dump_ + ".png", plat::back_buffer());
    }
    plat::shutdown();
  }
  // Starts a frame as the frame loop does.
  void clear(int32_t colour) {
    plat::buffer_select(-1);
    plat::buffer_clear(colour);
  }
  uint32_t at(int x, int y) { return opaque(plat::back_buffer().at(x, y)); }
  // Writes the last frame to /tmp/raster/<name>.png at tear-down (to look at).
  void dump(const std::string& name) { dump_ = name; }

  std::string dump_;
};

// A PNG of w x h filled by `paint(x, y)`.
template <class F>
std::vector<uint8_t> png(int w, int h, F paint) {
  plat::Surface s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.row(y)[x] = paint(x, y);
  std::vector<uint8_t> out;
  EXPECT_TRUE(plat::encode_png(s, out));
  return out;
}

}  // namespace rt
