// 3D sprites: textured quads drawn inside a batch into the back buffer or a
// render-target sprite.
//
// A quad is the two triangles TL-TR-BR and TL-BR-BL. Corners are snapped to
// 1/256 pixel; a pixel is drawn when its centre lies inside a triangle, with
// the top-left rule on the edges, so quads that share an edge never draw a
// pixel twice and an axis-aligned quad from (x0, y0) to (x1, y1) covers the
// pixels whose centres lie in [x0, x1) x [y0, y1). Texture coordinates are
// affine per triangle, sampled nearest (the texel under the pixel centre).
// Colour: dst = (src * a + dst * (255 - a)) / 255, rounded, with a the display
// alpha (times the texel alpha of a picture with its own alpha); texels of
// keyed textures that are black or have alpha below 128 are left out.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "gfx/simd.h"
#include "gfx/sprite_state.h"

namespace cl::gfx {

namespace {

// Corners farther out than this are not drawn (keeps the edge arithmetic
// inside 64 bits); the largest target is 16384 pixels across.
constexpr double kMaxCoord = 2097152.0;  // 2^21

bool surface_ok(const Surface& s) { return s.w > 0 && s.h > 0 && surface_valid(s); }

int64_t floor_div(int64_t a, int64_t b) {  // b > 0
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }  // b > 0

// floor(x) as a whole number, for |x| < 2^62.
inline int64_t floor_i64(double x) {
  const int64_t t = int64_t(x);
  return t - (double(t) > x ? 1 : 0);
}

// ---------------------------------------------------------------------------
// Span kernels. A span is a run of n target pixels in one row; its texels come
// from one texture row read straight (contig), through a column table (cols),
// or from u, v stepped in 32.32 fixed point and held to the texture (affine).
// K: keyed texture, T: texel alpha, B: display alpha below 255.
// ---------------------------------------------------------------------------

// The texture of a triangle: u, v in 32.32 fixed point step by fdu, fdv a
// pixel; offs holds those steps times 0 1 4 5 and 2 3 6 7 for the 8-wide path.
// The planes give u, v at the first pixel of a row (see row_start).
struct Affine {
  const uint32_t* tex;
  int64_t tw, umax, vmax;
  int64_t fdu, fdv;
  int64_t ulim, vlim;  // the largest u, v in the texture, in 32.32
  double au, av, dudx, dudy, dvdx, dvdy, ax, ay;
  alignas(32) int64_t offs[4][4];  // u (0 1 4 5), u (2 3 6 7), v (0 1 4 5), v (2 3 6 7)
  Affine(const uint32_t* t, int64_t w, int64_t h, int64_t du, int64_t dv)
      : tex(t),
        tw(w),
        umax(w - 1),
        vmax(h - 1),
        fdu(du),
        fdv(dv),
        ulim(umax << 32 | 0xFFFFFFFF),
        vlim(vmax << 32 | 0xFFFFFFFF) {
    const int lanes[2][4] = {{0, 1, 4, 5}, {2, 3, 6, 7}};
    for (int j = 0; j < 2; ++j)
      for (int i = 0; i < 4; ++i) {
        offs[j][i] = lanes[j][i] * du;
        offs[2 + j][i] = lanes[j][i] * dv;
      }
  }
};

constexpr double kLim = 16384.0;       // gradients of slivers are held in bounds
constexpr double kOne = 4294967296.0;  // 32.32 fixed point

// A batch of triangle rows for the kernels: row i has n[i] pixels from
// (x[i], y[i]), d[i] the first; room: the target has pixels up to the next
// multiple of 8 past the start (the last block may read them and write them
// back as they were). The kernels work out u, v at the first pixel.
constexpr int kBatch = 32;
struct AffineRows {
  alignas(32) int32_t x[kBatch], y[kBatch];
  uint32_t* d[kBatch];
  int64_t n[kBatch];
  bool room[kBatch];
};

// One row ready to draw: u and v at the first pixel; inside: every texel of
// the run lies in the texture without holding.
struct AffineRow {
  uint32_t* d;
  int64_t n, fu, fv;
  bool inside, room;
};

// u, v of the centre of pixel (x, y) in 32.32, as the planes give them (this
// exact arithmetic decides every texel, so the wide path repeats it lane by lane).
inline void row_start(const Affine& f, int32_t x, int32_t y, int64_t& fu, int64_t& fv) {
  const double cy = double(y) + 0.5 - f.ay, cx = double(x) + 0.5 - f.ax;
  const double u0 = std::clamp(f.au + f.dudx * cx + f.dudy * cy, -kLim, 2 * kLim);
  const double v0 = std::clamp(f.av + f.dvdx * cx + f.dvdy * cy, -kLim, 2 * kLim);
  fu = floor_i64(u0 * kOne);
  fv = floor_i64(v0 * kOne);
}

inline AffineRow make_row(const Affine& f, const AffineRows& rs, int i, int64_t fu, int64_t fv) {
  AffineRow r{rs.d[i], rs.n[i], fu, fv, false, rs.room[i]};
  const int64_t eu = fu + (r.n - 1) * f.fdu, ev = fv + (r.n - 1) * f.fdv;
  // without branches: whether a row needs holding follows no pattern
  r.inside = ((fu | eu | fv | ev) >= 0) & (fu <= f.ulim) & (eu <= f.ulim) & (fv <= f.vlim) &
             (ev <= f.vlim);
  return r;
}

// The texel of pixel i of a row (held by value, so that it stays in registers).
struct AffineFetch {
  const uint32_t* tex;
  int64_t tw, umax, vmax, fdu, fdv, fu, fv;
  AffineFetch(const Affine& f, const AffineRow& r)
      : tex(f.tex),
        tw(f.tw),
        umax(f.umax),
        vmax(f.vmax),
        fdu(f.fdu),
        fdv(f.fdv),
        fu(r.fu),
        fv(r.fv) {}
  uint32_t operator()(int64_t i) const {
    const int64_t iu = std::clamp<int64_t>((fu + i * fdu) >> 32, 0, umax);
    const int64_t iv = std::clamp<int64_t>((fv + i * fdv) >> 32, 0, vmax);
    return tex[iv * tw + iu];
  }
};

using ContigFn = void (*)(uint32_t* d, const uint32_t* s, int64_t n, uint32_t a);
// cols: texel columns of the n pixels; the row has tw texels.
using ColsFn = void (*)(uint32_t* d, const uint32_t* srow, const int32_t* cols, int64_t n,
                        uint32_t a, int64_t tw);
using AffineFn = void (*)(const Affine& f, const AffineRows& rows, int count, uint32_t a);

struct Kernels {
  ContigFn contig;
  ColsFn cols;
  AffineFn affine;
};

// One pixel.
template <bool K, bool T, bool B>
inline void shade(uint32_t* d, uint32_t s, uint32_t a) {
  if constexpr (K) {
    if ((s & 0x00FFFFFFu) == 0 || s < 0x80000000u) return;
  }
  if constexpr (T) {
    *d = blend(s, *d, B ? mul255(a, s >> 24) : s >> 24);
  } else if constexpr (B) {
    *d = blend(s, *d, a);
  } else {
    *d = s | kOpaque;
  }
}

#if defined(__SSE2__)
// Four pixels at once, the same arithmetic in 16-bit lanes:
// round(x / 255) = (x + 128 + ((x + 128) >> 8)) >> 8 for x <= 255 * 255.
inline __m128i div255_16(__m128i x) {
  x = _mm_add_epi16(x, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
}

template <bool T, bool B>
inline __m128i blend2(__m128i s16, __m128i d16, __m128i a16) {
  if constexpr (T) {
    const __m128i ta = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
    a16 = B ? div255_16(_mm_mullo_epi16(a16, ta)) : ta;
  }
  const __m128i na = _mm_sub_epi16(_mm_set1_epi16(255), a16);
  return div255_16(_mm_add_epi16(_mm_mullo_epi16(s16, a16), _mm_mullo_epi16(d16, na)));
}

template <bool K, bool T, bool B>
inline __m128i shade4(__m128i s, __m128i d, __m128i a16) {
  const __m128i opaque = _mm_set1_epi32(int(kOpaque));
  __m128i r;
  if constexpr (T || B) {
    const __m128i z = _mm_setzero_si128();
    __m128i lo = blend2<T, B>(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z), a16);
    __m128i hi = blend2<T, B>(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z), a16);
    r = _mm_or_si128(_mm_packus_epi16(lo, hi), opaque);
  } else {
    r = _mm_or_si128(s, opaque);
  }
  if constexpr (K) {
    // see-through: colour 0, or alpha < 128 (the pixel as a signed number >= 0)
    const __m128i clear = _mm_or_si128(
        _mm_cmpeq_epi32(_mm_and_si128(s, _mm_set1_epi32(0x00FFFFFF)), _mm_setzero_si128()),
        _mm_cmpgt_epi32(s, _mm_set1_epi32(-1)));
    r = _mm_or_si128(_mm_andnot_si128(clear, r), _mm_and_si128(clear, d));
  }
  return r;
}
#endif

// A run of n pixels; fetch(i) gives the texel for pixel i.
template <bool K, bool T, bool B, class Fetch>
inline void run(uint32_t* d, int64_t n, uint32_t a, Fetch fetch) {
  int64_t i = 0;
#if defined(__SSE2__)
  {
    const __m128i a16 = _mm_set1_epi16(short(a));
    for (; i + 4 <= n; i += 4) {
      __m128i sv;
      if constexpr (requires { fetch.x4(i); }) {
        sv = fetch.x4(i);  // one load (the web's compiler does not merge four)
      } else {
        const uint32_t s0 = fetch(i), s1 = fetch(i + 1), s2 = fetch(i + 2), s3 = fetch(i + 3);
        sv = _mm_set_epi32(int(s3), int(s2), int(s1), int(s0));
      }
      if constexpr (K) {  // blocks wholly left out (a sprite's margins) are not touched
        const __m128i clear = _mm_or_si128(
            _mm_cmpeq_epi32(_mm_and_si128(sv, _mm_set1_epi32(0x00FFFFFF)), _mm_setzero_si128()),
            _mm_cmpgt_epi32(sv, _mm_set1_epi32(-1)));
        if (_mm_movemask_epi8(clear) == 0xFFFF) continue;
      }
      auto* p = reinterpret_cast<__m128i*>(d + i);
      _mm_storeu_si128(p, shade4<K, T, B>(sv, (K || T || B) ? _mm_loadu_si128(p) : sv, a16));
    }
  }
#endif
  for (; i < n; ++i) shade<K, T, B>(d + i, fetch(i), a);
}

// Texels read straight along the row.
struct ContigFetch {
  const uint32_t* s;
  uint32_t operator()(int64_t i) const { return s[i]; }
#if defined(__SSE2__)
  __m128i x4(int64_t i) const { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)); }
