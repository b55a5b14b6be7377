// A demo must play on machines that lack the optional libraries: FFmpeg (movie
// logos) and libopenmpt (tracker music) are opened at run time, and this
// program runs with both hidden (COPPERLINE_HIDE_LIBS), as on such a machine.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "image/layout.h"
#include "pictures/gif.h"
#include "platform/platform.h"
#include "support/run.h"

namespace fs = std::filesystem;
using cl::image::Block;

namespace {

// Library file names joined by commas with no spaces. The setting goes into the process
// environment, so it reaches both the tests that render in this process and the programs started
// through the shell.
constexpr const char* kHidden = "libopenmpt.so.0,libavformat.so.59,libavcodec.so.59";

struct HideLibraries : ::testing::Environment {
  void SetUp() override { ::setenv("COPPERLINE_HIDE_LIBS", kHidden, 1); }
};
// Registering during static initialisation puts the setting in place before the first test runs.
// GoogleTest owns the object and deletes it, so nothing here may free it.
const auto* const g_hide = ::testing::AddGlobalTestEnvironment(new HideLibraries);

struct Scratch {
  fs::path dir;
  Scratch() {
    // mkdtemp writes the unique name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char t[] = "/tmp/cl-portable-XXXXXX";
    dir = mkdtemp(t);
  }
  ~Scratch() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the program.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs a shell command; returns its exit code, with stderr in `err`.
int run(const std::string& cmd, const fs::path& err_file, std::string& err) {
  // The redirection is appended to the end of the command, outside any quotes the command carries,
  // so for `sh -c "..."` it covers the whole script. Paths are put in single quotes and must not
  // contain one.
  const int st = std::system((cmd + " 2>'" + err_file.string() + "'").c_str());
  err = read_file(err_file);
  // -1 lies outside the exit codes 0 to 255, so a shell that was killed or never started cannot
  // pass for a program's own result.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Counts line ends, so a last line without one is not counted.
int count_lines(const std::string& s) { return int(std::count(s.begin(), s.end(), '\n')); }

TEST(MissingLibraries, DemoWithoutLibopenmptRunsSilentWithOneWarning) {
  Scratch s;
  const fs::path wav = s.dir / "a.wav", png = s.dir / "a.png";
  std::string err;
  const int code = run(std::string(COPPERLINE_BIN_PATH) + " render --frames 50 --out '" +
                           png.string() + "' --audio '" + wav.string() + "'",
                       s.dir / "err.txt", err);
  ASSERT_EQ(code, 0) << err;
  EXPECT_EQ(count_lines(err), 1) << err;
  EXPECT_NE(err.find("libopenmpt"), std::string::npos) << err;
  const std::string w = read_file(wav);
  // 44 bytes of WAV header plus 22050 of samples. This must come before the next check: a shorter
  // file would put begin() + 44 past the end, and an empty range would count as silent.
  ASSERT_GT(w.size(), 44u + 44100 / 2);
  EXPECT_TRUE(std::all_of(w.begin() + 44, w.end(), [](char c) { return c == 0; }))
      << "the music played without its library";
  EXPECT_GT(read_file(png).size(), 1000u);  // the pictures are all there
}

TEST(MissingLibraries, MovieLogoIsLeftOutWithOneWarning) {
  cl::image::Image img = cl::image::blank();
  img.set_i32(Block::SCR, 12, 0);  // windowed 640 x 480
  img.set_i32(Block::SCR, 16, 640);
  img.set_i32(Block::SCR, 20, 480);
  // The low byte is red: 0xFF0000 here is the 0x0000FF expected of the pixels below.
  img.set_i32(Block::SCR, 32, 0xFF0000);  // clear colour: blue
  const std::vector<uint8_t> gif = cl::test::make_gif(8, 8, {{1, 0}, {2, 0}});
  img.put(Block::LG0, 44, gif.data(), gif.size());
  img.set_i32(Block::LG0, 12, -1);
  img.set_i32(Block::LG0, 16, -1);
  img.set_i32(Block::LG0, 32, 1);  // the logo is a movie
  img.set_i32(Block::LG0, 40, int32_t(gif.size()));
  img.set_i32(Block::DAT, 36, 1);
  auto o = cl::test::headless_options(0);
  // The warning is counted below, so the run must not be quiet.
  o.platform.quiet = false;
  ::testing::internal::CaptureStderr();
  const auto frames = cl::test::render_frames(img, 3, {}, o);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(frames.size(), 3u);
  // (316, 236) is the top left pixel of an 8 x 8 picture centred on 640 x 480: (640 - 8) / 2 and
  // (480 - 8) / 2.
  for (const cl::plat::Surface& f : frames)
    EXPECT_EQ(f.at(316, 236) & 0xFFFFFFu, 0x0000FFu) << "the clear colour where the logo was";
  EXPECT_EQ(count_lines(err), 1) << err;
  EXPECT_NE(err.find("FFmpeg"), std::string::npos) << err;
}

#ifdef COPPERLINE_STATIC_BUILD
// The shared libraries `ldd` lists for a program: name => path.
std::vector<std::pair<std::string, std::string>> shared_libraries(const fs::path& program,
                                                                  const fs::path& scratch) {
  std::vector<std::pair<std::string, std::string>> out;
  std::string err;
  const fs::path list = scratch / "ldd.txt";
  // A failing ldd gives an empty list, which the caller must reject, since a loop over no
  // libraries would pass.
  if (run("ldd '" + program.string() + "' >'" + list.string() + "'", scratch / "ldd.err", err) != 0)
    return out;
  std::ifstream f(list);
  std::string name, arrow, path;
  for (std::string line; std::getline(f, line);) {
    std::istringstream words(line);
    // A read at the end of the line leaves its string untouched, so without clearing, a short line
    // would keep the path of the line before.
    name.clear();
    arrow.clear();
    path.clear();
    words >> name >> arrow >> path;
    if (name.empty()) continue;
    // `libc.so.6 => /lib/libc.so.6 (0x...)` gives the third word, `/lib64/ld-linux-x86-64.so.2
    // (0x...)` its own name, and `linux-vdso.so.1 (0x...)` an empty path.
    out.emplace_back(name, arrow == "=>" ? path : name[0] == '/' ? name : "");
  }
  return out;
}

bool is_runtime(const std::string& name) {
  // Matches only at the start of the name, so any version passes: `libm.so.6` fits `libm.so`, but
  // `libmvec.so.1` does not.
  for (const char* rt : {"linux-vdso.so", "libc.so", "libm.so", "libstdc++.so", "libgcc_s.so",
                         "ld-linux", "/lib64/ld-linux"})
    if (name.rfind(rt, 0) == 0) return true;
  return false;
}

TEST(Baked, NeedsOnlyTheCAndCxxRuntimes) {
  Scratch s;
  const fs::path baked = s.dir / "demo";
  std::string err;
  ASSERT_EQ(run(std::string(COPPERLINE_BIN_PATH) + " bake '" + COPPERLINE_SOURCE_DIR +
                    "/assets/default/default.img' -o '" + baked.string() + "'",
                s.dir / "err.txt", err),
            0)
      << err;
  const auto libs = shared_libraries(baked, s.dir);
  ASSERT_FALSE(libs.empty());
  for (const auto& [name, path] : libs) EXPECT_TRUE(is_runtime(name)) << name << " => " << path;

  // On a machine that has nothing else (the library folder replaced by one with
  // only those runtimes, in a mount namespace of its own), the baked demo renders
  // with one warning for its music.
  const fs::path rt = s.dir / "rt";
  fs::create_directories(rt);
  fs::path libdir;
  for (const auto& [name, path] : libs) {
    // Passes over entries with no file to copy, such as the vdso, which the kernel provides.
    if (path.empty() || path[0] != '/') continue;
    // The copy keeps the file name ldd listed, not that of a link's target, because the loader
    // searches by that name.
    fs::copy_file(fs::canonical(path), rt / fs::path(path).filename(),
                  fs::copy_options::skip_existing);
    if (name.rfind("libc.so", 0) == 0) libdir = fs::path(path).parent_path();
  }
  ASSERT_FALSE(libdir.empty());
  // A trial mount of the folder onto itself tells a machine that forbids mounts, where the rest is
  // skipped, from a baked demo that fails.
  const std::string bind_self = "unshare -m sh -c \"mount --bind '" + rt.string() + "' '" +
                                rt.string() + "'\" >/dev/null 2>&1";
  if (std::system(bind_self.c_str()) != 0)
    GTEST_SKIP() << "no mount namespaces or bind mounts here; the bare-machine run is skipped";
  const fs::path png = s.dir / "a.png";
  // The mount comes first, so the demo started by exec finds only the copied runtimes in that
  // folder. It lives in the new namespace and leaves the machine's own libraries alone. A failed
  // mount stops at `&&` with a nonzero code.
  const int code = run("unshare -m sh -c \"mount --bind '" + rt.string() + "' '" +
                           fs::canonical(libdir).string() + "' && exec '" + baked.string() +
                           "' render --frames 30 --out '" + png.string() + "'\"",
                       s.dir / "err.txt", err);
  EXPECT_EQ(code, 0) << err;
  EXPECT_EQ(count_lines(err), 1) << err;
  EXPECT_NE(err.find("libopenmpt"), std::string::npos) << err;
  EXPECT_GT(read_file(png).size(), 1000u);
}
#endif

}  // namespace
