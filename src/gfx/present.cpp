// The window scaler (present.h). Nearest: one table of source columns, each
// distinct source row made once and copied for the rows that repeat it;
// whole-number factors repeat pixels without the table, the others gather
// through it (AVX2 where the processor has it). Linear: each source row is
// spread to a 16-bit lane per channel once, mixed across into a row of the
// place's width (two such rows are kept, as consecutive destination rows mix
// the same source rows), and the two rows are mixed down, 128 or 256 bits at
// a time. The fast paths make each row in a row of their own (in the cache)
// and copy it to the window rows with stores past the cache: another process
// reads those.
#include "gfx/present.h"

#include <algorithm>
#include <cstring>

#include "gfx/simd.h"
#include "gfx/sprite_state.h"

namespace cl::gfx {

namespace {

constexpr uint64_t kLanes = 0x00FF00FF00FF00FFull;

// The four channels of a pixel each in a 16-bit lane, in the pixel's byte order.
inline uint64_t spread(uint32_t p) {
  const uint64_t v = p;
  return (v & 0xFFu) | ((v & 0xFF00u) << 8) | ((v & 0xFF0000u) << 16) | ((v & 0xFF000000u) << 24);
}
inline uint32_t unspread(uint64_t v) {
  return uint32_t((v & 0xFFu) | ((v >> 8) & 0xFF00u) | ((v >> 16) & 0xFF0000u) |
                  ((v >> 24) & 0xFF000000u));
}
// (a * (256 - f) + b * f) >> 8 in every lane; no lane carries into the next.
inline uint64_t mix(uint64_t a, uint64_t b, uint32_t f) {
  return ((a * (256u - f) + b * f) >> 8) & kLanes;
}

int64_t floor_div(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Source index and fraction (1/256ths of the next one) for destination
// position i of n covering a source of `s` positions.
void linear_tap(int i, int n, int s, int32_t& at, uint16_t& f) {
  const int64_t u = floor_div((2 * int64_t(i) + 1) * s * 128 - 128 * int64_t(n), n);
  if (u < 0) {
    at = 0, f = 0;
  } else if (u >= int64_t(s - 1) * 256) {
    at = s - 1, f = 0;
  } else {
    at = int32_t(u >> 8), f = uint16_t(u & 255);
  }
}

void repeat_plain(const uint32_t* s, uint32_t* d, int n, int k) {
  for (int x = 0; x < n; x += k) {
    const uint32_t p = *s++;
    for (int j = 0; j < k; ++j) d[x + j] = p;
  }
}

void gather_plain(const uint32_t* s, uint32_t* d, const int32_t* col, int n) {
  for (int x = 0; x < n; ++x) d[x] = s[col[x]];
}

#if defined(CL_HAVE_AVX2_PATH)
CL_AVX2 void gather_avx2(const uint32_t* s, uint32_t* d, const int32_t* col, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(col + x));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x),
                        _mm256_i32gather_epi32(reinterpret_cast<const int*>(s), idx, 4));
  }
  for (; x < n; ++x) d[x] = s[col[x]];
}
#endif

#if defined(CL_HAVE_AVX2_PATH)
CL_AVX2 inline __m256i mix_four(const uint64_t* a, const uint64_t* b, __m256i wa, __m256i wb) {
  const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a));
  const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b));
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(va, wa), _mm256_mullo_epi16(vb, wb)),
                           8);
}

// Two destination pixels mixed across: their source pairs in the two halves.
CL_AVX2 inline __m256i mix_two_across(const uint64_t* sp, const int32_t* col, const uint16_t* wt) {
  const __m256i pairs = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + col[0]))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + col[1])), 1);
  const __m256i t =
      _mm256_mullo_epi16(pairs, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt)));
  return _mm256_add_epi16(t, _mm256_srli_si256(t, 8));
}

