// The key latch of every back end: the exit test of the frame loop asks for
// one code a frame, "down now or pressed since the previous query".
//
// Presses are latched per Windows virtual-key code from the back end's events
// (read by detail::pump_events() every frame, and again inside key_state()),
// so a tap shorter than a frame is never lost.
#include <array>

#include "platform/backend.h"
#include "platform/internal.h"
#include "platform/platform.h"

namespace cl::plat {

namespace {

struct Latch {
  std::array<bool, 256> latched{};
  std::array<int, 256> down{};  // keys and buttons held, counted per virtual key
  std::array<bool, 256> injected_down{};
};

Latch g;

bool in_range(int vk) { return vk > 0 && vk <= 255; }

}  // namespace

namespace detail {

void key_press(int vk) {
  if (!in_range(vk)) return;
  g.latched[size_t(vk)] = true;
  ++g.down[size_t(vk)];
}

void key_release(int vk) {
  if (in_range(vk) && g.down[size_t(vk)] > 0) --g.down[size_t(vk)];
}

void key_set(int vk, bool down) {
  if (!in_range(vk)) return;
  if (down) g.latched[size_t(vk)] = true;
  g.down[size_t(vk)] = down ? 1 : 0;
}

void key_latch(int vk) {
  if (in_range(vk)) g.latched[size_t(vk)] = true;
}

void input_reset() {
  g = Latch{};
  backend().input_reset();
}

}  // namespace detail

bool key_state(int vk) {
  if (!in_range(vk)) return false;
  detail::pump_events();
  const size_t i = size_t(vk);
  const bool r = g.latched[i] || g.down[i] > 0 || g.injected_down[i];
  g.latched[i] = false;
  return r;
}

void arm_input() {
  detail::pump_events();
  g.latched.fill(false);
}

void inject_key(int vk, bool down) {
  if (!in_range(vk)) return;
  if (down) g.latched[size_t(vk)] = true;
  g.injected_down[size_t(vk)] = down;
}

}  // namespace cl::plat
