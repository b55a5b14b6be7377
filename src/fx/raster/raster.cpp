// Raster bars: a cyclic table of 1001 colours laid out as a vertical strip,
// bent by a column wave into a 256 x 256 texture, swayed by a row wave, and
// stretched over the area between the borders by the 3D-sprite renderer.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "fx/core/core.h"
#include "fx/raster/raster.h"
#include "fx/raster/raster_util.h"
#include "image/run.h"
#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx::raster {

namespace {

std::array<int32_t, kRasterColours> g_colours{};
RasterState g_rs;

void columns_plain(uint32_t* out, const uint32_t* strip, const int32_t* base, const int32_t* lo,
                   const int32_t* hi) {
  for (int y = 0; y < kWaveSize; ++y, out += kWaveSize)
    for (int i = 0; i < kWaveSize; ++i)
      if (y >= lo[i] && y < hi[i]) out[i] = strip[y + base[i]];
}

#if defined(__x86_64__) || defined(__i386__)
#define CL_HAVE_AVX2_COLUMNS 1
// Blocks of 8 columns x 8 rows, row blocks outermost so that the stores run
// along the rows: each column's eight strip pixels are one load, and an 8 x 8
// transpose turns them into eight row pieces. Blocks that a column's run
// starts or ends in take the plain loop.
__attribute__((target("avx2"))) void columns_avx2(uint32_t* out, const uint32_t* strip,
                                                  const int32_t* base, const int32_t* lo,
                                                  const int32_t* hi) {
  int32_t tops[kWaveSize / 8], bottoms[kWaveSize / 8];
  for (int c = 0; c < kWaveSize; c += 8) {
    tops[c / 8] = *std::max_element(lo + c, lo + c + 8);
    bottoms[c / 8] = *std::min_element(hi + c, hi + c + 8);
  }
  for (int y = 0; y < kWaveSize; y += 8) {
    for (int c = 0; c < kWaveSize; c += 8) {
      uint32_t* o = out + size_t(y) * kWaveSize + c;
      if (y < tops[c / 8] || y + 8 > bottoms[c / 8]) {
        for (int r = 0; r < 8; ++r)
          for (int i = c; i < c + 8; ++i)
            if (y + r >= lo[i] && y + r < hi[i])
              o[size_t(r) * kWaveSize + size_t(i - c)] = strip[y + r + base[i]];
        continue;
      }
      __m256i v[8];
      for (int i = 0; i < 8; ++i)
        v[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(strip + y + base[c + i]));
      // v[i] holds column c + i, rows y .. y + 7: transpose.
      __m256i t[8], u[8];
      for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_epi32(v[i], v[i + 1]);
        t[i + 1] = _mm256_unpackhi_epi32(v[i], v[i + 1]);
      }
      for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_unpacklo_epi64(t[i], t[i + 2]);
        u[i + 1] = _mm256_unpackhi_epi64(t[i], t[i + 2]);
        u[i + 2] = _mm256_unpacklo_epi64(t[i + 1], t[i + 3]);
        u[i + 3] = _mm256_unpackhi_epi64(t[i + 1], t[i + 3]);
      }
      for (int r = 0; r < 4; ++r) {
        auto* q0 = reinterpret_cast<__m256i*>(o + size_t(r) * kWaveSize);
        auto* q1 = reinterpret_cast<__m256i*>(o + size_t(r + 4) * kWaveSize);
        _mm256_storeu_si256(q0, _mm256_permute2x128_si256(u[r], u[r + 4], 0x20));
        _mm256_storeu_si256(q1, _mm256_permute2x128_si256(u[r], u[r + 4], 0x31));
      }
    }
  }
}
#endif

bool have_avx2() {
#if defined(CL_HAVE_AVX2_COLUMNS)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}
const bool g_fast_columns = have_avx2();

void free_raster_sprites() {
  if (g_rs.wave3d) plat::sprite3d_free(g_rs.wave3d);
  for (int s : {g_rs.strip, g_rs.columns, g_rs.wave, g_rs.target})
    if (s) plat::sprite_free(s);
  g_rs.strip = g_rs.columns = g_rs.wave = g_rs.wave3d = g_rs.target = 0;
  g_rs.built = false;
}

}  // namespace

