// copperline build: a TOML manifest and the files beside it into a demo image.

#include "author/toml.h"  // toml++, with its repairs

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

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

// The words are chosen to follow "got" in the error messages.
const char* type_name(const toml::node& n) {
  switch (n.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a float";
    case toml::node_type::boolean: return "a boolean";
    case toml::node_type::table: return "a table";
    case toml::node_type::array: return "an array";
    default: return "a date or time";
  }
}

// State shared by the helpers during one build: where files may be read from, which ones were
// read, and the last error.
struct Ctx {
  std::string file;   // manifest path as given
  fs::path dir;       // folder the area files are read from
  fs::path real_dir;  // the same with every link resolved
  bool allow_outside = false;
  std::vector<std::string>* inputs = nullptr;  // files read, for the caller
  std::string error;
  std::string* out = nullptr;  // the caller's message, kept in step

  // Returns false in every case, so a caller can report and leave in one statement. The text reads
  // like "demo.toml: logo.movie: expected ...", and a later failure replaces an earlier one.
  bool fail(const std::string& key, const std::string& what) {
    error = file + ": " + key + ": " + what;
    if (out) *out = error;
    return false;
  }
};

// A begin line of 0 means the node has no source position, and then nothing is added to the
// message.
std::string line_of(const toml::node& n) {
  const auto& s = n.source();
  return s.begin.line ? " (line " + std::to_string(s.begin.line) + ")" : "";
}

// An integer that fits 32 bits: signed, or (`unsigned_ok`, for colours and
// byte positions) unsigned as well; stored as its low 32 bits.
bool get_u32(Ctx& c, const std::string& key, const toml::node& n, uint32_t& out,
             bool unsigned_ok = true) {
  if (!n.is_integer())
    return c.fail(key, std::string("expected an integer, got ") + type_name(n) + line_of(n));
  const int64_t v = n.as_integer()->get();
  // The range is checked on the 64-bit value, before the cast can drop bits. With unsigned_ok,
  // both -1 and 4294967295 are stored as 0xFFFFFFFF, while 4294967296 is refused; without it the
  // upper limit is 2147483647.
  if (v < INT32_MIN || v > (unsigned_ok ? int64_t(UINT32_MAX) : int64_t(INT32_MAX)))
    return c.fail(key, "value " + std::to_string(v) + " does not fit 32 bits" + line_of(n));
  out = uint32_t(v);
  return true;
}

bool is_hex(char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
}

