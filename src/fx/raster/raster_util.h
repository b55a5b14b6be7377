// Small helpers shared by the raster effects (internal to src/fx/raster).
#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "fx/core/core.h"
#include "image/settings.h"

namespace cl::fx::raster {

// A colour channel held as a float, rounded (halves to even) into 0..255.
inline int32_t channel(float v) {
  int32_t c = round_even(double(v));
  return c < 0 ? 0 : (c > 255 ? 255 : c);
}

// Whole phase units reduced to one period, 0..719.
inline int32_t wrap_phase(int64_t p) {
  int64_t r = p % 720;
  return int32_t(r < 0 ? r + 720 : r);
}

// sin(p * pi / 360) for the whole phases 0..719, in single precision.
using SineTable = std::array<float, 720>;
inline const SineTable& sine_table() {
  static const SineTable t = [] {
    SineTable s{};
    for (int p = 0; p < 720; ++p) s[size_t(p)] = sine_phase(double(p));
    return s;
  }();
  return t;
}

// One effect's pixel work in a frame against its budget: begin() at the start
// of the effect's frame, take(n) before n pixels of work. Once a piece of work
// does not fit, it and the rest of the frame's work are refused, and one
// warning per run names the effect.
struct FrameWork {
  const char* owner;  // "copper bars", as the warning names it
  const char* block;  // the block and field the warning points at
  const char* field;
  int64_t budget;
  int64_t used = 0;
  bool spent = false;
  bool warned = false;

  void begin() {
    used = 0;
    spent = false;
  }
  bool take(int64_t n);
  void reset_run() {
    begin();
    warned = false;
  }
};

inline int32_t grey(int32_t g) { return g | (g << 8) | (g << 16); }

}  // namespace cl::fx::raster
