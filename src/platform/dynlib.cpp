/*
 * Opens shared libraries at run time and looks up symbols in them. Each request is first compared
 * with the names listed in COPPERLINE_HIDE_LIBS; a listed one is refused with a reason before
 * dlopen() is reached.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string_view>

namespace cl::plat {

namespace {

bool hidden(std::string_view soname) {
  const char* list = std::getenv("COPPERLINE_HIDE_LIBS");
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    // The match is exact, so a space after a comma becomes part of the next name.
    if (rest.substr(0, comma) == soname) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

void* open_library(const char* soname, std::string& why) {
  if (hidden(soname)) {
    why = std::string(soname) + " is hidden by COPPERLINE_HIDE_LIBS";
    return nullptr;
  }
  void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    const char* e = dlerror();
    why = e ? e : (std::string("cannot load ") + soname);
  }
  return lib;
}

void* library_symbol(void* lib, const char* name) { return lib ? dlsym(lib, name) : nullptr; }

}  // namespace cl::plat
