// Cost of one frame of the text effects at 640 x 480: both wave scrollers,
// both text lines (scrolling, and standing), and a full info page of
// 32-pixel characters (ten lines of twenty), drawn with the default fonts.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fx/core/core.h"
#include "fx/text/text.h"
#include "image/layout.h"
#include "image/run.h"
#include "platform/platform.h"

namespace {

using namespace cl;
using image::Block;

// A font whose glyphs cover about half of each cell, like real lettering.
std::vector<uint8_t> font_png(int s, int rows) {
  plat::Surface pic(320, rows * s, 0xFF000000u);
  const int per_row = 320 / s;
  for (int k = 1; k < per_row * rows; ++k)
    for (int v = 0; v < s; ++v)
      for (int u = 0; u < s; ++u)
        if (((u * 7 + v * 3 + k) % 5) < 3)
          pic.row((k / per_row) * s + v)[(k % per_row) * s + u] =
              plat::pack_rgb(200, 40 + k, 7 * v);
  std::vector<uint8_t> png;
  plat::encode_png(pic, png);
  return png;
}

// The project's default font of that size, or the synthetic one when it is absent.
std::vector<uint8_t> font(int s, int rows) {
  std::ifstream f(
      std::string(COPPERLINE_SOURCE_DIR) + "/assets/default/font" + std::to_string(s) + ".png",
      std::ios::binary);
  std::vector<uint8_t> png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  return png.empty() ? font_png(s, rows) : png;
}

void setup(bool lines_scroll) {
  plat::Options o;
  o.virtual_clock = true;
  o.quiet = true;
  plat::init(o);
  plat::open_window(640, 480, 640, 480, 32, "bench");
  fx::init_library();
  cl::run().image = image::blank();
  cl::run().settings = Settings{};
  Settings& s = cl::run().settings;
  s.screen_width = 640;
  s.screen_height = 480;
  s.sw.scroller1 = s.sw.scroller2 = s.sw.top_line = s.sw.bottom_line = s.sw.info_pages = 1;
  s.scroller1_y = s.scroller2_y = -1;
  s.scroller1_wave_height = 30;
  s.scroller1_wave_speed = 3;
  s.scroller2_wave_height = 50;
  s.scroller2_wave_speed = 2;
  s.top_scrolls = s.bottom_scrolls = lines_scroll ? 1 : 0;
  s.top_speed = 2;
  s.bottom_speed = 3;
  s.top_y = 10;
  s.bottom_y = 450;
  std::string long_text;
  while (long_text.size() < 4000)
    long_text += "THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 ";
  for (int t = 1; t <= 4; ++t)
    cl::run().lib->texts[size_t(t)] = t % 2 ? "STANDING LINE" : long_text;
  if (lines_scroll) cl::run().lib->texts[1] = cl::run().lib->texts[4] = long_text;
  const auto f16 = font(16, 4), f32 = font(32, 6);
  cl::run().image.put(Block::F16, 8, f16.data(), f16.size());
  cl::run().image.put(Block::F32, 8, f32.data(), f32.size());
  fx::text::build_font(1);
  fx::text::build_font(2);
  // A whole page of ten full lines in the 32-pixel font.
  std::string info;
  for (int l = 0; l < 10; ++l) info += "ABCDEFGHIJKLMNOPQRST\r\n";
  cl::run().image.put(Block::NFO, 40, info.data(), info.size());
  s.info_x = 0;
  s.info_y = 60;
  s.info_reveal = 0;
  s.info_align = 0;
  s.info_last_line = 9;
  s.info_last_page = 0;
  s.info_page_time = 100;
  s.info_font = 2;
  fx::text::info_build();
  fx::text::info_loop_start();
  fx::text::create_scrollers(15);
}

void text_frame() {
  fx::text::draw_scroller1();
  fx::text::draw_scroller2();
  fx::text::draw_top_line();
  fx::text::draw_bottom_line();
  fx::text::info_draw();
}

void BM_TextFrame(benchmark::State& state) {
  setup(state.range(0) != 0);
  for (auto _ : state) {
    text_frame();
    benchmark::DoNotOptimize(plat::back_buffer().px.data());
  }
  fx::text::free_scrollers(15);
  fx::text::free_fonts();
  plat::shutdown();
}
BENCHMARK(BM_TextFrame)->Arg(1)->Arg(0)->ArgName("lines_scroll")->Unit(benchmark::kMicrosecond);

void BM_InfoPage32(benchmark::State& state) {
  setup(false);
  for (auto _ : state) fx::text::info_draw();
  plat::shutdown();
}
BENCHMARK(BM_InfoPage32)->Unit(benchmark::kMicrosecond);

void BM_WaveScroller32(benchmark::State& state) {
  setup(false);
  for (auto _ : state) fx::text::draw_scroller2();
  plat::shutdown();
}
BENCHMARK(BM_WaveScroller32)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
