// Graphics state shared by the sprite, drawing and 3D-sprite code of the pixel
// core: the sprite tables, the drawing buffer and the pixel kernels the blits
// and the quad rasteriser share; and the calls the platform layer makes on it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gfx/gfx.h"
#include "platform/platform.h"  // content budget, warnings, options

namespace cl::gfx {

// Handles below this are free for fixed numbers; fresh handles start here.
inline constexpr int kFirstFreshHandle = 16;
// Upper bound of handles (fixed numbers above are refused, fresh ones wrap).
inline constexpr int kMaxHandles = 1 << 20;

// A share of the content budget, given back when its holder goes. Copies
// hold none.
struct BudgetShare {
  uint64_t bytes = 0;
  BudgetShare() = default;
  BudgetShare(const BudgetShare&) {}
  BudgetShare& operator=(const BudgetShare&) { return *this; }
  ~BudgetShare() {
    if (bytes) plat::content_give(bytes);
  }
};

struct Sprite {
  Surface surf;
  BudgetShare share;  // decoded pictures hold their pixels' share of the budget
  bool texture = false;
  bool render_target = false;
  // Source rectangle for displays, as asked for; cut to the size at use.
  bool clipped = false;
  int clip_x = 0, clip_y = 0, clip_w = 0, clip_h = 0;
};
using SpritePtr = std::shared_ptr<Sprite>;

struct Sprite3D {
  SpritePtr tex;        // shared with the sprite (several 3D sprites may share one)
  bool zoomed = false;  // false: the texture's own size
  float w = 0, h = 0;
  double angle = 0;  // degrees, kept in [0, 360)
  bool corner_mode = false;
  float cx[4] = {0, 0, 0, 0};  // TL, TR, BR, BL relative to the display position
  float cy[4] = {0, 0, 0, 0};
};

// A table of objects addressed by small positive handles. Fresh handles are
// handed out in increasing order (a freed handle is not reused until the
// counter wraps), fixed numbers replace what was there. The counter wraps at
// kMaxHandles, or earlier once the table would grow while at most half of it
// is in use: effects made afresh again and again then reuse old handles
// instead of growing the table without end.
template <class T>
class HandleTable {
 public:
  T* get(int h) const {
    return (h > 0 && size_t(h) < slots_.size()) ? slots_[size_t(h)].get() : nullptr;
  }
  const std::shared_ptr<T>* ptr(int h) const {
    return (h > 0 && size_t(h) < slots_.size() && slots_[size_t(h)]) ? &slots_[size_t(h)] : nullptr;
  }
  // Returns the handle, or 0 when no handle can be had.
  int put(int number, std::shared_ptr<T> obj) {
    int h = number > 0 ? number : fresh();
    if (h <= 0 || h >= kMaxHandles) return 0;
    if (size_t(h) >= slots_.size()) slots_.resize(size_t(h) + 1);
    if (!slots_[size_t(h)] && obj) ++live_;
    if (slots_[size_t(h)] && !obj) --live_;
    slots_[size_t(h)] = std::move(obj);
    return h;
  }
  void free(int h) {
    if (h > 0 && size_t(h) < slots_.size() && slots_[size_t(h)]) {
      slots_[size_t(h)].reset();
      --live_;
    }
  }
  void clear() {
    slots_.clear();
    next_ = kFirstFreshHandle;
    live_ = 0;
  }
  size_t slot_count() const { return slots_.size(); }

