// Frame pacing in a real window: the default demo played windowed at its
// 100 fps cap for a number of frames, with the time of every present read from
// the display's debug counters. Reports the presented intervals (mean, standard
// deviation, 1st and 99th percentile) and the share of the main thread's CPU
// time spent spinning before the presents.
//
// Needs a display: xvfb-run -a -s "-screen 0 1280x1024x24" taskset -c 2 build/release/bench_pacing
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "image/layout.h"
#include "platform/platform.h"
#include "shell/player.h"

namespace {

uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

void BM_PresentedIntervals(benchmark::State& state) {
  const int64_t frames = state.range(0);
  {
    cl::plat::Options probe;
    probe.quiet = true;
    cl::plat::init(probe);
    const bool have = cl::plat::display_available();
    cl::plat::shutdown();
    if (!have) {
      state.SkipWithError("no display: run it under xvfb-run");
      for (auto _ : state) {
      }
      return;
    }
  }
  const cl::image::Image img = cl::image::builtin();
  for (auto _ : state) {
    cl::shell::RunOptions o;
    o.platform.quiet = true;
    o.platform.mute = true;
    o.platform.has_seed = true;
    o.platform.seed = 7;
    o.platform.display_w = 640;
    o.platform.display_h = 480;
    o.force_mode = 0;  // a window of 640 x 480
    o.no_dialog = true;
    o.max_frames = frames;
    o.run_after_exit = false;
    // Counted from the second present on: the first one starts the cadence.
    uint64_t cpu0 = 0, cpu1 = 0, spin0 = 0, spin1 = 0;
    o.on_frame = [&](int64_t f, const cl::plat::Surface&) {
      if (f == 1) cl::plat::present_stats_reset(size_t(frames));
      if (f == 2) {
        cpu0 = thread_cpu_ns();
        spin0 = cl::plat::present_stats().spin_ns;
      }
      if (f == frames) {
        cpu1 = thread_cpu_ns();
        spin1 = cl::plat::present_stats().spin_ns;
      }
    };
    cl::shell::run(img, o);
    const cl::plat::PresentStats& st = cl::plat::present_stats();
    std::vector<double> iv;
    for (size_t i = 1; i < st.at_ns.size(); ++i)
      iv.push_back(double(st.at_ns[i] - st.at_ns[i - 1]) / 1e6);
    if (iv.size() < 2) {
      state.SkipWithError("too few presents");
      continue;
    }
    double mean = 0, var = 0;
    for (double v : iv) mean += v;
    mean /= double(iv.size());
    for (double v : iv) var += (v - mean) * (v - mean);
    const double sd = std::sqrt(var / double(iv.size() - 1));
    std::vector<double> sorted = iv;
    std::sort(sorted.begin(), sorted.end());
    auto pct = [&](double q) { return sorted[size_t(q * double(sorted.size() - 1) + 0.5)]; };
    const double spin_share = cpu1 > cpu0 ? double(spin1 - spin0) / double(cpu1 - cpu0) : 0;
    state.counters["mean_ms"] = mean;
    state.counters["stddev_ms"] = sd;
    state.counters["p1_ms"] = pct(0.01);
    state.counters["p99_ms"] = pct(0.99);
    state.counters["spin_cpu_share"] = spin_share;
    state.counters["vsync"] = st.vsync ? 1 : 0;
    state.counters["late_frames"] = double(st.late);
    state.counters["late_wakeups"] = double(st.overslept);
    std::printf(
        "presented intervals over %zu frames: mean %.3f ms, std-dev %.3f ms, p1 %.3f ms, "
        "p99 %.3f ms; spinning %.1f %% of the main thread's CPU; %lld frames drawn late, %lld "
        "sleeps woke late (target: std-dev < 0.3 ms, spin < 5 %%)\n",
        iv.size(), mean, sd, pct(0.01), pct(0.99), 100 * spin_share,
        static_cast<long long>(st.late), static_cast<long long>(st.overslept));
  }
}
BENCHMARK(BM_PresentedIntervals)->Arg(600)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
