// Pixel helpers every converter shares: a value clamped to a byte, the size of a signed
// dimension, and (with SSE2) sixteen blue, green and red bytes stored as BGR pixels.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VIDREL_SSE2 1
#endif

namespace vidrel {

constexpr uint8_t Clamp8(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The size of a signed width or height (a top-down format has a negative height); exact for
// every 32-bit value, the lowest included.
constexpr uint32_t Magnitude(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

#if VIDREL_SSE2
// Sixteen blue, green and red bytes as 48 bytes of BGR. Each group of four pixels is squeezed
// from 16 to 12 bytes and written with a 16-byte store whose last four bytes the next group
// overwrites; the caller keeps two pixels of room after the sixteen.
inline void StoreBgr16(uint8_t* out, __m128i b, __m128i g, __m128i r) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
  const __m128i low6 = _mm_set_epi32(0, 0, 0xFFFF, -1);
  auto squeeze = [&](__m128i px) {  // four 0RGB words -> twelve bytes
    const __m128i q =
        _mm_or_si128(_mm_and_si128(px, low32), _mm_srli_epi64(_mm_andnot_si128(low32, px), 8));
    return _mm_or_si128(_mm_and_si128(q, low6), _mm_andnot_si128(low6, _mm_srli_si128(q, 2)));
  };
  const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
  const __m128i r0Lo = _mm_unpacklo_epi8(r, zero), r0Hi = _mm_unpackhi_epi8(r, zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), squeeze(_mm_unpacklo_epi16(bgLo, r0Lo)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), squeeze(_mm_unpackhi_epi16(bgLo, r0Lo)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), squeeze(_mm_unpacklo_epi16(bgHi, r0Hi)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), squeeze(_mm_unpackhi_epi16(bgHi, r0Hi)));
}
#endif

}  // namespace vidrel
