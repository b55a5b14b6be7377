// What a real window shows: `play` of a full-screen 640 x 480 demo on a private
// Xvfb (1280 x 1024, no GPU), the X server's root window read back and compared
// with the frame rendered headless and scaled by the pixel core's scaler:
// through the window surface with nearest, linear and stretched scaling (our
// shared-memory images; SDL's window surface where the display is reached over
// TCP), chosen by itself (auto: no GL library may be loaded on this server),
// and through SDL's renderer. Skips without Xvfb or the X library.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "gfx/present.h"
#include "image/layout.h"
#include "media/picture.h"
#include "support/run.h"

// Last: the X headers define words (Bool, Status, None) as macros.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace cl::test {
namespace {

constexpr int kScreenW = 1280, kScreenH = 1024;

// The X library's few calls this test makes, looked up at run time.
struct X11 {
  void* lib = nullptr;
  ::Display* (*open)(const char*) = nullptr;
  Window (*root)(::Display*) = nullptr;
  XImage* (*get_image)(::Display*, Drawable, int, int, unsigned, unsigned, unsigned long,
                       int) = nullptr;
  int (*close)(::Display*) = nullptr;
  bool load() {
    lib = dlopen("libX11.so.6", RTLD_NOW);
    if (!lib) return false;
    open = reinterpret_cast<decltype(open)>(dlsym(lib, "XOpenDisplay"));
    root = reinterpret_cast<decltype(root)>(dlsym(lib, "XDefaultRootWindow"));
    get_image = reinterpret_cast<decltype(get_image)>(dlsym(lib, "XGetImage"));
    close = reinterpret_cast<decltype(close)>(dlsym(lib, "XCloseDisplay"));
    return open && root && get_image && close;
  }
};

// The root window's pixels (0xRRGGBB), empty when they cannot be read.
std::vector<uint32_t> grab(X11& x, const std::string& display) {
  std::vector<uint32_t> px;
  ::Display* dpy = x.open(display.c_str());
  if (!dpy) return px;
  XImage* im = x.get_image(dpy, x.root(dpy), 0, 0, kScreenW, kScreenH, AllPlanes, ZPixmap);
  if (im && im->bits_per_pixel == 32 && im->byte_order == LSBFirst) {
    px.resize(size_t(kScreenW) * kScreenH);
    for (int y = 0; y < kScreenH; ++y) {
      const auto* row =
          reinterpret_cast<const uint32_t*>(im->data + size_t(y) * im->bytes_per_line);
      for (int i = 0; i < kScreenW; ++i) px[size_t(y) * kScreenW + size_t(i)] = row[i] & 0xFFFFFFu;
    }
  }
  if (im) im->f.destroy_image(im);
  x.close(dpy);
  return px;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  for (const std::string& e : env) {
    const size_t eq = e.find('=');
    if (eq == std::string::npos)
      unsetenv(e.c_str());
    else
      setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
  }
  const int null = ::open("/dev/null", O_WRONLY);
  dup2(null, 2);
  if (out_fd < 0) dup2(null, 1);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execvp(args[0], args.data());
  _exit(127);
}

void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// A private X server of kScreenW x kScreenH; it writes its display number
// when it is ready. -1 when it does not start.
pid_t start_xvfb(bool tcp, std::string& display) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = spawn({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                           std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24",
                           tcp ? "-listen" : "-nolisten", "tcp"},
                          {}, -1);
  close(fds[1]);
  char num[32] = {};
  const ssize_t n = read(fds[0], num, sizeof num - 1);
  close(fds[0]);
  if (n <= 0) {
    stop(pid);
    return -1;
  }
  display = tcp ? "127.0.0.1:" : ":";
  display += std::to_string(std::atoi(num));
  return pid;
}

