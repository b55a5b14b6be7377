// The BMP reader against SDL2's BMP loader, which the player used before:
// every file either both refuse (with the same message) or both decode to
// the same pixels. The files are the BMP suite's, files made here for each
// channel layout (every 16-bit value), odd depths, RLE corner cases, and
// header mutations of them all.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "media/bmp.h"

namespace cl::test {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Each BMP byte string is decoded twice, once by SDL and once by media::decode_bmp_layouts, and
// both outcomes land in the same kind of record. same() compares two such records, so a refusal
// has to match in wording as well as in fact. The inputs are the suite's files and images
// assembled by make_bmp(), either as they are or with a few bytes changed by a seeded generator.
// Both tests call passes_size_checks() first, because through_sdl() reads header fields without
// checking the length itself.
struct Result {
  bool ok = false;
  std::string why;
  gfx::Surface s;
};

// The caller must make sure that four bytes exist at `at`. The top byte is widened before its
// shift, since as an int a value of 0x80 or more would be shifted into the sign bit.
uint32_t le32(const Bytes& d, size_t at) {
  return d[at] | d[at + 1] << 8 | d[at + 2] << 16 | uint32_t(d[at + 3]) << 24;
}

// What the player made of a BMP through SDL: its loader, a conversion to
// 0xAARRGGBB, and alpha kept only for compressed files with an alpha mask.
Result through_sdl(const Bytes& d) {
  Result r;
  // A 12-byte header has no compression field: it ends at offset 26, so offset 30 would hold
  // palette or pixel bytes.
  const uint32_t compression = le32(d, 14) != 12 ? le32(d, 30) : 0;
  // The final 1 makes SDL close the stream itself, so the failure path has nothing to free.
  SDL_Surface* loaded = SDL_LoadBMP_RW(SDL_RWFromConstMem(d.data(), int(d.size())), 1);
  if (!loaded) {
    r.why = SDL_GetError();
    return r;
  }
  // Taken from the loaded surface, before it is freed: the converted one has an alpha mask
  // whatever the file held.
  const bool alpha = loaded->format->Amask != 0 && compression != 0;
  SDL_Surface* c = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(loaded);
  if (!c) {
    r.why = SDL_GetError();
    return r;
  }
  r.ok = true;
  r.s = gfx::Surface(c->w, c->h);
  for (int y = 0; y < c->h; ++y) {
    // The pitch counts bytes and may include padding, so the row is found in bytes before the cast
    // to pixels.
    const auto* src = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(c->pixels) +
                                                        size_t(y) * size_t(c->pitch));
    // Without usable alpha the pixel is forced opaque: 0x00123456 becomes 0xFF123456.
    for (int x = 0; x < c->w; ++x) r.s.row(y)[x] = alpha ? src[x] : src[x] | 0xFF000000u;
  }
  SDL_FreeSurface(c);
  return r;
}

Result ours(const Bytes& d) {
  Result r;
  r.ok = media::decode_bmp_layouts(d.data(), d.size(), r.s, r.why);
  return r;
}

// Files the picture decoder hands to the reader: sizes in range, rows in the file.
bool passes_size_checks(const Bytes& d) {
  // The last fixed field read here or in through_sdl() is the compression, bytes 30 to 33.
  if (d.size() < 34) return false;
  const uint32_t header = le32(d, 14);
  if (header != 12 && header < 16) return false;
  // The 12-byte header stores unsigned 16-bit sizes, the others signed 32-bit ones. Held in 64
  // bits, even the lowest 32-bit height can be negated without overflow.
  int64_t w = header == 12 ? (d[18] | d[19] << 8) : int32_t(le32(d, 18));
  int64_t h = header == 12 ? (d[20] | d[21] << 8) : int32_t(le32(d, 22));
  if (h < 0) h = -h;
  // The area limit is 67,108,864 pixels: 16384 by 4096 just passes, one more row does not.
  if (w <= 0 || h <= 0 || w > 16384 || h > 16384 || w * h > (64 << 20)) return false;
  const uint32_t bpp = header == 12 ? (d[24] | d[25] << 8) : (d[28] | d[29] << 8);
  const uint32_t compression = header == 12 ? 0 : le32(d, 30);
  // Only for these layouts does the row length follow from width and depth; run-length data can
  // have any size.
  if ((compression == 0 || compression == 3) && bpp >= 1 && bpp <= 32) {
    // Rows are padded to four bytes: 30 pixels of 2 bits are 60 bits, (60 + 31) / 32 = 2 words, so
    // 8 bytes.
    const uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
    // The limit is loose, so files cut somewhat short still reach both decoders.
    if (stride * uint64_t(h) > uint64_t(d.size()) * 2 + 4096) return false;
  }
  return true;
}

