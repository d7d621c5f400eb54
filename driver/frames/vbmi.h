// Helpers the AVX-512 VBMI kernels share (included by the *_avx2.cpp files only).
#pragma once

#include <cstdint>

namespace vidrel {

// Bits lo .. hi - 1 of a 64-bit mask, the bounds clipped to 0 .. 64.
inline uint64_t RangeMask(int64_t lo, int64_t hi) {
  lo = lo < 0 ? 0 : lo;
  hi = hi > 64 ? 64 : hi;
  if (hi <= lo) return 0;
  const uint64_t below = hi == 64 ? ~uint64_t{0} : (uint64_t{1} << hi) - 1;
  return below & ~((uint64_t{1} << lo) - 1);
}

}  // namespace vidrel

// GCC 12's AVX-512 intrinsics pass an undefined vector as the unused merge source, which its
// own analysis then reports as uninitialized: the kernels sit between these two.
#if defined(__clang__)
#define VIDREL_VBMI_WARNINGS_OFF \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#else
#define VIDREL_VBMI_WARNINGS_OFF                                                             \
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"") \
      _Pragma("GCC diagnostic ignored \"-Wuninitialized\"")
#endif
#define VIDREL_VBMI_WARNINGS_ON _Pragma("GCC diagnostic pop")
