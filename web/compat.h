// Included first into every web-player source: what the C++ library of
// Debian's Emscripten lacks and our sources use.
#pragma once
#include <bit>
#include <version>

#ifndef __cpp_lib_bit_cast
namespace std {
template <class To, class From>
constexpr To bit_cast(const From& from) noexcept {
  return __builtin_bit_cast(To, from);
}
}  // namespace std
#endif
