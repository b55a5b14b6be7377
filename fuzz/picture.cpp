// PNG and BMP pictures through the sprite service's create-from-memory; any
// other bytes (GIF, AVI, MP4/MOV, Matroska/WebM, MPEG) also as a movie logo,
// a few frames each, every frame timed (frame_clock.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "frame_clock.h"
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
  const bool png = size >= 4 && std::memcmp(data, "\x89PNG", 4) == 0;
  const bool bmp = size >= 2 && data[0] == 'B' && data[1] == 'M';
  if (!png && !bmp && size > 0) {
    cl::fuzz::FrameClock clock;
    const int m = cl::plat::movie_open_memory(data, size);
    clock.lap("movie open", 0);
    if (m != 0) {
      const int spr = cl::plat::sprite_create(cl::plat::movie_width(m), cl::plat::movie_height(m));
      for (long f = 1; f <= 8 && spr != 0; ++f) {
        if (!cl::plat::movie_render_next(m, spr)) break;
        clock.lap("movie", f);
      }
      cl::plat::sprite_free(spr);
      cl::plat::movie_close(m);
    }
  }
  const int s = cl::plat::sprite_load(data, size, 0, size % 2 == 1);
  if (s == 0) return 0;
  const cl::plat::Surface* sf = cl::plat::sprite_surface(s);
  if (!sf || sf->w < 1 || sf->h < 1 || sf->w > cl::plat::kMaxPictureSide ||
      sf->h > cl::plat::kMaxPictureSide || sf->px.size() != size_t(sf->w) * size_t(sf->h))
    std::abort();
  cl::plat::sprite_free(s);
  return 0;
}