const std::array<int32_t, kRasterColours>& raster_colours() { return g_colours; }

void build_columns(uint32_t* out, const uint32_t* strip, const int32_t* base, const int32_t* lo,
                   const int32_t* hi, bool fast) {
#if defined(CL_HAVE_AVX2_COLUMNS)
  if (fast && g_fast_columns && gfx::fast_paths_avx2()) {
    columns_avx2(out, strip, base, lo, hi);
    return;
  }
#endif
  if (fast && gfx::strip_columns_x4(out, kWaveSize, strip, base, lo, hi)) return;
  columns_plain(out, strip, base, lo, hi);
}
const RasterState& raster_state() { return g_rs; }

void set_raster_gradient(int32_t first, int32_t last, int32_t from, int32_t to) {
  if (first < 0 || last > kRasterColours - 1 || first >= last) return;
  const float n = float(last - first);
  float cur[3], step[3];
  for (int c = 0; c < 3; ++c) {
    float a = float((from >> (8 * c)) & 255);
    float b = float((to >> (8 * c)) & 255);
    cur[c] = a;
    step[c] = a == b ? 0.0f : (b - a) / n;
  }
  for (int32_t k = first; k <= last; ++k) {
    g_colours[size_t(k)] = channel(cur[0]) | (channel(cur[1]) << 8) | (channel(cur[2]) << 16);
    for (int c = 0; c < 3; ++c) cur[c] += step[c];
  }
}

int32_t raster_wave_width(int32_t area_w, int32_t row_amp) {
  if (area_w <= 0) return 182;
  // A row shifted by d texels leaves d stale texels at one edge of the texture.
  // They stay hidden while the centre of the area's first (last) pixel still
  // samples a texel past them: (overhang + 0.5) * 256 / s > d. Shifts beyond
  // 29 texels cannot be hidden by any width and are not widened for.
  const int64_t amp = std::min<int64_t>(std::abs(int64_t(row_amp)), kRowAmplitudeMax);
  const int64_t w = area_w;
  auto hidden = [&](int64_t s) {
    const int64_t left = s / 2 - w / 2;  // the sprite is drawn at w / 2 - s / 2
    const int64_t right = s - left - w;
    return (2 * std::min(left, right) + 1) * (kWaveSize / 2) > amp * s;
  };
  int64_t s = w + 182;
  if (!hidden(s)) {
    s = std::max(s, (w * kWaveSize) / (kWaveSize - 2 * amp));
    while (!hidden(s)) ++s;
  }
  return int32_t(std::min<int64_t>(s, INT32_MAX));
}

void build_raster_bars(int32_t x, int32_t y, int32_t w, int32_t h) {
  refresh_display_size();
  w = std::min(w, cl::run().lib->display_w);
  h = std::min(h, cl::run().lib->display_h);
  free_raster_sprites();
  g_rs.x = x;
  g_rs.y = y;
  g_rs.w = w;
  g_rs.h = h;
  g_rs.scroll = 256.0f;
  if (w <= 0 || h <= 0) {
    plat::warn("COP", "",
               "raster bars: the area of " + std::to_string(w) + " x " + std::to_string(h) +
                   " is empty, the raster bars are left out");
    return;
  }
  g_rs.strip = plat::sprite_create(1, kStripRows);
  g_rs.columns = plat::sprite_create(kWaveSize, kWaveSize);
  g_rs.wave = plat::sprite_create(kWaveSize, kWaveSize, 0, true);
  g_rs.target = create_render_target(w, h);
  plat::Surface* wave = plat::sprite_surface(g_rs.wave);
  plat::Surface* strip = plat::sprite_surface(g_rs.strip);
  if (wave) std::fill(wave->px.begin(), wave->px.end(), plat::pack_rgb(255, 255, 255));
  g_rs.wave3d = plat::sprite3d_create(g_rs.wave);
  if (!wave || !strip || !plat::sprite_exists(g_rs.columns) || !g_rs.wave3d ||
      !plat::sprite_exists(g_rs.target)) {
    plat::warn("COP", "", "raster bars: the sprites cannot be made, the raster bars are left out");
    free_raster_sprites();
    return;
  }
  for (int row = 0; row < kStripRows; ++row)
    strip->px[size_t(row)] = plat::colour_to_pixel(g_colours[size_t((row + 744) % 1000)]);
  g_rs.wave_w = raster_wave_width(w, g_rs.row_amp);
  plat::sprite3d_zoom(g_rs.wave3d, float(g_rs.wave_w), float(h));
  g_rs.built = true;
}

