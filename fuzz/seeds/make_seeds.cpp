// Writes the seed corpora of the fuzz targets: OUT/<target>/<name>. Seeds are
// made the way the tests make their inputs (packed streams, pictures encoded
// here, a small PE built byte by byte, the example manifests and images built
// from them), plus the picture suites and LZ vectors in ../shared when present.
//
//   fuzz_seeds OUT
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "author/author.h"
#include "image/layout.h"
#include "image/payload.h"
#include "hostile_movies.h"
#include "image_input.h"
#include "music/pe_builder.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path g_out;
int g_count = 0;

void seed(const std::string& target, const std::string& name, const Bytes& b) {
  const fs::path dir = g_out / target;
  fs::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), long(b.size()));
  ++g_count;
}

Bytes read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

Bytes u32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

Bytes cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Files under `dir` (recursively) whose name ends in one of `exts`, sorted.
std::vector<fs::path> files(const fs::path& dir, std::initializer_list<const char*> exts) {
  std::vector<fs::path> v;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return v;
  for (const auto& e : fs::recursive_directory_iterator(dir, ec)) {
    if (!e.is_regular_file()) continue;
    for (const char* x : exts)
      if (e.path().extension() == x) v.push_back(e.path());
  }
  std::sort(v.begin(), v.end());
  return v;
}

void lz_seeds(const fs::path& shared) {
  std::mt19937 rng(7);
  std::vector<std::pair<std::string, Bytes>> data;
  for (size_t n : {1, 2, 17, 63, 64, 65, 100, 1000, 5000, 70000}) {
    Bytes zeros(n, 0), rnd(n), pattern(n), text;
    for (auto& c : rnd) c = uint8_t(rng());
    for (size_t i = 0; i < n; ++i) pattern[i] = uint8_t("abcabdabcabx"[i % 12] + (i / 997));
    const std::string words = "the quick brown fox jumps over the lazy dog; ";
    while (text.size() < n) text.insert(text.end(), words.begin(), words.end());
    text.resize(n);
    // Runs of literals between matches: random chunks joined by repeats.
    Bytes mixed;
    while (mixed.size() < n) {
      const size_t lit = rng() % 40, rep = rng() % 300;
      for (size_t i = 0; i < lit; ++i) mixed.push_back(uint8_t(rng()));
      for (size_t i = 0; i < rep && !mixed.empty(); ++i)
        mixed.push_back(mixed[mixed.size() - 1 - rng() % std::min<size_t>(mixed.size(), 4000)]);
    }
    mixed.resize(n);
    const std::string sz = std::to_string(n);
    data.push_back({"zeros" + sz, zeros});
    data.push_back({"random" + sz, rnd});
    data.push_back({"pattern" + sz, pattern});
    data.push_back({"text" + sz, text});
    data.push_back({"mixed" + sz, mixed});
  }
  for (const auto& [name, d] : data) {
    seed("lz", name, cat(u32(uint32_t(d.size())), cl::image::pack_stream(d.data(), d.size())));
    if (d.size() <= 5000) seed("lz", name + ".zeva", cl::image::pack_payload(d.data(), d.size()));
  }
  // The two short streams worked through by hand: "AAAAA" and seven x.
  seed("lz", "five_a", {5, 0, 0, 0, 0x41, 0x00, 0x80, 0x00});
  seed("lz", "seven_x", {7, 0, 0, 0, 0x78, 0x00, 0xA0, 0x00});
  for (const fs::path& p : files(shared / "vectors/lz", {".zeva"})) {
    const Bytes b = read(p);
    if (b.size() > 64 * 1024) continue;
    seed("lz", "vector_" + p.filename().string(), b);
  }
}