#endif
};

template <bool K, bool T, bool B>
void contig_base(uint32_t* d, const uint32_t* s, int64_t n, uint32_t a) {
  run<K, T, B>(d, n, a, ContigFetch{s});
}
template <bool K, bool T, bool B>
void cols_base(uint32_t* d, const uint32_t* srow, const int32_t* cols, int64_t n, uint32_t a,
               int64_t) {
  run<K, T, B>(d, n, a, [srow, cols](int64_t i) { return srow[cols[i]]; });
}
template <bool K, bool T, bool B>
void affine_base(const Affine& f, const AffineRows& rows, int count, uint32_t a) {
  for (int i = 0; i < count; ++i) {
    int64_t fu, fv;
    row_start(f, rows.x[i], rows.y[i], fu, fv);
    const AffineRow r = make_row(f, rows, i, fu, fv);
    run<K, T, B>(r.d, r.n, a, AffineFetch(f, r));
  }
}

#if defined(CL_HAVE_AVX2_PATH)
// Eight pixels at once. round(x / 255) = floor((x + 127) / 255) (x / 255 is
// never halfway), and floor(t / 255) = (t * 0x8081) >> 23 for t < 65536.
CL_AVX2 inline __m256i div255_x8(__m256i x) {
  x = _mm256_add_epi16(x, _mm256_set1_epi16(127));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(x, _mm256_set1_epi16(short(0x8081))), 7);
}

template <bool T, bool B>
CL_AVX2 inline __m256i blend_x8(__m256i s16, __m256i d16, __m256i a16) {
  if constexpr (T) {
    const __m256i ta = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s16, 0xFF), 0xFF);
    a16 = B ? div255_x8(_mm256_mullo_epi16(a16, ta)) : ta;
  }
  const __m256i na = _mm256_sub_epi16(_mm256_set1_epi16(255), a16);
  return div255_x8(_mm256_add_epi16(_mm256_mullo_epi16(s16, a16), _mm256_mullo_epi16(d16, na)));
}

