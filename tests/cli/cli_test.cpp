#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>

#include "image/layout.h"

namespace fs = std::filesystem;

namespace {

struct Result {
  int code;
  std::string out;
  std::string err;
};

// Runs the player with `args` (a shell word list) in `cwd`, collecting both outputs.
Result run(const std::string& args, const fs::path& cwd = fs::current_path()) {
  const fs::path err = fs::temp_directory_path() / ("copperline-cli-err-" + std::to_string(::getpid()));
  std::string cmd = "cd '" + cwd.string() + "' && " + std::string(COPPERLINE_BIN_PATH) + " " + args +
                    " 2>'" + err.string() + "'";
  Result r{-1, {}, {}};
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  int st = pclose(p);
  r.code = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream e(err);
  r.err.assign(std::istreambuf_iterator<char>(e), {});
  fs::remove(err);
  return r;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("copperline-cli-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string write_image(const cl::image::Image& img, const std::string& name = "demo.img") {
    std::string p = (dir / name).string();
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(img.bytes.data()),
                                             std::streamsize(img.bytes.size()));
    return p;
  }
  fs::path dir;
};

TEST_F(Cli, UsageAndRefusals) {
  EXPECT_EQ(run("--help").code, 0);
  EXPECT_EQ(run("--version").code, 0);
  EXPECT_EQ(run("--bogus").code, 2);
  EXPECT_EQ(run("render --frames 0 --out x.png").code, 2);
  std::string junk = (dir / "junk.bin").string();
  std::ofstream(junk) << "not a demo image at all";
  EXPECT_EQ(run("info " + junk).code, 2);
  EXPECT_EQ(run("render " + junk + " --frames 1 --out " + (dir / "a.png").string()).code, 2);
  EXPECT_EQ(run("info " + (dir / "missing.img").string()).code, 2);
}

// Option forms as on every Linux tool, and the errors: one line on stderr, exit code 2.
TEST_F(Cli, OptionFormsAndErrors) {
  write_image(cl::image::blank(), "-dash.img");
  struct Case {
    const char* args;
    int code;
    const char* out;  // part of stdout ("" for none)
    const char* err;  // part of stderr; "" for an empty stderr
  } cases[] = {
      {"--help", 0, "usage: copperline [COMMAND]", ""},
      {"-h", 0, "render", ""},
      {"--version", 0, "copperline ", ""},
      {"-V", 0, "copperline ", ""},
      {"render -V", 0, "copperline ", ""},
      {"help render", 0, "usage: copperline render", ""},
      {"render --help", 0, "--every K", ""},
      {"help unpack", 0, "usage: copperline unpack", ""},
      {"play --help", 0, "Keys while playing", ""},
      {"help", 0, "commands:", ""},
      {"help nosuch", 2, "", "no command named nosuch"},
      {"--bogus", 2, "", "--bogus"},
      {"render --frames=0 --out x.png", 2, "", "--frames"},
      {"render --frames abc --out x.png", 2, "", "--frames"},
      {"render --out x.png", 2, "", "--frames is required"},
      {"render --frames 1", 2, "", "--out is required"},
      {"--windowed --fullscreen", 2, "", "excludes"},
      {"--size 12", 2, "", "WxH"},
      {"--display=0x5", 2, "", "WxH"},
      {"--seed -1", 2, "", "--seed"},
      {"info a b", 2, "", "not expected"},
      {"build", 2, "", "MANIFEST is required"},
      {"unpack", 2, "", "--out is required"},
      {"bake x", 2, "", "--out is required"},
      {"--frames 3", 2, "", "--frames"},  // a render option is not a play option
      // Both value forms, -q, and -- before an image whose name starts with a dash.
      {"info -q -- -dash.img", 0, "source: \"-dash.img\"", ""},
      {"info --json -- -dash.img", 0, "\"source\": \"-dash.img\"", ""},
      {"render --frames=2 --out=one.png --seed=7 --display=800x600", 0, "", ""},
      {"render --frames 2 --out two.png --seed 7 --display 800x600", 0, "", ""},
  };
  for (const Case& c : cases) {
    Result r = run(c.args, dir);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.args << "\n" << r.out;
    if (*c.err) {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.args << "\n" << r.err;
    } else {
      EXPECT_EQ(r.err, "") << c.args;
    }
  }
  EXPECT_EQ(fs::file_size(dir / "one.png"), fs::file_size(dir / "two.png"));
}

TEST_F(Cli, InfoJsonNamesTheRecordFields) {
  cl::image::Image img = cl::image::blank();
  using cl::image::Block;
  img.set_i32(Block::SCR, 12, 1);
  img.set_i32(Block::SCR, 16, 1680);
  img.set_i32(Block::SCR, 20, 1050);
  img.set_i32(Block::SCR, 24, 3);
  img.set_i32(Block::DAT, 36, 9);
  img.set_i32(Block::RGI, 20 + 8 * 3, 12);
  Result r = run("info --json " + write_image(img));
  ASSERT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("\"border_height\": 32"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"frame_rate_cap\": 60"), std::string::npos);
  EXPECT_NE(r.out.find("\"logo\": 1"), std::string::npos);
  EXPECT_NE(r.out.find("\"start_second\": 12"), std::string::npos);
  EXPECT_NE(r.out.find("\"version\": \"v1.05.311\""), std::string::npos);
  Result t = run("info " + write_image(img));
  EXPECT_EQ(t.code, 0);
  EXPECT_NE(t.out.find("border_height: 32"), std::string::npos);
}

TEST_F(Cli, RenderWritesFramesDeterministically) {
  std::string a = (dir / "a.png").string(), b = (dir / "b.png").string();
  ASSERT_EQ(run("render --frames 5 --out " + a).code, 0);
  ASSERT_EQ(run("render --frames 5 --out " + b).code, 0);
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  std::string da((std::istreambuf_iterator<char>(fa)), {}), db((std::istreambuf_iterator<char>(fb)), {});
  EXPECT_GT(da.size(), 100u);
  EXPECT_EQ(da, db);
  fs::path frames = dir / "frames";
  ASSERT_EQ(run("render --frames 7 --every 3 --out " + frames.string()).code, 0);
  EXPECT_TRUE(fs::exists(frames / "000003.png"));
  EXPECT_TRUE(fs::exists(frames / "000006.png"));
  EXPECT_TRUE(fs::exists(frames / "000007.png"));
  EXPECT_FALSE(fs::exists(frames / "000001.png"));
}

}  // namespace
