// Live rebuild: a manifest played with --watch picks up a changed file and
// plays on from the same frame; a build error keeps the last good demo.
#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/watch.h"
#include "author/author.h"
#include "image/run.h"
#include "platform/platform.h"
#include "support/run.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

void write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

TEST(Watch, ChangedTextIsPlayedOnFromTheSameFrame) {
  const fs::path dir =
      fs::temp_directory_path() / ("copperline-watch-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string err;
  ASSERT_TRUE(cl::author::unpack_image(cl::image::builtin(), dir.string(), {}, err)) << err;
  const fs::path manifest = dir / "demo.toml";
  std::ifstream in(manifest);
  const std::string good((std::istreambuf_iterator<char>(in)), {});
  // The bottom line scrolls from the first second on.
  const std::string edited = "EDITED WHILE PLAYING ... EDITED WHILE PLAYING ... ";

  cl::shell::RunOptions o = cl::test::headless_options(1000000);
  int phase = 0;  // 0 playing, 1 text changed, 2 rebuilt, 3 manifest broken, 4 fixed, 5 rebuilt
  int64_t last = 0, rebuilt_at = 0, refixed_at = 0;
  Clock::time_point since = Clock::now();
  cl::plat::Surface after_rebuild;
  o.on_frame = [&](int64_t f, const cl::plat::Surface& s) {
    const bool restarted = f <= last;  // the rebuilt image plays from the frame reached
    last = f;
    if (phase == 0 && f == 10) {
      write(dir / "bottom_line.txt", edited);
      phase = 1;
    } else if (phase == 1 && restarted) {
      rebuilt_at = f;
      after_rebuild = s;
      write(manifest, good + "\nbroken = = 1\n");
      phase = 3;
      since = Clock::now();
    } else if (phase == 3 && restarted) {
      ADD_FAILURE() << "a broken manifest replaced the playing demo at frame " << f;
    } else if (phase == 3 && Clock::now() - since > std::chrono::milliseconds(600)) {
      write(manifest, good);
      phase = 4;
    } else if (phase == 4 && restarted) {
      refixed_at = f;
      phase = 5;
    }
  };
  o.on_pass = [&](int64_t, bool) {
    if (phase != 5) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return phase != 5;
  };
  testing::internal::CaptureStderr();
  const int rc = cl::app::play_watched(manifest.string(), o);
  const std::string stderr_text = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0);
  ASSERT_EQ(phase, 5) << stderr_text;
  EXPECT_GT(refixed_at, rebuilt_at);
  // The error was said once, in one line naming the manifest's line.
  EXPECT_NE(stderr_text.find("demo.toml:"), std::string::npos) << stderr_text;

  // The frame after the rebuild is the edited demo's frame of that number.
  cl::image::Image img;
  ASSERT_TRUE(cl::app::build_in_memory(manifest.string(), img, err)) << err;
  const cl::plat::Surface expect = cl::test::render_last(img, rebuilt_at);
  EXPECT_TRUE(after_rebuild.px == expect.px) << "frame " << rebuilt_at;
  const cl::plat::Surface old = cl::test::render_last(cl::image::builtin(), rebuilt_at);
  EXPECT_FALSE(after_rebuild.px == old.px) << "the edit does not show at frame " << rebuilt_at;
  fs::remove_all(dir);
}

// A first build that fails says why and waits for a change; the fixed
// manifest then plays.
TEST(Watch, FirstBuildErrorWaitsForAFix) {
  const fs::path dir =
      fs::temp_directory_path() / ("copperline-watch1-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string err;
  ASSERT_TRUE(cl::author::unpack_image(cl::image::builtin(), dir.string(), {}, err)) << err;
  const fs::path manifest = dir / "demo.toml";
  std::ifstream in(manifest);
  const std::string good((std::istreambuf_iterator<char>(in)), {});
  in.close();
  write(manifest, good + "\nbroken = = 1\n");
  cl::shell::RunOptions o = cl::test::headless_options(5);
  int waits = 0;
  int64_t played = 0;
  const Clock::time_point since = Clock::now();
  o.on_pass = [&](int64_t f, bool paused) {
    if (f == 0 && paused && ++waits == 1) write(manifest, good);
    played = std::max(played, f);
    return Clock::now() - since < std::chrono::seconds(30);  // a guard, not a measure
  };
  testing::internal::CaptureStderr();
  const int rc = cl::app::play_watched(manifest.string(), o);
  const std::string e = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0) << e;
  EXPECT_GE(waits, 1);
  EXPECT_EQ(played, 5);
  EXPECT_NE(e.find("demo.toml:"), std::string::npos) << e;
  EXPECT_NE(e.find("waiting for a change"), std::string::npos) << e;
  fs::remove_all(dir);
}

// A rebuild's picture checks count against a budget of their own, not against
// what the playing demo holds (here: all of the budget but 1 KiB).
TEST(Watch, RebuildCountsItsOwnContentBudget) {
  const std::string manifest = "examples/pictures/demo.toml";
  cl::image::Image img;
  std::string err;
  const uint64_t held = cl::plat::kContentBudget - 1024;
  ASSERT_TRUE(cl::plat::content_take(held));
  const bool built = cl::app::build_in_memory(manifest, img, err);
  const uint64_t in_use = cl::plat::content_in_use();
  cl::plat::content_give(held);
  EXPECT_TRUE(built) << err;
  EXPECT_EQ(in_use, held);  // the build gave back all it took
}

// A rebuild shows the new demo in the window the old one played in.
TEST(Watch, RebuildKeepsTheWindow) {
  ::setenv("SDL_VIDEODRIVER", "dummy", 0);
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  const fs::path dir =
      fs::temp_directory_path() / ("copperline-watch2-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  std::string err;
  ASSERT_TRUE(cl::author::unpack_image(cl::image::builtin(), dir.string(), {}, err)) << err;
  cl::shell::RunOptions o = cl::test::headless_options(1000000);
  o.platform.virtual_clock = false;  // the SDL back end, on the dummy video driver
  static int marker = 0;
  auto window = [] {
    for (Uint32 id = 1; id < 64; ++id)
      if (SDL_Window* w = SDL_GetWindowFromID(id)) return w;
    return static_cast<SDL_Window*>(nullptr);
  };
  int phase = 0;  // 0 first demo, 1 edited, 2 rebuilt
  int64_t last = 0;
  bool kept = false, windows = false;
  const Clock::time_point since = Clock::now();
  o.on_frame = [&](int64_t f, const cl::plat::Surface&) {
    const bool restarted = f <= last;
    last = f;
    if (phase == 0 && f == 3) {
      SDL_Window* w = window();
      windows = w != nullptr;
      if (w) SDL_SetWindowData(w, "copperline-test", &marker);
      write(dir / "bottom_line.txt", "EDITED");
      phase = 1;
    } else if (phase == 1 && restarted) {
      SDL_Window* w = window();
      kept = w && SDL_GetWindowData(w, "copperline-test") == &marker;
      phase = 2;
    }
  };
  o.on_pass = [&](int64_t, bool) {
    return phase != 2 && Clock::now() - since < std::chrono::seconds(30);  // a guard
  };
  const int rc = cl::app::play_watched((dir / "demo.toml").string(), o);
  EXPECT_EQ(rc, 0);
  ASSERT_TRUE(windows) << "no window was opened";
  EXPECT_EQ(phase, 2);
  EXPECT_TRUE(kept) << "the rebuilt demo opened a new window";
  fs::remove_all(dir);
}

}  // namespace