// The colour of eight texels s over eight target pixels d (key aside).
// One alpha for all: s a + d (255 - a) per channel by multiply-add on byte
// pairs (s, d) against (a, 255 - a); the pixels go in as signed bytes
// (x - 128), which takes 128 * 255 off the sum; a16 holds a | (255 - a) << 8
// in every 16-bit lane here.
template <bool T, bool B>
CL_AVX2 inline __m256i colour_x8(__m256i s, __m256i d, __m256i a16) {
  const __m256i opaque = _mm256_set1_epi32(int(kOpaque));
  if constexpr (B && !T) {
    const __m256i flip = _mm256_set1_epi8(char(0x80));
    const __m256i bias = _mm256_set1_epi16(short(128 * 255 + 127));
    const __m256i m = _mm256_set1_epi16(short(0x8081));
    const __m256i sf = _mm256_xor_si256(s, flip), df = _mm256_xor_si256(d, flip);
    __m256i lo = _mm256_add_epi16(_mm256_maddubs_epi16(a16, _mm256_unpacklo_epi8(sf, df)), bias);
    __m256i hi = _mm256_add_epi16(_mm256_maddubs_epi16(a16, _mm256_unpackhi_epi8(sf, df)), bias);
    lo = _mm256_srli_epi16(_mm256_mulhi_epu16(lo, m), 7);
    hi = _mm256_srli_epi16(_mm256_mulhi_epu16(hi, m), 7);
    return _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque);
  } else if constexpr (T || B) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i lo = blend_x8<T, B>(_mm256_unpacklo_epi8(s, z), _mm256_unpacklo_epi8(d, z), a16);
    const __m256i hi = blend_x8<T, B>(_mm256_unpackhi_epi8(s, z), _mm256_unpackhi_epi8(d, z), a16);
    return _mm256_or_si256(_mm256_packus_epi16(lo, hi), opaque);
  } else {
    return _mm256_or_si256(s, opaque);
  }
}

// Lanes of keyed texels that are left out: colour 0, or alpha < 128.
CL_AVX2 inline __m256i clear_x8(__m256i s) {
  const __m256i black = _mm256_cmpeq_epi32(_mm256_and_si256(s, _mm256_set1_epi32(0x00FFFFFF)),
                                           _mm256_setzero_si256());
  return _mm256_or_si256(black, _mm256_cmpgt_epi32(s, _mm256_set1_epi32(-1)));
}

// Skip: leave blocks that are wholly see-through alone. Worth it where texels
// are read straight; behind a gather the guess is settled late and the
// blocks of a turned sprite's margins are ragged, so there a select is cheaper.
template <bool K, bool T, bool B, bool Skip = true>
CL_AVX2 inline void put_x8(uint32_t* p, __m256i s, __m256i a16) {
  auto* q = reinterpret_cast<__m256i*>(p);
  if constexpr (K) {
    // Blocks wholly left out come in runs (the margins of a sprite); the rest
    // take one select rather than a branch on the mix.
    const __m256i clear = clear_x8(s);
    if (Skip && _mm256_movemask_epi8(clear) == -1) return;
    const __m256i d = _mm256_loadu_si256(q);
    _mm256_storeu_si256(q, _mm256_blendv_epi8(colour_x8<T, B>(s, d, a16), d, clear));
  } else if constexpr (T || B) {
    _mm256_storeu_si256(q, colour_x8<T, B>(s, _mm256_loadu_si256(q), a16));
  } else {
    _mm256_storeu_si256(q, colour_x8<T, B>(s, s, a16));
  }
}

// The last 1..7 pixels of a span: only the lanes in `lanes` are read and written.
template <bool K, bool T, bool B>
CL_AVX2 inline void put_tail_x8(uint32_t* p, __m256i s, __m256i a16, __m256i lanes) {
  int* q = reinterpret_cast<int*>(p);
  if constexpr (K) lanes = _mm256_andnot_si256(clear_x8(s), lanes);
  const __m256i d = (T || B) ? _mm256_maskload_epi32(q, lanes) : s;
  _mm256_maskstore_epi32(q, lanes, colour_x8<T, B>(s, d, a16));
}

// The last block of a span as a whole block: the pixels past the end are
// written back as they were read.
template <bool K, bool T, bool B>
CL_AVX2 inline void put_part_x8(uint32_t* p, __m256i s, __m256i a16, __m256i lanes) {
  auto* q = reinterpret_cast<__m256i*>(p);
  if constexpr (K) lanes = _mm256_andnot_si256(clear_x8(s), lanes);
  const __m256i d = _mm256_loadu_si256(q);
  _mm256_storeu_si256(q, _mm256_blendv_epi8(d, colour_x8<T, B>(s, d, a16), lanes));
}

// The alpha operand of colour_x8.
template <bool T, bool B>
CL_AVX2 inline __m256i alpha_x8(uint32_t a) {
  if constexpr (B && !T) return _mm256_set1_epi16(short(a | (255 - a) << 8));
  return _mm256_set1_epi16(short(a));
}

CL_AVX2 inline __m256i lanes_below(int64_t n) {
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(int(n)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
}

template <bool K, bool T, bool B>
CL_AVX2 void contig_avx2(uint32_t* d, const uint32_t* s, int64_t n, uint32_t a) {
  const __m256i a16 = alpha_x8<T, B>(a);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8)
    put_x8<K, T, B>(d + i, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i)), a16);
  if (i < n) {
    const __m256i lanes = lanes_below(n - i);
    const __m256i sv = _mm256_maskload_epi32(reinterpret_cast<const int*>(s + i), lanes);
    put_tail_x8<K, T, B>(d + i, sv, a16, lanes);
  }
}

// A stretched row (columns rising by at most one a pixel) takes its eight
// texels from one load of the eight from the block's first column and a lane
// permute; only blocks that reach past the row's end, or that skip texels,
// take a gather.
template <bool K, bool T, bool B>
CL_AVX2 void cols_avx2(uint32_t* d, const uint32_t* srow, const int32_t* cols, int64_t n,
                       uint32_t a, int64_t tw) {
  const __m256i a16 = alpha_x8<T, B>(a);
  const int* base = reinterpret_cast<const int*>(srow);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i idx = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cols + i));
    const int32_t c0 = cols[i];
    __m256i s;
    if (c0 >= 0 && c0 + 8 <= tw && cols[i + 7] - c0 < 8)
      s = _mm256_permutevar8x32_epi32(
          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(srow + c0)),
          _mm256_sub_epi32(idx, _mm256_set1_epi32(c0)));
    else
      s = _mm256_i32gather_epi32(base, idx, 4);
    put_x8<K, T, B>(d + i, s, a16);
  }
  if (i < n) {
    const __m256i lanes = lanes_below(n - i);
    const __m256i idx = _mm256_maskload_epi32(cols + i, lanes);  // column 0 beyond the end
    put_tail_x8<K, T, B>(d + i, _mm256_i32gather_epi32(base, idx, 4), a16, lanes);
  }
}

