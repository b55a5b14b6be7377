// Pages written by `bake IMAGE -o PAGE.html`, played in headless Chromium in
// the test mode: frame N equals the native render of frame N, pixel for
// pixel, and the music path makes sound. Skips without Chromium; a copperline
// built without the web player must say so in one line instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

struct Shell {
  int code = -1;
  std::string out;
};

Shell sh(const std::string& cmd) {
  Shell r;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

std::string bin() { return COPPERLINE_BIN_PATH; }

fs::path scratch(const std::string& name) {
  fs::path d =
      fs::temp_directory_path() / ("copperline_web_" + std::to_string(getpid()) + "_" + name);
  fs::create_directories(d);
  return d;
}

bool have_chromium() { return sh("command -v chromium").code == 0; }

// True (with the page written) when this copperline carries the web player;
// false when it says in one line that it does not.
bool bake_page(const std::string& image, const fs::path& page) {
  Shell r = sh(bin() + " bake " + image + " -o " + page.string() + " --force");
  if (r.code == 1 && r.out.find("without the web player") != std::string::npos) {
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_FALSE(fs::exists(page));
    return false;
  }
  EXPECT_EQ(r.code, 0) << r.out;
  return true;
}

// The page's DOM after the test mode ran (`hash` without the '#').
std::string dump_dom(const fs::path& page, const std::string& hash, const fs::path& profile) {
  Shell r =
      sh("(chromium --headless --no-sandbox --disable-gpu --disable-dev-shm-usage "
         "--no-first-run --mute-audio --user-data-dir=" +
         profile.string() + " --virtual-time-budget=60000 --dump-dom 'file://" +
         fs::absolute(page).string() + "#" + hash + "' 2>/dev/null)");
  return r.out;
}

std::string pre(const std::string& dom, const std::string& id) {
  const std::string open = "<pre id=\"" + id + "\">";
  const size_t a = dom.find(open);
  if (a == std::string::npos) return "";
  const size_t b = dom.find("</pre>", a);
  return dom.substr(a + open.size(), b - a - open.size());
}

std::vector<uint8_t> unbase64(const std::string& s) {
  std::vector<uint8_t> out;
  uint32_t v = 0;
  int bits = 0;
  for (char c : s) {
    int d = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (d < 0) continue;
    v = v << 6 | uint32_t(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(uint8_t(v >> bits));
    }
  }
  return out;
}

bool read_png(const std::vector<uint8_t>& bytes, cl::plat::Surface& s) {
  return cl::plat::decode_picture(bytes.data(), bytes.size(), s);
}

std::vector<uint8_t> file_bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

// The manifest, or a copy of it beside its assets (in DIR/manifest) with `screen`
// added to its [screen] table; "" when it has no such table.
std::string with_screen(const std::string& manifest, const std::string& screen,
                        const fs::path& dir) {
  if (screen.empty()) return manifest;
  const fs::path copy = dir / "manifest";
  fs::create_directories(copy);
  for (const auto& e : fs::directory_iterator(fs::path(manifest).parent_path()))
    fs::copy(e.path(), copy / e.path().filename(), fs::copy_options::overwrite_existing);
  std::ifstream in(copy / "demo.toml");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t at = text.find("[screen]\n");
  if (at == std::string::npos) return "";
  text.insert(at + 9, screen);
  std::ofstream(copy / "demo.toml") << text;
  return (copy / "demo.toml").string();
}

struct Case {
  const char* name;
  const char* manifest;  // examples/<x>/demo.toml, or nullptr: the default demo
  int frames;
  uint32_t seed;
  const char* display;
  const char* screen = "";  // lines added to the manifest's [screen] table
  int start = 0;            // > 1: the page starts at this frame (a seek)
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class WebPage : public ::testing::TestWithParam<Case> {};

TEST_P(WebPage, FrameEqualsTheNativeRender) {
  const Case& c = GetParam();
  const fs::path dir = scratch(c.name);
  std::string image = "assets/default/default.img";
  if (c.manifest) {
    image = (dir / "demo.img").string();
    const std::string manifest = with_screen(c.manifest, c.screen, dir);
    ASSERT_FALSE(manifest.empty()) << c.manifest;
    Shell b = sh(bin() + " build " + manifest + " -o " + image);
    ASSERT_EQ(b.code, 0) << b.out;
  }
  if (!bake_page(image, dir / "demo.html")) GTEST_SKIP() << "built without the web player";
  if (!have_chromium()) GTEST_SKIP() << "no chromium";

  const std::string hash = "frames=" + std::to_string(c.frames) +
                           "&seed=" + std::to_string(c.seed) + "&display=" + c.display +
                           (c.start > 1 ? "&start=" + std::to_string(c.start) : "");
  const std::string dom = dump_dom(dir / "demo.html", hash, dir / "profile");
  const std::string url = pre(dom, "frame");
  ASSERT_EQ(url.rfind("data:image/png;base64,", 0), 0u) << pre(dom, "stats");
  cl::plat::Surface web;
  ASSERT_TRUE(read_png(unbase64(url.substr(22)), web));

  const fs::path native_png = dir / "native.png";
  Shell r =
      sh(bin() + " render " + image + " --frames " + std::to_string(c.frames) + " --seed " +
         std::to_string(c.seed) + " --display " + c.display + " --out " + native_png.string());
  ASSERT_EQ(r.code, 0) << r.out;
  cl::plat::Surface native;
  ASSERT_TRUE(read_png(file_bytes(native_png), native));

  ASSERT_EQ(web.w, native.w);
  ASSERT_EQ(web.h, native.h);
  int64_t differing = 0;
  for (size_t i = 0; i < native.px.size(); ++i)
    differing += (web.px[i] & 0xFFFFFF) != (native.px[i] & 0xFFFFFF);
  EXPECT_EQ(differing, 0) << "pixels differing from the native render";
  // A frame with something on it, not a blank canvas.
  int64_t lit = 0;
  for (uint32_t p : web.px) lit += (p & 0xFFFFFF) != 0;
  EXPECT_GT(lit, int64_t(native.px.size()) / 100);
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Demos, WebPage,
    ::testing::Values(Case{"default_demo", nullptr, 600, 7, "640x480"},
                      // Started late: the frames before it replayed unseen by a seek.
                      Case{"default_demo_seek", nullptr, 16900, 7, "640x480", "", 16900},
                      Case{"default_demo_wide", nullptr, 250, 3, "1280x720"},
                      Case{"pictures", "examples/pictures/demo.toml", 200, 1, "640x480"},
                      Case{"three_d", "examples/3d/demo.toml", 300, 5, "800x600"},
                      Case{"text", "examples/text/demo.toml", 300, 2, "640x480"},
                      Case{"raster", "examples/raster/demo.toml", 300, 9, "640x480"},
                      // Windowed demos: a 640 x 480 screen, whatever the window's size.
                      Case{"window_800x600", "examples/text/demo.toml", 300, 4, "1280x720",
                           "mode = 0\nwidth_px = 800\nheight_px = 600\n"},
                      Case{"window_desktop", "examples/text/demo.toml", 240, 6, "1024x768",
                           "mode = 2\nwidth_px = 320\nheight_px = 200\n"}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

// Played, a windowed demo has the 640 x 480 screen native `play` shows in its
// window, whatever the window's stored size; a full-screen demo its own size.
TEST(WebPagePlay, WindowedDemosHaveTheNativeScreen) {
  const fs::path dir = scratch("windowed");
  if (!have_chromium()) GTEST_SKIP() << "no chromium";
  struct Screen {
    const char* lines;
    const char* canvas;
  } cases[] = {{"mode = 0\nwidth_px = 800\nheight_px = 600\n", "width=\"640\" height=\"480\""},
               {"mode = 2\nwidth_px = 320\nheight_px = 200\n", "width=\"640\" height=\"480\""},
               {"mode = 1\nwidth_px = 800\nheight_px = 600\n", "width=\"800\" height=\"600\""}};
  for (const Screen& c : cases) {
    const std::string manifest = with_screen("examples/text/demo.toml", c.lines, dir);
    const std::string image = (dir / "demo.img").string();
    Shell b = sh(bin() + " build " + manifest + " -o " + image);
    ASSERT_EQ(b.code, 0) << b.out;
    if (!bake_page(image, dir / "demo.html")) GTEST_SKIP() << "built without the web player";
    const std::string dom = dump_dom(dir / "demo.html", "", dir / "profile");
    EXPECT_NE(dom.find(std::string("<canvas id=\"screen\" ") + c.canvas), std::string::npos)
        << c.lines << dom.substr(0, 1500);
  }
  fs::remove_all(dir);
}

// The module is played by libopenmpt in the page's AudioWorklet: an offline
// render of its first two seconds is not silent.
TEST(WebPageMusic, TheTunePlaysInTheBrowser) {
  const fs::path dir = scratch("music");
  const std::string image = (dir / "demo.img").string();
  Shell b = sh(bin() + " build examples/music/demo.toml -o " + image);
  ASSERT_EQ(b.code, 0) << b.out;
  if (!bake_page(image, dir / "demo.html")) GTEST_SKIP() << "built without the web player";
  if (!have_chromium()) GTEST_SKIP() << "no chromium";
  const std::string dom = dump_dom(dir / "demo.html", "frames=1&audio=2", dir / "profile");
  const std::string rms = pre(dom, "rms");
  ASSERT_FALSE(rms.empty()) << pre(dom, "stats");
  ASSERT_NE(rms, "none") << "the page carries no music player";
  EXPECT_GT(std::atof(rms.c_str()), 0.01) << rms;
  fs::remove_all(dir);
}

// Played (no test mode), the page shows the first frame under the start
// prompt with the demo's title and waits there for a click or a key.
TEST(WebPagePlay, WaitsUnderTheStartPromptWithTheTitle) {
  const fs::path dir = scratch("prompt");
  const std::string image = (dir / "demo.img").string();
  Shell b = sh(bin() + " build examples/pictures/demo.toml -o " + image);
  ASSERT_EQ(b.code, 0) << b.out;
  if (!bake_page(image, dir / "demo.html")) GTEST_SKIP() << "built without the web player";
  if (!have_chromium()) GTEST_SKIP() << "no chromium";
  const std::string dom = dump_dom(dir / "demo.html", "", dir / "profile");
  EXPECT_NE(dom.find("<title>Copperline: logo</title>"), std::string::npos);
  EXPECT_NE(dom.find("<div id=\"prompt\" style=\"display: flex;\"><h1 id=\"title\">Copperline: "
                     "logo</h1><div id=\"hint\">click or press a key to start</div>"),
            std::string::npos)
      << dom.substr(0, 2000);
  EXPECT_EQ(pre(dom, "frame"), "");  // no test-mode output
  fs::remove_all(dir);
}

// A page carries the music player only when the demo has module music, and an icon
// of its own, so that it stays small and asks no server for one.
TEST(WebPageSize, MusicPlayerOnlyWithModuleMusic) {
  const fs::path dir = scratch("size");
  struct Case {
    const char* manifest;
    bool player;
  } cases[] = {{"examples/pictures/demo.toml", false}, {"examples/music/demo.toml", true}};
  for (const Case& c : cases) {
    const std::string image = (dir / "demo.img").string(), page = (dir / "demo.html").string();
    Shell b = sh(bin() + " build " + c.manifest + " -o " + image);
    ASSERT_EQ(b.code, 0) << b.out;
    fs::remove(page);
    if (!bake_page(image, page)) GTEST_SKIP() << "built without the web player";
    const std::vector<uint8_t> bytes = file_bytes(page);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_EQ(text.find("libopenmpt") != std::string::npos, c.player) << c.manifest;
    if (!c.player) {
      EXPECT_LE(bytes.size(), size_t(1) << 20) << c.manifest;
    }
    EXPECT_NE(text.find("<link rel=\"icon\" href=\"data:"), std::string::npos);
  }
  fs::remove_all(dir);
}

// Baking to a page keeps the other outputs as they were: any other name is
// still the self-playing program.
TEST(WebPageName, OnlyHtmlNamesMakePages) {
  const fs::path dir = scratch("names");
  Shell r = sh(bin() + " bake assets/default/default.img -o " + (dir / "demo.HTM").string());
  if (r.code == 1 && r.out.find("without the web player") != std::string::npos)
    GTEST_SKIP() << "built without the web player";
  ASSERT_EQ(r.code, 0) << r.out;
  std::ifstream f(dir / "demo.HTM");
  std::string head(15, '\0');
  f.read(head.data(), 15);
  EXPECT_EQ(head, "<!DOCTYPE html>");
  r = sh(bin() + " bake assets/default/default.img -o " + (dir / "demo.run").string());
  ASSERT_EQ(r.code, 0) << r.out;
  const std::vector<uint8_t> exe = file_bytes(dir / "demo.run");
  ASSERT_GE(exe.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(exe.begin(), exe.begin() + 4),
            std::vector<uint8_t>({0x7F, 'E', 'L', 'F'}));
  fs::remove_all(dir);
}

}  // namespace
