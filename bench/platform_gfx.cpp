// Speed of the graphics half of the platform layer, next to the same work done
// by pixman: clear, opaque blit, colour-keyed blit, and an alpha-blended zoomed
// 3D sprite (plus a turned one). Each pair reports pixels per second; at the
// end a table gives ours / pixman and our figure against its target.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

#include "platform/internal.h"
#include "platform/platform.h"

#ifdef HAVE_PIXMAN
#include <pixman.h>
#endif

namespace plat = cl::plat;

namespace {

// Runs matching drawing operations through the platform layer and through pixman, then compares
// their pixel rates. Scene sets up the platform and the sprites once, and Pix wraps those same
// pixels and the same back buffer for pixman, so both sides do like work on like data. Each
// benchmark reports its pixels through done; RatioReporter picks up the resulting rates and pairs
// them by the part of the name after "ours/" or "pixman/". The names registered in main and the
// rows of the final table therefore have to agree.
constexpr int kW = 640, kH = 480;
constexpr int kTex = 256;
constexpr int kZoomW = 600, kZoomH = 400;

struct Scene {
  int picture = 0;  // 640 x 480, opaque
  int keyed = 0;    // 640 x 480, about half of it black
  int texture = 0;  // 256 x 256
  int quad = 0;
  Scene() {
    plat::Options o;
    o.virtual_clock = true;
    o.quiet = true;
    plat::init(o);
    plat::detail::set_back_buffer(kW, kH);
    plat::Surface p(kW, kH), k(kW, kH), t(kTex, kTex);
    uint32_t seed = 12345;
    // A fixed seed and wrapping unsigned arithmetic give the same pictures in every run. The new
    // value also stays in seed, which the keyed picture reads again below.
    auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    for (uint32_t& v : p.px) v = next() | 0xFF000000u;
    // Bit 8 decides between colour and black. It is also the lowest bit of green, so a coloured
    // pixel always has some green and can't turn out black by chance.
    for (uint32_t& v : k.px) v = (next() & 0x100) ? (seed | 0xFF000000u) : 0xFF000000u;
    for (uint32_t& v : t.px) v = next() | 0xFF000000u;
    picture = plat::sprite_from_surface(std::move(p));
    keyed = plat::sprite_from_surface(std::move(k));
    texture = plat::sprite_from_surface(std::move(t));
    quad = plat::sprite3d_create(texture);
    plat::sprite3d_zoom(quad, kZoomW, kZoomH);
  }
};

// Built on the first call and shared from then on, so a benchmark must not leave the sprites
// changed for the next one.
Scene& scene() {
  static Scene s;
  return s;
}

// The library turns this total into the items_per_second counter that RatioReporter looks up. 1000
// full-screen passes count as 307,200,000 pixels.
void done(benchmark::State& st, int64_t pixels) {
  st.SetItemsProcessed(int64_t(st.iterations()) * pixels);
}

void ours_clear(benchmark::State& st) {
  // Called only for its side effect: the platform and back buffer must exist before the first
  // clear.
  scene();
  plat::buffer_select(-1);
  int c = 0;
  for (auto _ : st) {
    plat::buffer_clear(++c & 0xFFFFFF);
    benchmark::ClobberMemory();
  }
  done(st, kW * kH);
}

void ours_blit(benchmark::State& st) {
  Scene& s = scene();
  plat::buffer_select(-1);
  for (auto _ : st) {
    plat::sprite_display(s.picture, 0, 0, false);
    benchmark::ClobberMemory();
  }
  done(st, kW * kH);
}

void ours_keyed(benchmark::State& st) {
  Scene& s = scene();
  plat::buffer_select(-1);
  for (auto _ : st) {
    plat::sprite_display(s.keyed, 0, 0, true);
    benchmark::ClobberMemory();
  }
  done(st, kW * kH);
}

void ours_zoom(benchmark::State& st) {
  Scene& s = scene();
  plat::sprite3d_zoom(s.quad, kZoomW, kZoomH);
  for (auto _ : st) {
    plat::batch_begin();
    plat::sprite3d_display(s.quad, 20, 40, 128);
    plat::batch_end();
    benchmark::ClobberMemory();
  }
  // The quad covers 20..620 by 40..440 and so lies inside the 640 x 480 buffer; no part of this
  // area is clipped away.
  done(st, kZoomW * kZoomH);
}

// A turned quad goes through the general triangle path.
void ours_turned(benchmark::State& st) {
  Scene& s = scene();
  // Uses a quad of its own, as rotating the shared one would change what ours_zoom measures.
  const int q = plat::sprite3d_create(s.texture);
  plat::sprite3d_zoom(q, 300, 300);
  plat::sprite3d_rotate(q, 30);
  for (auto _ : st) {
    plat::batch_begin();
    plat::sprite3d_display(q, 170, 90, 128);
    plat::batch_end();
    benchmark::ClobberMemory();
  }
  plat::sprite3d_free(q);
  // Turning a square doesn't change its area, so the unrotated size still serves as the pixel
  // count.
  done(st, 300 * 300);
}

#ifdef HAVE_PIXMAN

// The images made by wrap hold pointers to the pixels, not copies, so the surfaces behind them
// must outlive this object and keep their storage.
struct Pix {
  pixman_image_t* back = nullptr;
  pixman_image_t* picture = nullptr;
  pixman_image_t* keyed = nullptr;  // the key as alpha 0, the nearest pixman has
  pixman_image_t* texture = nullptr;
  pixman_image_t* half = nullptr;  // solid mask of alpha 128
  Pix() {
    Scene& s = scene();
    auto wrap = [](plat::Surface& surf, pixman_format_code_t f) {
      return pixman_image_create_bits(f, surf.w, surf.h, surf.px.data(), surf.w * 4);
    };
    back = wrap(plat::back_buffer(), PIXMAN_x8r8g8b8);
    picture = wrap(*plat::sprite_surface(s.picture), PIXMAN_x8r8g8b8);
    // A copy, so that rewriting the key pixels leaves the Scene sprite alone; static, because
    // pixman goes on using its memory after the constructor ends.
    static plat::Surface k = *plat::sprite_surface(s.keyed);
    // With OVER, a pixel of 0 leaves the destination as it was, while the others have alpha 255
    // and replace it.
    for (uint32_t& v : k.px) v = plat::is_key_transparent(v) ? 0u : v;
    keyed = wrap(k, PIXMAN_a8r8g8b8);
    texture = wrap(*plat::sprite_surface(s.texture), PIXMAN_x8r8g8b8);
    pixman_transform_t t;
    // Pixman's transform goes from destination to source, so enlarging needs factors below 1: 256
    // / 600 is about 0.427, which takes column 300 to texel 128.
    pixman_transform_init_scale(&t, pixman_double_to_fixed(double(kTex) / kZoomW),
                                pixman_double_to_fixed(double(kTex) / kZoomH));
    pixman_image_set_transform(texture, &t);
    pixman_image_set_filter(texture, PIXMAN_FILTER_NEAREST, nullptr, 0);
    // Pixman colours have 16 bits per channel; 128 * 257 = 0x8080 is the 8-bit alpha 128 widened
    // to that range.
    pixman_color_t c{0, 0, 0, 128 * 257};
    half = pixman_image_create_solid_fill(&c);
  }
};

Pix& pix() {
  static Pix p;
  return p;
}

void pixman_clear(benchmark::State& st) {
  pix();
  plat::Surface& b = plat::back_buffer();
  uint32_t c = 0;
  for (auto _ : st) {
    // The stride counts 32-bit words here, hence b.w, unlike the byte stride given to create_bits.
    pixman_fill(b.px.data(), b.w, 32, 0, 0, b.w, b.h, (++c & 0xFFFFFF) | 0xFF000000u);
    benchmark::ClobberMemory();
  }
  done(st, kW * kH);
}

void pixman_blit(benchmark::State& st) {
  Pix& p = pix();
  for (auto _ : st) {
    pixman_image_composite32(PIXMAN_OP_SRC, p.picture, nullptr, p.back, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  done(st, kW * kH);
}

void pixman_keyed(benchmark::State& st) {
  Pix& p = pix();
  for (auto _ : st) {
    pixman_image_composite32(PIXMAN_OP_OVER, p.keyed, nullptr, p.back, 0, 0, 0, 0, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  done(st, kW * kH);
}

void pixman_zoom(benchmark::State& st) {
  Pix& p = pix();
  for (auto _ : st) {
    // The texture format has no alpha, so it counts as opaque and the mask alone sets the blend,
    // at the same place and size as in ours_zoom.
    pixman_image_composite32(PIXMAN_OP_OVER, p.texture, p.half, p.back, 0, 0, 0, 0, 20, 40, kZoomW,
                             kZoomH);
    benchmark::ClobberMemory();
  }
  done(st, kZoomW * kZoomH);
}

#endif

// Collects pixels per second by name and prints ours / pixman at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    // One figure per benchmark: the median of repetitions, else the best run.
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it == r.counters.end()) continue;
      // run_name leaves out the aggregate's suffix, so single repetitions and their median share
      // one key.
      const std::string name = r.run_name.str();
      const double v = double(it->second);
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name == "median") median_[name] = v;
      } else {
        // A name seen for the first time starts at 0, so its first rate is kept.
        best_[name] = std::max(best_[name], v);
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    struct Row {
      const char* op;
      double target;
    };
    std::printf("\n%-8s %14s %14s %12s %10s\n", "op", "ours Mpx/s", "pixman Mpx/s", "ours/pixman",
                "target");
    // Targets are in Mpx/s, and 0 means there is none. At 1800 against 1200 for pixman, "clear"
    // would show 1.50 and "ok 1500".
    for (Row row :
         {Row{"clear", 1500}, {"blit", 1500}, {"keyed", 600}, {"zoom", 400}, {"turned", 0}}) {
      const double ours = rate("ours/" + std::string(row.op)) / 1e6;
      // Stays 0 for "turned", which has no pixman counterpart, and for builds without pixman; the
      // ratio column then keeps its "-".
      const double theirs = rate("pixman/" + std::string(row.op)) / 1e6;
      char ratio[32] = "-", target[32] = "-";
      if (theirs > 0) std::snprintf(ratio, sizeof ratio, "%.2f", ours / theirs);
      if (row.target > 0)
        std::snprintf(target, sizeof target, "%s %.0f", ours >= row.target ? "ok" : "MISS",
                      row.target);
      std::printf("%-8s %14.0f %14.0f %12s %10s\n", row.op, ours, theirs, ratio, target);
    }
  }

 private:
  // The median wins if there is one. A name that never ran gets a new entry of 0 in best_, so this
  // can't be a const method.
  double rate(const std::string& name) {
    auto it = median_.find(name);
    return it != median_.end() ? it->second : best_[name];
  }
  std::map<std::string, double> median_, best_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::RegisterBenchmark("ours/clear", ours_clear);
  benchmark::RegisterBenchmark("ours/blit", ours_blit);
  benchmark::RegisterBenchmark("ours/keyed", ours_keyed);
  benchmark::RegisterBenchmark("ours/zoom", ours_zoom);
  benchmark::RegisterBenchmark("ours/turned", ours_turned);
#ifdef HAVE_PIXMAN
  benchmark::RegisterBenchmark("pixman/clear", pixman_clear);
  benchmark::RegisterBenchmark("pixman/blit", pixman_blit);
  benchmark::RegisterBenchmark("pixman/keyed", pixman_keyed);
  benchmark::RegisterBenchmark("pixman/zoom", pixman_zoom);
#endif
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Comes last because the sprites and the back buffer are in use until the final benchmark has
  // run.
  plat::shutdown();
  return 0;
}
