// Object text: the keyed text that describes a vector object or a 3D-bob
// object. This reader touches no platform service, so tests and the "info"
// command can use it on its own; the effects turn its tables into sprites.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace cl::fx::d3 {

// The wobble of one point (or bob) along one axis. Phases are in phase units
// (720 per sine period).
struct AxisAnim {
  int32_t enabled = 0;
  int32_t amplitude = 0;
  float step = 0;
  int32_t start = 0;
  int32_t mode = 0;
  float phase = 0;
};

struct ObjPoint {
  float x = 0, y = 0, z = 0;
  AxisAnim anim_z, anim_x, anim_y;
};

struct ObjSurface {
  int32_t a = 0, b = 0, c = 0, d = 0;  // corner point indices, stored as read
  int32_t colour = 0;                  // colour slot, stored as read
  int32_t alpha = 0;
};

// Largest table a count line may ask for (entries, count + 1 included).
inline constexpr int32_t kMaxTableEntries = 1000000;
// Most bobs a 3D-bob object text may hold.
inline constexpr int32_t kMaxObjectBobs = 100000;

struct VectorText {
  int32_t point_count = 0;
  int32_t surface_count = 0;
  std::vector<ObjPoint> points{1};      // point_count + 1 entries
  std::vector<ObjSurface> surfaces{1};  // surface_count + 1 entries
  // Colour slots in the order the text defines them (a later line for the
  // same slot replaces the colour when they are applied in order).
  std::vector<std::pair<int32_t, int32_t>> colour_lines;  // slot 0..99, r + g*256 + b*65536
  bool limited = false;                                   // a count was cut to the table limit
};

struct ObjBob {
  float x = 0, y = 0, z = 0;
  int32_t picture = 0;
  int32_t size = 0;
  int32_t transparency = 0;
  AxisAnim anim_z, anim_y, anim_x;
};

struct BobText {
  std::vector<ObjBob> bobs;  // list order
  bool limited = false;      // DATA lines beyond kMaxObjectBobs were left out
};

// Takes the object text out of a packable text area: through open payload
// (packed or raw), up to the first NUL, never past the area or the unpacked
// data. The stored length does not cut a raw text short. `what` names the
// area in the warning about a damaged payload, `block` and `field` place it.
std::string take_object_text(const uint8_t* area, size_t area_size, int32_t stored_len,
                             const std::string& what, const std::string& block = "",
                             const std::string& field = "");

// Calls `fn` with every line (cut at LF, a CR before the LF dropped, spaces
// trimmed at both ends), in text order. A text with k line feeds has k + 1 lines.
void for_each_line(std::string_view text, const std::function<void(std::string_view)>& fn);
std::vector<std::string_view> cut_lines(std::string_view text);

// Number reading: leading spaces, an optional sign, decimal digits up to the
// first non-digit; no digits gives 0. Saturates at the 32-bit range.
int32_t read_integer(std::string_view s);
// Field n (from 1) of a comma-separated rest of a line; empty when missing.
std::string_view field(std::string_view rest, int n);

// Reads a vector object. `warn_what` prefixes the one warning about a
// limited count (empty: no warning), which is about the vector object text.
VectorText read_vector_object(std::string_view text, const std::string& warn_what = "");
// Reads a 3D-bob object (a warning: about the 3D-bob object text).
BobText read_bob_object(std::string_view text, const std::string& warn_what = "");

}  // namespace cl::fx::d3
