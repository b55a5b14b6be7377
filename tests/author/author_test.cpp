// The authoring commands: build, unpack, bake.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/help_manifest.h"
#include "app/info.h"
#include "author/author.h"
#include "author/internal.h"
#include "image/fields.h"
#include "image/layout.h"
#include "image/payload.h"
#include "platform/platform.h"

using namespace cl;
using image::Block;
namespace fs = std::filesystem;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "copperline-author-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return (path / name).string(); }
};

void write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}
void write(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
std::vector<uint8_t> read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

image::Image as_image(const std::vector<uint8_t>& bytes) {
  image::Image img;
  std::string why;
  EXPECT_TRUE(image::locate(bytes, img, why)) << why;
  return img;
}

// unpack, then build what it wrote: must give the same bytes.
void expect_round_trip(const image::Image& img, const std::string& what) {
  TempDir d;
  std::string err;
  ASSERT_TRUE(author::unpack_image(img, d.path.string(), {}, err)) << what << ": " << err;
  std::vector<uint8_t> again;
  ASSERT_TRUE(author::build_image(d / "demo.toml", again, err)) << what << ": " << err;
  ASSERT_EQ(again.size(), img.bytes.size()) << what;
  EXPECT_TRUE(again == img.bytes) << what;
  image::free_all_content();
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = uint8_t(rng());
  return v;
}

}  // namespace

// Every header word of every block has exactly one manifest key of the right
// kind, and the areas fill the rest of their slots without overlapping;
// checked against the layout written out independently here.
TEST(FieldTable, CoversEveryFieldAndArea) {
  using F = image::FieldType;
  struct Range {
    Block block;
    uint32_t first, last;  // header words first..last, step 4
    std::vector<uint32_t> floats;
  } ranges[] = {
      {Block::DAT, 8, 68, {}},
      {Block::SCR, 8, 32, {}},
      {Block::STA, 8, 36, {20}},
      {Block::RAS, 8, 8, {}},
      {Block::COP, 8, 100, {28}},
      {Block::RGI, 8, 128, {}},
      {Block::MUS, 8, 12, {}},
      {Block::LG0, 8, 40, {}},
      {Block::NFO, 8, 36, {}},
      {Block::T3D, 20, 48, {32, 36, 40, 44, 48}},
      {Block::VEC, 8, 44, {20, 24, 28, 32, 36, 40}},
      {Block::FBB, 8, 20, {}},
      {Block::O3D, 8, 44, {20, 24, 28, 32, 36, 40}},
  };
  std::map<std::pair<int, uint32_t>, const image::Field*> by_offset;
  std::set<std::string> keys;
  for (const auto& f : image::fields()) {
    EXPECT_TRUE(by_offset.emplace(std::pair(int(f.block), f.offset), &f).second) << f.key;
    EXPECT_TRUE(keys.insert(f.name()).second) << f.key;
    EXPECT_EQ(image::find_field(f.name()), &f);
    EXPECT_STRNE(f.help, "") << f.name();
  }
  size_t words = 0;
  for (const auto& r : ranges) {
    for (uint32_t off = r.first; off <= r.last; off += 4, ++words) {
      const auto it = by_offset.find({int(r.block), off});
      ASSERT_NE(it, by_offset.end()) << image::block_kind(r.block) << " " << off;
      const bool is_float = std::find(r.floats.begin(), r.floats.end(), off) != r.floats.end();
      EXPECT_EQ(it->second->type == F::Float, is_float) << it->second->name();
    }
  }
  EXPECT_EQ(words, image::fields().size());
  // The lengths the player reads from headers, and the turning axes of the
  // two object blocks (x, y, z in VEC; z, y, x in 3DO).
  const std::pair<const char*, uint32_t> named[] = {{"music.size_bytes", 12},
                                                    {"logo.movie_size_bytes", 40},
                                                    {"vector.text_length", 44},
                                                    {"bobs3d.text_length", 44},
                                                    {"vector.turn_x", 20},
                                                    {"vector.turn_z", 28},
                                                    {"bobs3d.turn_z", 20},
                                                    {"bobs3d.turn_x", 28},
                                                    {"copper.raster_scroll_speed", 28},
                                                    {"timeline.bobs3d_start", 20},
                                                    {"timeline.bouncing_bobs_stop", 128}};
  for (const auto& [key, off] : named) {
    const image::Field* f = image::find_field(key);
    ASSERT_NE(f, nullptr) << key;
    EXPECT_EQ(f->offset, off) << key;
  }
  // Areas: inside their slots, after the header, apart from each other;
  // together with the header words they cover every slot to its end.
  std::map<int, std::vector<std::pair<uint32_t, uint32_t>>> spans;  // block: [begin, end)
  for (const auto& [where, f] : by_offset) spans[where.first].push_back({f->offset, f->offset + 4});
  for (const auto& a : image::areas()) {
    EXPECT_TRUE(keys.insert(a.name()).second) << a.key;
    EXPECT_EQ(image::find_area(a.name()), &a);
    EXPECT_STRNE(a.help, "") << a.name();
    spans[int(a.block)].push_back({a.offset, a.offset + a.size});
  }
  for (auto& [b, v] : spans) {
    std::sort(v.begin(), v.end());
    uint32_t at = 8;
    for (const auto& [begin, end] : v) {
      EXPECT_EQ(begin, at) << image::block_kind(Block(b)) << ": a gap or an overlap at " << begin;
      at = end;
    }
    EXPECT_EQ(at, image::kBlocks[size_t(b)].slot) << image::block_kind(Block(b));
  }
  EXPECT_EQ(spans.size(), size_t(image::kBlockCount - 1));  // every block but FIN
  // Each Length field measures an area of its own table.
  for (const auto& f : image::fields()) {
    if (f.type != F::Length) continue;
    const image::Area* a = image::find_area(std::string(f.table) + "." + f.length_of);
    ASSERT_NE(a, nullptr) << f.name();
    EXPECT_EQ(image::length_field(*a), &f);
  }
}

