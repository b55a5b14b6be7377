// Per-frame cost of the raster effects on one core: raster bars over 640 x 400,
// 14 copper bars with the separator bars, 1040 3D picture stars, 5000 2D pixel stars.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "fx/core/core.h"
#include "fx/raster/raster.h"
#include "image/layout.h"
#include "image/run.h"
#include "platform/platform.h"

namespace {

namespace plat = cl::plat;
namespace ras = cl::fx::raster;

// Google Benchmark may call a benchmark function several times while it settles on an iteration
// count, so each call rebuilds the platform, window and run state here. The virtual clock and the
// fixed seed keep the calls comparable.
void screen() {
  plat::shutdown();
  plat::Options o;
  o.virtual_clock = true;
  o.quiet = true;
  o.display_w = 640;
  o.display_h = 480;
  o.has_seed = true;
  o.seed = 3;
  plat::init(o);
  plat::open_window(640, 480, 640, 480, 32, "bench");
  plat::start_3d();
  cl::fx::init_library();
  // The image and settings live in the shared run state. Resetting both keeps one benchmark's
  // bars, stars or picture out of the next, so callers must set their own values after this
  // function returns.
  cl::run().image = cl::image::blank();
  cl::run().settings = cl::Settings{};
  cl::Settings& s = cl::run().settings;
  s.screen_width = 640;
  s.screen_height = 480;
  s.border_height = 40;
  s.copper_centre = 480 / 2 + 100 - 1;
}

void BM_RasterBars(benchmark::State& state) {
  screen();
  cl::Settings& s = cl::run().settings;
  // Packs three 8-bit channels, lowest byte first: 0, 9 and 47 give 0x2F0900.
  s.raster_colour = 0 | (9 << 8) | (47 << 16);
  s.raster_motion = 1.0f;
  s.raster_setting1 = 220;
  s.raster_setting2 = 1;
  s.raster_setting3 = 135;
  s.raster_setting4 = 2;
  ras::raster_build();
  // Only the loop body is timed; the setup and build above are not.
  for (auto _ : state) {
    ras::raster_draw();
    // Makes the compiler treat the drawn pixels as observed, so it cannot drop the writes.
    benchmark::ClobberMemory();
  }
  plat::shutdown();
}
BENCHMARK(BM_RasterBars)->Unit(benchmark::kMillisecond);

void BM_CopperAndSeparatorBars(benchmark::State& state) {
  screen();
  cl::Settings& s = cl::run().settings;
  s.copper_count = 14;
  s.copper_speed = 1;
  s.copper_height = 10;
  s.copper_colour = 255;
  s.separator_colour = 155 | (155 << 8) | (180 << 16);
  ras::copper_build();
  // 14 copper bars give 15 separators.
  s.separator_number = s.copper_count + 1;
  ras::separator_build();
  for (auto _ : state) {
    ras::copper_draw_bars();
    ras::separator_draw(36, 443);
    benchmark::ClobberMemory();
  }
  plat::shutdown();
}
BENCHMARK(BM_CopperAndSeparatorBars)->Unit(benchmark::kMillisecond);

void BM_Stars3DPicture(benchmark::State& state) {
  screen();
  // A 64 x 64 grey star picture, brightest in the middle.
  plat::Surface pic(64, 64);
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) {
      // 31.5 is the midpoint of 0 to 63. The four central pixels lie about 0.71 away and get 249;
      // at distance 31 the value is 7, and beyond that it is 0.
      double d = std::hypot(x - 31.5, y - 31.5);
      int g = d > 31 ? 0 : int(255 - d * 8);
      pic.row(y)[x] = plat::pack_rgb(g < 0 ? 0 : g, g < 0 ? 0 : g, g < 0 ? 0 : g);
    }
  std::vector<uint8_t> png;
  plat::encode_png(pic, png);
  // Must follow screen(), which replaces the image with a blank one.
  cl::run().image.put(cl::image::Block::STA, 40, png.data(), png.size());
  cl::Settings& s = cl::run().settings;
  s.star_count = 1040;
  s.star_layers = 5;
  s.star_type = 2;
  s.star_speed = 0.6f;
  s.star_rot_x = s.star_rot_y = s.star_rot_z = 1;
  s.star_picture = 1;
  ras::stars_build();
  ras::stars_loop_start();
  for (auto _ : state) {
    // The batch opens and closes inside the loop, so its cost counts towards each frame.
    plat::batch_begin();
    ras::stars_draw();
    ras::stars_draw_pictures();
    plat::batch_end();
    benchmark::ClobberMemory();
  }
  plat::shutdown();
}
BENCHMARK(BM_Stars3DPicture)->Unit(benchmark::kMillisecond);

void BM_Stars2DPixels(benchmark::State& state) {
  screen();
  cl::Settings& s = cl::run().settings;
  s.star_count = 5000;
  s.star_layers = 5;
  s.star_type = 1;
  s.star_speed = 1.0f;
  ras::stars_build();
  ras::stars_loop_start();
  for (auto _ : state) {
    ras::stars_draw();
    benchmark::ClobberMemory();
  }
  plat::shutdown();
}
BENCHMARK(BM_Stars2DPixels)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
