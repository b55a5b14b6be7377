// Glue between the parts of the SDL back end (display.cpp, input.cpp,
// audio.cpp, ui.cpp). Nothing outside src/platform/sdl includes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

struct SDL_Window;
struct SDL_Renderer;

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

// present_way.cpp: how frames reach the window. COPPERLINE_PRESENT=surface,
// renderer or auto (the default; any other value warns once and counts as auto).
enum class PresentWay { automatic, surface, renderer };
PresentWay present_way();
// Whether GL would be drawn in software on this window's display (the X server
// offers no GPU, or Mesa is told to), known before any GL context is made.
bool software_gl_expected(SDL_Window* win);
// Whether a renderer draws on the CPU: SDL's software one, or GL on llvmpipe,
// softpipe or swrast.
bool renderer_in_software(SDL_Renderer* ren);
// Whether to try the window surface before a renderer: asked for, or (auto)
// software GL expected and vertical sync not asked for.
bool surface_first(SDL_Window* win);

// xshm.cpp: the window surface on X11, two shared-memory images drawn into
// in turn. xshm_open: nullptr where it cannot be had (not X11, not a local
// display, no MIT-SHM, a visual that is not 32-bit RGB). xshm_target: the
// image to draw the next frame into at the window's size in pixels (made
// anew when the size changes; false when that fails); `bars_for` is the
// caller's note of what was last painted around the frame in that image.
// xshm_show: puts the image on the window and flushes, without waiting.
struct XShm;
struct ShmTarget {
  uint32_t* pixels = nullptr;
  size_t pitch = 0;  // in pixels
  int w = 0, h = 0;
  uint64_t* bars_for = nullptr;
};
XShm* xshm_open(SDL_Window* win);
void xshm_close(XShm* s);
bool xshm_target(XShm* s, int w, int h, ShmTarget& t);
void xshm_show(XShm* s);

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
