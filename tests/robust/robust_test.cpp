// Hostile demo images: every header field at its extremes, every area filled
// with garbage. The player must come back from each run without a crash, a
// hang or a sanitizer report, keep its warnings to single lines, and play
// whatever the damage leaves intact.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/info.h"
#include "fx/3d/fx3d.h"
#include "fx/raster/raster.h"
#include "author/author.h"
#include "image/fields.h"
#include "image/payload.h"
#include "music/music.h"
#include "music/pe_builder.h"
#include "pictures/gif.h"
#include "robust/hostile.h"
#include "support/run.h"

namespace cl::robust {
namespace {

std::string field_name(const Field& f) {
  return std::string(image::block_kind(f.block)) + " " + std::to_string(f.off);
}

// Plays `img` and checks what it printed. The case's name goes into the failure.
void check(const image::Image& img, const std::string& name, int frames = 4, bool audio = false) {
  if (!selected(name)) return;
  const std::string err = play(img, name, frames, audio);
  const std::string trouble = warning_trouble(err);
  EXPECT_TRUE(trouble.empty()) << name << ":\n" << trouble;
}

// A setting that changes which code reads a block's fields (a starfield type,
// a wobble mode, ...): the block is swept once under each.
struct Variant {
  std::string name;
  std::vector<std::pair<Field, int32_t>> set;
};

// Every field of the block alone at every hostile value, then all fields of
// the block at once at each value, with only the effects that read the block on.
void sweep_block(Block b, const Variant& variant = {}) {
  const std::vector<uint32_t> readers = readers_of(b);
  image::Image base = base_image();
  for (uint32_t off = 8; off <= 68; off += 4)
    base.set_i32(Block::DAT, off, std::find(readers.begin(), readers.end(), off) != readers.end());
  for (const auto& [f, v] : variant.set) base.set_i32(f.block, f.off, v);
  const std::string prefix = variant.name.empty() ? "" : variant.name + ", ";
  const std::vector<Field> fields = header_fields(b);
  ASSERT_FALSE(fields.empty());
  for (const Field& f : fields) {
    if (f.is_float) {
      for (float v : hostile_floats()) {
        image::Image im = base;
        im.set_f32(f.block, f.off, v);
        check(im, prefix + field_name(f) + " = " + std::to_string(v));
      }
    } else {
      for (int32_t v : hostile_ints()) {
        if (b == Block::DAT && v != INT32_MIN && v != 0) continue;  // only 0 / not 0 counts
        image::Image im = base;
        im.set_i32(f.block, f.off, v);
        check(im, prefix + field_name(f) + " = " + std::to_string(v));
      }
    }
  }
  if (!variant.name.empty()) return;  // all fields at once: under the base settings only
  for (size_t k = 0; k < hostile_ints().size(); ++k) {
    image::Image im = base;
    for (const Field& f : fields) {
      if (f.is_float)
        im.set_f32(f.block, f.off, hostile_floats()[k % hostile_floats().size()]);
      else
        im.set_i32(f.block, f.off, hostile_ints()[k]);
    }
    check(im,
          prefix + "all of " + image::block_kind(b) + " = " + std::to_string(hostile_ints()[k]));
  }
}

void sweep_headers(std::initializer_list<Block> blocks) {
  for (Block b : blocks) sweep_block(b);
}

// The image the hostile runs start from plays cleanly and shows something:
// otherwise the sweeps would only prove that nothing runs.
TEST(Robust, BaseImagePlaysWithoutWarnings) {
  const std::string err = play(base_image(), "base image", 6);
  EXPECT_EQ(err, "");
  shell::RunOptions o = test::headless_options(0);
  o.platform.display_w = 640;
  o.platform.display_h = 480;
  const plat::Surface s = test::render_last(base_image(), 6, o);
  ASSERT_EQ(s.w, 640);
  int lit = 0;
  for (uint32_t p : s.px) lit += (p & 0xFFFFFFu) != 0x102030u;
  EXPECT_GT(lit, 640 * 480 / 10);
}

// A timeline that starts and stops every effect each few frames and restarts
// the demo: what the effects hold must not grow from one cycle to the next.
TEST(Robust, MemoryStaysFlatWhileEffectsComeAndGo) {
  image::Image im = base_image();
  im.set_i32(Block::RGI, 8, 3);
  im.set_i32(Block::RGI, 12, 0);
  for (uint32_t i = 0; i < 14; ++i) {
    im.set_i32(Block::RGI, 20 + 8 * i, 1);
    im.set_i32(Block::RGI, 24 + 8 * i, 3);
  }
  shell::RunOptions o = test::headless_options(200);
  o.platform.display_w = 640;
  o.platform.display_h = 480;
  int64_t at_40 = 0, most_after = 0;
  o.on_frame = [&](int64_t f, const plat::Surface&) {
    if (f == 40) at_40 = live_heap_bytes();
    if (f > 40) most_after = std::max(most_after, live_heap_bytes());
  };
  shell::run(im, o);
  EXPECT_LT(most_after - at_40, 256 * 1024) << "heap grew from " << at_40 << " to " << most_after;
}

// A warning says once what was left out: effects that the timeline starts
// again and again (scrollers are created afresh each time) must not repeat it
// every cycle for as long as the demo plays.
TEST(Robust, WarningsAreNotRepeatedEveryCycle) {
  image::Image im = base_image();
  im.set_i32(Block::SCR, 12, 1);  // the widest full screen, 16 rows high
  im.set_i32(Block::SCR, 16, 7680);
  im.set_i32(Block::SCR, 20, 16);
  const std::string err = play(im, "warnings over 60 frames", 60);
  EXPECT_EQ(warning_trouble(err), "") << err;
}

TEST(HostileHeader, ScreenAndSwitches) {
  sweep_headers({Block::DAT, Block::SCR});
  // Full screen at odd legal sizes: every effect lays itself out on it.
  const int sizes[][2] = {{1, 1}, {2, 2}, {16, 16384}, {16384, 16}, {641, 3}, {16384, 0}};
  for (auto& wh : sizes) {
    for (int mode : {1, 2}) {
      image::Image im = base_image();
      im.set_i32(Block::SCR, 12, mode);
      im.set_i32(Block::SCR, 16, wh[0]);
      im.set_i32(Block::SCR, 20, wh[1]);
      for (int32_t border : {0, 50, 100, INT32_MAX}) {
        im.set_i32(Block::SCR, 24, border);
        check(im,
              "screen mode " + std::to_string(mode) + " " + std::to_string(wh[0]) + "x" +
                  std::to_string(wh[1]) + " border " + std::to_string(border),
              2);
      }
    }
  }
}

// Every header field of every block at one hostile value, with the areas as
// they are and with every area full of random bytes.
TEST(HostileHeader, EverythingAtOnce) {
  const Block blocks[] = {Block::DAT, Block::SCR, Block::STA, Block::RAS, Block::COP,
                          Block::RGI, Block::MUS, Block::LG0, Block::NFO, Block::T3D,
                          Block::VEC, Block::FBB, Block::O3D};
  const std::vector<uint8_t> noise = random_bytes(524288, 81);
  for (size_t k = 0; k < hostile_ints().size(); ++k) {
    for (bool garbage : {false, true}) {
      image::Image im = base_image();
      if (garbage)
        for (const image::Area& a : image::areas())
          if (uint8_t* p = im.area_mut(a.block, a.offset)) std::memcpy(p, noise.data(), a.size);
      for (Block b : blocks)
        for (const Field& f : header_fields(b)) {
          if (f.is_float)
            im.set_f32(f.block, f.off, hostile_floats()[k % hostile_floats().size()]);
          else
            im.set_i32(f.block, f.off, hostile_ints()[k]);
        }
      check(im,
            "every field = " + std::to_string(hostile_ints()[k]) +
                (garbage ? ", every area random" : ""),
            2);
    }
  }
}

TEST(HostileHeader, StarfieldAndBars) {
  sweep_headers({Block::STA, Block::RAS, Block::COP});
  // The flat starfield, with and without its picture.
  sweep_block(Block::STA, {"flat stars", {{{Block::STA, 16, false}, 0}}});
  sweep_block(Block::STA, {"flat stars without picture",
                           {{{Block::STA, 16, false}, 1}, {{Block::STA, 36, false}, 0}}});
  // Standing text lines instead of scrolling ones.
  sweep_block(Block::COP, {"standing text lines",
                           {{{Block::COP, 56, false}, 0}, {{Block::COP, 68, false}, 0}}});
}

TEST(HostileHeader, TimelineAndMusic) { sweep_headers({Block::RGI, Block::MUS}); }

TEST(HostileHeader, PicturesAndInfoPages) {
  sweep_headers({Block::LG0, Block::NFO});
  for (int32_t mode : {0, 1, 2, 4, 5, 6, 7})  // the base image wobbles in mode 3
    sweep_block(Block::LG0,
                {"wobble mode " + std::to_string(mode), {{{Block::LG0, 8, false}, mode}}});
  for (int32_t reveal : {0, 2})
    for (int32_t font : {0, 1})
      sweep_block(Block::NFO,
                  {"reveal " + std::to_string(reveal) + " font " + std::to_string(font),
                   {{{Block::NFO, 16, false}, reveal}, {{Block::NFO, 32, false}, font}}});
}

TEST(HostileHeader, ThreeDEffects) {
  sweep_headers({Block::T3D, Block::VEC, Block::O3D, Block::FBB});
  // Full screen lays the objects out from the screen size instead of the offsets.
  for (Block b : {Block::VEC, Block::O3D, Block::FBB})
    sweep_block(b, {"full screen", {{{Block::SCR, 12, false}, 1}}});
}

// Every picture area alone, and all of them at once, with every kind of garbage.
TEST(HostileAreas, Pictures) {
  struct Pic {
    Block block;
    uint32_t offset, size;
  };
  std::vector<Pic> pics = {{Block::STA, 40, 10240},  {Block::F08, 8, 10240},
                           {Block::F16, 8, 262144},  {Block::F32, 8, 262144},
                           {Block::LG0, 44, 524288}, {Block::BAK, 8, 262144},
                           {Block::FBB, 24, 10240}};
  // Alone, each area is tried with only its effect on; the ball pictures all
  // go through one loader, so the first stands for them (all eight are filled
  // in the run with every area at once).
  const size_t alone = pics.size() + 1;
  for (uint32_t k = 0; k < 8; ++k) pics.push_back({Block::O3D, 10288 + 10240 * k, 10240});
  for (const Garbage& g : picture_garbage()) {
    image::Image all = base_image();
    for (size_t i = 0; i < pics.size(); ++i) {
      const Pic& a = pics[i];
      std::memset(all.area_mut(a.block, a.offset), 0, a.size);
      all.put(a.block, a.offset, g.bytes.data(), std::min<size_t>(g.bytes.size(), a.size));
      if (i >= alone || (g.heavy && a.block != Block::LG0 && a.block != Block::O3D)) continue;
      image::Image im = base_image();
      std::memset(im.area_mut(a.block, a.offset), 0, a.size);
      im.put(a.block, a.offset, g.bytes.data(), std::min<size_t>(g.bytes.size(), a.size));
      if (a.block == Block::F08) im.set_i32(Block::NFO, 32, 0);  // the info pages use it
      std::vector<uint32_t> on = readers_of(a.block);
      image::Image solo = im;
      for (uint32_t off = 8; off <= 68; off += 4)
        solo.set_i32(Block::DAT, off, std::find(on.begin(), on.end(), off) != on.end());
      check(solo, std::string(image::block_kind(a.block)) + " " + std::to_string(a.offset) + ": " +
                      g.name);
    }
    if (!g.heavy) check(all, "every picture area: " + g.name);
  }
  // Thin, wide and tiny logos in every wobble mode, placed at the extremes.
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> logos = {
      {"1 x 1", png_of(1, 1, 0xFFFFFF)},
      {"2 x 4096", png_of(2, 4096, 0xFFFFFF)},
      {"4096 x 2", png_of(4096, 2, 0xFFFFFF)},
      {"640 x 480", png_of(640, 480, 0x808080)}};
  for (const auto& [what, png] : logos) {
    for (int32_t mode = 0; mode <= 8; ++mode) {
      for (int32_t xy : {-1, INT32_MIN, INT32_MAX}) {
        image::Image im = with_only(base_image(), {36});
        std::memset(im.area_mut(Block::LG0, 44), 0, 524288);
        im.put(Block::LG0, 44, png.data(), png.size());
        im.set_i32(Block::LG0, 8, mode);
        im.set_i32(Block::LG0, 12, xy);
        im.set_i32(Block::LG0, 16, xy);
        check(im, "logo " + what + " wobble mode " + std::to_string(mode) + " at " +
                      std::to_string(xy));
      }
    }
  }
  for (const Garbage& g : suite_pictures()) {
    image::Image all = base_image();
    for (const Pic& a : pics) {
      std::memset(all.area_mut(a.block, a.offset), 0, a.size);
      all.put(a.block, a.offset, g.bytes.data(), std::min<size_t>(g.bytes.size(), a.size));
    }
    check(all, "every picture area: " + g.name);
  }
}

// The logo area as a movie: garbage, and a movie size that lies.
TEST(HostileAreas, MovieLogo) {
  auto movie = [](const std::vector<uint8_t>& bytes, int32_t size, const std::string& name) {
    image::Image im = with_only(base_image(), {36});
    std::memset(im.area_mut(Block::LG0, 44), 0, 524288);
    im.put(Block::LG0, 44, bytes.data(), std::min<size_t>(bytes.size(), 524288));
    im.set_i32(Block::LG0, 32, 1);
    im.set_i32(Block::LG0, 40, size);
    check(im, "movie logo, size " + std::to_string(size) + ": " + name);
  };
  const std::vector<uint8_t> gif = test::make_gif(16, 8, {{1, 2}, {2, 0}, {3, 65535}});
  const int32_t n = int32_t(gif.size());
  for (int32_t size : {n, 0, -1, 1, 7, n / 2, n + 100000, INT32_MAX, INT32_MIN})
    movie(gif, size, "a good movie");
  auto packed = image::pack_payload(gif.data(), gif.size());
  movie(packed, 5, "a good movie, packed");
  std::vector<Garbage> bad = picture_garbage();
  bad.push_back({"GIF header claiming 65535 x 65535",
                 {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x91, 0, 0}});
  bad.push_back(
      {"GIF cut after its first frame", std::vector<uint8_t>(gif.begin(), gif.begin() + n / 2)});
  bad.push_back({"RIFF AVI header then random", [] {
                   auto v = random_bytes(8192, 11);
                   const char h[] =
                       "RIFF\xff\xff\xff\x7f"
                       "AVI LIST";
                   std::memcpy(v.data(), h, 16);
                   return v;
                 }()});
  for (const Garbage& g : bad) {
    if (g.heavy) continue;
    for (int32_t size : {int32_t(std::min<size_t>(g.bytes.size(), 524288)), INT32_MAX})
      movie(g.bytes, size, g.name);
  }
}

// Texts that fill their areas without a NUL, or with bytes a font lacks.
TEST(HostileAreas, Texts) {
  struct TextArea {
    Block b;
    uint32_t off, size;
  };
  const TextArea areas[] = {{Block::SCR, 36, 20},      {Block::TXT, 8, 5120},
                            {Block::TXT, 5128, 5120},  {Block::TXT, 10248, 5120},
                            {Block::TXT, 15368, 5120}, {Block::TXT, 20488, 32},
                            {Block::NFO, 40, 10240},   {Block::T3D, 8, 12}};
  auto fill = [](uint32_t n, const std::string& unit) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = uint8_t(unit[i % unit.size()]);
    return v;
  };
  const std::vector<std::pair<std::string, std::string>> units = {
      {"'W' without NUL", "W"},
      {"0xFF without NUL", "\xff"},
      {"CR LF without NUL", "\r\n"},
      {"byte 1 only", "\x01"},
      {"control bytes", std::string("\x02\x07\x08\x09\x0b\x0c\x1b\x7f", 8)},
      {"one long line of words", "HELLO WORLD "}};
  for (const auto& [what, unit] : units) {
    image::Image all = base_image();
    for (const TextArea& a : areas) {
      image::Image im = base_image();
      const auto v = fill(a.size, unit);
      im.put(a.b, a.off, v.data(), v.size());
      all.put(a.b, a.off, v.data(), v.size());
      check(im, std::string(image::block_kind(a.b)) + " " + std::to_string(a.off) + ": " + what);
    }
    check(all, "every text area: " + what);
  }
  image::Image im = base_image();
  const auto r = random_bytes(10240, 21);
  for (const TextArea& a : areas) im.put(a.b, a.off, r.data(), a.size);
  check(im, "every text area: random bytes");
}

// Object texts of the vector object and the 3D bobs.
TEST(HostileAreas, ObjectTexts) {
  auto repeat = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"huge point count", "points=2000000000\nData 1,2,3\nsurfaces=1\npoly 0,0,0,0,1,255,0\n"},
      {"counts past 32 bits", "Points = 99999999999999999999\nSurfaces = 99999999999999999999\n"},
      {"huge surface count", "Points = 3\nSurfaces = 2000000000\n"},
      {"negative counts", "Points = -5\nSurfaces = -1\nData 1,2,3\nPoly 0,1,2,3,1,255,0\n"},
      {"INT32_MIN counts", "Points = -2147483648\nSurfaces = -2147483648\n"},
      {"data and poly before the counts",
       "Data 1,2,3\nPoly 0,1,2,3,1,255,0\nPoints = 1\nSurfaces = 0\n"},
      {"more data and poly lines than room", "Points = 2\nSurfaces = 1\nColor 1,255,255,255\n" +
                                                 repeat("Data 5,6,7\nPoly 0,1,2,0,1,255,0\n", 500)},
      {"corner and colour indices out of range",
       "Points = 3\nSurfaces = 3\nColor 1,255,0,0\nData 1,1,1\nData 9,9,9\n"
       "Poly 100,-5,2000000000,-2147483648,1,255,0\nPoly 0,1,2,3,500,255,0\n"
       "Poly 0,1,2,3,-7,-300,0\nPoly 0,1,2,3,2147483647,2147483647,0\n"},
      {"colour values out of range",
       "Color 2147483647,-1,99999,2147483647\nColor -2147483648,256,-256,65536\n"},
      {"animation indices out of range",
       "Points = 3\nAnimX -1,10,2,3,0\nAnimY 4,10,2,3,0\nAnimZ 2147483647,10,2,3,0\n"
       "AnimZ -2147483648,10,2,3,0\n"},
      {"animation values at the extremes",
       "Points = 3\nData 1,1,1\nAnimZ 0,2147483647,2147483647,-2147483648,7\n"
       "AnimX 1,-2147483648,-2147483648,2147483647,-1\nAnimY 2,1,99999999999,99999999999,2\n"
       "AnimY 3,1,0,0,1\n"},
      {"bob records at the extremes",
       "Data 0,0,0,2147483647,2147483647,-1\nData 0,0,0,-5,64,0\nData 0,0,0,99,64,0\n"
       "Data 0,0,0,100,64,0\nData 2147483647,-2147483648,2147483647,0,-2147483648,2147483647\n"
       "Data 0,0,-400,0,64,0\nData 0,0,0,0,1000000,0\n"},
      {"bob animation before any bob and at a negative position",
       "AnimZ 0,10,2,3,0\nAnimX -1,10,2,3,0\nData 1,1,1,0,32,0\nAnimY -2147483648,10,2,3,0\n"
       "AnimY 2147483647,10,2,3,2\n"},
      {"many bobs", repeat("Data 1,2,3,0,32,0\n", 1500)},
      {"lines without = or values",
       "Points 8\nPoints =\nSurfaces\nData\nPoly\nColor\nAnimZ\nanimx,,,,,,,,,\n=\n,,,,\n"},
      {"lines of 5000 characters", "Points = 3\nData " + repeat("1", 5000) + "\nPoly " +
                                       repeat("0,", 2500) +
                                       "\n"
                                       "Color " +
                                       repeat("9", 5000) + "\n"},
      {"only line feeds", repeat("\n", 10000)},
      {"CR only line ends", repeat("Points = 3\rData 1,2,3\r", 400)},
  };
  for (Block b : {Block::VEC, Block::O3D}) {
    const std::string kind = image::block_kind(b);
    for (size_t i = 0; i < texts.size(); ++i) {
      const auto& [what, t] = texts[i];
      // The packed path is the same reader after the unpacker: tried on a few
      // texts that are cheap to run.
      for (bool packed : {false, true}) {
        if (packed && (i < 3 || i > 6)) continue;
        image::Image im = with_only(base_image(), {b == Block::VEC ? 64u : 52u});
        std::memset(im.area_mut(b, 48), 0, 10240);
        if (packed) {
          auto p = image::pack_payload(reinterpret_cast<const uint8_t*>(t.data()), t.size());
          im.put(b, 48, p.data(), std::min<size_t>(p.size(), 10240));
        } else {
          im.put(b, 48, t.data(), std::min<size_t>(t.size(), 10240));
        }
        im.set_i32(b, 44, int32_t(t.size()));
        check(im, kind + " object text" + (packed ? " (packed)" : "") + ": " + what);
      }
    }
    // A text without a NUL filling the area, with a length that lies.
    for (int32_t len : {10240, 0, -1, INT32_MAX}) {
      image::Image im = with_only(base_image(), {b == Block::VEC ? 64u : 52u});
      const std::string t = repeat("Data 1,2,3,0,16,0\n", 700);
      im.put(b, 48, t.data(), 10240);
      im.set_i32(b, 44, len);
      check(im, kind + " object text without NUL, length " + std::to_string(len));
    }
    // Packed texts that unpack to millions of lines, or to one line of 64 MiB.
    const std::string big = "Points = 2000000000\nSurfaces = 2000000000\n" +
                            repeat("Data 1,2,3,0,16,0\nPoly 0,1,2,3,1,255,0\n", 100000);
    auto p = image::pack_payload(reinterpret_cast<const uint8_t*>(big.data()), big.size());
    const std::vector<std::pair<std::string, std::vector<uint8_t>>> payloads = {
        {"packed text of 200000 lines", p},
        {"packed text of one 64 MiB line", zeva(64u << 20, one_match_stream((64u << 20) - 1, 1))},
        {"packed text claiming 0xFFFFFFFF bytes", zeva(0xFFFFFFFFu, random_bytes(100, 31))},
        {"packed text, damaged stream", [&] {
           auto d = p;
           for (size_t i = 16; i < d.size(); i += 5) d[i] ^= 0x3C;
           return d;
         }()}};
    for (const auto& [what, bytes] : payloads) {
      image::Image im = with_only(base_image(), {b == Block::VEC ? 64u : 52u});
      std::memset(im.area_mut(b, 48), 0, 10240);
      im.put(b, 48, bytes.data(), std::min<size_t>(bytes.size(), 10240));
      im.set_i32(b, 44, 100);
      check(im, kind + " " + what, 2);
    }
  }
}

