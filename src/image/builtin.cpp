#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/layout.h"

// The default demo's bytes after its DAT tag, from src/image/default_image.S.
extern "C" const uint8_t cl_default_image_start[];
extern "C" const uint8_t cl_default_image_end[];

namespace cl::image {

namespace {

// A small demo made in code, for a player whose embedded bytes are not an
// image (they are checked like any file's).
Image made_in_code() {
  Image img = blank();
  img.source = "built-in";
  img.set_i32(Block::SCR, 12, 0);  // windowed
  img.set_i32(Block::SCR, 16, 640);
  img.set_i32(Block::SCR, 20, 480);
  img.set_i32(Block::SCR, 24, 10);        // border percent
  img.set_i32(Block::SCR, 28, 27);        // escape
  img.set_i32(Block::SCR, 32, 0x301000);  // dark blue
  img.set_text(Block::SCR, 36, 20, "Copperline");
  img.set_i32(Block::RGI, 16, 1);  // time display
  img.set_i32(Block::DAT, 8, 1);   // starfield
  img.set_i32(Block::DAT, 20, 1);  // separator bars
  img.set_i32(Block::DAT, 24, 1);  // copper bars
  img.set_i32(Block::STA, 8, 300);
  img.set_i32(Block::STA, 12, 5);
  img.set_i32(Block::STA, 16, 1);
  img.set_f32(Block::STA, 20, 0.5f);
  img.set_i32(Block::RAS, 8, 0xFFC040);
  img.set_i32(Block::COP, 8, 7);
  img.set_i32(Block::COP, 12, 4);
  img.set_i32(Block::COP, 16, 24);
  img.set_i32(Block::COP, 20, 0xFF8040);
  return img;
}

}  // namespace

Image builtin() {
  static constexpr char kDatTag[8] = {'Z', 'E', 'V', 'A', 'D', 'A', 'T', 0};
  const size_t n = size_t(cl_default_image_end - cl_default_image_start);
  std::vector<uint8_t> bytes(8 + n);
  std::memcpy(bytes.data(), kDatTag, 8);
  std::memcpy(bytes.data() + 8, cl_default_image_start, n);
  Image img;
  std::string why;
  if (!locate(bytes, img, why)) return made_in_code();
  img.source = "built-in";
  return img;
}

}  // namespace cl::image
