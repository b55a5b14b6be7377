// Whole frames: the default demo (one full pass of its timeline) and one
// example image per effect family, headless at 640 x 480 and 1920 x 1080, next
// to the machine's in-cache copy bandwidth measured in the same run.
//
// The bound of a frame is the time the copy loop takes to read and write the
// back buffer once (2 x width x height x 4 bytes): no frame that fills the
// screen can be faster. Reported per benchmark: median and 99th-percentile
// frame time (us), frames per second, and frame time / bound; for the default
// demo also the median frame of each timeline part and the raster-bar part
// against the others. The table at the end gathers the figures and the targets.
//
// Pin it to one core for steady figures: taskset -c 2 build/release/bench_frame
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "author/author.h"
#include "image/layout.h"
#include "platform/platform.h"
#include "shell/player.h"
#include "shell/shell.h"
#include "shell/timeline.h"

namespace {

struct Size {
  int w, h;
};
constexpr Size kSizes[] = {{640, 480}, {1920, 1080}};

// In-cache copy bandwidth (bytes read + written per second) of a buffer of the
// given size, the best of a few rounds.
double copy_bandwidth(size_t bytes) {
  std::vector<uint32_t> a(bytes / 4, 0x12345678u), b(bytes / 4);
  double best = 0;
  for (int round = 0; round < 7; ++round) {
    const int reps = 50;
    timespec t0{}, t1{};
    clock_gettime(CLOCK_MONOTONIC, &t0);
    for (int r = 0; r < reps; ++r) {
      std::memcpy(b.data(), a.data(), bytes);
      benchmark::DoNotOptimize(b.data());
      benchmark::ClobberMemory();
      std::swap(a, b);
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    const double s = double(t1.tv_sec - t0.tv_sec) + double(t1.tv_nsec - t0.tv_nsec) * 1e-9;
    best = std::max(best, 2.0 * double(bytes) * reps / s);
  }
  return best;
}

std::map<std::string, double> g_bandwidth;  // "WxH" -> bytes per second

double bandwidth_for(Size s) {
  const std::string key = std::to_string(s.w) + "x" + std::to_string(s.h);
  auto it = g_bandwidth.find(key);
  if (it == g_bandwidth.end())
    it = g_bandwidth.emplace(key, copy_bandwidth(size_t(s.w) * size_t(s.h) * 4)).first;
  return it->second;
}

double percentile(std::vector<float> v, double q) {
  if (v.empty()) return 0;
  const size_t k = std::min(v.size() - 1, size_t(q * double(v.size() - 1) + 0.5));
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return double(v[k]);
}

struct Row {
  double median_us, p99_us, fps, bound_us;
  std::string extra;
};
std::map<std::string, Row> g_rows;

// Renders `frames` frames of img headless at size s; frame times from the frame
// loop's own profile (the build before the first frame is not counted).
void run_frames(benchmark::State& state, const cl::image::Image& img, Size s, int64_t frames,
                const std::string& name, bool parts) {
  cl::shell::RunOptions o;
  o.platform.virtual_clock = true;
  o.platform.quiet = true;
  o.platform.mute = true;
  o.platform.has_seed = true;
  o.platform.seed = 7;
  o.platform.display_w = s.w;
  o.platform.display_h = s.h;
  o.force_mode = 1;  // full screen of the size asked for
  o.force_w = s.w;
  o.force_h = s.h;
  o.no_dialog = true;
  o.max_frames = frames;
  o.run_after_exit = false;
  std::vector<int32_t> second;
  second.reserve(size_t(frames));
  if (parts)
    o.on_frame = [&](int64_t, const cl::plat::Surface&) {
      second.push_back(cl::run().shell->timeline.second);
    };
  std::vector<float> all;
  for (auto _ : state) {
    cl::shell::FrameProfile p;
    o.profile = &p;
    second.clear();
    cl::shell::run(img, o);
    state.SetIterationTime(double(p.total_ns) * 1e-9);
    all.insert(all.end(), p.frame_ns.begin(), p.frame_ns.end());
    if (parts && second.size() != p.frame_ns.size()) second.clear();
    if (parts && !second.empty()) {
      // The default demo's four parts (timeline seconds), see assets/default/demo.toml.
      const int bounds[5] = {0, 42, 86, 128, 171};
      std::vector<float> in[4];
      for (size_t i = 0; i < second.size(); ++i)
        for (int k = 0; k < 4; ++k)
          if (second[i] >= bounds[k] && second[i] < bounds[k + 1]) in[k].push_back(p.frame_ns[i]);
      double med[4];
      for (int k = 0; k < 4; ++k) {
        med[k] = percentile(in[k], 0.5) / 1e3;
        state.counters["part" + std::to_string(k + 1) + "_us"] = med[k];
      }
      const double others = (med[0] + med[2] + med[3]) / 3;
      state.counters["raster_part_vs_others"] = others > 0 ? med[1] / others : 0;
      char buf[160];
      std::snprintf(buf, sizeof buf, "parts %.1f %.1f %.1f %.1f us, raster part %.2fx others",
                    med[0], med[1], med[2], med[3], others > 0 ? med[1] / others : 0);
      g_rows[name].extra = buf;
    }
  }
  const double bw = bandwidth_for(s);
  const double bound_us = 2.0 * s.w * s.h * 4 / bw * 1e6;
  const double med = percentile(all, 0.5) / 1e3, p99 = percentile(all, 0.99) / 1e3;
  state.counters["median_us"] = med;
  state.counters["p99_us"] = p99;
  state.counters["fps"] = med > 0 ? 1e6 / med : 0;
  state.counters["bound_us"] = bound_us;
  state.counters["frame_per_bound"] = med / bound_us;
  state.counters["copy_GBps"] = bw / 1e9;
  Row& r = g_rows[name];
  r.median_us = med;
  r.p99_us = p99;
  r.fps = med > 0 ? 1e6 / med : 0;
  r.bound_us = bound_us;
}

cl::image::Image example(const std::string& family) {
  std::vector<uint8_t> bytes;
  std::string err;
  cl::image::Image img;
  const std::string path =
      std::string(COPPERLINE_SOURCE_DIR) + "/examples/" + family + "/demo.toml";
  if (!cl::author::build_image(path, bytes, err) || !cl::image::locate(bytes, img, err)) {
    std::fprintf(stderr, "bench_frame: %s: %s\n", path.c_str(), err.c_str());
    return cl::image::blank();
  }
  return img;
}

void register_all() {
  for (Size s : kSizes) {
    const std::string size = std::to_string(s.w) + "x" + std::to_string(s.h);
    // One pass of the default demo's timeline: 170 seconds of 100 frames.
    std::string name = "default_demo/" + size;
    benchmark::RegisterBenchmark(name.c_str(),
                                 [s, name](benchmark::State& st) {
                                   static const cl::image::Image img = cl::image::builtin();
                                   run_frames(st, img, s, 17000, name, true);
                                 })
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    for (const char* family : {"text", "raster", "pictures", "3d"}) {
      std::string fname = std::string(family) + "/" + size;
      std::string fam = family;
      benchmark::RegisterBenchmark(fname.c_str(),
                                   [s, fname, fam](benchmark::State& st) {
                                     const cl::image::Image img = example(fam);
                                     run_frames(st, img, s, 3000, fname, false);
                                   })
          ->UseManualTime()
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond);
    }
  }
}

void print_table() {
  std::printf("\n%-22s %10s %10s %9s %9s %11s\n", "frame", "median us", "p99 us", "fps", "bound us",
              "time/bound");
  for (const auto& [name, r] : g_rows) {
    std::printf("%-22s %10.1f %10.1f %9.0f %9.1f %11.2f\n", name.c_str(), r.median_us, r.p99_us,
                r.fps, r.bound_us, r.bound_us > 0 ? r.median_us / r.bound_us : 0);
    if (!r.extra.empty()) std::printf("  %s\n", r.extra.c_str());
  }
  for (const auto& [size, bw] : g_bandwidth)
    std::printf("in-cache copy bandwidth at %s: %.1f GB/s (read + write)\n", size.c_str(),
                bw / 1e9);
  auto fps = [](const char* n) { return g_rows.count(n) ? g_rows[n].fps : 0.0; };
  std::printf(
      "targets: default demo >= 10000 fps at 640x480 (%.0f), >= 3000 at 1920x1080 (%.0f);"
      " raster-bar part <= 2x the others; every frame <= 2x its bound\n",
      fps("default_demo/640x480"), fps("default_demo/1920x1080"));
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_table();
  return 0;
}
