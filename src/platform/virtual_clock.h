// The virtual clock of headless runs, unseen replays and the web page: frame k
// at a cap c falls at floor(k * 1000 / c) ms. It counts whole milliseconds plus
// a fraction num / cap, so hours of frames lose nothing to rounding.
#pragma once

#include <cstdint>

namespace cl::plat::detail {

struct VirtualClock {
  uint64_t base_ms = 0;
  uint64_t num = 0;
  int cap = 60;

  uint32_t millis() const { return uint32_t(base_ms + num / uint64_t(cap)); }
  double exact_ms() const { return double(base_ms) + double(num) / double(cap); }
  void sleep(int ms) {
    if (ms > 0) base_ms += uint64_t(ms);
  }
  void next_frame() { num += 1000; }
  // Keeps the time where it is (fraction included) under a new cap.
  void set_cap(int fps) {
    base_ms += num / uint64_t(cap);
    num = (num % uint64_t(cap)) * uint64_t(fps) / uint64_t(cap);
    cap = fps;
  }
  void get(uint64_t& ms, uint64_t& n, int& c) const {
    ms = base_ms;
    n = num;
    c = cap;
  }
  void set(uint64_t ms, uint64_t n, int c) {
    base_ms = ms;
    num = n;
    cap = c < 1 ? 1 : c;
  }
};

}  // namespace cl::plat::detail
