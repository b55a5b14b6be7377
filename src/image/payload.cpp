// Open payload and the content arena.

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "image/payload.h"
#include "platform/platform.h"

namespace cl::image {
namespace {

struct Held {
  uint8_t* data;
  uint64_t bytes;  // its share of the content budget
};
std::mutex g_arena_mutex;
std::vector<Held> g_arena;  // calloc'd content buffers, freed when released or at shutdown

uint32_t read_u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void report(const std::string& what, const std::string& block, const std::string& field,
            const std::string& why) {
  if (!what.empty())
    plat::warn(block, field, what + ": damaged packed payload (" + why + "), left out");
}

}  // namespace

// The most bytes a stream of `s` bytes can unpack to. After the first byte
// (one output byte, no control bit) there are at most 8 * (s - 1) bits. A
// literal costs 9 of them for one byte. A match costs at least 13 (control
// bit, two gammas of at least two bits each, the offset byte) and its length
// gamma can take at most bits - 11 of them, so with G = the number of
// (data, continue) pairs that fit (at most 31), one match yields at most
// 2^(G+1) + 1 bytes. Hence out <= 1 + max(bits / 9, bits / 13 * (2^(G+1) + 1)).
// The bound matters only for tiny areas: from 10 stream bytes on it exceeds
// kMaxUnpacked, which then is the limit.
uint64_t max_unpacked_for_stream(size_t s) {
  if (s == 0) return 0;
  if (s > (uint64_t(1) << 40)) return uint64_t(1) << 62;
  const uint64_t bits = 8 * uint64_t(s - 1);
  uint64_t best = bits / 9;
  if (bits >= 13) {
    uint64_t pairs = (bits - 11) / 2;
    if (pairs > 31) pairs = 31;
    const uint64_t per_match = (uint64_t(1) << (pairs + 1)) + 1;
    const uint64_t matches = bits / 13;
    const uint64_t limit = uint64_t(1) << 61;
    const uint64_t m = matches > limit / per_match ? limit : matches * per_match;
    if (m > best) best = m;
  }
  return 1 + best;
}

Content open_payload(const uint8_t* area, size_t area_size, size_t current_len,
                     const std::string& what, const std::string& block, const std::string& field) {
  Content c;
  if (area == nullptr) {
    c.size = 0;
    return c;
  }
  if (area_size < 4 || std::memcmp(area, "ZEVA", 4) != 0) {
    c.data = area;
    c.size = current_len < area_size ? current_len : area_size;
    return c;
  }
  c.packed = true;
  c.ok = false;
  if (area_size < 8) {
    report(what, block, field, "no room for the unpacked size");
    return c;
  }
  const uint32_t n = read_u32(area + 4);
  const size_t stream = area_size - 8;
  if (n > kMaxUnpacked) {
    report(what, block, field, "unpacked size " + std::to_string(n) + " above 64 MiB");
    return c;
  }
  if (n > max_unpacked_for_stream(stream)) {
    report(what, block, field,
           "unpacked size " + std::to_string(n) + " more than the area can hold");
    return c;
  }
  const uint64_t share = uint64_t(n) + 4;
  if (!plat::content_take(share)) {
    if (!what.empty())
      plat::warn(block, field,
                 what + ": unpacked size " + std::to_string(n) + " would pass the " +
                     plat::content_budget_text() + " budget for decoded content, left out");
    return c;
  }
  auto* buf = static_cast<uint8_t*>(std::calloc(size_t(n) + 4, 1));
  if (buf == nullptr) {
    plat::content_give(share);
    report(what, block, field, "out of memory for " + std::to_string(n) + " bytes");
    return c;
  }
  if (unpack(area + 8, stream, buf, n) != int64_t(n)) {
    std::free(buf);
    plat::content_give(share);
    report(what, block, field, "the stream is broken");
    return c;
  }
  try {
    std::lock_guard<std::mutex> lock(g_arena_mutex);
    g_arena.push_back({buf, share});
  } catch (const std::bad_alloc&) {
    std::free(buf);
    plat::content_give(share);
    report(what, block, field, "out of memory");
    return c;
  }
  c.data = buf;
  c.size = n;
  c.ok = true;
  return c;
}

void release_content(Content& c) {
  if (c.packed && c.data != nullptr) {
    std::lock_guard<std::mutex> lock(g_arena_mutex);
    for (size_t i = 0; i < g_arena.size(); ++i) {
      if (g_arena[i].data != c.data) continue;
      std::free(g_arena[i].data);
      plat::content_give(g_arena[i].bytes);
      g_arena[i] = g_arena.back();
      g_arena.pop_back();
      break;
    }
  }
  c = Content{};
}

void free_all_content() {
  std::lock_guard<std::mutex> lock(g_arena_mutex);
  for (const Held& h : g_arena) {
    std::free(h.data);
    plat::content_give(h.bytes);
  }
  g_arena.clear();
}

size_t content_buffer_count() {
  std::lock_guard<std::mutex> lock(g_arena_mutex);
  return g_arena.size();
}

}  // namespace cl::image
