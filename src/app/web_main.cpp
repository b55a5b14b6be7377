// The web player's entry: the page hands over the packed image and the packed
// picture table, then calls main() with the test-mode arguments (if any).
//
//   (no arguments)                          play: waits for a gesture, paced by the page
//   --frames N [--seed S] [--display WxH]   test mode: frames 1..N on the virtual clock,
//                                           no sound, frame N left on the canvas
//   --start-frame K (with --frames N)       test mode from frame K (a seek, K <= N)
#include <emscripten.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "image/layout.h"
#include "image/payload.h"
#include "platform/platform.h"
#include "platform/web.h"
#include "shell/player.h"
#include "shell/shell.h"

// The default demo is not assembled into the web player: the page carries it.
extern "C" const uint8_t cl_default_image_start[] = {0};
extern "C" const uint8_t cl_default_image_end[] = {0};

namespace {

std::vector<uint8_t> g_data[2];  // 0: the image, 1: the picture table (both unpacked)

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Pieces, each its length (u32 LE) and a payload of our packer: "ZEVA" +
// unpacked size (u32 LE) + stream.
bool unpack_blob(const uint8_t* p, size_t n, std::vector<uint8_t>& out) {
  out.clear();
  while (n > 0) {
    if (n < 4) return false;
    const uint32_t len = rd32(p);
    p += 4;
    n -= 4;
    if (len < 8 || len > n || std::memcmp(p, "ZEVA", 4) != 0) return false;
    const uint32_t size = rd32(p + 4);
    if (size > cl::image::kMaxUnpacked || out.size() + size > 256u * 1024 * 1024) return false;
    const size_t at = out.size();
    out.resize(at + size);
    if (cl::image::unpack(p + 8, len - 8, out.data() + at, size) != int64_t(size)) return false;
    p += len;
    n -= len;
  }
  return true;
}

}  // namespace

namespace cl::shell {
// The setup dialog does not apply on the web.
int run_setup_dialog() { return 0; }
}  // namespace cl::shell

extern "C" {

// Takes a packed blob the page decoded: kind 0 the image, 1 the picture table.
EMSCRIPTEN_KEEPALIVE int cl_web_set_data(int kind, const uint8_t* p, int n) {
  if (kind < 0 || kind > 1 || n < 0) return 0;
  return unpack_blob(p, size_t(n), g_data[kind]) ? 1 : 0;
}

}  // extern "C"

EM_JS(void, cl_js_done, (int code, int frames), {
  if (Module.clDone) Module.clDone(code, frames);
});

int main(int argc, char** argv) {
  using namespace cl;
  shell::RunOptions opt;
  opt.platform.virtual_clock = true;  // the page paces it against real time
  opt.no_dialog = true;
  opt.run_after_exit = false;
  long long frames = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string o = argv[i], v = argv[i + 1];
    if (o == "--frames") {
      frames = std::atoll(v.c_str());
    } else if (o == "--start-frame") {
      opt.start_frame = std::atoll(v.c_str());
    } else if (o == "--seed") {
      opt.platform.has_seed = true;
      opt.platform.seed = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
    } else if (o == "--display") {
      int w = 0, h = 0;
      if (std::sscanf(v.c_str(), "%dx%d", &w, &h) == 2 && w > 0 && h > 0 && w <= 16384 &&
          h <= 16384) {
        opt.platform.display_w = w;
        opt.platform.display_h = h;
      }
    }
  }
  const bool test = frames > 0;
  plat::web::set_test_mode(test);
  plat::web::set_pictures(g_data[1]);
  if (test) {
    opt.max_frames = frames;
    opt.platform.mute = true;
    opt.on_frame = [frames](int64_t frame, const plat::Surface& back) {
      if (frame == frames) plat::web::present(back, false);
    };
  }
  image::Image img;
  std::string why;
  if (g_data[0].empty() || !image::locate(g_data[0], img, why)) {
    std::fprintf(stderr, "copperline: the page carries no image (%s)\n", why.c_str());
    cl_js_done(2, 0);
    return 2;
  }
  img.source = "page";
  plat::set_program_dir("./");
  int64_t drawn = 0;
  auto user = opt.on_frame;
  opt.on_frame = [&drawn, user](int64_t frame, const plat::Surface& back) {
    drawn = frame;
    if (user) user(frame, back);
  };
  const int rc = shell::run(img, opt);
  cl_js_done(rc, int(drawn));
  return rc;
}
