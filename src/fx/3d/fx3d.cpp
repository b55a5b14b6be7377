// Helpers shared by the 3D effects: depth sorting and axis animations.
#include "fx/3d/fx3d.h"

#include <bit>
#include <cstring>

#include "fx/core/core.h"
#include "image/run.h"

namespace cl::fx::d3 {

// Maps a float to an unsigned key of the same order, so that sorting needs only integer
// comparisons. Positive values get the top bit set and negative ones are inverted: -1.0 becomes
// 0x407FFFFF, below 0xBF800000 for 1.0. Even NaN gets a definite place.
uint32_t depth_key(float depth) {
  const uint32_t bits = std::bit_cast<uint32_t>(depth);
  return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

namespace {

// Largest key first; the strict comparison leaves equal keys in their order.
void insertion_sort(DepthItem* a, size_t n) {
  for (size_t i = 1; i < n; ++i) {
    const DepthItem v = a[i];
    size_t j = i;
    while (j > 0 && a[j - 1].key < v.key) {
      a[j] = a[j - 1];
      --j;
    }
    a[j] = v;
  }
}

}  // namespace

// Stable merge sort over sorted runs of 16; scratch needs room for n items. Each pass swaps the
// buffers, so 20 items end in scratch and are copied back, while 40 take two passes and end in
// place.
void sort_far_first(DepthItem* items, DepthItem* scratch, size_t n) {
  constexpr size_t kRun = 16;
  for (size_t i = 0; i < n; i += kRun) insertion_sort(items + i, n - i < kRun ? n - i : kRun);
  DepthItem* src = items;
  DepthItem* dst = scratch;
  for (size_t width = kRun; width < n; width *= 2) {
    for (size_t lo = 0; lo < n; lo += 2 * width) {
      const size_t mid = lo + width < n ? lo + width : n;
      const size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
      size_t i = lo, j = mid, k = lo;
      while (i < mid && j < hi) dst[k++] = (src[j].key > src[i].key) ? src[j++] : src[i++];
      while (i < mid) dst[k++] = src[i++];
      while (j < hi) dst[k++] = src[j++];
    }
    DepthItem* t = src;
    src = dst;
    dst = t;
  }
  if (src != items) std::memcpy(items, src, n * sizeof(DepthItem));
}

// In screen mode 1 the static position is 0 and a step sets up a swing: width 640 gives an
// amplitude of 213. Otherwise the offsets apply and the swings are left untouched.
void place_object(int32_t offset_x, int32_t offset_y, float swing_step_x, float swing_step_y,
                  float& x, float& y, Swing& swing_x, Swing& swing_y) {
  const Settings& s = cl::run().settings;
  if (s.screen_mode == 1) {
    x = y = 0.0f;
    if (swing_step_x != 0.0f) swing_x = {float(s.screen_width / 3), swing_step_x, 0.0f};
    if (swing_step_y != 0.0f)
      // The border height may be anything a percentage gives: 64-bit room.
      swing_y = {float((int64_t(s.screen_height) - s.border_height) / 6), swing_step_y, 0.0f};
  } else {
    x = float(offset_x);  // already negated by the settings reader
    y = float(offset_y);
  }
}

// Returns the offset for the current phase, then advances it. Mode 2 drops back by 360 after
// passing 720, so it never returns to its first 360.
float anim_offset(AxisAnim& a) {
  if (!a.enabled) return 0.0f;
  const float off = fx::sine_phase(a.phase) * float(a.amplitude);
  a.phase += a.step;
  switch (a.mode) {
    case 0:
      if (a.phase > 720.0f) a.phase -= 720.0f;
      break;
    case 1:
      if (a.phase > 360.0f) a.phase -= 360.0f;
      break;
    case 2:
      if (a.phase > 720.0f) a.phase -= 360.0f;
      break;
    default: break;
  }
  return off;
}

}  // namespace cl::fx::d3

namespace cl::fx::d3 {
// Overwrites the state without freeing platform sprites; for the bouncing bobs, bouncing_free does
// that.
void forget_all() {
  dot_object() = DotObject{};
  dot_swing() = DotSwing{};
  vector_object() = VectorObject{};
  colour_slots() = {};
  bob_object() = BobObject{};
  bouncing_bobs() = BouncingBobs{};
}
}  // namespace cl::fx::d3
