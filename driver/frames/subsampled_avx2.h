// The subsampled converter's AVX2 block loop, in a file of its own so that a build whose code
// must not use extended processor state (the Windows kernel image) can leave it out and link
// subsampled_avx2_absent.cpp instead.
#pragma once

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>

namespace vidrel {

// Saturation of eight pixels in 32-bit lanes: each channel is (c * (M + w_c) + the other two
// weighted + 128) >> 8, made of two 16 x 16 multiply-adds; then clamped.
struct SaturationLanes {
  __m128i blue[2], green[2], red[2];  // weights for (own, other) and (third, 1)
};

namespace subsampled_avx2 {

// Blocks of eight pairs starting at pairs 8, 16, ... 8 * blocks, converted as ConvertPairs8 in
// subsampled.cpp converts them, with byte shuffles. Call only where the processor runs AVX2
// (rows::Avx2()). Returns false, having converted nothing, where the build has no such loop.
bool ConvertBlocks(bool colour, bool saturate, const uint8_t* p, uint32_t s, uint32_t w,
                   uint32_t step, bool oddRow, uint32_t blocks, const SaturationLanes& sl,
                   uint8_t* out);

}  // namespace subsampled_avx2

}  // namespace vidrel

#endif