std::string hex(uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%08x", v);
  return b;
}

::testing::AssertionResult same(const Bytes& d) {
  const Result a = through_sdl(d), b = ours(d);
  if (a.ok != b.ok)
    return ::testing::AssertionFailure() << "SDL " << (a.ok ? "decodes" : "refuses: " + a.why)
                                         << ", ours " << (b.ok ? "decodes" : "refuses: " + b.why);
  if (!a.ok)
    return a.why == b.why ? ::testing::AssertionSuccess()
                          : ::testing::AssertionFailure() << a.why << " vs " << b.why;
  // Sizes are compared before pixels because the loop indexes both arrays by the first one's
  // length.
  if (a.s.w != b.s.w || a.s.h != b.s.h) return ::testing::AssertionFailure() << "sizes differ";
  for (size_t i = 0; i < a.s.px.size(); ++i)
    if (a.s.px[i] != b.s.px[i])
      return ::testing::AssertionFailure()
             << "pixel " << i << ": " << hex(a.s.px[i]) << " vs " << hex(b.s.px[i]);
  return ::testing::AssertionSuccess();
}

void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
void put16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

// A BMP with an info header of `header` bytes (masks in it from 52 bytes on,
// or after it for BITFIELDS), a palette and the pixel bytes as given.
Bytes make_bmp(int32_t w, int32_t h, unsigned bpp, uint32_t compression,
               std::array<uint32_t, 4> masks, const Bytes& pixels, uint32_t header = 56,
               const Bytes& palette = {}, uint32_t colours = 0) {
  Bytes info;
  put32(info, header);
  put32(info, uint32_t(w));
  // A negative height, meaning rows stored top-down, goes in as two's complement: -256 is written
  // as 0xFFFFFF00.
  put32(info, uint32_t(h));
  put16(info, 1);
  put16(info, bpp);
  put32(info, compression);
  put32(info, uint32_t(pixels.size()));
  put32(info, 0);
  put32(info, 0);
  put32(info, colours);
  put32(info, 0);
  // With a 40-byte header and BITFIELDS the three masks follow the header, so `info` grows to 52
  // bytes while its size field still says 40.
  if (header >= 52 || compression == 3)
    for (int i = 0; i < (header >= 56 ? 4 : 3); ++i) put32(info, masks[size_t(i)]);
  // This only lengthens: a 64-byte header gets 8 zero bytes after its masks, while a declared size
  // of 20 still has 40 bytes behind it.
  if (info.size() < header) info.resize(header, 0);
  const uint32_t at = uint32_t(14 + info.size() + palette.size());
  Bytes f = {'B', 'M'};
  put32(f, uint32_t(at + pixels.size()));
  put32(f, 0);
  put32(f, at);
  f.insert(f.end(), info.begin(), info.end());
  f.insert(f.end(), palette.begin(), palette.end());
  f.insert(f.end(), pixels.begin(), pixels.end());
  return f;
}

