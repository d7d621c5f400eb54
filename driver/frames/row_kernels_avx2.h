// The row kernels' wide bodies: AVX2 (and, for table look-ups, AVX-512 VBMI) versions of the
// baseline loops in row_kernels.cpp, and the processor checks that choose them. Each body runs
// whole vectors from the start of its range and returns where the caller's baseline loop takes
// over. They live in a file of their own so that a build whose code must not use extended
// processor state (the Windows kernel image) can leave them out and link
// row_kernels_avx2_absent.cpp instead.
#pragma once

#include <cstdint>

namespace vidrel::rows {

bool CpuHasAvx2();
bool CpuHasVbmi();

// Grey values as BGR pixels of three bytes.
uint32_t ExpandGreyAvx2(const uint8_t* v, uint32_t count, uint8_t* out);
// The whole row, 64 values a step (the Down one from the end of the row to its start); and the
// same of the floor of the mean of two rows.
void ExpandGreyVbmi(const uint8_t* v, uint32_t count, uint8_t* out);
void ExpandGreyDownVbmi(const uint8_t* v, uint32_t count, uint8_t* out);
void ExpandMeanVbmi(const uint8_t* a, const uint8_t* b, uint32_t count, uint8_t* out);
// out[x] = src[w - 1 - x].
uint32_t MirrorAvx2(const uint8_t* src, uint32_t w, uint8_t* out);
// out[i] = lut[src[i]], or read backwards with `reverse`.
uint32_t LutAvx2(const uint8_t* src, uint32_t count, const uint8_t* lut, bool reverse,
                 uint8_t* out);
uint32_t LutVbmi(const uint8_t* src, uint32_t count, const uint8_t* lut, bool reverse,
                 uint8_t* out);
// The sharpening filter from column `first` (FilterCrossBody in row_kernels.h).
uint32_t FilterCrossAvx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t first,
                         uint32_t last, int16_t kc, int16_t k0, uint32_t reach, uint8_t* out);

}  // namespace vidrel::rows
