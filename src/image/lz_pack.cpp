// The LZ packer: the exact inverse of unpack().
//
// Parsing is optimal over the candidate matches in a cost model counted in
// bits: a literal costs 9 (control bit + byte); a match of length L at offset
// o costs 1 + gamma(L - 2) + gamma((o - 1) / 256 + 2) + 8, where a gamma
// number v takes 2 * floor(log2 v) bits. With no state in the format (no
// repeated offsets) these costs add up exactly, so a forward dynamic program
// over positions finds the cheapest token sequence for the candidates given.
//
// Candidates come from a binary tree of all earlier positions (the window is
// the whole input): for each position, every length from 4 up to the longest
// match, each with the nearest offset the tree search saw for it. The search
// is bounded (kCycles nodes), and a match of kNiceLen bytes or more is taken
// at once, whole, so long runs of one byte cost one tree step per position.

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "image/payload.h"

namespace cl::image {
namespace {

constexpr uint32_t kMinMatch = 4;
constexpr uint32_t kNiceLen = 256;   // matches this long are taken greedily
constexpr uint32_t kCycles = 48;     // tree nodes visited per position
constexpr uint32_t kBlock = 1u << 18; // positions per optimisation block
constexpr uint32_t kNone = 0xFFFFFFFFu;

inline uint32_t load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

inline uint32_t log2u(uint32_t v) { return 31u - uint32_t(__builtin_clz(v)); }
inline uint32_t gamma_bits(uint32_t v) { return 2 * log2u(v); }
inline uint32_t offset_bits(uint32_t off) { return gamma_bits(((off - 1) >> 8) + 2) + 8; }

// Length of the common prefix of a and b, at most `limit`, counting from `from`.
inline uint32_t extend(const uint8_t* a, const uint8_t* b, uint32_t from, uint32_t limit) {
  uint32_t len = from;
  while (len + 8 <= limit) {
    const uint64_t x = load64(a + len) ^ load64(b + len);
    if (x) return len + uint32_t(__builtin_ctzll(x)) / 8;
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

struct Match {
  uint32_t len;
  uint32_t off;
};

class MatchFinder {
 public:
  MatchFinder(const uint8_t* data, uint32_t n) : d_(data), n_(n) {
    uint32_t bits = 12;
    while (bits < 20 && (1u << bits) < n) ++bits;
    hash_shift_ = 32 - bits;
    head_.assign(size_t(1) << bits, kNone);
    son_.resize(size_t(n) * 2);
  }

  // Inserts `pos` into the tree and, when `out` is given, lists the matches
  // found on the way: strictly increasing lengths (>= 4), each with the
  // nearest offset seen for it. Returns the number of matches.
  uint32_t find(uint32_t pos, Match* out) {
    const uint32_t limit = std::min(kNiceLen, n_ - pos);
    if (limit < kMinMatch) return 0;
    const uint8_t* cur = d_ + pos;
    // The tree walk is bound by memory latency: fetch the hash slot of a
    // position a little ahead, and the root node and its bytes of a nearer one.
    if (pos + 32 + 4 <= n_) __builtin_prefetch(&head_[hash(cur + 32)]);
    if (pos + 8 + 4 <= n_) {
      const uint32_t c = head_[hash(cur + 8)];
      if (c != kNone) {
        __builtin_prefetch(&son_[size_t(c) * 2]);
        __builtin_prefetch(d_ + c + 8);
      }
    }
    const uint32_t h = hash(cur);
    uint32_t cand = head_[h];
    head_[h] = pos;
    uint32_t* ptr0 = &son_[size_t(pos) * 2 + 1];  // where larger strings hang
    uint32_t* ptr1 = &son_[size_t(pos) * 2];      // where smaller strings hang
    uint32_t len0 = 0, len1 = 0, best = kMinMatch - 1, count = 0;
    for (uint32_t cycles = kCycles;; --cycles) {
      if (cand == kNone || cycles == 0) {
        *ptr0 = *ptr1 = kNone;
        break;
      }
      const uint8_t* pb = d_ + cand;
      uint32_t len = std::min(len0, len1);
      if (pb[len] == cur[len]) {
        len = extend(pb, cur, len + 1, limit);
        if (len > best) {
          best = len;
          if (out) out[count++] = {len, pos - cand};
          if (len == limit) {
            // Equal up to the limit: cand's subtrees take its place.
            *ptr1 = son_[size_t(cand) * 2];
            *ptr0 = son_[size_t(cand) * 2 + 1];
            break;
          }
        }
      }
      if (pb[len] < cur[len]) {
        *ptr1 = cand;
        ptr1 = &son_[size_t(cand) * 2 + 1];
        cand = *ptr1;
        len1 = len;
      } else {
        *ptr0 = cand;
        ptr0 = &son_[size_t(cand) * 2];
        cand = *ptr0;
        len0 = len;
      }
    }
    return count;
  }

 private:
  uint32_t hash(const uint8_t* p) const { return (load32(p) * 2654435761u) >> hash_shift_; }

  const uint8_t* d_;
  uint32_t n_;
  uint32_t hash_shift_;
  std::vector<uint32_t> head_;
  std::vector<uint32_t> son_;
};

// Writes tokens in the order unpack() reads them: a tag word is reserved at
// the output position the moment a bit is needed and none is left.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  void bit(uint32_t b) {
    if (left_ == 0) {
      tag_pos_ = out_.size();
      out_.push_back(0);
      out_.push_back(0);
      left_ = 16;
      tag_ = 0;
    }
    --left_;
    tag_ |= uint16_t(b << left_);
    out_[tag_pos_] = uint8_t(tag_);
    out_[tag_pos_ + 1] = uint8_t(tag_ >> 8);
  }
  void byte(uint8_t b) { out_.push_back(b); }
  void gamma(uint32_t v) {  // v >= 2
    for (int i = int(log2u(v)) - 1; i >= 0; --i) {
      bit((v >> i) & 1);
      bit(i > 0 ? 1 : 0);
    }
  }
  void literal(uint8_t b) {
    bit(0);
    byte(b);
  }
  void match(uint32_t len, uint32_t off) {
    bit(1);
    gamma(len - 2);
    gamma(((off - 1) >> 8) + 2);
    byte(uint8_t((off - 1) & 0xFF));
  }

 private:
  std::vector<uint8_t>& out_;
  size_t tag_pos_ = 0;
  uint16_t tag_ = 0;
  int left_ = 0;
};

// A position's best way in, as one 64-bit key so that relaxing is a plain
// minimum: price in bits from the block start (22 bits: a block of kBlock
// positions never costs more than 9 bits each), then the token length
// (9 bits, 1 = literal), then the offset (32 bits).
constexpr int kPriceShift = 41;
constexpr uint64_t kUnreached = ~uint64_t(0);
static_assert(9ull * (kBlock + kNiceLen + 1) + 128 < (1ull << (64 - kPriceShift)));
static_assert(kNiceLen < 512);
inline uint64_t node_key(uint32_t price, uint32_t len, uint32_t off) {
  return uint64_t(price) << kPriceShift | uint64_t(len) << 32 | off;
}

}  // namespace

std::vector<uint8_t> pack_stream(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  if (size == 0) return out;
  if (size > 0xFFFFFFF0u) throw std::length_error("pack_stream: input above 4 GiB");
  const uint32_t n = uint32_t(size);
  out.reserve(size / 2 + 64);
  BitWriter bw(out);
  bw.byte(data[0]);
  if (n == 1) return out;

  MatchFinder mf(data, n);
  mf.find(0, nullptr);

  // Price and length part of a match key, by length.
  uint64_t len_key[kNiceLen + 1];
  for (uint32_t l = 0; l <= kNiceLen; ++l)
    len_key[l] = l >= kMinMatch ? node_key(gamma_bits(l - 2), l, 0) : 0;

  std::vector<uint64_t> nodes(std::min<size_t>(n, kBlock) + kNiceLen + 1);
  std::vector<Match> tokens;
  Match found[kNiceLen + 1];

  uint32_t start = 1;  // first position of the current block
  while (start < n) {
    const uint32_t block_end = std::min(n, start + kBlock);
    nodes[0] = 0;
    uint32_t ready = 0;  // nodes[0..ready] are initialised

    uint32_t i = start;
    Match long_match{0, 0};
    for (; i < block_end; ++i) {
      const uint32_t rel = i - start;
      const uint32_t base = uint32_t(nodes[rel] >> kPriceShift);
      const uint32_t cnt = mf.find(i, found);
      if (cnt && found[cnt - 1].len == kNiceLen) {
        // Long match: extend it as far as it goes and take it whole.
        const uint32_t off = found[cnt - 1].off;
        long_match = {extend(data + i - off, data + i, kNiceLen, n - i), off};
        break;
      }
      const uint32_t reach = rel + (cnt ? found[cnt - 1].len : 1);
      while (ready < reach) nodes[++ready] = kUnreached;
      nodes[rel + 1] = std::min(nodes[rel + 1], node_key(base + 9, 1, 0));
      uint32_t l = kMinMatch;
      uint64_t* const at = nodes.data() + rel;
      for (uint32_t m = 0; m < cnt; ++m) {
        const uint64_t head = node_key(base + 1 + offset_bits(found[m].off), 0, found[m].off);
        for (const uint32_t e = found[m].len; l <= e; ++l) at[l] = std::min(at[l], head + len_key[l]);
      }
    }

    // Trace the cheapest path back from i and write it.
    tokens.clear();
    for (uint32_t rel = i - start; rel > 0;) {
      const uint32_t len = uint32_t(nodes[rel] >> 32) & 511;
      tokens.push_back({len, uint32_t(nodes[rel])});
      rel -= len;
    }
    uint32_t pos = start;
    for (auto it = tokens.rbegin(); it != tokens.rend(); ++it) {
      if (it->len == 1)
        bw.literal(data[pos]);
      else
        bw.match(it->len, it->off);
      pos += it->len;
    }
    if (long_match.len) {
      bw.match(long_match.len, long_match.off);
      // Positions inside the match go into the tree, except the middle of a
      // very long one: later data finds the same bytes at its two ends.
      const uint32_t len = long_match.len;
      for (uint32_t k = 1; k < len; ++k) {
        if (k == 4 * kNiceLen && len > 8 * kNiceLen) k = len - 4 * kNiceLen;
        mf.find(i + k, nullptr);
      }
      i += long_match.len;
    }
    start = i;
  }
  return out;
}

std::vector<uint8_t> pack_payload(const uint8_t* data, size_t size) {
  if (size > kMaxUnpacked) throw std::length_error("pack_payload: input above 64 MiB");
  std::vector<uint8_t> stream = pack_stream(data, size);
  const uint32_t n = uint32_t(size);
  std::vector<uint8_t> out(stream.size() + 8);
  const uint8_t head[8] = {'Z', 'E', 'V', 'A', uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16),
                           uint8_t(n >> 24)};
  std::memcpy(out.data(), head, 8);
  if (!stream.empty()) std::memcpy(out.data() + 8, stream.data(), stream.size());
  return out;
}

}  // namespace cl::image
