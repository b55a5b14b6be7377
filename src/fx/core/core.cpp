#include "fx/core/core.h"

#include <cmath>

#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx {

Library g_lib;

void init_library() {
  g_lib = Library{};
  // The meter's window starts "long ago", so that its first reading closes a window.
  g_lib.fps_window_start = plat::millis() - 1000u;
  refresh_display_size();
}

void refresh_display_size() {
  int w = 0, h = 0;
  plat::display_size(w, h);
  g_lib.display_w = w;
  g_lib.display_h = h;
}

float sine_deg(float degrees) {
  return float(std::sin(double(degrees) * double(kDegToRad)));
}

float cosine_deg(float degrees) {
  return float(std::cos(double(degrees) * double(kDegToRad)));
}

float sine_phase(double phase) { return float(std::sin(phase * double(kPi) / 360.0)); }
float cosine_phase(double phase) { return float(std::cos(phase * double(kPi) / 360.0)); }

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
  return path.substr(start, slash + 1 - start);
}

std::string program_directory() { return directory_of(plat::program_path()); }

int32_t frames_per_second() {
  uint32_t now = plat::millis();
  if (uint32_t(now - g_lib.fps_window_start) > 999u) {
    g_lib.fps_window_start = plat::millis();
    g_lib.fps_last = g_lib.fps_frames;
    g_lib.fps_frames = 0;
  } else {
    ++g_lib.fps_frames;
  }
  return g_lib.fps_last;
}

int create_render_target(int32_t w, int32_t h) { return plat::render_target_create(w, h); }

void redirect_rendering(int target) { plat::redirect_3d(target); }

}  // namespace cl::fx
