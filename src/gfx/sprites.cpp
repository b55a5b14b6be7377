// Sprite table, drawing buffer selection, clearing, clipped blits and grabs.
#include <algorithm>
#include <cstring>

#include "gfx/simd.h"
#include "gfx/sprite_state.h"
#include "media/picture.h"

namespace cl::gfx {

// Holds the one graphics state and the code that makes sprites, picks the buffer drawn into and
// moves pixels between surfaces. New pictures pass a size or budget check, then go through
// add_sprite into the handle table, where shared pointers own them. Blits, grabs and clears reach
// their target through cur(), cut their rectangles to both surfaces and hand whole rows to a pixel
// loop. fill_pixels and copy_keyed call through g_loops, which fast_paths switches together with
// g_paths and the 3D kernels.
State& state() {
  // Built on the first call. back, none and cur are set before anyone sees the state, because
  // cur() dereferences them without a null check.
  static State s = [] {
    State st;
    st.back = std::make_shared<Sprite>();
    st.none = std::make_shared<Sprite>();
    st.cur = st.back;
    return st;
  }();
  return s;
}

namespace {

// The sides are checked before the product is formed, and in 64 bits, so w * h cannot overflow. 0
// x 0 passes.
bool size_allowed(int64_t w, int64_t h) {
  return w >= 0 && h >= 0 && w <= kMaxPictureSide && h <= kMaxPictureSide &&
         w * h <= kMaxPicturePixels;
}

}  // namespace

int add_sprite(Surface&& s, int number, bool texture, bool render_target) {
  State& st = state();
  // The old holder of the number goes first, so its pixels and budget share are released before
  // the new sprite is stored, unless another pointer such as cur still holds it.
  if (number > 0) st.sprites.free(number);
  auto sp = std::make_shared<Sprite>();
  sp->surf = std::move(s);
  sp->texture = texture;
  sp->render_target = render_target;
  // put() returns 0 for a number of kMaxHandles or more, or when no fresh handle is left; the new
  // sprite is then destroyed here with its pixels.
  int h = st.sprites.put(number, std::move(sp));
  if (h == 0)
    plat::warn("sprite number " + std::to_string(number) + " cannot be had, sprite left out");
  return h;
}

// ---------------------------------------------------------------------------
// Pixel loops: plain, SSE2 (also the web player's, through WebAssembly SIMD)
// and AVX2, chosen once at start
// ---------------------------------------------------------------------------

namespace {

void fill_plain(uint32_t* p, size_t n, uint32_t v) { std::fill(p, p + n, v); }

void keyed_plain(uint32_t* __restrict d, const uint32_t* __restrict s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const uint32_t p = s[i];
    // Each d[i] is written, a see-through pixel with the value it already had. The vector loops
    // use this one for their tails, so the key rule must stay the same in all of them.
    d[i] = is_key_transparent(p) ? d[i] : (p | kOpaque);
  }
}

#if defined(__SSE2__)
// Aligned 16-byte stores, four a step.
void fill_sse2(uint32_t* p, size_t n, uint32_t v) {
  size_t i = 0;
  // Single pixels up to a 16-byte boundary, since _mm_store_si128 faults on an unaligned address.
  // With p at an address ending in 4, three pixels go singly before the blocks start.
  for (; i < n && (reinterpret_cast<uintptr_t>(p + i) & 15) != 0; ++i) p[i] = v;
  const __m128i x = _mm_set1_epi32(int(v));
  for (; i + 16 <= n; i += 16) {
    auto* q = reinterpret_cast<__m128i*>(p + i);
    _mm_store_si128(q, x);
    _mm_store_si128(q + 1, x);
    _mm_store_si128(q + 2, x);
    _mm_store_si128(q + 3, x);
  }
  // What the 64-byte steps leave: with 23 pixels from an aligned start, one step writes 16, one
  // store here 4 and the last loop 3.
  for (; i + 4 <= n; i += 4) _mm_store_si128(reinterpret_cast<__m128i*>(p + i), x);
  for (; i < n; ++i) p[i] = v;
}

// Four pixels a step, as keyed_avx2: see-through blocks skipped, solid ones
// stored, mixed ones selected by the key.
void keyed_sse2(uint32_t* __restrict d, const uint32_t* __restrict s, size_t n) {
  const __m128i rgb = _mm_set1_epi32(0x00FFFFFF), zero = _mm_setzero_si128();
  const __m128i minus1 = _mm_set1_epi32(-1), opaque = _mm_set1_epi32(int(kOpaque));
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    // A lane becomes all ones where the pixel is see-through. 0xFF000000 has colour 0 and matches
    // the first test; 0x7F123456 is positive as a signed number and matches the second; 0x80123456
    // is negative and gets drawn.
    const __m128i clear =
        _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(v, rgb), zero), _mm_cmpgt_epi32(v, minus1));
    // Four mask bits per pixel: 0xFFFF means all four are see-through and d stays untouched, 0
    // means all four are solid and d need not be read.
    const int m = _mm_movemask_epi8(clear);
    if (m == 0xFFFF) continue;
    auto* q = reinterpret_cast<__m128i*>(d + i);
    const __m128i out = _mm_or_si128(v, opaque);
    if (m == 0)
      _mm_storeu_si128(q, out);
    else
      _mm_storeu_si128(
          q, _mm_or_si128(_mm_andnot_si128(clear, out), _mm_and_si128(clear, _mm_loadu_si128(q))));
  }
  // The last 0 to 3 pixels, or the whole run when n is below 4.
  keyed_plain(d + i, s + i, n - i);
}
#endif

