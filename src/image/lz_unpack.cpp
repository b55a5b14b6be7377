// The LZ unpacker: literals and back-references steered by control bits taken
// from 16-bit tag words (low byte first, bits used from bit 15 down), lengths
// and offsets in gamma code.
//
// Every stream read is checked against the end of the stream and every write
// against the end of the output; a stream that would break either bound, or
// that names an offset before the start of the output, is damaged (-1).
//
// Speed: the current tag word is kept left-aligned in a 32-bit register so that
// runs of literal bits are counted with one clz, and gamma numbers that end
// inside the bits already fetched are decoded with one lookup of the next eight
// bits. Only gammas that straddle a tag word fall back to bit-by-bit reading.

#include <cstring>

#include "image/payload.h"

namespace cl::image {
namespace {

// Gamma lookup over eight bits, i.e. four (data, continue) pairs. Entry:
// low byte = number of bits the number takes (0: it does not end within the
// eight bits), upper bits = the value.
struct GammaTable {
  uint16_t e[256];
  constexpr GammaTable() : e() {
    for (int i = 0; i < 256; ++i) {
      uint32_t v = 1;
      e[i] = 0;
      for (int pair = 0; pair < 4; ++pair) {
        const int d = (i >> (7 - 2 * pair)) & 1;
        const int c = (i >> (6 - 2 * pair)) & 1;
        v = 2 * v + uint32_t(d);
        if (!c) {
          e[i] = uint16_t((v << 8) | uint32_t(2 * (pair + 1)));
          break;
        }
      }
    }
  }
};
constexpr GammaTable kGamma;

struct Bits {
  const uint8_t* p;
  const uint8_t* end;
  uint32_t tag = 0;  // bits still to use, left-aligned at bit 31; the rest zero
  int left = 0;      // how many

  // Fetches the next tag word; false when the stream has run out.
  bool refill() {
    if (end - p < 2) return false;
    tag = (uint32_t(p[0]) | uint32_t(p[1]) << 8) << 16;
    p += 2;
    left = 16;
    return true;
  }

  // One control bit into `bit`; false when the stream has run out.
  bool bit(uint32_t& bit) {
    if (left == 0 && !refill()) return false;
    bit = tag >> 31;
    tag <<= 1;
    --left;
    return true;
  }

  // A gamma number (>= 2). False when the stream runs out or the number does
  // not end within 32 bits.
  bool gamma(uint32_t& out) {
    const uint16_t e = kGamma.e[tag >> 24];
    const int used = e & 0xFF;
    if (used != 0 && used <= left) {
      out = e >> 8;
      tag <<= used;
      left -= used;
      return true;
    }
    return gamma_slow(out);
  }

  bool gamma_slow(uint32_t& out) {
    uint64_t v = 1;
    for (;;) {
      uint32_t d, c;
      if (!bit(d) || !bit(c)) return false;
      v = 2 * v + d;
      if (v > 0xFFFFFFFFu) return false;
      if (!c) break;
    }
    out = uint32_t(v);
    return true;
  }
};

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// Copies `len` bytes from `d - off` to `d` in increasing order (overlap repeats).
// The caller has checked that [d - off, d + len) lies inside the output.
inline void copy_match(uint8_t* d, uint32_t off, uint32_t len, const uint8_t* out_end) {
  const uint8_t* s = d - off;
  if (off >= 8 && size_t(out_end - d) >= size_t(len) + 8) {
    // Eight bytes at a time; each load reads bytes that are already final
    // because off >= 8. May write up to 7 bytes past the match, inside the
    // output, which later tokens overwrite.
    uint8_t* const e = d + len;
    do {
      store64(d, load64(s));
      d += 8;
      s += 8;
    } while (d < e);
    return;
  }
  if (off == 1) {
    std::memset(d, *s, len);
    return;
  }
  if (off >= len) {
    std::memcpy(d, s, len);
    return;
  }
  // Overlapping with a short period: the bytes [s, d) repeat; copy them in
  // chunks that double each time.
  while (len > 0) {
    const uint32_t chunk = uint32_t(d - s) < len ? uint32_t(d - s) : len;
    std::memcpy(d, s, chunk);
    d += chunk;
    len -= chunk;
  }
}

}  // namespace

int64_t unpack(const uint8_t* src, size_t src_size, uint8_t* dst, uint32_t n) {
  if (n == 0) return 0;
  if (src_size == 0) return -1;
  Bits br{src + 1, src + src_size};
  uint8_t* d = dst;
  uint8_t* const end = dst + n;
  *d++ = src[0];

  while (d < end) {
    if (br.left == 0 && !br.refill()) return -1;
    if ((br.tag >> 31) == 0) {
      // A run of literal bits: as many as there are leading zeros among the
      // bits left (all of them when the rest of the tag word is zero).
      uint32_t k = br.tag ? uint32_t(__builtin_clz(br.tag)) : 32u;
      if (k > uint32_t(br.left)) k = uint32_t(br.left);
      const size_t room = size_t(end - d);
      if (k > room) k = uint32_t(room);
      if (size_t(br.end - br.p) < k) return -1;
      std::memcpy(d, br.p, k);
      d += k;
      br.p += k;
      br.tag <<= k;  // k <= 16 here, so the shift is defined
      br.left -= int(k);
      continue;
    }
    br.tag <<= 1;
    --br.left;

    uint32_t g;
    if (!br.gamma(g)) return -1;
    const uint64_t len = uint64_t(g) + 2;
    if (!br.gamma(g)) return -1;
    if (br.p == br.end) return -1;
    const uint64_t off = (uint64_t(g) - 2) * 256 + *br.p++ + 1;
    if (off > uint64_t(d - dst) || len > uint64_t(end - d)) return -1;
    copy_match(d, uint32_t(off), uint32_t(len), end);
    d += len;
  }
  return int64_t(n);
}

}  // namespace cl::image
