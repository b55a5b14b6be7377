/*
 * Binds FFmpeg's functions to pointers at run time, driven by the header's function lists, which
 * are expanded here to define, resolve and reset the pointers. load() handles the five main
 * libraries and load_filters() builds on it for libavfilter; each does its work once and
 * afterwards repeats the stored result, failure included. Within each of the two groups the
 * pointers end up either all set or all null. Callers need a true result before they call through
 * a pointer, and read the matching error text after a false one.
 */
#include "media/avlib.h"

#include <atomic>
#include <mutex>

#include "platform/dynlib.h"

namespace cl::plat::av {

// The leading :: picks FFmpeg's own declaration for the type; inside this namespace the bare name
// means the pointer being defined.
#define CL_AV_DEFINE(fn) decltype(&::fn) fn = nullptr;
CL_AVUTIL_FUNCTIONS(CL_AV_DEFINE)
CL_AVCODEC_FUNCTIONS(CL_AV_DEFINE)
CL_AVFORMAT_FUNCTIONS(CL_AV_DEFINE)
CL_SWSCALE_FUNCTIONS(CL_AV_DEFINE)
CL_SWRESAMPLE_FUNCTIONS(CL_AV_DEFINE)
CL_AVFILTER_FUNCTIONS(CL_AV_DEFINE)
#undef CL_AV_DEFINE

namespace {

// Two steps are needed so that a version macro expands to its number before # quotes it; CL_STR2
// alone would yield the text LIBAVUTIL_VERSION_MAJOR.
#define CL_STR2(x) #x
#define CL_STR(x) CL_STR2(x)

// The error strings have no lock: they are written only inside the call_once bodies, so read them
// after the matching load call has returned.
std::once_flag g_once;
std::atomic<bool> g_loaded{false};
std::string g_error;
std::once_flag g_filter_once;
std::atomic<bool> g_filter_loaded{false};
std::string g_filter_error;

template <typename F>
bool resolve(void* lib, const char* soname, const char* name, F& slot, std::string& why = g_error) {
  slot = reinterpret_cast<F>(library_symbol(lib, name));
  if (!slot) why = std::string(soname) + " has no " + name;
  return slot != nullptr;
}

void clear() {
#define CL_AV_CLEAR(fn) fn = nullptr;
  CL_AVUTIL_FUNCTIONS(CL_AV_CLEAR)
  CL_AVCODEC_FUNCTIONS(CL_AV_CLEAR)
  CL_AVFORMAT_FUNCTIONS(CL_AV_CLEAR)
  CL_SWSCALE_FUNCTIONS(CL_AV_CLEAR)
  CL_SWRESAMPLE_FUNCTIONS(CL_AV_CLEAR)
#undef CL_AV_CLEAR
}

bool load_all() {
  // The major version in the soname is the one the headers describe.
  static const char* const kUtil = "libavutil.so." CL_STR(LIBAVUTIL_VERSION_MAJOR);
  static const char* const kCodec = "libavcodec.so." CL_STR(LIBAVCODEC_VERSION_MAJOR);
  static const char* const kFormat = "libavformat.so." CL_STR(LIBAVFORMAT_VERSION_MAJOR);
  static const char* const kScale = "libswscale.so." CL_STR(LIBSWSCALE_VERSION_MAJOR);
  static const char* const kResample = "libswresample.so." CL_STR(LIBSWRESAMPLE_VERSION_MAJOR);
  std::string why;
  void* util = open_library(kUtil, why);
  // Each library is opened only if the one before it was, so a null resample covers a failure
  // anywhere in the chain and why still describes the first one.
  void* codec = util ? open_library(kCodec, why) : nullptr;
  void* format = codec ? open_library(kFormat, why) : nullptr;
  void* scale = format ? open_library(kScale, why) : nullptr;
  void* resample = scale ? open_library(kResample, why) : nullptr;
  if (!resample) {
    g_error = why;
    return false;  // the libraries stay loaded: unloading FFmpeg is not worth the risk
  }
  bool ok = true;
// The && stops further lookups after the first missing function, so the error names that one and
// later pointers are left untouched.
#define CL_AV_RESOLVE_UTIL(fn) ok = ok && resolve(util, kUtil, #fn, fn);
#define CL_AV_RESOLVE_CODEC(fn) ok = ok && resolve(codec, kCodec, #fn, fn);
#define CL_AV_RESOLVE_FORMAT(fn) ok = ok && resolve(format, kFormat, #fn, fn);
#define CL_AV_RESOLVE_SCALE(fn) ok = ok && resolve(scale, kScale, #fn, fn);
#define CL_AV_RESOLVE_RESAMPLE(fn) ok = ok && resolve(resample, kResample, #fn, fn);
  CL_AVUTIL_FUNCTIONS(CL_AV_RESOLVE_UTIL)
  CL_AVCODEC_FUNCTIONS(CL_AV_RESOLVE_CODEC)
  CL_AVFORMAT_FUNCTIONS(CL_AV_RESOLVE_FORMAT)
  CL_SWSCALE_FUNCTIONS(CL_AV_RESOLVE_SCALE)
  CL_SWRESAMPLE_FUNCTIONS(CL_AV_RESOLVE_RESAMPLE)
#undef CL_AV_RESOLVE_UTIL
#undef CL_AV_RESOLVE_CODEC
#undef CL_AV_RESOLVE_FORMAT
#undef CL_AV_RESOLVE_SCALE
#undef CL_AV_RESOLVE_RESAMPLE
  if (!ok) {
    // Functions found before the missing one are already set; null them too.
    clear();
    return false;
  }
  // Failures are reported by the player itself, in one line each.
  av_log_set_level(AV_LOG_QUIET);
  return true;
}

bool load_filter_library() {
  // Has its own once_flag, so calling load() from inside load_filters()'s call_once does not wait
  // on itself.
  if (!load()) {
    g_filter_error = g_error;
    return false;
  }
  static const char* const kFilter = "libavfilter.so." CL_STR(LIBAVFILTER_VERSION_MAJOR);
  void* filter = open_library(kFilter, g_filter_error);
  if (!filter) return false;
  bool ok = true;
#define CL_AV_RESOLVE_FILTER(fn) ok = ok && resolve(filter, kFilter, #fn, fn, g_filter_error);
  CL_AVFILTER_FUNCTIONS(CL_AV_RESOLVE_FILTER)
#undef CL_AV_RESOLVE_FILTER
  if (!ok) {
// Resets only the filter pointers, as the other five libraries remain usable.
#define CL_AV_CLEAR(fn) fn = nullptr;
    CL_AVFILTER_FUNCTIONS(CL_AV_CLEAR)
#undef CL_AV_CLEAR
  }
  return ok;
}

}  // namespace

bool load_filters() {
  std::call_once(g_filter_once, [] { g_filter_loaded = load_filter_library(); });
  return g_filter_loaded.load();
}

const std::string& filter_error() { return g_filter_error; }

bool load() {
  std::call_once(g_once, [] { g_loaded = load_all(); });
  return g_loaded.load();
}

const std::string& error() { return g_error; }

// Never starts a load; the atomic flag can be read while another thread is inside load().
bool loaded() { return g_loaded.load(); }

}  // namespace cl::plat::av
