// Pictures: PNG (libpng) and BMP (our own reader) decoded into surfaces, and
// surfaces written as PNG. The web player implements the same calls from the
// table of pictures decoded when its page was made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gfx/gfx.h"

namespace cl::plat {

using cl::gfx::Surface;

// Decodes a PNG or BMP file held in memory. Never reads past data + size.
// Returns false (and leaves `out` empty) when the picture cannot be decoded,
// is larger than 16384 x 16384 / 64 Mpixels, or its pixels do not fit in what
// is left of the content budget. The result is marked keyed.
bool decode_picture(const uint8_t* data, size_t size, Surface& out);
// Called with every picture decoded from then on (empty: none). The web page
// maker collects the pictures a demo decodes this way.
using PictureObserver = std::function<void(const uint8_t* data, size_t size, const Surface& s)>;
void set_picture_observer(PictureObserver f);
// Why the last picture that could not be decoded was refused (for warnings).
const std::string& last_picture_error();
// Writes a surface as a PNG file (alpha dropped). Returns false on failure.
bool write_png(const std::string& path, const Surface& s);
// Encodes a surface as PNG bytes into `out`.
bool encode_png(const Surface& s, std::vector<uint8_t>& out, bool keep_alpha = false);

// plat::gfx:: is the pixel core's old spelling (the web player defines this there).
namespace gfx {
using namespace cl::gfx;
// Decodes with a reason for the refusal (empty on success).
bool decode_picture_why(const uint8_t* data, size_t size, Surface& out, std::string& why);
}  // namespace gfx

}  // namespace cl::plat
