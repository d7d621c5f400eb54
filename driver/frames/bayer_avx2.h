// Row kernels of the Bayer colour converter for processors with AVX2, chosen at run time (the
// build itself targets baseline x86-64). Each runs whole vectors from the first column of its
// range and returns the column where the caller's baseline loops take over; the arithmetic is
// that of the baseline kernels in bayer.cpp, lane for lane.
#pragma once

#include <cstdint>

#include "driver/frames/coefficients.h"

namespace vidrel::bayer_avx2 {

// True when the processor runs AVX2 (and the build knows how to ask).
bool Available();

// Pre-filter of one row over columns 2 .. W - 3 with four neighbours per sample: the centre
// weight kc and the neighbour weight k0, both within 16 bits.
uint32_t FilterBody(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t w,
                    int16_t kc, int16_t k0, uint8_t* out);

// Placement of one row: p[x] = lut[s[W - 1 - x]], with lutEven at even and lutOdd at odd
// columns (the same table when both are one pointer), from column 0.
uint32_t PlaceBody(const uint8_t* src, uint32_t w, const uint8_t* lutEven, const uint8_t* lutOdd,
                   uint8_t* p);

// Green plane and colour differences of one row over columns 2 .. W - 3.
uint32_t GreenBody(const uint8_t* pm2, const uint8_t* pm1, const uint8_t* p0, const uint8_t* pp1,
                   const uint8_t* pp2, const uint8_t* site, uint32_t w, uint8_t* gf, int16_t* d);

// Blue, red, saturation step and 3-byte store of one output row over columns 3 .. W - 4.
// `saturate` with weights that pass the caller's 16-bit check; `stream` writes around the
// caches (for pictures larger than they are).
uint32_t OutputBody(const int16_t* dm, const int16_t* d0, const int16_t* dp, const uint8_t* gf,
                    uint32_t w, bool odd, bool saturate, bool stream, const SaturationCoeffs& s,
                    uint8_t* out);

}  // namespace vidrel::bayer_avx2