#if defined(CL_HAVE_AVX2_PATH)
// Aligned 32-byte stores, four a step: a frame-sized clear runs at the
// speed of the caches' store port rather than half of it.
CL_AVX2 void fill_avx2(uint32_t* p, size_t n, uint32_t v) {
  size_t i = 0;
  // The aligned 32-byte stores below need a 32-byte boundary, so up to seven pixels are written
  // singly first.
  for (; i < n && (reinterpret_cast<uintptr_t>(p + i) & 31) != 0; ++i) p[i] = v;
  const __m256i x = _mm256_set1_epi32(int(v));
  for (; i + 32 <= n; i += 32) {
    auto* q = reinterpret_cast<__m256i*>(p + i);
    _mm256_store_si256(q, x);
    _mm256_store_si256(q + 1, x);
    _mm256_store_si256(q + 2, x);
    _mm256_store_si256(q + 3, x);
  }
  for (; i + 8 <= n; i += 8) _mm256_store_si256(reinterpret_cast<__m256i*>(p + i), x);
  for (; i < n; ++i) p[i] = v;
}

// Eight pixels a step: blocks wholly see-through (a picture's black margins)
// are skipped, wholly solid ones stored, mixed ones blended by the key.
CL_AVX2 void keyed_avx2(uint32_t* __restrict d, const uint32_t* __restrict s, size_t n) {
  const __m256i rgb = _mm256_set1_epi32(0x00FFFFFF), zero = _mm256_setzero_si256();
  const __m256i minus1 = _mm256_set1_epi32(-1), opaque = _mm256_set1_epi32(int(kOpaque));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    // see-through: colour 0, or alpha < 128 (the pixel as a signed number >= 0)
    const __m256i clear = _mm256_or_si256(_mm256_cmpeq_epi32(_mm256_and_si256(v, rgb), zero),
                                          _mm256_cmpgt_epi32(v, minus1));
    const int m = _mm256_movemask_epi8(clear);
    // The mask of 32 bytes fills the whole int, so all see-through reads as -1.
    if (m == -1) continue;
    auto* q = reinterpret_cast<__m256i*>(d + i);
    const __m256i out = _mm256_or_si256(v, opaque);
    if (m == 0)
      _mm256_storeu_si256(q, out);
    else
      _mm256_storeu_si256(q, _mm256_blendv_epi8(out, _mm256_loadu_si256(q), clear));
  }
  keyed_plain(d + i, s + i, n - i);
}
#endif

// One set of loops for a processor level. Every set must give the same pixels, as callers cannot
// tell which one runs.
struct PixelLoops {
  void (*fill)(uint32_t*, size_t, uint32_t);
  void (*keyed)(uint32_t* __restrict, const uint32_t* __restrict, size_t);
};
constexpr PixelLoops kPlainLoops{fill_plain, keyed_plain};
#if defined(__SSE2__)
constexpr PixelLoops kNarrowLoops{fill_sse2, keyed_sse2};
#else
constexpr PixelLoops kNarrowLoops = kPlainLoops;
#endif

