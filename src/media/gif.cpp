// The GIF writer's palette (see gif.h).
#include "media/gif.h"

#include <algorithm>
#include <climits>
#include <cstdint>

#include "gfx/gfx.h"

namespace cl::media {

using gfx::pack_rgb;

Quantizer::Quantizer() : lut_(size_t(1) << 18, 0), count_(size_t(1) << 18, 0) {}

void Quantizer::run(const uint32_t* px, size_t n, uint8_t* out, uint32_t pal[256]) {
  if (exact(px, n, out, pal)) return;
  // Histogram of 6-bit-per-channel cells with the sums of the real colours.
  used_.clear();
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = cell(px[i]);
    if (count_[c]++ == 0) used_.push_back({c, 0, 0, 0, 0});
  }
  for (Entry& e : used_) {
    e.count = count_[e.cell];
    lut_[e.cell] = uint32_t(&e - used_.data());
  }
  for (size_t i = 0; i < n; ++i) {
    Entry& e = used_[lut_[cell(px[i])]];
    e.r += px[i] >> 16 & 255;
    e.g += px[i] >> 8 & 255;
    e.b += px[i] & 255;
  }
  // Split the box with the most pixels times its widest extent, at the pixel median.
  boxes_.clear();
  boxes_.push_back({0, used_.size()});
  while (boxes_.size() < 256) {
    size_t best = SIZE_MAX;
    uint64_t best_score = 0;
    int best_axis = 0;
    for (size_t b = 0; b < boxes_.size(); ++b) {
      if (boxes_[b].end - boxes_[b].begin < 2) continue;
      int lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
      uint64_t pixels = 0;
      for (size_t i = boxes_[b].begin; i < boxes_[b].end; ++i) {
        for (int a = 0; a < 3; ++a) {
          const int v = axis(used_[i].cell, a);
          lo[a] = std::min(lo[a], v);
          hi[a] = std::max(hi[a], v);
        }
        pixels += used_[i].count;
      }
      int ax = 0;
      for (int a = 1; a < 3; ++a)
        if (hi[a] - lo[a] > hi[ax] - lo[ax]) ax = a;
      const uint64_t score = pixels * uint64_t(hi[ax] - lo[ax] + 1);
      if (hi[ax] > lo[ax] && score > best_score) {
        best_score = score;
        best = b;
        best_axis = ax;
      }
    }
    if (best == SIZE_MAX) break;
    Box box = boxes_[best];
    std::sort(used_.begin() + ptrdiff_t(box.begin), used_.begin() + ptrdiff_t(box.end),
              [&](const Entry& x, const Entry& y) {
                return axis(x.cell, best_axis) < axis(y.cell, best_axis);
              });
    uint64_t total = 0, acc = 0;
    for (size_t i = box.begin; i < box.end; ++i) total += used_[i].count;
    size_t mid = box.begin + 1;
    for (size_t i = box.begin; i < box.end - 1; ++i) {
      acc += used_[i].count;
      mid = i + 1;
      if (acc * 2 >= total) break;
    }
    boxes_[best] = {box.begin, mid};
    boxes_.push_back({mid, box.end});
  }
  // The mean of each box, then a few rounds of moving every cell to its
  // nearest colour and every colour to the mean of its cells.
  const size_t k = boxes_.size();
  means_.assign(k, Sum{});
  for (size_t b = 0; b < k; ++b)
    for (size_t i = boxes_[b].begin; i < boxes_[b].end; ++i) means_[b].add(used_[i]);
  for (int round = 0; round < 3; ++round) {
    for (size_t b = 0; b < k; ++b) means_[b].centre(centre_[b]);
    if (round == 2) break;
    means_.assign(k, Sum{});
    for (const Entry& e : used_) means_[nearest(e, k)].add(e);
  }
  for (const Entry& e : used_) lut_[e.cell] = uint32_t(nearest(e, k));
  for (size_t b = 0; b < 256; ++b)
    pal[b] = b < k ? pack_rgb(centre_[b][0], centre_[b][1], centre_[b][2]) : 0xFF000000u;
  for (size_t i = 0; i < n; ++i) out[i] = uint8_t(lut_[cell(px[i])]);
  for (const Entry& e : used_) count_[e.cell] = 0;
}

size_t Quantizer::nearest(const Entry& e, size_t k) const {
  const int r = int(e.r / e.count), g = int(e.g / e.count), b = int(e.b / e.count);
  size_t best = 0;
  int best_d = INT32_MAX;
  for (size_t i = 0; i < k; ++i) {
    const int dr = r - centre_[i][0], dg = g - centre_[i][1], db = b - centre_[i][2];
    const int d = 2 * dr * dr + 4 * dg * dg + 3 * db * db;
    if (d < best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

bool Quantizer::exact(const uint32_t* px, size_t n, uint8_t* out, uint32_t pal[256]) {
  constexpr size_t kSlots = 1024;
  uint32_t keys[kSlots];
  int16_t idx[kSlots];
  std::fill(idx, idx + kSlots, int16_t(-1));
  int colours = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t c = px[i] | 0xFF000000u;
    size_t h = (c * 2654435761u) >> 22;
    while (idx[h] >= 0 && keys[h] != c) h = (h + 1) & (kSlots - 1);
    if (idx[h] < 0) {
      if (colours == 256) return false;
      keys[h] = c;
      idx[h] = int16_t(colours);
      pal[colours++] = c;
    }
    out[i] = uint8_t(idx[h]);
  }
  for (int i = colours; i < 256; ++i) pal[i] = 0xFF000000u;
  return true;
}

}  // namespace cl::media
