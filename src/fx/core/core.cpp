/*
 * Provides the display size, a frame meter, sine helpers, random numbers and path cutting. The
 * size and the meter live in the run's Library record, which init_library resets before it stores
 * the size, so it must run before either is used.
 */
#include "fx/core/core.h"

#include <cmath>

#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx {

void init_library() {
  *cl::run().lib = Library{};
  // The meter's window starts "long ago", so that its first reading closes a window.
  cl::run().lib->fps_window_start = plat::millis() - 1000u;
  refresh_display_size();
}

void refresh_display_size() {
  int w = 0, h = 0;
  plat::display_size(w, h);
  cl::run().lib->display_w = w;
  cl::run().lib->display_h = h;
}

float sine_deg(float degrees) { return float(std::sin(double(degrees) * double(kDegToRad))); }

float cosine_deg(float degrees) { return float(std::cos(double(degrees) * double(kDegToRad))); }

// A period is 720 units, so phase 180 gives 1.
float sine_phase(double phase) { return float(std::sin(phase * double(kPi) / 360.0)); }

int16_t random_range(int32_t low, int32_t high) {
  int32_t lo = int16_t(uint16_t(uint32_t(low)));
  int32_t hi = int16_t(uint16_t(uint32_t(high)));
  int32_t r = plat::random_int(hi - lo);
  return int16_t(uint16_t(uint32_t(hi - r)));
}

std::string directory_of(const std::string& path) {
  size_t start = (!path.empty() && path[0] == '"') ? 1 : 0;
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash < start) return {};
  // The slash is kept and an opening quote dropped: "img/a.png" gives img/.
  return path.substr(start, slash + 1 - start);
}

int32_t frames_per_second() {
  Library& lib = *cl::run().lib;
  uint32_t now = plat::millis();
  // Unsigned subtraction stays right when the clock wraps. The call that closes a window is not
  // counted.
  if (uint32_t(now - lib.fps_window_start) > 999u) {
    lib.fps_window_start = plat::millis();
    lib.fps_last = lib.fps_frames;
    lib.fps_frames = 0;
  } else {
    ++lib.fps_frames;
  }
  return lib.fps_last;
}

int create_render_target(int32_t w, int32_t h) { return plat::render_target_create(w, h); }

}  // namespace cl::fx
