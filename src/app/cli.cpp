#include "app/cli.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/info.h"
#include "fx/core/core.h"
#include "image/layout.h"
#include "platform/platform.h"
#include "shell/player.h"

#include "author/author.h"

namespace cl::app {

namespace {

constexpr const char* kUsage =
    "usage: copperline [play] [IMAGE] [options]\n"
    "       copperline render [IMAGE] --frames N --out PATH [--every K] [--seed N]\n"
    "                         [--display WxH] [--audio FILE.wav]\n"
    "       copperline info [IMAGE] [--json]\n"
    "       copperline build MANIFEST.toml -o IMAGE\n"
    "       copperline unpack IMAGE -o DIR\n"
    "       copperline bake IMAGE -o PROGRAM|PAGE.html\n"
    "       copperline test-pattern\n"
    "\n"
    "Plays a demo image (or any file that carries one); without IMAGE the built-in demo.\n"
    "\n"
    "play options:\n"
    "  --windowed          play in a window (screen mode 0)\n"
    "  --fullscreen        play full screen (screen mode 1)\n"
    "  --size WxH          override the screen size of the image\n"
    "  --display WxH       the display size the effects see\n"
    "  --seed N            deterministic random numbers\n"
    "  --mute              no sound\n"
    "  --quiet             no warnings\n"
    "  --no-dialog         skip the setup dialog\n"
    "  --help, --version\n";

int usage_error(const std::string& msg) {
  std::fprintf(stderr, "copperline: %s\n", msg.c_str());
  std::fprintf(stderr, "Try 'copperline --help'.\n");
  return 2;
}

bool parse_size(const std::string& s, int& w, int& h) {
  int a = 0, b = 0;
  char x = 0;
  char extra = 0;
  if (std::sscanf(s.c_str(), "%d%c%d%c", &a, &x, &b, &extra) != 3) return false;
  if ((x != 'x' && x != 'X') || a <= 0 || b <= 0 || a > 16384 || b > 16384) return false;
  w = a;
  h = b;
  return true;
}

bool parse_int(const std::string& s, long long& v, long long lo, long long hi) {
  char* end = nullptr;
  errno = 0;
  long long r = std::strtoll(s.c_str(), &end, 10);
  if (errno || end == s.c_str() || *end || r < lo || r > hi) return false;
  v = r;
  return true;
}

struct Args {
  std::string command = "play";
  std::optional<std::string> image;
  shell::RunOptions run;
  long long frames = -1;
  long long every = 1;
  std::string out;
  bool json = false;
};

// Loads the image named on the command line, the image baked into this
// program, or the built-in one. Sets the program directory.
bool load_image(const Args& a, image::Image& img, int& code) {
  std::string why;
  if (a.image) {
    if (!image::load_file(*a.image, img, why)) {
      std::fprintf(stderr, "copperline: %s: %s\n", a.image->c_str(), why.c_str());
      code = 2;
      return false;
    }
    std::string dir = fx::directory_of(*a.image);
    shell::set_program_dir(dir.empty() ? "./" : dir);
    return true;
  }
  std::string self = plat::program_path();
  shell::set_program_dir(fx::directory_of(self));
  if (!self.empty() && image::has_baked_image(self) && image::load_file(self, img, why)) return true;
  img = image::builtin();
  return true;
}

int cmd_play(Args& a) {
  image::Image img;
  int code = 0;
  if (!load_image(a, img, code)) return code;
  plat::Options probe = a.run.platform;
  plat::init(probe);
  bool have = plat::display_available();
  plat::shutdown();
  if (!have) {
    std::fprintf(stderr,
                 "copperline: no display available; use 'copperline render' to render frames "
                 "without one\n");
    return 1;
  }
  return shell::run(img, a.run);
}

bool ends_with(const std::string& s, const std::string& suf) {
  return s.size() >= suf.size() && s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

int cmd_render(Args& a) {
  if (a.frames <= 0) return usage_error("render needs --frames N (N >= 1)");
  if (a.out.empty()) return usage_error("render needs --out PATH");
  image::Image img;
  int code = 0;
  if (!load_image(a, img, code)) return code;
  a.run.platform.headless = true;
  a.run.no_dialog = true;
  a.run.max_frames = a.frames;
  a.run.run_after_exit = false;
  const bool single = ends_with(a.out, ".png");
  if (!single) {
    if (::mkdir(a.out.c_str(), 0755) != 0 && errno != EEXIST) {
      std::fprintf(stderr, "copperline: cannot create %s: %s\n", a.out.c_str(), std::strerror(errno));
      return 1;
    }
  }
  bool failed = false;
  const long long total = a.frames, every = a.every;
  const std::string out = a.out;
  a.run.on_frame = [&](int64_t frame, const plat::Surface& back) {
    std::string path;
    if (single) {
      if (frame != total) return;
      path = out;
    } else {
      if (frame % every != 0 && frame != total) return;
      char name[32];
      std::snprintf(name, sizeof name, "/%06lld.png", static_cast<long long>(frame));
      path = out + name;
    }
    if (!plat::write_png(path, back)) {
      std::fprintf(stderr, "copperline: cannot write %s\n", path.c_str());
      failed = true;
    }
  };
  int rc = shell::run(img, a.run);
  if (rc != 0) return rc;
  return failed ? 1 : 0;
}

int cmd_info(Args& a) {
  image::Image img;
  int code = 0;
  if (!load_image(a, img, code)) return code;
  std::string text = describe_image(img, a.json, a.run.platform);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  Args a;
  size_t i = 0;
  if (!args.empty()) {
    const std::string& c = args[0];
    if (c == "play" || c == "render" || c == "info" || c == "test-pattern") {
      a.command = c;
      i = 1;
    } else if (c == "build" || c == "unpack" || c == "bake") {
      if (c == "build") return author::cmd_build(argc - 1, argv + 1);
      if (c == "unpack") return author::cmd_unpack(argc - 1, argv + 1);
      return author::cmd_bake(argc - 1, argv + 1);
    }
  }
  for (; i < args.size(); ++i) {
    const std::string& o = args[i];
    auto value = [&](const char* name) -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      (void)name;
      return args[++i];
    };
    if (o == "--help" || o == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (o == "--version") {
      std::printf("copperline %s\n", COPPERLINE_VERSION);
      return 0;
    } else if (o == "--windowed") {
      a.run.force_mode = 0;
    } else if (o == "--fullscreen") {
      a.run.force_mode = 1;
    } else if (o == "--size" || o == "--display") {
      auto v = value(o.c_str());
      int w = 0, h = 0;
      if (!v || !parse_size(*v, w, h)) return usage_error(o + " needs WxH");
      if (o == "--size") {
        a.run.force_w = w;
        a.run.force_h = h;
      } else {
        a.run.platform.display_w = w;
        a.run.platform.display_h = h;
      }
    } else if (o == "--seed") {
      auto v = value("--seed");
      long long n = 0;
      if (!v || !parse_int(*v, n, 0, 0xFFFFFFFFll)) return usage_error("--seed needs a number");
      a.run.platform.has_seed = true;
      a.run.platform.seed = uint32_t(n);
    } else if (o == "--mute") {
      a.run.platform.mute = true;
    } else if (o == "--quiet") {
      a.run.platform.quiet = true;
    } else if (o == "--no-dialog") {
      a.run.no_dialog = true;
    } else if (o == "--json" && a.command == "info") {
      a.json = true;
    } else if ((o == "--frames" || o == "--every") && a.command == "render") {
      auto v = value(o.c_str());
      long long n = 0;
      if (!v || !parse_int(*v, n, 1, 100000000ll)) return usage_error(o + " needs a number >= 1");
      (o == "--frames" ? a.frames : a.every) = n;
    } else if ((o == "--out" || o == "--audio") && a.command == "render") {
      auto v = value(o.c_str());
      if (!v || v->empty()) return usage_error(o + " needs a path");
      if (o == "--out")
        a.out = *v;
      else
        a.run.audio_wav = *v;
    } else if (!o.empty() && o[0] == '-') {
      return usage_error("unknown option " + o);
    } else if (!a.image) {
      a.image = o;
    } else {
      return usage_error("more than one image named");
    }
  }
  if (a.command == "render") return cmd_render(a);
  if (a.command == "info") return cmd_info(a);
  if (a.command == "test-pattern") return plat::show_test_pattern(5);
  return cmd_play(a);
}

}  // namespace cl::app
