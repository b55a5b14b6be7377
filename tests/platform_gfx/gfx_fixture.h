// Shared set-up of the graphics tests: a fresh headless platform with a
// 640 x 480 back buffer, and small helpers to build sprites of known pixels.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/internal.h"
#include "platform/platform.h"

namespace cl::test {

class Gfx : public ::testing::Test {
 protected:
  void SetUp() override { start({}); }
  void TearDown() override { plat::shutdown(); }

 public:
  static void start(plat::Options o) {
    o.virtual_clock = true;
    o.quiet = true;
    plat::init(o);
    plat::detail::set_back_buffer(640, 480);
  }

  // A sprite whose pixels are given row by row (opaque, not keyed).
  static int sprite_of(int w, int h, const std::vector<uint32_t>& px, bool keyed = false,
                       bool alpha = false) {
    plat::Surface s(w, h);
    s.px = px;
    s.keyed = keyed;
    s.has_alpha = alpha;
    return plat::sprite_from_surface(std::move(s));
  }
  // A w x h sprite painted one colour by the program (opaque texture).
  static int filled(int w, int h, int32_t colour) {
    int s = plat::sprite_create(w, h, 0, true);
    plat::buffer_select(s);
    plat::buffer_clear(colour);
    plat::buffer_select(-1);
    return s;
  }
  static int rgb(int r, int g, int b) { return r + g * 256 + b * 65536; }
};

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

// Pixels equal to `inside` exactly on [x0, x1) x [y0, y1) and `outside` elsewhere.
inline ::testing::AssertionResult covers(const plat::Surface& s, int x0, int y0, int x1, int y1,
                                         uint32_t inside, uint32_t outside) {
  for (int y = 0; y < s.h; ++y)
    for (int x = 0; x < s.w; ++x) {
      bool in = x >= x0 && x < x1 && y >= y0 && y < y1;
      uint32_t want = in ? inside : outside, got = s.at(x, y);
      if (got != want)
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << std::hex << got << ", want " << want;
    }
  return ::testing::AssertionSuccess();
}

}  // namespace cl::test
