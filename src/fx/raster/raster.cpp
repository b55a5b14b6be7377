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

void forget_deferred();

void free_raster_sprites() {
  if (g_rs.wave3d) plat::sprite3d_free(g_rs.wave3d);
  for (int s : {g_rs.strip, g_rs.columns, g_rs.wave, g_rs.target})
    if (s) plat::sprite_free(s);
  g_rs.strip = g_rs.columns = g_rs.wave = g_rs.wave3d = g_rs.target = 0;
  g_rs.built = false;
  forget_deferred();  // their waiting frames go with them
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

namespace {

// One frame's motion of the texture: what steps 2 and 3 below make of it.
struct Motion {
  float scroll = 0;
  int32_t col_amp = 0, col_step = 0, col_phase = 0;
  int32_t row_amp = 0, row_step = 0, row_phase = 0;
  bool full_columns = false;  // step 2 writes every pixel of the column sprite
};

// Step 2's rows of column i: strip row y + base[i] on rows lo[i] <= y < hi[i].
void column_runs(const Motion& m, int32_t* base, int32_t* lo, int32_t* hi) {
  const SineTable& sine = sine_table();
  // Column i shows strip rows from round(scroll) on, amplitude + 512 rows high
  // (cut at the strip's end), at y = round(offset - 256).
  const int64_t first_row = round_even(double(m.scroll));
  const int64_t src_begin = std::max<int64_t>(0, first_row);
  const int64_t src_end = std::min<int64_t>(kStripRows, first_row + int64_t(m.col_amp) + 512);
  int32_t phase = m.col_phase;
  const float amp = float(m.col_amp);
  for (int i = 0; i < kWaveSize; ++i) {
    float offset = sine[size_t(phase)] * amp;
    phase = wrap_phase(int64_t(phase) + m.col_step);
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
}

// Step 3's shift of wave row j: round(offset) texels.
template <class F>
void row_shifts(const Motion& m, F&& each) {
  const SineTable& sine = sine_table();
  int32_t phase = m.row_phase;
  const float amp = float(m.row_amp);
  for (int j = 0; j < kWaveSize; ++j) {
    float offset = sine[size_t(phase)] * amp;
    phase = wrap_phase(int64_t(phase) + m.row_step);
    each(j, round_even(double(offset)));
  }
}

// Steps 2 and 3 of one frame into the column and wave sprites.
void paint_texture(const Motion& m, plat::Surface& strip, plat::Surface& cols,
                   plat::Surface& wave) {
  int32_t base[kWaveSize], lo[kWaveSize], hi[kWaveSize];
  column_runs(m, base, lo, hi);
  build_columns(cols.px.data(), strip.px.data(), base, lo, hi, !plat::options().plain_paths);
  // Row j of the column sprite shifted by dx; the pixels it leaves uncovered
  // keep what the wave sprite held.
  row_shifts(m, [&](int j, int64_t dx) {
    int64_t x0 = std::max<int64_t>(0, dx);
    int64_t x1 = std::min<int64_t>(kWaveSize, kWaveSize + dx);
    if (x1 > x0) std::memcpy(wave.row(j) + x0, cols.row(j) + (x0 - dx), size_t(x1 - x0) * 4);
  });
}

// Frames a seek replays unseen leave steps 2 and 3 undone while they can:
// their motions wait here, and the first frame drawn afterwards paints only
// those the sprites still show. A frame g decides the sprites alone from g on
// when its columns are written whole and every wave texel is written again
// by g or a later frame (with shifts of at most half the texture, a row is
// once some frame has shifted it by <= 0 and some by >= 0); frames before g
// are then dropped. The waiting motions are painted oldest first when there
// are too many (nothing is lost), and texture-wide shifts are never deferred.
// Only the sprites' texels are at stake: the stretch of an unseen frame draws
// nothing seen (the target, when it is drawn into, is covered whole by the
// next frame's stretch).
constexpr int kDeferred = 1024;
struct Deferred {
  std::array<Motion, kDeferred> m;
  int first = 0, count = 0;
  int since_scan = 0;  // motions added since the last search for a deciding frame
  Motion& at(int k) { return m[size_t((first + k) % kDeferred)]; }
};
Deferred g_def;

}  // namespace

namespace {

void forget_deferred() { g_def.first = g_def.count = g_def.since_scan = 0; }

void paint_oldest(plat::Surface& strip, plat::Surface& cols, plat::Surface& wave) {
  paint_texture(g_def.at(0), strip, cols, wave);
  g_def.first = (g_def.first + 1) % kDeferred;
  --g_def.count;
}

// The newest waiting frame that decides the sprites by itself (with `then`,
// the frame about to be painted, counted as rewriting texels after it), or -1.
int deciding_frame(const Motion* then) {
  bool left[kWaveSize] = {}, right[kWaveSize] = {};
  int rows = 0;  // rows with both
  auto cover = [&](const Motion& m) {
    row_shifts(m, [&](int j, int64_t dx) {
      const bool had = left[j] && right[j];
      left[j] = left[j] || dx <= 0;
      right[j] = right[j] || dx >= 0;
      rows += !had && left[j] && right[j];
    });
  };
  if (then) cover(*then);
  for (int k = g_def.count - 1; k >= 0; --k) {
    cover(g_def.at(k));
    if (rows == kWaveSize && g_def.at(k).full_columns) return k;
  }
  return -1;
}

void drop_before(int k) {
  g_def.first = (g_def.first + k) % kDeferred;
  g_def.count -= k;
}

}  // namespace

void draw_raster_bars() {
  if (!g_rs.built) return;
  plat::Surface* strip = plat::sprite_surface(g_rs.strip);
  plat::Surface* cols = plat::sprite_surface(g_rs.columns);
  plat::Surface* wave = plat::sprite_surface(g_rs.wave);
  if (!strip || !cols || !wave) return;

  // 1. Scroll, staying within 0..1000 for either sign of the speed.
  g_rs.scroll += g_rs.speed;
  if (g_rs.scroll > 1000.0f && g_rs.speed > 0) g_rs.scroll -= 1000.0f;
  if (g_rs.scroll < 0.0f && g_rs.speed < 0) g_rs.scroll += 1000.0f;

  Motion m;
  m.scroll = g_rs.scroll;
  m.col_amp = g_rs.col_amp;
  m.col_step = g_rs.col_step;
  m.col_phase = g_rs.col_phase;
  m.row_amp = g_rs.row_amp;
  m.row_step = g_rs.row_step;
  m.row_phase = g_rs.row_phase;
  g_rs.col_phase = wrap_phase(int64_t(g_rs.col_phase) + g_rs.col_step);
  g_rs.row_phase = wrap_phase(int64_t(g_rs.row_phase) + g_rs.row_step);

  // 2, 3. The column sprite, then the wave sprite from it (or their motion
  // kept for later, in a seek's unseen frame).
  const bool defer = plat::unseen() && m.row_amp >= -kWaveSize / 2 && m.row_amp <= kWaveSize / 2;
  if (defer) {
    // Whole columns: every column's run starts at row <= 0 and reaches row
    // 256. With an amplitude of at most 256 rows the runs start at
    // round(offset - 256) <= 0 and, being amplitude + 512 rows long, end at
    // 256 or later; otherwise each column is looked at.
    const int64_t first_row = round_even(double(m.scroll));
    const int64_t runs = std::min<int64_t>(kStripRows, first_row + int64_t(m.col_amp) + 512) -
                         std::max<int64_t>(0, first_row);
    if (m.col_amp >= 0 && m.col_amp <= kWaveSize && runs >= int64_t(m.col_amp) + 512) {
      m.full_columns = true;
    } else {
      int32_t base[kWaveSize], lo[kWaveSize], hi[kWaveSize];
      column_runs(m, base, lo, hi);
      m.full_columns = true;
      for (int i = 0; i < kWaveSize; ++i)
        m.full_columns = m.full_columns && lo[i] == 0 && hi[i] == kWaveSize;
    }
    if (g_def.count == kDeferred) {
      const int k = g_def.since_scan >= kDeferred / 4 ? deciding_frame(nullptr) : -1;
      if (g_def.since_scan >= kDeferred / 4) g_def.since_scan = 0;
      if (k > 0)
        drop_before(k);
      else
        paint_oldest(*strip, *cols, *wave);
    }
    g_def.at(g_def.count) = m;
    ++g_def.count;
    ++g_def.since_scan;
  } else {
    if (g_def.count > 0) {
      const int k = deciding_frame(&m);
      if (k > 0) drop_before(k);
      while (g_def.count > 0) paint_oldest(*strip, *cols, *wave);
      g_def.since_scan = 0;
    }
    paint_texture(m, *strip, *cols, *wave);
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
