// Demo-image files made from short fuzz inputs.
//
// A whole image is over 2 MB, far too large for mutation to reach the few
// bytes that matter. An input is therefore a recipe: one byte picking a base
// image, then edits on it. An input at least as large as the block slots is
// taken as the file itself instead.
//
//   base:  0 built-in demo, 1 blank, 2 blank with every switch on,
//          3 built-in demo with every switch on
//   edits: op byte (% 7), then
//     0 patch  block u8, offset u24, length u16, bytes   (into the block)
//     1 set    block u8, offset u16, value i32            (one header field)
//     2 fill   block u8, offset u24, length u24, byte
//     3 lead   length u16, bytes                          (put before the image)
//     4 tail   length u16, bytes                          (put after it)
//     5 cut    count u24                                  (bytes off the end)
//     6 raw    position u32, length u16, bytes            (anywhere in the image)
// Numbers are little-endian; a field that runs past the input ends the edits.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/layout.h"

namespace cl::fuzz {

inline constexpr int kBaseCount = 4;

inline const std::vector<uint8_t>& base_bytes(int base) {
  static const std::vector<std::vector<uint8_t>> bases = [] {
    std::vector<std::vector<uint8_t>> v;
    for (int b = 0; b < kBaseCount; ++b) {
      image::Image im = (b == 0 || b == 3) ? image::builtin() : image::blank();
      if (b >= 2)
        for (uint32_t off = 8; off <= 68; off += 4) im.set_i32(image::Block::DAT, off, 1);
      v.push_back(im.bytes);
    }
    return v;
  }();
  return bases[size_t(base) % bases.size()];
}

class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : p_(d), end_(d + n) {}
  bool ok() const { return ok_; }
  size_t left() const { return size_t(end_ - p_); }
  uint32_t num(int bytes) {
    if (left() < size_t(bytes)) {
      ok_ = false;
      p_ = end_;
      return 0;
    }
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(p_[i]) << (8 * i);
    p_ += bytes;
    return v;
  }
  // Up to n bytes (fewer when the input ends).
  const uint8_t* bytes(size_t& n) {
    n = std::min(n, left());
    const uint8_t* q = p_;
    p_ += n;
    return q;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  bool ok_ = true;
};

inline void write_at(std::vector<uint8_t>& v, size_t pos, const uint8_t* src, size_t n) {
  if (pos >= v.size()) return;
  std::memcpy(v.data() + pos, src, std::min(n, v.size() - pos));
}

inline std::vector<uint8_t> image_file(const uint8_t* data, size_t size) {
  if (size >= image::kSlotsSize) return std::vector<uint8_t>(data, data + size);
  if (size == 0) return {};
  std::vector<uint8_t> img = base_bytes(data[0] % kBaseCount);
  std::vector<uint8_t> lead, tail;
  Reader r(data + 1, size - 1);
  while (r.ok() && r.left() > 0) {
    const uint32_t op = r.num(1) % 7;
    switch (op) {
      case 0:
      case 1:
      case 2: {
        const auto b = image::Block(r.num(1) % image::kBlockCount);
        const uint32_t slot = image::kBlocks[size_t(b)].slot;
        const uint32_t off = r.num(op == 1 ? 2 : 3) % (slot + 8);
        const size_t at = size_t(image::block_start(b)) + off;
        if (op == 0) {
          size_t n = r.num(2);
          const uint8_t* src = r.bytes(n);
          write_at(img, at, src, n);
        } else if (op == 1) {
          uint8_t v[4];
          const uint32_t x = r.num(4);
          for (int i = 0; i < 4; ++i) v[i] = uint8_t(x >> (8 * i));
          if (r.ok()) write_at(img, at, v, 4);
        } else {
          const size_t n = r.num(3);
          const uint32_t byte = r.num(1);
          if (r.ok() && at < img.size())
            std::memset(img.data() + at, int(byte), std::min(n, img.size() - at));
        }
        break;
      }
      case 3:
      case 4: {
        size_t n = r.num(2);
        const uint8_t* src = r.bytes(n);
        (op == 3 ? lead : tail).insert((op == 3 ? lead : tail).end(), src, src + n);
        break;
      }
      case 5: img.resize(img.size() - std::min<size_t>(img.size(), r.num(3))); break;
      case 6: {
        const uint32_t pos = r.num(4);
        size_t n = r.num(2);
        const uint8_t* src = r.bytes(n);
        if (!img.empty()) write_at(img, pos % img.size(), src, n);
        break;
      }
    }
  }
  if (lead.empty() && tail.empty()) return img;
  std::vector<uint8_t> file = std::move(lead);
  file.insert(file.end(), img.begin(), img.end());
  file.insert(file.end(), tail.begin(), tail.end());
  return file;
}

// The recipe that turns base `base` into `img` (raw edits of the runs that
// differ), for seeds.
inline std::vector<uint8_t> recipe_of(const std::vector<uint8_t>& img, int base) {
  const std::vector<uint8_t>& from = base_bytes(base);
  std::vector<uint8_t> out{uint8_t(base)};
  const size_t n = std::min(img.size(), from.size());
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(uint8_t(v >> (8 * i)));
  };
  size_t i = 0;
  while (i < n) {
    if (img[i] == from[i]) {
      ++i;
      continue;
    }
    // A run of changes; gaps of under 16 equal bytes stay inside it.
    size_t j = i, last = i;
    while (j < n && j - last < 16 && j - i < 65535) {
      if (img[j] != from[j]) last = j;
      ++j;
    }
    const size_t len = last + 1 - i;
    out.push_back(6);
    put(uint32_t(i), 4);
    put(uint32_t(len), 2);
    out.insert(out.end(), img.begin() + long(i), img.begin() + long(i + len));
    i = last + 1;
  }
  if (img.size() < from.size()) {
    out.push_back(5);
    put(uint32_t(from.size() - img.size()), 3);
  }
  return out;
}

}  // namespace cl::fuzz
