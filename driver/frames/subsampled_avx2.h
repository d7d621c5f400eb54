// The subsampled converter's AVX2 block loop and AVX-512 VBMI rows, in a file of their own so
// that a build whose code must not use extended processor state (the Windows kernel image) can
// leave them out and link subsampled_avx2_absent.cpp instead.
#pragma once

#include <cstdint>

#include "driver/frames/subsampled.h"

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

// All w / 2 pairs of one output row whose samples (from `start`, the next row s further) lie
// inside the frame's `limit` samples, 32 pairs at a time, converted as ConvertPairs in
// subsampled.cpp converts them. Call only where the processor runs AVX-512 VBMI
// (rows::Vbmi()); `step` is 2, 3 (compact rows), 4 or 8.
void ConvertRowVbmi(bool colour, bool saturate, const uint8_t* src, int64_t start, int64_t limit,
                    uint32_t s, uint32_t w, uint32_t step, bool oddRow, const SaturationCoeffs& sat,
                    uint8_t* out);

// Without zoom: rows 3 .. h - 3 of the frame (those the walk reads, pairs `step` = 4 or 8 apart)
// as compact rows of 3 * (w / 2) samples, the three each pair reads, filtered and toned (slot 7
// through `lut7`, slot 6 with `bias`), so the walk then reads pairs 3 apart. Same call rule.
void FilterCompact(const uint8_t* raw, uint32_t s, uint32_t h, uint32_t w, uint32_t step,
                   const SubsampledParams& p, int32_t bias, const uint8_t* lut7, uint8_t* out);

}  // namespace subsampled_avx2

}  // namespace vidrel

#endif