// u and v of eight pixels are kept as 64-bit sums in two registers each,
// pixels (0 1 4 5) and (2 3 6 7), so that the whole parts (the high halves)
// come out in pixel order with one shuffle.
CL_AVX2 inline __m256i high_halves(__m256i x, __m256i y) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(x), _mm256_castsi256_ps(y), _MM_SHUFFLE(3, 1, 3, 1)));
}

// row_start for four rows at a time: the same operations in the same order on
// doubles, so the same results; floor by rounding, and the whole number out
// of a double that holds it (|x| < 2^51) by adding 1.5 * 2^52.
CL_AVX2 inline void row_starts_x4(const Affine& f, const AffineRows& rows, int count, int64_t* fu,
                                  int64_t* fv) {
  const __m256d half = _mm256_set1_pd(0.5), ax = _mm256_set1_pd(f.ax), ay = _mm256_set1_pd(f.ay);
  const __m256d au = _mm256_set1_pd(f.au), dudx = _mm256_set1_pd(f.dudx),
                dudy = _mm256_set1_pd(f.dudy);
  const __m256d av = _mm256_set1_pd(f.av), dvdx = _mm256_set1_pd(f.dvdx),
                dvdy = _mm256_set1_pd(f.dvdy);
  const __m256d lo = _mm256_set1_pd(-kLim), hi = _mm256_set1_pd(2 * kLim);
  const __m256d one = _mm256_set1_pd(kOne), magic = _mm256_set1_pd(6755399441055744.0);
  const __m256i mbits = _mm256_castpd_si256(magic);
  for (int i = 0; i < count; i += 4) {  // the arrays hold kBatch rows, a multiple of 4
    const __m128i xi = _mm_load_si128(reinterpret_cast<const __m128i*>(rows.x + i));
    const __m128i yi = _mm_load_si128(reinterpret_cast<const __m128i*>(rows.y + i));
    const __m256d cy = _mm256_sub_pd(_mm256_add_pd(_mm256_cvtepi32_pd(yi), half), ay);
    const __m256d cx = _mm256_sub_pd(_mm256_add_pd(_mm256_cvtepi32_pd(xi), half), ax);
    __m256d u = _mm256_add_pd(_mm256_add_pd(au, _mm256_mul_pd(dudx, cx)), _mm256_mul_pd(dudy, cy));
    __m256d v = _mm256_add_pd(_mm256_add_pd(av, _mm256_mul_pd(dvdx, cx)), _mm256_mul_pd(dvdy, cy));
    u = _mm256_min_pd(_mm256_max_pd(u, lo), hi);
    v = _mm256_min_pd(_mm256_max_pd(v, lo), hi);
    u = _mm256_add_pd(_mm256_floor_pd(_mm256_mul_pd(u, one)), magic);
    v = _mm256_add_pd(_mm256_floor_pd(_mm256_mul_pd(v, one)), magic);
    _mm256_store_si256(reinterpret_cast<__m256i*>(fu + i),
                       _mm256_sub_epi64(_mm256_castpd_si256(u), mbits));
    _mm256_store_si256(reinterpret_cast<__m256i*>(fv + i),
                       _mm256_sub_epi64(_mm256_castpd_si256(v), mbits));
  }
}

// Eight texels by index. Eight plain loads: on the machines measured they
// beat the gather instruction, whose latency the row's blend waits on.
CL_AVX2 inline __m256i fetch_x8(const uint32_t* base, __m256i idx) {
  const __m128i lo = _mm256_castsi256_si128(idx), hi = _mm256_extracti128_si256(idx, 1);
  const uint64_t l01 = uint64_t(_mm_cvtsi128_si64(lo)), l23 = uint64_t(_mm_extract_epi64(lo, 1));
  const uint64_t h01 = uint64_t(_mm_cvtsi128_si64(hi)), h23 = uint64_t(_mm_extract_epi64(hi, 1));
  const __m128i a = _mm_setr_epi32(int(base[uint32_t(l01)]), int(base[l01 >> 32]),
                                   int(base[uint32_t(l23)]), int(base[l23 >> 32]));
  const __m128i c = _mm_setr_epi32(int(base[uint32_t(h01)]), int(base[h01 >> 32]),
                                   int(base[uint32_t(h23)]), int(base[h23 >> 32]));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(a), c, 1);
}

template <bool K, bool T, bool B, bool Hold>
CL_AVX2 inline void affine_row_x8(const Affine& f, const AffineRow& row, __m256i a16) {
  const __m256i fu = _mm256_set1_epi64x(row.fu), fv = _mm256_set1_epi64x(row.fv);
  const __m256i* offs = reinterpret_cast<const __m256i*>(f.offs);
  __m256i ua = _mm256_add_epi64(fu, _mm256_load_si256(offs)),
          ub = _mm256_add_epi64(fu, _mm256_load_si256(offs + 1));
  __m256i va = _mm256_add_epi64(fv, _mm256_load_si256(offs + 2)),
          vb = _mm256_add_epi64(fv, _mm256_load_si256(offs + 3));
  const __m256i du = _mm256_set1_epi64x(8 * f.fdu), dv = _mm256_set1_epi64x(8 * f.fdv);
  const __m256i zero = _mm256_setzero_si256();
  const __m256i umax = _mm256_set1_epi32(int(f.umax)), vmax = _mm256_set1_epi32(int(f.vmax));
  const __m256i tw = _mm256_set1_epi32(int(f.tw));
  const int* base = reinterpret_cast<const int*>(f.tex);
  uint32_t* d = row.d;
  const int64_t n = row.n;
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256i iu = high_halves(ua, ub), iv = high_halves(va, vb);
    if constexpr (Hold) {
      iu = _mm256_min_epi32(_mm256_max_epi32(iu, zero), umax);
      iv = _mm256_min_epi32(_mm256_max_epi32(iv, zero), vmax);
    }
    const __m256i idx = _mm256_add_epi32(_mm256_mullo_epi32(iv, tw), iu);
    put_x8<K, T, B, false>(d + i, fetch_x8(f.tex, idx), a16);
    ua = _mm256_add_epi64(ua, du);
    ub = _mm256_add_epi64(ub, du);
    va = _mm256_add_epi64(va, dv);
    vb = _mm256_add_epi64(vb, dv);
  }
  if (i < n) {  // lanes past the end are held too, so that every load is inside
    const __m256i iu = _mm256_min_epi32(_mm256_max_epi32(high_halves(ua, ub), zero), umax);
    const __m256i iv = _mm256_min_epi32(_mm256_max_epi32(high_halves(va, vb), zero), vmax);
    const __m256i sv =
        _mm256_i32gather_epi32(base, _mm256_add_epi32(_mm256_mullo_epi32(iv, tw), iu), 4);
    if (row.room)
      put_part_x8<K, T, B>(d + i, sv, a16, lanes_below(n - i));
    else
      put_tail_x8<K, T, B>(d + i, sv, a16, lanes_below(n - i));
  }
}