// Turns one manifest value into the 32 bits stored for its field, whatever the type: integers as
// they are, floats as their bit pattern, colours with red in the low byte. On false the message is
// already set through c.
bool get_field(Ctx& c, const image::Field& f, const toml::node& n, uint32_t& bits) {
  const std::string key = std::string(f.table) + "." + f.key;
  switch (f.type) {
    case FieldType::Int:
    case FieldType::Length: return get_u32(c, key, n, bits, false);
    case FieldType::Switch:
      if (n.is_boolean()) {
        bits = n.as_boolean()->get() ? 1 : 0;
        return true;
      }
      // An integer given for a switch is kept unchanged, so 2 stays 2 and is not reduced to 1.
      if (n.is_integer()) return get_u32(c, key, n, bits, false);
      return c.fail(
          key, std::string("expected true, false or an integer, got ") + type_name(n) + line_of(n));
    case FieldType::Float: {
      double d;
      if (n.is_floating_point())
        d = n.as_floating_point()->get();
      else if (n.is_integer())
        d = double(n.as_integer()->get());
      else
        return c.fail(key, std::string("expected a number, got ") + type_name(n) + line_of(n));
      const float v = float(d);
      // Refuses a finite number that becomes infinite as a 32-bit float, such as 1e39. An infinity
      // or NaN written as such in the manifest passes.
      if (std::isfinite(d) && !std::isfinite(v))
        return c.fail(key,
                      "value " + std::to_string(d) + " does not fit a 32-bit float" + line_of(n));
      // The field takes the float's bit pattern, not a rounded integer: 1.0 becomes 0x3F800000.
      std::memcpy(&bits, &v, 4);
      return true;
    }
    case FieldType::Colour: {
      if (n.is_integer()) return get_u32(c, key, n, bits);
      if (n.is_string()) {
        const std::string s = n.as_string()->get();
        // The length and digit checks make sure that stoul below gets exactly six hex digits, so
        // it cannot throw.
        if (s.size() == 7 && s[0] == '#' && std::all_of(s.begin() + 1, s.end(), is_hex)) {
          const uint32_t v = uint32_t(std::stoul(s.substr(1), nullptr, 16));
          // For "#FF8000" v is 0xFF8000: red FF moves down to the low byte, green 80 stays in the
          // middle and blue 00 goes to the top, which gives 0x0080FF.
          bits = (v >> 16) | (v & 0xFF00) | (v & 0xFF) << 16;  // #RRGGBB to red in the low byte
          return true;
        }
        return c.fail(key, "colour \"" + s + "\" is not of the form \"#RRGGBB\"" + line_of(n));
      }
      if (const toml::array* a = n.as_array()) {
        uint32_t rgb[3];
        bool ok = a->size() == 3;
        // The size test before the loop guarantees that each element exists, and ok ends the loop
        // at the first bad one. So rgb is completely filled whenever ok is still true afterwards.
        for (size_t i = 0; ok && i < 3; ++i) {
          const toml::node* e = a->get(i);
          ok = e->is_integer() && e->as_integer()->get() >= 0 && e->as_integer()->get() <= 255;
          if (ok) rgb[i] = uint32_t(e->as_integer()->get());
        }
        if (!ok)
          return c.fail(key, "a colour array is [red, green, blue], each 0..255" + line_of(n));
        // The same layout as for the string form: [255, 128, 0] gives 0x0080FF.
        bits = rgb[0] | rgb[1] << 8 | rgb[2] << 16;
        return true;
      }
      return c.fail(key,
                    std::string("expected a colour (\"#RRGGBB\", [r, g, b] or an integer), got ") +
                        type_name(n) + line_of(n));
    }
  }
  return false;
}

// UTF-8 from the manifest as the image's single-byte text (Windows-1252).
bool to_ansi(Ctx& c, const std::string& key, const std::string& s, std::vector<uint8_t>& out) {
  std::string text;
  uint32_t bad = 0;
  if (!plat::utf8_to_cp1252(s, text, bad))
    return c.fail(key, "character outside Windows-1252 in the text; put such text in a file");
  out.assign(text.begin(), text.end());
  return true;
}

// True when `p` is `dir` or lies below it (both with links resolved).
bool inside(const fs::path& p, const fs::path& dir) {
  // An empty dir means that the manifest's folder could not be resolved. Nothing counts as inside
  // then, so files are read only with --allow-outside.
  if (dir.empty()) return false;
  auto q = p.begin();
  // Compares whole path components, not characters, so /work/demo2 is not taken to lie inside
  // /work/demo.
  for (auto d = dir.begin(); d != dir.end(); ++d, ++q)
    if (q == p.end() || *q != *d) return false;
  return true;
}

bool read_area_file(Ctx& c, const std::string& key, const std::string& name,
                    std::vector<uint8_t>& out) {
  std::error_code ec;
  // Links are followed first: a name or a link that leads out of the
  // manifest's folder counts as outside.
  const fs::path p = fs::canonical(c.dir / name, ec);
  if (ec) return c.fail(key, "file '" + name + "' not found beside the manifest");
  if (!c.allow_outside && !inside(p, c.real_dir))
    return c.fail(key, "file '" + name +
                           "' lies outside the manifest's folder (links followed); "
                           "build --allow-outside reads it all the same");
  if (!fs::is_regular_file(p, ec)) return c.fail(key, "'" + name + "' is not a regular file");
  // Records the resolved path, which run_build later compares with the output so that a build does
  // not overwrite one of its own sources.
  if (c.inputs) c.inputs->push_back(p.string());
  const auto size = fs::file_size(p, ec);
  if (ec || size > 64u * 1024 * 1024)
    return c.fail(key, "file '" + name + "' cannot be read or is above 64 MiB");
  if (!read_whole_file(p.string(), out)) return c.fail(key, "cannot read file '" + name + "'");
  return true;
}

