// Bitmap fonts: one picture per cell size, cells of s x s pixels laid out
// 320 / s to a row from the top-left corner, cell k holding character 32 + k.

#include <algorithm>
#include <array>
#include <string>

#include "fx/core/core.h"
#include "fx/text/blit.h"
#include "fx/text/text.h"
#include "image/layout.h"
#include "image/payload.h"
#include "image/run.h"
#include "gfx/gfx.h"
#include "platform/platform.h"

namespace cl::fx::text {

namespace {

constexpr image::Block kFontBlock[3] = {image::Block::F08, image::Block::F16, image::Block::F32};
constexpr uint32_t kFontArea[3] = {10240, 262144, 262144};
constexpr const char* kFontName[3] = {"8-pixel font", "16-pixel font", "32-pixel font"};
constexpr const char* kFontField[3] = {"font8.picture", "font16.picture", "font32.picture"};

bool valid(int size_index, int slot) {
  return size_index >= 0 && size_index < 3 && slot >= 0 && slot < 100;
}

// Upper case as the fonts know it: a..z and the bytes 224..255 move down by 32.
inline int upper(uint8_t c) {
  if ((c >= 'a' && c <= 'z') || c >= 224) return c - 32;
  return c;
}

// Keyed drawing skips what a cell's rows hold of the transparent colour: for
// each cell and row, the first pixel that shows and one past the last. Kept for
// the font sprite last drawn of each size, rebuilt when that sprite changes.
constexpr int kMaxCells = 80;
struct Spans {
  int handle = 0, w = 0, h = 0;
  std::array<uint8_t, kMaxCells * 32> lo{}, hi{};
};
std::array<Spans, 3> g_spans;

const Spans& spans_for(int size_index, int handle, const plat::Surface& pic) {
  Spans& sp = g_spans[size_index];
  if (sp.handle == handle && sp.w == pic.w && sp.h == pic.h) return sp;
  sp.handle = handle;
  sp.w = pic.w;
  sp.h = pic.h;
  const int s = kCellSize[size_index];
  const int per_row = kFontPicWidth / s;
  const int cells = per_row * kKnownRows[size_index];
  for (int k = 0; k < cells; ++k)
    for (int v = 0; v < s; ++v) {
      const int x0 = (k % per_row) * s, y = (k / per_row) * s + v;
      int lo = s, hi = 0;
      if (y < pic.h) {
        const uint32_t* row = pic.row(y);
        for (int u = 0; u < s && x0 + u < pic.w; ++u)
          if (!plat::is_key_transparent(row[x0 + u])) {
            lo = std::min(lo, u);
            hi = u + 1;
          }
      }
      sp.lo[size_t(k * 32 + v)] = uint8_t(hi > 0 ? lo : 0);
      sp.hi[size_t(k * 32 + v)] = uint8_t(hi);
    }
  return sp;
}

// One cell drawn with colour-key transparency, only over its rows' spans.
void draw_cell_keyed(const plat::Surface& pic, const Spans& sp, int cell, int cx, int cy, int s,
                     plat::Surface& dst, int64_t px, int64_t py) {
  const int v0 = int(std::max<int64_t>(0, -py));
  const int v1 = int(std::min<int64_t>(s, dst.h - py));
  const int u_lo = int(std::max<int64_t>(0, -px));
  const int u_hi = int(std::min<int64_t>(s, dst.w - px));
  for (int v = v0; v < v1; ++v) {
    const int a = std::max<int>(sp.lo[size_t(cell * 32 + v)], u_lo);
    const int b = std::min<int>(sp.hi[size_t(cell * 32 + v)], u_hi);
    if (a >= b) continue;
    const uint32_t* sr = pic.row(cy + v) + cx;
    uint32_t* dr = dst.row(int(py) + v) + px;
    for (int u = a; u < b; ++u) {
      const uint32_t p = sr[u];
      dr[u] = plat::is_key_transparent(p) ? dr[u] : (p | 0xFF000000u);
    }
  }
}

// Draws the characters of text, then a space if `space`. The pen advances one
// cell per character, drawn or not.
void draw_chars(int size_index, int slot, int x, int y, std::string_view text, bool space,
                bool keyed) {
  const int handle = cl::run().lib->fonts[size_index][slot];
  if (handle == 0) return;
  const plat::Surface* pic = plat::sprite_surface(handle);
  if (pic == nullptr) return;
  plat::Surface& dst = plat::current_buffer();
  if (plat::is_unseen(dst)) return;  // a seek's unseen frame
  const int s = kCellSize[size_index];
  const int per_row = kFontPicWidth / s;
  const int last_row = kKnownRows[size_index] - 1;
  if (int64_t(y) >= dst.h || int64_t(y) + s <= 0) return;
  const Spans* sp = keyed ? &spans_for(size_index, handle, *pic) : nullptr;
  const size_t n = text.size() + (space ? 1 : 0);
  int64_t pen = x;
  for (size_t i = 0; i < n; ++i, pen += s) {
    if (pen >= dst.w) break;  // this and every later character lie right of the buffer
    if (pen + s <= 0) continue;
    const int k = upper(i < text.size() ? uint8_t(text[i]) : uint8_t(' ')) - 32;
    if (k < 0) continue;
    const int r = std::min(k / per_row, last_row);
    const int col = k - r * per_row;  // past the last known row: 320 or more, outside the font
    if (sp != nullptr && col < per_row)
      draw_cell_keyed(*pic, *sp, r * per_row + col, col * s, r * s, s, dst, pen, y);
    else
      detail::blit(*pic, col * s, r * s, s, s, dst, int(pen), y, keyed);
  }
}

}  // namespace

void load_font(int size_index, int slot, const uint8_t* data, size_t size) {
  if (!valid(size_index, slot)) return;
  release_font(size_index, slot);
  g_spans[size_index].handle = 0;  // a new sprite may get a freed handle back
  if (data == nullptr || size == 0) return;
  cl::run().lib->fonts[size_index][slot] = plat::sprite_load(data, size);
}

void release_font(int size_index, int slot) {
  if (!valid(size_index, slot)) return;
  int& h = cl::run().lib->fonts[size_index][slot];
  if (h != 0) {
    plat::sprite_free(h);
    h = 0;
  }
}

void build_font(int size_index) {
  if (size_index < 0 || size_index > 2) return;
  const image::Block b = kFontBlock[size_index];
  const uint8_t* area = cl::run().image.area(b, 8);
  const uint32_t slot_size = cl::run().image.block_size(b);
  const uint32_t area_size = slot_size < 8 ? 0 : std::min(kFontArea[size_index], slot_size - 8);
  image::Content c = image::open_payload(area, area_size, area_size, kFontName[size_index],
                                         image::block_kind(b), kFontField[size_index]);
  release_font(size_index, 0);
  if (!c.ok || c.data == nullptr) return;  // open_payload has warned
  // An area of zeros is a demo without a font of this size: nothing to say.
  size_t used = c.size;
  while (used > 0 && c.data[used - 1] == 0) --used;
  if (used == 0) return;
  load_font(size_index, 0, c.data, c.size);
  image::release_content(c);
  if (cl::run().lib->fonts[size_index][0] == 0)
    plat::warn(image::block_kind(b), kFontField[size_index],
               std::string(kFontName[size_index]) + ": the picture cannot be decoded (" +
                   plat::last_picture_error() + "); its texts stay invisible");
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

bool strip_text_covers(int size_index, int slot, int x, std::string_view text, bool append_space,
                       const plat::Surface& strip) {
  if (size_index < 1 || !valid(size_index, slot)) return false;
  const int handle = cl::run().lib->fonts[size_index][slot];
  const plat::Surface* pic = handle ? plat::sprite_surface(handle) : nullptr;
  const int s = kCellSize[size_index];
  const size_t n = text.size() + (append_space ? 1 : 0);
  if (pic == nullptr || x > 0 || strip.h > s || int64_t(x) + int64_t(n) * s < strip.w) return false;
  const int per_row = kFontPicWidth / s;
  const int last_row = kKnownRows[size_index] - 1;
  int64_t pen = x;
  for (size_t i = 0; i < n && pen < strip.w; ++i, pen += s) {
    if (pen + s <= 0) continue;
    const int k = upper(i < text.size() ? uint8_t(text[i]) : uint8_t(' ')) - 32;
    if (k < 0) return false;  // not drawn: the cell keeps what it held
    const int r = std::min(k / per_row, last_row);
    const int col = k - r * per_row;
    if (col >= per_row || int64_t(col + 1) * s > pic->w || int64_t(r + 1) * s > pic->h)
      return false;  // outside the font picture: cut
  }
  return true;
}

}  // namespace cl::fx::text
