// The analogue converters' AVX-512 VBMI UYVY kernel, in a file of its own so that a build whose
// code must not use extended processor state (the Windows kernel image) can leave it out and
// link analogue_avx2_absent.cpp instead.
#pragma once

#include <cstdint>

namespace vidrel::analogue_avx2 {

// 32 adjacent UYVY groups at `grp` (128 bytes, all read) as 64 BGR pixels (192 bytes), as
// YuvGroups8 in analogue.cpp converts them; `nextU` is the U following the last group. Call only
// where the processor runs AVX-512 VBMI (rows::Vbmi()).
void YuvGroups32(const uint8_t* grp, int nextU, uint8_t* out);

}  // namespace vidrel::analogue_avx2