template <bool K, bool T, bool B>
CL_AVX2 void affine_avx2(const Affine& f, const AffineRows& rows, int count, uint32_t a) {
  alignas(32) int64_t fu[kBatch], fv[kBatch];
  row_starts_x4(f, rows, count, fu, fv);
  const __m256i a16 = alpha_x8<T, B>(a);
  for (int i = 0; i < count; ++i) {
    const AffineRow r = make_row(f, rows, i, fu[i], fv[i]);
    if (r.inside)
      affine_row_x8<K, T, B, false>(f, r, a16);
    else
      affine_row_x8<K, T, B, true>(f, r, a16);
  }
}
#endif

template <bool K, bool T, bool B>
constexpr Kernels kBase{contig_base<K, T, B>, cols_base<K, T, B>, affine_base<K, T, B>};
constexpr Kernels kBaseSet[8] = {kBase<0, 0, 0>, kBase<0, 0, 1>, kBase<0, 1, 0>, kBase<0, 1, 1>,
                                 kBase<1, 0, 0>, kBase<1, 0, 1>, kBase<1, 1, 0>, kBase<1, 1, 1>};
#if defined(CL_HAVE_AVX2_PATH)
template <bool K, bool T, bool B>
constexpr Kernels kAvx2{contig_avx2<K, T, B>, cols_avx2<K, T, B>, affine_avx2<K, T, B>};
constexpr Kernels kAvx2Set[8] = {kAvx2<0, 0, 0>, kAvx2<0, 0, 1>, kAvx2<0, 1, 0>, kAvx2<0, 1, 1>,
                                 kAvx2<1, 0, 0>, kAvx2<1, 0, 1>, kAvx2<1, 1, 0>, kAvx2<1, 1, 1>};
#endif

// The kernels for this machine, indexed by K * 4 + T * 2 + B.
const Kernels* pick_kernels() {
#if defined(CL_HAVE_AVX2_PATH)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return kAvx2Set;
#endif
  return kBaseSet;
}
const Kernels* g_kernels = pick_kernels();

// ---------------------------------------------------------------------------
// Quads
// ---------------------------------------------------------------------------

// Column table of the axis-aligned path (one entry per target column).
std::array<int32_t, kMaxPictureSide> g_cols;

struct Quad {
  int64_t x[4], y[4];  // TL, TR, BR, BL in 1/256 pixel
};

// floor(num / den) for num >= 0 stepped by inc per pixel, without dividing.
struct Stepper {
  int64_t q, r, iq, ir, den;
  Stepper(int64_t num, int64_t inc, int64_t d)
      : q(num / d), r(num % d), iq(inc / d), ir(inc % d), den(d) {}
  void step() {
    q += iq;
    r += ir;
    if (r >= den) {
      r -= den;
      ++q;
    }
  }
};

// Where an axis-aligned quad's pixels go: pixel (x, y) of the quad's target
// is px[(y + oy) * stride + x + ox]; only x in [x0, x1), y in [y0, y1) are drawn.
struct Window {
  uint32_t* px;
  int64_t stride, ox, oy, x0, y0, x1, y1;
};
Window whole(Surface& s) { return {s.px.data(), s.w, 0, 0, 0, 0, s.w, s.h}; }

// When a row's pixels depend on its texels alone (opaque, unkeyed, at full
// alpha), a target row that shows the same texture row as the one above is a
// copy of it: a stretched sprite computes each distinct row once.
bool g_row_reuse = true;

// The pixel rectangle an axis-aligned quad covers, cut to the window.
struct AxisSpan {
  int64_t px0, px1, py0, py1;  // inclusive
};
AxisSpan axis_span(const Quad& q, const Window& w) {
  return {std::max<int64_t>(w.x0, ceil_div(q.x[0] - 128, 256)),
          std::min<int64_t>(w.x1 - 1, floor_div(q.x[1] - 129, 256)),
          std::max<int64_t>(w.y0, ceil_div(q.y[0] - 128, 256)),
          std::min<int64_t>(w.y1 - 1, floor_div(q.y[3] - 129, 256))};
}

// Axis-aligned, not mirrored: exact coverage and exact nearest texels by
// whole-number arithmetic, one column table for all rows.
void draw_axis(const Window& dst, const Surface& tex, const Quad& q, int mode, uint32_t a,
               const Kernels& k) {
  const int64_t X0 = q.x[0], X1 = q.x[1], Y0 = q.y[0], Y1 = q.y[3];
  const AxisSpan sp = axis_span(q, dst);
  const int64_t px0 = sp.px0, px1 = sp.px1, py0 = sp.py0, py1 = sp.py1;
  if (px0 > px1 || py0 > py1) return;
  const int64_t n = px1 - px0 + 1;
  // texel column = floor((256 px + 128 - X0) * tw / (X1 - X0)); at the
  // texture's own width the columns simply follow one another.
  const int64_t D = X1 - X0, inc = 256 * int64_t(tex.w);
  Stepper col((256 * px0 + 128 - X0) * int64_t(tex.w), inc, D);
  const bool straight = D == inc;
  if (!straight) {
    for (int64_t i = 0; i < n; ++i, col.step()) g_cols[size_t(i)] = int32_t(col.q);
  }
  const int64_t c0 = col.q;
  const bool reuse = g_row_reuse && mode == 0 &&
                     !(dst.px >= tex.px.data() && dst.px < tex.px.data() + tex.px.size());
  const uint32_t* prev = nullptr;
  int64_t prev_q = -1;
  Stepper row((256 * py0 + 128 - Y0) * int64_t(tex.h), 256 * int64_t(tex.h), Y1 - Y0);
  for (int64_t py = py0; py <= py1; ++py, row.step()) {
    uint32_t* d = dst.px + (py + dst.oy) * dst.stride + (px0 + dst.ox);
    if (reuse && row.q == prev_q) {
      std::memcpy(d, prev, size_t(n) * sizeof(uint32_t));
      continue;
    }
    const uint32_t* srow = tex.row(int(row.q));
    if (straight)
      k.contig(d, srow + c0, n, a);
    else
      k.cols(d, srow, g_cols.data(), n, a, tex.w);
    prev = d;
    prev_q = row.q;
  }
}

