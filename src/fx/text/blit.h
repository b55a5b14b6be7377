// Rectangle copies between pixel surfaces, shared by the font and scroller code.
#pragma once

#include <algorithm>
#include <cstdint>

#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx::text::detail {

// Copies the source rectangle (sx, sy, w, h), cut to the source's size, so that
// its top-left pixel lands at (dx, dy) on dst; cut at dst's edges. keyed: pixels
// of the transparent colour are left out and the rest are written opaque.
inline void blit(const plat::Surface& src, int sx, int sy, int w, int h, plat::Surface& dst, int dx,
                 int dy, bool keyed) {
  if (plat::is_unseen(dst)) return;  // a seek's unseen frame
  int x0 = std::max(sx, 0), y0 = std::max(sy, 0);
  int x1 = int(std::min<int64_t>(int64_t(sx) + w, src.w));
  int y1 = int(std::min<int64_t>(int64_t(sy) + h, src.h));
  if (x1 <= x0 || y1 <= y0) return;
  // Cut at the destination's edges.
  int64_t ox = int64_t(dx), oy = int64_t(dy);
  if (ox < 0) {
    x0 += int(std::min<int64_t>(-ox, x1 - x0));
    ox = 0;
  }
  if (oy < 0) {
    y0 += int(std::min<int64_t>(-oy, y1 - y0));
    oy = 0;
  }
  if (ox >= dst.w || oy >= dst.h) return;
  x1 = int(std::min<int64_t>(x1, x0 + (dst.w - ox)));
  y1 = int(std::min<int64_t>(y1, y0 + (dst.h - oy)));
  const int n = x1 - x0;
  if (n <= 0 || y1 <= y0) return;
  for (int y = y0; y < y1; ++y) {
    const uint32_t* s = src.row(y) + x0;
    uint32_t* d = dst.row(int(oy) + (y - y0)) + ox;
    if (keyed) {
      for (int i = 0; i < n; ++i) {
        const uint32_t p = s[i];
        d[i] = plat::is_key_transparent(p) ? d[i] : (p | 0xFF000000u);
      }
    } else {
      std::copy(s, s + n, d);
    }
  }
}

// Fills a rectangle of dst (cut to its size) with one pixel value.
inline void fill(plat::Surface& dst, int x, int y, int w, int h, uint32_t px) {
  if (plat::is_unseen(dst)) return;
  int x0 = std::max(x, 0), y0 = std::max(y, 0);
  int x1 = int(std::min<int64_t>(int64_t(x) + w, dst.w));
  int y1 = int(std::min<int64_t>(int64_t(y) + h, dst.h));
  for (int yy = y0; yy < y1; ++yy) std::fill(dst.row(yy) + x0, dst.row(yy) + x1, px);
}

}  // namespace cl::fx::text::detail
