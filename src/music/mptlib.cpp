/*
 * Opens libopenmpt at run time and fills one function pointer per entry of CL_OPENMPT_FUNCTIONS.
 * load() does the work under a once flag and later calls return the stored result, so a failed
 * load is not tried again. Callers must see load() return true before they call through the
 * pointers.
 */
#include "music/mptlib.h"

#include <atomic>
#include <mutex>

#include "platform/dynlib.h"
#include "platform/platform.h"

namespace cl::music::mpt {

#define CL_MPT_DEFINE(fn) decltype(&::fn) fn = nullptr;
CL_OPENMPT_FUNCTIONS(CL_MPT_DEFINE)
#undef CL_MPT_DEFINE

namespace {

std::once_flag g_once;
std::atomic<bool> g_loaded{false};
std::atomic<bool> g_warned{false};
std::string g_error;

bool load_all() {
  // The ABI of the C interface has been 0 since the library's first release.
  static const char* const kName = "libopenmpt.so.0";
  void* lib = plat::open_library(kName, g_error);
  if (!lib) return false;
  bool ok = true;
// The ok test skips the remaining lookups after a miss, so g_error names the first missing
// function.
#define CL_MPT_RESOLVE(name)                                                   \
  if (ok) {                                                                    \
    name = reinterpret_cast<decltype(name)>(plat::library_symbol(lib, #name)); \
    if (!name) ok = false, g_error = std::string(kName) + " has no " #name;    \
  }
  CL_OPENMPT_FUNCTIONS(CL_MPT_RESOLVE)
#undef CL_MPT_RESOLVE
  if (!ok) {
// One missing function clears them all, so the table is either complete or null.
#define CL_MPT_CLEAR(fn) fn = nullptr;
    CL_OPENMPT_FUNCTIONS(CL_MPT_CLEAR)
#undef CL_MPT_CLEAR
  }
  return ok;
}

}  // namespace

bool load() {
  std::call_once(g_once, [] { g_loaded = load_all(); });
  return g_loaded.load();
}

const std::string& error() { return g_error; }

bool load_or_warn() {
  if (load()) return true;
  if (!g_warned.exchange(true))
    plat::warn(
        "MUS", "",
        "music left out: libopenmpt is not available (" + error() + "); the demo runs silent");
  return false;
}

void log_silent(const char*, void*) {}
int error_ignore(int, void*) { return OPENMPT_ERROR_FUNC_RESULT_NONE; }

}  // namespace cl::music::mpt
