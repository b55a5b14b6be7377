// copperline unpack: a demo image into a manifest and the files beside it,
// such that building the manifest gives the image back byte for byte.

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include "author/author.h"
#include "author/internal.h"
#include "image/fields.h"
#include "image/payload.h"
#include "platform/platform.h"

namespace cl::author {

namespace fs = std::filesystem;
using image::AreaKind;
using image::Block;
using image::FieldType;

namespace {

// Reads a little-endian word byte by byte, so p needs no alignment. The caller must know that four
// bytes are there.
uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Plain ASCII only: a newline, a tab or any UTF-8 byte makes it false. Empty input passes.
bool printable(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

// Escapes only the quote and the backslash, so control characters must be kept out beforehand: the
// version and inline texts go through printable first.
std::string quote(const std::string& s) {
  std::string o = "\"";
  for (char ch : s) {
    if (ch == '"' || ch == '\\') o += '\\';
    o += ch;
  }
  return o + "\"";
}

std::string fmt_float(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  // Only the sign of a NaN is written. Its other bits cannot be told in TOML, and where they
  // differ after a rebuild a patch carries them.
  if (std::isnan(f)) return std::signbit(f) ? "-nan" : "nan";
  if (std::isinf(f)) return f < 0 ? "-inf" : "inf";
  char buf[64];
#if defined(__EMSCRIPTEN__)
  // The editor page's library has no float to_chars: the fewest digits that
  // read back as the same float (the same value, written a little otherwise).
  for (int digits = 1; digits <= 9; ++digits) {
    std::snprintf(buf, sizeof buf, "%.*g", digits, double(f));
    if (std::strtof(buf, nullptr) == f) break;
  }
  std::string s(buf);
#else
  const auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string s(buf, r.ptr);
#endif
  // TOML takes digits alone for an integer, so 5 is written 5.0; 1e+20 already shows that it is a
  // float.
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

std::string fmt_field(const image::Field& f, uint32_t bits) {
  char buf[32];
  switch (f.type) {
    case FieldType::Switch:
      // A switch holding anything but 0 or 1 goes on to the integer form below, as a boolean would
      // lose its value.
      if (bits <= 1) return bits ? "true" : "false";
      break;
    case FieldType::Float: return fmt_float(bits);
    case FieldType::Colour:
      // Red is the lowest byte: 0x0080FF is written "#FF8000". With a bit set above the low 24 the
      // colour form would drop it, so the plain integer is used.
      if (bits <= 0xFFFFFF) {
        std::snprintf(buf, sizeof buf, "\"#%02X%02X%02X\"", bits & 255, (bits >> 8) & 255,
                      bits >> 16);
        return buf;
      }
      break;
    default: break;
  }
  // Written as signed, so 0xFFFFFFFF becomes -1.
  return std::to_string(int32_t(bits));
}

// Length of a file at the start of `p` that its own format tells, or 0.
size_t format_length(const uint8_t* p, size_t n) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 8 && std::memcmp(p, kPng, 8) == 0) {
    size_t at = 8;
    // A PNG chunk is a big-endian length, a type, the data and a checksum, so 12 bytes surround
    // the data. The walk ends past IEND; a chunk that would pass the end of the area gives 0.
    while (at + 12 <= n) {
      const uint64_t len =
          uint64_t(p[at]) << 24 | uint64_t(p[at + 1]) << 16 | uint64_t(p[at + 2]) << 8 | p[at + 3];
      const bool end = std::memcmp(p + at + 4, "IEND", 4) == 0;
      if (at + 12 + len > n) return 0;
      at += 12 + size_t(len);
      if (end) return at;
    }
    return 0;
  }
  if (n >= 6 && p[0] == 'B' && p[1] == 'M') {
    const uint32_t size = rd32(p + 2);
    return size <= n ? size : 0;
  }
  if (n >= 0x40 && p[0] == 'M' && p[1] == 'Z') {
    const uint32_t pe = rd32(p + 0x3C);
    // The sum is taken in 64 bits, because an offset near 4 GiB would wrap in 32 and pass the
    // test.
    if (uint64_t(pe) + 24 > n || std::memcmp(p + pe, "PE\0\0", 4) != 0) return 0;
    const uint32_t sections = uint32_t(p[pe + 6] | p[pe + 7] << 8);
    const uint32_t opt = uint32_t(p[pe + 20] | p[pe + 21] << 8);
    uint64_t table = uint64_t(pe) + 24 + opt, end = table + 40ull * sections;
    if (end > n) return 0;
    for (uint32_t s = 0; s < sections; ++s) {
      const uint8_t* e = p + table + 40ull * s;
      // A DLL's headers give no file length, so the end is the furthest end of a section's raw
      // data: its file offset at byte 20 plus its size at byte 16 of the 40-byte section header.
      end = std::max<uint64_t>(end, uint64_t(rd32(e + 20)) + rd32(e + 16));
    }
    return end <= n ? size_t(end) : 0;
  }
  return 0;
}

// Signatures in the content decide first; the kind of area matters only when none matches. Each
// test checks the length before comparing, so short content is allowed.
std::string extension(const uint8_t* p, size_t n, AreaKind kind) {
  auto at = [&](size_t off, const char* m) {
    return n >= off + std::strlen(m) && std::memcmp(p + off, m, std::strlen(m)) == 0;
  };
  if (at(0, "\x89PNG")) return ".png";
  if (at(0, "BM")) return ".bmp";
  if (at(0, "GIF8")) return ".gif";
  if (at(0, "RIFF") && at(8, "AVI ")) return ".avi";
  if (at(0, "MZ")) return ".dll";
  if (at(0, "Extended Module: ")) return ".xm";
  if (at(44, "SCRM")) return ".s3m";
  if (at(0, "IMPM")) return ".it";
  if (at(0, "PSID") || at(0, "RSID")) return ".sid";
  if (at(1080, "M.K.") || at(1080, "M!K!") || at(1080, "4CHN") || at(1080, "FLT4")) return ".mod";
  if (kind == AreaKind::Text || kind == AreaKind::Object) return ".txt";
  return ".bin";
}

// A result of 0 means that the whole area is zero.
size_t trimmed(const uint8_t* p, size_t n) {
  while (n > 0 && p[n - 1] == 0) --n;
  return n;
}

// The shortest prefix of the stream that still unpacks (0 when it does not).
size_t stream_needed(const uint8_t* area, size_t size) {
  if (size < 8) return 0;
  const uint32_t n = rd32(area + 4);
  // The size comes from the image, so it is checked before that much memory is allocated.
  if (n > image::kMaxUnpacked) return 0;
  std::vector<uint8_t> out(n);
  auto ok = [&](size_t s) { return image::unpack(area + 8, s, out.data(), n) == int64_t(n); };
  size_t hi = size - 8;
  if (!ok(hi)) return 0;
  size_t lo = 0;  // ok(lo) may be false; ok(hi) is true
  // Length 0 is tested by itself, so that in the search lo fails and hi works throughout. They
  // close in until hi is the shortest working length, given that longer prefixes work too: if 37
  // stream bytes are needed the result is 45, with the 8 bytes of tag and size.
  if (ok(0)) return 8;
  while (hi - lo > 1) {
    const size_t mid = lo + (hi - lo) / 2;
    (ok(mid) ? hi : lo) = mid;
  }
  return 8 + hi;
}

// Writes into the output folder and keeps the reason of a failure in error, which unpack_image
// looks at after its loop over the areas.
struct Writer {
  fs::path dir;
  std::string error;
  bool file(const std::string& name, const uint8_t* p, size_t n) {
    std::vector<uint8_t> v(p, p + n);
    return write_file_atomic((dir / name).string(), v, error);
  }
};

// TOML drops the newline right after the opening quotes, so the digits start on a line of their
// own. A line holds 48 bytes, 96 digits.
std::string hex_lines(const uint8_t* p, size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s = "'''\n";
  for (size_t i = 0; i < n; ++i) {
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
    if (i % 48 == 47 || i + 1 == n) s += '\n';
  }
  return s + "'''";
}

const char* block_at(uint32_t at) {
  // Searched from the last block down, so the first start not above the offset belongs to the
  // block that holds it. This relies on starts rising with the block number.
  for (int b = image::kBlockCount - 1; b >= 0; --b)
    if (at >= image::block_start(Block(b))) return image::block_kind(Block(b));
  return "DAT";
}

}  // namespace

// Writes each area's content as a file or inline text and each field as a manifest line, then
// builds the manifest and records as patches the bytes that came out different. A second build
// must equal the image. With repack it stops after the first manifest, as payloads packed anew
// need not have the old bytes. On failure, files already written stay in the folder.
bool unpack_image(const image::Image& img, const std::string& dir_name, const UnpackOptions& opt,
                  std::string& error) {
  Writer w;
  w.dir = dir_name;
  std::error_code ec;
  fs::create_directories(w.dir, ec);
  // The result of creating the folder is not used; what counts is that a folder is there, made now
  // or before.
  if (!fs::is_directory(w.dir)) {
    error = "cannot create folder " + dir_name;
    return false;
  }
  const std::vector<uint8_t>& orig = img.bytes;
  if (orig.size() < size_t(img.fin_offset) + 18) {
    error = "the image is truncated";
    return false;
  }
  auto block_ptr = [&](Block b) { return orig.data() + image::block_start(b); };
  // The logo area holds a movie, not a picture, when the movie switch is on.
  const image::Field& movie = *image::find_field("logo.movie");
  const bool logo_movie = rd32(block_ptr(movie.block) + movie.offset) != 0;

  std::string m;
  m += "# Copperline demo manifest, written by `copperline unpack`.\n"
       "# `copperline build demo.toml -o demo.img` turns it back into the image.\n"
       "# Areas name files beside this manifest; pack = true packs the file, false\n"
       "# stores it as it is, \"keep\" stores a packed payload (.zeva) unchanged.\n"
       "# packed = \"x.zeva\" keeps the packed original of an unpacked file while\n"
       "# the file matches its digest; an edited file is packed anew.\n"
       "# Pictures must decode as PNG or BMP; raw = true stores one unchecked.\n"
       "# Colours are \"#RRGGBB\" strings (or [r, g, b], or the raw integer).\n\n";

  // Layout version and FIN position.
  std::string version = img.version;
  const bool version_ok =
      printable(reinterpret_cast<const uint8_t*>(version.data()), version.size());
  if (!version_ok) version.assign(version.size(), '?');  // the exact bytes follow as a patch
  m += "[image]\n";
  m += "version = " + quote(version) + "\n";
  m += "fin_offset = " + std::to_string(img.fin_offset) +
       "  # bytes from the DAT tag to the FIN tag\n";

  std::map<std::string, int64_t> content_len;
  std::vector<std::string> area_lines;
  // Counts over the areas of all tables, not per table, because the budget is for the files
  // together.
  uint64_t unpacked_written = 0;

  for (const auto& t : image::tables()) {
    // The [image] table has no block of its own and was written above.
    if (t.block == Block::Count) continue;
    m += "\n[" + std::string(t.name) + "]  # " + t.note + "\n";
    const uint8_t* blk = block_ptr(t.block);

    // Areas first, so that the Length fields can compare with the content.
    std::string area_text;
    for (const auto& a : image::areas()) {
      if (std::strcmp(a.table, t.name) != 0) continue;
      const std::string key = std::string(a.table) + "." + a.key;
      const uint8_t* p = blk + a.offset;
      const size_t T = trimmed(p, a.size);
      std::string line, extra;
      // An area of zeros gets a comment line instead of a key, and its content counts as 0 bytes
      // for the Length fields.
      if (T == 0) {
        area_text += "# " + std::string(a.key) + ": empty (" + a.note + ", " +
                     std::to_string(a.size) + " bytes)\n";
        content_len[key] = 0;
        continue;
      }
      const bool is_text = a.kind == AreaKind::Text || a.kind == AreaKind::Object;
      const bool packed = a.packable && a.size >= 8 && std::memcmp(p, "ZEVA", 4) == 0;
      // Picture areas whose content the player cannot decode are marked raw,
      // so that build stores them as they are.
      const bool picture = a.kind == AreaKind::Picture || (a.kind == AreaKind::Logo && !logo_movie);
      auto raw_mark = [&](const uint8_t* data, size_t size) {
        plat::Surface pic;
        return picture && !plat::decode_picture(data, size, pic) ? std::string(", raw = true")
                                                                 : std::string();
      };
      if (packed) {
        const size_t need = stream_needed(p, a.size);
        // Zeros at the end may belong to the stream. If trimming leaves 40 bytes but unpacking
        // needs 43, then 43 are kept.
        const size_t L = std::max(T, need);
        image::Content c = image::open_payload(p, a.size, 0, "");
        // The unpacked files together stay within the budget for decoded
        // content: past it a payload is written as it is stored, packed.
        const bool over = c.ok && unpacked_written + c.size > plat::content_budget();
        if (over) {
          plat::warn(key + ": the unpacked files would pass " + plat::content_budget_text() +
                     " in all; this payload is written packed only");
          // Released here because the unpacked data will not be written; clearing ok sends the
          // area down the path that stores only the payload.
          image::release_content(c);
          c.packed = true;
          c.ok = false;
        }
        if (c.ok) unpacked_written += c.size;
        std::string plain_name;
        if (c.ok) plain_name = std::string(a.stem) + extension(c.data, c.size, a.kind);
        if (opt.repack && c.ok) {
          // A failed write leaves the loop over the areas; the check of w.error right after it
          // ends the unpacking.
          if (!w.file(plain_name, c.data, c.size)) break;
          line = std::string(a.key) + " = { file = " + quote(plain_name) + ", pack = true" +
                 raw_mark(c.data, c.size) + " }";
          content_len[key] = int64_t(c.size);
        } else {
          // The payload is kept as it is, and stands for the unpacked file
          // while the file keeps the digest recorded here.
          const std::string name = std::string(a.stem) + ".zeva";
          if (!w.file(name, p, L)) break;
          if (c.ok && !w.file(plain_name, c.data, c.size)) break;
          // The payload's head gives the unpacked size, so there is a length to compare even when
          // the payload could not be opened.
          content_len[key] = int64_t(rd32(p + 4));
          if (c.ok) {
            line = std::string(a.key) + " = { file = " + quote(plain_name) +
                   ", packed = " + quote(name) +
                   ", digest = " + quote(content_digest(c.data, c.size)) +
                   raw_mark(c.data, c.size) + " }";
            extra = "; " + name + " is used while " + plain_name +
                    " is unchanged, else it is packed anew";
          } else {
            // The picture was not decoded on this path, so it is marked raw without a test.
            line = std::string(a.key) + " = { file = " + quote(name) + ", pack = \"keep\"" +
                   (picture ? ", raw = true" : "") + " }";
            extra = over ? "; kept packed (the unpacked files reached the budget)"
                         : "; a damaged payload, kept as it is";
          }
        }
        image::release_content(c);
      } else if (is_text) {
        // A text ends at its first NUL; one that fills its area to the last
        // byte is read as all but that byte, which a patch keeps.
        size_t L = 0;
        while (L + 1 < a.size && p[L] != 0) ++L;
        // The NUL is not counted: "abc" and its NUL give 3.
        content_len[key] = int64_t(L);
        // Only short printable text goes inline. Object text gets a file whatever its length, and
        // so does text with line breaks, which quote does not escape.
        if (a.kind == AreaKind::Text && L <= 64 && printable(p, L)) {
          line =
              std::string(a.key) + " = " + quote(std::string(reinterpret_cast<const char*>(p), L));
        } else {
          const std::string name = std::string(a.stem) + ".txt";
          if (!w.file(name, p, L)) break;
          line = std::string(a.key) + " = { file = " + quote(name) +
                 (a.packable ? ", pack = false }" : " }");
        }
      } else {
        // Trimming can cut zeros that belong to the file. If 1000 bytes are left but the format
        // tells 1002, then 1002 are written.
        size_t L = std::max(T, format_length(p, a.size));
        // Music and movie sizes the header gives count as content too.
        if (const image::Field* size = image::length_field(a)) {
          const uint32_t n = rd32(blk + size->offset);
          // A stored size larger than the area is ignored, as reading that far would leave the
          // area.
          if (n <= a.size) L = std::max<size_t>(L, n);
        }
        const std::string name = std::string(a.stem) + extension(p, L, a.kind);
        if (!w.file(name, p, L)) break;
        content_len[key] = int64_t(L);
        line = std::string(a.key) + " = { file = " + quote(name) +
               (a.packable ? ", pack = false" : "") + raw_mark(p, L) + " }";
      }
      area_text += line + "  # " + a.note + extra + "\n";
    }
    if (!w.error.empty()) {
      error = w.error;
      return false;
    }

    for (const auto& f : image::fields()) {
      if (std::strcmp(f.table, t.name) != 0) continue;
      const uint32_t bits = rd32(blk + f.offset);
      std::string line = std::string(f.key) + " = " + fmt_field(f, bits);
      if (f.type == FieldType::Length) {
        int64_t autolen = content_len[std::string(f.table) + "." + f.length_of];
        // The Length field in the movie's block is compared with 0 when the movie is off, even
        // though the area may hold a picture.
        if (f.block == movie.block && !logo_movie) autolen = 0;
        // A length equal to the content's is written as a comment, so that build takes it from the
        // file and it follows an edit. With 5000 bytes of content, 5000 is commented out, while
        // 4999 stays as an explicit value.
        if (int64_t(int32_t(bits)) == autolen || uint32_t(autolen) == bits) line = "# " + line;
      }
      if (f.note) line += "  # " + std::string(f.note);
      m += line + "\n";
    }
    // The areas were worked out before the fields but are placed below them in the table.
    m += area_text;
  }

  const std::string manifest = (w.dir / "demo.toml").string();
  auto write_manifest = [&](const std::string& text) {
    return write_file_atomic(manifest, std::vector<uint8_t>(text.begin(), text.end()), error);
  };
  // The manifest has to be on disk first, because build_image reads it from there.
  if (!write_manifest(m)) return false;
  if (opt.repack) return true;

  // What the fields and files do not carry goes into patches.
  std::vector<uint8_t> rebuilt;
  if (!build_image(manifest, rebuilt, error)) {
    error = "the written manifest does not build: " + error;
    return false;
  }
  // A patch replaces bytes in place and cannot make up for a different length.
  if (rebuilt.size() != orig.size()) {
    error = "the image's length (" + std::to_string(orig.size()) + " bytes) cannot be rebuilt";
    return false;
  }
  std::string patches;
  for (size_t i = 0; i < orig.size();) {
    if (orig[i] == rebuilt[i]) {
      ++i;
      continue;
    }
    size_t end = i + 1, same = 0;
    // Differences with fewer than 16 equal bytes between them share one patch. If bytes 100 and
    // 110 differ, one patch covers 100 to 110, 11 bytes; if 100 and 117 differ, the 16 equal bytes
    // between end the first patch and 117 starts another.
    for (size_t j = end; j < orig.size() && same < 16; ++j) {
      if (orig[j] != rebuilt[j]) {
        end = j + 1;
        same = 0;
      } else {
        ++same;
      }
    }
    patches += "\n[[patch]]  # bytes no field or file above describes\n";
    patches += "block = \"" + std::string(block_at(uint32_t(i))) + "\"\n";
    patches += "at = " + std::to_string(i) + "  # bytes from the DAT tag\n";
    // The bytes are the original's, the equal ones inside the run included.
    patches += "hex = " + hex_lines(orig.data() + i, end - i) + "\n";
    i = end;
  }
  if (!patches.empty()) {
    m += patches;
    if (!write_manifest(m)) return false;
    // Built again with the patches in place, as the comparison below must judge the manifest in
    // its final form.
    if (!build_image(manifest, rebuilt, error)) {
      error = "the written manifest does not build: " + error;
      return false;
    }
  }
  if (rebuilt != orig) {
    error = "internal error: the written manifest does not rebuild the image";
    return false;
  }
  return true;
}

// Returns 0 on success, 1 when unpacking fails and 2 when the folder is refused before anything is
// written.
int run_unpack(const UnpackCommand& c, const image::Image& img) {
  const std::string& out = c.out;
  const UnpackOptions& opt = c.options;
  const bool force = c.force;
  {
    std::error_code ec;
    // Only an existing folder with something in it is refused; a missing or empty one passes.
    if (!force && std::filesystem::is_directory(out, ec) &&
        std::filesystem::directory_iterator(out, ec) != std::filesystem::directory_iterator()) {
      std::fprintf(
          stderr, "copperline unpack: %s\n",
          plat::terminal_safe(out + " already holds files; give --force to write into it").c_str());
      return 2;
    }
  }
  std::string err;
  const bool ok = unpack_image(img, out, opt, err);
  // Done on success and failure alike, since a failed write leaves the loop over the areas before
  // its release_content is reached.
  image::free_all_content();
  if (!ok) {
    std::fprintf(stderr, "copperline unpack: %s\n", plat::terminal_safe(err).c_str());
    return 1;
  }
  return 0;
}

}  // namespace cl::author
