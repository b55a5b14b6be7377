// The LZ unpacker, open payload and the packer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/payload.h"

using namespace cl::image;
namespace fs = std::filesystem;

namespace {

const fs::path kVectors = "../shared/vectors/lz";

std::vector<uint8_t> read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

std::vector<uint8_t> bytes(std::initializer_list<int> l) {
  std::vector<uint8_t> v;
  for (int b : l) v.push_back(uint8_t(b));
  return v;
}

// Unpacks into a buffer of exactly n bytes from a stream copied to exactly its
// size, so the address sanitizer sees any read or write out of bounds.
int64_t unpack_exact(const std::vector<uint8_t>& stream, uint32_t n, std::vector<uint8_t>& out) {
  std::vector<uint8_t> s(stream);
  out.assign(n, 0xEE);
  return unpack(s.empty() ? nullptr : s.data(), s.size(), out.empty() ? nullptr : out.data(), n);
}

std::vector<uint8_t> roundtrip(const std::vector<uint8_t>& in) {
  const std::vector<uint8_t> stream = pack_stream(in.data(), in.size());
  std::vector<uint8_t> out;
  EXPECT_EQ(unpack_exact(stream, uint32_t(in.size()), out), int64_t(in.size()));
  return out;
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

}  // namespace

TEST(Unpack, EveryReferenceVectorByteExact) {
  if (!fs::exists(kVectors)) GTEST_SKIP() << "no reference vectors";
  int checked = 0;
  for (const auto& e : fs::directory_iterator(kVectors)) {
    if (e.path().extension() != ".zeva") continue;
    const std::string stem = e.path().stem().string();  // NAME.L or NAME
    const std::string name = stem.substr(0, stem.find('.'));
    const std::vector<uint8_t> file = read_file(e.path());
    const std::vector<uint8_t> expect = read_file(kVectors / (name + ".in"));
    ASSERT_GE(file.size(), 8u) << stem;
    ASSERT_EQ(std::memcmp(file.data(), "ZEVA", 4), 0) << stem;
    uint32_t n;
    std::memcpy(&n, file.data() + 4, 4);
    ASSERT_EQ(n, expect.size()) << stem;
    std::vector<uint8_t> out;
    EXPECT_EQ(unpack_exact({file.begin() + 8, file.end()}, n, out), int64_t(n)) << stem;
    EXPECT_EQ(out, expect) << stem;

    // The same through open_payload, with the four zero bytes behind.
    const Content c = open_payload(file.data(), file.size(), 0, "");
    ASSERT_TRUE(c.ok && c.packed) << stem;
    ASSERT_EQ(c.size, n);
    if (n) {
      EXPECT_EQ(std::memcmp(c.data, expect.data(), n), 0) << stem;
    }
    EXPECT_EQ(uint32_t(c.data[n]) | c.data[n + 1] | c.data[n + 2] | c.data[n + 3], 0u);
    ++checked;
  }
  free_all_content();
  EXPECT_EQ(checked, 91);  // nine inputs at ten levels, and empty
}

TEST(Unpack, WorkedStreams) {
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    uint32_t n;
    std::string expect;
  } cases[] = {
      {"five A, offset 1", bytes({0x41, 0x00, 0x80, 0x00}), 5, "AAAAA"},
      {"with the never-read trailing bit", bytes({0x41, 0x00, 0x84, 0x00}), 5, "AAAAA"},
      {"seven x, overlapping", bytes({0x78, 0x00, 0xA0, 0x00}), 7, "xxxxxxx"},
      {"size 1 reads no tag word", bytes({0x5A}), 1, "Z"},
      {"size 1 ignores what follows", bytes({0x5A, 0xFF}), 1, "Z"},
      // Literal bits: tag 0x0000 gives literals; bytes after the last used one are ignored.
      {"literals", bytes({'a', 0x00, 0x00, 'b', 'c', 0x99, 0x99}), 3, "abc"},
      // Tag between the gamma bits and the offset byte: "ab" + match len 4 off 2.
      // Tag 1: literal, match, length gamma 2 (0 0), offset gamma 2 (0 0) -> 0x4000.
      {"period 2", bytes({'a', 0x00, 0x40, 'b', 0x01}), 6, "ababab"},
      {"size 0", {}, 0, ""},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(unpack_exact(c.stream, c.n, out), int64_t(c.n)) << c.what;
    EXPECT_EQ(std::string(out.begin(), out.end()), c.expect) << c.what;
  }
}