// The music area and the library image under every player kind.
TEST(HostileAreas, MusicAndLibrary) {
  const image::Image base = with_only(base_image(), {32});
  const int32_t size = base.i32(Block::MUS, 12);
  const uint8_t* tune = base.area(Block::MUS, 16);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> music = {
      {"random bytes", random_bytes(20000, 41)},
      {"tune cut after 100 bytes", std::vector<uint8_t>(tune, tune + std::min(size, 100))},
      {"tune with every 13th byte flipped",
       [&] {
         std::vector<uint8_t> v(tune, tune + size);
         for (size_t i = 0; i < v.size(); i += 13) v[i] ^= 0xFF;
         return v;
       }()},
      {"SID header then random",
       [] {
         auto v = random_bytes(4000, 42);
         const char h[] = "PSID\x00\x02\x00\x7c\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff";
         std::memcpy(v.data(), h, 18);
         return v;
       }()},
      {"ZEVA claiming 0xFFFFFFFF bytes", zeva(0xFFFFFFFFu, random_bytes(100, 43))},
      {"ZEVA of 64 MiB of zeros", zeva(64u << 20, one_match_stream((64u << 20) - 1, 1))},
      {"all 0xFF filling the area", std::vector<uint8_t>(524288, 0xFF)},
  };
  for (const auto& [what, bytes] : music) {
    for (int32_t kind : {0, 1, 2, 3, -1, INT32_MAX}) {
      for (int32_t len : {int32_t(bytes.size()), INT32_MAX}) {
        image::Image im = base;
        std::memset(im.area_mut(Block::MUS, 16), 0, 524288);
        im.put(Block::MUS, 16, bytes.data(), std::min<size_t>(bytes.size(), 524288));
        im.set_i32(Block::MUS, 8, kind);
        im.set_i32(Block::MUS, 12, len);
        check(im,
              "music kind " + std::to_string(kind) + " size " + std::to_string(len) + ": " + what,
              30, true);
      }
    }
  }

  // Library images: a well-formed one with the kind's exports, then damaged copies.
  using test::set16;
  using test::set32;
  test::PeSpec spec;
  const music::EntryNames names = music::entry_names(music::Kind::FMOD);
  for (int i = 0; i < names.count; ++i) spec.exports.push_back(names.names[i]);
  spec.imports.push_back({"KERNEL32.dll", {"GetTickCount", "#7"}});
  test::PeLayout L;
  const std::vector<uint8_t> good = test::build_pe(spec, &L);
  const uint32_t opt = test::kOpt, sec = test::kSections;
  auto patched = [&](auto fn) {
    auto v = good;
    fn(v);
    return v;
  };
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> dlls = {
      {"well-formed", good},
      {"random bytes", random_bytes(161280, 51)},
      {"MZ then random", patched([](auto& v) {
         auto r = random_bytes(v.size() - 2, 52);
         std::copy(r.begin(), r.end(), v.begin() + 2);
       })},
      {"e_lfanew past the area", patched([](auto& v) { set32(v, 0x3C, 0x7FFFFFF0); })},
      {"65535 sections", patched([](auto& v) { set16(v, test::kNt + 6, 0xFFFF); })},
      {"SizeOfImage 0xFFFFFFFF", patched([&](auto& v) { set32(v, opt + 56, 0xFFFFFFFFu); })},
      {"SizeOfImage 0", patched([&](auto& v) { set32(v, opt + 56, 0); })},
      {"SizeOfHeaders huge", patched([&](auto& v) { set32(v, opt + 60, 0x7FFFFFFF); })},
      {"section raw data past the file", patched([&](auto& v) {
         set32(v, sec + 16, 0x10000000);
         set32(v, sec + 20, 0x7FFFFF00);
       })},
      {"section virtual address past the image", patched([&](auto& v) {
         set32(v, sec + 8, 0xFFFFF000u);
         set32(v, sec + 12, 0xFFFFF000u);
       })},
      {"relocation block of size 0", patched([&](auto& v) {
         set32(v, test::get32(v, sec + 4 * 40 + 20) + 4, 0);  // SizeOfBlock of .reloc's first block
       })},
      {"relocation directory huge",
       patched([&](auto& v) { set32(v, opt + 96 + 5 * 8 + 4, 0x7FFFFFFF); })},
      {"import directory pointing past the image",
       patched([&](auto& v) { set32(v, opt + 96 + 1 * 8, 0xFFFFFF00u); })},
      {"export directory with 2^31 names", patched([&](auto& v) {
         set32(v, L.rdata_raw + (L.export_dir - 0x3000) + 24, 0x7FFFFFFF);
         set32(v, L.rdata_raw + (L.export_dir - 0x3000) + 20, 0x7FFFFFFF);
       })},
      {"NumberOfRvaAndSizes huge", patched([&](auto& v) { set32(v, opt + 92, 0xFFFFFFFFu); })},
      {"SizeOfOptionalHeader huge", patched([](auto& v) { set16(v, test::kNt + 20, 0xFFFF); })},
      {"import names without NUL", patched([&](auto& v) {
         for (size_t i = L.rdata_raw; i < v.size() && i < L.rdata_raw + 0x1000; ++i)
           if (v[i] == 0) v[i] = 'A';
       })},
  };
  for (const auto& [what, bytes] : dlls) {
    for (int32_t kind : {0, 1, 2, 3}) {
      image::Image im = base;
      std::memset(im.area_mut(Block::DLL, 8), 0, 161280);
      im.put(Block::DLL, 8, bytes.data(), std::min<size_t>(bytes.size(), 161280));
      im.set_i32(Block::MUS, 8, kind);
      check(im, "library image, kind " + std::to_string(kind) + ": " + what, 2);
    }
  }
}

}  // namespace
}  // namespace cl::robust

