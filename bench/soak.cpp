// Memory over a long run of a churning timeline: every effect is started and
// stopped every few frames and the demo restarts every three seconds (scrollers
// and text lines are made afresh each time). Reports the resident memory after
// the first 10% of the frames and at the end ("rss_start_mb", "rss_end_mb",
// "growth_kb"); growth must stay near zero. SOAK_FRAMES=N sets the length.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "image/layout.h"
#include "platform/platform.h"
#include "shell/player.h"

using namespace cl;
using image::Block;

namespace {

int64_t resident_bytes() {
  long pages = 0, resident = 0;
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  return int64_t(resident) * sysconf(_SC_PAGESIZE);
}

std::vector<uint8_t> png(int w, int h) {
  plat::Surface s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) s.row(y)[x] = plat::pack_rgb(40 + x % 200, 40 + y % 200, 200);
  std::vector<uint8_t> out;
  plat::encode_png(s, out);
  return out;
}

image::Image churning() {
  image::Image im = image::blank();
  for (uint32_t off = 8; off <= 68; off += 4) im.set_i32(Block::DAT, off, 1);
  im.set_i32(Block::DAT, 32, 0);  // no music
  im.set_i32(Block::SCR, 12, 1);
  im.set_i32(Block::SCR, 16, 640);
  im.set_i32(Block::SCR, 20, 480);
  im.set_i32(Block::SCR, 24, 10);
  im.set_i32(Block::SCR, 28, 27);
  const auto put = [&](Block b, uint32_t off, const std::vector<uint8_t>& v) {
    im.put(b, off, v.data(), v.size());
  };
  put(Block::F08, 8, png(320, 16));
  put(Block::F16, 8, png(320, 64));
  put(Block::F32, 8, png(320, 192));
  put(Block::LG0, 44, png(96, 40));
  put(Block::BAK, 8, png(200, 100));
  put(Block::FBB, 24, png(32, 32));
  im.set_i32(Block::FBB, 8, 12);
  im.set_i32(Block::FBB, 12, 50);
  im.set_i32(Block::STA, 8, 60);
  im.set_i32(Block::STA, 12, 3);
  im.set_i32(Block::COP, 8, 5);
  im.set_text(Block::TXT, 8, 5120, "TOP LINE OF THE DEMO");
  im.set_text(Block::TXT, 5128, 5120, "SCROLLER ONE SAYS HELLO TO EVERYONE      ");
  im.set_text(Block::TXT, 10248, 5120, "SCROLLER TWO IS BIGGER      ");
  im.set_text(Block::TXT, 15368, 5120, "BOTTOM LINE");
  im.set_text(Block::NFO, 40, 10240, "PAGE ONE\r\nSECOND LINE\r\n\x01");
  // A timeline second per frame; every entry runs from second 1 to 3, the
  // demo restarts after 3 seconds.
  im.set_i32(Block::RGI, 8, 3);
  im.set_i32(Block::RGI, 12, 0);
  for (uint32_t i = 0; i < 14; ++i) {
    im.set_i32(Block::RGI, 20 + 8 * i, 1);
    im.set_i32(Block::RGI, 24 + 8 * i, 3);
  }
  return im;
}

void BM_ChurningTimeline(benchmark::State& st) {
  const char* env = std::getenv("SOAK_FRAMES");
  const int64_t frames = env ? std::atoll(env) : 300000;
  const image::Image im = churning();
  int64_t at_start = 0, at_end = 0;
  for (auto _ : st) {
    shell::RunOptions o;
    o.platform.virtual_clock = true;
    o.platform.quiet = true;
    o.platform.mute = true;
    o.platform.has_seed = true;
    o.platform.seed = 1;
    o.platform.display_w = 640;
    o.platform.display_h = 480;
    o.no_dialog = true;
    o.max_frames = frames;
    o.run_after_exit = false;
    o.on_frame = [&](int64_t f, const plat::Surface&) {
      if (f == frames / 10) at_start = resident_bytes();
      if (f == frames) at_end = resident_bytes();
    };
    shell::run(im, o);
  }
  st.counters["rss_start_mb"] = double(at_start) / (1 << 20);
  st.counters["rss_end_mb"] = double(at_end) / (1 << 20);
  st.counters["growth_kb"] = double(at_end - at_start) / 1024;
}
BENCHMARK(BM_ChurningTimeline)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