CL_AVX2 int mix_across_avx2(const uint64_t* sp, const int32_t* col, const uint16_t* wt,
                            uint64_t* out, int n) {
  int i = 0;
  for (; i + 4 <= n; i += 4) {
    // Pixels i, i + 2 in the low half, i + 1, i + 3 in the high one: put in order.
    const __m256i r =
        _mm256_unpacklo_epi64(mix_two_across(sp, col + i, wt + 8 * size_t(i)),
                              mix_two_across(sp, col + i + 2, wt + 8 * size_t(i + 2)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i),
                        _mm256_srli_epi16(_mm256_permute4x64_epi64(r, 0xD8), 8));
  }
  return i;
}

CL_AVX2 int mix_rows_avx2(const uint64_t* a, const uint64_t* b, uint32_t f, uint32_t* d, int n) {
  const __m256i wa = _mm256_set1_epi16(short(256 - f)), wb = _mm256_set1_epi16(short(f));
  int x = 0;
  for (; x + 8 <= n; x += 8) {
    // The pack works within each 128-bit half: pixels 0 1 4 5 2 3 6 7, put in order.
    const __m256i p =
        _mm256_packus_epi16(mix_four(a + x, b + x, wa, wb), mix_four(a + x + 4, b + x + 4, wa, wb));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), _mm256_permute4x64_epi64(p, 0xD8));
  }
  return x;
}
#endif

// Rows a and b (spread) mixed down by f into n pixels.
void mix_rows(const uint64_t* a, const uint64_t* b, uint32_t f, uint32_t* d, int n, bool wide) {
  int x = 0;
#if defined(CL_HAVE_AVX2_PATH)
  if (wide && fast_paths_avx2()) x = mix_rows_avx2(a, b, f, d, n);
#endif
#if defined(__SSE2__)
  if (wide) {
    const __m128i wa = _mm_set1_epi16(short(256 - f)), wb = _mm_set1_epi16(short(f));
    const auto two = [&](int at) {
      const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + at));
      const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + at));
      return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(va, wa), _mm_mullo_epi16(vb, wb)), 8);
    };
    for (; x + 4 <= n; x += 4)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_packus_epi16(two(x), two(x + 2)));
  }
#else
  (void)wide;
#endif
  for (; x < n; ++x) d[x] = unspread(mix(a[x], b[x], f));
}

// Copies a row into window pixels with stores that bypass the cache: the
// window's images are read by another process, not by us again.
void stream_row(const uint32_t* s, uint32_t* d, int n) {
  int x = 0;
#if defined(__SSE2__) && !defined(__EMSCRIPTEN__)
  for (; x < n && (reinterpret_cast<uintptr_t>(d + x) & 15) != 0; ++x) d[x] = s[x];
  for (; x + 4 <= n; x += 4)
    _mm_stream_si128(reinterpret_cast<__m128i*>(d + x),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x)));
#endif
  for (; x < n; ++x) d[x] = s[x];
}

}  // namespace

PlaceRect present_place(int src_w, int src_h, int dst_w, int dst_h, bool stretch) {
  PlaceRect r;
  if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return r;
  if (stretch) return PlaceRect{0, 0, dst_w, dst_h};
  if (int64_t(dst_w) * src_h > int64_t(dst_h) * src_w) {  // wider: bars left and right
    r.h = dst_h;
    r.w = int(int64_t(dst_h) * src_w / src_h);
  } else {
    r.w = dst_w;
    r.h = int(int64_t(dst_w) * src_h / src_w);
  }
  r.x = (dst_w - r.w) / 2;
  r.y = (dst_h - r.h) / 2;
  return r;
}

