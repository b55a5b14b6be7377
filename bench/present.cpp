// Presenting without a GPU: the default demo played full screen at its 100 fps
// cap on a private Xvfb (1280 x 1024, so the 640 x 480 frame is scaled 2x with
// bars), once through SDL's renderer (GL on Mesa's llvmpipe there) and once
// through the window surface with the pixel core's scaling. Each run is a
// process of its own (a forked child), so that the memory figures of one do
// not carry the libraries of the other. Reports, from frame 100 to 1100 (10 s):
// the main thread's CPU share and the whole process's, resident memory
// (VmRSS) and its peak (VmHWM) at the end, the process's threads, and the
// presented intervals' standard deviation.
//
//   taskset -c 2 build/release/bench_present     (needs Xvfb; targets: surface
//   resident <= 48 MiB, main thread <= 10 % of a core)
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "image/layout.h"
#include "platform/platform.h"
#include "shell/player.h"

namespace {

constexpr int64_t kFrom = 100, kTo = 1100;

struct Figures {
  double main_cpu = 0, process_cpu = 0, rss_mib = 0, hwm_mib = 0, sd_ms = 0, mean_ms = 0;
  int threads = 0;
  bool ok = false;
};

uint64_t clock_ns(clockid_t c) {
  timespec ts{};
  clock_gettime(c, &ts);
  return uint64_t(ts.tv_sec) * 1000000000ull + uint64_t(ts.tv_nsec);
}

// "VmRSS:", "VmHWM:", "Threads:" of /proc/self/status.
double status_field(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + std::strlen(key));
  return 0;
}

// In the child: plays and measures.
Figures play(bool linear) {
  Figures r;
  const cl::image::Image img = cl::image::builtin();
  cl::shell::RunOptions o;
  o.platform.quiet = false;
  o.platform.mute = true;
  o.platform.has_seed = true;
  o.platform.seed = 7;
  o.platform.filter_linear = linear;
  o.no_dialog = true;
  o.max_frames = kTo;
  o.run_after_exit = false;
  uint64_t cpu0 = 0, pcpu0 = 0, wall0 = 0;
  o.on_frame = [&](int64_t f, const cl::plat::Surface&) {
    if (f == kFrom) {
      cl::plat::present_stats_reset(size_t(kTo - kFrom + 1));
      cpu0 = clock_ns(CLOCK_THREAD_CPUTIME_ID);
      pcpu0 = clock_ns(CLOCK_PROCESS_CPUTIME_ID);
      wall0 = clock_ns(CLOCK_MONOTONIC);
    }
    if (f == kTo) {
      const double wall = double(clock_ns(CLOCK_MONOTONIC) - wall0);
      r.main_cpu = double(clock_ns(CLOCK_THREAD_CPUTIME_ID) - cpu0) / wall;
      r.process_cpu = double(clock_ns(CLOCK_PROCESS_CPUTIME_ID) - pcpu0) / wall;
      r.rss_mib = status_field("VmRSS:") / 1024;
      r.hwm_mib = status_field("VmHWM:") / 1024;
      r.threads = int(status_field("Threads:"));
    }
  };
  cl::shell::run(img, o);
  const cl::plat::PresentStats& st = cl::plat::present_stats();
  std::vector<double> iv;
  for (size_t i = 1; i < st.at_ns.size(); ++i)
    iv.push_back(double(st.at_ns[i] - st.at_ns[i - 1]) / 1e6);
  if (iv.size() < 100) return r;
  double var = 0;
  for (double v : iv) r.mean_ms += v;
  r.mean_ms /= double(iv.size());
  for (double v : iv) var += (v - r.mean_ms) * (v - r.mean_ms);
  r.sd_ms = std::sqrt(var / double(iv.size() - 1));
  r.ok = r.threads > 0;
  return r;
}

pid_t start_xvfb(std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    if (!freopen("/dev/null", "w", stderr)) _exit(127);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  char num[32] = {};
  const ssize_t n = read(fds[0], num, sizeof num - 1);
  close(fds[0]);
  if (n <= 0) {
    if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
    return -1;
  }
  char name[40];
  std::snprintf(name, sizeof name, ":%d", std::atoi(num));
  display = name;
  return pid;
}

void BM_PresentWithoutGpu(benchmark::State& state) {
  const bool surface = state.range(0) != 0, linear = state.range(1) != 0;
  std::string display;
  const pid_t xvfb = start_xvfb(display);
  if (xvfb < 0) {
    state.SkipWithError("needs Xvfb");
    for (auto _ : state) {
    }
    return;
  }
  for (auto _ : state) {
    int fds[2];
    if (pipe(fds) != 0) break;
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      setenv("DISPLAY", display.c_str(), 1);
      setenv("COPPERLINE_PRESENT", surface ? "surface" : "renderer", 1);
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("SDL_VIDEODRIVER");
      const Figures r = play(linear);
      if (write(fds[1], &r, sizeof r) != ssize_t(sizeof r)) _exit(1);
      _exit(0);
    }
    close(fds[1]);
    Figures r;
    const bool got = read(fds[0], &r, sizeof r) == ssize_t(sizeof r);
    close(fds[0]);
    waitpid(child, nullptr, 0);
    if (!got || !r.ok) {
      state.SkipWithError("the run did not finish");
      break;
    }
    state.counters["main_cpu_pct"] = 100 * r.main_cpu;
    state.counters["process_cpu_pct"] = 100 * r.process_cpu;
    state.counters["rss_mib"] = r.rss_mib;
    state.counters["hwm_mib"] = r.hwm_mib;
    state.counters["threads"] = r.threads;
    state.counters["stddev_ms"] = r.sd_ms;
    std::printf(
        "%s%s: main thread %.1f %% of a core, process %.1f %%, resident %.1f MiB (peak %.1f), "
        "%d threads, presented intervals %.3f ms mean, std-dev %.3f ms\n",
        surface ? "window surface" : "renderer", linear ? " (linear)" : "", 100 * r.main_cpu,
        100 * r.process_cpu, r.rss_mib, r.hwm_mib, r.threads, r.mean_ms, r.sd_ms);
  }
  kill(xvfb, SIGKILL);
  waitpid(xvfb, nullptr, 0);
}
BENCHMARK(BM_PresentWithoutGpu)
    ->ArgNames({"surface", "linear"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
