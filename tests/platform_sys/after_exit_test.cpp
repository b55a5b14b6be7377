// The after-exit start as the program does it: which files a demo may start when
// it ends (by the player playing an image file, by a baked program), and that a
// player ended by a signal starts nothing. Also the message of a display whose
// libraries are missing. The player runs on SDL's dummy video driver; the
// desktop's opener is a stand-in on PATH that notes what it was asked to open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "image/layout.h"

namespace fs = std::filesystem;
using namespace cl;

extern char** environ;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

void write_file(const fs::path& p, const std::string& text, bool executable = false) {
  std::ofstream(p, std::ios::binary) << text;
  if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// Waits (bounded) until the file exists.
bool appears(const fs::path& p) {
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(p)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

class AfterExit : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/cl-after-exit-XXXXXX";
    dir = mkdtemp(t);
    tools = dir / "tools";
    demo = dir / "demo";
    fs::create_directories(tools);
    fs::create_directories(demo);
    // The opener notes the path it was given; the programs beside the demo note that they ran.
    write_file(tools / "xdg-open", "#!/bin/sh\necho \"$1\" >> \"$(dirname \"$0\")/opened\"\n",
               true);
    const char* path = std::getenv("PATH");
    old_path = path ? path : "";
    setenv("PATH", (tools.string() + ":" + old_path).c_str(), 1);
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    write_file(demo / "doc.txt", "hello");
    for (const char* name : {"evil.sh", "after.sh"})
      write_file(demo / name, "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran\"\n", true);
    // A script without its execute bit is a program all the same.
    write_file(demo / "script.sh", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/ran\"\n");
    write_file(demo / "launch.Desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
  }
  void TearDown() override {
    setenv("PATH", old_path.c_str(), 1);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // A blank image whose after-exit name is `name`, written to `path`.
  static void write_image(const fs::path& path, const std::string& name) {
    image::Image img = image::blank();
    std::memcpy(img.area_mut(image::Block::TXT, 20488), name.data(), name.size());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(img.bytes.data()), std::streamsize(img.bytes.size()));
  }
  // A baked program playing a blank image whose after-exit name is `name`.
  void bake(const fs::path& path, const std::string& name) {
    const fs::path img = dir / "bake-input.img";
    write_image(img, name);
    ASSERT_EQ(wait_for(start(
                  {COPPERLINE_BIN_PATH, "bake", img.string(), "-o", path.string(), "--force"})),
              0);
    fs::remove(img);
  }

  // Starts a program with stderr to dir/err.txt.
  pid_t start(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string err = (dir / "err.txt").string();
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
  }
  // The exit code, or 128 + the signal that ended it.
  static int wait_for(pid_t pid) {
    int st = 0;
    if (pid <= 0 || waitpid(pid, &st, 0) != pid) return -1;
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  }
  std::string err() const { return slurp(dir / "err.txt"); }

  fs::path dir, tools, demo;
  std::string old_path;
};

// What a demo may start when it ends: an image file played by the installed
// program starts documents and folders only; a baked program also runs the
// programs of its own folder; no demo ever starts another demo.
TEST_F(AfterExit, WhatADemoMayStart) {
  write_image(demo / "other.img", "demo.img");
  bake(demo / "other", "prog");
  fs::permissions(demo / "other", fs::perms::owner_all, fs::perm_options::add);
  struct Case {
    const char* target;  // the after-exit name
    bool baked;          // played as a baked program (else `play demo.img`)
    const char* want;    // "ran", "opened" or "" (refused with the warning)
  } cases[] = {
      {"evil.sh", false, ""},         // a program beside a downloaded image
      {"script.sh", false, ""},       // a script without its execute bit
      {"launch.Desktop", false, ""},  // a launcher the opener would run
      {"doc.txt", false, "opened"},  {"after.sh", true, "ran"},  // a baked program's own folder
      {"doc.txt", true, "opened"},   {"other.img", false, ""},   // another demo: an image ...
      {"other", true, ""},  // ... or a baked program naming this one
      {"other", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.baked ? " from a baked program" : " from an image"));
    fs::remove(demo / "ran");
    fs::remove(tools / "opened");
    std::vector<std::string> args;
    if (c.baked) {
      bake(demo / "prog", c.target);
      args = {(demo / "prog").string()};
    } else {
      write_image(demo / "demo.img", c.target);
      args = {COPPERLINE_BIN_PATH, "play", (demo / "demo.img").string()};
    }
    for (const char* a : {"--mute", "--no-dialog", "--frames", "2"}) args.push_back(a);
    ASSERT_EQ(wait_for(start(args)), 0) << err();
    const std::string want = c.want;
    const bool warned = err().find("cannot start \"" + std::string(c.target) +
                                   "\" after the demo") != std::string::npos;
    EXPECT_EQ(warned, want.empty()) << err();
    if (want == "ran") {
      EXPECT_TRUE(appears(demo / "ran"));
    }
    if (want == "opened") {
      ASSERT_TRUE(appears(tools / "opened"));
      EXPECT_NE(slurp(tools / "opened").find(c.target), std::string::npos);
    }
    if (want != "ran") {
      EXPECT_FALSE(fs::exists(demo / "ran"));
    }
    if (want != "opened") {
      EXPECT_FALSE(fs::exists(tools / "opened"));
    }
  }
}

