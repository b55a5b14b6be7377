#include "image/layout.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace cl::image {

namespace {

// Each start is the sum of the slots before it, so slots of 100 and 50 would put the third block
// at 150. FIN does not follow the sum: it gets kFinOffset.
constexpr std::array<uint32_t, kBlockCount> make_starts() {
  std::array<uint32_t, kBlockCount> s{};
  uint32_t pos = 0;
  for (int i = 0; i < kBlockCount - 1; ++i) {
    s[size_t(i)] = pos;
    pos += kBlocks[size_t(i)].slot;
  }
  s[size_t(kBlockCount - 1)] = kFinOffset;
  return s;
}
constexpr auto kStarts = make_starts();
static_assert(kStarts[size_t(Block::FIN) - 1] + kBlocks[size_t(Block::DLL)].slot == kSlotsSize);

bool tag_at(const uint8_t* p, size_t avail, const char* kind) {
  if (avail < 8) return false;
  return std::memcmp(p, "ZEVA", 4) == 0 && std::memcmp(p + 4, kind, 3) == 0 && p[7] == 0;
}

}  // namespace

uint32_t block_start(Block b) { return kStarts[size_t(b)]; }
const char* block_kind(Block b) { return kBlocks[size_t(b)].kind; }

// FIN goes by fin_offset because locate accepts it at two places. Only the block's start is
// checked here, so callers must bound their own offsets.
const uint8_t* Image::block(Block b) const {
  uint32_t s = b == Block::FIN ? fin_offset : block_start(b);
  if (s >= bytes.size()) return nullptr;
  return bytes.data() + s;
}

uint32_t Image::block_size(Block b) const { return kBlocks[size_t(b)].slot; }

int32_t Image::i32(Block b, uint32_t off) const {
  const uint8_t* p = block(b);
  if (!p || uint64_t(off) + 4 > block_size(b)) return 0;
  size_t at = size_t(p - bytes.data()) + off;
  if (at + 4 > bytes.size()) return 0;
  uint32_t v = uint32_t(p[off]) | uint32_t(p[off + 1]) << 8 | uint32_t(p[off + 2]) << 16 |
               uint32_t(p[off + 3]) << 24;
  return int32_t(v);
}

float Image::f32(Block b, uint32_t off) const {
  int32_t v = i32(b, off);
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}

void Image::set_i32(Block b, uint32_t off, int32_t v) {
  uint8_t le[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)};
  put(b, off, le, 4);
}

void Image::set_f32(Block b, uint32_t off, float v) {
  int32_t i;
  std::memcpy(&i, &v, 4);
  set_i32(b, off, i);
}

void Image::put(Block b, uint32_t off, const void* data, size_t n) {
  uint32_t s = b == Block::FIN ? fin_offset : block_start(b);
  if (off >= block_size(b)) return;
  n = std::min<size_t>(n, block_size(b) - off);
  if (size_t(s) + off >= bytes.size()) return;
  n = std::min<size_t>(n, bytes.size() - (size_t(s) + off));
  if (n > 0) std::memcpy(bytes.data() + s + off, data, n);  // an empty source may be null
}

// The whole area is rewritten, so nothing of a longer old text survives, and the last byte stays
// 0. In an area of 20, a 10-letter title is followed by 10 zeros and a 25-letter one is cut to 19.
void Image::set_text(Block b, uint32_t off, uint32_t area_size, std::string_view t) {
  std::vector<uint8_t> buf(area_size, 0);
  std::memcpy(buf.data(), t.data(), std::min<size_t>(t.size(), area_size ? area_size - 1 : 0));
  put(b, off, buf.data(), buf.size());
}