// A 640 x 480 full-screen demo showing a picture with colour bars, a ramp and
// a one-pixel checkerboard over its background colour: every frame the same.
image::Image pattern_demo() {
  plat::Surface pic(640, 480);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 640; ++x) {
      uint32_t c = gfx::pack_rgb(40 + x * 200 / 639, 90, 250 - y * 200 / 479);
      if (y < 160) c = gfx::pack_rgb((x / 80 & 1) * 255, (x / 80 & 2) * 127, (x / 80 & 4) * 63);
      if (y >= 200 && y < 264 && x >= 288 && x < 352) c = (x + y) % 2 ? 0xFFFFFFFFu : 0xFF204060u;
      pic.px[size_t(y) * 640 + size_t(x)] = c;
    }
  std::vector<uint8_t> png;
  EXPECT_TRUE(plat::encode_png(pic, png));
  image::Image img = image::blank();
  img.set_i32(image::Block::SCR, 12, 1);  // full screen
  img.set_i32(image::Block::SCR, 16, 640);
  img.set_i32(image::Block::SCR, 20, 480);
  img.set_i32(image::Block::SCR, 32, 0x3C2814);  // background colour
  img.set_i32(image::Block::DAT, 40, 1);         // background picture on
  img.put(image::Block::BAK, 8, png.data(), png.size());
  return img;
}

struct Mode {
  const char* present;
  bool linear, stretch;
  bool tcp = false;  // the display reached over TCP: no shared memory
};

void PrintTo(const Mode& m, std::ostream* os) {
  *os << m.present << (m.linear ? " linear" : " nearest") << (m.stretch ? " stretch" : " keep")
      << (m.tcp ? " tcp" : "");
}

class WindowPresent : public ::testing::TestWithParam<Mode> {};

TEST_P(WindowPresent, RootWindowShowsTheScaledFrame) {
  const Mode m = GetParam();
  X11 x;
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0 || !x.load())
    GTEST_SKIP() << "needs Xvfb and libX11";
  const fs::path dir =
      fs::temp_directory_path() /
      ("copperline-window-" + std::to_string(getpid()) + "-" + m.present +
       (m.linear ? "-linear" : "") + (m.stretch ? "-stretch" : "") + (m.tcp ? "-tcp" : ""));
  fs::create_directories(dir);
  const image::Image img = pattern_demo();
  const std::string file = (dir / "pattern.img").string();
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(img.bytes.data()), std::streamsize(img.bytes.size()));

  // The frame as the window should show it.
  const plat::Surface frame = render_last(img, 2);
  ASSERT_EQ(frame.w, 640);
  ASSERT_EQ(frame.h, 480);
  gfx::PresentScaler scaler;
  scaler.configure(640, 480, kScreenW, kScreenH, m.stretch, m.linear);
  std::vector<uint32_t> want(size_t(kScreenW) * kScreenH);
  scaler.scale(frame.px.data(), 640, want.data(), kScreenW);
  for (uint32_t& p : want) p &= 0xFFFFFFu;

  std::string display;
  const pid_t xvfb = start_xvfb(m.tcp, display);
  ASSERT_GT(xvfb, 0) << "Xvfb did not start";

  std::vector<std::string> args = {
      COPPERLINE_BIN_PATH, "play", file, "--no-dialog", "--mute", "-q", "--frames", "100000"};
  if (m.linear) args.insert(args.end(), {"--filter", "linear"});
  if (m.stretch) args.insert(args.end(), {"--aspect", "stretch"});
  const pid_t player = spawn(args,
                             {"DISPLAY=" + display, std::string("COPPERLINE_PRESENT=") + m.present,
                              "SDL_VIDEODRIVER", "WAYLAND_DISPLAY", "SDL_AUDIODRIVER=dummy"},
                             -1);
  // Until the window shows the frame (or 30 s have passed).
  std::vector<uint32_t> got;
  size_t differ = want.size();
  int first_x = -1, first_y = -1;
  for (int tries = 0; tries < 300 && differ != 0; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    got = grab(x, display);
    if (got.size() != want.size()) continue;
    differ = 0;
    for (size_t i = 0; i < want.size(); ++i)
      if (got[i] != want[i] && differ++ == 0)
        first_x = int(i % kScreenW), first_y = int(i / kScreenW);
  }
  std::ifstream maps("/proc/" + std::to_string(player) + "/maps");
  const std::string mapped{std::istreambuf_iterator<char>(maps), {}};
  if (std::string(m.present) != "renderer") {
    EXPECT_EQ(mapped.find("libGL"), std::string::npos) << "a GL library is loaded";
  }
  stop(player);
  stop(xvfb);
  fs::remove_all(dir);
  EXPECT_EQ(differ, 0u) << "pixels unlike the scaled frame; the first at " << first_x << ","
                        << first_y << ": " << std::hex
                        << (first_x >= 0 ? got[size_t(first_y) * kScreenW + size_t(first_x)] : 0)
                        << " not "
                        << (first_x >= 0 ? want[size_t(first_y) * kScreenW + size_t(first_x)] : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, WindowPresent,
    ::testing::Values(Mode{"surface", false, false}, Mode{"surface", true, false},
                      Mode{"surface", false, true}, Mode{"surface", false, false, true},
                      Mode{"auto", false, false}, Mode{"renderer", false, false}),
    [](const ::testing::TestParamInfo<Mode>& i) {
      return std::string(i.param.present) + (i.param.linear ? "Linear" : "") +
             (i.param.stretch ? "Stretch" : "") + (i.param.tcp ? "Tcp" : "");
    });

