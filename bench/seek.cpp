// Seeking, headless at the demos' own sizes: a run that starts at frame 16900
// (`play --start-frame 16900`) against one that starts at frame 1, for the
// built-in demo and each example; and, inside a run standing at frame 16900, a
// seek back (Page Up) and forward (Page Down), timed from the key to the frame
// it lands on. Run from the project root (the examples are built from their
// manifests).
#include <benchmark/benchmark.h>
#include <time.h>

#include <string>
#include <vector>

#include "author/author.h"
#include "image/layout.h"
#include "platform/platform.h"
#include "shell/player.h"

namespace {

constexpr int kVkPageUp = 0x21, kVkPageDown = 0x22;
const char* const kDemos[] = {"builtin", "text", "raster", "pictures", "3d", "music"};

cl::shell::RunOptions headless() {
  cl::shell::RunOptions o;
  o.platform.virtual_clock = true;
  o.platform.quiet = true;
  o.platform.has_seed = true;
  o.platform.seed = 7;
  o.no_dialog = true;
  o.run_after_exit = false;
  return o;
}

// The demo `which` names; false when its manifest is not found or not built.
bool load(const std::string& which, cl::image::Image& img) {
  img = cl::image::builtin();
  if (which == "builtin") return true;
  std::vector<uint8_t> bytes;
  std::string err, why;
  return cl::author::build_image("examples/" + which + "/demo.toml", bytes, err) &&
         cl::image::locate(bytes, img, why);
}

double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A whole run showing one frame: the start frame (range 1) of demo range 0.
void BM_StartFrame(benchmark::State& state) {
  const std::string which = kDemos[state.range(0)];
  cl::image::Image img;
  if (!load(which, img)) {
    state.SkipWithError("run from the project root: the example does not build");
    return;
  }
  cl::shell::RunOptions o = headless();
  o.start_frame = state.range(1);
  o.play_frames = 1;
  for (auto _ : state) cl::shell::run(img, o);
  state.SetLabel(which + " --start-frame " + std::to_string(state.range(1)));
}
BENCHMARK(BM_StartFrame)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5}, {1, 16900}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// From frame 16900 of the built-in demo: Page Up (range 0 == 0: back 30 s,
// to frame 13900 at its 100 frames a second) or Page Down (forward 30 s, to
// frame 19900), from the key read to the frame it lands on.
void BM_SeekFrom16900(benchmark::State& state) {
  const bool back = state.range(0) == 0;
  const int key = back ? kVkPageUp : kVkPageDown;
  const cl::image::Image img = cl::image::builtin();
  cl::shell::RunOptions o = headless();
  o.start_frame = 16900;
  o.max_frames = 1000000;
  double pressed = 0, landed = 0;
  int64_t target = 0;
  o.on_frame = [&](int64_t f, const cl::plat::Surface&) {
    if (f == 16900 && pressed == 0) {
      cl::plat::inject_key(key, true);
      pressed = now_s();
    } else if (pressed != 0 && landed == 0) {
      landed = now_s();
      target = f;
      cl::plat::inject_key(key, false);
    }
  };
  o.on_pass = [&](int64_t, bool) { return landed == 0; };
  for (auto _ : state) {
    pressed = landed = 0;
    cl::shell::run(img, o);
    state.SetIterationTime(landed - pressed);
  }
  state.SetLabel("builtin 16900 -> " + std::to_string(target));
}
BENCHMARK(BM_SeekFrom16900)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
