// The object text reader: vector objects and 3D-bob objects, from raw text
// and from a (packed or raw) text area.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fx/3d/objtext.h"
#include "image/payload.h"

namespace d3 = cl::fx::d3;

namespace {

void read_both(std::string_view text) {
  // Each table holds one entry more than its count, so even an object without points has a table
  // of size 1, and the table limit applies to that larger number.
  const d3::VectorText v = d3::read_vector_object(text);
  if (v.point_count < 0 || v.surface_count < 0 || v.points.size() != size_t(v.point_count) + 1 ||
      v.surfaces.size() != size_t(v.surface_count) + 1 ||
      v.points.size() > size_t(d3::kMaxTableEntries) ||
      v.surfaces.size() > size_t(d3::kMaxTableEntries))
    std::abort();
  for (const auto& [slot, colour] : v.colour_lines)
    if (slot < 0 || slot > 99) std::abort();
  const d3::BobText b = d3::read_bob_object(text);
  if (b.bobs.size() > size_t(d3::kMaxObjectBobs)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  read_both(std::string_view(reinterpret_cast<const char*>(data), size));
  // The last input byte picks the stored value, -128 to 127, so negative, zero and positive values
  // are all tried; shorter inputs use 0.
  const int32_t stored = size >= 4 ? int32_t(data[size - 1]) - 128 : 0;
  const std::string t = d3::take_object_text(data, size, stored, "");
  // The text may be longer than the input only when the input could open as a packed payload.
  if (t.size() > size && !(size >= 8 && data[0] == 'Z')) std::abort();
  if (t.find('\0') != std::string::npos) std::abort();
  if (size >= 4 && data[0] == 'Z' && data[1] == 'E' && data[2] == 'V' && data[3] == 'A')
    read_both(t);
  cl::image::free_all_content();
  return 0;
}
