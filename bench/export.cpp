// Video export of the whole default demo to MP4 (H.264 + AAC), at its own
// 640 x 480 and scaled three times to 1920 x 1440. Counters: frames per second
// of the export and how many times faster than the demo plays (the goal is at
// least 4x at 640 x 480 and 2x at 1920 x 1440).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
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

}  // namespace

BENCHMARK_MAIN();
