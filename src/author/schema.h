// The manifest's vocabulary: every header field and every area of every block,
// under the table and key the manifest uses for it.
#pragma once

#include <cstdint>
#include <vector>

#include "image/layout.h"

namespace cl::author {

enum class FieldType {
  Int,     // 32-bit signed integer
  Float,   // 32-bit float
  Switch,  // integer, 0 off; written as a boolean when 0 or 1
  Colour,  // red + green * 256 + blue * 65536; "#RRGGBB", [r, g, b] or an integer
  Length,  // byte count of an area's content; left out: taken from the content
};

struct FieldDef {
  const char* table;
  const char* key;
  image::Block block;
  uint32_t offset;
  FieldType type;
  double def;            // value when the manifest leaves the key out
  const char* note;      // comment written by unpack (units, meaning)
  const char* length_of; // Length fields: key of the area in the same table
};

enum class AreaType {
  Text,     // text ending in a NUL inside the area; inline string or file
  Picture,  // PNG or BMP file
  Music,    // tracker module or player-library music file
  Logo,     // logo picture or movie file
  Object,   // object text
  Library,  // Windows DLL file image
};

struct AreaDef {
  const char* table;
  const char* key;
  image::Block block;
  uint32_t offset;
  uint32_t size;
  bool packable;
  AreaType type;
  const char* stem;  // file name stem unpack uses
  const char* note;
};

struct TableDef {
  const char* name;
  image::Block block;  // Count for [image]
  const char* note;
};

const std::vector<TableDef>& tables();
const std::vector<FieldDef>& fields();
const std::vector<AreaDef>& areas();

}  // namespace cl::author
