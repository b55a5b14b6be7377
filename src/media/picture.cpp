// Picture decoding (PNG through libpng, BMP through our reader in bmp.cpp) and
// PNG encoding. Every read is bounded by the bytes handed in; pictures over
// 16384 x 16384 or 64 Mpixels are refused before any pixel memory is taken.
#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "media/bmp.h"
#include "media/picture.h"
#include "platform/platform.h"

static_assert(std::endian::native == std::endian::little,
              "surface pixels are written as B, G, R, A bytes");

namespace cl::plat {
namespace {

thread_local std::string g_last_error;
PictureObserver g_observer;

bool size_ok(int64_t w, int64_t h) {
  return w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide &&
         w * h <= kMaxPicturePixels;
}

// Whether the pixels of a w x h picture fit in what is left of the content
// budget (they are taken from it when the picture becomes a sprite).
// Without a reason: plain C data only, as the PNG reader long-jumps.
thread_local int64_t g_over_w = 0, g_over_h = 0;  // the last picture refused by it
bool budget_ok(int64_t w, int64_t h) {
  const uint64_t need = uint64_t(w) * uint64_t(h) * 4;
  if (need <= content_budget() - std::min(content_budget(), content_in_use())) return true;
  g_over_w = w;
  g_over_h = h;
  return false;
}
constexpr const char* kOverBudget = "would pass the budget for decoded content";

// ---------------------------------------------------------------------------
// PNG
// ---------------------------------------------------------------------------

struct PngIo {
  const uint8_t* data;
  size_t size;
  size_t pos;
  char message[160];
};

[[noreturn]] void png_fail(png_structp png, png_const_charp msg) {
  auto* io = static_cast<PngIo*>(png_get_error_ptr(png));
  if (io) std::snprintf(io->message, sizeof io->message, "%s", msg ? msg : "error");
  png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

// libpng's own buffers (a chunk's data, rows, the inflate state) never need
// more than this for a picture we accept, but libpng allocates a chunk's
// buffer from the length in its header before reading the data: a 1 KB file
// claiming a 2 GB chunk took 2 GB. Such a request fails instead, which libpng
// turns into an error (or skips the ancillary chunk).
constexpr png_alloc_size_t kPngMaxAlloc = 17u << 20;

png_voidp png_alloc(png_structp, png_alloc_size_t n) {
  return n > kPngMaxAlloc ? nullptr : std::malloc(n);
}
void png_release(png_structp, png_voidp p) { std::free(p); }

void png_read_bytes(png_structp png, png_bytep out, png_size_t n) {
  auto* io = static_cast<PngIo*>(png_get_io_ptr(png));
  if (n > io->size - io->pos) png_error(png, "file is cut short");
  std::memcpy(out, io->data + io->pos, n);
  io->pos += n;
}

// Only plain C data lives across the setjmp; the pixel and row vectors belong
// to the caller, so a long jump skips no destructor.
bool decode_png(const uint8_t* data, size_t size, Surface& out, std::vector<png_bytep>& rows,
                std::string& why) {
  PngIo io{data, size, 0, {0}};
  png_structp png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &io, png_fail,
                                             png_ignore_warning, nullptr, png_alloc, png_release);
  if (!png) {
    why = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    why = "out of memory";
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    why = std::string("PNG: ") + io.message;
    return false;
  }
  png_set_read_fn(png, &io, png_read_bytes);
  png_set_user_limits(png, kMaxPictureSide, kMaxPictureSide);
  png_set_chunk_malloc_max(png, 16u << 20);
  png_read_info(png, info);

  png_uint_32 w = 0, h = 0;
  int depth = 0, ctype = 0, interlace = 0;
  png_get_IHDR(png, info, &w, &h, &depth, &ctype, &interlace, nullptr, nullptr);
  if (!size_ok(w, h)) png_error(png, "picture too large");
  if (!budget_ok(w, h)) png_error(png, kOverBudget);
  {
    // Deflate expands at most about 1032:1, so a picture whose rows need more
    // raw bytes than the file could hold is damaged: refuse it before the
    // pixel buffer is allocated, not after reading past its data.
    const int channels = (ctype == PNG_COLOR_TYPE_PALETTE)      ? 1
                         : (ctype == PNG_COLOR_TYPE_GRAY)       ? 1
                         : (ctype == PNG_COLOR_TYPE_GRAY_ALPHA) ? 2
                         : (ctype == PNG_COLOR_TYPE_RGB)        ? 3
                                                                : 4;
    const uint64_t row_bytes = 1 + (uint64_t(w) * uint64_t(channels) * uint64_t(depth) + 7) / 8;
    // Areas are zero-padded after their file, and a PNG ends in a non-zero CRC:
    // only the bytes up to the last non-zero one can carry picture data.
    size_t used = size;
    while (used > 0 && data[used - 1] == 0) --used;
    if (row_bytes * uint64_t(h) > uint64_t(used) * 1032u + 65536u)
      png_error(png, "picture data too short for its size");
  }

  png_set_expand(png);  // palette, low-depth grey and tRNS to 8-bit channels + alpha
  png_set_scale_16(png);
  if (!(ctype & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_filler(png, 0xFF, PNG_FILLER_AFTER);  // no effect when alpha is present
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(w) * 4) png_error(png, "unexpected row layout");

  bool got = true;
  try {
    out.px.resize(size_t(w) * size_t(h));
    rows.resize(h);
  } catch (const std::bad_alloc&) {
    got = false;
  }
  if (!got) png_error(png, "out of memory");
  out.w = int(w);
  out.h = int(h);
  for (png_uint_32 y = 0; y < h; ++y)
    rows[y] = reinterpret_cast<png_bytep>(out.px.data() + size_t(y) * w);
  png_read_image(png, rows.data());
  // The trailing chunks are not read: a damaged tail after complete pixels
  // does not spoil the picture.
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// ---------------------------------------------------------------------------
// BMP
// ---------------------------------------------------------------------------

uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// Uncompressed 16- or 32-bit BITFIELDS pictures whose masks bmp.cpp's layouts
// do not cover (fields that do not sit on byte bounds, unusual orders).
bool decode_bmp_bitfields(const uint8_t* data, size_t size, Surface& out) {
  if (size < 70) return false;
  const uint32_t off = rd32(data + 10), header = rd32(data + 14);
  const int64_t w = int32_t(rd32(data + 18)), h0 = int32_t(rd32(data + 22));
  const unsigned bpp = rd16(data + 28);
  const uint32_t compression = rd32(data + 30);
  if (header < 40 || (compression != 3 && compression != 6) || (bpp != 16 && bpp != 32))
    return false;
  const int64_t h = h0 < 0 ? -h0 : h0;
  if (!size_ok(w, h)) return false;
  const bool has_a = header >= 56 || compression == 6;
  uint32_t mask[4] = {rd32(data + 54), rd32(data + 58), rd32(data + 62),
                      has_a ? rd32(data + 66) : 0u};
  if (bpp == 16)
    for (uint32_t& m : mask) m &= 0xFFFFu;
  const size_t stride = size_t((w * bpp + 31) / 32) * 4;
  if (off > size || stride * size_t(h) > size - off) return false;
  int shift[4];
  uint32_t top[4];
  for (int c = 0; c < 4; ++c) {
    shift[c] = mask[c] ? std::countr_zero(mask[c]) : 0;
    top[c] = mask[c] >> shift[c];
  }
  out.w = int(w);
  out.h = int(h);
  out.px.resize(size_t(w) * size_t(h));
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t* row = data + off + stride * size_t(h0 < 0 ? y : h - 1 - y);
    uint32_t* dst = out.row(int(y));
    for (int64_t x = 0; x < w; ++x) {
      const uint32_t v = bpp == 32 ? rd32(row + 4 * x) : rd16(row + 2 * x);
      uint32_t ch[4];
      for (int c = 0; c < 4; ++c)
        ch[c] = top[c] ? uint32_t((uint64_t((v & mask[c]) >> shift[c]) * 255 + top[c] / 2) / top[c])
                       : (c == 3 ? 255u : 0u);
      dst[x] = ch[3] << 24 | ch[0] << 16 | ch[1] << 8 | ch[2];
    }
  }
  return true;
}

bool decode_bmp(const uint8_t* data, size_t size, Surface& out, std::string& why) {
  if (size < 26) {
    why = "BMP: file is cut short";
    return false;
  }
  const uint32_t header = rd32(data + 14);
  int64_t w, h;
  uint32_t compression = 0;
  if (header == 12) {
    w = rd16(data + 18);
    h = rd16(data + 20);
  } else {
    if (size < 34 || header < 16) {
      why = "BMP: bad header";
      return false;
    }
    w = int32_t(rd32(data + 18));
    h = int32_t(rd32(data + 22));
    compression = rd32(data + 30);
  }
  if (h < 0) h = -h;
  if (!size_ok(w, h)) {
    why = "BMP: bad or too large size";
    return false;
  }
  if (!budget_ok(w, h)) {
    why = kOverBudget;
    return false;
  }
  {
    // Uncompressed rows must all be in the file (a little slack for files
    // that end a row early): refuse a size claim before any pixels are made.
    const uint32_t bpp = header == 12 ? rd16(data + 24) : rd16(data + 28);
    if ((compression == 0 || compression == 3) && bpp >= 1 && bpp <= 32) {
      const uint64_t stride = ((uint64_t(w) * bpp + 31) / 32) * 4;
      if (stride * uint64_t(h) > uint64_t(size) * 2 + 4096) {
        why = "BMP: picture data too short for its size";
        return false;
      }
    }
  }
  if (media::decode_bmp_layouts(data, size, out, why)) return true;
  out = Surface{};
  if (decode_bmp_bitfields(data, size, out)) {
    why.clear();
    return true;
  }
  out = Surface{};
  why = "BMP: " + why;
  return false;
}

// ---------------------------------------------------------------------------
// PNG encoding
// ---------------------------------------------------------------------------

struct PngSink {
  std::vector<uint8_t>* out;
  char message[160];
};

void png_write_bytes(png_structp png, png_bytep in, png_size_t n) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), in, in + n);
}