bool have_avx2() {
#if defined(CL_HAVE_AVX2_PATH)
  // pick_loops runs while globals are being initialised, when the processor data that
  // __builtin_cpu_supports reads may not be set up yet.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// Paths::best falls back to the narrow loops where AVX2 is missing. The tables have static storage
// because g_loops keeps their address.
const PixelLoops& pick_loops(Paths paths) {
  if (paths == Paths::plain) return kPlainLoops;
#if defined(CL_HAVE_AVX2_PATH)
  static constexpr PixelLoops kAvx2Loops{fill_avx2, keyed_avx2};
  if (paths == Paths::best && have_avx2()) return kAvx2Loops;
#endif
  return kNarrowLoops;
}
// g_loops and g_paths must change together: fills and keyed copies follow the first,
// strip_columns_x4 and fast_paths_avx2 the second.
const PixelLoops* g_loops = &pick_loops(Paths::best);
Paths g_paths = Paths::best;

}  // namespace

void fill_pixels(uint32_t* p, size_t n, uint32_t v) { g_loops->fill(p, n, v); }
void copy_keyed(uint32_t* __restrict d, const uint32_t* __restrict s, size_t n) {
  g_loops->keyed(d, s, n);
}

// Blocks of 4 columns x 4 rows, row blocks outermost so that the stores run
// along the rows: each column's four strip pixels are one load, a 4 x 4
// transpose makes them four row pieces. Blocks that a column's run starts or
// ends in take the plain loop.
bool strip_columns_x4(uint32_t* out, int n, const uint32_t* strip, const int32_t* base,
                      const int32_t* lo, const int32_t* hi) {
#if defined(__SSE2__)
  // false means nothing has been written and the caller has to draw the columns itself.
  if (g_paths == Paths::plain || n % 4 != 0) return false;
  for (int y = 0; y < n; y += 4) {
    for (int c = 0; c < n; c += 4) {
      uint32_t* o = out + size_t(y) * size_t(n) + size_t(c);
      // The rows that all four columns cover: the largest lo to the smallest hi. With lo of 0, 2,
      // 1, 0 top is 2, so the block at y = 0 takes the plain loop, while the one at y = 4 can be
      // transposed if every hi is at least 8.
      const int top = std::max(std::max(lo[c], lo[c + 1]), std::max(lo[c + 2], lo[c + 3]));
      const int bottom = std::min(std::min(hi[c], hi[c + 1]), std::min(hi[c + 2], hi[c + 3]));
      if (y < top || y + 4 > bottom) {
        // Each pixel is tested against its own column's run; those outside it keep what out held.
        for (int r = 0; r < 4; ++r)
          for (int i = c; i < c + 4; ++i)
            if (y + r >= lo[i] && y + r < hi[i])
              o[size_t(r) * size_t(n) + size_t(i - c)] = strip[y + r + base[i]];
        continue;
      }
      const auto col = [&](int i) {
        // Four pixels running down column c + i, at the same index y + base as in the plain loop.
        // The block test above keeps all four inside the column's run.
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(strip + y + base[c + i]));
      };
      const __m128i v0 = col(0), v1 = col(1), v2 = col(2), v3 = col(3);
      // With columns a, b, c, d, t0 holds a0 b0 a1 b1 and t2 holds c0 d0 c1 d1. Their low halves
      // joined give row 0 as a0 b0 c0 d0, their high halves row 1; t1 and t3 give rows 2 and 3
      // likewise.
      const __m128i t0 = _mm_unpacklo_epi32(v0, v1), t1 = _mm_unpackhi_epi32(v0, v1);
      const __m128i t2 = _mm_unpacklo_epi32(v2, v3), t3 = _mm_unpackhi_epi32(v2, v3);
      const auto row = [&](int r) { return reinterpret_cast<__m128i*>(o + size_t(r) * size_t(n)); };
      _mm_storeu_si128(row(0), _mm_unpacklo_epi64(t0, t2));
      _mm_storeu_si128(row(1), _mm_unpackhi_epi64(t0, t2));
      _mm_storeu_si128(row(2), _mm_unpacklo_epi64(t1, t3));
      _mm_storeu_si128(row(3), _mm_unpackhi_epi64(t1, t3));
    }
  }
  return true;
#else
  (void)out, (void)n, (void)strip, (void)base, (void)lo, (void)hi;
  return false;
#endif
}

bool fast_paths(bool wanted) { return fast_paths(wanted ? Paths::best : Paths::plain); }
bool fast_paths(Paths paths) {
  g_paths = paths;
  g_loops = &pick_loops(paths);
  // Keeps the 3D rasteriser at the same level: plain turns its wide kernels off, narrow asks for
  // them without AVX2.
  render3d_wide_kernels(paths != Paths::plain, paths == Paths::best);
  return fast_paths_on();
}
bool fast_paths_on() { return g_loops != &kPlainLoops; }
Paths fast_paths_set() { return g_paths; }
bool fast_paths_avx2() { return g_paths == Paths::best && have_avx2(); }

