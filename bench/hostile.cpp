// Frame times of hostile images next to real content: whole headless runs at
// 640 x 480 (the tall copper bars at 7680 x 4320 and 8192 x 8192, the
// composite at 3840 x 2160 and 7680 x 4320), the worst frame of each run
// reported as "worst_ms" (and the mean as "mean_ms"). Every hostile case must
// stay near 50 ms a frame; the real ones must not warn (their budgets are
// never reached).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "../fuzz/hostile_movies.h"
#include "image/layout.h"
#include "image/payload.h"
#include "platform/platform.h"
#include "shell/player.h"

using namespace cl;
using image::Block;

namespace {

std::vector<uint8_t> ball_png(int side) {
  plat::Surface s(side, side, 0xFF000000u);
  for (int y = 0; y < side; ++y)
    for (int x = 0; x < side; ++x) {
      const double dx = x - side / 2.0, dy = y - side / 2.0;
      if (dx * dx + dy * dy < side * side / 4.0) s.px[size_t(y * side + x)] = 0xFFE0A040u;
    }
  std::vector<uint8_t> out;
  plat::encode_png(s, out);
  return out;
}

// Common base of the hostile images: each builder adds its own switch and effect data to the
// returned copy. The 640 and 480 match the default size in run_frames.
image::Image screen_image() {
  image::Image im = image::blank();
  im.set_i32(Block::SCR, 12, 1);
  im.set_i32(Block::SCR, 16, 640);
  im.set_i32(Block::SCR, 20, 480);
  im.set_i32(Block::SCR, 28, 27);
  return im;
}

// Packing is what lets a huge text fit a small fixed area, as long as it repeats itself. The
// packed bytes, not the text, have to fit the space after off.
void put_packed(image::Image& im, Block b, uint32_t off, const std::string& text) {
  const auto p = image::pack_payload(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  im.put(b, off, p.data(), p.size());
}

// A million surfaces as large as the screen, packed into the vector area.
image::Image million_surfaces() {
  image::Image im = screen_image();
  im.set_i32(Block::DAT, 64, 1);
  im.set_i32(Block::VEC, 16, 100);  // distance
  std::string t =
      "Points = 4\r\nSurfaces = 1000000\r\nColor 1, 255, 80, 0\r\n"
      "Data -900, -900, 0\r\nData 900, -900, 0\r\nData 900, 900, 0\r\nData -900, 900, 0\r\n";
  for (int i = 0; i < 1000000; ++i) t += "Poly 0, 1, 2, 3, 1, 255\r\n";
  put_packed(im, Block::VEC, 48, t);
  return im;
}

// The header announces the largest 32-bit count but no Data line follows, so this measures what a
// declared size alone can cost. The text is short enough to be stored unpacked.
image::Image points_only() {
  image::Image im = screen_image();
  im.set_i32(Block::DAT, 64, 1);
  im.set_text(Block::VEC, 48, 10240, "Points = 2147483647\r\n");
  return im;
}

// 100,000 3D bobs of size 300.
image::Image big_bobs() {
  image::Image im = screen_image();
  im.set_i32(Block::DAT, 52, 1);
  std::string t;
  for (int i = 0; i < 100000; ++i)
    t += "Data " + std::to_string(i % 200 - 100) + ", 0, 0, 0, 300, 0\r\n";
  put_packed(im, Block::O3D, 48, t);
  const auto png = ball_png(64);
  im.put(Block::O3D, 10288, png.data(), png.size());
  return im;
}

// Bouncing bobs: the largest count, bobs of the screen's size.
image::Image many_bouncing() {
  image::Image im = screen_image();
  im.set_i32(Block::DAT, 68, 1);
  im.set_i32(Block::FBB, 8, 100000);
  im.set_i32(Block::FBB, 12, 1000);
  im.set_i32(Block::FBB, 16, 100);
  const auto png = ball_png(64);
  im.put(Block::FBB, 24, png.data(), png.size());
  return im;
}

// 100,000 3D bobs of size 1: the work of the primitives themselves.
image::Image tiny_bobs() {
  image::Image im = big_bobs();
  std::string t;
  for (int i = 0; i < 100000; ++i)
    t += "Data " + std::to_string(i % 400 - 200) + ", " + std::to_string(i % 300 - 150) +
         ", 0, 0, 1, 0\r\n";
  std::vector<uint8_t> zero(10240, 0);
  im.put(Block::O3D, 48, zero.data(), zero.size());
  put_packed(im, Block::O3D, 48, t);
  return im;
}

// 100,000 3D stars drawn as pictures.
image::Image star_pictures() {
  image::Image im = screen_image();
  im.set_i32(Block::DAT, 8, 1);
  im.set_i32(Block::STA, 8, 100000);
  im.set_i32(Block::STA, 12, 10);
  im.set_i32(Block::STA, 16, 2);
  im.set_f32(Block::STA, 20, 2.0f);
  im.set_i32(Block::STA, 36, 1);
  const auto png = ball_png(16);
  im.put(Block::STA, 40, png.data(), png.size());
  return im;
}

// 98 copper bars of the largest height: every bar covers the whole screen.
image::Image tall_copper_bars() {
  image::Image im = screen_image();
  im.set_i32(Block::DAT, 24, 1);
  im.set_i32(Block::COP, 8, 98);
  im.set_i32(Block::COP, 12, 3);
  im.set_i32(Block::COP, 16, 16384);
  im.set_i32(Block::COP, 20, 0x40C0FF);
  return im;
}

// Every effect at once at its limits: the tall copper bars over raster and
// separator bars, a background picture, 100,000 2D star pictures, 100,000
// bouncing bobs and 100,000 large 3D bobs.
image::Image composite() {
  image::Image im = big_bobs();
  for (uint32_t off : {8u, 20u, 24u, 28u, 40u, 52u, 68u}) im.set_i32(Block::DAT, off, 1);
  im.set_i32(Block::SCR, 24, 5);
  im.set_i32(Block::COP, 8, 98);
  im.set_i32(Block::COP, 12, 3);
  im.set_i32(Block::COP, 16, 16384);
  im.set_i32(Block::COP, 32, 200);
  im.set_i32(Block::COP, 40, 29);
  im.set_i32(Block::STA, 8, 100000);
  im.set_i32(Block::STA, 12, 10);
  im.set_i32(Block::STA, 16, 1);
  im.set_i32(Block::STA, 36, 1);
  const auto star = ball_png(16);
  im.put(Block::STA, 40, star.data(), star.size());
  const auto back = ball_png(1024);
  im.put(Block::BAK, 8, back.data(), back.size());
  im.set_i32(Block::FBB, 8, 100000);
  im.set_i32(Block::FBB, 12, 1000);
  im.set_i32(Block::FBB, 16, 100);
  const auto ball = ball_png(64);
  im.put(Block::FBB, 24, ball.data(), ball.size());
  return im;
}

// The path is relative to the working directory. Started from elsewhere, or if the file does not
// load, the benchmark uses the built-in image and drops the reason.
image::Image default_demo() {
  image::Image im;
  std::string why;
  if (!image::load_file("assets/default/default.img", im, why)) im = image::builtin();
  return im;
}

// COPPERLINE_BENCH_SAVE=DIR writes the image of a case there, for
// `render --benchmark` to time its layers.
const image::Image& saved(const image::Image& im, const std::string& name) {
  if (const char* dir = std::getenv("COPPERLINE_BENCH_SAVE"))
    std::ofstream(std::string(dir) + "/" + name + ".img", std::ios::binary)
        .write(reinterpret_cast<const char*>(im.bytes.data()), std::streamsize(im.bytes.size()));
  return im;
}

// One headless run; adds each frame's time after the first to worst/total/n.
void one_run(const image::Image& im, int frames, int w, int h, double& worst, double& total,
             int64_t& n) {
  shell::RunOptions o;
  o.platform.virtual_clock = true;
  o.platform.quiet = false;
  o.platform.mute = true;
  o.platform.has_seed = true;
  o.platform.seed = 1;
  o.platform.display_w = w;
  o.platform.display_h = h;
  o.force_w = w;
  o.force_h = h;
  o.no_dialog = true;
  o.max_frames = frames;
  o.run_after_exit = false;
  auto last = std::chrono::steady_clock::now();
  o.on_frame = [&](int64_t f, const plat::Surface&) {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - last).count();
    last = now;
    if (f == 1) return;  // the first frame follows the build
    worst = std::max(worst, ms);
    total += ms;
    ++n;
  };
  shell::run(im, o);
}

void run_frames(benchmark::State& st, const image::Image& im, int frames, int w = 640,
                int h = 480) {
  double worst = 0, total = 0;
  int64_t n = 0;
  for (auto _ : st) one_run(im, frames, w, h, worst, total, n);
  st.counters["worst_ms"] = worst;
  st.counters["mean_ms"] = n ? total / double(n) : 0.0;
}

// The image is built and packed as an argument, before the timed loop starts, so that work is not
// counted.
void BM_MillionSurfaces(benchmark::State& st) { run_frames(st, million_surfaces(), 4); }
BENCHMARK(BM_MillionSurfaces)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PointsOnly(benchmark::State& st) { run_frames(st, points_only(), 20); }
BENCHMARK(BM_PointsOnly)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BigBobs3d(benchmark::State& st) { run_frames(st, big_bobs(), 6); }
BENCHMARK(BM_BigBobs3d)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ManyBouncingBobs(benchmark::State& st) { run_frames(st, many_bouncing(), 20); }
BENCHMARK(BM_ManyBouncingBobs)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_TinyBobs3d(benchmark::State& st) { run_frames(st, tiny_bobs(), 20); }
BENCHMARK(BM_TinyBobs3d)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_StarPictures3d(benchmark::State& st) { run_frames(st, star_pictures(), 20); }
BENCHMARK(BM_StarPictures3d)->Unit(benchmark::kMillisecond)->Iterations(1);

// Tall copper bars on the largest full screen (a larger one plays at 640 x 480).
void BM_TallCopperBars8K(benchmark::State& st) {
  run_frames(st, saved(tall_copper_bars(), "tall-copper-bars"), 10, 7680, 4320);
}
BENCHMARK(BM_TallCopperBars8K)->Unit(benchmark::kMillisecond)->Iterations(1);

// An 8192 x 8192 full screen is refused (640 x 480, one warning).
void BM_TallCopperBars8192(benchmark::State& st) {
  run_frames(st, tall_copper_bars(), 10, 8192, 8192);
}
BENCHMARK(BM_TallCopperBars8192)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Composite4K(benchmark::State& st) {
  run_frames(st, saved(composite(), "composite"), 20, 3840, 2160);
}
BENCHMARK(BM_Composite4K)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Composite8K(benchmark::State& st) { run_frames(st, composite(), 10, 7680, 4320); }
BENCHMARK(BM_Composite8K)->Unit(benchmark::kMillisecond)->Iterations(1);

// Real content: the default demo at 640 x 480 and at 4K.
void BM_DefaultDemo(benchmark::State& st) { run_frames(st, default_demo(), 600); }
BENCHMARK(BM_DefaultDemo)->Unit(benchmark::kMillisecond)->Iterations(1);

// Only the forced output size changes; the image is the same as in BM_DefaultDemo.
void BM_DefaultDemo4K(benchmark::State& st) { run_frames(st, default_demo(), 300, 3840, 2160); }
BENCHMARK(BM_DefaultDemo4K)->Unit(benchmark::kMillisecond)->Iterations(1);

// Hostile movie logos of each container (huge frames, frames at the logo
// limit, sample tables claiming 80 M samples), each the logo of a blank
// screen: "worst_ms" is the worst frame over all of them, "<name>_ms" each
// movie's worst. Needs the ffmpeg program to make them.
image::Image movie_logo(const std::vector<uint8_t>& movie) {
  image::Image im = screen_image();
  im.set_i32(Block::DAT, 36, 1);  // logo on
  im.set_i32(Block::LG0, 8, 2);
  im.set_i32(Block::LG0, 12, -1);
  im.set_i32(Block::LG0, 16, -1);
  im.set_i32(Block::LG0, 32, 1);  // a movie
  im.set_i32(Block::LG0, 40, int32_t(movie.size()));
  im.put(Block::LG0, 44, movie.data(), std::min<size_t>(movie.size(), 524288));
  return im;
}

void BM_HostileMovies(benchmark::State& st) {
  const std::vector<fuzz::HostileMovie> movies = fuzz::hostile_movies();
  if (movies.empty()) {
    st.SkipWithError("no ffmpeg program");
    return;
  }
  double worst = 0;
  for (auto _ : st)
    for (const fuzz::HostileMovie& m : movies) {
      double w = 0, total = 0;
      int64_t n = 0;
      one_run(movie_logo(m.bytes), 20, 640, 480, w, total, n);
      st.counters[m.name + "_ms"] = w;
      worst = std::max(worst, w);
    }
  st.counters["worst_ms"] = worst;
}
BENCHMARK(BM_HostileMovies)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