void PresentScaler::configure(int src_w, int src_h, int dst_w, int dst_h, bool stretch,
                              bool linear) {
  sw_ = src_w, sh_ = src_h, dw_ = dst_w, dh_ = dst_h;
  stretch_ = stretch, linear_ = linear;
  bars_due_ = true;
  place_ = present_place(src_w, src_h, dst_w, dst_h, stretch);
  const int pw = place_.w, ph = place_.h;
  col_.assign(size_t(pw), 0);
  row_.assign(size_t(ph), 0);
  colf_.assign(linear ? size_t(pw) : 0, 0);
  rowf_.assign(linear ? size_t(ph) : 0, 0);
  kx_ = !linear && pw > 0 && pw % src_w == 0 ? pw / src_w : 0;
  for (int x = 0; x < pw; ++x) {
    if (linear)
      linear_tap(x, pw, src_w, col_[size_t(x)], colf_[size_t(x)]);
    else
      col_[size_t(x)] =
          int32_t(std::min<int64_t>(src_w - 1, (2 * int64_t(x) + 1) * src_w / (2 * pw)));
  }
  for (int y = 0; y < ph; ++y) {
    if (linear)
      linear_tap(y, ph, src_h, row_[size_t(y)], rowf_[size_t(y)]);
    else
      row_[size_t(y)] =
          int32_t(std::min<int64_t>(src_h - 1, (2 * int64_t(y) + 1) * src_h / (2 * ph)));
  }
  // One more spread pixel past the row's end: the last column's right
  // neighbour, weighted 0.
  spread_.assign(linear ? size_t(src_w) + 1 : 0, 0);
  // The 128-bit loop's weight pairs: 256 - f in the left pixel's lanes, f in the right's.
  weights_.assign(linear ? 8 * size_t(pw) : 0, 0);
  for (size_t x = 0; x < colf_.size(); ++x)
    for (size_t l = 0; l < 8; ++l)
      weights_[8 * x + l] = uint16_t(l < 4 ? 256 - colf_[x] : colf_[x]);
  mixed_.assign(linear ? 2 * size_t(pw) : 0, 0);
  row_out_.assign(size_t(pw), 0);
  mixed_row_[0] = mixed_row_[1] = -1;
}

void PresentScaler::nearest_row(const uint32_t* s, uint32_t* d) const {
  const int n = place_.w;
  const Paths paths = fast_paths_set();
  if (kx_ == 1) {
    std::memcpy(d, s, size_t(n) * 4);
    return;
  }
#if defined(__SSE2__)
  if (kx_ == 2 && paths != Paths::plain) {
    int x = 0;
    for (; x + 8 <= n; x += 8, s += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x), _mm_unpacklo_epi32(v, v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + x + 4), _mm_unpackhi_epi32(v, v));
    }
    repeat_plain(s, d + x, n - x, 2);
    return;
  }
#endif
  if (kx_ > 0) {
    repeat_plain(s, d, n, kx_);
    return;
  }
#if defined(CL_HAVE_AVX2_PATH)
  if (paths == Paths::best && fast_paths_avx2()) {
    gather_avx2(s, d, col_.data(), n);
    return;
  }
#endif
  (void)paths;
  gather_plain(s, d, col_.data(), n);
}

void PresentScaler::linear_row(const uint32_t* s, uint64_t* out) {
  uint64_t* sp = spread_.data();
  const int n = place_.w;
  int x = 0;
#if defined(__SSE2__)
  if (fast_paths_set() != Paths::plain) {
    const __m128i zero = _mm_setzero_si128();
    for (; x + 4 <= sw_; x += 4) {
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + x));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sp + x), _mm_unpacklo_epi8(p, zero));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(sp + x + 2), _mm_unpackhi_epi8(p, zero));
    }
    for (; x < sw_; ++x) sp[x] = spread(s[x]);
    sp[sw_] = sp[sw_ - 1];
    // Each destination pixel: its two source pixels are one load, weighted
    // (256 - f, f) by the column's weight pair, the halves added.
    const uint16_t* wt = weights_.data();
    const auto one = [&](int i) {
      const __m128i t =
          _mm_mullo_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sp + col_[size_t(i)])),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(wt + 8 * size_t(i))));
      return _mm_add_epi16(t, _mm_srli_si128(t, 8));
    };
    int i = 0;