void png_flush_nothing(png_structp) {}

// `fast`: the fastest deflate level without row filters. Rendered frames are
// mostly flat colour and repeated rows, which that compresses about as well
// as the default settings at a fifth of the time (writing many frames is bound
// by it); pictures made to go into an image keep the tighter default.
bool encode(const Surface& s, std::vector<uint8_t>& out, bool keep_alpha,
            std::vector<png_const_bytep>& rows, bool fast) {
  PngSink sink{&out, {0}};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_fail, png_ignore_warning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, png_write_bytes, png_flush_nothing);
  png_set_IHDR(png, info, png_uint_32(s.w), png_uint_32(s.h), 8,
               keep_alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, fast ? 1 : 6);
  if (fast) png_set_filter(png, 0, PNG_FILTER_NONE);
  png_write_info(png, info);
  png_set_bgr(png);
  if (!keep_alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  rows.resize(size_t(s.h));
  for (int y = 0; y < s.h; ++y) rows[size_t(y)] = reinterpret_cast<png_const_bytep>(s.row(y));
  png_write_image(png, const_cast<png_bytepp>(rows.data()));
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

namespace gfx {

bool decode_picture_why(const uint8_t* data, size_t size, Surface& out, std::string& why) {
  out = Surface{};
  why.clear();
  bool ok = false;
  if (!data || size < 8) {
    why = "picture is empty or cut short";
  } else if (png_sig_cmp(data, 0, 8) == 0) {
    std::vector<png_bytep> rows;
    ok = decode_png(data, size, out, rows, why);
  } else if (data[0] == 'B' && data[1] == 'M') {
    try {
      ok = decode_bmp(data, size, out, why);
    } catch (const std::bad_alloc&) {
      why = "BMP: out of memory";
    }
  } else {
    why = "not a PNG or BMP picture";
  }
  if (!ok) {
    out = Surface{};
    // A picture over the budget is named with its size and the budget.
    if (why.find(kOverBudget) != std::string::npos)
      why = "a picture of " + std::to_string(g_over_w) + " x " + std::to_string(g_over_h) +
            " would pass the " + content_budget_text() + " budget for decoded content";
    g_last_error = why;
    return false;
  }
  out.keyed = true;
  out.has_alpha = false;
  for (uint32_t p : out.px)
    if (p < 0xFF000000u) {
      out.has_alpha = true;
      break;
    }
  if (g_observer) g_observer(data, size, out);
  return true;
}

}  // namespace gfx

void set_picture_observer(PictureObserver f) { g_observer = std::move(f); }

bool decode_picture(const uint8_t* data, size_t size, Surface& out) {
  std::string why;
  return gfx::decode_picture_why(data, size, out, why);
}

const std::string& last_picture_error() { return g_last_error; }

namespace {

bool encode_checked(const Surface& s, std::vector<uint8_t>& out, bool keep_alpha, bool fast) {
  out.clear();
  if (s.w <= 0 || s.h <= 0 || s.px.size() != size_t(s.w) * size_t(s.h)) return false;
  std::vector<png_const_bytep> rows;
  if (!encode(s, out, keep_alpha, rows, fast)) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

bool encode_png(const Surface& s, std::vector<uint8_t>& out, bool keep_alpha) {
  return encode_checked(s, out, keep_alpha, false);
}

bool write_png(const std::string& path, const Surface& s) {
  std::vector<uint8_t> bytes;
  if (!encode_checked(s, bytes, false, true)) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace cl::plat
