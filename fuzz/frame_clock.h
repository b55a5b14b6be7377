// A frame that takes longer than the player promises is a finding: the
// harnesses time each frame and abort past frame_limit_ms() (FUZZ_FRAME_MS
// overrides it; 0 turns the check off), so libFuzzer keeps the input.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace cl::fuzz {

inline double frame_limit_ms() {
  static const double limit = [] {
    const char* e = std::getenv("FUZZ_FRAME_MS");
    return e ? std::atof(e) : 3000.0;  // the sanitised build: see fuzz/run
  }();
  return limit;
}

class FrameClock {
 public:
  void start() { t_ = std::chrono::steady_clock::now(); }
  // Ends the frame begun by start() (or the previous lap) and starts the next.
  void lap(const char* what, long frame) {
    const auto now = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(now - t_).count();
    t_ = now;
    if (frame_limit_ms() > 0 && ms > frame_limit_ms()) {
      std::fprintf(stderr, "==frame-time== %s frame %ld took %.0f ms (limit %.0f ms)\n", what,
                   frame, ms, frame_limit_ms());
      std::abort();
    }
  }

 private:
  std::chrono::steady_clock::time_point t_ = std::chrono::steady_clock::now();
};

}  // namespace cl::fuzz