// ---------------------------------------------------------------------------
// State for the platform layer: reset, back buffer
// ---------------------------------------------------------------------------

void gfx_reset() {
  State& st = state();
  // Clearing also restarts the fresh handles at kFirstFreshHandle, so handles kept from before may
  // later name other sprites.
  st.sprites.clear();
  st.sprites3d.clear();
  // The new back buffer is 0 x 0 until set_back_buffer gives it a size. cur has to follow, or it
  // would keep the old surface alive and drawn into.
  st.back = std::make_shared<Sprite>();
  st.cur = st.back;
  st.unseen = false;
  st.text_fg = 0xFFFFFFFFu;
  st.text_bg = 0xFF000000u;
  st.text_x = st.text_y = 0;
  st.started_3d = false;
  st.batch = false;
  st.work_used = 0;
  st.work_over = st.replay_unsure = st.exact_replay = false;
  st.work_owner = "3D sprites";
  st.work_warned.clear();
  st.culling = false;
  st.target.reset();
}

void set_back_buffer(int w, int h) {
  State& st = state();
  if (!size_allowed(w, h)) {
    plat::warn("screen of " + std::to_string(w) + " x " + std::to_string(h) + " refused");
    // A refused size still leaves a valid, empty back buffer, so later drawing is clipped away.
    w = h = 0;
  }
  auto b = std::make_shared<Sprite>();
  b->surf = Surface(w, h);
  // An open batch that draws to the screen moves to the new buffer. This has to come before back
  // is replaced, as the comparison needs the old pointer.
  if (st.target == st.back) st.target = b;
  st.back = b;
  st.cur = st.back;
}

// ---------------------------------------------------------------------------
// Sprite table
// ---------------------------------------------------------------------------

int sprite_create(int w, int h, int number, bool texture) {
  if (!size_allowed(w, h)) {
    plat::warn("sprite of " + std::to_string(w) + " x " + std::to_string(h) + " refused");
    // A refused size still empties the number, as success would have replaced its sprite.
    if (number > 0) sprite_free(number);
    return 0;
  }
  return add_sprite(Surface(w, h), number, texture);
}

int sprite_load(const uint8_t* data, size_t size, int number, bool texture) {
  Surface s;
  std::string why;
  if (number > 0) sprite_free(number);  // the picture it replaces gives its share back first
  if (!plat::gfx::decode_picture_why(data, size, s, why)) return 0;
  const uint64_t bytes = uint64_t(s.px.size()) * 4;
  if (!plat::content_take(bytes)) return 0;  // decoding checked the room: only a race lands here
  const int h = add_sprite(std::move(s), number, texture);
  // The share is attached only once the sprite is in the table; from then on its destructor gives
  // the bytes back. Without a handle there is no holder, so they are returned at once.
  if (Sprite* sp = state().sprites.get(h))
    sp->share.bytes = bytes;
  else
    plat::content_give(bytes);
  return h;
}

int sprite_from_surface(Surface&& s, int number, bool texture) {
  // The size check comes first, so negative sides never reach the conversion to size_t. The pixel
  // count must match exactly.
  if (!size_allowed(s.w, s.h) || s.px.size() != size_t(s.w) * size_t(s.h)) {
    plat::warn("malformed surface of " + std::to_string(s.w) + " x " + std::to_string(s.h) +
               " refused");
    if (number > 0) sprite_free(number);
    return 0;
  }
  // Without an alpha channel the top byte carries no meaning, yet a value below 128 there would
  // make the pixel see-through in keyed blits.
  if (!s.has_alpha)
    for (uint32_t& p : s.px) p |= kOpaque;
  return add_sprite(std::move(s), number, texture);
}

bool sprite_exists(int sprite) { return state().sprites.get(sprite) != nullptr; }

void sprite_free(int sprite) { state().sprites.free(sprite); }

int sprite_width(int sprite) {
  Sprite* sp = state().sprites.get(sprite);
  return sp ? sp->surf.w : 0;
}

int sprite_height(int sprite) {
  Sprite* sp = state().sprites.get(sprite);
  return sp ? sp->surf.h : 0;
}

