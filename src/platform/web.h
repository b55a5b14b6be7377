// The web back end's own calls, for the web player's entry (src/app/web_main.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace cl::plat::web {

// The picture table: "CLPX", count (u32), then per picture its key (u64), width,
// height, flags (u32 each; bit 0: real alpha) and width * height pixels
// (0xAARRGGBB, u32 each), all little-endian. The key is FNV-1a over the
// picture's bytes, then its size.
inline constexpr char kPictureTag[4] = {'C', 'L', 'P', 'X'};
inline uint64_t picture_key(const uint8_t* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211ull;
  return (h ^ uint64_t(size)) * 1099511628211ull;
}

// Test mode: flip() never yields to the page and never waits for a gesture.
void set_test_mode(bool on);
// The next run waits for its start again (its first frame shown, the page's
// gesture asked for) and holds its clock to the page's from there: for a page
// that runs one demo more than once (the editor's preview).
void reset_pacing();
// The picture table the page carries (unpacked): pictures decoded at bake time.
void set_pictures(const std::vector<uint8_t>& table);
// Decodes pictures in place of the table (the editor, which decodes them as
// the page gets them); false with the reason in `why`. Empty: the table.
using PictureDecoder =
    std::function<bool(const uint8_t* data, size_t size, Surface& out, std::string& why)>;
void set_picture_decoder(PictureDecoder decoder);
// Shows a frame on the page's canvas; quantise: as a 16-bit screen shows it.
void present(const Surface& s, bool quantise);

}  // namespace cl::plat::web