// A window kept for the next run (--watch) whose next screen has another
// shape: the bars around the new place are painted black in both of the
// window's images, not left with the last run's frame.
TEST(WindowPresentKept, NextRunPaintsItsOwnBars) {
  X11 x;
  if (std::system("command -v Xvfb >/dev/null 2>&1") != 0 || !x.load())
    GTEST_SKIP() << "needs Xvfb and libX11";
  std::string display;
  const pid_t xvfb = start_xvfb(false, display);
  ASSERT_GT(xvfb, 0) << "Xvfb did not start";
  setenv("DISPLAY", display.c_str(), 1);
  setenv("COPPERLINE_PRESENT", "surface", 1);
  unsetenv("SDL_VIDEODRIVER");
  unsetenv("WAYLAND_DISPLAY");
  plat::Options o;
  o.quiet = true;
  const auto show = [&](int w, int h, uint32_t colour) {
    plat::init(o);
    EXPECT_TRUE(plat::open_fullscreen(w, h, 32, "kept"));
    plat::back_buffer().px.assign(size_t(w) * size_t(h), colour);
    for (int i = 0; i < 3; ++i) plat::flip();  // into both images
  };
  show(640, 480, 0xFFFFFFFFu);  // 1280 x 960, bars above and below
  plat::keep_screen_for_next_run();
  plat::close_screen();
  plat::shutdown();
  show(320, 400, 0xFFFF0000u);  // 819 x 1024 at x 230, bars left and right
  std::vector<uint32_t> got;
  for (int i = 0; i < 2; ++i) {  // the last two presents: each image once
    plat::flip();
    for (int tries = 0; tries < 50; ++tries) {  // until the server has shown it
      got = grab(x, display);
      if (got.size() == size_t(kScreenW) * kScreenH &&
          got[size_t(512) * kScreenW + 640] == 0xFF0000u)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(got.size(), size_t(kScreenW) * kScreenH);
    EXPECT_EQ(got[size_t(512) * kScreenW + 100], 0u) << "left bar, image " << i;
    EXPECT_EQ(got[size_t(512) * kScreenW + 1180], 0u) << "right bar, image " << i;
    EXPECT_EQ(got[size_t(512) * kScreenW + 640], 0xFF0000u) << "frame, image " << i;
  }
  plat::close_screen();
  plat::shutdown();
  unsetenv("COPPERLINE_PRESENT");
  setenv("SDL_VIDEODRIVER", "dummy", 1);
  stop(xvfb);
}

}  // namespace
}  // namespace cl::test
