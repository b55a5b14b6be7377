// Video export of the default demo, as multiples of real time (x_real_time: demo
// seconds exported per second; the demo runs at 100 frames per second):
//  - MP4 (H.264 + AAC) at its own 640 x 480, at 1280 x 720 and 1600 x 1200 (filtered:
//    not whole factors) and at 1920 x 1440 (3 x 3 pixels), on every core;
//  - MP4 at 1920 x 1440 on 1, 4 and 8 cores (the process pinned to that many
//    CPUs, --threads the same), with x_one_core against the one-core run;
//  - WebM (VP9 + Opus) at 640 x 480 on 4 cores and on every core.
// By default the whole demo once (17099 frames, until its restart); --frames N
// exports the first N frames. And the memory of exporting the largest screens:
// peak_rss_mb is the process's peak, so run such a case alone
// (--benchmark_filter=Largest...); the goal is at most 1 GB (met at 3840 x 2160 in
// every format and by MP4 and GIF at 7680 x 4320; see the Limits of
// docs/architecture.md for what the encoders themselves take above that).
//   bench_export [--frames N] [benchmark options]
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cli.h"

namespace {

int g_frames = 17099;  // the default demo until its restart
double g_one_core_seconds = 0;

// Exports the default demo to `ext` at `size` (nullptr: its own), with `cores` > 0
// pinning the process to that many of its CPUs and passing --threads the same;
// anchored: one of the series that x_one_core compares with its one-core run.
void export_default_demo(benchmark::State& state, const char* ext, const char* size, int cores,
                         bool anchored = false) {
  namespace fs = std::filesystem;
  const fs::path out =
      fs::temp_directory_path() / ("cl_bench_export_" + std::to_string(::getpid()) + "." + ext);
  cpu_set_t all, pinned;
  CPU_ZERO(&pinned);
  sched_getaffinity(0, sizeof all, &all);
  if (cores > 0) {
    if (CPU_COUNT(&all) < cores) {
      state.SkipWithError("fewer CPUs than cores asked for");
      return;
    }
    for (int c = 0, n = 0; n < cores; ++c)
      if (CPU_ISSET(c, &all)) {
        CPU_SET(c, &pinned);
        ++n;
      }
    // Threads started from now on (the encoders', the converter's) inherit the mask.
    sched_setaffinity(0, sizeof pinned, &pinned);
  }
  double seconds = 0;
  for (auto _ : state) {
    std::vector<std::string> args = {"copperline", "export",  "-o",       out.string(),
                                     "--quiet",    "--force", "--frames", std::to_string(g_frames)};
    if (size) args.insert(args.end(), {"--size", size});
    if (cores > 0) args.insert(args.end(), {"--threads", std::to_string(cores)});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const auto t0 = std::chrono::steady_clock::now();
    if (cl::app::main(int(argv.size()), argv.data()) != 0) state.SkipWithError("export failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  if (cores > 0) sched_setaffinity(0, sizeof all, &all);
  seconds /= double(state.iterations());
  state.counters["fps"] = g_frames / seconds;
  state.counters["x_real_time"] = g_frames / 100.0 / seconds;
  if (anchored && cores == 1) g_one_core_seconds = seconds;
  if (anchored && cores > 1 && g_one_core_seconds > 0)
    state.counters["x_one_core"] = g_one_core_seconds / seconds;
  std::error_code ec;
  fs::remove(out, ec);
}

void BM_ExportMp4(benchmark::State& state, const char* size) {
  export_default_demo(state, "mp4", size, 0);
}
BENCHMARK_CAPTURE(BM_ExportMp4, 640x480, nullptr)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ExportMp4, 1280x720, "1280x720")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ExportMp4, 1600x1200, "1600x1200")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ExportMp4, 1920x1440, "1920x1440")
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The one-core run first: the others report x_one_core against it.
void BM_ExportMp4Cores1920x1440(benchmark::State& state) {
  export_default_demo(state, "mp4", "1920x1440", int(state.range(0)), true);
}
BENCHMARK(BM_ExportMp4Cores1920x1440)
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_ExportWebm640x480(benchmark::State& state) {
  export_default_demo(state, "webm", nullptr, int(state.range(0)));
}
// 0: every core.
BENCHMARK(BM_ExportWebm640x480)
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// 20 frames of raster, copper and separator bars on a full screen of w x h
// (above 7680 x 4320 the screen is refused and plays at 640 x 480).
void export_large_screen(benchmark::State& state, int w, int h, const char* ext) {
  namespace fs = std::filesystem;
  const fs::path dir =
      fs::temp_directory_path() / ("cl_bench_export_large_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "demo.toml")
      << "[switches]\nraster_bars = true\ncopper_bars = true\nseparator_bars = true\n"
         "[screen]\nmode = 1\nwidth_px = "
      << w << "\nheight_px = " << h
      << "\nborder_percent = 8\n[copper]\nbar_count = 20\nbar_height_px = 60\n"
         "bar_speed = 6\nraster_row_amplitude_px = 3\n";
  const std::string out = (dir / "out.").string() + ext;
  for (auto _ : state) {
    std::vector<std::string> args = {"copperline", "export",   (dir / "demo.toml").string(),
                                     "-o",         out,        "--quiet",
                                     "--force",    "--frames", "20"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    if (cl::app::main(int(argv.size()), argv.data()) != 0) state.SkipWithError("export failed");
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  state.counters["peak_rss_mb"] = double(ru.ru_maxrss) / 1024.0;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void BM_LargestScreenMp4(benchmark::State& state) { export_large_screen(state, 7680, 4320, "mp4"); }
BENCHMARK(BM_LargestScreenMp4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_LargestScreenGif(benchmark::State& state) { export_large_screen(state, 7680, 4320, "gif"); }
BENCHMARK(BM_LargestScreenGif)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// The same at 3840 x 2160 (4K UHD), in each format.
void BM_LargestScreenUhdMp4(benchmark::State& state) {
  export_large_screen(state, 3840, 2160, "mp4");
}
BENCHMARK(BM_LargestScreenUhdMp4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_LargestScreenUhdWebm(benchmark::State& state) {
  export_large_screen(state, 3840, 2160, "webm");
}
BENCHMARK(BM_LargestScreenUhdWebm)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_LargestScreenUhdGif(benchmark::State& state) {
  export_large_screen(state, 3840, 2160, "gif");
}
BENCHMARK(BM_LargestScreenUhdGif)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_LargestScreen8192Mp4(benchmark::State& state) {
  export_large_screen(state, 8192, 8192, "mp4");
}
BENCHMARK(BM_LargestScreen8192Mp4)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

// --frames N (or --frames=N) is ours; the rest goes to the benchmark library.
int main(int argc, char** argv) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc)
      g_frames = std::atoi(argv[++i]);
    else if (std::strncmp(argv[i], "--frames=", 9) == 0)
      g_frames = std::atoi(argv[i] + 9);
    else
      rest.push_back(argv[i]);
  }
  if (g_frames <= 0) {
    std::fprintf(stderr, "bench_export: --frames N: a count of frames above 0\n");
    return 2;
  }
  int n = int(rest.size());
  benchmark::Initialize(&n, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
