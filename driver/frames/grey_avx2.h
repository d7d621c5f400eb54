// The grey converter's AVX-512 VBMI pass, in a file of its own so that a build whose code must
// not use extended processor state (the Windows kernel image) can leave it out and link
// grey_avx2_absent.cpp instead.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vidrel::grey_avx2 {

// How the pass filters each sample s with the sum n of its four neighbours before the table.
enum class Filter {
  kNone,
  // clamp((s * kc - n * k0) >> 8), the products in 32 bits.
  kWeighted,
  // The same where kc = 256 + 4 * k0 and -2048 <= k0 < 2048: clamp(s + ((4s - n) * k0 >> 8)),
  // all in 16 bits (see DifferenceFilterAllows).
  kDifference,
};

// Whether weights kc, k0 can take Filter::kDifference.
constexpr bool DifferenceFilterAllows(int32_t kc, int32_t k0) {
  return k0 >= -2048 && k0 < 2048 && kc == 256 + 4 * k0;
}

// The interior of every row (rows and columns 3 .. N - 4) of a frame of 3-byte pixels, in one
// pass per row: filtered as `filter` says with centre weight `kc` and neighbour weight `k0`, read
// backwards through `lut` (null: the identity) and spread into pixels, as the baseline loops in
// grey.cpp do. `stream`: write around the caches. Call only where the processor runs AVX-512
// VBMI (rows::Vbmi()).
void ConvertFrameVbmi(const uint8_t* raw, uint32_t w, uint32_t h, Filter filter, int16_t kc,
                      int16_t k0, const uint8_t* lut, size_t stride, bool stream, uint8_t* frame);

}  // namespace vidrel::grey_avx2