void picture_seeds(const fs::path& src, const fs::path& shared) {
  for (const fs::path& p : files(src / "assets/default", {".png"}))
    seed("picture", p.filename().string(), read(p));
  for (const fs::path& p : files(src / "examples", {".png"}))
    seed("picture", "ex_" + p.parent_path().filename().string() + "_" + p.filename().string(),
         read(p));
  // Small pictures encoded here, opaque and with alpha.
  cl::plat::Surface s(5, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x)
      s.row(y)[x] = uint32_t(x * 50) << 24 | uint32_t(y * 80) << 8 | uint32_t(x * 40);
  for (bool alpha : {false, true}) {
    Bytes png;
    if (cl::plat::encode_png(s, png, alpha))
      seed("picture", alpha ? "alpha.png" : "opaque.png", png);
  }
  // A 2 x 2 24-bit BMP and a 4 x 1 8-bit paletted one, written by hand.
  auto bmp = [](int w, int h, int bpp, const Bytes& palette, const Bytes& pixels) {
    Bytes b(54, 0);
    b[0] = 'B';
    b[1] = 'M';
    const uint32_t off = 54 + uint32_t(palette.size());
    auto put = [&](size_t at, uint32_t v, int n) {
      for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(2, off + uint32_t(pixels.size()), 4);
    put(10, off, 4);
    put(14, 40, 4);
    put(18, uint32_t(w), 4);
    put(22, uint32_t(h), 4);
    put(26, 1, 2);
    put(28, uint32_t(bpp), 2);
    put(34, uint32_t(pixels.size()), 4);
    put(46, uint32_t(palette.size() / 4), 4);
    return cat(cat(b, palette), pixels);
  };
  seed("picture", "rgb24.bmp",
       bmp(2, 2, 24, {}, {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0}));
  seed("picture", "pal8.bmp",
       bmp(4, 1, 8, {0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0}, {0, 1, 2, 3}));
  for (const fs::path& p : files(shared / "testdata/bmpsuite", {".bmp"}))
    seed("picture", "bmpsuite_" + p.parent_path().filename().string() + "_" + p.filename().string(),
         read(p));
  for (const fs::path& p : files(shared / "testdata/pngsuite", {".png"}))
    seed("picture", "pngsuite_" + p.filename().string(), read(p));
}

void objtext_seeds(const fs::path& src) {
  std::vector<fs::path> texts = {src / "assets/default/vector.txt",
                                 src / "assets/default/bobs3d.txt"};
  for (const fs::path& p : files(src / "examples/3d", {".txt"})) texts.push_back(p);
  for (const fs::path& p : texts) {
    const Bytes b = read(p);
    if (b.empty()) continue;
    seed("objtext", p.filename().string(), b);
    seed("objtext", p.filename().string() + ".zeva", cl::image::pack_payload(b.data(), b.size()));
  }
}

void pe_seeds() {
  cl::test::PeSpec plain;
  plain.exports = {"FSOUND_Init", "V2_Init", "x"};
  plain.imports = {{"KERNEL32.dll", {"GetTickCount", "#12"}}, {"USER32.dll", {"MessageBoxA"}}};
  plain.entry = cl::test::kText;
  seed("pe", "exports_imports.dll", cl::test::build_pe(plain));
  cl::test::PeSpec moved = plain;
  moved.image_base = 0;  // never the preferred base: relocated
  seed("pe", "relocated.dll", cl::test::build_pe(moved));
  cl::test::PeSpec bare;
  bare.relocations = false;
  seed("pe", "bare.dll", cl::test::build_pe(bare));
}

// The manifest folders in the order the manifest target copies them.
std::vector<fs::path> manifest_dirs(const fs::path& src) {
  std::vector<fs::path> from = {src / "assets/default"};
  for (const auto& e : fs::directory_iterator(src / "examples"))
    if (e.is_directory()) from.push_back(e.path());
  std::sort(from.begin() + 1, from.end());
  return from;
}

void manifest_and_image_seeds(const fs::path& src) {
  const std::vector<fs::path> dirs = manifest_dirs(src);
  for (size_t i = 0; i < dirs.size(); ++i) {
    const fs::path m = dirs[i] / "demo.toml";
    const Bytes text = read(m);
    if (text.empty()) continue;
    const std::string name = dirs[i].filename().string();
    seed("manifest", name + ".toml", cat({uint8_t(i)}, text));
    Bytes img;
    std::string error;
    if (i == 0 || !cl::author::build_image(m.string(), img, error))
      continue;  // the default demo is base 0
    const Bytes r = cl::fuzz::recipe_of(img, 1);
    seed("player", name, r);
    seed("locate_info", name, r);
  }
  for (int base = 0; base < cl::fuzz::kBaseCount; ++base) {
    const Bytes b = {uint8_t(base)};
    seed("player", "base" + std::to_string(base), b);
    seed("locate_info", "base" + std::to_string(base), b);
  }
  // Behind 300 bytes of something else; and with a bake trailer pointing at it.
  Bytes lead = {1, 3, 44, 1};  // blank, lead of 300 bytes
  lead.resize(lead.size() + 300, 0x90);
  seed("locate_info", "lead", lead);
  Bytes baked = lead;
  baked.push_back(4);  // tail: offset 300, then the magic
  baked.push_back(16);
  baked.push_back(0);
  const Bytes off = {44, 1, 0, 0, 0, 0, 0, 0};
  baked.insert(baked.end(), off.begin(), off.end());
  baked.insert(baked.end(), cl::image::kBakeMagic, cl::image::kBakeMagic + 8);
  seed("locate_info", "baked", baked);
  // FIN at the end of the slots instead of its usual place.
  Bytes fin_early = {1, 6};
  const Bytes at = u32(cl::image::kSlotsSize);
  fin_early.insert(fin_early.end(), at.begin(), at.end());
  const char tag[] = "ZEVAFIN\0v1.05.311";
  fin_early.push_back(18);
  fin_early.push_back(0);
  fin_early.insert(fin_early.end(), tag, tag + 18);
  seed("locate_info", "fin_early", fin_early);
}

// Hostile movies of each container: as they are for the picture target (which
// plays what is not a picture as a movie), and as the logo of a blank image
// for the player.
void movie_seeds() {
  for (const cl::fuzz::HostileMovie& m : cl::fuzz::hostile_movies()) {
    seed("picture", "movie_" + m.name, m.bytes);
    if (m.bytes.size() > 524288) continue;  // larger than the logo area
    cl::image::Image im = cl::image::blank();
    using cl::image::Block;
    im.set_i32(Block::DAT, 36, 1);   // logo on
    im.set_i32(Block::LG0, 8, 2);    // mode
    im.set_i32(Block::LG0, 12, -1);  // centred
    im.set_i32(Block::LG0, 16, -1);
    im.set_i32(Block::LG0, 32, 1);  // a movie
    im.set_i32(Block::LG0, 40, int32_t(m.bytes.size()));
    im.put(Block::LG0, 44, m.bytes.data(), m.bytes.size());
    seed("player", "movie_" + m.name, cl::fuzz::recipe_of(im.bytes, 1));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds OUT\n");
    return 2;
  }
  g_out = argv[1];
  const fs::path src = COPPERLINE_SOURCE_DIR;
  const fs::path shared = src / "../shared";  // absent: those seeds are left out
  cl::plat::Options o;
  o.virtual_clock = true;
  o.quiet = true;
  cl::plat::init(o);
  lz_seeds(shared);
  picture_seeds(src, shared);
  objtext_seeds(src);
  pe_seeds();
  manifest_and_image_seeds(src);
  movie_seeds();
  cl::plat::shutdown();
  std::printf("fuzz_seeds: %d seeds in %s\n", g_count, g_out.c_str());
  return 0;
}
