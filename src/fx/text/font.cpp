// Bitmap fonts: one picture per cell size, cells of s x s pixels laid out
// 320 / s to a row from the top-left corner, cell k holding character 32 + k.

#include <cstring>

#include "fx/core/core.h"
#include "fx/text/blit.h"
#include "fx/text/text.h"
#include "image/layout.h"
#include "image/payload.h"
#include "image/settings.h"
#include "platform/platform.h"

namespace cl::fx::text {

namespace {

constexpr image::Block kFontBlock[3] = {image::Block::F08, image::Block::F16, image::Block::F32};
constexpr uint32_t kFontArea[3] = {10240, 262144, 262144};
constexpr const char* kFontName[3] = {"8-pixel font", "16-pixel font", "32-pixel font"};

bool valid(int size_index, int slot) {
  return size_index >= 0 && size_index < 3 && slot >= 0 && slot < 100;
}

// Upper case as the fonts know it: a..z and the bytes 224..255 move down by 32.
inline int upper(uint8_t c) {
  if ((c >= 'a' && c <= 'z') || c >= 224) return c - 32;
  return c;
}

// Draws n characters: the first `len` from text, then a space if `space`.
// The pen advances one cell per character, drawn or not.
void draw_chars(int size_index, int slot, int x, int y, std::string_view text, bool space,
                bool keyed) {
  const int handle = g_lib.fonts[size_index][slot];
  if (handle == 0) return;
  const plat::Surface* pic = plat::sprite_surface(handle);
  if (pic == nullptr) return;
  plat::Surface& dst = plat::current_buffer();
  const int s = kCellSize[size_index];
  const int per_row = kFontPicWidth / s;
  const int last_row = kKnownRows[size_index] - 1;
  // Characters that start at or beyond the right edge are not visible.
  const size_t n = text.size() + (space ? 1 : 0);
  int64_t pen = x;
  for (size_t i = 0; i < n; ++i, pen += s) {
    if (pen >= dst.w) break;
    if (pen + s <= 0) continue;
    const int k = upper(i < text.size() ? uint8_t(text[i]) : uint8_t(' ')) - 32;
    if (k < 0) continue;
    const int r = std::min(k / per_row, last_row);
    detail::blit(*pic, (k - r * per_row) * s, r * s, s, s, dst, int(pen), y, keyed);
  }
}

}  // namespace

void load_font(int size_index, int slot, const uint8_t* data, size_t size) {
  if (!valid(size_index, slot)) return;
  release_font(size_index, slot);
  if (data == nullptr || size == 0) return;
  g_lib.fonts[size_index][slot] = plat::sprite_load(data, size);
}

void release_font(int size_index, int slot) {
  if (!valid(size_index, slot)) return;
  int& h = g_lib.fonts[size_index][slot];
  if (h != 0) {
    plat::sprite_free(h);
    h = 0;
  }
}

void build_font(int size_index) {
  if (size_index < 0 || size_index > 2) return;
  const image::Block b = kFontBlock[size_index];
  const uint8_t* area = g_image.area(b, 8);
  const uint32_t area_size = std::min(kFontArea[size_index], g_image.block_size(b) - 8);
  image::Content c = image::open_payload(area, area_size, area_size, kFontName[size_index]);
  release_font(size_index, 0);
  if (!c.ok || c.data == nullptr) return;  // open_payload has warned
  // An area of zeros is a demo without a font of this size: nothing to say.
  size_t used = c.size;
  while (used > 0 && c.data[used - 1] == 0) --used;
  if (used == 0) return;
  load_font(size_index, 0, c.data, c.size);
  if (g_lib.fonts[size_index][0] == 0)
    plat::warn(std::string(kFontName[size_index]) + ": the picture cannot be decoded; its texts stay invisible");
}

void free_fonts() {
  for (int i = 0; i < 3; ++i) release_font(i, 0);
}

void draw_font_text(int size_index, int slot, int x, int y, std::string_view text, int align,
                    bool append_space) {
  if (!valid(size_index, slot)) return;
  const int64_t width = int64_t(text.size() + (append_space ? 1 : 0)) * kCellSize[size_index];
  int64_t start = x;
  if (align == 1)
    start -= width / 2;
  else if (align == 2)
    start -= width;
  if (start < INT32_MIN / 2 || start > INT32_MAX / 2) return;  // far off any buffer
  draw_chars(size_index, slot, int(start), y, text, append_space, true);
}

void draw_strip_text(int size_index, int slot, int x, std::string_view text, bool append_space) {
  if (size_index < 1 || !valid(size_index, slot)) return;
  draw_chars(size_index, slot, x, 0, text, append_space, false);
}

}  // namespace cl::fx::text
