// libopenmpt, opened at run time: a demo whose tracker music cannot be played
// (library missing) runs silent with one warning instead of failing to start.
// Calls are written mpt::name(...) with the C function's arguments; every
// function used is listed once below.
#pragma once

#include <libopenmpt/libopenmpt.h>

#include <string>

#define CL_OPENMPT_FUNCTIONS(X)             \
  X(openmpt_module_create_from_memory2)     \
  X(openmpt_module_destroy)                 \
  X(openmpt_module_set_repeat_count)        \
  X(openmpt_module_ctl_set_integer)         \
  X(openmpt_module_read_interleaved_stereo) \
  X(openmpt_module_get_metadata)            \
  X(openmpt_module_get_duration_seconds)    \
  X(openmpt_free_string)

namespace cl::music::mpt {

#define CL_MPT_DECLARE(fn) extern decltype(&::fn) fn;
CL_OPENMPT_FUNCTIONS(CL_MPT_DECLARE)
#undef CL_MPT_DECLARE

// Loads the library once per process (thread-safe); false when it or one of
// the functions is missing, error() then says why.
bool load();
const std::string& error();
// load(), and on the first failure one warning that the music is left out.
bool load_or_warn();

// Log and error callbacks that keep libopenmpt quiet (our own warnings say what failed).
void log_silent(const char* message, void* user);
int error_ignore(int error, void* user);

}  // namespace cl::music::mpt
