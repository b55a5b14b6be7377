// The processor-specific kernels' common ground: the 128-bit intrinsics wherever SSE2
// is there (x86, and WebAssembly SIMD through Emscripten's SSE2 headers), and on x86 the
// AVX2 ones, compiled per function (CL_AVX2) and chosen at run time.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CL_HAVE_AVX2_PATH 1
#define CL_AVX2 __attribute__((target("avx2")))
#endif
