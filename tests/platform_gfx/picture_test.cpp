// Picture decoding against the PNG and BMP suites, bounds, size limits, and
// PNG encoding.
#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>

#include "gfx_fixture.h"

namespace cl::test {
namespace {

namespace fs = std::filesystem;
// Relative to the directory the tests are run from. The closing slash matters here and in kBmp,
// because file names are appended directly.
const std::string kPng = "../shared/testdata/pngsuite/";
const std::string kBmp = "../shared/testdata/bmpsuite/";

// A file that cannot be opened reads as no bytes, so it reaches the decoder as a picture of size
// 0.
bool decode_file(const std::string& path, plat::Surface& out) {
  std::vector<uint8_t> b = read_bytes(path);
  return plat::decode_picture(b.data(), b.size(), out);
}

// Uses EXPECT because ASSERT macros need a function returning void. After a failed decode the
// caller still gets the surface and carries on with it.
plat::Surface must_decode(const std::string& path) {
  plat::Surface s;
  EXPECT_TRUE(decode_file(path, s)) << path << ": " << plat::last_picture_error();
  return s;
}

::testing::AssertionResult same_pixels(const std::string& dir, const std::string& a,
                                       const std::string& b) {
  plat::Surface x = must_decode(dir + a), y = must_decode(dir + b);
  // Must come before the pixel loop, which takes its bound from x but indexes y as well.
  if (x.w != y.w || x.h != y.h)
    return ::testing::AssertionFailure() << a << " and " << b << " differ in size";
  for (size_t i = 0; i < x.px.size(); ++i)
    if (x.px[i] != y.px[i])
      return ::testing::AssertionFailure() << a << " and " << b << " differ at pixel " << i;
  return ::testing::AssertionSuccess();
}

// Every prefix of the file, each in a buffer of exactly that size, so that a
// read past the end shows under the address sanitizer.
void decode_every_prefix(const std::string& path, size_t step = 1) {
  std::vector<uint8_t> all = read_bytes(path);
  ASSERT_FALSE(all.empty()) << path;
  // Starts with an empty buffer and stops short of the full length, so the whole file is not tried
  // here. With step 7 the lengths are 0, 7, 14 and so on.
  for (size_t n = 0; n < all.size(); n += step) {
    std::vector<uint8_t> cut(all.begin(), all.begin() + long(n));
    plat::Surface s;
    // A cut file may still decode, and either outcome is accepted. What is checked is that the
    // surface agrees with the result: w * h pixels on success, none on failure.
    if (plat::decode_picture(cut.data(), cut.size(), s))
      ASSERT_EQ(s.px.size(), size_t(s.w) * size_t(s.h));
    else
      ASSERT_TRUE(s.px.empty());
  }
}

class PngSuite : public Gfx {
 protected:
  void SetUp() override {
    // The platform is started before the check for the suite, because TearDown shuts it down even
    // when the test is skipped.
    Gfx::SetUp();
    if (!fs::exists(kPng)) GTEST_SKIP() << "no " << kPng;
  }
};

TEST_F(PngSuite, ValidFilesDecodeAndCorruptOnesAreRefused) {
  int good = 0, bad = 0;
  for (const auto& e : fs::directory_iterator(kPng)) {
    const std::string name = e.path().filename().string();
    if (e.path().extension() != ".png") continue;
    plat::Surface s;
    const bool ok = decode_file(e.path().string(), s);
    // A leading x marks a file that has to be refused, and a refusal must also leave no pixels
    // behind.
    if (name[0] == 'x') {
      EXPECT_FALSE(ok) << name;
      EXPECT_TRUE(s.px.empty()) << name;
      ++bad;
      continue;
    }
    ASSERT_TRUE(ok) << name << ": " << plat::last_picture_error();
    ++good;
    ASSERT_EQ(s.px.size(), size_t(s.w) * size_t(s.h)) << name;
    EXPECT_TRUE(s.keyed) << name;
    // The two characters after the s are the side of a square picture: s35i3p04 must be 35 x 35.
    // The cast is needed because isdigit is undefined for negative char values.
    if (name[0] == 's' && std::isdigit(static_cast<unsigned char>(name[1]))) {
      const int side = std::stoi(name.substr(1, 2));
      EXPECT_EQ(s.w, side) << name;
      EXPECT_EQ(s.h, side) << name;
    } else if (name.rfind("bas", 0) == 0) {
      EXPECT_EQ(s.w, 32) << name;
      EXPECT_EQ(s.h, 32) << name;
    }
  }
  // Exact counts catch an incomplete directory, which the loop alone would pass: with no files in
  // it, nothing above would fail.
  EXPECT_EQ(good, 162);
  EXPECT_EQ(bad, 14);
}

TEST_F(PngSuite, GroupsDecodeToIdenticalPixels) {
  std::vector<std::pair<std::string, std::string>> pairs = {
      {"oi1n0g16", "basn0g16"}, {"oi2n0g16", "basn0g16"}, {"oi4n0g16", "basn0g16"},
      {"oi9n0g16", "basn0g16"}, {"oi1n2c16", "basn2c16"}, {"oi2n2c16", "basn2c16"},
      {"oi4n2c16", "basn2c16"}, {"oi9n2c16", "basn2c16"}, {"pp0n2c16", "basn2c16"},
      {"ps1n2c16", "basn2c16"}, {"ps2n2c16", "basn2c16"}, {"z00n2c08", "z03n2c08"},
      {"z00n2c08", "z06n2c08"}, {"z00n2c08", "z09n2c08"}, {"cs5n2c08", "cs5n3p08"},
      {"cs8n2c08", "cs8n3p08"}, {"ps1n0g08", "basn0g08"}, {"ps2n0g08", "basn0g08"},
      {"ch1n3p04", "basn3p04"}, {"ch2n3p08", "basn3p08"}, {"bgai4a08", "basn4a08"},
      {"bgbn4a08", "basn4a08"}, {"bgai4a16", "basn4a16"}, {"bggn4a16", "basn4a16"},
      {"bgan6a08", "basn6a08"}, {"bgwn6a08", "basn6a08"}, {"bgan6a16", "basn6a16"},
      {"bgyn6a16", "basn6a16"},
  };
  for (const char* g : {"cm7n0g04", "cm9n0g04", "ct0n0g04", "ct1n0g04", "ctzn0g04"})
    pairs.emplace_back(g, "cm0n0g04");
  for (const char* g : {"tbgn3p08", "tbwn3p08", "tbyn3p08", "tp1n3p08"})
    pairs.emplace_back(g, "tbbn3p08");
  for (const auto& e : fs::directory_iterator(kPng)) {
    const std::string n = e.path().stem().string();
    // An interlaced file is paired with its plain twin by name: basi6a16 becomes basn6a16.
    if (n.rfind("basi", 0) == 0) pairs.emplace_back(n, "basn" + n.substr(4));
    // The same for the sized files, where the fourth letter changes: s35i3p04 is compared with
    // s35n3p04.
    if (n.size() == 8 && n[0] == 's' && n[3] == 'i')
      pairs.emplace_back(n, n.substr(0, 3) + "n" + n.substr(4));
  }
  // The fixed names give 28 + 5 + 4 = 37 pairs, so at least 33 must have been found in the
  // directory.
  ASSERT_GE(pairs.size(), 70u);
  for (const auto& [a, b] : pairs) EXPECT_TRUE(same_pixels(kPng, a + ".png", b + ".png"));
}

TEST_F(PngSuite, AlphaAndTransparencyAreKept) {
  struct Case {
    const char* file;
    bool has_alpha;
  };
  for (Case c : {Case{"basn2c08", false},
                 {"basn3p08", false},
                 {"basn0g16", false},
                 {"basn4a08", true},
                 {"basn6a16", true},
                 {"tbbn3p08", true},
                 {"tbrn2c08", true},
                 {"tbbn0g04", true}}) {
    plat::Surface s = must_decode(kPng + c.file + ".png");
    EXPECT_EQ(s.has_alpha, c.has_alpha) << c.file;
    // Without alpha the top byte must still be 0xFF in every pixel, not left at zero.
    if (!c.has_alpha) {
      for (uint32_t p : s.px) ASSERT_EQ(p >> 24, 0xFFu) << c.file;
    }
  }
}

TEST_F(PngSuite, CutFilesNeverReadPastTheirEnd) {
  for (const char* f : {"basi6a16", "basn3p04", "tbbn2c16", "s35i3p04", "oi9n2c16"})
    decode_every_prefix(kPng + f + ".png");
}

// Bitwise CRC-32 as PNG chunks use it, with the register inverted at the start and at the end.
uint32_t crc32_of(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0 - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied only for a set bit.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

// PNG stores its integers high byte first. The caller must have four bytes of room at p.
void put32be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

TEST_F(Gfx, OversizedPicturesAreRefusedBeforeDecoding) {
  plat::Surface small(2, 2, plat::pack_rgb(1, 2, 3));
  std::vector<uint8_t> png;
  ASSERT_TRUE(plat::encode_png(small, png));
  // The first two sizes exceed 16384 on one side. 8192 x 8193 has moderate sides but 67117056
  // pixels, 8192 more than 2^26. The last has no pixels at all.
  for (auto [w, h] : {std::pair{16385u, 1u}, {1u, 16385u}, {8192u, 8193u}, {0u, 5u}}) {
    std::vector<uint8_t> big = png;
    put32be(&big[16], w);  // IHDR data starts after signature, length and type
    put32be(&big[20], h);
    // The checksum covers the 4 type bytes and 13 data bytes. It is renewed so that the header is
    // not refused merely for a wrong CRC.
    put32be(&big[29], crc32_of(&big[12], 17));
    plat::Surface s;
    EXPECT_FALSE(plat::decode_picture(big.data(), big.size(), s)) << w << " x " << h;
  }
  // A BMP header claiming 20000 x 20000 is refused likewise.
  std::vector<uint8_t> bmp = read_bytes(kBmp + "g/rgb24.bmp");
  // 54 bytes are the 14-byte file header and a 40-byte info header. If the file is absent the
  // vector is empty and this part is passed over.
  if (bmp.size() > 54) {
    // 20000 is 0x4E20, stored low byte first in the width at 18 and the height at 22.
    bmp[18] = 0x20, bmp[19] = 0x4E, bmp[22] = 0x20, bmp[23] = 0x4E;
    plat::Surface s;
    EXPECT_FALSE(plat::decode_picture(bmp.data(), bmp.size(), s));
  }
}

// A chunk whose header claims about 2 GB in a file of a few dozen bytes: the
// decoder must not allocate what the header claims (it took 2 GB of resident
// memory for the chunk kinds libpng buffers whole).
TEST_F(Gfx, HugeChunkLengthsCostNoMemory) {
  plat::Surface small(2, 2, plat::pack_rgb(1, 2, 3));
  std::vector<uint8_t> png;
  ASSERT_TRUE(plat::encode_png(small, png));
  rusage before{};
  // ru_maxrss is a peak that never falls, so the difference taken at the end shows only growth
  // beyond what the process had already reached.
  getrusage(RUSAGE_SELF, &before);
  for (const char* kind : {"sPLT", "iCCP", "tEXt", "zTXt", "iTXt", "eXIf", "prVt"}) {
    std::vector<uint8_t> bad(png.begin(), png.begin() + 33);  // signature and IHDR
    // 33 bytes are kept, 8 hold the false chunk's length and type, and 16 are filler, 57 in all.
    bad.resize(41 + 16, 0x41);
    // 2046821658, still below the 2^31 - 1 that PNG allows, so the length is not invalid in
    // itself.
    put32be(&bad[33], 0x7A00051Au);
    std::memcpy(&bad[37], kind, 4);
    bad.insert(bad.end(), png.begin() + 33, png.end());
    plat::Surface s;
    // The decoder may refuse the file or get past the chunk. If it succeeds, the picture must
    // still be the 2 x 2 one.
    if (plat::decode_picture(bad.data(), bad.size(), s)) {
      EXPECT_EQ(s.px.size(), 4u) << kind;
    }
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  // Linux reports the peak in kilobytes, so the limit is 256 MB, far below the nearly 2 GB
  // claimed.
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 256 * 1024) << "KB of peak resident memory";
}

TEST_F(Gfx, EncodedPngDecodesToTheSamePixels) {
  plat::Surface s(37, 5);
  // The multiplication wraps to 32 bits and scatters the values over all channels. The OR keeps
  // alpha at 1 or more, so no pixel is fully transparent.
  for (size_t i = 0; i < s.px.size(); ++i) s.px[i] = uint32_t(i * 2654435761u) | 0x01000000u;
  std::vector<uint8_t> a, b;
  ASSERT_TRUE(plat::encode_png(s, a, true));
  ASSERT_TRUE(plat::encode_png(s, b, true));
  EXPECT_EQ(a, b) << "encoding is deterministic";
  plat::Surface back;
  ASSERT_TRUE(plat::decode_picture(a.data(), a.size(), back));
  EXPECT_EQ(back.px, s.px);
  // Without the alpha argument the colours must survive while each pixel comes back opaque, hence
  // the OR with 0xFF000000 below.
  ASSERT_TRUE(plat::encode_png(s, a, false));
  ASSERT_TRUE(plat::decode_picture(a.data(), a.size(), back));
  for (size_t i = 0; i < s.px.size(); ++i) ASSERT_EQ(back.px[i], s.px[i] | 0xFF000000u);
  EXPECT_FALSE(plat::encode_png(plat::Surface{}, a));
  const std::string path = (fs::temp_directory_path() / "copperline_gfx_test.png").string();
  ASSERT_TRUE(plat::write_png(path, s));
  EXPECT_TRUE(decode_file(path, back));
  fs::remove(path);
  EXPECT_FALSE(plat::write_png("/nonexistent-dir/x.png", s));
}

class BmpSuite : public Gfx {
 protected:
  void SetUp() override {
    Gfx::SetUp();
    if (!fs::exists(kBmp)) GTEST_SKIP() << "no " << kBmp;
  }
};

TEST_F(BmpSuite, GoodFilesDecode) {
  // Only the exceptions are listed; a name not found here must be 127 x 64.
  const std::map<std::string, std::pair<int, int>> sizes = {{"pal8nonsquare", {127, 32}},
                                                            {"pal8w124", {124, 61}},
                                                            {"pal8w125", {125, 62}},
                                                            {"pal8w126", {126, 63}}};
  int n = 0;
  for (const auto& e : fs::directory_iterator(kBmp + "g")) {
    const std::string name = e.path().stem().string();
    plat::Surface s = must_decode(e.path().string());
    auto it = sizes.find(name);
    auto [w, h] = it == sizes.end() ? std::pair{127, 64} : it->second;
    EXPECT_EQ(s.w, w) << name;
    EXPECT_EQ(s.h, h) << name;
    EXPECT_FALSE(s.has_alpha) << name;
    ++n;
  }
  EXPECT_EQ(n, 27);
}

TEST_F(BmpSuite, GroupsDecodeToIdenticalPixels) {
  const std::string g = kBmp + "g/";
  for (const char* f : {"pal8-0", "pal8os2", "pal8rle", "pal8topdown", "pal8v4", "pal8v5"})
    EXPECT_TRUE(same_pixels(g, std::string(f) + ".bmp", "pal8.bmp"));
  EXPECT_TRUE(same_pixels(g, "pal4rle.bmp", "pal4.bmp"));
  EXPECT_TRUE(same_pixels(g, "pal1wb.bmp", "pal1.bmp"));
  EXPECT_TRUE(same_pixels(g, "rgb16bfdef.bmp", "rgb16.bmp"));
  EXPECT_TRUE(same_pixels(g, "rgb16-565pal.bmp", "rgb16-565.bmp"));
  for (const char* f : {"rgb24pal", "rgb32", "rgb32bf", "rgb32bfdef"})
    EXPECT_TRUE(same_pixels(g, std::string(f) + ".bmp", "rgb24.bmp"));
  EXPECT_TRUE(same_pixels(kBmp, "q/rgb32fakealpha.bmp", "g/rgb24.bmp"))
      << "the unused byte of 32-bit BI_RGB is not alpha";
  plat::Surface a = must_decode(kBmp + "q/rgba32-1.bmp");
  EXPECT_TRUE(a.has_alpha);
  // The bounds start reversed so that the first pixel sets both. The alpha of the picture has to
  // reach both 0 and 255.
  uint32_t lo = 255, hi = 0;
  for (uint32_t p : a.px) lo = std::min(lo, p >> 24), hi = std::max(hi, p >> 24);
  EXPECT_EQ(lo, 0u);
  EXPECT_EQ(hi, 255u);
}

TEST_F(BmpSuite, BadAndCutFilesDoNotCrash) {
  // These files may be decoded or refused; the test asks only that the surface matches the answer.
  for (const auto& e : fs::directory_iterator(kBmp + "b")) {
    plat::Surface s;
    if (decode_file(e.path().string(), s))
      EXPECT_EQ(s.px.size(), size_t(s.w) * size_t(s.h)) << e.path();
    else
      EXPECT_TRUE(s.px.empty());
  }
  // Trying every length copies bytes in proportion to the square of the file size, so these files
  // are sampled in steps.
  decode_every_prefix(kBmp + "g/pal8rle.bmp", 7);
  decode_every_prefix(kBmp + "g/pal4rle.bmp", 5);
  decode_every_prefix(kBmp + "g/rgb16-565pal.bmp", 97);
}

}  // namespace
}  // namespace cl::test