TEST(Unpack, DamageIsRefused) {
  std::vector<uint8_t> ff(24, 0xFF);
  ff[0] = 'a';
  struct Case {
    const char* what;
    std::vector<uint8_t> stream;
    uint32_t n;
  } cases[] = {
      {"empty stream, size 1", {}, 1},
      {"no tag word", bytes({0x41}), 2},
      {"half a tag word", bytes({0x41, 0x00}), 2},
      {"literal byte missing", bytes({0x41, 0x00, 0x00}), 2},
      {"offset byte missing", bytes({0x41, 0x00, 0x80}), 5},
      {"offset before the start", bytes({0x41, 0x00, 0x80, 0x01}), 5},
      {"far offset before the start", bytes({0x41, 0x00, 0x90, 0x00}), 5},
      {"match past the size", bytes({0x78, 0x00, 0xA0, 0x00}), 3},
      {"match one past the size", bytes({0x78, 0x00, 0xA0, 0x00}), 6},
      {"gamma beyond 32 bits", ff, 0xFFFFFF},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    EXPECT_EQ(unpack_exact(c.stream, c.n, out), -1) << c.what;
  }
}

TEST(Unpack, TruncatedAndGarbageStreamsStayInBounds) {
  // Every truncation of a real stream: either the exact output or -1.
  if (fs::exists(kVectors / "short.10.zeva")) {
    for (const char* name : {"short", "lit17", "zeros", "pattern"}) {
      const auto file = read_file(kVectors / (std::string(name) + ".10.zeva"));
      const auto expect = read_file(kVectors / (std::string(name) + ".in"));
      const std::vector<uint8_t> stream(file.begin() + 8, file.end());
      for (size_t cut = 0; cut < stream.size(); ++cut) {
        std::vector<uint8_t> out;
        const int64_t r =
            unpack_exact({stream.begin(), stream.begin() + cut}, uint32_t(expect.size()), out);
        // lit17 ends in two bytes that are never read.
        const bool enough = std::string(name) == "lit17" && cut >= stream.size() - 2;
        EXPECT_EQ(r, enough ? int64_t(expect.size()) : -1) << name << " cut " << cut;
      }
    }
  }
  // Random streams under the sanitizers: no crash, no out-of-bounds access.
  std::mt19937 rng(7);
  for (int i = 0; i < 3000; ++i) {
    const auto s = random_bytes(1 + rng() % 64, rng());
    std::vector<uint8_t> out;
    const int64_t r = unpack_exact(s, 1 + rng() % 5000, out);
    EXPECT_TRUE(r == -1 || r == int64_t(out.size()));
  }
}

// Builds streams bit by bit, tag words placed where the reader fetches them.
struct StreamWriter {
  std::vector<uint8_t> s;
  size_t tag = 0;
  int left = 0;
  void bit(int b) {
    if (left == 0) {
      tag = s.size();
      s.push_back(0);
      s.push_back(0);
      left = 16;
    }
    --left;
    if (b) s[tag + (left >= 8 ? 1 : 0)] |= uint8_t(1u << (left & 7));
  }
  void gamma(uint64_t v) {
    int top = 63 - __builtin_clzll(v);
    for (int i = top - 1; i >= 0; --i) {
      bit(int(v >> i) & 1);
      bit(i > 0);
    }
  }
};