struct Vtx {
  int64_t x, y;  // 1/256 pixel
  double u, v;   // texels
};

// One triangle by spans: for each pixel row the three edge functions give the
// run of pixel centres inside, exactly, in whole numbers. An edge from p to q
// keeps the centres with E(px) = A px + Bc >= t, A = -256 dy,
// Bc = dx (Py - p.y) - dy (128 - p.x); the bound it sets on px is stepped from
// row to row as a quotient and remainder.
void draw_triangle(Surface& dst, const Surface& tex, Vtx a, Vtx b, Vtx c, uint32_t alpha,
                   const Kernels& k) {
  int64_t area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  if (area == 0) return;
  if (area < 0) {
    std::swap(b, c);
    area = -area;
  }
  const int64_t ymin = std::min({a.y, b.y, c.y}), ymax = std::max({a.y, b.y, c.y});
  const int64_t py0 = std::max<int64_t>(0, ceil_div(ymin - 128, 256));
  const int64_t py1 = std::min<int64_t>(dst.h - 1, floor_div(ymax - 128, 256));
  if (py0 > py1) return;

  // A bound px >= q (low) or px <= q (high); r is the remainder of the
  // division by den that gave q, kept so that q steps exactly.
  struct Bound {
    int64_t q, r, den, sq, sr;
  };
  Bound lows[3], highs[3];
  int nl = 0, nh = 0;
  struct Flat {
    int64_t bc, step, t;  // the row is empty while bc < t
  };
  Flat flats[3];
  int nf = 0;
  const Vtx* vs[3] = {&a, &b, &c};
  const int64_t Py0 = 256 * py0 + 128;
  for (int i = 0; i < 3; ++i) {
    const Vtx& p = *vs[i];
    const Vtx& q = *vs[(i + 1) % 3];
    const int64_t dx = q.x - p.x, dy = q.y - p.y;
    const int64_t t = (dy < 0 || (dy == 0 && dx > 0)) ? 0 : 1;  // top-left rule
    const int64_t A = -256 * dy;
    const int64_t Bc = dx * (Py0 - p.y) - dy * (128 - p.x);
    if (A > 0) {
      // px >= ceil((t - Bc) / A); t - Bc falls by 256 dx a row.
      Bound& e = lows[nl++];
      e.den = A;
      e.q = ceil_div(t - Bc, A);
      e.r = e.q * A - (t - Bc);
      e.sq = floor_div(-256 * dx, A);
      e.sr = -256 * dx - e.sq * A;
    } else if (A < 0) {
      // px <= floor((Bc - t) / -A); Bc - t grows by 256 dx a row.
      Bound& e = highs[nh++];
      e.den = -A;
      e.q = floor_div(Bc - t, -A);
      e.r = (Bc - t) - e.q * -A;
      e.sq = floor_div(256 * dx, -A);
      e.sr = 256 * dx - e.sq * -A;
    } else {
      flats[nf++] = {Bc, 256 * dx, t};
    }
  }

  // Texture planes in texels per pixel.
  const double inv = 256.0 / double(area);
  const double e1x = double(b.x - a.x), e1y = double(b.y - a.y);
  const double e2x = double(c.x - a.x), e2y = double(c.y - a.y);
  const double du1 = b.u - a.u, du2 = c.u - a.u, dv1 = b.v - a.v, dv2 = c.v - a.v;
  const double dudx = std::clamp((du1 * e2y - du2 * e1y) * inv, -kLim, kLim);
  const double dudy = std::clamp((du2 * e1x - du1 * e2x) * inv, -kLim, kLim);
  const double dvdx = std::clamp((dv1 * e2y - dv2 * e1y) * inv, -kLim, kLim);
  const double dvdy = std::clamp((dv2 * e1x - dv1 * e2x) * inv, -kLim, kLim);
  Affine f(tex.px.data(), tex.w, tex.h, int64_t(dudx * kOne), int64_t(dvdx * kOne));
  f.au = a.u;
  f.av = a.v;
  f.dudx = dudx;
  f.dudy = dudy;
  f.dvdx = dvdx;
  f.dvdy = dvdy;
  f.ax = double(a.x) / 256.0;
  f.ay = double(a.y) / 256.0;
  const int64_t last = dst.w - 1;
  // Rows are gathered in batches for the kernel; the unused tail of the
  // coordinate arrays stays defined for the 4-wide set-up.
  static AffineRows rows{};
  int count = 0;
  const uint32_t* end = dst.px.data() + dst.px.size();

  for (int64_t py = py0; py <= py1; ++py) {
    int64_t lo = 0, hi = last;
    bool empty = false;
    for (int i = 0; i < nl; ++i) {
      Bound& e = lows[i];
      lo = std::max(lo, e.q);
      // without branches: the carry comes at irregular rows
      e.r -= e.sr;
      const int64_t wrap = e.r >> 63;  // -1 when the remainder went below 0
      e.r += e.den & wrap;
      e.q += e.sq - wrap;
    }
    for (int i = 0; i < nh; ++i) {
      Bound& e = highs[i];
      hi = std::min(hi, e.q);
      e.r += e.sr - e.den;
      const int64_t keep = e.r >> 63;  // -1 when the remainder stayed below den
      e.r += e.den & keep;
      e.q += e.sq + 1 + keep;
    }
    for (int i = 0; i < nf; ++i) {
      empty |= flats[i].bc < flats[i].t;
      flats[i].bc += flats[i].step;
    }
    if (empty || lo > hi) continue;
    rows.x[count] = int32_t(lo);
    rows.y[count] = int32_t(py);
    rows.d[count] = dst.row(int(py)) + lo;
    rows.n[count] = hi - lo + 1;
    rows.room[count] = end - rows.d[count] >= ((rows.n[count] + 7) & ~int64_t(7));
    if (++count == kBatch) {
      k.affine(f, rows, count, alpha);
      count = 0;
    }
  }
  if (count > 0) k.affine(f, rows, count, alpha);
}

bool axis_aligned(const Quad& q);

// mode: K * 4 + T * 2 + B (keyed, texel alpha, display alpha below 255).
void draw_quad(Surface& dst, const Surface& tex, const Quad& q, int mode, uint32_t a) {
  // A sprite drawn into itself reads pixels it has just written; the baseline
  // kernels keep the order of those reads and writes the same everywhere.
  const Kernels& k = (&tex == &dst ? kBaseSet : g_kernels)[mode];
  if (axis_aligned(q)) {
    draw_axis(whole(dst), tex, q, mode, a, k);
    return;
  }
  const double tw = tex.w, th = tex.h;
  const Vtx tl{q.x[0], q.y[0], 0, 0}, tr{q.x[1], q.y[1], tw, 0};
  const Vtx br{q.x[2], q.y[2], tw, th}, bl{q.x[3], q.y[3], 0, th};
  draw_triangle(dst, tex, tl, tr, br, a, k);
  draw_triangle(dst, tex, tl, br, bl, a, k);
}

}  // namespace

