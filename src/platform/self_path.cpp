// Where the running program's own file is: a baked program reads its image from it.
#ifndef __EMSCRIPTEN__
#include <sys/auxv.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace cl::plat {

namespace {

// The absolute, link-free path of `p` when it names a regular file we can read.
std::string readable_file(const std::string& p) {
  if (p.empty()) return {};
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return {};
  struct stat st {};
  if (::stat(buf, &st) != 0 || !S_ISREG(st.st_mode) || ::access(buf, R_OK) != 0) return {};
  return buf;
}

}  // namespace

std::string locate_program(const char* proc_link, const char* exec_name, const char* argv0,
                           const char* path_env) {
  if (proc_link) {
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(proc_link, buf, sizeof buf - 1);
    if (n > 0) {
      std::string found = readable_file(std::string(buf, size_t(n)));
      if (!found.empty()) return found;
    }
  }
  // The name given to execve: absolute, or relative to the folder the program
  // started in (nothing here changes the working folder before this runs).
  if (exec_name && *exec_name) {
    std::string found = readable_file(exec_name);
    if (!found.empty()) return found;
  }
  if (!argv0 || !*argv0) return {};
  const std::string_view name(argv0);
  if (name.find('/') != std::string_view::npos) return readable_file(std::string(name));
  // A bare name was found on PATH by the shell: look it up the same way (an empty
  // entry is the current folder).
  const std::string_view path = path_env ? path_env : "";
  size_t at = 0;
  while (at <= path.size()) {
    const size_t end = std::min(path.find(':', at), path.size());
    std::string candidate(end > at ? path.substr(at, end - at) : std::string_view("."));
    candidate.push_back('/');
    candidate.append(name);
    if (::access(candidate.c_str(), X_OK) == 0) {
      std::string found = readable_file(candidate);
      if (!found.empty()) return found;
    }
    at = end + 1;
  }
  return {};
}

std::string program_path() {
#ifdef __EMSCRIPTEN__
  return {};  // a web page has no file of its own
#else
  // Worked out once: the answer cannot change while the program runs.
  static const std::string path =
      locate_program("/proc/self/exe", reinterpret_cast<const char*>(::getauxval(AT_EXECFN)),
                     program_invocation_name, std::getenv("PATH"));
  return path;
#endif
}

}  // namespace cl::plat