namespace {

// A value for every field of the table that is not its default, lies in its
// range and differs from every other field's (so that two fields swapped
// anywhere show), with the manifest text that gives it.
struct Sample {
  const image::Field* f;
  int32_t bits;  // as the image holds it (floats: their value)
  std::string text;
};
std::vector<Sample> non_default_values() {
  std::vector<Sample> v;
  int n = 0;
  for (const image::Field& f : image::fields()) {
    ++n;
    Sample s{&f, 0, ""};
    using F = image::FieldType;
    if (f.name() == "screen.width_px" || f.name() == "screen.height_px") {
      s.bits = f.offset == 16 ? 800 : 600;  // a screen the text lines fit
    } else if (f.type == F::Float) {
      s.bits = n;
      s.text = std::to_string(n) + ".25";
    } else if (f.type == F::Colour) {
      s.bits = int32_t(uint32_t(n) * 0x030507u & 0xFFFFFFu);
      char b[16];
      std::snprintf(b, sizeof b, "\"#%02X%02X%02X\"", s.bits & 255, (s.bits >> 8) & 255,
                    s.bits >> 16);
      s.text = b;
    } else if (f.choices.size() > 1) {
      s.bits = f.choices[1].value;
    } else if (f.min && f.max) {
      const int64_t span = int64_t(*f.max - *f.min) + 1;
      s.bits = int32_t(*f.min + double((n * 7) % span));
      if (s.bits == int32_t(f.def)) s.bits = int32_t(*f.min + double((n * 7 + 1) % span));
    } else if (f.max) {
      s.bits = int32_t(*f.max) - 1 - n % 5;
    } else {
      s.bits = (f.min ? int32_t(*f.min) : 0) + 100 + n;  // switches too: any integer is on
    }
    if (s.text.empty()) s.text = std::to_string(s.bits);
    EXPECT_NE(double(s.bits), f.def) << f.name();
    EXPECT_GE(double(s.bits), f.min.value_or(INT32_MIN)) << f.name();
    EXPECT_LE(double(s.bits), f.max.value_or(INT32_MAX)) << f.name();
    v.push_back(s);
  }
  return v;
}

}  // namespace