TEST(Unpack, LongGammas) {
  // A length gamma of 25 pairs (50 bits, longer than one look-ahead window),
  // and one of 31 pairs (the most that ends within 32 bits), then 32 pairs.
  // Literals before the match leave fewer bits in the first tag word, so that
  // the offset gamma falls outside the look-ahead window.
  struct Case {
    int literals;
    uint64_t length_gamma;
    uint32_t n;
    int64_t expect;
  } cases[] = {
      {0, (1ull << 25) + 5, (1u << 25) + 8, (1 << 25) + 8},
      {13, (1ull << 25) + 5, (1u << 25) + 21, (1 << 25) + 21},
      {0, (1ull << 32) - 1, 1000, -1},  // valid gamma, but the match runs past n
      {0, 1ull << 32, 1000, -1},        // 33 bits: damage
      {13, 1ull << 32, 1000, -1},
  };
  for (const auto& c : cases) {
    StreamWriter w;
    w.s.push_back('z');
    for (int i = 0; i < c.literals; ++i) {
      w.bit(0);
      w.s.push_back('z');
    }
    w.bit(1);
    w.gamma(c.length_gamma);
    w.gamma(2);
    w.s.push_back(0);  // offset 1
    std::vector<uint8_t> out;
    EXPECT_EQ(unpack_exact(w.s, c.n, out), c.expect) << c.length_gamma;
    if (c.expect > 0) {
      EXPECT_EQ(size_t(std::count(out.begin(), out.end(), 'z')), out.size());
    }
  }
}

TEST(Unpack, MatchHeaderReachingIntoTheFourthTagWord) {
  // A match whose two gammas (51 bits) run from the last bit of one tag word
  // through three more into a fourth; the bits left of that fourth word then
  // start the next tokens (short matches, with 1 bits up to the word's end),
  // and literals follow. Every number
  // of literals before it puts the header at another bit of its first word.
  for (int literals = 0; literals < 16; ++literals) {
    StreamWriter w;
    std::vector<uint8_t> expect;
    w.s.push_back('a');
    expect.push_back('a');
    for (int i = 0; i < 7700; ++i) {  // varied bytes, so that a wrong offset shows
      w.bit(0);
      w.s.push_back(uint8_t(i * 31 + i / 256));
      expect.push_back(uint8_t(i * 31 + i / 256));
    }
    for (int i = 0; i < literals; ++i) {
      w.bit(0);
      w.s.push_back(uint8_t('b' + i));
      expect.push_back(uint8_t('b' + i));
    }
    const uint32_t len = (1u << 20) + 5;  // 20 pairs; offset gamma 32: 5 pairs
    w.bit(1);
    w.gamma(len - 2);
    w.gamma(32);
    w.s.push_back(0);  // offset 30 * 256 + 1
    for (uint32_t i = 0; i < len; ++i) expect.push_back(expect[expect.size() - 7681]);
    for (int m = 0; m < 4; ++m) {  // then matches of 5 at offset 257: bits 1 10 10 each
      w.bit(1);
      w.gamma(3);
      w.gamma(3);
      w.s.push_back(0);
      for (int i = 0; i < 5; ++i) expect.push_back(expect[expect.size() - 257]);
    }
    for (int i = 0; i < 100; ++i) {
      w.bit(0);
      w.s.push_back(uint8_t(i * 7));
      expect.push_back(uint8_t(i * 7));
    }
    std::vector<uint8_t> out;
    ASSERT_EQ(unpack_exact(w.s, uint32_t(expect.size()), out), int64_t(expect.size()))
        << literals << " literals";
    EXPECT_TRUE(out == expect) << literals << " literals";
  }
}

TEST(Unpack, SizeBoundOfAStream) {
  EXPECT_EQ(max_unpacked_for_stream(0), 0u);
  EXPECT_EQ(max_unpacked_for_stream(1), 1u);
  // First byte, one tag word, one offset byte: one match of at most 129 bytes.
  EXPECT_EQ(max_unpacked_for_stream(4), 130u);
  EXPECT_GT(max_unpacked_for_stream(10), uint64_t(kMaxUnpacked));
  // The bound is reached: a six-pair length gamma is the longest that fits.
  // Tag 0xFFF0: match, length gamma 127 (pairs 11 11 11 11 11 10), offset gamma 2.
  const auto s = bytes({'q', 0xF0, 0xFF, 0x00});
  std::vector<uint8_t> out;
  EXPECT_EQ(unpack_exact(s, 130, out), 130);
  EXPECT_EQ(out, std::vector<uint8_t>(130, 'q'));
}

