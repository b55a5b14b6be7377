// 2D drawing on the current drawing buffer: pixels, lines, filled circles and
// text in the built-in 8 x 8 font. Every call is cut at the buffer's edges
// before any pixel is touched, so far-away coordinates cost nothing.
#include <algorithm>
#include <cmath>

#include "gfx/sprite_state.h"

namespace cl::gfx {

void draw_start() {}
void draw_stop() {}

void plot(int x, int y, int32_t colour) {
  if (cur_unseen()) return;
  Surface& s = cur();
  if (unsigned(x) < unsigned(s.w) && unsigned(y) < unsigned(s.h))
    s.row(y)[x] = colour_to_pixel(colour);
}

// Walks the major axis; the minor coordinate at step i is the nearest whole
// number to i * d_minor / n (halves away from the start point). Only the
// steps whose major coordinate lies inside the buffer are visited.
void line(int x1, int y1, int x2, int y2, int32_t colour) {
  Surface& s = cur();
  if (cur_unseen() || s.w <= 0 || s.h <= 0) return;
  const uint32_t px = colour_to_pixel(colour);
  const int64_t dx = int64_t(x2) - x1, dy = int64_t(y2) - y1;
  const int64_t adx = dx < 0 ? -dx : dx, ady = dy < 0 ? -dy : dy;
  const bool x_major = adx >= ady;
  const int64_t n = x_major ? adx : ady;
  if (n == 0) {
    plot(x1, y1, colour);
    return;
  }
  const int64_t a = x_major ? ady : adx;                         // minor distance
  const int64_t m0 = x_major ? x1 : y1, n0 = x_major ? y1 : x1;  // major, minor start
  const int64_t sm = (x_major ? dx : dy) < 0 ? -1 : 1;
  const int64_t sn = (x_major ? dy : dx) < 0 ? -1 : 1;
  const int64_t major_dim = x_major ? s.w : s.h, minor_dim = x_major ? s.h : s.w;
  // Steps i in [0, n] with 0 <= m0 + sm * i < major_dim.
  int64_t i0, i1;
  if (sm > 0) {
    i0 = std::max<int64_t>(0, -m0);
    i1 = std::min<int64_t>(n, major_dim - 1 - m0);
  } else {
    i0 = std::max<int64_t>(0, m0 - (major_dim - 1));
    i1 = std::min<int64_t>(n, m0);
  }
  if (i0 > i1) return;
  const int64_t two_n = 2 * n;
  __int128 t = __int128(2) * i0 * a + n;
  int64_t q = int64_t(t / two_n), r = int64_t(t % two_n);
  for (int64_t i = i0; i <= i1; ++i) {
    const int64_t mj = m0 + sm * i, mn = n0 + sn * q;
    if (mn >= 0 && mn < minor_dim) {
      if (x_major)
        s.row(int(mn))[mj] = px;
      else
        s.row(int(mj))[mn] = px;
    }
    r += 2 * a;
    if (r >= two_n) {
      r -= two_n;
      ++q;
    }
  }
}

namespace {

int64_t isqrt(__int128 v) {
  if (v <= 0) return 0;
  auto s = int64_t(std::sqrt(static_cast<long double>(v)));
  while (__int128(s) * s > v) --s;
  while (__int128(s + 1) * (s + 1) <= v) ++s;
  return s;
}

int64_t floor_div2(int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

// The circle is centred on the corner point (x, y): a pixel is filled when its
// centre lies within r of that point, so radius 1 is the 2 x 2 box
// (x - 1, y - 1) .. (x, y) and every circle is 2r pixels across.
void circle_filled(int x, int y, int r, int32_t colour) {
  Surface& s = cur();
  if (cur_unseen() || r <= 0 || s.w <= 0 || s.h <= 0) return;
  const uint32_t px = colour_to_pixel(colour);
  const int64_t yb = std::max<int64_t>(0, int64_t(y) - r);
  const int64_t ye = std::min<int64_t>(s.h - 1, int64_t(y) + r - 1);
  const __int128 rr4 = __int128(4) * r * r;
  for (int64_t py = yb; py <= ye; ++py) {
    const int64_t d = 2 * py + 1 - 2 * int64_t(y);
    const int64_t half = isqrt(rr4 - __int128(d) * d);
    // |2 px + 1 - 2x| <= half
    int64_t xb = -floor_div2(-(2 * int64_t(x) - 1 - half));  // ceil
    int64_t xe = floor_div2(2 * int64_t(x) - 1 + half);
    xb = std::max<int64_t>(xb, 0);
    xe = std::min<int64_t>(xe, s.w - 1);
    if (xb > xe) continue;
    std::fill(s.row(int(py)) + xb, s.row(int(py)) + xe + 1, px);
  }
}

void text_colour(int32_t colour) { state().text_fg = colour_to_pixel(colour); }
void text_background(int32_t colour) { state().text_bg = colour_to_pixel(colour); }
void text_position(int x, int y) {
  state().text_x = x;
  state().text_y = y;
}

// Draws from the text position and moves it to the end of the text.
void text_draw(std::string_view text) {
  State& st = state();
  Surface& s = cur();
  int64_t cx = st.text_x;
  const int64_t cy = st.text_y;
  const int64_t y0 = std::max<int64_t>(cy, 0), y1 = std::min<int64_t>(cy + kTextCellH, s.h);
  if (cur_unseen()) {  // nothing drawn; the position moves on all the same
    st.text_x =
        int(std::clamp<int64_t>(cx + int64_t(text.size()) * kTextCellW, INT32_MIN, INT32_MAX));
    return;
  }
  for (char ch : text) {
    const int64_t x0 = std::max<int64_t>(cx, 0), x1 = std::min<int64_t>(cx + kTextCellW, s.w);
    if (x0 < x1 && y0 < y1) {
      const uint8_t* g = font_glyph(static_cast<unsigned char>(ch));
      for (int64_t yy = y0; yy < y1; ++yy) {
        const unsigned bits = g[yy - cy];
        uint32_t* row = s.row(int(yy));
        for (int64_t xx = x0; xx < x1; ++xx)
          row[xx] = (bits & (0x80u >> (xx - cx))) ? st.text_fg : st.text_bg;
      }
    }
    cx += kTextCellW;
  }
  st.text_x = int(std::clamp<int64_t>(cx, INT32_MIN, INT32_MAX));
}

}  // namespace cl::gfx