// Every field goes from a manifest into the image at its offset, back out
// into the manifest unpack writes, and into the settings record `info` shows.
TEST(FieldTable, EveryFieldRoundTripsThroughBuildUnpackAndInfo) {
  const std::vector<Sample> samples = non_default_values();
  std::map<std::string, std::string> tables;  // table: its lines
  for (const Sample& s : samples)
    tables[s.f->table] += std::string(s.f->key) + " = " + s.text + "\n";
  tables["screen"] += "title = \"Field table\"\n";
  tables["dots"] += "shape = \"torus\"\n";
  std::string manifest;
  for (const auto& [t, lines] : tables) manifest += "[" + t + "]\n" + lines + "\n";
  TempDir d;
  write(d / "demo.toml", manifest);
  std::vector<uint8_t> bytes;
  std::string err;
  ASSERT_TRUE(author::build_image(d / "demo.toml", bytes, err)) << err;
  const image::Image img = as_image(bytes);
  for (const Sample& s : samples) {
    if (s.f->type == image::FieldType::Float)
      EXPECT_EQ(img.f32(s.f->block, s.f->offset), float(s.bits) + 0.25f) << s.f->name();
    else
      EXPECT_EQ(img.i32(s.f->block, s.f->offset), s.bits) << s.f->name();
  }

  // unpack writes every value back under its key, and its manifest builds the same image.
  TempDir u;
  ASSERT_TRUE(author::unpack_image(img, u.path.string(), {}, err)) << err;
  const std::vector<uint8_t> written = read(u / "demo.toml");
  const std::string text(written.begin(), written.end());
  for (const Sample& s : samples) {
    const std::string table = "\n[" + std::string(s.f->table) + "]";
    const size_t at = text.find(table);
    ASSERT_NE(at, std::string::npos) << s.f->name();
    const size_t end = text.find("\n[", at + 1);
    const std::string line = "\n" + std::string(s.f->key) + " = " + s.text;
    EXPECT_LT(text.find(line, at), end) << s.f->name() << ": " << line;
  }
  std::vector<uint8_t> again;
  ASSERT_TRUE(author::build_image(u / "demo.toml", again, err)) << err;
  EXPECT_TRUE(again == bytes);

  // info shows every value the player reads, in the settings record or the
  // timeline: the effect switches as 1, the object offsets negated, colours
  // as integers.
  const std::string info = app::describe_image(img, true, {});
  std::multiset<std::string> shown;
  for (size_t at = info.find("\": "); at != std::string::npos; at = info.find("\": ", at + 1))
    shown.insert(info.substr(at + 3, info.find_first_of(",\n", at + 3) - at - 3));
  const std::set<std::string> unread = {"copper.unread_48", "copper.unread_52",
                                        "vector.text_length", "bobs3d.text_length"};
  const std::set<std::string> negated = {"vector.x_offset", "vector.y_offset", "bobs3d.x_offset",
                                         "bobs3d.y_offset"};
  for (const Sample& s : samples) {
    const std::string key = s.f->name();
    if (unread.count(key)) continue;
    const std::string want = s.f->block == Block::DAT ? "1"
                             : negated.count(key)     ? std::to_string(-int64_t(s.bits))
                             : s.f->type == image::FieldType::Colour ? std::to_string(s.bits)
                                                                     : s.text;
    EXPECT_TRUE(shown.count(want)) << key << " = " << want;
  }
  EXPECT_NE(info.find("\"demo_title\": \"Field table\""), std::string::npos);
  EXPECT_NE(info.find("\"dot_shape\": \"torus\""), std::string::npos);
  image::free_all_content();
}

// `help manifest` (text and JSON) names every key the shipped manifests use.
TEST(FieldTable, HelpManifestNamesEveryKeyTheManifestsUse) {
  std::vector<std::string> manifests = {"assets/default/demo.toml"};
  if (!fs::exists(manifests[0])) GTEST_SKIP() << "run from the project root";
  for (const auto& e : fs::directory_iterator("examples"))
    if (fs::exists(e.path() / "demo.toml")) manifests.push_back((e.path() / "demo.toml").string());
  ASSERT_GE(manifests.size(), 6u);
  const std::string text = app::manifest_help(false), json = app::manifest_help(true);
  // The keys: `key =` at the start of a line, under the last [table] or
  // [[table]] header (toml++ stays out of the tests: build.cpp includes it
  // its own way).
  std::set<std::string> used;
  for (const std::string& m : manifests) {
    std::ifstream in(m);
    std::string line, table;
    bool in_multiline = false;
    while (std::getline(in, line)) {
      if (line.find("'''") != std::string::npos) in_multiline = !in_multiline;
      if (in_multiline) continue;
      const size_t name = line.find_first_not_of("[");
      if (line.starts_with("[")) {
        table = line.substr(name, line.find(']') - name);
        continue;
      }
      const size_t end = line.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_");
      if (end > 0 && end != std::string::npos &&
          line.find_first_not_of(' ', end) == line.find('=', end))
        used.insert(table + "." + line.substr(0, end));
    }
  }
  EXPECT_GT(used.size(), 100u);
  for (const std::string& key : used) {
    EXPECT_NE(text.find("\n  " + key + "  "), std::string::npos) << key;
    EXPECT_NE(json.find("{\"key\": \"" + key + "\","), std::string::npos) << key;
  }
}

