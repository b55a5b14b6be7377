// Checks of the files a command is going to write, made before the work.
#pragma once

#include <string>

namespace cl::app {

// True when `path` can be created or replaced as a file: its folder exists and
// is writable, and the path is not a folder. Otherwise false with one message.
bool check_output_file(const std::string& path, std::string& why);

// The folder of a file's path: "." for a bare name, "/" for a file at the root.
std::string folder_of(const std::string& path);

}  // namespace cl::app
