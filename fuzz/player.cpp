// The whole player on a mutated image (see image_input.h): located as a file
// would be, then three headless frames on a small display, muted. Each frame
// after the first (which follows the build) is timed (frame_clock.h).
#include <cstddef>
#include <cstdint>
#include <string>

#include "frame_clock.h"
#include "image/layout.h"
#include "image_input.h"
#include "shell/player.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> file = cl::fuzz::image_file(data, size);
  cl::image::Image img;
  std::string why;
  if (!cl::image::locate(file, img, why)) return 0;
  img.source = "fuzz";
  cl::shell::RunOptions o;
  o.platform.virtual_clock = true;
  o.platform.quiet = true;
  o.platform.mute = true;
  o.platform.has_seed = true;
  o.platform.seed = 1;
  o.platform.display_w = 320;
  o.platform.display_h = 240;
  o.no_dialog = true;
  o.max_frames = 3;
  o.run_after_exit = false;
  cl::fuzz::FrameClock clock;
  o.on_frame = [&](int64_t f, const cl::plat::Surface&) {
    if (f == 1)
      clock.start();
    else
      clock.lap("player", long(f));
  };
  cl::shell::run(img, o);
  return 0;
}
