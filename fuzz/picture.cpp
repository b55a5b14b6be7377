// PNG and BMP pictures through the sprite service's create-from-memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/platform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool inited = [] {
    cl::plat::Options o;
    o.virtual_clock = true;
    o.quiet = true;
    o.mute = true;
    cl::plat::init(o);
    return true;
  }();
  (void)inited;
  const int s = cl::plat::sprite_load(data, size, 0, size % 2 == 1);
  if (s == 0) return 0;
  const cl::plat::Surface* sf = cl::plat::sprite_surface(s);
  if (!sf || sf->w < 1 || sf->h < 1 || sf->w > cl::plat::kMaxPictureSide ||
      sf->h > cl::plat::kMaxPictureSide || sf->px.size() != size_t(sf->w) * size_t(sf->h))
    std::abort();
  cl::plat::sprite_free(s);
  return 0;
}