// Auto packs only content that is too large to store plain, and only where the area allows it.
// Keep means that the content already is a packed payload and is stored byte for byte.
enum class Pack { Auto, No, Yes, Keep };

// Fills one area. `content_len` receives the content's length for the Length
// fields (the unpacked size when packed).
// `picture`: the area holds a picture, so its content must decode as PNG or
// BMP unless the manifest marks it raw = true.
bool build_area(Ctx& c, const image::Area& a, const toml::node& n, image::Image& img,
                int64_t& content_len, bool picture) {
  const std::string key = std::string(a.table) + "." + a.key;
  // Decides what a bare string in the manifest means: for these kinds it is the content itself,
  // for the others it is the name of a file to read.
  const bool is_text = a.kind == AreaKind::Text || a.kind == AreaKind::Object;
  std::vector<uint8_t> data;
  Pack pack = Pack::Auto;
  bool raw = false;
  std::string what;  // how the content is named in messages

  if (n.is_string()) {
    const std::string s = n.as_string()->get();
    if (is_text) {
      if (!to_ansi(c, key, s, data)) return false;
      what = "text";
    } else {
      if (!read_area_file(c, key, s, data)) return false;
      what = "'" + s + "'";
    }
  } else if (const toml::table* t = n.as_table()) {
    const toml::node* file = nullptr;
    const toml::node* text = nullptr;
    const toml::node* packed = nullptr;  // the kept payload of an unpacked file ...
    const toml::node* digest = nullptr;  // ... and the file's digest when it was unpacked
    for (auto&& [k, v] : *t) {
      const std::string sub = key + "." + std::string(k.str());
      // For an area that cannot be packed these two keys fall through to the "unknown key" error
      // at the end of the chain.
      if ((k == "packed" || k == "digest") && a.packable) {
        if (!v.is_string())
          return c.fail(sub, std::string("expected a string, got ") + type_name(v));
        (k == "packed" ? packed : digest) = &v;
      } else if (k == "file") {
        if (!v.is_string())
          return c.fail(sub, std::string("expected a file name, got ") + type_name(v));
        file = &v;
      } else if (k == "text" && is_text) {
        if (!v.is_string())
          return c.fail(sub, std::string("expected a string, got ") + type_name(v));
        text = &v;
      } else if (k == "raw" && !is_text) {
        if (!v.is_boolean()) return c.fail(sub, "expected true or false" + line_of(v));
        raw = v.as_boolean()->get();
      } else if (k == "pack") {
        if (v.is_boolean())
          pack = v.as_boolean()->get() ? Pack::Yes : Pack::No;
        else if (v.is_string() && v.as_string()->get() == "keep")
          pack = Pack::Keep;
        else
          return c.fail(sub, "expected true, false or \"keep\"" + line_of(v));
        // pack = false is still accepted here, since it asks for what happens to such an area
        // anyway.
        if (!a.packable && pack != Pack::No)
          return c.fail(sub, "this area is never unpacked by the player; it cannot be packed");
      } else {
        return c.fail(sub, "unknown key" + line_of(v));
      }
    }
    if (file && text) return c.fail(key, "give either file or text, not both");
    if ((packed || digest) && (!packed || !digest || !file))
      return c.fail(key, "packed and digest go together, with the unpacked file");
    if (packed && pack != Pack::Auto) return c.fail(key, "give either pack or packed, not both");
    if (file) {
      const std::string name = file->as_string()->get();
      if (!read_area_file(c, key, name, data)) return false;
      what = "'" + name + "'";
      if (packed) {
        // The kept payload stands for the file while the file is as unpack wrote it.
        const std::string kept = packed->as_string()->get();
        // When the digest still matches, data is replaced by the kept payload, so an unedited file
        // goes back into the image with its original packed bytes. An edited file stays in data
        // and is packed again.
        if (content_digest(data.data(), data.size()) == digest->as_string()->get()) {
          if (!read_area_file(c, key, kept, data)) return false;
          what = "'" + kept + "'";
          pack = Pack::Keep;
        } else {
          std::fprintf(stderr,
                       "copperline build: %s: %s changed since it was unpacked; packed anew\n",
                       key.c_str(), plat::terminal_safe(what).c_str());
          pack = Pack::Yes;
        }
      }
    } else if (text) {
      if (!to_ansi(c, key, text->as_string()->get(), data)) return false;
      what = "text";
    } else if (pack == Pack::Keep) {
      return c.fail(key, "pack = \"keep\" needs a file");
    }
  } else {
    return c.fail(key, std::string(is_text ? "expected a text or a table, got "
                                           : "expected a file name or a table, got ") +
                           type_name(n) + line_of(n));
  }

  // Plain content of a text area needs its NUL inside the area.
  const size_t plain_limit = is_text ? a.size - 1 : a.size;
  std::vector<uint8_t> stored;
  if (pack == Pack::Keep) {
    // A payload starts with 8 bytes, the magic "ZEVA" and the unpacked size, so anything shorter
    // cannot be one.
    if (data.size() < 8 || std::memcmp(data.data(), "ZEVA", 4) != 0)
      return c.fail(
          key, what + " is not a packed payload (pack = \"keep\" keeps a stored payload as it is)");
    stored = data;
    // The unpacked size is little-endian: bytes 00 10 00 00 mean 4096. Going through uint32_t
    // keeps a size with the top bit set positive.
    content_len = int64_t(uint32_t(data[4]) | uint32_t(data[5]) << 8 | uint32_t(data[6]) << 16 |
                          uint32_t(data[7]) << 24);
  } else {
    // For text this is the length without the closing NUL.
    content_len = int64_t(data.size());
    // For a packable 1000-byte area that is not text, 1000 bytes are stored plain and 1001 are
    // packed. An area that is not packable stays at No and meets the size check below instead.
    if (pack == Pack::Auto) pack = a.packable && data.size() > plain_limit ? Pack::Yes : Pack::No;
    // Empty content takes the plain branch even with pack = true, so the area is left all zero and
    // gets no payload header.
    if (pack == Pack::Yes && !data.empty()) {
      stored = image::pack_payload(data.data(), data.size());
      // Never write a payload that does not give the file back.
      std::vector<uint8_t> check(data.size());
      // The first 8 bytes are the payload header, which unpack does not take. Both the returned
      // length and the bytes must match the source.
      if (image::unpack(stored.data() + 8, stored.size() - 8, check.data(),
                        uint32_t(check.size())) != int64_t(check.size()) ||
          check != data)
        return c.fail(key, "internal error: the packed " + what + " does not unpack to the file");
    } else {
      // Plain content that begins with the magic could not be told from a payload in a packable
      // area, so the manifest has to say which one is meant.
      if (data.size() >= 4 && std::memcmp(data.data(), "ZEVA", 4) == 0 && a.packable)
        return c.fail(key,
                      what +
                          " starts with the packed-payload magic \"ZEVA\"; use pack = \"keep\" "
                          "to store it as a payload or pack = true to pack it");
      stored = data;
      if (stored.size() > plain_limit) {
        if (is_text)
          return c.fail(key, what + " is " + std::to_string(stored.size()) +
                                 " bytes, longer than its " + std::to_string(a.size) +
                                 "-byte area holds (at most " + std::to_string(plain_limit) +
                                 " and the closing NUL)");
        return c.fail(key, what + " is " + std::to_string(stored.size()) +
                               " bytes, more than its " + std::to_string(a.size) + "-byte area" +
                               (a.packable ? " (pack = true may make it fit)" : ""));
      }
    }
  }
  // This matters for payloads, new or kept, as plain content has already been held to plain_limit.
  // A payload may fill a text area to its last byte, because the NUL rule is for plain text only.
  if (stored.size() > a.size)
    return c.fail(key, what + " is " + std::to_string(stored.size()) +
                           " bytes after packing, more than its " + std::to_string(a.size) +
                           "-byte area");
  // Except for a kept payload, data still holds the unpacked content here, even if stored is
  // packed, so it can be decoded directly.
  if (picture && !raw && !data.empty()) {
    // A kept payload is checked by its unpacked content.
    std::vector<uint8_t> plain;
    const std::vector<uint8_t>* content = &data;
    if (pack == Pack::Keep) {
      // The size comes from the payload's own header, so the clamp limits the buffer to 64 MiB
      // whatever the header claims.
      plain.resize(size_t(std::clamp<int64_t>(content_len, 0, int64_t(64) << 20)));
      if (image::unpack(stored.data() + 8, stored.size() - 8, plain.data(),
                        uint32_t(plain.size())) != int64_t(plain.size()))
        return c.fail(key, what + " is a damaged packed payload; raw = true stores it unchecked");
      content = &plain;
    }
    // The decoded picture serves only as a test and is dropped; the image receives the stored
    // bytes.
    plat::Surface pic;
    if (!plat::decode_picture(content->data(), content->size(), pic))
      return c.fail(key, what + " is not a picture the player can show (" +
                             plat::last_picture_error() + "); raw = true stores it unchecked");
  }
  // The whole area is written, not just the content. The zeros behind it supply the closing NUL of
  // plain text and clear what the blank image had there.
  std::vector<uint8_t> slot(a.size, 0);
  if (!stored.empty()) std::memcpy(slot.data(), stored.data(), stored.size());
  img.put(a.block, a.offset, slot.data(), slot.size());
  return true;
}

