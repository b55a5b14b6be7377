// `render --out DIR` of many frames: 600 frames of the default demo at 1280 x 720
// written as PNG files into a temporary folder, with one writer thread and with
// eight (`--threads`). Each count runs several times in a fresh process; the best
// time of each, the child's peak resident memory and the ratio are printed.
//   bench_render_out [FRAMES] [REPEATS]
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "child.h"

namespace {

double now_s() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// One render into `dir`; its elapsed seconds (or -1) and peak resident KiB.
double run_render(const std::string& dir, int frames, int threads, long& rss_kib) {
  std::vector<std::string> args = {COPPERLINE_BIN_PATH,
                                   "render",
                                   "--frames",
                                   std::to_string(frames),
                                   "--size",
                                   "1280x720",
                                   "--out",
                                   dir,
                                   "--threads",
                                   std::to_string(threads),
                                   "-q"};
  const double t0 = now_s();
  rss_kib = bench::run_child(std::move(args));
  return rss_kib < 0 ? -1 : now_s() - t0;
}

}  // namespace

int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("cl-bench-out-" + std::to_string(getpid()));
  const int counts[] = {1, 8};
  double best[2] = {1e30, 1e30};
  long rss[2] = {0, 0};
  for (int r = 0; r < repeats; ++r)
    for (int k = 0; k < 2; ++k) {
      fs::remove_all(root);
      long kib = 0;
      const double t = run_render(root.string(), frames, counts[k], kib);
      if (t < 0) {
        std::fprintf(stderr, "bench_render_out: the render failed\n");
        fs::remove_all(root);
        return 1;
      }
      if (t < best[k]) best[k] = t;
      if (kib > rss[k]) rss[k] = kib;
    }
  fs::remove_all(root);
  std::printf("render --out DIR, %d frames of the default demo at 1280 x 720, best of %d:\n",
              frames, repeats);
  for (int k = 0; k < 2; ++k)
    std::printf("  --threads %d: %.3f s (%.0f frames/s), peak memory %.0f MiB\n", counts[k],
                best[k], frames / best[k], double(rss[k]) / 1024.0);
  std::printf("  ratio: %.2f x\n", best[0] / best[1]);
  return 0;
}