TEST(OpenPayload, PlainAreasAndHeaders) {
  free_all_content();
  const uint8_t plain[16] = {'P', 'N', 'G', 0};
  Content c = open_payload(plain, sizeof plain, 7, "x");
  EXPECT_EQ(c.data, plain);
  EXPECT_EQ(c.size, 7u);
  EXPECT_FALSE(c.packed);
  EXPECT_TRUE(c.ok);
  c = open_payload(plain, sizeof plain, 99999, "x");  // limited to the area
  EXPECT_EQ(c.size, 16u);
  c = open_payload(plain, 3, 2, "x");  // too short for a magic
  EXPECT_EQ(c.data, plain);

  // Magic with unpacked size 0: a zero-filled 4-byte buffer, length 0.
  const uint8_t empty[8] = {'Z', 'E', 'V', 'A', 0, 0, 0, 0};
  c = open_payload(empty, sizeof empty, 123, "x");
  ASSERT_TRUE(c.ok);
  EXPECT_TRUE(c.packed);
  EXPECT_EQ(c.size, 0u);
  ASSERT_NE(c.data, nullptr);
  EXPECT_NE(c.data, empty);
  EXPECT_EQ(c.data[0] | c.data[1] | c.data[2] | c.data[3], 0);
  EXPECT_EQ(content_buffer_count(), 1u);

  const std::vector<uint8_t> aaaaa =
      bytes({'Z', 'E', 'V', 'A', 5, 0, 0, 0, 0x41, 0x00, 0x80, 0x00});
  c = open_payload(aaaaa.data(), aaaaa.size(), 0, "x");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data)), "AAAAA");  // NUL follows
  EXPECT_EQ(content_buffer_count(), 2u);
  free_all_content();
  EXPECT_EQ(content_buffer_count(), 0u);
}

TEST(OpenPayload, DamageGivesNoContent) {
  free_all_content();
  struct Case {
    const char* what;
    std::vector<uint8_t> area;
  } cases[] = {
      {"magic without size", bytes({'Z', 'E', 'V', 'A', 5, 0})},
      {"above 64 MiB", bytes({'Z', 'E', 'V', 'A', 1, 0, 0, 4, 0x41, 0, 0x80, 0})},
      {"more than the area can hold", bytes({'Z', 'E', 'V', 'A', 200, 0, 0, 0, 0x41, 0, 0x80, 0})},
      {"stream runs out", bytes({'Z', 'E', 'V', 'A', 9, 0, 0, 0, 0x41, 0x00, 0x80, 0x00})},
      {"no stream at all", bytes({'Z', 'E', 'V', 'A', 1, 0, 0, 0})},
      {"match past the size", bytes({'Z', 'E', 'V', 'A', 3, 0, 0, 0, 0x78, 0x00, 0xA0, 0x00})},
  };
  for (const auto& c : cases) {
    const Content r = open_payload(c.area.data(), c.area.size(), 0, "");
    EXPECT_FALSE(r.ok) << c.what;
    EXPECT_TRUE(r.packed) << c.what;
    EXPECT_EQ(r.data, nullptr) << c.what;
  }
  EXPECT_EQ(content_buffer_count(), 0u);
}

TEST(Pack, ReferenceInputsRoundTripAndRatio) {
  if (!fs::exists(kVectors)) GTEST_SKIP() << "no reference vectors";
  // Best stream size of the reference packer; ours may be at most 1 % larger.
  const struct {
    const char* name;
    size_t best;
  } refs[] = {{"empty", 0},   {"one", 1},   {"short", 62},     {"lit17", 21},    {"text", 21918},
              {"png", 31093}, {"zeros", 8}, {"random", 73727}, {"pattern", 801}, {"elf", 166891}};
  for (const auto& r : refs) {
    const auto in = read_file(kVectors / (std::string(r.name) + ".in"));
    const auto stream = pack_stream(in.data(), in.size());
    std::vector<uint8_t> out;
    ASSERT_EQ(unpack_exact(stream, uint32_t(in.size()), out), int64_t(in.size())) << r.name;
    EXPECT_EQ(out, in) << r.name;
    EXPECT_LE(double(stream.size()), double(r.best) * 1.01 + 1) << r.name;
  }
}

