// The player's own overhead: start-up to the first presented frame, and an
// empty frame (clear, time display, flip) headless at 640 x 480.
#include <benchmark/benchmark.h>

#include "fx/core/core.h"
#include "image/layout.h"
#include "platform/platform.h"
#include "shell/player.h"
#include "shell/shell.h"

namespace {

cl::shell::RunOptions headless(int64_t frames) {
  cl::shell::RunOptions o;
  o.platform.virtual_clock = true;
  o.platform.quiet = true;
  o.no_dialog = true;
  o.max_frames = frames;
  o.run_after_exit = false;
  return o;
}

void BM_StartToFirstFrame(benchmark::State& state) {
  cl::image::Image img = cl::image::blank();
  for (auto _ : state) cl::shell::run(img, headless(1));
}
BENCHMARK(BM_StartToFirstFrame)->Unit(benchmark::kMillisecond);

void BM_EmptyFrameWithTimeDisplay(benchmark::State& state) {
  cl::image::Image img = cl::image::blank();
  img.set_i32(cl::image::Block::RGI, 16, 1);
  const int64_t frames = 2000;
  for (auto _ : state) cl::shell::run(img, headless(frames));
  state.SetItemsProcessed(state.iterations() * frames);  // items: frames
}
BENCHMARK(BM_EmptyFrameWithTimeDisplay)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
