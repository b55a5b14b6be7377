// The default demo: the committed image is what its manifest builds, it survives
// unpack and build, it is the image compiled into the player, and it plays.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "author/author.h"
#include "image/layout.h"
#include "support/run.h"

using namespace cl;
namespace fs = std::filesystem;

namespace {

const char* const kManifest = "assets/default/demo.toml";
const char* const kImage = "assets/default/default.img";

std::vector<uint8_t> read(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string t = (fs::temp_directory_path() / "copperline-default-XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Index of the first differing byte, for a readable failure.
size_t first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

TEST(DefaultDemo, ManifestBuildsTheCommittedImage) {
  const std::vector<uint8_t> committed = read(kImage);
  ASSERT_FALSE(committed.empty()) << kImage << " is missing";
  std::vector<uint8_t> built;
  std::string err;
  ASSERT_TRUE(author::build_image(kManifest, built, err)) << err;
  EXPECT_EQ(built.size(), committed.size());
  EXPECT_TRUE(built == committed) << "first difference at byte "
                                  << first_difference(built, committed)
                                  << "; rebuild with: copperline build " << kManifest << " -o "
                                  << kImage;
}

TEST(DefaultDemo, UnpackThenBuildGivesTheSameBytes) {
  image::Image img;
  std::string why;
  ASSERT_TRUE(image::load_file(kImage, img, why)) << why;
  TempDir d;
  std::string err;
  ASSERT_TRUE(author::unpack_image(img, d.path.string(), {}, err)) << err;
  std::vector<uint8_t> rebuilt;
  ASSERT_TRUE(author::build_image((d.path / "demo.toml").string(), rebuilt, err)) << err;
  EXPECT_TRUE(rebuilt == img.bytes)
      << "first difference at byte " << first_difference(rebuilt, img.bytes);
}

TEST(DefaultDemo, PlayerCarriesTheCommittedImage) {
  const image::Image img = image::builtin();
  EXPECT_EQ(img.source, "built-in");
  EXPECT_EQ(img.version, image::kVersion);
  // Screen block: 640 x 480 full screen without the setup dialog, Escape exits.
  EXPECT_EQ(img.i32(image::Block::SCR, 8), 0);
  EXPECT_EQ(img.i32(image::Block::SCR, 12), 1);
  EXPECT_EQ(img.i32(image::Block::SCR, 16), 640);
  EXPECT_EQ(img.i32(image::Block::SCR, 28), 27);
  EXPECT_TRUE(img.bytes == read(kImage)) << "the player was built from an older " << kImage;
}

// --- Rendering ---------------------------------------------------------------

struct Rgb {
  int r, g, b;
};
Rgb at(const plat::Surface& s, int x, int y) {
  const uint32_t p = s.px[size_t(y) * size_t(s.w) + size_t(x)];
  return {int(p >> 16 & 255), int(p >> 8 & 255), int(p & 255)};
}
int count(const plat::Surface& s, int x0, int y0, int x1, int y1,
          const std::function<bool(Rgb)>& pred) {
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) n += pred(at(s, x, y));
  return n;
}
bool warm(Rgb c) { return c.r > 150 && c.r > c.b + 60; }  // the copper fonts and logo
bool blue(Rgb c) { return c.b > 150 && c.b > c.r + 40; }  // the 16-pixel font
bool near(Rgb c, Rgb d, int tol) {
  return std::abs(c.r - d.r) <= tol && std::abs(c.g - d.g) <= tol && std::abs(c.b - d.b) <= tol;
}

TEST(DefaultDemo, BuiltInImageShowsItsEffects) {
  // Frame 900 is 9 s in (the title part), frame 6000 one minute (the grid part).
  const auto frames = test::render_frames(image::builtin(), 6000, {900, 6000});
  ASSERT_EQ(frames.size(), 2u);
  const plat::Surface& title = frames[0];
  const plat::Surface& grid = frames[1];
  ASSERT_EQ(title.w, 640);
  ASSERT_EQ(title.h, 480);

  // Title part. Separator bar centred on row 44 (48-pixel border), full colour.
  for (int x : {0, 320, 639}) EXPECT_TRUE(near(at(title, x, 44), {0xFF, 0xB0, 0x60}, 2)) << x;
  // The logo at y 60..180, the 32-pixel scroller around y 330, the bottom line
  // in the bottom border, and white stars between them.
  EXPECT_GT(count(title, 0, 60, 640, 180, warm), 10000);
  EXPECT_GT(count(title, 0, 290, 640, 400, warm), 1000);
  EXPECT_GT(count(title, 0, 450, 640, 470, blue), 1000);
  EXPECT_GT(
      count(title, 0, 48, 640, 432, [](Rgb c) { return c.r > 200 && c.g > 200 && c.b > 200; }), 5);
  EXPECT_EQ(count(title, 0, 0, 640, 40, warm), 0);  // no title line yet

  // Grid part. The standing title line in the top border.
  EXPECT_GT(count(grid, 200, 6, 440, 38, warm), 500);
  // Raster bars show through the background's black sky at the left edge.
  const Rgb sky = at(grid, 8, 100);
  EXPECT_GT(sky.r + sky.g + sky.b, 150) << sky.r << "," << sky.g << "," << sky.b;
  // The background's grid lines (pink) under the horizon.
  EXPECT_GT(
      count(grid, 0, 300, 640, 360, [](Rgb c) { return c.r > 150 && c.b > 100 && c.g < 120; }),
      500);
  // The gem covers the middle of the sky with one of its facet colours.
  const Rgb facets[6] = {{255, 236, 170}, {250, 200, 110}, {255, 150, 60},
                         {200, 90, 40},   {150, 40, 90},   {90, 20, 70}};
  const Rgb mid = at(grid, 320, 200);
  bool facet = false;
  for (const Rgb& f : facets) facet |= near(mid, f, 6);
  EXPECT_TRUE(facet) << mid.r << "," << mid.g << "," << mid.b;
  // The 16-pixel wave scroller over the grid.
  EXPECT_GT(count(grid, 0, 360, 640, 430, blue), 500);
}

}  // namespace
