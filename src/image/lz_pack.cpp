// The LZ packer: the exact inverse of unpack().
//
// Parsing is optimal over the candidate matches in a cost model counted in
// bits: a literal costs 9 (control bit + byte); a match of length L at offset
// o costs 1 + gamma(L - 2) + gamma((o - 1) / 256 + 2) + 8, where a gamma
// number v takes 2 * floor(log2 v) bits. With no state in the format (no
// repeated offsets) these costs add up exactly, so a forward dynamic program
// over positions finds the cheapest token sequence for the candidates given.
//
// Candidates come from binary trees of all earlier positions (the window is
// the whole input), one tree per hash of the first four bytes: for each
// position, every length from 4 up to the longest match, each with the
// nearest offset the tree search saw for it. The search is bounded (kCycles
// nodes), and a match of kNiceLen bytes or more is taken at once, whole, so
// long runs of one byte stay fast.
//
// The trees of different hash values share nothing, so the match search is
// split over worker threads by hash value; they fill chunks of match lists
// that the parse consumes as they become ready. The result does not depend
// on the number of threads.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <thread>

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

// The trees of one worker: the hash values in its share of the head table,
// and the nodes of the positions it has put in, in the order it did so.
// Nothing here is touched by another worker.
class Forest {
 public:
  Forest(const uint8_t* data, uint32_t n, uint32_t* head, size_t expect)
      : d_(data), n_(n), head_(head) {
    nodes_.reserve(expect);
  }

  // Inserts `pos` (hash value h) into its tree and lists the matches found on
  // the way: strictly increasing lengths (>= 4), each with the nearest offset
  // seen for it. Returns the number of matches.
  uint32_t find(uint32_t pos, uint32_t h, Match* out) {
    const uint32_t limit = std::min(kNiceLen, n_ - pos);
    const uint8_t* cur = d_ + pos;
    const uint32_t me = uint32_t(nodes_.size());
    nodes_.push_back({pos, {kNone, kNone}});
    uint32_t cand = head_[h];
    head_[h] = me;
    uint32_t* ptr0 = &nodes_[me].child[1];  // where larger strings hang
    uint32_t* ptr1 = &nodes_[me].child[0];  // where smaller strings hang
    uint32_t len0 = 0, len1 = 0, best = kMinMatch - 1, count = 0;
    for (uint32_t cycles = kCycles;; --cycles) {
      if (cand == kNone || cycles == 0) {
        *ptr0 = *ptr1 = kNone;
        break;
      }
      Node& node = nodes_[cand];
      const uint8_t* pb = d_ + node.pos;
      uint32_t len = std::min(len0, len1);
      if (pb[len] == cur[len]) {
        len = extend(pb, cur, len + 1, limit);
        if (len > best) {
          best = len;
          out[count++] = {len, pos - node.pos};
          if (len == limit) {
            // Equal up to the limit: the node's subtrees take its place.
            *ptr1 = node.child[0];
            *ptr0 = node.child[1];
            break;
          }
        }
      }
      if (pb[len] < cur[len]) {
        *ptr1 = cand;
        ptr1 = &node.child[1];
        cand = *ptr1;
        len1 = len;
      } else {
        *ptr0 = cand;
        ptr0 = &node.child[0];
        cand = *ptr0;
        len0 = len;
      }
    }
    return count;
  }

 private:
  struct Node {
    uint32_t pos;
    uint32_t child[2];  // smaller, larger
  };
  const uint8_t* d_;
  uint32_t n_;
  uint32_t* head_;
  std::vector<Node> nodes_;
};

// Match lists of kChunk consecutive positions, at most kMaxMatches each (the
// longest ones; a longer match also serves the shorter lengths).
// Each position's list fills two cache lines of its own, so that workers
// writing neighbouring positions do not share lines.
constexpr uint32_t kChunk = 8192;
constexpr uint32_t kMaxMatches = 15;
constexpr uint32_t kBuffers = 3;

struct alignas(64) Slot {
  uint32_t count;
  uint32_t unused;
  Match m[kMaxMatches];
};
static_assert(sizeof(Slot) == 128);

struct Chunk {
  Slot slot[kChunk];
};

// Runs the match finder ahead of the parse, on worker threads when the input
// is large enough, else inline as the parse asks for chunks.
class Finder {
 public:
  Finder(const uint8_t* data, uint32_t n) : d_(data), n_(n), bufs_(new Chunk[kBuffers]) {
    chunks_ = (n + kChunk - 1) / kChunk;
    unsigned hw = std::thread::hardware_concurrency();
    uint32_t k = hw > 1 ? std::min(4u, hw - 1) : 1;
    if (n < 2 * kChunk) k = 1;
    uint32_t bits = 12;
    while (bits < 20 && (1u << bits) < n) ++bits;
    hash_bits_ = bits;
    head_.reset(new uint32_t[size_t(1) << bits]);
    std::fill(head_.get(), head_.get() + (size_t(1) << bits), kNone);
    for (uint32_t w = 0; w < k; ++w) forests_.emplace_back(data, n, head_.get(), n / k + n / (4 * k) + 64);
    done_.reset(new std::atomic<uint32_t>[k]);
    for (uint32_t w = 0; w < k; ++w) done_[w] = 0;
    workers_ = k;
    if (k > 1) {
      try {
        for (uint32_t w = 0; w < k; ++w) threads_.emplace_back([this, w] { work(w); });
      } catch (...) {
        // Run inline instead, from fresh trees.
        stop_threads();
        threads_.clear();
        std::fill(head_.get(), head_.get() + (size_t(1) << bits), kNone);
        forests_.clear();
        forests_.emplace_back(data, n, head_.get(), n + 64);
        workers_ = 1;
        done_[0] = 0;
        stop_ = false;
        consumed_ = 0;
      }
    }
  }
  ~Finder() { stop_threads(); }

