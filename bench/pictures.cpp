// Per-frame cost of the logo in wobble mode 2 (600 x 300, 299 row strips) and
// of the 640 x 480 colour-keyed background picture.
#include <benchmark/benchmark.h>

#include <vector>

#include "fx/core/core.h"
#include "fx/pictures/pictures.h"
#include "image/layout.h"
#include "image/payload.h"
#include "image/run.h"
#include "platform/platform.h"

namespace {

namespace pic = cl::fx::pictures;
namespace plat = cl::plat;
using cl::image::Block;

// kind 0: colour everywhere but a black see-through grid (a third of the
// pixels, none at the strip ends). kind 1: a lettering-like logo, blocks of
// colour in a band with black margins, as title logos usually are.
plat::Surface test_picture(int w, int h, int kind = 0) {
  plat::Surface s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool grid = (x / 16 + y / 16) % 3 == 1;
      const bool margin = x < w / 10 || x >= w - w / 10 || y < h / 5 || y >= h - h / 5;
      const bool hole = kind == 0 ? grid : margin || (x / 24 + y / 40) % 2 == 0;
      s.px[size_t(y) * size_t(w) + size_t(x)] =
          hole ? 0xFF000000u : plat::pack_rgb(x & 255, y & 255, (x + y) & 255);
    }
  return s;
}

void start_platform() {
  plat::init({.virtual_clock = true, .quiet = true});
  plat::open_window(640, 480, 640, 480, 32, "bench");
  cl::fx::init_library();
  cl::run().image = cl::image::blank();
  cl::run().settings = cl::Settings{};
  plat::start_3d();
}

void BM_LogoWobbleMode2(benchmark::State& state) {
  start_platform();
  std::vector<uint8_t> png;
  plat::encode_png(test_picture(600, 300, int(state.range(0))), png);
  cl::run().image.put(Block::LG0, 44, png.data(), png.size());
  cl::run().settings.sw.logo = 1;
  cl::run().settings.logo_mode = 2;
  cl::run().settings.logo_x = cl::run().settings.logo_y = -1;
  cl::run().settings.logo_fade = 1;
  cl::run().settings.logo_fade_step = 2;
  cl::run().settings.logo_fade_max = 200;
  pic::logo_build();
  pic::logo_loop_start();
  plat::buffer_select(-1);
  plat::buffer_clear(0x402010);
  for (auto _ : state) {
    plat::batch_begin();
    pic::logo_draw();
    plat::batch_end();
    benchmark::DoNotOptimize(plat::back_buffer().px.data());
  }
  state.counters["strips"] = pic::logo_row_strips();
  cl::image::free_all_content();
  plat::shutdown();
}
BENCHMARK(BM_LogoWobbleMode2)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Background640x480(benchmark::State& state) {
  start_platform();
  std::vector<uint8_t> png;
  plat::encode_png(test_picture(640, 480), png);
  cl::run().image.put(Block::BAK, 8, png.data(), png.size());
  pic::background_build();
  plat::buffer_select(-1);
  plat::buffer_clear(0x402010);
  for (auto _ : state) {
    pic::background_draw();
    benchmark::DoNotOptimize(plat::back_buffer().px.data());
  }
  cl::image::free_all_content();
  plat::shutdown();
}
BENCHMARK(BM_Background640x480)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