// Whitespace is skipped anywhere, even between the two digits of a byte: "4F 0a" gives 4F 0A. On
// failure out may hold the bytes read so far.
bool parse_hex(const std::string& s, std::vector<uint8_t>& out) {
  out.clear();
  // Holds the first digit of a pair until the second arrives; -1 means that no digit is waiting.
  int hi = -1;
  for (char ch : s) {
    if (ch == ' ' || ch == '\n' || ch == '\t') continue;
    int v;
    if (!is_hex(ch)) return false;
    // The tests rely on the ASCII order of digits, then capitals, then small letters. For 'B' the
    // first two fail and the last gives 11.
    if (ch <= '9')
      v = ch - '0';
    else if (ch >= 'a')
      v = ch - 'a' + 10;
    else
      v = ch - 'A' + 10;
    if (hi < 0) {
      hi = v;
    } else {
      out.push_back(uint8_t(hi << 4 | v));
      hi = -1;
    }
  }
  // A digit still waiting means an odd count, so "4F0" is refused.
  return hi < 0;
}

}  // namespace

// With the default offset and version the library's blank image is returned as it is; otherwise
// the part behind the slots is rebuilt around the given values.
image::Image blank_image(uint32_t fin_offset, const std::string& version) {
  image::Image img = image::blank();
  if (fin_offset != image::kFinOffset || version != image::kVersion) {
    // Clears everything behind the slots first, so that nothing of the default ending remains when
    // the new marker lands at another offset.
    std::fill(img.bytes.begin() + image::kSlotsSize, img.bytes.end(), 0);
    // Leaves at least 18 bytes from the marker on, or more for a long version: 5 characters need 8
    // + 5 + 1 = 14, so 18 are kept, while 20 characters need 29.
    img.bytes.resize(
        std::max<size_t>(size_t(fin_offset) + 18, size_t(fin_offset) + 8 + version.size() + 1), 0);
    // Copies 8 bytes, the seven letters and the literal's NUL; the version follows directly
    // behind.
    std::memcpy(img.bytes.data() + fin_offset, "ZEVAFIN", 8);
    std::memcpy(img.bytes.data() + fin_offset + 8, version.data(), version.size());
    img.fin_offset = fin_offset;
    img.version = version;
  }
  return img;
}

