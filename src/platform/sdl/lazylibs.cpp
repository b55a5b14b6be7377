// The static player's lazy binding of the system libraries SDL2 and SDL2_ttf
// call directly (X11, Wayland, PulseAudio, ALSA, DRM, HarfBuzz, ...). The stubs
// are generated at build time (cmake/lazy-stubs.sh, x86-64 only); on the first
// call of any function of a library, the library is opened by soname and all
// of its functions are looked up at once. A library that is missing, hidden
// (COPPERLINE_HIDE_LIBS) or lacks one of the functions counts as missing as a
// whole: none of its functions is bound to it, each returns 0 instead, and
// before SDL starts its video or audio, back ends whose libraries are missing
// are taken off SDL's list (only when the user named no driver), so SDL never
// reaches them.
//
// Builds that link the system libraries directly (the sanitizer preset, and
// processors the stubs are not written for) compile none of it.
#ifdef COPPERLINE_LAZY_SYSTEM_LIBS

#include <SDL.h>
#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dynlib.h"
#include "platform/sdl/sdl.h"

extern "C" {
// Generated tables (lazy_stubs.S).
extern void* cl_lazy_slots[];
extern const char* const cl_lazy_names[];
extern const char* const cl_lazy_sonames[];
extern const uint8_t cl_lazy_library_of[];
extern const size_t cl_lazy_count;
extern const size_t cl_lazy_library_count;

void* cl_lazy_bind(uint32_t index);
int __real_SDL_InitSubSystem(Uint32 flags);
int __wrap_SDL_InitSubSystem(Uint32 flags);
int __real_SDL_Init(Uint32 flags);
int __wrap_SDL_Init(Uint32 flags);
}

namespace {

std::mutex g_mutex;
constexpr size_t kMaxLibraries = 64;
void* g_handle[kMaxLibraries];
bool g_tried[kMaxLibraries];

// What a function of a missing library does: nothing, and returns 0 (null,
// false), which is how these libraries say "no display", "no server".
long missing_function() { return 0; }

void bind(size_t index, void* f) {
  reinterpret_cast<std::atomic<void*>*>(&cl_lazy_slots[index])->store(f);
}

// Opens library `lib` once and binds every function of it: all to the library
// when it has each of them, else all to missing_function (the library then
// counts as missing). Null when missing. Called with g_mutex held.
void* library(size_t lib) {
  if (lib >= cl_lazy_library_count || lib >= kMaxLibraries) return nullptr;
  if (g_tried[lib]) return g_handle[lib];
  g_tried[lib] = true;
  std::string why;
  void* handle = cl::plat::open_library(cl_lazy_sonames[lib], why);
  std::vector<void*> found;
  for (size_t i = 0; handle && i < cl_lazy_count; ++i) {
    if (cl_lazy_library_of[i] != lib) continue;
    void* f = dlsym(handle, cl_lazy_names[i]);
    if (!f) {
      dlclose(handle);
      handle = nullptr;
      break;
    }
    found.push_back(f);
  }
  size_t k = 0;
  for (size_t i = 0; i < cl_lazy_count; ++i)
    if (cl_lazy_library_of[i] == lib)
      bind(i, handle ? found[k++] : reinterpret_cast<void*>(&missing_function));
  g_handle[lib] = handle;
  return handle;
}

bool available(const char* soname) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (size_t l = 0; l < cl_lazy_library_count; ++l)
    if (std::strcmp(cl_lazy_sonames[l], soname) == 0) return library(l) != nullptr;
  return true;  // not one of ours: linked as usual
}

struct Backend {
  const char* name;
  std::initializer_list<const char*> sonames;
};

// The libraries each of SDL's back ends calls directly.
const Backend kVideo[] = {
    {"x11",
     {"libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXi.so.6", "libXfixes.so.3",
      "libXrandr.so.2", "libXss.so.1"}},
    {"wayland",
     {"libwayland-client.so.0", "libwayland-egl.so.1", "libwayland-cursor.so.0",
      "libxkbcommon.so.0", "libdecor-0.so.0"}},
    {"kmsdrm", {"libdrm.so.2", "libgbm.so.1"}},
};
const Backend kAudio[] = {
    {"pulseaudio", {"libpulse.so.0"}},
    {"alsa", {"libasound.so.2"}},
};

// With no driver named by the user, names SDL's drivers less those whose
// libraries are missing (and the invisible ones SDL would only use when asked).
template <size_t N>
void restrict_drivers(const char* hint, const Backend (&backends)[N], int count,
                      const char* (*driver)(int)) {
  if (SDL_GetHint(hint)) return;
  std::string list;
  bool dropped = false;
  for (int i = 0; i < count; ++i) {
    const char* d = driver(i);
    if (!d) continue;
    bool ok = true;
    for (const Backend& b : backends)
      if (std::strcmp(b.name, d) == 0)
        for (const char* so : b.sonames) ok = ok && available(so);
    if (!ok) {
      dropped = true;
      continue;
    }
    if (std::strcmp(d, "offscreen") == 0 || std::strcmp(d, "dummy") == 0 ||
        std::strcmp(d, "disk") == 0)
      continue;
    if (!list.empty()) list += ',';
    list += d;
  }
  if (dropped) SDL_SetHint(hint, list.c_str());
}

void prepare(Uint32 flags) {
  if (flags & SDL_INIT_VIDEO)
    restrict_drivers(SDL_HINT_VIDEODRIVER, kVideo, SDL_GetNumVideoDrivers(), SDL_GetVideoDriver);
  if (flags & SDL_INIT_AUDIO)
    restrict_drivers(SDL_HINT_AUDIODRIVER, kAudio, SDL_GetNumAudioDrivers(), SDL_GetAudioDriver);
}

}  // namespace

namespace cl::plat::sdl {

std::string missing_libraries(const char* driver) {
  std::string list;
  for (const Backend& b : kVideo) {
    if (std::strcmp(b.name, driver) != 0) continue;
    for (const char* so : b.sonames) {
      if (available(so)) continue;
      if (!list.empty()) list += ", ";
      list += so;
    }
  }
  return list;
}

}  // namespace cl::plat::sdl

void* cl_lazy_bind(uint32_t index) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (index >= cl_lazy_count || cl_lazy_library_of[index] >= cl_lazy_library_count ||
      cl_lazy_library_of[index] >= kMaxLibraries)
    return reinterpret_cast<void*>(&missing_function);
  library(cl_lazy_library_of[index]);  // binds all of the library's slots
  return reinterpret_cast<std::atomic<void*>*>(&cl_lazy_slots[index])->load();
}

int __wrap_SDL_InitSubSystem(Uint32 flags) {
  prepare(flags);
  return __real_SDL_InitSubSystem(flags);
}

int __wrap_SDL_Init(Uint32 flags) {
  prepare(flags);
  return __real_SDL_Init(flags);
}

#endif