void set_raster_motion(int32_t col_amp, int32_t col_step, int32_t row_amp, int32_t row_step,
                       float speed) {
  g_rs.col_amp = col_amp;
  g_rs.col_step = wrap_phase(col_step);
  g_rs.row_amp = std::min(row_amp, kRowAmplitudeMax);
  g_rs.row_step = wrap_phase(row_step);
  g_rs.speed = speed;
  if (g_rs.built) {
    g_rs.wave_w = raster_wave_width(g_rs.w, g_rs.row_amp);
    plat::sprite3d_zoom(g_rs.wave3d, float(g_rs.wave_w), float(g_rs.h));
  }
}

void draw_raster_bars() {
  if (!g_rs.built) return;
  plat::Surface* strip = plat::sprite_surface(g_rs.strip);
  plat::Surface* cols = plat::sprite_surface(g_rs.columns);
  plat::Surface* wave = plat::sprite_surface(g_rs.wave);
  if (!strip || !cols || !wave) return;
  const SineTable& sine = sine_table();

  // 1. Scroll, staying within 0..1000 for either sign of the speed.
  g_rs.scroll += g_rs.speed;
  if (g_rs.scroll > 1000.0f && g_rs.speed > 0) g_rs.scroll -= 1000.0f;
  if (g_rs.scroll < 0.0f && g_rs.speed < 0) g_rs.scroll += 1000.0f;

  // 2. Columns: column i shows strip rows from round(scroll) on, amplitude + 512
  // rows high (cut at the strip's end), at y = round(offset - 256). Worked out
  // per column first, then written row by row.
  const int64_t first_row = round_even(double(g_rs.scroll));
  const int64_t src_begin = std::max<int64_t>(0, first_row);
  const int64_t src_end = std::min<int64_t>(kStripRows, first_row + int64_t(g_rs.col_amp) + 512);
  int32_t base[kWaveSize], lo[kWaveSize], hi[kWaveSize];
  {
    int32_t phase = g_rs.col_phase;
    const float amp = float(g_rs.col_amp);
    for (int i = 0; i < kWaveSize; ++i) {
      float offset = sine[size_t(phase)] * amp;
      phase = wrap_phase(int64_t(phase) + g_rs.col_step);
      int64_t dy = round_even(double(offset - 256.0f));
      // Destination rows dy .. dy + (src_end - src_begin) - 1, cut to the sprite.
      int64_t top = std::max<int64_t>(0, dy);
      int64_t bottom = std::min<int64_t>(kWaveSize, dy + (src_end - src_begin));
      if (src_end <= src_begin || bottom <= top) {
        lo[i] = 0;
        hi[i] = 0;
        base[i] = 0;
      } else {
        lo[i] = int32_t(top);
        hi[i] = int32_t(bottom);
        base[i] = int32_t(src_begin - dy);  // strip row = y + base
      }
    }
    g_rs.col_phase = wrap_phase(int64_t(g_rs.col_phase) + g_rs.col_step);
  }
  build_columns(cols->px.data(), strip->px.data(), base, lo, hi, !plat::options().plain_paths);

  // 3. Rows: row j of the column sprite shifted by round(offset); the pixels it
  // leaves uncovered keep what the wave sprite held.
  {
    int32_t phase = g_rs.row_phase;
    const float amp = float(g_rs.row_amp);
    for (int j = 0; j < kWaveSize; ++j) {
      float offset = sine[size_t(phase)] * amp;
      phase = wrap_phase(int64_t(phase) + g_rs.row_step);
      int64_t dx = round_even(double(offset));
      int64_t x0 = std::max<int64_t>(0, dx);
      int64_t x1 = std::min<int64_t>(kWaveSize, kWaveSize + dx);
      if (x1 > x0) std::memcpy(wave->row(j) + x0, cols->row(j) + (x0 - dx), size_t(x1 - x0) * 4);
    }
    g_rs.row_phase = wrap_phase(int64_t(g_rs.row_phase) + g_rs.row_step);
  }

  // 4-6. Stretch the texture into the target, then show the target.
  plat::buffer_select(-1);
  plat::batch_begin();
  // The stretch is one quad of at most the area (7680 x 4320 at most on a
  // screen), within the batch's 3D work budget; past it the budget's one
  // warning names this effect.
  plat::set_work_owner("raster bars");
  plat::sprite_clip(g_rs.target, 0, 0, g_rs.w, g_rs.h);
  plat::sprite3d_display_via(g_rs.wave3d, float(g_rs.w / 2 - g_rs.wave_w / 2), 0.0f, g_rs.target,
                             g_rs.x, g_rs.y);
  plat::batch_end();
}

