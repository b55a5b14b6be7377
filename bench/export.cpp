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
//
// GIF quality (BM_GifAgainstFfmpeg): the default GIF (the first 10 s at the default
// 50 fps, 640 x 480) of the default demo and of an example against FFmpeg's own
// per-frame palette run on `render`'s frames of the same moments (the anchor:
//   ffmpeg -i frames -vf "split[a][b];[a]palettegen=stats_mode=single[p];
//                         [b][p]paletteuse=new=1" out.gif),
// both decoded by ffmpeg and compared with the rendered frames: mean and lowest PSNR
// of a frame (over R, G and B; identical frames count 99 dB), file size, and time.
// The goal: within 1 dB of the anchor at no more than 1.1 x its size, mean at least
// 48 dB. BM_GifDither runs the anchor with each of FFmpeg's dithering methods on the
// default demo's frames (what chose ours). Needs the ffmpeg program on PATH.
//
//   bench_export [--frames N] [benchmark options]
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/cli.h"
#include "app/export.h"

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

namespace fs = std::filesystem;

double run_timed(const std::string& cmd, bool& ok) {
  const auto t0 = std::chrono::steady_clock::now();
  ok = std::system(cmd.c_str()) == 0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Quality {
  double mean = 0, low = 0;
  int64_t frames = 0;
};

// Frame-by-frame PSNR of a video against a numbered picture sequence, both decoded by ffmpeg.
Quality compare(const std::string& video, const std::string& pattern, int w, int h) {
  const std::string a = "ffmpeg -v error -i '" + video + "' -f rawvideo -pix_fmt rgb24 -";
  const std::string b =
      "ffmpeg -v error -framerate 50 -i '" + pattern + "' -f rawvideo -pix_fmt rgb24 -";
  FILE* fa = ::popen(a.c_str(), "r");
  FILE* fb = ::popen(b.c_str(), "r");
  Quality q;
  q.low = 99;
  double sum = 0;
  std::vector<unsigned char> pa(size_t(w) * size_t(h) * 3), pb(pa.size());
  while (fa && fb && std::fread(pa.data(), 1, pa.size(), fa) == pa.size() &&
         std::fread(pb.data(), 1, pb.size(), fb) == pb.size()) {
    double se = 0;
    for (size_t i = 0; i < pa.size(); ++i) {
      const double d = double(pa[i]) - double(pb[i]);
      se += d * d;
    }
    const double mse = se / double(pa.size());
    const double db = mse == 0 ? 99.0 : std::min(99.0, 10.0 * std::log10(255.0 * 255.0 / mse));
    sum += db;
    q.low = std::min(q.low, db);
    ++q.frames;
  }
  if (fa) ::pclose(fa);
  if (fb) ::pclose(fb);
  q.mean = q.frames ? sum / double(q.frames) : 0;
  return q;
}

// The rendered frames that the default GIF's 500 frames show, numbered from 0 in dir/seq.
bool frames_of_default_gif(const std::string& image, int cap, const fs::path& dir) {
  const int64_t last = cl::app::demo_frame_for(499, cap, 50);
  const std::string cmd = std::string(COPPERLINE_BIN_PATH) + " render " + image +
                          " --seed 7 -q --frames " + std::to_string(last) + " --out '" +
                          (dir / "all").string() + "'";
  if (std::system(cmd.c_str()) != 0) return false;
  fs::create_directories(dir / "seq");
  char from[32], to[32];
  for (int64_t j = 0; j < 500; ++j) {
    std::snprintf(from, sizeof from, "../all/%06lld.png",
                  static_cast<long long>(cl::app::demo_frame_for(j, cap, 50)));
    std::snprintf(to, sizeof to, "%06lld.png", static_cast<long long>(j));
    std::error_code ec;
    fs::create_symlink(from, dir / "seq" / to, ec);
    if (ec) return false;
  }
  return true;
}

constexpr const char* kAnchorFilter =
    "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1";

void gif_against_ffmpeg(benchmark::State& state, const std::string& image, int cap) {
  const fs::path dir = fs::temp_directory_path() / ("cl_bench_gif_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (!frames_of_default_gif(image, cap, dir)) {
    state.SkipWithError("render failed");
    return;
  }
  const std::string ours = (dir / "ours.gif").string(), ref = (dir / "ffmpeg.gif").string();
  double ours_s = 0, ref_s = 0;
  for (auto _ : state) {
    bool ok1 = false, ok2 = false;
    ours_s += run_timed(std::string(COPPERLINE_BIN_PATH) + " export " + image +
                            " --seed 7 -q --force -o '" + ours + "'",
                        ok1);
    ref_s += run_timed("ffmpeg -v error -y -framerate 50 -i '" + (dir / "seq").string() +
                           "/%06d.png' -vf '" + kAnchorFilter + "' '" + ref + "'",
                       ok2);
    if (!ok1 || !ok2) state.SkipWithError("export or ffmpeg failed");
  }
  const std::string pattern = (dir / "seq").string() + "/%06d.png";
  const Quality qo = compare(ours, pattern, 640, 480), qr = compare(ref, pattern, 640, 480);
  const double n = double(state.iterations());
  const double mo = double(fs::file_size(ours)) / 1e6, mr = double(fs::file_size(ref)) / 1e6;
  state.counters["frames"] = double(qo.frames);
  state.counters["ours_psnr_db"] = qo.mean;
  state.counters["ours_low_db"] = qo.low;
  state.counters["ffmpeg_psnr_db"] = qr.mean;
  state.counters["ffmpeg_low_db"] = qr.low;
  state.counters["gap_db"] = qr.mean - qo.mean;
  state.counters["ours_mb"] = mo;
  state.counters["ffmpeg_mb"] = mr;
  state.counters["size_ratio"] = mo / mr;
  state.counters["ours_s"] = ours_s / n;
  state.counters["ffmpeg_s"] = ref_s / n;
  if (qo.frames != 500 || qr.frames != 500) state.SkipWithError("not 500 frames each");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

void BM_GifAgainstFfmpegDefaultDemo(benchmark::State& state) { gif_against_ffmpeg(state, "", 100); }
BENCHMARK(BM_GifAgainstFfmpegDefaultDemo)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void BM_GifAgainstFfmpegRaster(benchmark::State& state) {
  gif_against_ffmpeg(state, std::string(COPPERLINE_SOURCE_DIR) + "/examples/raster/demo.toml", 60);
}
BENCHMARK(BM_GifAgainstFfmpegRaster)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

// FFmpeg's per-frame palette with each dithering method on the default demo's first 10 s.
void BM_GifDither(benchmark::State& state) {
  static const char* const kDither[] = {"sierra2_4a", "none", "floyd_steinberg", "bayer"};
  const char* dither = kDither[state.range(0)];
  state.SetLabel(dither);
  const fs::path dir =
      fs::temp_directory_path() / ("cl_bench_gif_dither_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  if (!frames_of_default_gif("", 100, dir)) {
    state.SkipWithError("render failed");
    return;
  }
  const std::string out = (dir / "out.gif").string();
  for (auto _ : state) {
    bool ok = false;
    run_timed("ffmpeg -v error -y -framerate 50 -i '" + (dir / "seq").string() +
                  "/%06d.png' -vf '" + kAnchorFilter + ":dither=" + dither + "' '" + out + "'",
              ok);
    if (!ok) state.SkipWithError("ffmpeg failed");
  }
  const Quality q = compare(out, (dir / "seq").string() + "/%06d.png", 640, 480);
  state.counters["psnr_db"] = q.mean;
  state.counters["low_db"] = q.low;
  state.counters["mb"] = double(fs::file_size(out)) / 1e6;
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_GifDither)->DenseRange(0, 3)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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