namespace cl::robust {
namespace {

// The report of `copperline info` over images with every area damaged at once.
TEST(HostileFile, InfoReportOfDamagedImages) {
  plat::Options opt;
  opt.virtual_clock = true;
  opt.quiet = true;
  std::vector<Garbage> kinds = picture_garbage();
  kinds.push_back({"random bytes everywhere", random_bytes(524288, 71)});
  for (const Garbage& g : kinds) {
    if (g.heavy || !selected("info: " + g.name)) continue;
    image::Image im = base_image();
    for (const image::Area& a : image::areas()) {
      uint8_t* p = im.area_mut(a.block, a.offset);
      if (!p) continue;
      std::memset(p, 0, a.size);
      im.put(a.block, a.offset, g.bytes.data(), std::min<size_t>(g.bytes.size(), a.size));
    }
    for (const Block b : {Block::STA, Block::COP, Block::MUS, Block::LG0, Block::NFO, Block::VEC,
                          Block::O3D, Block::FBB})
      for (const Field& f : header_fields(b)) im.set_i32(f.block, f.off, INT32_MIN);
    for (bool json : {false, true}) {
      const std::string r = app::describe_image(im, json, opt);
      EXPECT_FALSE(r.empty()) << g.name;
    }
  }
}

// Decoded content shares one budget: pictures and unpacked payloads past it
// are left out with a warning each, and memory stays bounded.
bool is_picture(const image::Area& a) {
  const std::string w = a.what;
  return w.find("picture") != std::string::npos || w.find("font") != std::string::npos ||
         w == "logo";
}

struct Bounded {
  uint64_t most_content = 0;  // the budget's count, sampled every frame
  int64_t most_heap = 0;      // heap in use, sampled every frame
};

Bounded play_bounded(const image::Image& im, const std::string& name, std::string& err) {
  Bounded b;
  reset_peak_heap();
  err = play(im, name, 3, false, [&](int64_t) {
    b.most_content = std::max(b.most_content, plat::content_in_use());
    b.most_heap = std::max(b.most_heap, live_heap_bytes());
  });
  b.most_heap = std::max(b.most_heap, peak_heap_bytes());
  if (std::getenv("ROBUST_TRACE"))
    std::printf("robust: %s: content %llu, heap %lld\n", name.c_str(),
                static_cast<unsigned long long>(b.most_content),
                static_cast<long long>(b.most_heap));
  return b;
}

TEST(HostileMemory, FifteenHugeOneBitPictures) {
  const std::vector<uint8_t> png = png_1bit(8192, 8192);
  ASSERT_LT(png.size(), 10240u);
  image::Image im = base_image();
  int pictures = 0;
  for (const image::Area& a : image::areas()) {
    if (!is_picture(a)) continue;
    std::memset(im.area_mut(a.block, a.offset), 0, a.size);
    im.put(a.block, a.offset, png.data(), png.size());
    ++pictures;
  }
  ASSERT_EQ(pictures, 15);
  std::string err;
  const Bounded b = play_bounded(im, "fifteen 8192 x 8192 pictures", err);
  EXPECT_LE(b.most_content, plat::content_budget());
  // One picture of the budget's size, the textures made of it, the rest of the demo.
  EXPECT_LT(b.most_heap, int64_t(plat::content_budget()) * 2 + (96 << 20)) << b.most_heap;
  EXPECT_NE(err.find("would pass the 256 MiB budget for decoded content"), std::string::npos)
      << err;
  EXPECT_EQ(warning_trouble(err), "") << err;
  EXPECT_EQ(plat::content_in_use(), 0u);  // all given back at the end
}

TEST(HostileMemory, SixteenTinyPayloadsOfSixtyFourMiB) {
  const std::vector<uint8_t> bomb = zeva(64u << 20, one_match_stream((64u << 20) - 1, 1));
  ASSERT_LT(bomb.size(), 32u);
  image::Image im = base_image();
  int payloads = 0;
  for (const image::Area& a : image::areas()) {
    if (!a.packable) continue;
    std::memset(im.area_mut(a.block, a.offset), 0, a.size);
    im.put(a.block, a.offset, bomb.data(), bomb.size());
    ++payloads;
  }
  ASSERT_EQ(payloads, 16);
  {
    std::string err;
    const Bounded b = play_bounded(im, "sixteen 64 MiB payloads", err);
    EXPECT_LE(b.most_content, plat::content_budget());
    EXPECT_LT(b.most_heap, int64_t(plat::content_budget()) + (96 << 20)) << b.most_heap;
    EXPECT_EQ(warning_trouble(err), "") << err;
  }
  // info opens each payload in turn.
  plat::Options opt;
  opt.virtual_clock = true;
  opt.quiet = true;
  reset_peak_heap();
  EXPECT_FALSE(app::describe_image(im, false, opt).empty());
  if (peak_heap_bytes() >= 0) {
    EXPECT_LT(peak_heap_bytes(), 96 << 20);
  }
  EXPECT_EQ(plat::content_in_use(), 0u);
  // unpack writes the unpacked files up to the budget, the rest packed as stored.
  std::string dir = ::testing::TempDir() + "robust_unpack_XXXXXX";
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  std::string why;
  EXPECT_TRUE(author::unpack_image(im, dir, {}, why)) << why;
  uint64_t written = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) written += e.file_size();
  EXPECT_LE(written, plat::content_budget() + (1 << 20)) << written;
  EXPECT_GE(written, plat::content_budget() - (64u << 20));
  std::ifstream manifest(dir + "/demo.toml");
  const std::string text{std::istreambuf_iterator<char>(manifest), {}};
  EXPECT_NE(text.find("kept packed (the unpacked files reached the budget)"), std::string::npos);
  std::vector<uint8_t> rebuilt;
  EXPECT_TRUE(author::build_image(dir + "/demo.toml", rebuilt, why)) << why;
  EXPECT_TRUE(rebuilt == im.bytes);
  std::filesystem::remove_all(dir);
  image::free_all_content();
}

// An allocation that fails leaves its item out: the demo still plays.
// Each large allocation of a run fails in turn (one per run).
TEST(HostileMemory, FailedAllocationsLeaveItemsOut) {
  int failed_runs = 0;
  const image::Image& im = base_image();  // made before any allocation fails
  for (int64_t k = 0; k < 400; ++k) {
    if (!fail_one_allocation(64 << 10, k))
      GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
    const std::string err = play(im, "large allocation " + std::to_string(k) + " fails", 6);
    const bool failed = allocation_failed();
    fail_one_allocation(0, 0);
    if (!failed) break;  // the run made fewer large allocations than k
    ++failed_runs;
    // A warning says what was left out (the music library words it its own way).
    EXPECT_FALSE(err.empty()) << k;
    EXPECT_EQ(warning_trouble(err), "") << k << ": " << err;
  }
  EXPECT_GT(failed_runs, 5);
}

// Work without a bound in a frame: each case is cut to the frame's budget with
// one warning naming the effect, and still draws what fits.
TEST(HostileWork, FramesStayWithinTheirBudget) {
  const auto packed = [](image::Image& im, Block b, uint32_t off, const std::string& t) {
    const auto p = image::pack_payload(reinterpret_cast<const uint8_t*>(t.data()), t.size());
    ASSERT_LE(p.size(), 10240u);
    std::vector<uint8_t> area(10240, 0);
    std::copy(p.begin(), p.end(), area.begin());
    im.put(b, off, area.data(), area.size());
  };
  struct Case {
    std::string name;
    image::Image im;
    std::string says;  // part of the warning
  };
  std::vector<Case> cases;
  {
    image::Image im = with_only(base_image(), {64});
    std::string t =
        "Points = 4\nSurfaces = 200000\nColor 1, 255, 80, 0\n"
        "Data -900, -900, 0\nData 900, -900, 0\nData 900, 900, 0\nData -900, 900, 0\n";
    for (int i = 0; i < 200000; ++i) t += "Poly 0, 1, 2, 3, 1, 255\n";
    packed(im, Block::VEC, 48, t);
    im.set_i32(Block::VEC, 16, 100);
    cases.push_back(
        {"200,000 surfaces as large as the screen", im, "vector object: 200001 surfaces limited"});
  }
  {
    image::Image im = with_only(base_image(), {64});
    im.set_text(Block::VEC, 48, 10240, "Points = 2147483647\n");
    cases.push_back({"Points = 2147483647", im, "a count above 999999 was limited"});
  }
  {
    image::Image im = with_only(base_image(), {52});
    std::string t;
    for (int i = 0; i < 20000; ++i)
      t += "Data " + std::to_string(i % 200 - 100) + ", 0, 0, 0, 300, 0\n";
    packed(im, Block::O3D, 48, t);
    cases.push_back({"20,000 3D bobs of size 300", im, "3D bobs: the frame's work budget"});
  }
  {
    image::Image im = with_only(base_image(), {68});
    im.set_i32(Block::FBB, 8, 100000);
    im.set_i32(Block::FBB, 12, 1000);
    cases.push_back(
        {"100,000 bouncing bobs of ten times their size", im, "bouncing bobs: 100000 bobs"});
  }
  {
    image::Image im = with_only(base_image(), {24});
    im.set_i32(Block::SCR, 12, 1);
    im.set_i32(Block::SCR, 16, 1920);
    im.set_i32(Block::SCR, 20, 1080);
    im.set_i32(Block::COP, 8, 98);
    im.set_i32(Block::COP, 16, 16384);
    cases.push_back({"98 copper bars of height 16384 at 1920 x 1080", im,
                     "copper bars: the frame's work budget"});
  }
  for (const Case& c : cases) {
    int64_t most = 0;
    uint32_t lit = 0;
    const std::string err = play(c.im, c.name, 3, false, [&](int64_t) {
      most = std::max(most, plat::batch_work_used());
      lit = 0;
      for (uint32_t p : plat::back_buffer().px) lit += (p & 0xFFFFFFu) != 0x302010u;
    });
    EXPECT_LE(most, plat::kFrameWork3d) << c.name;
    EXPECT_LE(fx::raster::copper_work_used(), fx::raster::kFrameWorkCopper) << c.name;
    EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
    EXPECT_EQ(warning_trouble(err), "") << c.name << ": " << err;
    if (c.name.find("Points") == std::string::npos) {
      EXPECT_GT(lit, 1000u) << c.name;  // what fits is drawn
    }
  }
  // The vector object turns only the points its surfaces name.
  image::Image im = with_only(base_image(), {64});
  im.set_text(Block::VEC, 48, 10240,
              "Points = 2147483647\nColor 1, 255, 0, 0\nData -50, -50, 0\n"
              "Data 50, -50, 0\nData 50, 50, 0\nData -50, 50, 0\nSurfaces = 0\n"
              "Poly 1, 2, 3, 4, 1, 255\n");
  play(im, "a million points, four of them used", 2);
  EXPECT_EQ(fx::d3::vector_object().used_points.size(), 4u);
}

// Files that hold a damaged image, or none: the loader refuses them with a
// reason or finds an image that then plays.
TEST(HostileFile, DamagedImageFiles) {
  const std::vector<uint8_t> good = base_image().bytes;
  auto cut = [&](size_t n) {
    return std::vector<uint8_t>(good.begin(),
                                good.begin() + std::ptrdiff_t(std::min(n, good.size())));
  };
  auto with = [&](size_t at, std::initializer_list<uint8_t> b) {
    auto v = good;
    std::copy(b.begin(), b.end(), v.begin() + std::ptrdiff_t(at));
    return v;
  };
  auto trailer = [](std::vector<uint8_t> v, uint64_t at) {
    for (int i = 0; i < 8; ++i) v.push_back(uint8_t(at >> (8 * i)));
    v.insert(v.end(), image::kBakeMagic, image::kBakeMagic + 8);
    return v;
  };
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
      {"empty", {}},
      {"DAT tag only", cut(8)},
      {"cut in the DLL block", cut(image::block_start(Block::DLL) + 100)},
      {"cut before the FIN version", cut(image::kFinOffset + 8)},
      {"cut inside the FIN version", cut(image::kFinOffset + 11)},
      {"FIN version without NUL",
       [&] {
         auto v = cut(image::kFinOffset + 8);
         v.insert(v.end(), 100, 'v');
         return v;
       }()},
      {"one tag damaged", with(image::block_start(Block::NFO) + 4, {'X'})},
      {"DAT tags repeated",
       [] {
         std::vector<uint8_t> v;
         for (int i = 0; i < 40000; ++i) v.insert(v.end(), {'Z', 'E', 'V', 'A', 'D', 'A', 'T', 0});
         return v;
       }()},
      {"junk, then the image",
       [&] {
         auto v = random_bytes(100001, 61);
         v.insert(v.end(), good.begin(), good.end());
         return v;
       }()},
      {"bake trailer pointing past the end", trailer(good, ~uint64_t(0))},
      {"bake trailer pointing at itself", trailer(good, good.size())},
      {"bake trailer pointing into the image", trailer(good, 5)},
      {"bake trailer alone", trailer({}, 0)},
  };
  const std::string path =
      ::testing::TempDir() + "robust_image_" + std::to_string(::getpid()) + ".bin";
  for (const auto& [what, bytes] : files) {
    if (!selected("file: " + what)) continue;
    {
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    image::Image im;
    std::string why;
    if (image::load_file(path, im, why)) {
      ASSERT_GE(im.bytes.size(), size_t(im.fin_offset)) << what;
      check(im, "file: " + what, 2);
    } else {
      EXPECT_FALSE(why.empty()) << what;
      EXPECT_EQ(why.find('\n'), std::string::npos) << what;
    }
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace cl::robust

namespace cl::robust {
namespace {

// Random damage on top of the base image: a few header fields set to hostile
// or random values and a few bytes flipped near the start of a few areas
// (where picture headers, chunk lengths and payload headers sit). The seed is
// fixed; ROBUST_FUZZ=N runs N images instead of the usual 150 (by hand).
TEST(HostileFuzz, RandomDamage) {
  int count = 150;
  if (const char* e = std::getenv("ROBUST_FUZZ")) count = std::atoi(e);
  std::vector<Field> fields;
  for (Block b :
       {Block::DAT, Block::SCR, Block::STA, Block::RAS, Block::COP, Block::RGI, Block::MUS,
        Block::LG0, Block::NFO, Block::T3D, Block::VEC, Block::FBB, Block::O3D})
    for (const Field& f : header_fields(b)) fields.push_back(f);
  const auto areas = image::areas();
  std::mt19937 rng(20261222);
  auto pick = [&](size_t n) { return size_t(rng() % n); };
  for (int i = 0; i < count; ++i) {
    image::Image im = base_image();
    const int nf = 1 + int(pick(6));
    for (int k = 0; k < nf; ++k) {
      const Field& f = fields[pick(fields.size())];
      if (f.is_float)
        im.set_f32(f.block, f.off,
                   pick(2) ? hostile_floats()[pick(hostile_floats().size())]
                           : float(int32_t(rng())) / 1000.0f);
      else
        im.set_i32(
            f.block, f.off,
            pick(2) ? hostile_ints()[pick(hostile_ints().size())] : int32_t(rng()) >> pick(31));
    }
    const int na = int(pick(4));
    for (int k = 0; k < na; ++k) {
      const image::Area& a = areas[pick(areas.size())];
      uint8_t* p = im.area_mut(a.block, a.offset);
      const uint32_t span = std::min<uint32_t>(a.size, 2048);
      for (int flips = 1 + int(pick(24)); flips > 0; --flips)
        p[pick(span)] ^= uint8_t(1u << pick(8));
    }
    check(im, "random damage " + std::to_string(i), 3);
  }
}

}  // namespace
}  // namespace cl::robust

namespace cl::robust {
namespace {

// A picture that cannot be decoded leaves exactly its effect out: the frame
// equals the frame of the same demo with that effect switched off.
TEST(HostileAreas, BrokenPictureLeavesOnlyItsEffectOut) {
  struct Case {
    Block block;
    uint32_t off, size, dat;
  };
  const Case cases[] = {{Block::LG0, 44, 524288, 36}, {Block::BAK, 8, 262144, 40}};
  shell::RunOptions o = test::headless_options(0);
  o.platform.display_w = 640;
  o.platform.display_h = 480;
  // The logo shows from the first frame: unscheduled and without fading in.
  image::Image base = base_image();
  base.set_i32(Block::RGI, 20 + 8 * 3, 0);
  base.set_i32(Block::RGI, 24 + 8 * 3, 0);
  base.set_i32(Block::LG0, 20, 0);
  base.set_i32(Block::DAT, 32, 0);  // no music: it costs time and draws nothing
  for (const Case& c : cases) {
    image::Image off = base;
    off.set_i32(Block::DAT, c.dat, 0);
    const plat::Surface want = test::render_last(off, 3, o);
    ASSERT_FALSE(test::render_last(base, 3, o).px == want.px)
        << image::block_kind(c.block) << ": the good picture must show in the frame compared";
    for (const Garbage& g : picture_garbage()) {
      static const std::vector<std::string> kinds = {"random bytes",
                                                     "png truncated in the data",
                                                     "png claims 100000 x 100000",
                                                     "bmp data offset past the end",
                                                     "ZEVA unpacked size 0xFFFFFFFF",
                                                     "ZEVA packed png, stream damaged",
                                                     "ZEVA match reaching before the start"};
      if (std::find(kinds.begin(), kinds.end(), g.name) == kinds.end()) continue;
      image::Image im = base;
      std::memset(im.area_mut(c.block, c.off), 0, c.size);
      im.put(c.block, c.off, g.bytes.data(), std::min<size_t>(g.bytes.size(), c.size));
      const plat::Surface got = test::render_last(im, 3, o);
      EXPECT_TRUE(got.px == want.px) << image::block_kind(c.block) << ": " << g.name;
    }
  }
}

}  // namespace
}  // namespace cl::robust
