// A baked program finds its own file, with or without /proc, or says it cannot.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "image/layout.h"
#include "platform/platform.h"

namespace fs = std::filesystem;
using cl::plat::locate_program;

namespace {

struct SelfPath : ::testing::Test {
  void SetUp() override {
    dir = fs::temp_directory_path() / ("copperline-self-" + std::to_string(::getpid()));
    fs::create_directories(dir / "bin");
    prog = dir / "bin" / "demo";
    std::ofstream(prog) << "#!/bin/sh\n";
    fs::permissions(prog, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir, prog;
};

}  // namespace

TEST_F(SelfPath, EachSourceInTurn) {
  const std::string p = prog.string(), bin = (dir / "bin").string();
  const std::string path_env = "/nonexist:" + bin;
  const std::string relative = fs::relative(prog).string();
  struct Case {
    const char *link, *exec, *argv0, *path;
    std::string want;
  } cases[] = {
      {"/proc/self/exe", nullptr, nullptr, nullptr, fs::canonical("/proc/self/exe").string()},
      {"/nonexist/exe", p.c_str(), nullptr, nullptr, p},         // the start name
      {"/nonexist/exe", relative.c_str(), nullptr, nullptr, p},  // relative to the folder
      {nullptr, "/nonexist/demo", p.c_str(), nullptr, p},        // argv[0] as a path
      {nullptr, nullptr, "demo", path_env.c_str(), p},           // argv[0] on PATH
      {nullptr, nullptr, "demo", "/nonexist", ""},
      {nullptr, "/nonexist/demo", "/nonexist/demo", nullptr, ""},
      {nullptr, nullptr, nullptr, nullptr, ""},
      {nullptr, bin.c_str(), nullptr, nullptr, ""},  // a folder is no program
  };
  for (const Case& c : cases)
    EXPECT_EQ(locate_program(c.link, c.exec, c.argv0, c.path), c.want)
        << (c.exec ? c.exec : "-") << " " << (c.argv0 ? c.argv0 : "-");
}

// Under a /proc hidden by an empty file system (as in a bare chroot), a baked program
// still plays its own demo: it is found by its start name.
TEST_F(SelfPath, BakedProgramWithoutProc) {
  const char* bin = COPPERLINE_BIN_PATH;
  if (!fs::exists(bin)) GTEST_SKIP() << "the player is not built";
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime itself needs /proc";
#endif
  if (std::system("unshare -m --propagation private sh -c 'mount -t tmpfs none /proc' "
                  ">/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no mount namespace to hide /proc in";
  cl::image::Image img = cl::image::blank();
  img.set_i32(cl::image::Block::SCR, 32, 0x00FF00);  // a green background
  const fs::path image = dir / "demo.img", baked = dir / "baked";
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char*>(img.bytes.data()), std::streamsize(img.bytes.size()));
  const std::string q = "'" + std::string(bin) + "'";
  ASSERT_EQ(
      std::system(
          (q + " bake '" + image.string() + "' -o '" + baked.string() + "' >/dev/null").c_str()),
      0);
  const std::string hide = "unshare -m --propagation private sh -c 'mount -t tmpfs none /proc && ";
  const std::string out = (dir / "info.txt").string();
  ASSERT_EQ(std::system((hide + baked.string() + " info > " + out + "'").c_str()), 0);
  std::ifstream f(out);
  const std::string text((std::istreambuf_iterator<char>(f)), {});
  EXPECT_NE(text.find("source: \"" + baked.string() + "\""), std::string::npos) << text;
}
