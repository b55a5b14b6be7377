// The LZ packer: the exact inverse of unpack().
//
// Parsing is optimal over the candidate matches in a cost model counted in
// bits: a literal costs 9 (control bit + byte); a match of length L at offset
// o costs 1 + gamma(L - 2) + gamma((o - 1) / 256 + 2) + 8, where a gamma
// number v takes 2 * floor(log2 v) bits. With no state in the format (no
// repeated offsets) these costs add up exactly, so a forward dynamic program
// over positions finds the cheapest token sequence for the candidates given.
//
// Candidates come from binary trees of earlier positions (the window is the
// whole input), one tree per hash of the first four bytes, all kept in one
// array indexed by position. The search at a position puts it into its tree
// and lists on the way every length from 4 up to the longest match, each with
// the nearest offset seen for it. It is bounded (kCycles nodes), and a match
// of kNiceLen bytes or more is taken at once, whole: the parse closes its
// block there and goes on after the match, and the positions the match covers
// are neither searched nor put into the trees (what follows copies what the
// trees already hold, at a somewhat larger offset).
//
// Speed: the search is latency-bound, a few nodes per position; the order
// test at a node comes out of the same eight-byte load that measures the
// common prefix. The arrays (trees, hash heads, parse nodes) are reused by
// later calls on the same thread, since first-touch page faults cost as much
// as the search on large inputs; only up to kKeepBytes stays allocated.
//
// Everything runs on the calling thread: the stream depends on the input only.

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "image/payload.h"

namespace cl::image {
namespace {

constexpr uint32_t kMinMatch = 4;
constexpr uint32_t kNiceLen = 64;                // matches this long are taken greedily
constexpr uint32_t kCycles = 24;                 // tree nodes visited per position
constexpr uint32_t kBlock = 1u << 18;            // positions per optimisation block
constexpr size_t kKeepBytes = size_t(24) << 20;  // workspace kept between calls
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

// An array that keeps its storage between uses; contents are not kept.
template <typename T>
class Scratch {
 public:
  T* get(size_t n) {
    if (n > size_) {
      p_.reset();
      size_ = 0;
      p_.reset(new T[n]);
      size_ = n;
    }
    return p_.get();
  }
  size_t bytes() const { return size_ * sizeof(T); }
  void release() {
    p_.reset();
    size_ = 0;
  }

 private:
  std::unique_ptr<T[]> p_;
  size_t size_ = 0;
};

struct Workspace {
  Scratch<uint32_t> child, head;
  Scratch<uint64_t> nodes;
  void trim() {
    if (child.bytes() + head.bytes() + nodes.bytes() <= kKeepBytes) return;
    child.release();
    head.release();
    nodes.release();
  }
};
thread_local Workspace t_work;

// Binary trees of positions by the bytes that follow them, one per hash value.
// child[2p] holds the smaller strings below position p, child[2p + 1] the
// larger ones. Only the entries of positions put in are ever read.
class Trees {
 public:
  Trees(const uint8_t* data, uint32_t n, Workspace& w) : d_(data), n_(n) {
    child_ = w.child.get(2 * size_t(n));
    uint32_t bits = 10;
    while (bits < 20 && (1u << bits) < n) ++bits;
    shift_ = 32 - int(bits);
    head_ = w.head.get(size_t(1) << bits);
    std::fill(head_, head_ + (size_t(1) << bits), kNone);
  }

  uint32_t hash(const uint8_t* p) const { return (load32(p) * 2654435761u) >> shift_; }