TEST(Build, ExamplesBuildAndRoundTrip) {
  const char* families[] = {"text", "raster", "pictures", "3d", "music"};
  for (const char* f : families) {
    const std::string manifest = std::string("examples/") + f + "/demo.toml";
    if (!fs::exists(manifest)) GTEST_SKIP() << "run from the project root";
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(author::build_image(manifest, bytes, err)) << err;
    ASSERT_EQ(bytes.size(), image::kImageSize) << f;
    // FIN tag and version at their place, 1024 zero bytes before it.
    EXPECT_EQ(std::memcmp(bytes.data() + image::kFinOffset, "ZEVAFIN\0v1.05.311\0", 18), 0) << f;
    for (size_t i = image::kSlotsSize; i < image::kFinOffset; ++i) ASSERT_EQ(bytes[i], 0) << f;
    expect_round_trip(as_image(bytes), f);
  }
  // The default demo's committed image is what its manifest builds.
  {
    std::vector<uint8_t> bytes;
    std::string err;
    ASSERT_TRUE(author::build_image("assets/default/demo.toml", bytes, err)) << err;
    EXPECT_TRUE(bytes == read("assets/default/default.img"));
  }
  // What the manifests say lands where the player reads it.
  std::vector<uint8_t> bytes;
  std::string err;
  ASSERT_TRUE(author::build_image("examples/text/demo.toml", bytes, err)) << err;
  const image::Image img = as_image(bytes);
  EXPECT_EQ(img.i32(Block::DAT, 12), 1);           // scroller 1 on
  EXPECT_EQ(img.i32(Block::SCR, 32), 0x20 << 16);  // "#000020"
  EXPECT_EQ(img.i32(Block::COP, 64), -1);          // top line y
  EXPECT_EQ(img.text(Block::TXT, 8, 5120), "COPPERLINE TEXT EXAMPLE");
  const auto* a = img.area(Block::F16, 8);
  const image::Content c = image::open_payload(a, 262144, 0, "font");
  ASSERT_TRUE(c.ok && c.packed);
  EXPECT_EQ(read("examples/text/font16.png"), std::vector<uint8_t>(c.data, c.data + c.size));
  image::free_all_content();
}

TEST(Build, DefaultsAndLengthsFromContent) {
  TempDir d;
  std::vector<uint8_t> music = random_bytes(3000, 5);
  write(d / "m.bin", music);
  write(d / "obj.txt", std::string("Points = 0\n"));
  write(
      d / "demo.toml",
      "[music]\ndata = { file = \"m.bin\", pack = true }\n"
      "[vector]\nobject = \"Points = 0\"\n"
      "[bobs3d]\nobject = { file = \"obj.txt\" }\ntext_length = 99\n"
      "[logo]\npicture = { file = \"m.bin\", raw = true }\n"  // not a movie: the movie size stays 0
      "[screen]\nbackground_colour = [1, 2, 3]\n"
      "[copper]\nbar_colour = \"#A1b2C3\"\nraster_colour = 0xFF000000\n"
      "[separator_bars]\ncolour = 0x123456\n"
      "[dots]\nx_swing_step = 2\n");
  std::vector<uint8_t> bytes;
  std::string err;
  ASSERT_TRUE(author::build_image(d / "demo.toml", bytes, err)) << err;
  const image::Image img = as_image(bytes);
  EXPECT_EQ(img.i32(Block::SCR, 16), 640);
  EXPECT_EQ(img.i32(Block::SCR, 20), 480);
  EXPECT_EQ(img.i32(Block::SCR, 28), 27);
  EXPECT_EQ(img.i32(Block::RGI, 12), 59);
  EXPECT_EQ(img.i32(Block::LG0, 12), -1);
  EXPECT_EQ(img.i32(Block::FBB, 12), 100);
  EXPECT_EQ(img.i32(Block::MUS, 12), 3000);  // the music file's size, not the packed size
  EXPECT_EQ(img.i32(Block::VEC, 44), 10);
  EXPECT_EQ(img.i32(Block::O3D, 44), 99);  // given explicitly
  EXPECT_EQ(img.i32(Block::LG0, 40), 0);
  EXPECT_EQ(img.i32(Block::SCR, 32), 1 + 2 * 256 + 3 * 65536);
  EXPECT_EQ(img.i32(Block::RAS, 8), 0x123456);
  EXPECT_EQ(img.i32(Block::COP, 20), 0xA1 + 0xB2 * 256 + 0xC3 * 65536);
  EXPECT_EQ(uint32_t(img.i32(Block::COP, 24)), 0xFF000000u);
  EXPECT_EQ(img.f32(Block::T3D, 32), 2.0f);
  const image::Content c = image::open_payload(img.area(Block::MUS, 16), 524288, 0, "music");
  ASSERT_TRUE(c.ok && c.packed);
  EXPECT_EQ(std::vector<uint8_t>(c.data, c.data + c.size), music);
  image::free_all_content();
}