 private:
  int fresh() {
    for (int pass = 0; pass < 2; ++pass) {
      for (; next_ < kMaxHandles; ++next_) {
        if (size_t(next_) >= slots_.size()) {
          const bool roomy = slots_.size() >= kWrapEarlyFrom && live_ * 2 <= slots_.size();
          if (pass == 0 && roomy) break;  // wrap early: the free slots below are reused
          return next_++;
        }
        if (!slots_[size_t(next_)]) return next_++;
      }
      next_ = kFirstFreshHandle;
    }
    return 0;
  }
  static constexpr size_t kWrapEarlyFrom = 4096;
  std::vector<std::shared_ptr<T>> slots_;
  size_t live_ = 0;
  int next_ = kFirstFreshHandle;
};

struct State {
  HandleTable<Sprite> sprites;
  HandleTable<Sprite3D> sprites3d;
  SpritePtr back;       // the screen's back buffer (always set, maybe 0 x 0)
  SpritePtr cur;        // current drawing buffer (back, a sprite, or `none`)
  SpritePtr none;       // 0 x 0 stand-in when a missing sprite was selected
  bool unseen = false;  // set_unseen(): writes into the back buffer are left out
  // Text
  uint32_t text_fg = 0xFFFFFFFFu;
  uint32_t text_bg = 0xFF000000u;
  int text_x = 0, text_y = 0;
  // 3D
  bool started_3d = false;
  bool batch = false;
  int64_t work_used = 0;       // of the open batch
  bool work_over = false;      // work_used over-estimates (batch_charge_unseen)
  bool replay_unsure = false;  // an over-estimate left a quad out
  bool exact_replay = false;
  const char* work_owner = "3D sprites";
  std::vector<const char*> work_warned;  // owners told about their cut work
  bool culling = false;
  SpritePtr target;  // 3D render target while a batch is open
};

State& state();

// A surface whose pixel vector holds all of its w x h pixels.
inline bool surface_valid(const Surface& s) {
  return s.w >= 0 && s.h >= 0 && s.px.size() >= size_t(s.w) * size_t(s.h);
}
// The current drawing buffer (a 0 x 0 stand-in if it was left malformed).
inline Surface& cur() {
  State& st = state();
  return surface_valid(st.cur->surf) ? st.cur->surf : st.none->surf;
}

// Whether writes into the current drawing buffer are left out (set_unseen).
inline bool cur_unseen() {
  const State& st = state();
  return st.unseen && st.cur == st.back;
}

// Sprite creation shared by the sprite and 3D-sprite code.
int add_sprite(Surface&& s, int number, bool texture, bool render_target = false);

// Graphics state (sprites, 3D sprites, drawing): forget everything.
void gfx_reset();
// (Re)creates the back buffer of the screen size, black, and selects it.
void set_back_buffer(int w, int h);

// The 3D-sprite rasteriser uses 8-wide kernels where the processor has them;
// false, or avx2 false, holds it to the baseline kernels (4-wide SSE2 where
// the build has it; so that tests can check both). Returns whether the wide
// kernels are in use afterwards.
bool render3d_wide_kernels(bool wanted, bool avx2 = true);

// Fills n pixels with v: 32- or 16-byte stores where the processor has them.
void fill_pixels(uint32_t* p, size_t n, uint32_t v);
// Copies n pixels onto d where they are not see-through under the colour key
// (black or alpha < 128), made opaque; d and s do not overlap.
void copy_keyed(uint32_t* __restrict d, const uint32_t* __restrict s, size_t n);

// The processor-specific fast paths of the pixel loops (clear, keyed copy,
// 3D-sprite row copies) against the plain loops, which give the same pixels;
// false holds every loop to the plain path (so that tests can compare them).
// Returns whether the fast paths are in use afterwards.
bool fast_paths(bool wanted);
bool fast_paths_on();
// The same with the 128-bit paths (SSE2; the web player's through WebAssembly
// SIMD) told apart: `narrow` holds the loops to them even where AVX2 runs, so
// that tests compare them natively too.
enum class Paths { plain, narrow, best };
bool fast_paths(Paths paths);
Paths fast_paths_set();

// The 8 x 8 font: 8 row bytes per glyph for ASCII 32..126 (bit 7 = leftmost).
const uint8_t* font_glyph(unsigned char c);

// ---------------------------------------------------------------------------
// Pixel kernels
// ---------------------------------------------------------------------------

inline constexpr uint32_t kOpaque = 0xFF000000u;

// round((s * a + d * (255 - a)) / 255) per channel; the result is opaque.
// The numerator never lies halfway between two multiples of 255, so rounding
// to nearest needs no tie rule.
inline uint32_t blend(uint32_t s, uint32_t d, uint32_t a) {
  const uint32_t na = 255u - a;
  uint32_t rb = (s & 0x00FF00FFu) * a + (d & 0x00FF00FFu) * na + 0x00800080u;
  uint32_t g = (s & 0x0000FF00u) * a + (d & 0x0000FF00u) * na + 0x00008000u;
  rb = ((rb + ((rb >> 8) & 0x00FF00FFu)) >> 8) & 0x00FF00FFu;
  g = ((g + ((g >> 8) & 0x0000FF00u)) >> 8) & 0x0000FF00u;
  return kOpaque | rb | g;
}

// round(a * b / 255) for a, b in 0..255.
inline uint32_t mul255(uint32_t a, uint32_t b) {
  uint32_t t = a * b + 128u;
  return (t + (t >> 8)) >> 8;
}

}  // namespace cl::gfx
