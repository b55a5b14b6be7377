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
// Colour depth of the screen: 16 quantises the presented frame to 5-6-5
// (full screen only; windows are always shown at full depth).
int screen_depth();

}  // namespace cl::plat::detail

// ---------------------------------------------------------------------------
// System half (display, input, services, audio, movies)
// ---------------------------------------------------------------------------
namespace cl::plat::detail {

// display*.cpp: the headless back end's virtual clock (advanced by flip and sleep_ms).
uint32_t virtual_millis();
// Replay: the virtual clock's state, and whether a replay runs.
void virtual_clock_get(uint64_t& ms, uint64_t& num, int& cap);
void virtual_clock_set(uint64_t ms, uint64_t num, int cap);
bool replay_active();
void set_replay_active(bool on);
void virtual_sleep(int ms);
// display*.cpp: reads every pending SDL event (input latches, window close, presses).
void pump_events();
// display*.cpp: starts SDL video on a real display (SDL_Init reference counted;
// pair with SDL_QuitSubSystem). False with one message naming the cause.
bool start_video(std::string& why);
// display*.cpp: closes the screen, forgets the window state and frees SDL video.
void display_reset();
// input*.cpp: feeds one SDL event (an SDL_Event*) to the key and button latches.
void input_event(const void* sdl_event);
void input_reset();
// input*.cpp: a left-button press that the window manager took for a drag.
void input_left_press();

}  // namespace cl::plat::detail