  // Chunk c, filled; chunks before it may be reused from now on.
  const Chunk& get(uint32_t c) {
    consumed_.store(c);
    consumed_.notify_all();
    if (threads_.empty()) {
      while (next_ <= c) fill(bufs_[next_ % kBuffers], next_, 0, 1), ++next_;
    } else {
      for (uint32_t w = 0; w < workers_; ++w)
        for (uint32_t v = done_[w].load(); v <= c; v = done_[w].load()) done_[w].wait(v);
    }
    return bufs_[c % kBuffers];
  }

 private:
  // Fills chunk c with the lists of the positions whose hash value falls in
  // this worker's share (a contiguous range of the head table).
  void fill(Chunk& ch, uint32_t c, uint32_t worker, uint32_t k) {
    Match tmp[kNiceLen + 1];
    Forest& forest = forests_[worker];
    const uint32_t first = c * kChunk, last = std::min(n_, first + kChunk);
    const int shift = 32 - int(hash_bits_);
    for (uint32_t p = first; p < last; ++p) {
      Slot& slot = ch.slot[p - first];
      if (n_ - p < kMinMatch) {
        if (worker == 0) slot.count = 0;
        continue;
      }
      const uint32_t h = (load32(d_ + p) * 2654435761u) >> shift;
      if (k > 1 && uint32_t((uint64_t(h) * k) >> hash_bits_) != worker) continue;
      uint32_t cnt = forest.find(p, h, tmp);
      const uint32_t skip = cnt > kMaxMatches ? cnt - kMaxMatches : 0;
      cnt -= skip;
      std::memcpy(slot.m, tmp + skip, cnt * sizeof(Match));
      slot.count = cnt;
    }
  }

  void work(uint32_t w) {
    for (uint32_t c = 0; c < chunks_; ++c) {
      for (uint32_t v = consumed_.load(); c >= v + kBuffers; v = consumed_.load()) {
        if (stop_.load()) return;
        consumed_.wait(v);
      }
      // The buffer is free once every worker has finished the chunk that
      // used it before (a slower one may still be writing it).
      if (c >= kBuffers) {
        for (uint32_t o = 0; o < workers_; ++o)
          for (uint32_t v = done_[o].load(); v <= c - kBuffers; v = done_[o].load()) {
            if (stop_.load()) return;
            done_[o].wait(v);
          }
      }
      if (stop_.load()) return;
      fill(bufs_[c % kBuffers], c, w, workers_);
      done_[w].store(c + 1);
      done_[w].notify_all();
    }
  }

  void stop_threads() {
    stop_.store(true);
    consumed_.store(0xFFFFFFF0u);
    consumed_.notify_all();
    for (uint32_t w = 0; w < workers_; ++w) {  // wake workers waiting for each other
      done_[w].fetch_add(0x40000000u);
      done_[w].notify_all();
    }
    for (auto& t : threads_)
      if (t.joinable()) t.join();
  }

  const uint8_t* d_;
  uint32_t n_;
  uint32_t hash_bits_ = 12;
  std::unique_ptr<uint32_t[]> head_;  // per hash value: the newest node, kNone when empty
  std::vector<Forest> forests_;
  uint32_t chunks_ = 0;
  uint32_t workers_ = 1;
  uint32_t next_ = 0;  // inline mode: the next chunk to fill
  std::unique_ptr<Chunk[]> bufs_;
  std::unique_ptr<std::atomic<uint32_t>[]> done_;  // chunks each worker has filled
  std::atomic<uint32_t> consumed_{0};              // chunks below it are free again
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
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

  Finder finder(data, n);
  const Chunk* chunk = &finder.get(0);
  uint32_t chunk_no = 0;

  // Price and length part of a match key, by length.
  uint64_t len_key[kNiceLen + 1];
  for (uint32_t l = 0; l <= kNiceLen; ++l)
    len_key[l] = l >= kMinMatch ? node_key(gamma_bits(l - 2), l, 0) : 0;

  std::unique_ptr<uint64_t[]> nodes(new uint64_t[std::min<size_t>(n, kBlock) + kNiceLen + 1]);
  std::vector<Match> tokens;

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
      if (i / kChunk != chunk_no) {
        chunk_no = i / kChunk;
        chunk = &finder.get(chunk_no);
      }
      const Slot& slot = chunk->slot[i % kChunk];
      const uint32_t cnt = slot.count;
      const Match* found = slot.m;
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
      uint64_t* const at = nodes.get() + rel;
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