// A player ended by a signal starts nothing: SIGTERM once the player watches for
// it (its SIGHUP handler is in place: /proc/PID/status, SigCgt bit 0).
TEST_F(AfterExit, NothingStartsAfterASignal) {
  write_image(demo / "demo.img", "doc.txt");
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    fs::remove(tools / "opened");
    const pid_t pid =
        start({COPPERLINE_BIN_PATH, "play", (demo / "demo.img").string(), "--mute", "--no-dialog"});
    ASSERT_GT(pid, 0);
    bool watching = false;
    for (int i = 0; i < 1000 && !watching; ++i) {
      std::ifstream status("/proc/" + std::to_string(pid) + "/status");
      for (std::string line; std::getline(status, line);)
        if (line.rfind("SigCgt:", 0) == 0)
          watching = (std::strtoull(line.c_str() + 7, nullptr, 16) & 1u) != 0;
      if (!watching) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(watching) << "the player never watched for SIGHUP";
    kill(pid, sig);
    const int code = wait_for(pid);
    EXPECT_TRUE(code == 0 || code == 128 + sig) << code;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(fs::exists(tools / "opened"));
    EXPECT_EQ(err().find("cannot start"), std::string::npos) << err();
  }
}

// Without the X11 libraries the message says that they are missing, not that
// the server cannot be reached (the fake display has no server either).
TEST_F(AfterExit, MissingX11LibrariesAreNamed) {
#ifndef COPPERLINE_STATIC_BUILD
  GTEST_SKIP() << "the libraries are linked directly: they cannot be hidden";
#else
  write_image(demo / "demo.img", "");
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("WAYLAND_DISPLAY");
  setenv("DISPLAY", ":97", 1);
  setenv("COPPERLINE_HIDE_LIBS", "libX11.so.6", 1);
  const int code = wait_for(start({COPPERLINE_BIN_PATH, "play", (demo / "demo.img").string(),
                                   "--mute", "--no-dialog", "--frames", "2"}));
  unsetenv("COPPERLINE_HIDE_LIBS");
  unsetenv("DISPLAY");
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  EXPECT_EQ(code, 1);
  const std::string e = err();
  EXPECT_NE(e.find("no display: libX11.so.6 not found"), std::string::npos) << e;
  EXPECT_EQ(e.find("cannot reach"), std::string::npos) << e;
  EXPECT_EQ(std::count(e.begin(), e.end(), '\n'), 1) << e;
#endif
}

}  // namespace