// Works in a fixed order: check all keys, make the blank image, then areas, fields and patches,
// each able to rely on or override what came before. out is assigned only at the very end, so a
// failed build leaves it untouched.
bool build_image(const std::string& manifest_path, std::vector<uint8_t>& out, std::string& error,
                 const BuildOptions& opt) {
  Ctx c;
  c.out = &error;
  c.file = manifest_path;
  c.dir = fs::path(manifest_path).parent_path();
  // A bare name such as demo.toml has no parent path, and its files are then looked up in the
  // current folder.
  if (c.dir.empty()) c.dir = ".";
  c.allow_outside = opt.allow_outside;
  c.inputs = opt.inputs;
  {
    std::error_code dec;
    // The error code is not examined: on failure real_dir stays empty, which inside() treats as
    // "everything is outside".
    c.real_dir = fs::canonical(c.dir, dec);
  }

  toml::table root;
  std::error_code fec;
  if (!fs::is_regular_file(manifest_path, fec)) {
    error = manifest_path + ": cannot open the manifest";
    return false;
  }
  try {
    root = toml::parse_file(manifest_path);
  } catch (const toml::parse_error& e) {
    const auto& s = e.source();
    error = manifest_path + ":" + std::to_string(s.begin.line) + ":" +
            std::to_string(s.begin.column) + ": " + std::string(e.description());
    return false;
  }

  // Every key must be one the manifest knows.
  std::map<std::string, std::set<std::string>> known;
  // The bare lookup creates an empty set, so a table without any keys is still known.
  for (const auto& t : image::tables()) known[t.name];
  for (const auto& k : image::other_keys()) {
    const std::string_view name(k.name);
    // Drops the 6 characters of "image.", so "image.version" is entered as "version".
    if (name.starts_with("image.")) known["image"].insert(std::string(name.substr(6)));
  }
  for (const auto& f : image::fields()) known[f.table].insert(f.key);
  for (const auto& a : image::areas()) known[a.table].insert(a.key);
  for (auto&& [k, v] : root) {
    const std::string name(k.str());
    if (name == "patch") {
      // The patch loop further down relies on this check when it uses each element as a table
      // without testing it.
      if (!v.is_array_of_tables()) return c.fail(name, "expected [[patch]] tables");
      continue;
    }
    auto it = known.find(name);
    if (it == known.end()) return c.fail(name, "unknown table" + line_of(v));
    const toml::table* t = v.as_table();
    if (!t) return c.fail(name, std::string("expected a table, got ") + type_name(v) + line_of(v));
    for (auto&& [kk, vv] : *t)
      if (!it->second.count(std::string(kk.str())))
        return c.fail(name + "." + std::string(kk.str()), "unknown key" + line_of(vv));
  }

  uint32_t fin = image::kFinOffset;
  std::string version = image::kVersion;
  if (const toml::node* n = root.at_path("image.fin_offset").node()) {
    if (!get_u32(c, "image.fin_offset", *n, fin)) return false;
    // The end marker may sit at only two places, its default offset or directly behind the slots.
    if (fin != image::kFinOffset && fin != image::kSlotsSize)
      return c.fail("image.fin_offset", "must be " + std::to_string(image::kFinOffset) + " or " +
                                            std::to_string(image::kSlotsSize));
  }
  if (const toml::node* n = root.at_path("image.version").node()) {
    if (!n->is_string())
      return c.fail("image.version", std::string("expected a string, got ") + type_name(*n));
    version = n->as_string()->get();
    if (version.size() > 64 || version.find('\0') != std::string::npos)
      return c.fail("image.version", "at most 64 characters");
  }
  image::Image img = blank_image(fin, version);

  // Gives null when either the table or the key is absent. The check above has already refused
  // root entries that should be tables and are not.
  const auto node_of = [&](const char* table, const char* key) -> const toml::node* {
    const toml::table* t = root[table].as_table();
    return t ? t->get(key) : nullptr;
  };

  // Dereferenced without a test, so the field list must keep an entry named logo.movie.
  const image::Field& movie_field = *image::find_field("logo.movie");
  // Areas first: the Length fields default to their content's size.
  std::map<std::string, int64_t> content_len;
  for (const auto& a : image::areas()) {
    const toml::node* n = node_of(a.table, a.key);
    int64_t len = 0;
    bool picture = a.kind == AreaKind::Picture;
    if (a.kind == AreaKind::Logo) {
      // The logo area holds a movie when the movie switch is on.
      const toml::node* movie = node_of(movie_field.table, movie_field.key);
      // A missing switch, false or 0 leaves the area a picture that must decode; true or any other
      // integer makes it a movie, which skips that check.
      picture = !(movie && ((movie->is_boolean() && movie->as_boolean()->get()) ||
                            (movie->is_integer() && movie->as_integer()->get() != 0)));
    }
    if (n && !build_area(c, a, *n, img, len, picture)) {
      error = c.error;
      return false;
    }
    // Recorded for absent areas too, with length 0, so their Length fields default to 0.
    content_len[std::string(a.table) + "." + a.key] = len;
  }

  for (const auto& f : image::fields()) {
    const toml::node* n = node_of(f.table, f.key);
    uint32_t bits = 0;
    // A value in the manifest wins, even for a Length field; the content's size is used only when
    // the key is absent.
    if (n) {
      if (!get_field(c, f, *n, bits)) {
        error = c.error;
        return false;
      }
    } else if (f.type == FieldType::Length) {
      int64_t len = content_len[std::string(f.table) + "." + f.length_of];
      // The movie size counts only for a movie; the movie switch (LG0 32)
      // is already in place, fields go in offset order.
      if (f.block == movie_field.block && img.i32(movie_field.block, movie_field.offset) == 0)
        len = 0;
      bits = uint32_t(len);
    } else if (f.type == FieldType::Float) {
      const float v = float(f.def);
      std::memcpy(&bits, &v, 4);
    } else {
      bits = uint32_t(int32_t(f.def));
    }
    // Every field is written, given or not, so the defaults from the field list replace whatever
    // the blank image held there.
    img.set_i32(f.block, f.offset, int32_t(bits));
  }

  // Patches: bytes the fields and areas do not describe, kept by unpack so
  // that a rebuilt image is the same to the byte.
  if (const toml::array* patches = root["patch"].as_array()) {
    for (size_t i = 0; i < patches->size(); ++i) {
      const std::string key = "patch[" + std::to_string(i) + "]";
      const toml::table* p = patches->get(i)->as_table();
      uint32_t at = 0;
      std::vector<uint8_t> bytes;
      if (!p->contains("at") || !p->contains("hex")) {
        c.fail(key, "a patch needs at and hex");
        error = c.error;
        return false;
      }
      for (auto&& [k, v] : *p) {
        if (k == "at") {
          if (!get_u32(c, key + ".at", v, at)) {
            error = c.error;
            return false;
          }
        } else if (k == "hex") {
          if (!v.is_string() || !parse_hex(v.as_string()->get(), bytes)) {
            c.fail(key + ".hex", "expected a string of hexadecimal byte pairs");
            error = c.error;
            return false;
          }
        } else if (k != "block") {  // block: a comment for the reader
          c.fail(key + "." + std::string(k.str()), "unknown key");
          error = c.error;
          return false;
        }
      }
      // Added in 64 bits, so an offset near 4294967295 cannot wrap around and pass the test.
      if (uint64_t(at) + bytes.size() > img.bytes.size()) {
        c.fail(key, "reaches past the end of the image");
        error = c.error;
        return false;
      }
      if (!bytes.empty()) std::memcpy(img.bytes.data() + at, bytes.data(), bytes.size());
    }
  }
  out = std::move(img.bytes);
  return true;
}