// ---------------------------------------------------------------------------
// The player's use
// ---------------------------------------------------------------------------

void raster_build() {
  const Settings& s = cl::run().settings;
  // A new run: the sprites of an earlier run went with its screen, and the
  // waves start at phase 0.
  g_rs = RasterState{};
  int32_t r, g, b;
  if (s.raster_colour == -1) {
    r = plat::random_int(255);
    g = plat::random_int(255);
    b = plat::random_int(255);
  } else {
    r = s.raster_colour & 255;
    g = (s.raster_colour >> 8) & 255;
    b = (s.raster_colour >> 16) & 255;
  }
  auto rgb = [](int32_t r, int32_t g, int32_t b) { return r | (g << 8) | (b << 16); };
  set_raster_gradient(0, 255, rgb(r, g, 0), rgb(r, g, b));
  set_raster_gradient(256, 500, rgb(r, g, b), rgb(r, 0, b));
  set_raster_gradient(501, 755, rgb(r, 0, b), rgb(r, 0, 0));
  set_raster_gradient(756, 1000, rgb(r, 0, 0), rgb(r, g, 0));
  build_raster_bars(
      0, s.border_height, s.screen_width,
      int32_t(std::clamp<int64_t>(int64_t(s.screen_height) - 2 * int64_t(s.border_height),
                                  INT32_MIN, INT32_MAX)));
  float speed = s.raster_motion;
  if (!std::isfinite(speed)) {
    plat::warn("COP", "copper.raster_scroll_speed",
               "raster bars: the scroll speed is not a number, taken as 0");
    speed = 0.0f;
  }
  set_raster_motion(s.raster_setting1, s.raster_setting2, s.raster_setting3, s.raster_setting4,
                    speed);
}

void raster_draw() { draw_raster_bars(); }

// draw_raster_bars() shows the whole target (its clip is the target's size) at
// the area's corner, opaque, whenever its sprites are there.
bool raster_rows(int& y0, int& y1) {
  if (!g_rs.built || !plat::sprite_surface(g_rs.strip) || !plat::sprite_surface(g_rs.columns) ||
      !plat::sprite_surface(g_rs.wave))
    return false;
  const plat::Surface* t = plat::sprite_surface(g_rs.target);
  const plat::Surface& back = plat::back_buffer();
  if (!t || t->w != g_rs.w || t->h != g_rs.h || g_rs.x > 0 ||
      int64_t(g_rs.x) + g_rs.w < int64_t(back.w))
    return false;
  y0 = std::max(g_rs.y, 0);
  y1 = int(std::min<int64_t>(int64_t(g_rs.y) + g_rs.h, back.h));
  return y0 < y1;
}

}  // namespace cl::fx::raster
