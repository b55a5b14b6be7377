// What the command line says when a file cannot be had, and that it says it
// before any work is done.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "image/layout.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int code;
  std::string text;  // stdout and stderr
};

// Runs the player with `args`; `env` goes before it (variables, a timeout).
Result run_sh(const std::string& args, const std::string& env = "") {
  std::string cmd = env + " " + std::string(COPPERLINE_BIN_PATH) + " " + args + " 2>&1";
  Result r{-1, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.text.append(buf, n);
  const int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class CliErrors : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("copperline-errors-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    img = (dir / "demo.img").string();
    const cl::image::Image blank = cl::image::blank();
    std::ofstream(img, std::ios::binary)
        .write(reinterpret_cast<const char*>(blank.bytes.data()),
               std::streamsize(blank.bytes.size()));
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  std::string img;
};

TEST_F(CliErrors, UnreadableImagesSayWhy) {
  const std::string d = dir.string();
  struct Case {
    std::string args;
    int code;
    std::string message;
  } cases[] = {
      {"info " + d + "/nonexist.img", 2,
       "cannot open " + d + "/nonexist.img: No such file or directory"},
      {"info " + d, 2, d + " is a directory, not a demo image"},
      {"render " + d + " --frames 1 --out " + d + "/a.png", 2,
       d + " is a directory, not a demo image"},
      {"info - < /dev/null", 2, "standard input: no demo image found (no DAT block)"},
  };
  for (const Case& c : cases) {
    const Result r = run_sh(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.text;
    EXPECT_EQ(r.text, "copperline: " + c.message + "\n") << c.args;
  }
}

TEST_F(CliErrors, ImageFromStandardInput) {
  const Result r = run_sh("info --json - < " + img);
  EXPECT_EQ(r.code, 0) << r.text;
  EXPECT_NE(r.text.find("\"version\": \"v1.05.311\""), std::string::npos) << r.text;
  const std::string png = (dir / "f.png").string();
  EXPECT_EQ(run_sh("render - --frames 2 --out " + png + " < " + img).code, 0);
  EXPECT_TRUE(fs::exists(png));
}

// A render whose frames or sound cannot be written fails at once: the other
// output is never written.
TEST_F(CliErrors, RenderOutputsAreCheckedBeforeTheWork) {
  const std::string d = dir.string();
  const std::string wav = d + "/a.wav", png = d + "/x.png";
  fs::create_directories(dir / "dir.wav");
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"--out " + d + "/nodir/x.png --audio " + wav,
       "cannot write " + d + "/nodir/x.png: " + d + "/nodir: No such file or directory"},
      {"--out " + png + " --audio /nonexist/a.wav",
       "cannot write /nonexist/a.wav: /nonexist: No such file or directory"},
      {"--out " + png + " --audio " + d + "/dir.wav",
       "cannot write " + d + "/dir.wav: it is a directory"},
      {"--out " + img + "/frames --audio " + wav,
       "cannot create " + img + "/frames: Not a directory"},
  };
  for (const Case& c : cases) {
    const Result r = run_sh("render " + img + " --frames 30 " + c.args);
    EXPECT_EQ(r.code, 1) << c.args << "\n" << r.text;
    EXPECT_EQ(r.text, "copperline: " + c.message + "\n") << c.args;
    EXPECT_FALSE(fs::exists(wav)) << c.args;
    EXPECT_FALSE(fs::exists(png)) << c.args;
  }
}

// Without a display the player says so and ends, before and instead of the
// setup dialog, rather than playing unseen on SDL's offscreen driver. A
// driver asked for by name is still taken (the tests run on the dummy one).
TEST_F(CliErrors, NoDisplayIsAnErrorUnlessADriverIsAskedFor) {
  cl::image::Image dialog = cl::image::blank();
  dialog.set_i32(cl::image::Block::SCR, 8, 1);  // setup dialog on
  const std::string with_dialog = (dir / "dialog.img").string();
  std::ofstream(with_dialog, std::ios::binary)
      .write(reinterpret_cast<const char*>(dialog.bytes.data()),
             std::streamsize(dialog.bytes.size()));
  const std::string none = "env -u SDL_VIDEODRIVER -u DISPLAY -u WAYLAND_DISPLAY timeout 20";
  const std::string tail = "; use `copperline render` to render without one\n";
  struct Case {
    std::string env, args, text;
  } cases[] = {
      {none, "--mute " + img, "copperline: no display: DISPLAY is not set" + tail},
      {none, "--mute " + with_dialog, "copperline: no display: DISPLAY is not set" + tail},
      {none, "test-pattern", "copperline: no display: DISPLAY is not set" + tail},
      // A display number no server has: tried for a moment, then refused.
      {"env -u SDL_VIDEODRIVER -u WAYLAND_DISPLAY DISPLAY=:7391 timeout 20", "--mute " + img,
       "copperline: no display: cannot reach the X server at DISPLAY=:7391"},
  };
  for (const Case& c : cases) {
    const Result r = run_sh(c.args, c.env);
    EXPECT_EQ(r.code, 1) << c.args << "\n" << r.text;
    EXPECT_EQ(r.text.rfind(c.text, 0), 0u) << r.text;
    EXPECT_EQ(r.text.find('\n'), r.text.size() - 1) << "one line: " << r.text;
  }
  // Asked for: the dummy driver plays on until it is stopped.
  const Result asked =
      run_sh("--mute " + img, "env SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 2");
  EXPECT_EQ(asked.code, 124) << "still playing when stopped: " << asked.text;
}

}  // namespace

// A pipe is read only as far as an image in its largest carrier can reach: endless
// input after an image stops with one line instead of filling the memory.
TEST_F(CliErrors, EndlessStandardInputStops) {
  const Result r = run_sh("info -", "cat " + img + " /dev/zero |");
  EXPECT_EQ(r.code, 2) << r.text;
  EXPECT_EQ(r.text,
            "copperline: standard input goes on past 256 MiB, more than a demo image and its "
            "carrier can be; stopped reading\n");
}
