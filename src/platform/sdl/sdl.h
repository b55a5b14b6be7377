// Glue between the parts of the SDL back end (display.cpp, input.cpp,
// audio.cpp, ui.cpp). Nothing outside src/platform/sdl includes it.
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace cl::plat::sdl {

// display.cpp: starts SDL video on a real display (SDL_Init reference counted;
// pair with SDL_QuitSubSystem). False with one message naming the cause.
bool start_video(std::string& why);

// lazylibs.cpp: the sonames (", " between them) of the libraries SDL's video
// driver `driver` ("x11", "wayland", "kmsdrm") calls that are missing or hidden;
// empty when all are there. Builds that link the libraries directly have them all.
#if defined(COPPERLINE_STATIC_BUILD) || defined(COPPERLINE_LAZY_SYSTEM_LIBS)
std::string missing_libraries(const char* driver);
#else
inline std::string missing_libraries(const char*) { return {}; }
#endif

// input.cpp: feeds one SDL event (an SDL_Event*) to the shared key latch.
void input_event(const void* sdl_event);
// input.cpp: forgets which keys are held.
void input_reset();

// audio.cpp: the SDL audio device.
bool audio_open(AudioPull pull);
void audio_close();
bool audio_is_open();
void audio_pause(bool paused);
std::vector<std::string> audio_devices();

}  // namespace cl::plat::sdl