// Returns 0 on success, 1 when building or writing fails and 2 when the output is one of the
// inputs.
int run_build(const BuildCommand& c) {
  const std::string& manifest = c.manifest;
  const std::string& out = c.out;
  std::vector<std::string> inputs;
  BuildOptions opt;
  opt.inputs = &inputs;
  opt.allow_outside = c.allow_outside;
  std::vector<uint8_t> img;
  std::string err;
  // The image is built in memory before the output is touched, because the list of files read is
  // complete only afterwards.
  const bool built = build_image(manifest, img, err, opt);
  if (built) {
    // build_image lists just the area files, so the manifest is added here to be compared as well.
    inputs.insert(inputs.begin(), manifest);
    for (const std::string& in : inputs) {
      if (same_file(in, out)) {
        std::fprintf(
            stderr, "copperline build: %s\n",
            plat::terminal_safe("the output " + out + " is the input " + in + "; choose another -o")
                .c_str());
        return 2;
      }
    }
  }
  // If the build failed, the write is skipped and err still holds the build's message; otherwise
  // it holds the writer's.
  if (!built || !write_file_atomic(out, img, err)) {
    std::fprintf(stderr, "copperline build: %s\n", plat::terminal_safe(err).c_str());
    return 1;
  }
  return 0;
}

}  // namespace cl::author
