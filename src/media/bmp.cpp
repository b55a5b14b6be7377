// BMP reading. The rules below are the ones the player has always applied to
// BMP files, kept bit for bit: which headers, depths and channel layouts are
// read, how a file that ends early or holds a bad palette index is refused,
// and how channels narrower than 8 bits are widened (scaled, rounded down).
//
// The file is read as a stream: a field that runs past the end reads the
// bytes that are there (the rest zero), and positions are clamped to the file.
#include "media/bmp.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace cl::media {
namespace {

constexpr uint32_t kRgb = 0, kRle8 = 1, kRle4 = 2, kBitfields = 3;
constexpr const char* kReadError = "Error reading from datastream";

struct Stream {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  // Copies what is left of n bytes; the count copied.
  size_t read(void* dst, size_t n) {
    const size_t k = std::min(n, size - pos);
    if (k) std::memcpy(dst, data + pos, k);
    pos += k;
    return k;
  }
  uint16_t le16() {
    uint8_t b[2] = {0, 0};
    read(b, 2);
    return uint16_t(b[0] | b[1] << 8);
  }
  uint32_t le32() {
    uint8_t b[4] = {0, 0, 0, 0};
    read(b, 4);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  }
  void seek(int64_t p) { pos = size_t(std::clamp<int64_t>(p, 0, int64_t(size))); }
};

// The pixel layout a file is read into: a palette of 8-bit indices, or packed
// pixels of 1 to 4 bytes with R, G, B, A masks.
struct Layout {
  int bytes = 0;
  bool indexed = false;
  uint32_t mask[4] = {0, 0, 0, 0};
  bool rgb565 = false;  // red 5, green 6, blue 5 bits from the top: its own green widening
};

struct Masks {
  uint32_t r, g, b, a;
  bool operator==(const Masks&) const = default;
};

constexpr Masks k16[] = {
    {0x7C00, 0x03E0, 0x001F, 0x0000}, {0x001F, 0x03E0, 0x7C00, 0x0000},
    {0x0F00, 0x00F0, 0x000F, 0xF000}, {0xF000, 0x0F00, 0x00F0, 0x000F},
    {0x000F, 0x00F0, 0x0F00, 0xF000}, {0x00F0, 0x0F00, 0xF000, 0x000F},
    {0x7C00, 0x03E0, 0x001F, 0x8000}, {0xF800, 0x07C0, 0x003E, 0x0001},
    {0x001F, 0x03E0, 0x7C00, 0x8000}, {0x003E, 0x07C0, 0xF800, 0x0001},
    {0xF800, 0x07E0, 0x001F, 0x0000}, {0x001F, 0x07E0, 0xF800, 0x0000},
};
constexpr Masks k32[] = {
    {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00000000},
    {0x000000FF, 0x0000FF00, 0x00FF0000, 0x00000000},
    {0xFF000000, 0x00FF0000, 0x0000FF00, 0x00000000},
    {0x0000FF00, 0x00FF0000, 0xFF000000, 0x00000000},
    {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
    {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF},
    {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
    {0x0000FF00, 0x00FF0000, 0xFF000000, 0x000000FF},
    {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
};

void set(Layout& l, int bytes, Masks m) {
  l.bytes = bytes;
  l.mask[0] = m.r, l.mask[1] = m.g, l.mask[2] = m.b, l.mask[3] = m.a;
}

// The layout for a depth and its masks; false for one we do not read.
bool pick_layout(unsigned bpp, Masks m, Layout& l) {
  switch (bpp) {
    case 8:
      if (m.r == 0) {
        l.bytes = 1;
        l.indexed = true;
        return true;
      }
      if (m == Masks{0xE0, 0x1C, 0x03, 0}) {
        set(l, 1, m);
        return true;
      }
      return false;
    case 12:
      if (m.r == 0) m = {0x0F00, 0x00F0, 0x000F, 0};
      if (m == Masks{0x0F00, 0x00F0, 0x000F, 0} || m == Masks{0x000F, 0x00F0, 0x0F00, 0}) {
        set(l, 2, m);
        return true;
      }
      return false;
    case 15:
    case 16:
      if (m.r == 0) m = bpp == 15 ? Masks{0x7C00, 0x03E0, 0x001F, 0} : k16[10];
      for (const Masks& k : k16)
        if (m == k) {
          set(l, 2, m);
          l.rgb565 = m == k16[10];
          return true;
        }
      return false;
    case 24:
      if (m.r == 0 || m.r == 0x00FF0000) {
        set(l, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0});
        return true;
      }
      if (m.r == 0x000000FF) {
        set(l, 3, {0x000000FF, 0x0000FF00, 0x00FF0000, 0});
        return true;
      }
      return false;
    case 32:
      if (m.r == 0) {
        set(l, 4, k32[0]);
        return true;
      }
      for (const Masks& k : k32)
        if (m == k) {
          set(l, 4, m);
          return true;
        }
      return false;
    default: return false;
  }
}

// A channel value of `bits` bits widened to 8: narrower channels are scaled
// to 0..255 and rounded down, wider ones keep their top 8.
uint32_t widen(uint32_t v, int bits) {
  return bits >= 8 ? (v >> (bits - 8)) & 0xFF : v * 255 / ((1u << bits) - 1);
}

// Run-length data into the index buffer: rows go upwards from the bottom one;
// pixels outside the buffer are dropped. False when the data ends before the
// end-of-picture mark.
bool read_rle(Stream& in, std::vector<uint8_t>& buf, int64_t pitch, int64_t h, bool rle8) {
  const int64_t end = pitch * h;
  int64_t row = end - pitch, ofs = 0;
  auto put = [&](uint8_t v) {
    const int64_t at = row + ofs++;
    if (at >= 0 && at < end) buf[size_t(at)] = v;
  };
  uint8_t ch = 0, px = 0;
  for (;;) {
    if (!in.read(&ch, 1)) return false;
    if (ch) {
      if (!in.read(&px, 1)) return false;
      if (rle8) {
        do put(px);
        while (--ch);
      } else {
        const uint8_t hi = px >> 4, lo = px & 0x0F;
        for (;;) {
          put(hi);
          if (!--ch) break;
          put(lo);
          if (!--ch) break;
        }
      }
      continue;
    }
    if (!in.read(&ch, 1)) return false;
    switch (ch) {
      case 0:  // end of line
        ofs = 0;
        row -= pitch;
        break;
      case 1:  // end of picture
        return true;
      case 2:  // delta
        if (!in.read(&ch, 1)) return false;
        ofs += ch;
        if (!in.read(&ch, 1)) return false;
        row -= int64_t(ch) * pitch;
        break;
      default: {  // ch literal pixels, padded to an even byte count
        bool pad;
        if (rle8) {
          pad = ch & 1;
          do {
            if (!in.read(&px, 1)) return false;
            put(px);
          } while (--ch);
        } else {
          pad = ((ch + 1) >> 1) & 1;
          for (;;) {
            if (!in.read(&px, 1)) return false;
            put(px >> 4);
            if (!--ch) break;
            put(px & 0x0F);
            if (!--ch) break;
          }
        }
        if (pad && !in.read(&ch, 1)) return false;
        break;
      }
    }
  }
}

}  // namespace

bool decode_bmp_layouts(const uint8_t* data, size_t size, gfx::Surface& out, std::string& why) {
  Stream in{data, size};
  uint8_t magic[2] = {0, 0};
  if (in.read(magic, 2) != 2) {
    why = kReadError;
    return false;
  }
  if (magic[0] != 'B' || magic[1] != 'M') {
    why = "File is not a Windows BMP file";
    return false;
  }
  in.le32();
  in.le16();
  in.le16();
  const uint32_t bits_at = in.le32();
  const uint32_t header = in.le32();
  int32_t w = 0, h = 0;
  unsigned bpp = 0;
  uint32_t compression = 0, colours = 0;
  Masks m{0, 0, 0, 0};
  if (header == 12) {  // OS/2 1.x
    w = in.le16();
    h = in.le16();
    in.le16();
    bpp = in.le16();
  } else if (header >= 40) {
    w = int32_t(in.le32());
    h = int32_t(in.le32());
    in.le16();
    bpp = in.le16();
    compression = in.le32();
    in.le32();
    in.le32();
    in.le32();
    colours = in.le32();
    in.le32();
    if (header != 64) {  // 64: OS/2 2.x, whose fields after these are skipped
      if (compression == kBitfields) {
        m.r = in.le32();
        m.g = in.le32();
        m.b = in.le32();
        if (header >= 56) m.a = in.le32();
      } else {
        if (header >= 52) in.pos = std::min(in.size, in.pos + 12);
        if (header >= 56) in.pos = std::min(in.size, in.pos + 4);
      }
    }
    const uint32_t read = uint32_t(in.pos - 14);
    if (header > read) in.seek(int64_t(in.pos) + (header - read));
  }
  if (w <= 0 || h == 0) {
    why = "BMP file with bad dimensions (" + std::to_string(w) + "x" + std::to_string(h) + ")";
    return false;
  }
  const bool top_down = h < 0;
  if (top_down) h = -h;

  int expand = 0;  // 1, 2 or 4: indices packed in bytes, read as 8-bit ones
  switch (bpp) {
    case 1:
    case 2:
    case 4:
      expand = int(bpp);
      bpp = 8;
      break;
    case 0:
    case 3:
    case 5:
    case 6:
    case 7: why = std::to_string(bpp) + "-bpp BMP images are not supported"; return false;
    default: break;
  }
  if (compression == kRgb) {
    m = {0, 0, 0, 0};
    if (bpp == 15 || bpp == 16) m = {0x7C00, 0x03E0, 0x001F, 0};
    if (bpp == 24) m = {0x00FF0000, 0x0000FF00, 0x000000FF, 0};
    if (bpp == 32) m = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
  }
  Layout lay;
  if (!pick_layout(bpp, m, lay)) {
    why = "Unknown pixel format";
    return false;
  }
  const int64_t pitch = (int64_t(w) * lay.bytes + 3) & ~int64_t(3);
  std::vector<uint8_t> buf(size_t(pitch) * size_t(h), 0);

  uint32_t pal[256];
  std::fill(pal, pal + 256, 0xFFFFFFFFu);
  if (lay.indexed) {
    in.seek(14 + int64_t(header));
    if (colours == 0 || colours > 256) colours = 256;
    for (uint32_t i = 0; i < colours; ++i) {
      uint8_t c[4] = {0xFF, 0xFF, 0xFF, 0xFF};
      in.read(&c[0], 1);
      in.read(&c[1], 1);
      in.read(&c[2], 1);
      if (header != 12) in.read(&c[3], 1);
      pal[i] = 0xFF000000u | uint32_t(c[2]) << 16 | uint32_t(c[1]) << 8 | c[0];
    }
    for (uint32_t i = colours; i < 256; ++i) pal[i] = 0;  // not in the palette
  }

  in.seek(int64_t(bits_at));
  if (compression == kRle8 || compression == kRle4) {
    if (!read_rle(in, buf, pitch, h, compression == kRle8)) {
      why = kReadError;
      return false;
    }
  } else {
    int64_t pad = 0;
    if (expand) {
      const int64_t packed = (int64_t(w) * expand + 7) / 8;
      pad = (4 - packed % 4) % 4;
    }
    for (int64_t r = 0; r < h; ++r) {
      uint8_t* row = buf.data() + size_t(top_down ? r : h - 1 - r) * size_t(pitch);
      if (expand) {
        uint8_t px = 0;
        for (int64_t i = 0; i < w; ++i) {
          if (i % (8 / expand) == 0 && !in.read(&px, 1)) {
            why = kReadError;
            return false;
          }
          row[i] = uint8_t(px >> (8 - expand));
          if (row[i] >= colours) {
            why = "A BMP image contains a pixel with a color out of the palette";
            return false;
          }
          px = uint8_t(px << expand);
        }
        in.pos = std::min(in.size, in.pos + size_t(pad));
      } else {
        if (in.read(row, size_t(pitch)) != size_t(pitch)) {
          why = kReadError;
          return false;
        }
        if (bpp == 8 && lay.indexed && colours < 256)
          for (int64_t i = 0; i < w; ++i)
            if (row[i] >= colours) {
              why = "A BMP image contains a pixel with a color out of the palette";
              return false;
            }
      }
    }
  }

  // To 0xAARRGGBB; alpha is kept only where the file can carry it.
  const bool keep_alpha = lay.mask[3] != 0 && compression != kRgb;
  int shift[4], bits[4];
  for (int c = 0; c < 4; ++c) {
    const uint32_t mk = lay.mask[c];
    shift[c] = mk ? __builtin_ctz(mk) : 0;
    bits[c] = mk ? __builtin_ctz(~(mk >> shift[c])) : 0;
  }
  out.w = w;
  out.h = h;
  out.px.assign(size_t(w) * size_t(h), 0);
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* row = buf.data() + size_t(y) * size_t(pitch);
    uint32_t* dst = out.row(int(y));
    for (int64_t x = 0; x < w; ++x) {
      uint32_t p;
      if (lay.indexed) {
        p = pal[row[x]];
      } else {
        const uint8_t* s = row + x * lay.bytes;
        uint32_t v = 0;
        for (int k = lay.bytes - 1; k >= 0; --k) v = v << 8 | s[k];
        uint32_t ch[4];
        for (int c = 0; c < 4; ++c)
          ch[c] =
              lay.mask[c] ? widen((v & lay.mask[c]) >> shift[c], bits[c]) : (c == 3 ? 255u : 0u);
        // 5-6-5 green: its top three bits scaled as a 6-bit value, the low three added as they are.
        if (lay.rgb565) ch[1] = (v & 0x0700) * 255 / 0x07E0 + ((v >> 5) & 7) * 4;
        p = ch[3] << 24 | ch[0] << 16 | ch[1] << 8 | ch[2];
      }
      dst[x] = keep_alpha ? p : (p | 0xFF000000u);
    }
  }
  return true;
}

}  // namespace cl::media
