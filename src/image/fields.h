// The one table of the demo image's contents: every header field and every
// area of every block, with where it lies, its type, the manifest key that
// names it (`table.key`), its unit, range, default, named values and a line of
// help. The settings reader, `build`, `unpack`, `info` and `help manifest`
// all work from it; so does anything that renders a form for a demo.
//
// Within a block the fields stand in offset order, as unpack writes them and
// build fills them in (the logo's movie switch is in place before the movie
// size that depends on it); the areas stand in offset order too.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "image/layout.h"
#include "image/settings.h"

namespace cl::image {

enum class FieldType {
  Int,     // 32-bit signed integer
  Float,   // 32-bit float
  Switch,  // integer, 0 off; written as a boolean when 0 or 1
  Colour,  // red + green * 256 + blue * 65536; "#RRGGBB", [r, g, b] or an integer
  Length,  // byte count of an area's content; left out: taken from the content
};

// One named value of a field whose values are a choice.
struct Choice {
  int32_t value;
  const char* name;
};

// One 32-bit header field.
struct Field {
  const char* table;  // manifest table ("screen")
  const char* key;    // key inside it ("mode")
  Block block;
  uint32_t offset;  // block offset, from the first byte of the tag
  FieldType type;
  double def = 0;                     // the value build writes when the manifest leaves the key out
  const char* unit = nullptr;         // unit of the value; nullptr: none
  std::optional<double> min{};        // the values that make sense to the player; nothing checks
  std::optional<double> max{};        // them (an image may hold any value)
  std::span<const Choice> choices{};  // the named values of a choice
  const char* help = "";              // one line of help
  const char* note = nullptr;         // the comment unpack writes beside the key
  const char* length_of = nullptr;    // Length: key of the area in the same table it measures

  std::string name() const { return std::string(table) + "." + key; }
  constexpr bool named(std::string_view table_dot_key) const {
    const std::string_view t(table), k(key);
    return table_dot_key.size() == t.size() + 1 + k.size() &&
           table_dot_key.substr(0, t.size()) == t && table_dot_key[t.size()] == '.' &&
           table_dot_key.substr(t.size() + 1) == k;
  }
};

enum class AreaKind {
  Text,     // text ending in a NUL inside the area; inline string or file
  Picture,  // PNG or BMP file
  Music,    // tracker module or player-library music file
  Logo,     // logo picture or movie file
  Object,   // object text
  Library,  // Windows DLL file image
};

// One area: a picture, text, music, object text or library file image.
struct Area {
  const char* table;  // manifest table
  const char* key;    // key inside it
  Block block;
  uint32_t offset;
  uint32_t size;  // bytes
  bool packable;  // may hold a packed payload (else always stored as it is)
  AreaKind kind;
  const char* stem;  // file name stem unpack writes the content to
  const char* what;  // how `info` names the area
  const char* note;  // the comment unpack writes beside the key
  const char* help = "";
  std::span<const char* const> values{};  // texts with a meaning of their own (dot shapes)

  std::string name() const { return std::string(table) + "." + key; }
  constexpr bool named(std::string_view table_dot_key) const {
    const std::string_view t(table), k(key);
    return table_dot_key.size() == t.size() + 1 + k.size() &&
           table_dot_key.substr(0, t.size()) == t && table_dot_key[t.size()] == '.' &&
           table_dot_key.substr(t.size() + 1) == k;
  }
};

// A manifest table: one block, or [image] (block Count).
struct Table {
  const char* name;
  Block block;
  const char* note;  // the comment unpack writes beside the table
};

// Manifest keys that are no block field or area: the [image] table and the
// [[patch]] entries.
struct OtherKey {
  const char* name;  // table.key
  const char* type;  // "string", "integer", "hex string"
  const char* def;   // default as the manifest writes it; nullptr: none
  std::span<const Choice> choices;
  const char* help;
};

std::span<const Table> tables();
std::span<const Field> fields();
std::span<const Area> areas();
std::span<const OtherKey> other_keys();

// Look-ups by manifest key ("screen.mode"); nullptr when there is none.
const Field* find_field(std::string_view table_dot_key);
const Area* find_area(std::string_view table_dot_key);
// The Length field that measures `a`, or nullptr.
const Field* length_field(const Area& a);

// Names for the types, as help and editors show them.
const char* type_name(FieldType t);  // "integer", "float", "switch", "colour", "length"
const char* kind_name(AreaKind k);   // "text", "picture", "music", "logo", "object", "library"

// The settings record (settings.h), member by member in its declaration
// order, with the field or text area each member is read from.
enum class ReadRule {
  Copy,     // the value as the image holds it
  Switch,   // 1 when the value is not 0, else 0 (the effect switches)
  Negated,  // the value negated (the object offsets)
};

struct RecordMember {
  const char* name;              // the member's name, as `info` shows it
  const Field* field = nullptr;  // the field it is read from, or ...
  const Area* text = nullptr;    // ... the text area (both nullptr: derived while reading)
  ReadRule rule = ReadRule::Copy;
  // Exactly one of these names the member.
  int32_t Switches::*sw = nullptr;
  int32_t Settings::*i = nullptr;
  float Settings::*f = nullptr;
  std::string Settings::*s = nullptr;
};

std::span<const RecordMember> record_members();

}  // namespace cl::image
