#include "app/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cl::app {

bool check_output_file(const std::string& path, std::string& why) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    why = "cannot write " + path + ": it is a directory";
    return false;
  }
  const std::string dir = folder_of(path);
  if (::stat(dir.c_str(), &st) != 0) {
    why = "cannot write " + path + ": " + dir + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    why = "cannot write " + path + ": " + dir + " is not a directory";
    return false;
  }
  if (::access(dir.c_str(), W_OK) != 0) {
    why = "cannot write " + path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace cl::app
