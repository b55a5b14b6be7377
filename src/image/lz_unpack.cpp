// The LZ unpacker: literals and back-references steered by control bits taken
// from 16-bit tag words (low byte first, bits used from bit 15 down), lengths
// and offsets in gamma code.
//
// Every stream read is checked against the end of the stream and every write
// against the end of the output; a stream that would break either bound, or
// that names an offset before the start of the output, is damaged (-1).
//
// Speed: while the stream and the output both have a wide margin left, a fast
// loop keeps the bit reader in registers and needs only the offset check per
// token: the current tag word sits left-aligned in a 64-bit register so that a
// run of literal bits is counted with one clz and copied as sixteen bytes, and
// a match header is decoded from one 64-bit window over the bits left and the
// next four tag words (one 8-byte load), each gamma of up to four pairs with
// one table lookup. Near the ends, and for headers that do not fit the window,
// a checked path takes one token at a time; only gammas longer than its window
// fall back to bit-by-bit reading.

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

// The four data bits of eight bits of gamma pairs.
struct Data4Table {
  uint8_t d[256];
  constexpr Data4Table() : d() {
    for (int i = 0; i < 256; ++i)
      d[i] = uint8_t((i >> 7 & 1) << 3 | (i >> 5 & 1) << 2 | (i >> 3 & 1) << 1 | (i >> 1 & 1));
  }
};
constexpr Data4Table kData4;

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
  if (size_t(out_end - d) >= size_t(len) + 8) {
    if (off >= 8) {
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
    if (len <= 32) {
      for (uint32_t i = 0; i < len; ++i) d[i] = s[i];
      return;
    }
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

// Gathers the bits at odd positions of x (bit 1, 3, 5, ...) into the low half.
inline uint64_t odd_bits(uint64_t x) {
  x = (x >> 1) & 0x5555555555555555ull;
  x = (x | x >> 1) & 0x3333333333333333ull;
  x = (x | x >> 2) & 0x0F0F0F0F0F0F0F0Full;
  x = (x | x >> 4) & 0x00FF00FF00FF00FFull;
  x = (x | x >> 8) & 0x0000FFFF0000FFFFull;
  x = (x | x >> 16) & 0x00000000FFFFFFFFull;
  return x;
}

// Decodes a gamma number at the top of the window w (bits beyond `avail` are
// zero). Returns the number of bits it takes, 0 when it does not end within
// the available bits, or -1 when it cannot end within 32 bits of value.
inline int window_gamma(uint64_t w, int avail, uint64_t& v) {
  // Up to eight pairs: one or two lookups of eight bits.
  const uint16_t e1 = kGamma.e[w >> 56];
  if (e1 & 0xFF) {
    const int used = e1 & 0xFF;
    if (used > avail) return 0;
    v = e1 >> 8;
    return used;
  }
  const uint16_t e2 = kGamma.e[(w >> 48) & 0xFF];  // after four continuing pairs
  if (e2 & 0xFF) {
    const int used = 8 + (e2 & 0xFF);
    if (used > avail) return 0;
    const int pairs = (e2 & 0xFF) / 2;
    const uint32_t v2 = e2 >> 8;  // 1 followed by the pairs' data bits
    v = (uint64_t(16 | kData4.d[w >> 56]) << pairs) | (v2 ^ (1u << pairs));
    return used;
  }
  const uint64_t z = ~w & 0x5555555555555555ull;  // continue bits that are 0
  if (z == 0) return avail >= 64 ? -1 : 0;
  const int used = __builtin_clzll(z) + 1;
  if (used > avail) return 0;
  const int k = used / 2;
  if (k >= 32) return -1;
  v = (uint64_t(1) << k) | odd_bits(w >> (64 - used));
  return used;
}

// The token at the read position, with every read and write checked: one
// literal run or one match. Returns the new output position, or nullptr when
// the stream is damaged.
uint8_t* generic_token(Bits& br, uint8_t* d, const uint8_t* dst, uint8_t* const end) {
  if (br.left == 0 && !br.refill()) return nullptr;
  if ((br.tag >> 31) == 0) {
    // A run of literal bits: as many as there are leading zeros among the
    // bits left (all of them when the rest of the tag word is zero).
    uint32_t k = br.tag ? uint32_t(__builtin_clz(br.tag)) : 32u;
    if (k > uint32_t(br.left)) k = uint32_t(br.left);
    const size_t room = size_t(end - d);
    if (k > room) k = uint32_t(room);
    if (size_t(br.end - br.p) < k) return nullptr;
    std::memcpy(d, br.p, k);
    br.p += k;
    br.tag <<= k;  // k <= 16 here, so the shift is defined
    br.left -= int(k);
    return d + k;
  }
  uint64_t len, off;
  if (br.end - br.p >= 7) {
    // The whole match header (control bit, two gammas) is one run of bits
    // that continues into the tag words stored right here, with no byte in
    // between: decode it from a 64-bit window over the bits left and the
    // next three tag words, then consume what it took.
    const uint8_t* q = br.p;
    const int left = br.left;
    const uint64_t w = (uint64_t(br.tag) << 32) | (uint64_t(q[0] | q[1] << 8) << (48 - left)) |
                       (uint64_t(q[2] | q[3] << 8) << (32 - left)) |
                       (uint64_t(q[4] | q[5] << 8) << (16 - left));
    const int avail = left + 48;
    uint64_t g1 = 0, g2 = 0;
    const int u1 = window_gamma(w << 1, avail - 1, g1);
    const int u2 = u1 > 0 && u1 < 63 ? window_gamma(w << (1 + u1), avail - 1 - u1, g2) : 0;
    if (u1 < 0 || u2 < 0) return nullptr;
    if (u1 == 0 || u2 == 0) {
      // Rare: the two gammas take more than the window; read bit by bit.
      br.tag <<= 1;
      --br.left;
      uint32_t a, b;
      if (!br.gamma_slow(a) || !br.gamma_slow(b)) return nullptr;
      g1 = a;
      g2 = b;
    } else {
      const int used = 1 + u1 + u2;
      if (used <= left) {
        br.tag <<= used;  // used <= 16
        br.left = left - used;
      } else {
        const int words = (used - left + 15) / 16;
        br.p += 2 * words;
        br.left = left + 16 * words - used;
        br.tag = br.left ? uint32_t((w << used) >> 32) & ~(0xFFFFFFFFu >> br.left) : 0;
      }
    }
    len = g1 + 2;
    off = g2;
  } else {
    br.tag <<= 1;
    --br.left;
    uint32_t g;
    if (!br.gamma(g)) return nullptr;
    len = uint64_t(g) + 2;
    if (!br.gamma(g)) return nullptr;
    off = g;
  }
  if (br.p == br.end) return nullptr;
  off = (off - 2) * 256 + *br.p++ + 1;
  if (off > uint64_t(d - dst) || len > uint64_t(end - d)) return nullptr;
  copy_match(d, uint32_t(off), uint32_t(len), end);
  return d + len;
}

inline void copy16(uint8_t* d, const uint8_t* s) {
  uint8_t t[16];
  std::memcpy(t, s, 16);
  std::memcpy(d, t, 16);
}

// Four tag words at p as one left-aligned 64-bit run of bits: the first word
// in the top 16 bits, each word's bit 15 first.
inline uint64_t four_tag_words(const uint8_t* p) {
  const uint64_t v = load64(p);  // words 0..3 in the 16-bit lanes 0..3
  const uint64_t x = v << 32 | v >> 32;
  return (x & 0x0000FFFF0000FFFFull) << 16 | (x >> 16 & 0x0000FFFF0000FFFFull);
}

// Room the fast loop needs before each token: a token reads at most 2 + 16 +
// 8 + 1 stream bytes (tag word, literal run of up to 16 copied as 16, window
// of four tag words, offset byte) and writes at most 16 + 32 output bytes
// (the literal run and a match of up to 32 copied as 32).
constexpr ptrdiff_t kStreamMargin = 32;
constexpr ptrdiff_t kOutMargin = 64;

}  // namespace

int64_t unpack(const uint8_t* src, size_t src_size, uint8_t* dst, uint32_t n) {
  if (n == 0) return 0;
  if (src_size == 0) return -1;
  const uint8_t* p = src + 1;
  const uint8_t* const src_end = src + src_size;
  uint8_t* d = dst;
  uint8_t* const end = dst + n;
  *d++ = src[0];

  // The bit reader lives in locals while the fast loop runs: the bits left of
  // the current tag word, left-aligned at bit 63 with the rest zero, and how
  // many there are.
  uint64_t tag = 0;
  int left = 0;

  while (d < end) {
    // Fast loop: both the stream and the output have room for any token it
    // reads or copies unchecked, so only the offset needs checking per token
    // (and the length, for matches longer than 32 bytes). A match header that
    // does not fit its 64-bit window leaves it at a token boundary for the
    // checked path.
    while (__builtin_expect(src_end - p >= kStreamMargin && end - d >= kOutMargin, 1)) {
      {
        // A new tag word when none of the current one is left (selects, not
        // a branch: whether the word runs out is hard to predict).
        const uint64_t fresh = uint64_t(p[0] | p[1] << 8) << 48;
        const bool empty = left == 0;
        tag = empty ? fresh : tag;
        p += empty ? 2 : 0;
        left = empty ? 16 : left;
      }
      if ((tag >> 63) == 0) {
        // A run of literal bits, ended by the first 1 bit or by the end of
        // the bits left (the marker bit just below them).
        const int k = __builtin_clzll(tag | (uint64_t(1) << (63 - left)));
        copy16(d, p);
        d += k;
        p += k;
        tag <<= k;
        left -= k;
        if (left == 0) continue;
        // The next bit is a 1: a match follows.
      }
      const uint64_t w = tag | four_tag_words(p) >> left;
      uint64_t len, hi;
      int used;
      const uint16_t e1 = kGamma.e[(w >> 55) & 0xFF];
      const int u1 = e1 & 0xFF;
      uint16_t e2 = 0;
      int u2 = 0;
      if (__builtin_expect(u1 != 0, 1)) {
        e2 = kGamma.e[(w << (1 + u1)) >> 56];
        u2 = e2 & 0xFF;
      }
      if (__builtin_expect(u2 != 0, 1)) {
        // Both gammas end within four pairs: one lookup each.
        len = (e1 >> 8) + 2;
        hi = e2 >> 8;
        used = 1 + u1 + u2;  // 5 ... 17
      } else {
        // Longer gammas, still inside the 64 bits of the window; beyond
        // that, or beyond 32 bits of value, the checked path decides.
        uint64_t g1 = 0, g2 = 0;
        const int v1 = window_gamma(w << 1, 63, g1);
        if (v1 <= 0 || v1 > 60) break;
        const int v2 = window_gamma(w << (1 + v1), 63 - v1, g2);
        if (v2 <= 0 || 1 + v1 + v2 > 63) break;
        len = g1 + 2;
        hi = g2;
        used = 1 + v1 + v2;
      }
      const int words = (used - left + 15) >> 4;  // tag words the header reaches into (0 ... 4)
      const uint8_t* const q = p + 2 * words;
      const uint64_t off = (hi - 2) * 256 + *q + 1;
      if (__builtin_expect(off > uint64_t(d - dst), 0)) return -1;
      const int nleft = left + 16 * words - used;
      tag = (w << used) & ~(~uint64_t(0) >> nleft);
      // A header reaching into the fourth word leaves bits of it that the
      // window (64 bits from `left` on) cut off: take them from the word.
      if (words == 4 && nleft > 0) tag = uint64_t(q[-2] | q[-1] << 8) << (64 - nleft);
      left = nleft;
      p = q + 1;
      const uint8_t* s = d - off;
      if (__builtin_expect(off >= 16 && len <= 32, 1)) {
        copy16(d, s);
        copy16(d + 16, s + 16);
      } else if (off >= 16 && len + 16 <= uint64_t(end - d)) {
        // Sixteen bytes at a time, each load from bytes already final; may
        // write up to 15 bytes past the match, inside the output.
        uint8_t* o = d;
        uint8_t* const e = d + len;
        do {
          copy16(o, s);
          o += 16;
          s += 16;
        } while (o < e);
      } else {
        if (len > uint64_t(end - d)) return -1;
        copy_match(d, uint32_t(off), uint32_t(len), end);
      }
      d += len;
    }
    if (d >= end) break;

    Bits br{p, src_end, uint32_t(tag >> 32), left};
    d = generic_token(br, d, dst, end);
    if (!d) return -1;
    p = br.p;
    tag = uint64_t(br.tag) << 32;
    left = br.left;
  }
  return int64_t(n);
}

}  // namespace cl::image