std::vector<Bytes> made_files() {
  // The fixed seed gives both tests the same files on each run.
  std::mt19937 rng(7);
  auto random_bytes = [&](size_t n) {
    Bytes b(n);
    for (uint8_t& v : b) v = uint8_t(rng());
    return b;
  };
  // 65536 values of two bytes fill a 256 by 256 image exactly, each value once.
  Bytes every16;
  for (uint32_t v = 0; v < 65536; ++v) put16(every16, v);
  const Bytes px32 = random_bytes(32 * 32 * 4), pal = random_bytes(256 * 4);
  std::vector<Bytes> f;
  // Each row holds the red, green, blue and alpha masks. In the last one the alpha bit 0x0010 lies
  // inside the blue mask 0x001F.
  const std::array<uint32_t, 4> k16[] = {
      {0x7C00, 0x03E0, 0x001F, 0},      {0x001F, 0x03E0, 0x7C00, 0},
      {0x0F00, 0x00F0, 0x000F, 0xF000}, {0xF000, 0x0F00, 0x00F0, 0x000F},
      {0x7C00, 0x03E0, 0x001F, 0x8000}, {0x003E, 0x07C0, 0xF800, 0x0001},
      {0xF800, 0x07E0, 0x001F, 0},      {0x001F, 0x07E0, 0xF800, 0},
      {0xF800, 0x07E0, 0x001F, 0x0010}};
  for (const auto& m : k16) {
    f.push_back(make_bmp(256, 256, 16, 3, m, every16));
    f.push_back(make_bmp(256, -256, 16, 6, m, every16));  // alpha bitfields: default layout
  }
  for (unsigned bpp : {12u, 15u, 16u}) f.push_back(make_bmp(256, 256, bpp, 0, {}, every16, 40));
  f.push_back(make_bmp(256, 256, 12, 3, {0x000F, 0x00F0, 0x0F00, 0}, every16));
  // The fourth layout has ten-bit colour channels, which do not fall on byte boundaries.
  const std::array<uint32_t, 4> k32[] = {{0x00FF0000, 0x0000FF00, 0x000000FF, 0},
                                         {0xFF000000, 0x00FF0000, 0x0000FF00, 0},
                                         {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF},
                                         {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
                                         {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
                                         {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000}};
  for (const auto& m : k32) {
    f.push_back(make_bmp(32, 32, 32, 3, m, px32));
    // A 52-byte header has room for three masks, so the alpha mask of `m` is left out.
    f.push_back(make_bmp(32, 32, 32, 3, m, px32, 52));
    f.push_back(make_bmp(32, 32, 24, 3, m, px32));  // only the three-byte orders are read
  }
  f.push_back(make_bmp(32, 32, 32, 0, {}, px32, 40));
  f.push_back(make_bmp(32, 32, 32, 6, k32[2], px32));
  f.push_back(make_bmp(32, 32, 32, 4, {}, px32, 40));  // unknown compression: read as plain
  f.push_back(make_bmp(32, 32, 32, 3, {}, px32, 64));  // OS/2 2.x: masks not read
  f.push_back(make_bmp(32, 32, 32, 0, {}, px32, 20));  // header too small for the sizes
  f.push_back(make_bmp(64, 64, 8, 3, {0xE0, 0x1C, 0x03, 0}, random_bytes(64 * 64)));
  f.push_back(make_bmp(64, 64, 8, 3, {}, random_bytes(64 * 64), 40, pal));
  f.push_back(
      make_bmp(30, 7, 2, 0, {}, random_bytes(8 * 7), 40, Bytes(pal.begin(), pal.begin() + 16), 4));
  // Three colours for a 2-bit image: index 3 can occur in the pixels but has no palette entry.
  f.push_back(
      make_bmp(30, 7, 2, 0, {}, random_bytes(8 * 7), 40, Bytes(pal.begin(), pal.begin() + 12), 3));
  // The declared 300 colours exceed both the 256 entries present and what an 8-bit index can
  // reach.
  f.push_back(make_bmp(16, 4, 8, 0, {}, random_bytes(16 * 4), 40, pal, 300));
  // RLE8: an index past the palette, a delta, and the same data without its end mark.
  const Bytes rle = {4, 7, 4, 200, 0, 0, 3, 9, 0, 2, 3, 1, 2, 5, 0, 1};
  const Bytes small_pal(pal.begin(), pal.begin() + 40);
  f.push_back(make_bmp(8, 4, 8, 1, {}, rle, 40, small_pal, 10));
  f.push_back(make_bmp(8, 4, 8, 1, {}, Bytes(rle.begin(), rle.end() - 2), 40, small_pal, 10));
  // RLE4: five pixels alternating 1 and 2, then three literal ones, 3, 4 and 5, packed in two
  // bytes, then the end mark.
  f.push_back(make_bmp(8, 4, 4, 2, {}, {5, 0x12, 0, 3, 0x34, 0x50, 0, 1}, 40, small_pal, 10));
  f.push_back(make_bmp(8, 4, 24, 1, {}, rle, 40));
  return f;
}

std::vector<Bytes> suite_files() {
  std::vector<Bytes> out;
  // The path is relative to the working directory; when it is missing the list is empty.
  const fs::path dir = "../shared/testdata/bmpsuite";
  if (!fs::exists(dir)) return out;
  std::vector<fs::path> paths;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".bmp") paths.push_back(e.path());
  // Directory order is unspecified; sorting keeps file numbers and the random choice of seeds
  // repeatable.
  std::sort(paths.begin(), paths.end());
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    out.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return out;
}

TEST(Bmp, SuiteAndMadeFilesReadAsSdlReadThem) {
  std::vector<Bytes> files = suite_files();
  if (files.empty()) GTEST_SKIP() << "no BMP suite";
  const size_t suite = files.size();
  for (Bytes& f : made_files()) files.push_back(std::move(f));
  int decoded = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    if (!passes_size_checks(files[i])) continue;
    EXPECT_TRUE(same(files[i])) << "file " << i << (i < suite ? " of the suite" : " made here");
    decoded += through_sdl(files[i]).ok;
  }
  EXPECT_GT(decoded, 60);  // most of them decode: the comparison covers pixels, not only refusals
}

