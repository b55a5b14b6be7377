// Video export of the whole default demo to MP4 (H.264 + AAC), at its own
// 640 x 480 and scaled three times to 1920 x 1440. Counters: frames per second
// of the export and how many times faster than the demo plays (the goal is at
// least 4x at 640 x 480 and 2x at 1920 x 1440). And the memory of exporting
// the largest screens: peak_rss_mb is the process's peak, so run such a case
// alone (--benchmark_filter=Largest...); the goal is at most 1 GB (met at
// 3840 x 2160 in every format and by MP4 and GIF at 7680 x 4320; see the Limits of
// docs/architecture.md for what the encoders themselves take above that).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cli.h"

namespace {

void export_default_demo(benchmark::State& state, const char* size) {
  namespace fs = std::filesystem;
  const fs::path out =
      fs::temp_directory_path() / ("cl_bench_export_" + std::to_string(::getpid()) + ".mp4");
  double seconds = 0;
  for (auto _ : state) {
    std::vector<std::string> args = {"copperline", "export",  "-o",
                                     out.string(), "--quiet", "--force"};
    if (size) args.insert(args.end(), {"--size", size});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    const auto t0 = std::chrono::steady_clock::now();
    if (cl::app::main(int(argv.size()), argv.data()) != 0) state.SkipWithError("export failed");
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // The default demo runs 17099 frames at 100 frames per second until its restart.
  const double frames = 17099.0 * double(state.iterations());
  state.counters["fps"] = frames / seconds;
  state.counters["x_real_time"] = frames / 100.0 / seconds;
  std::error_code ec;
  fs::remove(out, ec);
}

void BM_ExportDefaultDemo640x480(benchmark::State& state) { export_default_demo(state, nullptr); }
BENCHMARK(BM_ExportDefaultDemo640x480)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_ExportDefaultDemo1920x1440(benchmark::State& state) {
  export_default_demo(state, "1920x1440");
}
BENCHMARK(BM_ExportDefaultDemo1920x1440)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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

void BM_LargestScreenWebm(benchmark::State& state) {
  export_large_screen(state, 7680, 4320, "webm");
}
BENCHMARK(BM_LargestScreenWebm)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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

BENCHMARK_MAIN();
