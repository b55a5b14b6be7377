// Internal glue between the parts of the platform layer (not for effects).
#pragma once

#include <string>

#include "gfx/sprite_state.h"
#include "platform/platform.h"

namespace cl::plat::detail {

// A screen or window size both display back ends accept: the picture limits.
inline bool valid_screen_size(int w, int h) {
  return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide &&
         int64_t(w) * int64_t(h) <= kMaxPicturePixels;
}

// The pixel core's state: gfx_reset(), set_back_buffer(w, h) (gfx/sprite_state.h).
using cl::gfx::gfx_reset;
using cl::gfx::set_back_buffer;

}  // namespace cl::plat::detail

// ---------------------------------------------------------------------------
// System half (display, input, services, audio, movies)
// ---------------------------------------------------------------------------
namespace cl::plat::detail {

// backend.cpp: reads every pending event of the back end (key latch, window
// close, presses) and notes the time for input_due().
void pump_events();
// backend.cpp: closes the screen, forgets the display state and frees the back end's devices.
void display_reset();
// backend.cpp: chooses the back end for these Options (init()).
void choose_backend(const Options& opt);

// keys.cpp: the key latch every back end feeds, per virtual-key code (1..255;
// others are ignored). A key press latches the code and holds it once more
// (a key that stands for several codes holds each); a release holds it once
// less. key_set: a button (or a page key) down or up, held once or not at all.
// key_latch: latched only (auto-repeat; a press the window manager took).
void key_press(int vk);
void key_release(int vk);
void key_set(int vk, bool down);
void key_latch(int vk);
// Forgets every latched and held code (the back end's own state: input_reset()).
void input_reset();

}  // namespace cl::plat::detail
