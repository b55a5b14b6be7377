// The in-memory library loader on any bytes: header reading, mapping,
// relocations, imports and exports, then freeing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "music/pe_loader.h"

namespace pe = cl::music::pe;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pe::Headers h;
  std::string why;
  const bool headers = pe::read_headers(data, size, h, why);
  if (!headers && why.empty()) std::abort();
  pe::LinuxHost host;
  pe::Module* m = pe::load(data, size, host, &why);
  if (m && !headers) std::abort();  // loaded what the header check refuses
  if (!m) return 0;
  for (const char* name : {"FSOUND_Init", "_FSOUND_Init@12", "V2_Init", "", "x"})
    pe::find_export(m, name);
  for (const std::string& n : pe::export_names(m, 64)) pe::find_export(m, n.c_str());
  uint32_t v;
  for (uint32_t rva : {0u, 4u, h.entry_point, h.size_of_image - 4, h.size_of_image, 0xFFFFFFFCu}) {
    pe::read_u32(m, rva, v);
    pe::image_bytes(m, rva, 16);
  }
  pe::free_module(m);
  return 0;
}
