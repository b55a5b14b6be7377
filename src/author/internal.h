// Helpers shared by the authoring commands.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "image/layout.h"

namespace cl::author {

bool read_whole_file(const std::string& path, std::vector<uint8_t>& out);
// True when both names lead to one existing file (same device and inode).
bool same_file(const std::string& a, const std::string& b);
// A blank image whose FIN tag stands at `fin_offset` with `version` after it.
image::Image blank_image(uint32_t fin_offset, const std::string& version);

// Command line of build, unpack and bake: one input, `-o OUT`, and the flags
// in `flags` (set to true when given). Returns -1 to go on, otherwise the exit
// code (0 after --help, 2 on bad usage, with the message printed).
int parse_command(int argc, char** argv, const char* usage, const char* help, std::string& in,
                  std::string& out, const std::vector<std::pair<const char*, bool*>>& flags = {});

}  // namespace cl::author
