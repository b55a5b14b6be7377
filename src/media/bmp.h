// The BMP reader behind decode_picture (media/picture.cpp): Windows and OS/2
// bitmaps, uncompressed 1, 2, 4, 8, 12, 15, 16, 24 and 32 bits per pixel,
// RLE4 and RLE8, and BITFIELDS with the channel layouts listed in bmp.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "gfx/gfx.h"

namespace cl::media {

// Decodes a BMP held in memory into 0xAARRGGBB pixels (bottom-up and top-down
// rows alike come out top row first). Never reads past data + size. The
// caller checks the size limits first. Pixels keep their alpha only when the
// file is compressed or BITFIELDS with an alpha mask; others are opaque.
// False with the reason in `why` when the file cannot be read this way.
bool decode_bmp_layouts(const uint8_t* data, size_t size, gfx::Surface& out, std::string& why);

}  // namespace cl::media
