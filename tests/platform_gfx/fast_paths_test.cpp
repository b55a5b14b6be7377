// The processor-specific pixel loops against the plain ones, on random input:
// clear, keyed copy, stretched 3D sprites and the display of a 3D sprite
// through a render target must give the same pixels either way, on the widest
// paths the processor has and on the 128-bit ones (the web player's).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "gfx_fixture.h"
#include "gfx/sprite_state.h"

namespace cl::test {
namespace {

namespace gfx = plat::gfx;

class FastPaths : public Gfx, public ::testing::WithParamInterface<gfx::Paths> {
 protected:
  void TearDown() override {
    gfx::fast_paths(true);
    Gfx::TearDown();
  }
  // Runs `work` on the plain loops and on the fast ones; returns both results.
  template <class F>
  static std::pair<std::vector<uint32_t>, std::vector<uint32_t>> both(F work) {
    gfx::fast_paths(false);
    std::vector<uint32_t> plain = work();
    gfx::fast_paths(GetParam());
    return {plain, work()};
  }
};

// Texels that exercise the colour key: black, low alpha, solid, in runs.
uint32_t keyed_texel(std::mt19937& rng) {
  switch (rng() % 4) {
    case 0: return 0xFF000000u;                   // black: see-through
    case 1: return rng() & 0x7FFFFFFFu;           // alpha < 128: see-through
    case 2: return 0x80000000u | (rng() & 0xFF);  // alpha 128, blue only: solid
    default: return rng();
  }
}

TEST_P(FastPaths, ClearAndKeyedCopyMatchThePlainLoops) {
  std::mt19937 rng(42);
  for (int round = 0; round < 300; ++round) {
    const size_t n = rng() % 200, off = rng() % 9;
    std::vector<uint32_t> src(n + 16), start(n + 16);
    // Runs of one kind make whole blocks see-through, whole blocks solid, or mixed.
    const int run = 1 + int(rng() % 24);
    uint32_t t = keyed_texel(rng);
    for (size_t i = 0; i < src.size(); ++i) {
      if (i % size_t(run) == 0) t = keyed_texel(rng);
      src[i] = (rng() % 3 == 0) ? keyed_texel(rng) : t;
    }
    for (uint32_t& p : start) p = rng();
    const uint32_t colour = rng();
    const size_t soff = rng() % 2;
    auto [pf, ff] = both([&] {
      std::vector<uint32_t> d = start;
      gfx::fill_pixels(d.data() + off, n, colour);
      return d;
    });
    ASSERT_EQ(pf, ff) << "fill of " << n << " at " << off;
    auto [pk, fk] = both([&] {
      std::vector<uint32_t> d = start;
      gfx::copy_keyed(d.data() + off, src.data() + soff, n);
      return d;
    });
    ASSERT_EQ(pk, fk) << "keyed copy of " << n << " at " << off;
  }
}

// A random texture stretched or shrunk over an axis-aligned quad, opaque or
// not, keyed or not, at whole and fractional positions.
TEST_P(FastPaths, AxisAlignedQuadsMatchThePlainLoops) {
  std::mt19937 rng(7);
  for (int round = 0; round < 150; ++round) {
    const int tw = 1 + int(rng() % 70), th = 1 + int(rng() % 40);
    std::vector<uint32_t> texels(size_t(tw) * size_t(th));
    const bool keyed = rng() % 3 == 0;
    for (uint32_t& p : texels) p = keyed ? keyed_texel(rng) : (rng() | 0xFF000000u);
    const float w = float(rng() % 900) / 1.5f + 1, h = float(rng() % 600) / 1.7f + 1;
    const float x = float(int(rng() % 800) - 100) / 4, y = float(int(rng() % 600) - 80) / 3;
    const int alpha = rng() % 4 == 0 ? int(rng() % 256) : 255;
    std::vector<uint32_t> back(640 * 480);
    for (uint32_t& p : back) p = rng() | 0xFF000000u;
    auto [plain, fast] = both([&] {
      plat::back_buffer().px = back;
      const int s = sprite_of(tw, th, texels, keyed);
      const int q = plat::sprite3d_create(s);
      plat::sprite3d_zoom(q, w, h);
      plat::batch_begin();
      plat::sprite3d_display(q, x, y, alpha);
      plat::batch_end();
      plat::sprite3d_free(q);
      plat::sprite_free(s);
      return plat::back_buffer().px;
    });
    ASSERT_EQ(plain, fast) << "texture " << tw << "x" << th << " as " << w << "x" << h << " at "
                           << x << "," << y << " alpha " << alpha << " keyed " << keyed;
  }
}

// Through a render target: the pixels straight into the buffer must be those
// of drawing into the target and showing it, whether or not the sprite covers
// the target, with the target clipped, partly off the buffer, or keyed.
TEST_P(FastPaths, DisplayThroughATargetMatchesDrawingIntoIt) {
  std::mt19937 rng(11);
  for (int round = 0; round < 150; ++round) {
    const int tw = 1 + int(rng() % 300), th = 1 + int(rng() % 200);
    const int sw = 1 + int(rng() % 64), sh = 1 + int(rng() % 64);
    std::vector<uint32_t> texels(size_t(sw) * size_t(sh));
    const bool keyed = rng() % 5 == 0;
    for (uint32_t& p : texels) p = keyed ? keyed_texel(rng) : (rng() | 0xFF000000u);
    const bool covers = rng() % 4 != 0;
    const float qw = covers ? float(tw + rng() % 200) : float(rng() % 300 + 1);
    const float qh = covers ? float(th) : float(rng() % 200 + 1);
    const float qx = covers ? -float(rng() % 100) : float(int(rng() % 200) - 50);
    const int at_x = int(rng() % 800) - 200, at_y = int(rng() % 600) - 100;
    const bool clipped = rng() % 3 == 0;
    const int cx = int(rng() % 40) - 10, cy = int(rng() % 40) - 10;
    const int cw = int(rng() % 320), ch = int(rng() % 220);
    std::vector<uint32_t> back(640 * 480), old(size_t(tw) * size_t(th));
    for (uint32_t& p : back) p = rng() | 0xFF000000u;
    for (uint32_t& p : old) p = rng() | 0xFF000000u;
    auto run = [&](bool via) {
      plat::back_buffer().px = back;
      const int s = sprite_of(sw, sh, texels, keyed);
      const int q = plat::sprite3d_create(s);
      plat::sprite3d_zoom(q, qw, qh);
      const int t = plat::render_target_create(tw, th);
      plat::sprite_surface(t)->px = old;
      if (clipped) plat::sprite_clip(t, cx, cy, cw, ch);
      plat::buffer_select(-1);
      plat::batch_begin();
      if (via) {
        plat::sprite3d_display_via(q, qx, 0.0f, t, at_x, at_y);
      } else {
        plat::redirect_3d(t);
        plat::sprite3d_display(q, qx, 0.0f, 255);
        plat::redirect_3d(-1);
      }
      plat::batch_end();
      if (!via) plat::sprite_display(t, at_x, at_y, false);
      plat::sprite_free(t);
      plat::sprite3d_free(q);
      plat::sprite_free(s);
      return plat::back_buffer().px;
    };
    gfx::fast_paths(false);
    const std::vector<uint32_t> want = run(false);
    gfx::fast_paths(GetParam());
    ASSERT_EQ(want, run(true)) << "target " << tw << "x" << th << " sprite " << qw << "x" << qh
                               << " at " << qx << " shown at " << at_x << "," << at_y
                               << (clipped ? " clipped" : "") << (keyed ? " keyed" : "");
    gfx::fast_paths(false);
    ASSERT_EQ(want, run(true)) << "plain path through a target, round " << round;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, FastPaths, ::testing::Values(gfx::Paths::best, gfx::Paths::narrow),
                         [](const auto& info) {
                           return info.param == gfx::Paths::best ? "Widest" : "Narrow";
                         });

}  // namespace
}  // namespace cl::test