TEST(Bmp, MutatedHeadersReadAsSdlReadThem) {
  std::vector<Bytes> seeds = suite_files();
  // The size limit drops the 131072-byte 16-bit images, which would be costly to copy thousands of
  // times.
  for (Bytes& f : made_files())
    if (f.size() < 20000) seeds.push_back(std::move(f));
  std::mt19937 rng(11);
  int compared = 0;
  for (int it = 0; it < 4000; ++it) {
    Bytes d = seeds[rng() % seeds.size()];
    // One to four changes are made. The length is tested again before each, since a cut may have
    // shortened the data and case 0 writes up to offset 69.
    for (int k = 0, n = 1 + int(rng() % 4); k < n && d.size() >= 70; ++k) {
      switch (rng() % 6) {
        case 0: d[10 + rng() % 60] = uint8_t(rng()); break;  // any header byte
        case 1: {                                            // another header size
          static constexpr uint32_t sizes[] = {12, 16, 40, 52, 56, 64, 108, 124, 200};
          const uint32_t v = sizes[rng() % 9];
          // Only the size field changes; the other fields stay put, so the declared header no
          // longer matches what follows.
          std::memcpy(&d[14], &v, 4);
          break;
        }
        case 2: {  // another depth
          static constexpr uint16_t depths[] = {1, 2, 4, 8, 12, 15, 16, 24, 32, 0, 3, 9, 33};
          const uint16_t v = depths[rng() % 13];
          std::memcpy(&d[28], &v, 2);
          break;
        }
        case 3: {
          const uint32_t v = rng() % 7;
          std::memcpy(&d[30], &v, 4);
          break;
        }
        // The new length is below the old one and may be 0.
        case 4: d.resize(rng() % d.size()); break;
        default: d[rng() % d.size()] = uint8_t(rng()); break;
      }
    }
    if (!passes_size_checks(d)) continue;
    ++compared;
    ASSERT_TRUE(same(d)) << "mutation " << it;
  }
  // Guards against the size checks discarding nearly all the mutations.
  EXPECT_GT(compared, 1000);
}

}  // namespace
}  // namespace cl::test
