// The LZ unpacker against a plain reference written from the stream format:
// one bit at a time, every read and write checked. For every input both must
// agree on damage, and on the bytes when the stream is whole.
//
// Input: u32 LE target size (cut to 18 bits), then the stream. An input that
// starts with "ZEVA" is also opened as a packed payload.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "image/payload.h"

namespace {

struct RefBits {
  const uint8_t* p;
  const uint8_t* end;
  uint16_t tag = 0;
  int left = 0;

  bool bit(uint32_t& out) {
    if (left == 0) {
      if (end - p < 2) return false;
      tag = uint16_t(p[0] | p[1] << 8);
      p += 2;
      left = 16;
    }
    out = tag >> 15;
    tag = uint16_t(tag << 1);
    --left;
    return true;
  }

  // v = 1; then pairs of (data, continue) bits: v = 2v + data while continue
  // is 1. A value that needs more than 32 bits is damage.
  bool gamma(uint64_t& v) {
    v = 1;
    for (;;) {
      uint32_t d, c;
      if (!bit(d)) return false;
      v = 2 * v + d;
      if (v > 0xFFFFFFFFu) return false;
      if (!bit(c)) return false;
      if (!c) return true;
    }
  }
};

// Returns the unpacked bytes, or nothing when the stream is damaged.
std::optional<std::vector<uint8_t>> ref_unpack(const uint8_t* src, size_t size, uint32_t n) {
  std::vector<uint8_t> out;
  if (n == 0) return out;
  if (size == 0) return std::nullopt;
  out.reserve(n);
  out.push_back(src[0]);
  RefBits br{src + 1, src + size};
  while (out.size() < n) {
    uint32_t b;
    if (!br.bit(b)) return std::nullopt;
    if (b == 0) {
      if (br.p == br.end) return std::nullopt;
      out.push_back(*br.p++);
      continue;
    }
    uint64_t g1, g2;
    if (!br.gamma(g1) || !br.gamma(g2)) return std::nullopt;
    if (br.p == br.end) return std::nullopt;
    const uint64_t len = g1 + 2;
    const uint64_t off = (g2 - 2) * 256 + *br.p++ + 1;
    if (off > out.size() || len > n - out.size()) return std::nullopt;
    for (uint64_t i = 0; i < len; ++i) out.push_back(out[out.size() - off]);
  }
  return out;
}

uint32_t u32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t n = u32(data) & 0x3FFFF;
  // The stream in a buffer of its own size, so that any read past it is caught.
  std::vector<uint8_t> stream(data + 4, data + size);
  const uint8_t* s = stream.empty() ? nullptr : stream.data();
  std::vector<uint8_t> out(n);
  const int64_t got = cl::image::unpack(s, stream.size(), out.data(), n);
  const auto want = ref_unpack(s, stream.size(), n);
  if (!want) {
    if (got != -1) std::abort();  // the reference finds damage, the unpacker does not
  } else {
    if (got != int64_t(n) || *want != out) std::abort();
    if (n > cl::image::max_unpacked_for_stream(stream.size()))
      std::abort();  // the bound is not sound
  }

  if (std::memcmp(data, "ZEVA", 4) == 0 && size >= 8) {
    const uint32_t claimed = u32(data + 4);
    if (claimed <= (1u << 20)) {
      const cl::image::Content c = cl::image::open_payload(data, size, 0, "");
      const auto ref = ref_unpack(data + 8, size - 8, claimed);
      if (c.ok != bool(ref)) std::abort();
      if (ref &&
          (c.size != claimed || (claimed && std::memcmp(c.data, ref->data(), claimed) != 0) ||
           std::memcmp(c.data + claimed, "\0\0\0\0", 4) != 0))
        std::abort();
      cl::image::free_all_content();
    }
  }
  return 0;
}
