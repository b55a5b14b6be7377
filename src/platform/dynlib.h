// Libraries that only some demos need (FFmpeg for movie logos, libopenmpt for
// tracker music) are opened at run time by their versioned soname, so that
// the player starts on machines where they are not installed.
#pragma once

#include <string>

namespace cl::plat {

// dlopen() of `soname` (e.g. "libopenmpt.so.0"), or nullptr with the reason
// in `why`. COPPERLINE_HIDE_LIBS (a comma-separated list of sonames) makes the
// named libraries count as missing: it exists so that tests and users can see
// how a demo plays on a machine without them; it can only take libraries away.
void* open_library(const char* soname, std::string& why);
// dlsym() of `name` in `lib`, nullptr when missing.
void* library_symbol(void* lib, const char* name);

}  // namespace cl::plat
