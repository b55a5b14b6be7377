// Pixel surfaces.
#include "gfx/gfx.h"

namespace cl::gfx {

// Allocates a filled pixel buffer, treating a negative width or height as zero.
Surface::Surface(int width, int height, uint32_t fill)
    : w(width > 0 ? width : 0), h(height > 0 ? height : 0), px(size_t(w) * size_t(h), fill) {}

}  // namespace cl::gfx