bool render3d_wide_kernels(bool wanted, bool avx2) {
  g_kernels = wanted && avx2 ? pick_kernels() : kBaseSet;
  g_row_reuse = wanted;
  return g_kernels != kBaseSet;
}

// ---------------------------------------------------------------------------
// Service, batch, targets
// ---------------------------------------------------------------------------

bool start_3d() {
  if (plat::options().refuse_3d) return false;
  state().started_3d = true;
  return true;
}

bool is_3d_started() { return state().started_3d; }

void batch_begin() {
  state().batch = true;
  state().target.reset();
  state().work_used = 0;
  state().work_over = false;
}

void set_work_owner(const char* name) { state().work_owner = name ? name : "3D sprites"; }

int64_t batch_work_used() { return state().work_used; }

bool batch_charge_unseen(int64_t bound) {
  State& st = state();
  if (!st.batch || !st.unseen || st.exact_replay || st.target || bound < 0 ||
      bound > kFrameWork3d - st.work_used)
    return false;
  st.work_used += bound;
  st.work_over = true;
  return true;
}

bool take_replay_unsure() {
  const bool was = state().replay_unsure;
  state().replay_unsure = false;
  return was;
}

void set_exact_replay(bool on) { state().exact_replay = on; }

void batch_end() {
  state().batch = false;
  state().target.reset();
}

bool batch_open() { return state().batch; }

void culling_off() { state().culling = false; }

int render_target_create(int w, int h) {
  if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide ||
      int64_t(w) * h > kMaxPicturePixels) {
    plat::warn("render target of " + std::to_string(w) + " x " + std::to_string(h) + " refused");
    return 0;
  }
  return add_sprite(Surface(w, h), 0, true, true);
}

// Inside a batch: -1 (or any non-positive value) is the back buffer again; a
// sprite that does not exist also sends the drawing back to the back buffer.
void redirect_3d(int target) {
  State& st = state();
  if (!st.batch) return;
  const SpritePtr* p = target > 0 ? st.sprites.ptr(target) : nullptr;
  if (p)
    st.target = *p;
  else
    st.target.reset();
}

// ---------------------------------------------------------------------------
// 3D sprites
// ---------------------------------------------------------------------------

int sprite3d_create(int sprite, int number) {
  State& st = state();
  if (number > 0) st.sprites3d.free(number);
  const SpritePtr* p = st.sprites.ptr(sprite);
  if (!p) return 0;
  auto q = std::make_shared<Sprite3D>();
  q->tex = *p;
  int h = st.sprites3d.put(number, std::move(q));
  if (h == 0) plat::warn("3D sprite number " + std::to_string(number) + " cannot be had, left out");
  return h;
}

bool sprite3d_exists(int s3d) { return state().sprites3d.get(s3d) != nullptr; }

void sprite3d_free(int s3d) { state().sprites3d.free(s3d); }

void sprites3d_free_all() { state().sprites3d.clear(); }

void sprite3d_zoom(int s3d, float w, float h) {
  Sprite3D* q = state().sprites3d.get(s3d);
  if (!q) return;
  q->zoomed = true;
  q->corner_mode = false;
  q->w = w;
  q->h = h;
}

void sprite3d_rotate(int s3d, float degrees) {
  Sprite3D* q = state().sprites3d.get(s3d);
  if (!q || !std::isfinite(degrees)) return;
  double a = std::fmod(q->angle + double(degrees), 360.0);
  if (a < 0) a += 360.0;
  q->angle = a;
}

void sprite3d_corners(int s3d, float x0, float y0, float x1, float y1, float x2, float y2, float x3,
                      float y3) {
  Sprite3D* q = state().sprites3d.get(s3d);
  if (!q) return;
  q->corner_mode = true;
  const float xs[4] = {x0, x1, x2, x3}, ys[4] = {y0, y1, y2, y3};
  for (int i = 0; i < 4; ++i) {
    q->cx[i] = xs[i];
    q->cy[i] = ys[i];
  }
}

