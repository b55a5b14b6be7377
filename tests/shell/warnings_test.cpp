// Warnings of a run reach the warning sink as data: the block and the manifest
// key they are about, and the text the default sink prints on stderr.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image/layout.h"
#include "platform/platform.h"
#include "shell/player.h"
#include "support/run.h"

using cl::image::Block;
using cl::plat::Warning;

namespace {

// Installs a sink that keeps every warning, and puts the previous one back.
class Collect {
 public:
  // `got` is declared before `previous_`, so it already exists when the initializer of `previous_`
  // installs the sink. The lambda holds `this`, so the object must stay where it was built for as
  // long as the sink is in place.
  Collect()
      : previous_(cl::plat::set_warning_sink([this](const Warning& w) { got.push_back(w); })) {}
  // Runs before the members are destroyed, so no warning can reach a `got` that is gone. Nested
  // collectors must end in reverse order for the right sink to come back.
  ~Collect() { cl::plat::set_warning_sink(previous_); }
  std::vector<Warning> got;

 private:
  cl::plat::WarningSink previous_;
};

// The length comes from the string, so bytes of any value go in and no terminator is added.
void put(cl::image::Image& img, Block b, uint32_t off, const std::string& bytes) {
  img.put(b, off, bytes.data(), bytes.size());
}

struct Damage {
  const char* what;
  std::function<void(cl::image::Image&)> apply;
  // `block` and `field` must match the warning exactly, while `text` is only searched for within
  // it.
  const char* block;
  const char* field;
  const char* text;  // a part of the warning's text
};

// Built once, at the first call. The command line test takes the last entry, so the copper bar
// count must stay at the end.
const std::vector<Damage>& damages() {
  static const std::vector<Damage> d = {
      {"logo picture that does not decode",
       [](cl::image::Image& img) {
         img.set_i32(Block::DAT, 36, 1);
         put(img, Block::LG0, 44, "no picture at all");
       },
       "LG0", "logo.picture", "the logo picture cannot be decoded"},
      {"font picture that does not decode",
       [](cl::image::Image& img) {
         img.set_i32(Block::DAT, 12, 1);  // scroller 1: the 16-pixel font
         put(img, Block::F16, 8, "no font either");
       },
       "F16", "font16.picture", "16-pixel font: the picture cannot be decoded"},
      {"music whose packed payload claims 4 GiB",
       [](cl::image::Image& img) {
         img.set_i32(Block::DAT, 32, 1);
         // Four FF bytes read as 4294967295 in either byte order, which is the size the expected
         // text quotes.
         put(img, Block::MUS, 16, std::string("ZEVA\xff\xff\xff\xff", 8));
       },
       "MUS", "music.data",
       "music: damaged packed payload (unpacked size 4294967295 above 64 MiB)"},
      {"absurd copper bar count",
       [](cl::image::Image& img) {
         img.set_i32(Block::DAT, 24, 1);
         // The expected text stops before the limit itself; the command line test checks that
         // number.
         img.set_i32(Block::COP, 8, 1000000);
       },
       "COP", "copper.bar_count", "copper bar count 1000000 is limited to"},
  };
  return d;
}

// Each call starts from a new blank image, so one damage never carries over into the next.
cl::image::Image damaged(const Damage& d) {
  cl::image::Image img = cl::image::blank();
  d.apply(img);
  return img;
}

TEST(WarningSink, ARunOfADamagedImageReportsTheBlockAndFieldConcerned) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    Collect sink;
    cl::test::render_last(damaged(d), 2);
    bool found = false;
    for (const Warning& w : sink.got) {
      // Other warnings of the same run are passed over, but every one that contains the text must
      // name the right block and field.
      if (w.text.find(d.text) == std::string::npos) continue;
      found = true;
      EXPECT_EQ(w.block, d.block) << w.text;
      EXPECT_EQ(w.field, d.field) << w.text;
    }
    EXPECT_TRUE(found) << "no warning containing \"" << d.text << "\"";
  }
}

// The default sink writes exactly the sink's texts as "copperline: warning:"
// lines, and nothing when quiet.
TEST(WarningSink, TheDefaultSinkPrintsEachTextOnStderrUnlessQuiet) {
  for (const Damage& d : damages()) {
    SCOPED_TRACE(d.what);
    std::string expected;
    {
      // This run is quiet, yet the installed sink still gets the warnings. The inner scope ends
      // the collector before the loud run, whose warnings would otherwise land here and not on
      // stderr.
      Collect sink;
      cl::test::render_last(damaged(d), 2);
      ASSERT_FALSE(sink.got.empty());
      for (const Warning& w : sink.got) expected += "copperline: warning: " + w.text + "\n";
    }
    cl::shell::RunOptions loud = cl::test::headless_options(0);
    loud.platform.quiet = false;
    testing::internal::CaptureStderr();
    cl::test::render_last(damaged(d), 2, loud);
    // Compares the whole output, so the order and number of the lines count too.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);

    testing::internal::CaptureStderr();
    cl::test::render_last(damaged(d), 2);  // quiet
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  }
}

// The same through the command line: --quiet leaves stderr empty.
TEST(WarningSink, QuietCommandLinePrintsNoWarning) {
  namespace fs = std::filesystem;
  // The process id keeps test programs running at the same time out of each other's folder.
  const fs::path dir =
      fs::temp_directory_path() / ("copperline-warnings-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string img = (dir / "demo.img").string(), png = (dir / "x.png").string();
  cl::image::Image bytes = damaged(damages().back());  // the copper bar count
  bytes.set_i32(Block::SCR, 16, 640);  // a usable window: the one warning is the count's
  bytes.set_i32(Block::SCR, 20, 480);
  std::ofstream(img, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.bytes.data()),
             std::streamsize(bytes.bytes.size()));
  auto stderr_of = [&](const std::string& extra) {
    // The order of the redirections matters: stderr first joins the pipe, then stdout alone goes
    // to /dev/null. Swapped, both would be thrown away.
    const std::string cmd = std::string(COPPERLINE_BIN_PATH) + " render " + img +
                            " --frames 2 --out " + png + extra + " 2>&1 >/dev/null";
    std::string text;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
    return text;
  };
  EXPECT_EQ(stderr_of(""), "copperline: warning: copper bar count 1000000 is limited to 98\n");
  // Means something only because the call before it shows that the same image does warn.
  EXPECT_EQ(stderr_of(" --quiet"), "");
  fs::remove_all(dir);
}

}  // namespace