  // Puts `pos` into its tree, comparing at most `limit` bytes and visiting at
  // most `cycles` nodes, and lists the matches met on the way: strictly
  // increasing lengths (>= 4), each with the nearest offset seen for it.
  // Returns how many.
  uint32_t insert(uint32_t pos, uint32_t limit, uint32_t cycles, Match* out) {
    const uint8_t* cur = d_ + pos;
    limit = std::min(limit, n_ - pos);
    const uint32_t h = hash(cur);
    if (pos + 8 < n_) __builtin_prefetch(&head_[hash(cur + 4)]);  // a few searches ahead
    uint32_t cand = head_[h];
    head_[h] = pos;
    uint32_t* const child = child_;
    // ptr[1]: where the next smaller string hangs, ptr[0]: the next larger
    // one; lens[]: how far the strings on that side are known to agree with
    // cur (so every string between them does too).
    uint32_t* ptr[2] = {&child[2 * pos + 1], &child[2 * pos]};
    uint32_t lens[2] = {0, 0};
    uint32_t best = kMinMatch - 1, count = 0;
    for (;; --cycles) {
      if (cand == kNone || cycles == 0) {
        *ptr[0] = *ptr[1] = kNone;
        break;
      }
      const uint8_t* pb = d_ + cand;
      const uint32_t from = std::min(lens[0], lens[1]);
      uint32_t len;
      bool smaller;  // the candidate sorts below cur
      uint64_t wa = 0, wb = 0;
      if (from + 8 <= limit) wa = load64(pb + from), wb = load64(cur + from);
      if (wa != wb) {
        // The usual case: they part within the next eight bytes, and the
        // first byte that differs decides the order.
        len = from + uint32_t(__builtin_ctzll(wa ^ wb)) / 8;
        smaller = __builtin_bswap64(wa) < __builtin_bswap64(wb);
      } else {
        len = extend(pb, cur, from, limit);
        smaller = len < limit && pb[len] < cur[len];
      }
      if (len > best) {
        best = len;
        out[count++] = {len, pos - cand};
        if (len == limit) {
          // Equal up to the limit: the node's subtrees take its place.
          *ptr[1] = child[2 * cand];
          *ptr[0] = child[2 * cand + 1];
          break;
        }
      }
      // Smaller than cur: it hangs on the smaller side, and its larger
      // subtree is searched next; and the other way round.
      if (smaller) {
        *ptr[1] = cand;
        ptr[1] = &child[2 * cand + 1];
        lens[1] = len;
        cand = *ptr[1];
      } else {
        *ptr[0] = cand;
        ptr[0] = &child[2 * cand];
        lens[0] = len;
        cand = *ptr[0];
      }
    }
    return count;
  }

 private:
  const uint8_t* d_;
  uint32_t n_;
  int shift_ = 20;
  uint32_t* child_;
  uint32_t* head_;  // per hash value: the newest position, kNone when empty
};

// Writes tokens in the order unpack() reads them: a tag word is reserved at
// the output position the moment a bit is needed and none is left.
class BitWriter {
 public:
  explicit BitWriter(std::vector<uint8_t>& out) : out_(out) {}

  void bit(uint32_t b) {
    if (left_ == 0) {
      flush();
      tag_pos_ = out_.size();
      out_.push_back(0);
      out_.push_back(0);
      left_ = 16;
      tag_ = 0;
    }
    --left_;
    tag_ |= b << left_;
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
  // Stores the current tag word (also done when the next one is opened).
  void flush() {
    if (tag_pos_ == kNoTag) return;
    out_[tag_pos_] = uint8_t(tag_);
    out_[tag_pos_ + 1] = uint8_t(tag_ >> 8);
  }

 private:
  static constexpr size_t kNoTag = ~size_t(0);
  std::vector<uint8_t>& out_;
  size_t tag_pos_ = kNoTag;
  uint32_t tag_ = 0;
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

  Workspace& work = t_work;
  Trees trees(data, n, work);
  // Positions from `searchable` on have four bytes ahead and go into the trees.
  const uint32_t searchable = n - std::min(n, kMinMatch - 1);

  // Price and length part of a match key, by length.
  uint64_t len_key[kNiceLen + 1];
  for (uint32_t l = 0; l <= kNiceLen; ++l)
    len_key[l] = l >= kMinMatch ? node_key(gamma_bits(l - 2), l, 0) : 0;

  uint64_t* const nodes = work.nodes.get(std::min<size_t>(n, kBlock) + kNiceLen + 1);
  std::vector<Match> tokens;
  Match found[kNiceLen + 1];
  if (searchable > 0) trees.insert(0, kNiceLen, kCycles, found);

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
      const uint32_t cnt = i < searchable ? trees.insert(i, kNiceLen, kCycles, found) : 0;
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
      uint64_t* const at = nodes + rel;
      for (uint32_t m = 0; m < cnt; ++m) {
        const uint64_t head = node_key(base + 1 + offset_bits(found[m].off), 0, found[m].off);
        for (const uint32_t e = found[m].len; l <= e; ++l)
          at[l] = std::min(at[l], head + len_key[l]);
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
      i += long_match.len;
    }
    start = i;
  }
  bw.flush();
  work.trim();
  return out;
}

std::vector<uint8_t> pack_payload(const uint8_t* data, size_t size) {
  if (size > kMaxUnpacked) throw std::length_error("pack_payload: input above 64 MiB");
  std::vector<uint8_t> stream = pack_stream(data, size);
  const uint32_t n = uint32_t(size);
  std::vector<uint8_t> out(stream.size() + 8);
  const uint8_t head[8] = {
      'Z', 'E', 'V', 'A', uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
  std::memcpy(out.data(), head, 8);
  if (!stream.empty()) std::memcpy(out.data() + 8, stream.data(), stream.size());
  return out;
}

}  // namespace cl::image
