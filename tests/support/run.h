// Helpers shared by the test programs: headless runs of small images.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image/layout.h"
#include "platform/platform.h"
#include "shell/player.h"

namespace cl::test {

inline shell::RunOptions headless_options(int64_t frames) {
  shell::RunOptions o;
  o.platform.virtual_clock = true;
  o.platform.quiet = true;
  o.platform.has_seed = true;
  o.platform.seed = 1;
  o.no_dialog = true;
  o.max_frames = frames;
  o.run_after_exit = false;
  return o;
}

// Runs `img` headless for `frames` frames and returns a copy of the back buffer
// of every frame listed in `keep` (all frames when empty).
inline std::vector<plat::Surface> render_frames(const image::Image& img, int64_t frames,
                                                std::vector<int64_t> keep = {},
                                                shell::RunOptions o = headless_options(0)) {
  o.max_frames = frames;
  std::vector<plat::Surface> out;
  o.on_frame = [&](int64_t f, const plat::Surface& s) {
    if (keep.empty()) {
      out.push_back(s);
      return;
    }
    for (int64_t k : keep)
      if (k == f) out.push_back(s);
  };
  shell::run(img, o);
  return out;
}

inline plat::Surface render_last(const image::Image& img, int64_t frames,
                                 shell::RunOptions o = headless_options(0)) {
  auto v = render_frames(img, frames, {frames}, o);
  return v.empty() ? plat::Surface{} : v.back();
}

}  // namespace cl::test
