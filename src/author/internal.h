// Helpers shared by the authoring commands.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/layout.h"

namespace cl::author {

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out);
// The digest unpack records for a file it wrote unpacked beside its kept
// payload ("fnv1a64:" and 16 hex digits); build compares it to see an edit.
std::string content_digest(const uint8_t* data, size_t size);
// True when both names lead to one existing file (same device and inode).
bool same_file(const std::string& a, const std::string& b);
// A blank image whose FIN tag stands at `fin_offset` with `version` after it.
image::Image blank_image(uint32_t fin_offset, const std::string& version);

}  // namespace cl::author