TEST(Build, ManifestErrorsNameFileKeyAndFault) {
  TempDir d;
  write(d / "big.bin", random_bytes(20000, 1));  // incompressible, above 10240
  write(d / "plain.bin", std::vector<uint8_t>(64, 7));
  write(d / "long.txt", std::string(5120, 'x'));
  write(d / "cut.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16));
  struct Case {
    const char* toml;
    const char* expect;  // part of the message after "demo.toml: "
  } cases[] = {
      {"[screen]\nwidht_px = 3\n", "screen.widht_px: unknown key"},
      {"[scren]\nmode = 1\n", "scren: unknown table"},
      {"[screen]\nmode = \"one\"\n", "screen.mode: expected an integer, got a string"},
      {"[screen]\nmode = 5000000000\n", "screen.mode: value 5000000000 does not fit 32 bits"},
      {"[switches]\nlogo = 1.5\n", "switches.logo: expected true, false or an integer"},
      {"[starfield]\nspeed = \"fast\"\n", "starfield.speed: expected a number"},
      {"[screen]\nbackground_colour = \"#12345\"\n", "screen.background_colour: colour"},
      {"[screen]\nbackground_colour = [1, 2, 300]\n", "screen.background_colour: a colour array"},
      {"[screen]\nbackground_colour = \"# 1 2 3\"\n", "screen.background_colour: colour"},
      {"[screen]\nwidth_px = 3000000000\n",
       "screen.width_px: value 3000000000 does not fit 32 bits"},
      {"[vector]\nturn_x = 1e39\n", "vector.turn_x: value"},
      {"[[patch]]\nat = 4\n", "patch[0]: a patch needs at and hex"},
      {"[screen]\ntitle = \"twenty characters...\"\n",
       "screen.title: text is 20 bytes, longer than its 20-byte area"},
      {"[texts]\nscroller1 = { file = \"long.txt\" }\n",
       "texts.scroller1: 'long.txt' is 5120 bytes, longer"},
      {"[font8]\npicture = { file = \"big.bin\", pack = true }\n",
       "font8.picture: 'big.bin' is 22508 bytes after packing, more than its 10240-byte area"},
      {"[font8]\npicture = { file = \"big.bin\", pack = false }\n",
       "font8.picture: 'big.bin' is 20000 bytes, more than"},
      {"[font8]\npicture = \"missing.png\"\n", "font8.picture: file 'missing.png' not found"},
      {"[starfield]\npicture = { file = \"plain.bin\", pack = true }\n",
       "starfield.picture.pack: this area is never unpacked"},
      {"[logo]\npicture = { file = \"plain.bin\", pack = \"keep\" }\n",
       "logo.picture: 'plain.bin' is not a packed payload"},
      {"[logo]\npicture = { file = \"plain.bin\", pack = \"yes\" }\n",
       "logo.picture.pack: expected true, false or \"keep\""},
      {"[logo]\npicture = { fil = \"plain.bin\" }\n", "logo.picture.fil: unknown key"},
      {"[logo]\npicture = 3\n", "logo.picture: expected a file name or a table, got an integer"},
      // Pictures must decode; raw = true would store them unchecked.
      {"[font16]\npicture = \"plain.bin\"\n",
       "font16.picture: 'plain.bin' is not a picture the player can show"},
      {"[bouncing_bobs]\npicture = \"cut.png\"\n",
       "bouncing_bobs.picture: 'cut.png' is not a picture"},
      {"[background]\npicture = { file = \"plain.bin\", pack = true }\n",
       "raw = true stores it unchecked"},
      {"[logo]\nmovie = false\npicture = \"plain.bin\"\n",
       "logo.picture: 'plain.bin' is not a picture"},
      {"[font8]\npicture = { file = \"plain.bin\", raw = 1 }\n",
       "font8.picture.raw: expected true or false"},
      {"[image]\nfin_offset = 12\n", "image.fin_offset: must be"},
      {"[[patch]]\nat = 2161930\nhex = \"0102030405060708090a\"\n",
       "patch[0]: reaches past the end"},
      {"[[patch]]\nat = 0\nhex = \"0g\"\n", "patch[0].hex: expected a string of hexadecimal"},
  };
  for (const auto& c : cases) {
    write(d / "demo.toml", c.toml);
    std::vector<uint8_t> bytes;
    std::string err;
    EXPECT_FALSE(author::build_image(d / "demo.toml", bytes, err)) << c.toml;
    EXPECT_EQ(err.rfind(d / "demo.toml: ", 0), 0u) << err;
    EXPECT_NE(err.find(c.expect), std::string::npos) << "got: " << err;
  }
  // A missing manifest, and a syntax error with its line and column.
  {
    std::vector<uint8_t> bytes;
    std::string err;
    EXPECT_FALSE(author::build_image(d / "none.toml", bytes, err));
    EXPECT_EQ(err, d / "none.toml: cannot open the manifest");
  }
  write(d / "demo.toml", "[screen]\nmode = = 1\n");
  std::vector<uint8_t> bytes;
  std::string err;
  EXPECT_FALSE(author::build_image(d / "demo.toml", bytes, err));
  EXPECT_EQ(err.rfind(d / "demo.toml:2:", 0), 0u) << err;
  // Letters outside ASCII where the parser checks for whitespace or a key
  // character, and a control byte where a key must start (the TOML reader
  // used to reach undefined behaviour or a failed assertion there): a syntax
  // error in its place; in text the letters are kept.
  for (const char* bad : {"[screen]\nmod\xC3\xB1 = 1\n", "[screen]\nmode = 1 \xE3\x80\x81\n",
                          "[screen]\n\xD0\x96 = 1\n", "[screen]\nmode = \xEF\xAC\x80\n",
                          "\n[\x7F"
                          "creen]\n"}) {
    write(d / "demo.toml", bad);
    EXPECT_FALSE(author::build_image(d / "demo.toml", bytes, err)) << bad;
    EXPECT_EQ(err.rfind(d / "demo.toml:2:", 0), 0u) << err;
  }
  write(d / "demo.toml", "[screen]\ntitle = \"\xC3\xA9t\xC3\xA9\"  # \xD0\x96\n");
  EXPECT_TRUE(author::build_image(d / "demo.toml", bytes, err)) << err;
  // Texts are Windows-1252: its letters at 0x80..0x9F (here the euro sign and a
  // dash) are taken as theirs, U+0080 stays byte 0x80, a letter outside it is refused.
  write(d / "demo.toml",
        "[screen]\ntitle = \"\xE2\x82\xAC"
        "5 \xE2\x80\x93 \u0080\"\n");
  ASSERT_TRUE(author::build_image(d / "demo.toml", bytes, err)) << err;
  {
    image::Image img;
    ASSERT_TRUE(image::locate(bytes, img, err)) << err;
    EXPECT_EQ(img.text(Block::SCR, 36, 20), std::string("\x80"
                                                        "5 \x96 \x80"));
  }
  for (const char* bad : {"\xE2\x82\xAD", "\xEF\xBF\xBD", "\xD0\x96"}) {
    write(d / "demo.toml", std::string("[screen]\ntitle = \"") + bad + "\"\n");
    EXPECT_FALSE(author::build_image(d / "demo.toml", bytes, err)) << bad;
    EXPECT_NE(err.find("screen.title: character outside Windows-1252"), std::string::npos) << err;
  }

  // The command writes no image on error, and one on success.
  write(d / "demo.toml", "[screen]\nmode = \"x\"\n");
  const std::string out = d / "out.img";
  const author::BuildCommand cmd{d / "demo.toml", out};
  EXPECT_EQ(author::run_build(cmd), 1);
  EXPECT_FALSE(fs::exists(out));
  write(d / "demo.toml", "[screen]\nmode = 1\n");
  EXPECT_EQ(author::run_build(cmd), 0);
  EXPECT_EQ(fs::file_size(out), image::kImageSize);
  for (const auto& e : fs::directory_iterator(d.path))  // no temporary file left
    EXPECT_EQ(e.path().filename().string().find(".out.img"), std::string::npos);
}

// A manifest from someone else may name any file: only regular files inside
// its own folder (links followed) go into the image, unless --allow-outside.
TEST(Build, FilesStayInsideTheManifestFolder) {
  TempDir top;
  fs::create_directories(top.path / "demo" / "sub");
  write(top / "secret.txt", "the user's secret");
  write(top / "demo/sub/inner.txt", "inside");
  fs::create_symlink(top.path / "secret.txt", top.path / "demo" / "leak.txt");
  fs::create_symlink("sub/inner.txt", top.path / "demo" / "fine.txt");
  ASSERT_EQ(mkfifo((top / "demo/pipe").c_str(), 0600), 0);
  const std::string m = top / "demo/demo.toml";
  struct Case {
    const char* name;
    const char* expect;  // empty: builds
  } cases[] = {
      {"/etc/passwd", "lies outside the manifest's folder"},
      {"../secret.txt", "lies outside the manifest's folder"},
      {"sub/../../secret.txt", "lies outside the manifest's folder"},
      {"leak.txt", "lies outside the manifest's folder"},
      {"pipe", "is not a regular file"},
      {"sub", "is not a regular file"},
      {"sub/inner.txt", ""},
      {"fine.txt", ""},
  };
  for (const auto& c : cases) {
    write(m, std::string("[texts]\nscroller1 = { file = \"") + c.name + "\" }\n");
    std::vector<uint8_t> bytes;
    std::string err;
    const bool ok = author::build_image(m, bytes, err);
    if (!*c.expect) {
      EXPECT_TRUE(ok) << c.name << ": " << err;
      continue;
    }
    EXPECT_FALSE(ok) << c.name;
    EXPECT_NE(err.find("texts.scroller1: "), std::string::npos) << err;
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
    if (std::string(c.expect).find("outside") != std::string::npos) {
      EXPECT_NE(err.find("--allow-outside"), std::string::npos) << err;
      author::BuildOptions opt;
      opt.allow_outside = true;
      EXPECT_TRUE(author::build_image(m, bytes, err, opt)) << c.name << ": " << err;
    }
  }
  // The flag on the command line.
  write(m, "[texts]\nscroller1 = { file = \"leak.txt\" }\n");
  author::BuildCommand cmd{m, top / "out.img"};
  testing::internal::CaptureStderr();
  EXPECT_EQ(author::run_build(cmd), 1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("--allow-outside"), std::string::npos);
  cmd.allow_outside = true;
  EXPECT_EQ(author::run_build(cmd), 0);
  EXPECT_TRUE(fs::exists(top / "out.img"));
}

// A manifest that cannot be read: exit code 1, a message naming it, nothing
// written. (unpack and bake get their image from the command line's loader.)
TEST(Commands, InputErrors) {
  TempDir d;
  const std::string none = d / "none", out = d / "out";
  testing::internal::CaptureStderr();
  const int rc = author::run_build({none, out, false});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  EXPECT_NE(err.find(none), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(out));
}

TEST(Unpack, ForeignImagesRebuildByteForByte) {
  // The built-in image.
  expect_round_trip(image::builtin(), "built-in");

  // An image full of what no field describes, and areas of every kind.
  image::Image img = image::blank();
  std::mt19937 rng(11);
  for (int b = 0; b < image::kBlockCount - 1; ++b)  // random header words everywhere
    for (uint32_t off = 8; off < 48 && off + 4 <= img.block_size(Block(b)); off += 4)
      img.set_i32(Block(b), off, int32_t(rng()));
  img.set_i32(Block::T3D, 32, 0x7FC01234);  // a NaN with a payload
  img.set_i32(Block::DAT, 8, 7);            // a switch that is neither 0 nor 1
  img.set_text(Block::SCR, 36, 20, "Title");
  img.area_mut(Block::SCR, 36)[15] = 'j';  // junk after the NUL
  img.set_text(Block::TXT, 5128, 5120, "Scroll text with a tab\tand \xE9 Latin-1");
  img.set_text(Block::T3D, 8, 12, "sphere");
  img.bytes[image::kSlotsSize + 100] = 0x42;  // junk in the gap before FIN
  // Texts with no NUL inside their area: the after-exit name, text 1, a plain
  // object text.
  std::memset(img.area_mut(Block::TXT, 20488), 'x', 32);
  std::memset(img.area_mut(Block::TXT, 8), 'T', 5120);
  std::memset(img.area_mut(Block::O3D, 48), 'o', 10240);
  // A packed picture with trailing stream bytes, a damaged payload, a plain area
  // with an odd tail, a packed object text.
  const auto pic = random_bytes(3000, 2);
  auto packed = image::pack_payload(pic.data(), pic.size());
  packed.push_back(0x00);
  packed.push_back(0x80);
  img.put(Block::BAK, 8, packed.data(), packed.size());
  const uint8_t damaged[] = {'Z', 'E', 'V', 'A', 50, 0, 0, 0, 0x41, 0x00};
  img.put(Block::F32, 8, damaged, sizeof damaged);
  const auto raw = random_bytes(700, 3);
  img.put(Block::STA, 40, raw.data(), raw.size());
  const std::string obj = "FX = Vector\nPoints = 0\n";
  const auto pobj = image::pack_payload(reinterpret_cast<const uint8_t*>(obj.data()), obj.size());
  img.put(Block::VEC, 48, pobj.data(), pobj.size());
  img.set_i32(Block::MUS, 12, 123456);  // a music size larger than the content
  const auto mus = random_bytes(500, 4);
  img.put(Block::MUS, 16, mus.data(), mus.size());
  expect_round_trip(img, "foreign");

  // FIN right after the DLL slot and another version text.
  const char fin[] = "ZEVAFIN\0v2.00";
  std::vector<uint8_t> short_fin(image::kSlotsSize + sizeof fin);
  std::copy(img.bytes.begin(), img.bytes.begin() + image::kSlotsSize, short_fin.begin());
  std::copy(fin, fin + sizeof fin, short_fin.begin() + image::kSlotsSize);
  const image::Image s = as_image(short_fin);
  ASSERT_EQ(s.fin_offset, image::kSlotsSize);
  expect_round_trip(s, "FIN after the DLL slot");
}

TEST(Unpack, FilesAndRepack) {
  std::vector<uint8_t> bytes;
  std::string err;
  if (!fs::exists("examples/pictures/demo.toml")) GTEST_SKIP() << "run from the project root";
  ASSERT_TRUE(author::build_image("examples/pictures/demo.toml", bytes, err)) << err;
  const image::Image img = as_image(bytes);
  TempDir d;
  ASSERT_TRUE(author::unpack_image(img, d.path.string(), {}, err)) << err;
  // The packed logo is kept as its payload, and given unpacked beside it.
  EXPECT_EQ(read(d / "logo.png"), read("examples/pictures/logo.png"));
  const std::string manifest(reinterpret_cast<const char*>(read(d / "demo.toml").data()),
                             read(d / "demo.toml").size());
  const std::string digest =
      author::content_digest(read(d / "logo.png").data(), read(d / "logo.png").size());
  EXPECT_NE(manifest.find("picture = { file = \"logo.png\", packed = \"logo.zeva\", digest = \"" +
                          digest + "\" }"),
            std::string::npos)
      << manifest;
  EXPECT_EQ(manifest.find("[[patch]]"), std::string::npos);  // nothing foreign in our own image

  // Unchanged, the kept payload is used: the same bytes. An edited picture wins
  // over it, packed anew, with one line that says so.
  std::vector<uint8_t> same;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(author::build_image(d / "demo.toml", same, err)) << err;
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(same, bytes);
  std::vector<uint8_t> edited;
  plat::Surface pic(40, 20, 0xFF00FF00u);
  std::vector<uint8_t> png;
  ASSERT_TRUE(plat::encode_png(pic, png));
  write(d / "logo.png", png);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(author::build_image(d / "demo.toml", edited, err)) << err;
  EXPECT_EQ(
      testing::internal::GetCapturedStderr(),
      "copperline build: logo.picture: 'logo.png' changed since it was unpacked; packed anew\n");
  const image::Image e = as_image(edited);
  const image::Content lc = image::open_payload(e.area(Block::LG0, 44), 524288, 0, "logo");
  ASSERT_TRUE(lc.ok && lc.packed);
  EXPECT_EQ(std::vector<uint8_t>(lc.data, lc.data + lc.size), png);
  image::free_all_content();
  // An edit that is no picture is refused, not packed.
  write(d / "logo.png", std::string("not a picture"));
  EXPECT_FALSE(author::build_image(d / "demo.toml", edited, err));
  EXPECT_NE(err.find("logo.picture: 'logo.png' is not a picture"), std::string::npos) << err;

  // --repack: the unpacked files, packed again by build; same content.
  TempDir r;
  ASSERT_TRUE(author::unpack_image(img, r.path.string(), {true}, err)) << err;
  std::vector<uint8_t> again;
  ASSERT_TRUE(author::build_image(r / "demo.toml", again, err)) << err;
  const image::Image b = as_image(again);
  for (const auto& a : image::areas()) {
    const image::Content x = image::open_payload(img.area(a.block, a.offset), a.size, a.size, "");
    const image::Content y = image::open_payload(b.area(a.block, a.offset), a.size, a.size, "");
    ASSERT_EQ(x.size, y.size) << a.what;
    EXPECT_EQ(std::memcmp(x.data, y.data, x.size), 0) << a.what;
  }
  image::free_all_content();
}

TEST(Bake, ProgramCarriesItsImage) {
  TempDir d;
  std::vector<uint8_t> bytes;
  std::string err;
  write(d / "demo.toml", "[screen]\nbackground_colour = \"#FF0000\"\n");
  ASSERT_TRUE(author::build_image(d / "demo.toml", bytes, err)) << err;

  // A stand-in player that holds an image of its own (as the real one does)
  // and a previous bake: the appended image is the one found.
  std::vector<uint8_t> player = {0x7F, 'E', 'L', 'F'};
  const image::Image other = image::builtin();
  player.insert(player.end(), other.bytes.begin(), other.bytes.end());
  const std::string first = d / "first";
  ASSERT_TRUE(author::bake_program(player, other.bytes, first, err)) << err;
  const std::string baked = d / "mydemo";
  ASSERT_TRUE(author::bake_program(read(first), bytes, baked, err)) << err;
  struct stat st;
  ASSERT_EQ(stat(baked.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_EQ(size_t(st.st_size), player.size() + bytes.size() + 16);  // the first bake was stripped
  image::Image img;
  ASSERT_TRUE(image::load_file(baked, img, err)) << err;
  EXPECT_EQ(img.found_at, player.size());
  EXPECT_TRUE(img.bytes == bytes);

  // The real player, baked, renders its image .
  const char* bin = COPPERLINE_BIN_PATH;
  if (!fs::exists(bin)) GTEST_SKIP() << "the player is not built at " << bin;
  write(d / "demo.img", bytes);
  const std::string q = std::string("'").append(bin).append("'");
  ASSERT_EQ(
      std::system((q + " bake '" + (d / "demo.img") + "' -o '" + baked + "' --force").c_str()), 0);
  ASSERT_EQ(
      std::system(("'" + baked + "' render --frames 2 --out '" + (d / "a.png") + "'").c_str()), 0);
  ASSERT_EQ(std::system(
                (q + " render '" + (d / "demo.img") + "' --frames 2 --out '" + (d / "b.png") + "'")
                    .c_str()),
            0);
  EXPECT_FALSE(read(d / "a.png").empty());
  EXPECT_EQ(read(d / "a.png"), read(d / "b.png"));
  EXPECT_EQ(std::system((q + " info '" + baked + "' >/dev/null").c_str()), 0);
}
