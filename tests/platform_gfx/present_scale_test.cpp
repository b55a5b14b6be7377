// The window scaler that presents frames through a window surface: for a table
// of sizes and modes, every destination pixel (frame and bars) against a
// reference that samples each pixel on its own, on the plain, 128-bit and
// widest loops; and where the frame is placed.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "gfx/present.h"
#include "gfx/sprite_state.h"

namespace cl::gfx {
namespace {

struct Case {
  int sw, sh, dw, dh;
  bool stretch, linear;
};

// Source position and 1/256 fraction of destination position i of n over s.
void tap(int i, int n, int s, bool linear, int& at, int& f) {
  if (!linear) {
    at = std::min(s - 1, int(std::floor((i + 0.5) * s / n))), f = 0;
    return;
  }
  const long double u = std::floor(((2.0L * i + 1) * s * 256 - 256.0L * n) / (2.0L * n));
  if (u < 0) {
    at = 0, f = 0;
  } else if (u >= (s - 1) * 256.0L) {
    at = s - 1, f = 0;
  } else {
    at = int(u) / 256, f = int(u) % 256;
  }
}

uint32_t reference(const std::vector<uint32_t>& src, size_t pitch, const Case& c,
                   const PlaceRect& p, int x, int y) {
  if (x < p.x || x >= p.x + p.w || y < p.y || y >= p.y + p.h) return 0xFF000000u;
  int x0, fx, y0, fy;
  tap(x - p.x, p.w, c.sw, c.linear, x0, fx);
  tap(y - p.y, p.h, c.sh, c.linear, y0, fy);
  const int x1 = std::min(x0 + 1, c.sw - 1), y1 = std::min(y0 + 1, c.sh - 1);
  uint32_t out = 0;
  for (int ch = 0; ch < 32; ch += 8) {
    const auto at = [&](int sx, int sy) {
      return int(src[size_t(sy) * pitch + size_t(sx)] >> ch) & 255;
    };
    const int top = (at(x0, y0) * (256 - fx) + at(x1, y0) * fx) >> 8;
    const int bottom = (at(x0, y1) * (256 - fx) + at(x1, y1) * fx) >> 8;
    out |= uint32_t((top * (256 - fy) + bottom * fy) >> 8) << ch;
  }
  return out;
}

TEST(PresentScale, EveryPixelMatchesTheReferenceOnEveryLoopSet) {
  const Case cases[] = {
      {640, 480, 1280, 960, false, false},   // whole factor 2, no bars
      {640, 480, 1280, 1024, false, false},  // factor 2, bars above and below
      {640, 480, 1280, 1024, false, true},
      {16, 9, 48, 27, false, false},  // factor 3
      {5, 3, 5, 3, false, true},      // 1:1 linear is the frame itself
      {5, 3, 5, 3, false, false},
      {320, 200, 1000, 700, false, false},  // no whole factor
      {64, 48, 200, 100, false, true},      // bars left and right
      {37, 23, 101, 67, true, false},       // stretched, odd sizes
      {37, 23, 101, 67, true, true},
      {100, 80, 50, 30, true, true},  // shrunk
      {100, 80, 50, 30, false, false},
      {1, 1, 7, 5, false, true},  // one pixel
  };
  std::mt19937 rng(5);
  for (const Case& c : cases) {
    const size_t sp = size_t(c.sw) + 5, dp = size_t(c.dw) + 3;
    std::vector<uint32_t> first(sp * size_t(c.sh)), src(first.size());
    for (uint32_t& v : first) v = rng();
    for (uint32_t& v : src) v = rng();
    for (Paths paths : {Paths::plain, Paths::narrow, Paths::best}) {
      fast_paths(paths);
      PresentScaler s;
      s.configure(c.sw, c.sh, c.dw, c.dh, c.stretch, c.linear);
      std::vector<uint32_t> dst(dp * size_t(c.dh), 0x12345678u);
      s.scale(first.data(), sp, dst.data(), dp);
      s.scale(src.data(), sp, dst.data(), dp);  // the next frame: tables kept, nothing of the first
      int wrong = 0;
      for (int y = 0; y < c.dh; ++y)
        for (int x = 0; x < c.dw; ++x) {
          const uint32_t got = dst[size_t(y) * dp + size_t(x)];
          const uint32_t ref = reference(src, sp, c, s.place(), x, y);
          if (got != ref && wrong++ < 3)
            ADD_FAILURE() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh
                          << (c.stretch ? " stretch" : " keep")
                          << (c.linear ? " linear" : " nearest") << " paths " << int(paths)
                          << " at " << x << "," << y << ": " << std::hex << got << " not " << ref;
        }
    }
  }
  fast_paths(true);
}

TEST(PresentScale, PlaceKeepsTheAspectCentred) {
  struct P {
    int sw, sh, dw, dh;
    bool stretch;
    PlaceRect want;
  } table[] = {
      {640, 480, 1280, 1024, false, {0, 32, 1280, 960}},
      {640, 480, 1920, 1080, false, {240, 0, 1440, 1080}},
      {640, 480, 640, 480, false, {0, 0, 640, 480}},
      {640, 480, 1920, 1080, true, {0, 0, 1920, 1080}},
      {800, 600, 1366, 768, false, {171, 0, 1024, 768}},
      {640, 480, 0, 0, false, {0, 0, 0, 0}},
  };
  for (const P& t : table) {
    const PlaceRect r = present_place(t.sw, t.sh, t.dw, t.dh, t.stretch);
    EXPECT_EQ(r.x, t.want.x) << t.dw << "x" << t.dh;
    EXPECT_EQ(r.y, t.want.y) << t.dw << "x" << t.dh;
    EXPECT_EQ(r.w, t.want.w) << t.dw << "x" << t.dh;
    EXPECT_EQ(r.h, t.want.h) << t.dw << "x" << t.dh;
  }
}

}  // namespace
}  // namespace cl::gfx