std::string Image::text(Block b, uint32_t off, uint32_t area_size) const {
  const uint8_t* p = block(b);
  if (!p || off >= block_size(b)) return {};
  size_t start = size_t(p - bytes.data()) + off;
  size_t lim = std::min<size_t>(
      {area_size, block_size(b) - off, bytes.size() - std::min(start, bytes.size())});
  const uint8_t* a = bytes.data() + start;
  size_t n = 0;
  while (n < lim && a[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(a), n);
}

const uint8_t* Image::area(Block b, uint32_t off) const {
  const uint8_t* p = block(b);
  if (!p || off >= block_size(b)) return nullptr;
  if (size_t(p - bytes.data()) + off + 1 > bytes.size()) return nullptr;
  return p + off;
}

uint8_t* Image::area_mut(Block b, uint32_t off) { return const_cast<uint8_t*>(area(b, off)); }

// Takes the first DAT tag with all the other blocks in place; out is written only on success and
// why only on failure.
bool locate(const std::vector<uint8_t>& file, Image& out, std::string& why) {
  static const uint8_t kTag[8] = {'Z', 'E', 'V', 'A', 'D', 'A', 'T', 0};
  bool any_dat = false;
  auto it = file.begin();
  while (true) {
    it = std::search(it, file.end(), std::begin(kTag), std::end(kTag));
    if (it == file.end()) break;
    any_dat = true;
    size_t pos = size_t(it - file.begin());
    size_t avail = file.size() - pos;
    const uint8_t* base = file.data() + pos;
    bool ok = true;
    for (int i = 0; i < kBlockCount - 1 && ok; ++i) {
      uint32_t s = kStarts[size_t(i)];
      ok = s + 8 <= avail && tag_at(base + s, avail - s, kBlocks[size_t(i)].kind);
    }
    if (ok) {
      uint32_t fin = 0;
      for (uint32_t cand : {kFinOffset, kSlotsSize}) {
        if (cand + 8 <= avail && tag_at(base + cand, avail - cand, "FIN")) {
          fin = cand;
          break;
        }
      }
      if (fin) {
        size_t vend = fin + 8;
        size_t vlim = std::min<size_t>(avail, fin + 8 + 64);
        while (vend < vlim && base[vend] != 0) ++vend;
        out = Image{};
        out.version.assign(reinterpret_cast<const char*>(base + fin + 8), vend - (fin + 8));
        // Bytes after the version's closing zero are left out: a 5-letter version ends at fin +
        // 13, so at most fin + 14 bytes are kept, then padded to fin + 18.
        size_t len = std::min<size_t>(avail, vend + 1);
        out.bytes.assign(base, base + len);
        // Keep room for the whole FIN block so field access never runs short.
        if (out.bytes.size() < size_t(fin) + 18) out.bytes.resize(size_t(fin) + 18, 0);
        out.fin_offset = fin;
        out.found_at = pos;
        return true;
      }
    }
    // A tag without its blocks may be chance data, so the search resumes one byte further on.
    ++it;
  }
  why = any_dat ? "the blocks of a demo image are not all in place (damaged or truncated image)"
                : "no demo image found (no DAT block)";
  return false;
}

bool load_file(const std::string& path, Image& out, std::string& why) {
  const bool from_stdin = path == "-";
  const std::string name = from_stdin ? "standard input" : path;
  constexpr uint64_t kMaxFile = uint64_t(1) << 31;
  // A pipe or standard input has no size to check first: read no more than a demo
  // image inside the largest carrier (a baked program) can take.
  constexpr uint64_t kMaxStream = uint64_t(256) << 20;
  const int fd = from_stdin ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    why = "cannot open " + name + ": " + std::strerror(errno);
    return false;
  }
  auto fail = [&](const std::string& text) {
    if (!from_stdin) ::close(fd);
    why = text;
    return false;
  };
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("cannot read " + name + ": " + std::strerror(errno));
  if (S_ISDIR(st.st_mode)) return fail(name + " is a directory, not a demo image");
  if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > kMaxFile)
    return fail(name + " is larger than 2 GiB, too large to hold a demo image");
  // Regular files are read at their size; pipes and standard input until their end.
  std::vector<uint8_t> data;
  data.reserve(S_ISREG(st.st_mode) ? size_t(st.st_size) : size_t(1) << 20);
  uint8_t chunk[1 << 16];
  while (true) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("cannot read " + name + ": " + std::strerror(errno));
    if (n == 0) break;
    if (data.size() + size_t(n) > kMaxFile)
      return fail(name + " is larger than 2 GiB, too large to hold a demo image");
    if (!S_ISREG(st.st_mode) && data.size() + size_t(n) > kMaxStream)
      return fail(name +
                  " goes on past 256 MiB, more than a demo image and its carrier can be; "
                  "stopped reading");
    data.insert(data.end(), chunk, chunk + n);
  }
  if (!from_stdin) ::close(fd);
  // A bake trailer says where the image is: it must stand exactly there. A
  // trailer that points anywhere else is damage, never a reason to search the
  // rest of the file (that would find whatever image the program carries).
  if (data.size() >= 16 && std::memcmp(data.data() + data.size() - 8, kBakeMagic, 8) == 0) {
    uint64_t at = 0;
    for (int i = 7; i >= 0; --i) at = (at << 8) | data[data.size() - 16 + size_t(i)];
    const size_t end = data.size() - 16;
    static const uint8_t kTag[8] = {'Z', 'E', 'V', 'A', 'D', 'A', 'T', 0};
    if (at >= end || end - at < 8 || std::memcmp(data.data() + at, kTag, 8) != 0) {
      why = name + ": damaged bake trailer: the image offset " + std::to_string(int64_t(at)) +
            " does not point at an image (file of " + std::to_string(data.size()) + " bytes)";
      return false;
    }
    std::vector<uint8_t> tail(data.begin() + std::ptrdiff_t(at),
                              data.begin() + std::ptrdiff_t(end));
    if (!locate(tail, out, why) || out.found_at != 0) {
      why = name + ": damaged bake trailer: the image at offset " + std::to_string(at) +
            " is not whole";
      return false;
    }
    out.found_at = size_t(at);
    out.source = path;
    return true;
  }
  if (!locate(data, out, why)) {
    why = name + ": " + why;
    return false;
  }
  out.source = path;
  return true;
}

// Looks only at the closing magic, not at the offset before it, so load_file can still refuse a
// file that passes here.
bool has_baked_image(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  f.seekg(0, std::ios::end);
  std::streamoff sz = f.tellg();
  if (sz < 16) return false;
  f.seekg(sz - 8);
  char m[8];
  if (!f.read(m, 8)) return false;
  return std::memcmp(m, kBakeMagic, 8) == 0;
}

// Apart from the tags and FIN's version the bytes are zero, so fields not yet set read as 0.
Image blank() {
  Image img;
  img.bytes.assign(kImageSize, 0);
  for (int i = 0; i < kBlockCount; ++i) {
    uint8_t* p = img.bytes.data() + kStarts[size_t(i)];
    std::memcpy(p, "ZEVA", 4);
    std::memcpy(p + 4, kBlocks[size_t(i)].kind, 3);
    p[7] = 0;
  }
  std::memcpy(img.bytes.data() + kFinOffset + 8, kVersion, std::strlen(kVersion));
  img.version = kVersion;
  img.source = "blank";
  return img;
}

}  // namespace cl::image