TEST(Pack, EdgeSizesAndShapes) {
  std::vector<std::pair<const char*, std::vector<uint8_t>>> cases;
  cases.push_back({"size 0", {}});
  cases.push_back({"size 1", bytes({0})});
  cases.push_back({"size 2", bytes({7, 7})});
  cases.push_back({"size 4", bytes({1, 2, 3, 4})});
  cases.push_back({"size 5 run", std::vector<uint8_t>(5, 'A')});
  cases.push_back({"run of 3 MiB", std::vector<uint8_t>(3 << 20, 0x55)});
  cases.push_back({"random", random_bytes(100000, 1)});
  {
    // Period 3 then a long run, then a copy of the first bytes at the largest offset.
    std::vector<uint8_t> v = random_bytes(600, 2);
    const auto filler = random_bytes(70000, 3);
    v.insert(v.end(), filler.begin(), filler.end());
    v.insert(v.end(), v.begin(), v.begin() + 600);
    cases.push_back({"match at the largest offset", v});
  }
  {
    std::vector<uint8_t> v;
    for (int i = 0; i < 50000; ++i) v.push_back(uint8_t("abc"[i % 3]));
    for (int i = 0; i < 300; ++i) v.push_back(uint8_t(i * 37));
    cases.push_back({"short periods", v});
  }
  for (const auto& [what, in] : cases) EXPECT_EQ(roundtrip(in), in) << what;

  // The packer keeps its work arrays between calls on a thread (dropping them
  // after the 3 MiB run): a stream must not depend on what was packed before,
  // in which order, or on which thread.
  std::vector<std::vector<uint8_t>> first;
  for (const auto& c : cases) first.push_back(pack_stream(c.second.data(), c.second.size()));
  for (size_t k = cases.size(); k-- > 0;)
    ASSERT_EQ(pack_stream(cases[k].second.data(), cases[k].second.size()), first[k])
        << cases[k].first;
  std::vector<std::vector<uint8_t>> elsewhere[2];
  {
    std::thread a([&] {
      for (const auto& c : cases)
        elsewhere[0].push_back(pack_stream(c.second.data(), c.second.size()));
    });
    std::thread b([&] {
      for (const auto& c : cases)
        elsewhere[1].push_back(pack_stream(c.second.data(), c.second.size()));
    });
    a.join();
    b.join();
  }
  EXPECT_EQ(elsewhere[0], first);
  EXPECT_EQ(elsewhere[1], first);

  // The far match is found: 70600 literals and one match, not 600 more literals.
  const auto& far = cases[7].second;
  EXPECT_LT(pack_stream(far.data(), far.size()).size(), 70600 * 9 / 8 + 100);
  // A run packs to a few bytes; size 5 gives exactly the worked stream.
  EXPECT_LE(pack_stream(cases[5].second.data(), cases[5].second.size()).size(), 12u);
  EXPECT_EQ(pack_stream(cases[4].second.data(), 5), bytes({0x41, 0x00, 0x80, 0x00}));
}

TEST(Pack, PayloadHeader) {
  const std::string text = "hello hello hello hello";
  const auto p = pack_payload(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  ASSERT_GE(p.size(), 8u);
  EXPECT_EQ(std::memcmp(p.data(), "ZEVA", 4), 0);
  EXPECT_EQ(p[4], text.size());
  const Content c = open_payload(p.data(), p.size(), 0, "test");
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(c.data), c.size), text);
  const auto e = pack_payload(nullptr, 0);
  EXPECT_EQ(e, bytes({'Z', 'E', 'V', 'A', 0, 0, 0, 0}));
  free_all_content();
}