#if defined(CL_HAVE_AVX2_PATH)
    if (fast_paths_avx2()) i = mix_across_avx2(sp, col_.data(), wt, out, n);
#endif
    for (; i + 2 <= n; i += 2)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                       _mm_srli_epi16(_mm_unpacklo_epi64(one(i), one(i + 1)), 8));
    for (; i < n; ++i) {
      const int32_t c = col_[size_t(i)];
      out[i] = mix(sp[c], sp[c + 1], colf_[size_t(i)]);
    }
    return;
  }
#endif
  for (x = 0; x < sw_; ++x) sp[x] = spread(s[x]);
  sp[sw_] = sp[sw_ - 1];
  for (x = 0; x < n; ++x) {
    const int32_t c = col_[size_t(x)];
    out[x] = mix(sp[c], sp[c + 1], colf_[size_t(x)]);
  }
}

void PresentScaler::scale(const uint32_t* src, size_t src_pitch, uint32_t* dst, size_t dst_pitch,
                          bool bars) {
  const PlaceRect& p = place_;
  if (bars || bars_due_) {
    constexpr uint32_t kBlack = 0xFF000000u;
    for (int y = 0; y < dh_; ++y) {
      uint32_t* d = dst + size_t(y) * dst_pitch;
      if (y < p.y || y >= p.y + p.h) {
        std::fill(d, d + dw_, kBlack);
      } else {
        std::fill(d, d + p.x, kBlack);
        std::fill(d + p.x + p.w, d + dw_, kBlack);
      }
    }
    bars_due_ = false;
  }
  if (p.w <= 0 || p.h <= 0) return;
  const bool wide = fast_paths_set() != Paths::plain;
  // The fast paths make each row in a cached row of their own and stream it
  // out to every window row that shows it; the plain loops write in place.
  uint32_t* made = wide ? row_out_.data() : nullptr;
  mixed_row_[0] = mixed_row_[1] = -1;  // a new frame
  int prev = -1, prev_f = -1;
  for (int y = 0; y < p.h; ++y) {
    uint32_t* d = dst + size_t(p.y + y) * dst_pitch + size_t(p.x);
    const int sy = row_[size_t(y)];
    const int f = linear_ ? rowf_[size_t(y)] : 0;
    if (sy == prev && f == prev_f) {
      if (made)
        stream_row(made, d, p.w);
      else
        std::memcpy(d, d - dst_pitch, size_t(p.w) * 4);
      continue;
    }
    prev = sy, prev_f = f;
    uint32_t* out = made ? made : d;
    if (!linear_) {
      nearest_row(src + size_t(sy) * src_pitch, out);
      if (made) stream_row(made, d, p.w);
      continue;
    }
    // The mixed-across rows for sy and (when mixed in) sy + 1, kept in two slots.
    const auto slot = [&](int r, int keep) {
      for (int i = 0; i < 2; ++i)
        if (mixed_row_[i] == r) return i;
      const int i = keep == 0 ? 1 : 0;
      linear_row(src + size_t(r) * src_pitch, mixed_.data() + size_t(i) * size_t(p.w));
      mixed_row_[i] = r;
      return i;
    };
    const int next = f == 0 ? -1 : mixed_row_[0] == sy + 1 ? 0 : mixed_row_[1] == sy + 1 ? 1 : -1;
    const int a = slot(sy, next);
    const uint64_t* ra = mixed_.data() + size_t(a) * size_t(p.w);
    if (f == 0) {
      mix_rows(ra, ra, 0, out, p.w, wide);
    } else {
      const int b = slot(sy + 1, a);
      mix_rows(ra, mixed_.data() + size_t(b) * size_t(p.w), uint32_t(f), out, p.w, wide);
    }
    if (made) stream_row(made, d, p.w);
  }
#if defined(__SSE2__) && !defined(__EMSCRIPTEN__)
  if (made) _mm_sfence();  // the streamed rows are out before the window is shown
#endif
}

}  // namespace cl::gfx
