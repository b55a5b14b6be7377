// Frame costs of the 3D effects on a headless 640 x 480 screen, one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>

#include "fx/3d/fx3d.h"
#include "fx/core/core.h"
#include "image/run.h"
#include "platform/platform.h"

using namespace cl;
using namespace cl::fx::d3;

namespace {

// Puts a benchmark on a fresh headless screen: the virtual clock and the fixed seed keep runs
// repeatable, and the settings are reset with forget_all() so that nothing set by an earlier
// benchmark carries over. Each caller pairs it with plat::shutdown() after its timed loop.
void open_screen() {
  plat::Options o;
  o.virtual_clock = true;
  o.quiet = true;
  o.has_seed = true;
  o.seed = 1;
  o.display_w = 640;
  o.display_h = 480;
  plat::init(o);
  plat::open_window(640, 480, 640, 480, 32, "bench");
  plat::start_3d();
  fx::init_library();
  cl::run().settings = Settings{};
  forget_all();
}

// The disc test is strict: at side 64 the pixel (0, 32) has a squared distance of 1024, equal to
// the limit, and stays black, while (1, 32) with 961 is coloured.
std::vector<uint8_t> ball_png(int side) {
  plat::Surface s(side, side, 0xFF000000u);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double dx = x - side / 2.0, dy = y - side / 2.0;
      if (dx * dx + dy * dy < side * side / 4.0) s.px[size_t(y * side + x)] = 0xFFE0A040u;
    }
  std::vector<uint8_t> out;
  plat::encode_png(s, out);
  return out;
}

void BM_Dots1000(benchmark::State& st) {
  open_screen();
  // Made once before the loop, so only the drawing is timed.
  dots_make("sphere");
  for (auto _ : st) dots_draw(-80, -60, 1.0f, 2.0f, 0.5f, 1);
  plat::shutdown();
}
BENCHMARK(BM_Dots1000)->Unit(benchmark::kMillisecond);

void BM_Vector200Surfaces(benchmark::State& st) {
  open_screen();
  // A band of 200 quads round the y axis, ten colours.
  std::string t = "Points = 399\nSurfaces = 199\n";
  for (int c = 0; c < 10; ++c)
    t += "Color " + std::to_string(c) + ", " + std::to_string(25 * c) + ", 128, 200\n";
  for (int i = 0; i < 200; ++i) {
    const double a = i * 2 * 3.14159265358979 / 200;
    const int x = int(std::lround(150 * std::cos(a))), z = int(std::lround(150 * std::sin(a)));
    // Point 2i lies at y = -60 and point 2i + 1 at y = 60, so the points run from 0 to 399; the
    // Poly lines rely on this numbering.
    t += "Data " + std::to_string(x) + ", -60, " + std::to_string(z) + "\n";
    t += "Data " + std::to_string(x) + ", 60, " + std::to_string(z) + "\n";
  }
  for (int i = 0; i < 200; ++i) {
    // The wrap closes the band: for i = 199, j is 0 and the quad joins points 398, 0, 1 and 399.
    const int j = (i + 1) % 200;
    t += "Poly " + std::to_string(2 * i) + ", " + std::to_string(2 * j) + ", " +
         std::to_string(2 * j + 1) + ", " + std::to_string(2 * i + 1) + ", " +
         std::to_string(i % 10) + ", 255\n";
  }
  vector_build_text(t);
  VectorObject& v = vector_object();
  v.distance = 300;
  v.step_x = 0.015f;
  v.step_y = 0.012f;
  v.step_z = 0.015f;
  for (auto _ : st) {
    plat::batch_begin();  // one frame's batch (and its work budget) per iteration
    vector_draw();
    plat::batch_end();
  }
  plat::shutdown();
}
BENCHMARK(BM_Vector200Surfaces)->Unit(benchmark::kMillisecond);

void BM_Bobs3d300(benchmark::State& st) {
  open_screen();
  std::string t;
  for (int i = 0; i < 300; ++i) {
    const double a = i * 0.7;
    // The factor 1.3 gives y another period than x and z, which spreads the bobs instead of
    // repeating one closed ring.
    t += "Data " + std::to_string(int(200 * std::cos(a))) + ", " +
         std::to_string(int(150 * std::sin(a * 1.3))) + ", " +
         std::to_string(int(200 * std::sin(a))) + ", 0, 64, 0\n";
  }
  bobs3d_build_text(t);
  const std::vector<uint8_t> png = ball_png(64);
  load_picture(0, png.data(), png.size());
  BobObject& o = bob_object();
  o.static_depth = 400;
  o.step_x = 0.01f;
  o.step_y = 0.02f;
  for (auto _ : st) {
    plat::batch_begin();  // one frame's batch (and its work budget) per iteration
    bobs3d_draw();
    plat::batch_end();
  }
  plat::shutdown();
}
BENCHMARK(BM_Bobs3d300)->Unit(benchmark::kMillisecond);

void BM_Bouncing200(benchmark::State& st) {
  open_screen();
  // Must follow open_screen(), which replaces the settings and would clear the switch.
  cl::run().settings.sw.bouncing_bobs = 1;
  const std::vector<uint8_t> png = ball_png(64);
  // The opacity, range(1), goes in before the turning, range(0), the reverse of their order in
  // Args: {3, 0} passes 0, then 3.
  bouncing_setup(200, 100, int32_t(st.range(1)), int32_t(st.range(0)));
  bouncing_create(png.data(), png.size());
  for (int f = 0; f < 130; ++f) bouncing_draw();  // faded in
  for (auto _ : st) {
    plat::batch_begin();  // one frame's batch (and its work budget) per iteration
    bouncing_draw();
    plat::batch_end();
  }
  plat::shutdown();
}
// Args: turning, opacity (0: nothing reaches the rasteriser, the effect's own cost).
BENCHMARK(BM_Bouncing200)
    ->Args({0, 100})
    ->Args({3, 100})
    ->Args({3, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