// The pointer does not keep the sprite alive; freeing or replacing the handle can leave it
// dangling.
Surface* sprite_surface(int sprite) {
  Sprite* sp = state().sprites.get(sprite);
  return sp ? &sp->surf : nullptr;
}

void sprites_free_all() { state().sprites.clear(); }

// The rectangle is stored unchecked and cut to the sprite at each display. It goes with the
// sprite, so a replacement under the same number starts unclipped.
void sprite_clip(int sprite, int x, int y, int w, int h) {
  Sprite* sp = state().sprites.get(sprite);
  if (!sp) return;
  sp->clipped = true;
  sp->clip_x = x;
  sp->clip_y = y;
  sp->clip_w = w;
  sp->clip_h = h;
}

// ---------------------------------------------------------------------------
// Blits
// ---------------------------------------------------------------------------

namespace {

// Copies n pixels, setting alpha to opaque. Sixteen pixels per step with the
// stores aligned; this beats the library copy for rows of a few kilobytes.
void copy_row_opaque(uint32_t* __restrict d, const uint32_t* __restrict s, int n) {
  int i = 0;
#if defined(__SSE2__)
  // Only the destination is brought to a 16-byte boundary; the source may be offset differently
  // and is loaded unaligned.
  for (; i < n && (reinterpret_cast<uintptr_t>(d + i) & 15) != 0; ++i) d[i] = s[i] | kOpaque;
  const __m128i a = _mm_set1_epi32(int(kOpaque));
  for (; i + 16 <= n; i += 16) {
    const auto* sp = reinterpret_cast<const __m128i*>(s + i);
    auto* dp = reinterpret_cast<__m128i*>(d + i);
    const __m128i v0 = _mm_loadu_si128(sp), v1 = _mm_loadu_si128(sp + 1);
    const __m128i v2 = _mm_loadu_si128(sp + 2), v3 = _mm_loadu_si128(sp + 3);
    _mm_store_si128(dp, _mm_or_si128(v0, a));
    _mm_store_si128(dp + 1, _mm_or_si128(v1, a));
    _mm_store_si128(dp + 2, _mm_or_si128(v2, a));
    _mm_store_si128(dp + 3, _mm_or_si128(v3, a));
  }
#endif
  for (; i < n; ++i) d[i] = s[i] | kOpaque;
}

// Rows of one surface copied onto itself: no restrict, direction chosen so
// that every pixel is read before it is overwritten.
void copy_row_overlap(uint32_t* d, const uint32_t* s, int n, bool keyed) {
  if (!keyed) {
    // memmove copes with the overlap. Alpha is set afterwards, in the destination only.
    std::memmove(d, s, size_t(n) * sizeof(uint32_t));
    for (int i = 0; i < n; ++i) d[i] |= kOpaque;
    return;
  }
  auto one = [&](int i) {
    uint32_t p = s[i];
    if (!is_key_transparent(p)) d[i] = p | kOpaque;
  };
  // With d one pixel after s, an upward walk would read back what it had just written and smear
  // the first solid pixel along the row, so that case runs downward.
  if (d <= s)
    for (int i = 0; i < n; ++i) one(i);
  else
    for (int i = n - 1; i >= 0; --i) one(i);
}

// Cuts [a0, a1) to [lo, hi).
inline void cut(int64_t& a0, int64_t& a1, int64_t lo, int64_t hi) {
  // The result may be empty or reversed, so callers test for a1 <= a0 afterwards.
  a0 = std::max(a0, lo);
  a1 = std::min(a1, hi);
}

}  // namespace

