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

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/sprite_state.h"

namespace cl::plat {

using gfx::state;

namespace {

// Corners farther out than this are not drawn (keeps the edge arithmetic
// inside 64 bits); the largest target is 16384 pixels across.
constexpr double kMaxCoord = 2097152.0;  // 2^21

bool surface_ok(const Surface& s) { return s.w > 0 && s.h > 0 && gfx::surface_valid(s); }

int64_t floor_div(int64_t a, int64_t b) {  // b > 0
  int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
int64_t ceil_div(int64_t a, int64_t b) { return -floor_div(-a, b); }  // b > 0

// One pixel of a quad: K keyed texture, T texel alpha, B display alpha < 255.
template <bool K, bool T, bool B>
inline void shade(uint32_t* d, uint32_t s, uint32_t a) {
  if constexpr (K) {
    if ((s & 0x00FFFFFFu) == 0 || s < 0x80000000u) return;
  }
  if constexpr (T) {
    *d = gfx::blend(s, *d, gfx::mul255(a, s >> 24));
  } else if constexpr (B) {
    *d = gfx::blend(s, *d, a);
  } else {
    *d = s | gfx::kOpaque;
  }
}

#if defined(__SSE2__)
// Four pixels at once, the same arithmetic in 16-bit lanes:
// round(x / 255) = (x + 128 + ((x + 128) >> 8)) >> 8 for x <= 255 * 255.
inline __m128i div255_16(__m128i x) {
  x = _mm_add_epi16(x, _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(x, _mm_srli_epi16(x, 8)), 8);
}

template <bool T>
inline __m128i blend2(__m128i s16, __m128i d16, __m128i a16) {
  if constexpr (T) {
    __m128i ta = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
    a16 = div255_16(_mm_mullo_epi16(a16, ta));
  }
  const __m128i na = _mm_sub_epi16(_mm_set1_epi16(255), a16);
  return div255_16(_mm_add_epi16(_mm_mullo_epi16(s16, a16), _mm_mullo_epi16(d16, na)));
}

template <bool K, bool T, bool B>
inline __m128i shade4(__m128i s, __m128i d, __m128i a16) {
  const __m128i opaque = _mm_set1_epi32(int(gfx::kOpaque));
  __m128i r;
  if constexpr (T || B) {
    const __m128i z = _mm_setzero_si128();
    __m128i lo = blend2<T>(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z), a16);
    __m128i hi = blend2<T>(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z), a16);
    r = _mm_or_si128(_mm_packus_epi16(lo, hi), opaque);
  } else {
    r = _mm_or_si128(s, opaque);
  }
  if constexpr (K) {
    // see-through: colour 0, or alpha < 128 (the pixel as a signed number >= 0)
    const __m128i clear =
        _mm_or_si128(_mm_cmpeq_epi32(_mm_and_si128(s, _mm_set1_epi32(0x00FFFFFF)),
                                     _mm_setzero_si128()),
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
  if constexpr (K || T || B) {
    const __m128i a16 = _mm_set1_epi16(short(a));
    for (; i + 4 <= n; i += 4) {
      const uint32_t s0 = fetch(i), s1 = fetch(i + 1), s2 = fetch(i + 2), s3 = fetch(i + 3);
      const __m128i sv = _mm_set_epi32(int(s3), int(s2), int(s1), int(s0));
      auto* p = reinterpret_cast<__m128i*>(d + i);
      _mm_storeu_si128(p, shade4<K, T, B>(sv, _mm_loadu_si128(p), a16));
    }
  }
#endif
  for (; i < n; ++i) shade<K, T, B>(d + i, fetch(i), a);
}

// Column table of the axis-aligned path (one entry per target column).
std::array<int32_t, kMaxPictureSide> g_cols;

struct Quad {
  int64_t x[4], y[4];  // TL, TR, BR, BL in 1/256 pixel
};

// Axis-aligned, not mirrored: exact coverage and exact nearest texels by
// whole-number arithmetic, one column table for all rows.
template <bool K, bool T, bool B>
void draw_axis(Surface& dst, const Surface& tex, const Quad& q, uint32_t a) {
  const int64_t X0 = q.x[0], X1 = q.x[1], Y0 = q.y[0], Y1 = q.y[3];
  const int64_t px0 = std::max<int64_t>(0, ceil_div(X0 - 128, 256));
  const int64_t px1 = std::min<int64_t>(dst.w - 1, floor_div(X1 - 129, 256));
  const int64_t py0 = std::max<int64_t>(0, ceil_div(Y0 - 128, 256));
  const int64_t py1 = std::min<int64_t>(dst.h - 1, floor_div(Y1 - 129, 256));
  if (px0 > px1 || py0 > py1) return;
  const int n = int(px1 - px0 + 1);
  // texel column = floor((256 px + 128 - X0) * tw / (X1 - X0)), stepped exactly.
  {
    const int64_t D = X1 - X0, inc = 256 * int64_t(tex.w);
    const int64_t iq = inc / D, ir = inc % D;
    const int64_t num = (256 * px0 + 128 - X0) * int64_t(tex.w);
    int64_t qq = num / D, r = num % D;
    for (int i = 0; i < n; ++i) {
      g_cols[size_t(i)] = int32_t(qq);
      qq += iq;
      r += ir;
      if (r >= D) {
        r -= D;
        ++qq;
      }
    }
  }
  const int32_t* cols = g_cols.data();
  const int64_t DY = Y1 - Y0;
  for (int64_t py = py0; py <= py1; ++py) {
    const int64_t v = (256 * py + 128 - Y0) * int64_t(tex.h) / DY;
    const uint32_t* srow = tex.row(int(v));
    uint32_t* d = dst.row(int(py)) + px0;
    run<K, T, B>(d, n, a, [&](int64_t i) { return srow[cols[i]]; });
  }
}

struct Vtx {
  int64_t x, y;  // 1/256 pixel
  double u, v;   // texels
};

// One triangle by spans: for each pixel row the three edge functions give the
// run of pixel centres inside, exactly, in whole numbers.
template <bool K, bool T, bool B>
void draw_triangle(Surface& dst, const Surface& tex, Vtx a, Vtx b, Vtx c, uint32_t alpha) {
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

  struct Edge {
    int64_t dx, dy, px, py, t;
  };
  auto edge = [](const Vtx& p, const Vtx& q) {
    Edge e{q.x - p.x, q.y - p.y, p.x, p.y, 0};
    const bool top_left = e.dy < 0 || (e.dy == 0 && e.dx > 0);
    e.t = top_left ? 0 : 1;
    return e;
  };
  const Edge edges[3] = {edge(a, b), edge(b, c), edge(c, a)};

  // Texture planes in texels per pixel.
  const double inv = 256.0 / double(area);
  const double e1x = double(b.x - a.x), e1y = double(b.y - a.y);
  const double e2x = double(c.x - a.x), e2y = double(c.y - a.y);
  const double du1 = b.u - a.u, du2 = c.u - a.u, dv1 = b.v - a.v, dv2 = c.v - a.v;
  constexpr double kLim = 16384.0;  // gradients of slivers are held in bounds
  const double dudx = std::clamp((du1 * e2y - du2 * e1y) * inv, -kLim, kLim);
  const double dudy = std::clamp((du2 * e1x - du1 * e2x) * inv, -kLim, kLim);
  const double dvdx = std::clamp((dv1 * e2y - dv2 * e1y) * inv, -kLim, kLim);
  const double dvdy = std::clamp((dv2 * e1x - dv1 * e2x) * inv, -kLim, kLim);
  const double ax = double(a.x) / 256.0, ay = double(a.y) / 256.0;
  constexpr double kOne = 4294967296.0;  // 32.32 fixed point
  const int64_t fdu = int64_t(dudx * kOne), fdv = int64_t(dvdx * kOne);
  const int64_t umax = tex.w - 1, vmax = tex.h - 1;

  for (int64_t py = py0; py <= py1; ++py) {
    const int64_t Py = 256 * py + 128;
    int64_t lo = 0, hi = dst.w - 1;
    for (const Edge& e : edges) {
      // E(px) = A px + Bc >= t
      const int64_t A = -256 * e.dy;
      const int64_t Bc = e.dx * (Py - e.py) - e.dy * (128 - e.px);
      if (A > 0)
        lo = std::max(lo, ceil_div(e.t - Bc, A));
      else if (A < 0)
        hi = std::min(hi, floor_div(Bc - e.t, -A));
      else if (Bc < e.t)
        hi = -1;
    }
    if (lo > hi) continue;
    const double cy = double(py) + 0.5 - ay, cx = double(lo) + 0.5 - ax;
    const double u0 = std::clamp(a.u + dudx * cx + dudy * cy, -kLim, 2 * kLim);
    const double v0 = std::clamp(a.v + dvdx * cx + dvdy * cy, -kLim, 2 * kLim);
    const int64_t fu = int64_t(std::floor(u0 * kOne)), fv = int64_t(std::floor(v0 * kOne));
    uint32_t* d = dst.row(int(py));
    const uint32_t* tp = tex.px.data();
    const int64_t tw = tex.w;
    run<K, T, B>(d + lo, hi - lo + 1, alpha, [&](int64_t i) {
      const int64_t iu = std::clamp<int64_t>((fu + i * fdu) >> 32, 0, umax);
      const int64_t iv = std::clamp<int64_t>((fv + i * fdv) >> 32, 0, vmax);
      return tp[iv * tw + iu];
    });
  }
}

template <bool K, bool T, bool B>
void draw_quad(Surface& dst, const Surface& tex, const Quad& q, uint32_t a) {
  const bool axis = q.y[0] == q.y[1] && q.y[2] == q.y[3] && q.x[0] == q.x[3] &&
                    q.x[1] == q.x[2] && q.x[0] < q.x[1] && q.y[0] < q.y[3];
  if (axis) {
    draw_axis<K, T, B>(dst, tex, q, a);
    return;
  }
  const double tw = tex.w, th = tex.h;
  const Vtx tl{q.x[0], q.y[0], 0, 0}, tr{q.x[1], q.y[1], tw, 0};
  const Vtx br{q.x[2], q.y[2], tw, th}, bl{q.x[3], q.y[3], 0, th};
  draw_triangle<K, T, B>(dst, tex, tl, tr, br, a);
  draw_triangle<K, T, B>(dst, tex, tl, br, bl, a);
}

using QuadFn = void (*)(Surface&, const Surface&, const Quad&, uint32_t);
constexpr QuadFn kQuadFns[8] = {
    draw_quad<false, false, false>, draw_quad<false, false, true>,
    draw_quad<false, true, false>,  draw_quad<false, true, true>,
    draw_quad<true, false, false>,  draw_quad<true, false, true>,
    draw_quad<true, true, false>,   draw_quad<true, true, true>,
};

}  // namespace

// ---------------------------------------------------------------------------
// Service, batch, targets
// ---------------------------------------------------------------------------

bool start_3d() {
  if (options().refuse_3d) return false;
  state().started_3d = true;
  return true;
}

bool is_3d_started() { return state().started_3d; }

void batch_begin() {
  state().batch = true;
  state().target.reset();
}

void batch_end() {
  state().batch = false;
  state().target.reset();
}

bool batch_open() { return state().batch; }

void culling_off() { state().culling = false; }

int render_target_create(int w, int h) {
  if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide ||
      int64_t(w) * h > kMaxPicturePixels) {
    warn("render target of " + std::to_string(w) + " x " + std::to_string(h) + " refused");
    return 0;
  }
  return gfx::add_sprite(Surface(w, h), 0, true, true);
}

// Inside a batch: -1 (or any non-positive value) is the back buffer again; a
// sprite that does not exist also sends the drawing back to the back buffer.
void redirect_3d(int target) {
  gfx::State& st = state();
  if (!st.batch) return;
  const gfx::SpritePtr* p = target > 0 ? st.sprites.ptr(target) : nullptr;
  if (p)
    st.target = *p;
  else
    st.target.reset();
}

// ---------------------------------------------------------------------------
// 3D sprites
// ---------------------------------------------------------------------------

int sprite3d_create(int sprite, int number) {
  gfx::State& st = state();
  if (number > 0) st.sprites3d.free(number);
  const gfx::SpritePtr* p = st.sprites.ptr(sprite);
  if (!p) return 0;
  auto q = std::make_shared<gfx::Sprite3D>();
  q->tex = *p;
  int h = st.sprites3d.put(number, std::move(q));
  if (h == 0) warn("3D sprite number " + std::to_string(number) + " cannot be had, left out");
  return h;
}

bool sprite3d_exists(int s3d) { return state().sprites3d.get(s3d) != nullptr; }

void sprite3d_free(int s3d) { state().sprites3d.free(s3d); }

void sprites3d_free_all() { state().sprites3d.clear(); }

void sprite3d_zoom(int s3d, float w, float h) {
  gfx::Sprite3D* q = state().sprites3d.get(s3d);
  if (!q) return;
  q->zoomed = true;
  q->corner_mode = false;
  q->w = w;
  q->h = h;
}

void sprite3d_rotate(int s3d, float degrees) {
  gfx::Sprite3D* q = state().sprites3d.get(s3d);
  if (!q || !std::isfinite(degrees)) return;
  double a = std::fmod(q->angle + double(degrees), 360.0);
  if (a < 0) a += 360.0;
  q->angle = a;
}

void sprite3d_corners(int s3d, float x0, float y0, float x1, float y1, float x2, float y2,
                      float x3, float y3) {
  gfx::Sprite3D* q = state().sprites3d.get(s3d);
  if (!q) return;
  q->corner_mode = true;
  const float xs[4] = {x0, x1, x2, x3}, ys[4] = {y0, y1, y2, y3};
  for (int i = 0; i < 4; ++i) {
    q->cx[i] = xs[i];
    q->cy[i] = ys[i];
  }
}

void sprite3d_display(int s3d, float x, float y, int alpha) {
  gfx::State& st = state();
  if (!st.batch) return;
  gfx::Sprite3D* q = st.sprites3d.get(s3d);
  if (!q || !q->tex) return;
  const Surface& tex = q->tex->surf;
  Surface& dst = st.target ? st.target->surf : st.back->surf;
  if (!surface_ok(tex) || !surface_ok(dst) || dst.w > kMaxPictureSide) return;
  alpha = std::clamp(alpha, 0, 255);
  if (alpha == 0) return;

  double cx[4], cy[4];
  if (q->corner_mode) {
    for (int i = 0; i < 4; ++i) {
      cx[i] = double(x) + q->cx[i];
      cy[i] = double(y) + q->cy[i];
    }
  } else {
    const double w = q->zoomed ? double(q->w) : double(tex.w);
    const double h = q->zoomed ? double(q->h) : double(tex.h);
    cx[0] = cx[3] = x;
    cx[1] = cx[2] = double(x) + w;
    cy[0] = cy[1] = y;
    cy[2] = cy[3] = double(y) + h;
  }
  if (q->angle != 0.0) {
    // Turn about the quad's centre; positive degrees turn clockwise on screen.
    const double mx = (cx[0] + cx[1] + cx[2] + cx[3]) * 0.25;
    const double my = (cy[0] + cy[1] + cy[2] + cy[3]) * 0.25;
    const double r = q->angle * (3.14159265358979323846 / 180.0);
    const double c = std::cos(r), s = std::sin(r);
    for (int i = 0; i < 4; ++i) {
      const double dx = cx[i] - mx, dy = cy[i] - my;
      cx[i] = mx + dx * c - dy * s;
      cy[i] = my + dx * s + dy * c;
    }
  }
  Quad quad;
  for (int i = 0; i < 4; ++i) {
    if (!(std::fabs(cx[i]) <= kMaxCoord) || !(std::fabs(cy[i]) <= kMaxCoord)) return;
    quad.x[i] = std::llround(cx[i] * 256.0);
    quad.y[i] = std::llround(cy[i] * 256.0);
  }
  const int mode = (tex.keyed ? 4 : 0) | (tex.has_alpha ? 2 : 0) | (alpha < 255 ? 1 : 0);
  kQuadFns[mode](dst, tex, quad, uint32_t(alpha));
}

}  // namespace cl::plat