namespace {

// std::llround (halves away from zero) for |v| <= 2^29 (the corners' range in
// 1/256 pixels), without the library call: the whole part is exact, and so is
// the fraction left.
inline int64_t round_away(double v) {
  int64_t i = int64_t(v);
  const double f = v - double(i);
  if (f >= 0.5)
    ++i;
  else if (f <= -0.5)
    --i;
  return i;
}

// The quad of a 3D sprite displayed at (x, y); false when a corner lies too
// far out (or is not a number).
bool place_quad(const Sprite3D& q, const Surface& tex, float x, float y, Quad& quad) {
  double cx[4], cy[4];
  if (q.corner_mode) {
    for (int i = 0; i < 4; ++i) {
      cx[i] = double(x) + q.cx[i];
      cy[i] = double(y) + q.cy[i];
    }
  } else {
    const double w = q.zoomed ? double(q.w) : double(tex.w);
    const double h = q.zoomed ? double(q.h) : double(tex.h);
    cx[0] = cx[3] = x;
    cx[1] = cx[2] = double(x) + w;
    cy[0] = cy[1] = y;
    cy[2] = cy[3] = double(y) + h;
  }
  if (q.angle != 0.0) {
    // Turn about the quad's centre; positive degrees turn clockwise on screen.
    const double mx = (cx[0] + cx[1] + cx[2] + cx[3]) * 0.25;
    const double my = (cy[0] + cy[1] + cy[2] + cy[3]) * 0.25;
    const double r = q.angle * (3.14159265358979323846 / 180.0);
    const double c = std::cos(r), s = std::sin(r);
    for (int i = 0; i < 4; ++i) {
      const double dx = cx[i] - mx, dy = cy[i] - my;
      cx[i] = mx + dx * c - dy * s;
      cy[i] = my + dx * s + dy * c;
    }
  }
  for (int i = 0; i < 4; ++i) {
    if (!(std::fabs(cx[i]) <= kMaxCoord) || !(std::fabs(cy[i]) <= kMaxCoord)) return false;
    quad.x[i] = round_away(cx[i] * 256.0);
    quad.y[i] = round_away(cy[i] * 256.0);
  }
  return true;
}

bool axis_aligned(const Quad& q) {
  return q.y[0] == q.y[1] && q.y[2] == q.y[3] && q.x[0] == q.x[3] && q.x[1] == q.x[2] &&
         q.x[0] < q.x[1] && q.y[0] < q.y[3];
}

int quad_mode(const Surface& tex, int alpha) {
  return (tex.keyed ? 4 : 0) | (tex.has_alpha ? 2 : 0) | (alpha < 255 ? 1 : 0);
}

// The frame's work budget: a quad costs the pixels it can cover on a target of
// w x h (its bounding box there, or its own area when that is smaller, as for
// a turned quad) plus the setup. False (and one warning per owner and run)
// when the open batch has no room for it left.
bool charge_quad(State& st, const Quad& quad, int64_t w, int64_t h) {
  int64_t x0 = quad.x[0], x1 = quad.x[0], y0 = quad.y[0], y1 = quad.y[0];
  for (int i = 1; i < 4; ++i) {
    x0 = std::min(x0, quad.x[i]);
    x1 = std::max(x1, quad.x[i]);
    y0 = std::min(y0, quad.y[i]);
    y1 = std::max(y1, quad.y[i]);
  }
  const int64_t bw = std::clamp<int64_t>((x1 >> 8) + 1, 0, w) - std::clamp<int64_t>(x0 >> 8, 0, w);
  const int64_t bh = std::clamp<int64_t>((y1 >> 8) + 1, 0, h) - std::clamp<int64_t>(y0 >> 8, 0, h);
  double twice = 0;  // twice the quad's area, in 1/256 pixel units squared
  for (int i = 0; i < 4; ++i) {
    const int j = (i + 1) & 3;
    twice += double(quad.x[i]) * double(quad.y[j]) - double(quad.x[j]) * double(quad.y[i]);
  }
  const double area = std::fabs(twice) / (2.0 * 65536.0) + 1.0;
  const int64_t box = std::max<int64_t>(bw, 0) * std::max<int64_t>(bh, 0);
  const int64_t cost = kQuadSetupCost + (double(box) < area ? box : int64_t(area));
  if (st.work_used + cost <= kFrameWork3d) {
    st.work_used += cost;
    return true;
  }
  if (st.work_over) {  // the exact charge might have taken it: replayed again
    st.replay_unsure = true;
    return false;
  }
  const char* who = st.work_owner;
  if (std::none_of(st.work_warned.begin(), st.work_warned.end(),
                   [&](const char* n) { return std::strcmp(n, who) == 0; })) {
    st.work_warned.push_back(who);
    plat::warn(std::string(who) + ": the frame's work budget for 3D sprites (" +
               std::to_string(kFrameWork3d) +
               " pixels) is spent; its further sprites in such frames are left out");
  }
  return false;
}

}  // namespace

void sprite3d_display(int s3d, float x, float y, int alpha) {
  State& st = state();
  if (!st.batch) return;
  Sprite3D* q = st.sprites3d.get(s3d);
  if (!q || !q->tex) return;
  const Surface& tex = q->tex->surf;
  Surface& dst = st.target ? st.target->surf : st.back->surf;
  if (!surface_ok(tex) || !surface_ok(dst) || dst.w > kMaxPictureSide) return;
  alpha = std::clamp(alpha, 0, 255);
  if (alpha == 0) return;
  if (st.unseen && &dst == &st.back->surf && !q->corner_mode) {
    // A seek's unseen frame: the quad is charged at most, without being
    // placed: its setup and its area (turned or not), plus a pixel on each
    // side for the corners' rounding (batch_charge_unseen).
    const double w = std::fabs(q->zoomed ? double(q->w) : double(tex.w));
    const double h = std::fabs(q->zoomed ? double(q->h) : double(tex.h));
    if (w <= kMaxCoord && h <= kMaxCoord &&
        batch_charge_unseen(kQuadSetupCost + int64_t((w + 1.0) * (h + 1.0)) + 2))
      return;
  }
  Quad quad;
  if (!place_quad(*q, tex, x, y, quad) || !charge_quad(st, quad, dst.w, dst.h)) return;
  if (st.unseen && &dst == &st.back->surf) return;
  draw_quad(dst, tex, quad, quad_mode(tex, alpha), uint32_t(alpha));
}

void sprite3d_display_via(int s3d, float x, float y, int target, int at_x, int at_y) {
  State& st = state();
  Sprite3D* q = st.sprites3d.get(s3d);
  Sprite* t = st.sprites.get(target);
  Surface& buf = cur();
  if (st.batch && g_row_reuse && q && q->tex && t && surface_ok(q->tex->surf) &&
      surface_ok(t->surf) && surface_ok(buf)) {
    const Surface& tex = q->tex->surf;
    Surface& ts = t->surf;
    Quad quad;
    if (&tex != &ts && &tex != &buf && &ts != &buf && quad_mode(tex, 255) == 0 &&
        place_quad(*q, tex, x, y, quad) && axis_aligned(quad)) {
      const AxisSpan all = axis_span(quad, whole(ts));
      if (all.px0 == 0 && all.py0 == 0 && all.px1 == ts.w - 1 && all.py1 == ts.h - 1) {
        // The sprite covers the whole target: draw the part of it that the
        // display of the target shows straight into the buffer.
        int64_t sx0 = 0, sy0 = 0, sx1 = ts.w, sy1 = ts.h;
        if (t->clipped) {
          sx0 = std::max<int64_t>(sx0, t->clip_x);
          sy0 = std::max<int64_t>(sy0, t->clip_y);
          sx1 = std::min<int64_t>(sx1, int64_t(t->clip_x) + std::max(0, t->clip_w));
          sy1 = std::min<int64_t>(sy1, int64_t(t->clip_y) + std::max(0, t->clip_h));
        }
        const int64_t ox = int64_t(at_x) - sx0, oy = int64_t(at_y) - sy0;
        const Window w{buf.px.data(),
                       buf.w,
                       ox,
                       oy,
                       std::max<int64_t>(sx0, -ox),
                       std::max<int64_t>(sy0, -oy),
                       std::min<int64_t>(sx1, buf.w - ox),
                       std::min<int64_t>(sy1, buf.h - oy)};
        if (w.x0 < w.x1 && w.y0 < w.y1 && charge_quad(st, quad, ts.w, ts.h) && !cur_unseen())
          draw_axis(w, tex, quad, 0, 255, g_kernels[0]);
        return;
      }
    }
  }
  const SpritePtr keep = st.target;
  redirect_3d(target);
  sprite3d_display(s3d, x, y, 255);
  st.target = keep;
  sprite_display(target, at_x, at_y, false);
}

}  // namespace cl::gfx