void sprite_display(int sprite, int x, int y, bool keyed) {
  Sprite* sp = state().sprites.get(sprite);
  if (!sp) return;
  const Surface& src = sp->surf;
  Surface& dst = cur();
  if (!surface_valid(src)) return;
  int64_t sx0 = 0, sy0 = 0, sx1 = src.w, sy1 = src.h;
  if (sp->clipped) {
    // 64-bit sums keep a large clip position plus width from overflowing; negative sizes count as
    // 0.
    int64_t cx1 = int64_t(sp->clip_x) + std::max(0, sp->clip_w);
    int64_t cy1 = int64_t(sp->clip_y) + std::max(0, sp->clip_h);
    cut(sx0, sx1, sp->clip_x, cx1);
    cut(sy0, sy1, sp->clip_y, cy1);
  }
  if (sx1 <= sx0 || sy1 <= sy0) return;
  // Destination rectangle, cut at the target's edges, and the source moved along.
  int64_t dx0 = x, dy0 = y, dx1 = dx0 + (sx1 - sx0), dy1 = dy0 + (sy1 - sy0);
  // The first visible source pixel lands at x, y, not the sprite's own corner. With source columns
  // 10 to 29 and x = -3, ox is 13; after the cut at the left edge, destination column 0 reads
  // source column 13.
  int64_t ox = sx0 - dx0, oy = sy0 - dy0;  // source = destination + offset
  cut(dx0, dx1, 0, dst.w);
  cut(dy0, dy1, 0, dst.h);
  if (dx1 <= dx0 || dy1 <= dy0) return;
  if (cur_unseen()) return;
  const int n = int(dx1 - dx0);
  // A sprite shown while it is itself the drawing buffer. The other row copies promise the
  // compiler no overlap, so this case needs its own path.
  if (&src == &dst) {
    // Rows are walked so that each is read before it is overwritten. With oy = 0 source and
    // destination share a row, and copy_row_overlap picks the direction within it.
    const bool down = dy0 + oy >= dy0;  // source rows below: walk top-down
    for (int64_t k = 0; k < dy1 - dy0; ++k) {
      int64_t yy = down ? dy0 + k : dy1 - 1 - k;
      copy_row_overlap(dst.row(int(yy)) + dx0, src.row(int(yy + oy)) + (dx0 + ox), n, keyed);
    }
    return;
  }
  for (int64_t yy = dy0; yy < dy1; ++yy) {
    uint32_t* d = dst.row(int(yy)) + dx0;
    const uint32_t* s = src.row(int(yy + oy)) + (dx0 + ox);
    if (keyed)
      copy_keyed(d, s, size_t(n));
    else
      copy_row_opaque(d, s, n);
  }
}

int sprite_grab(int x, int y, int w, int h, int number, bool texture) {
  const Surface& src = cur();
  // The sprite takes the size of the part inside the buffer: x = -4 with w = 10 gives 6 columns,
  // starting at buffer column 0.
  int64_t x0 = x, y0 = y, x1 = x0 + std::max(0, w), y1 = y0 + std::max(0, h);
  cut(x0, x1, 0, src.w);
  cut(y0, y1, 0, src.h);
  if (x1 <= x0 || y1 <= y0) {
    if (number > 0) sprite_free(number);
    return 0;
  }
  // The pixels are copied out before add_sprite frees the number, so a grab may replace the very
  // sprite it reads from. cur then stays on the old surface, which is no longer in the table.
  Surface s(int(x1 - x0), int(y1 - y0));
  for (int64_t yy = y0; yy < y1; ++yy)
    std::memcpy(s.row(int(yy - y0)), src.row(int(yy)) + x0, size_t(s.w) * sizeof(uint32_t));
  s.keyed = src.keyed;
  s.has_alpha = src.has_alpha;
  return add_sprite(std::move(s), number, texture);
}

// ---------------------------------------------------------------------------
// Drawing buffer
// ---------------------------------------------------------------------------

void buffer_select(int sprite) {
  State& st = state();
  if (sprite <= 0) {
    st.cur = st.back;
    return;
  }
  const SpritePtr* p = st.sprites.ptr(sprite);
  st.cur = p ? *p : st.none;
}

Surface& current_buffer() { return cur(); }

// The reference belongs to the current back buffer; fetch it again after set_back_buffer or
// gfx_reset.
Surface& back_buffer() { return state().back->surf; }

void set_unseen(bool on) { state().unseen = on; }
bool unseen() { return state().unseen; }
// For code that holds a surface rather than drawing through cur(); the surface is recognised by
// its address.
bool is_unseen(const Surface& s) {
  const State& st = state();
  return st.unseen && &s == &st.back->surf;
}

void buffer_clear(int32_t colour) {
  if (cur_unseen()) return;
  Surface& s = cur();
  fill_pixels(s.px.data(), s.px.size(), colour_to_pixel(colour));
}

void buffer_clear_rows(int y0, int y1, int32_t colour) {
  if (cur_unseen()) return;
  Surface& s = cur();
  // Rows are clamped first, so -5 to 10 on a buffer 8 high becomes 0 to 8, and the subtraction
  // below cannot overflow.
  y0 = std::max(y0, 0);
  y1 = std::min(y1, s.h);
  if (y0 >= y1) return;
  // Rows lie end to end with no padding, so the whole band is one fill.
  fill_pixels(s.row(y0), size_t(y1 - y0) * size_t(s.w), colour_to_pixel(colour));
}

}  // namespace cl::gfx
