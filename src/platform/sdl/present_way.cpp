// How frames reach the window: SDL's renderer (a GPU through GL, with vertical
// sync), or the window surface (on X11 shared memory) with our own scaling.
// Where the renderer's GL would be drawn in software by the CPU (Mesa's
// llvmpipe, softpipe, swrast: an X server without a GPU, such as Xvfb or a
// remote display), the surface costs a fraction of the memory and time: the
// GL library alone takes tens of megabytes and threads of its own. The X
// server is asked first, before any GL context is made; a renderer that still
// turns out to draw in software is given up for the surface.
#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "platform/platform.h"
#include "platform/sdl/sdl.h"

namespace cl::plat::sdl {

namespace {

bool env_is(const char* name, std::initializer_list<const char*> values) {
  const char* v = std::getenv(name);
  if (!v) return false;
  for (const char* w : values)
    if (strcasecmp(v, w) == 0) return true;
  return false;
}

// Whether the X server the window is on offers GL on a GPU: direct rendering
// (DRI3, DRI2: Mesa's hardware drivers) or NVIDIA's own GLX. Without any of
// them Mesa draws GL in software. Asked through the X library SDL has
// already loaded; true (no conclusion) where it cannot be asked.
bool x_server_has_gpu(SDL_Window* win) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(win, &info) || info.subsystem != SDL_SYSWM_X11) return true;
  void* lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
  if (!lib) return true;
  using Query = int (*)(::Display*, const char*, int*, int*, int*);
  const auto query = reinterpret_cast<Query>(dlsym(lib, "XQueryExtension"));
  bool gpu = query == nullptr;
  for (const char* ext : {"DRI3", "DRI2", "NV-GLX"}) {
    int op = 0, ev = 0, err = 0;
    if (query && query(info.info.x11.display, ext, &op, &ev, &err)) gpu = true;
  }
  dlclose(lib);
  return gpu;
}

}  // namespace

PresentWay present_way() {
  const char* v = std::getenv("COPPERLINE_PRESENT");
  if (!v || !*v || std::strcmp(v, "auto") == 0) return PresentWay::automatic;
  if (std::strcmp(v, "surface") == 0) return PresentWay::surface;
  if (std::strcmp(v, "renderer") == 0) return PresentWay::renderer;
  static bool told = false;
  if (!told)
    warn("COPPERLINE_PRESENT=" + terminal_safe(v) +
         ": not surface, renderer or auto; choosing by the display");
  told = true;
  return PresentWay::automatic;
}

bool software_gl_expected(SDL_Window* win) {
  if (env_is("LIBGL_ALWAYS_SOFTWARE", {"1", "true", "yes"}) ||
      env_is("GALLIUM_DRIVER", {"llvmpipe", "softpipe", "swrast"}))
    return true;
  const char* drv = SDL_GetCurrentVideoDriver();
  if (!drv || std::strcmp(drv, "x11") != 0) return false;
  // Direct rendering needs a local display: over the network GL is indirect
  // or drawn in software, whatever the server has.
  const char* display = std::getenv("DISPLAY");
  const bool local = display && (display[0] == ':' || std::strncmp(display, "unix:", 5) == 0);
  return !local || !x_server_has_gpu(win);
}

bool renderer_in_software(SDL_Renderer* ren) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(ren, &info) != 0 || !info.name) return false;
  if (std::strcmp(info.name, "software") == 0) return true;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  // The renderer's context is current on this thread.
  using GetString = const unsigned char* (*)(unsigned);
  const auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get ? get(0x1F01 /* GL_RENDERER */) : nullptr;
  if (!name) return false;
  const char* n = reinterpret_cast<const char*>(name);
  return std::strstr(n, "llvmpipe") || std::strstr(n, "softpipe") || std::strstr(n, "swrast") ||
         std::strstr(n, "Software Rasterizer");
}

bool surface_first(SDL_Window* win) {
  const PresentWay way = present_way();
  if (way != PresentWay::automatic) return way == PresentWay::surface;
  // Asked-for vertical sync needs the renderer.
  return options().vsync != Options::Vsync::On && software_gl_expected(win);
}

}  // namespace cl::plat::sdl
