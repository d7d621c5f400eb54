// Row kernels shared by the grey, subsampled, CCD and analogue converters. Each has a baseline
// body (SSE2, which every x86-64 runs, or plain C++) and, where the processor runs AVX2 (and for
// table look-ups AVX-512 VBMI), wider ones chosen at run time; all give the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vidrel::rows {

// True when the processor runs the AVX2 bodies; and the AVX-512 VBMI ones (which need AVX2 too).
bool Avx2();
bool Vbmi();

// out[i * bytesPerPixel + 0..2] = v[i] for i < count: grey pixels of three equal bytes. Bytes
// past the third of a wider pixel are left alone.
void ExpandGrey(const uint8_t* v, uint32_t count, uint32_t bytesPerPixel, bool avx2, uint8_t* out);
// The same bytes, written from the end of the row down to its start where the processor runs it
// in one pass (AVX-512 VBMI, 3-byte pixels): for a caller whose writes run down the memory.
void ExpandGreyDown(const uint8_t* v, uint32_t count, uint32_t bytesPerPixel, bool avx2,
                    uint8_t* out);

// ExpandGrey of (a[i] + b[i]) >> 1, where the processor runs it in one pass (AVX-512 VBMI,
// 3-byte pixels); false, nothing written, where it does not.
bool ExpandMean(const uint8_t* a, const uint8_t* b, uint32_t count, uint32_t bytesPerPixel,
                bool avx2, uint8_t* out);

// out[x] = lut[src[w - 1 - x]] for x < w: a row read backwards through a table. A null table is
// the identity.
void MirrorLut(const uint8_t* src, uint32_t w, const uint8_t* lut, bool avx2, uint8_t* out);

// out[i] = lut[src[i]] for i < count (in place when out is src). A null table is the identity.
void Lut(const uint8_t* src, uint32_t count, const uint8_t* lut, bool avx2, uint8_t* out);

// The sharpening filter over columns [first, last) of a row, where every sample has all four
// neighbours: out[x] = clamp((mid[x] * kc - (mid[x - reach] + mid[x + reach] + up[x] +
// down[x]) * k0) >> 8), sixteen at a time where the processor runs AVX2 (the grey converter's
// neighbours are adjacent, reach 1; the subsampled converters' two places away, reach 2).
// Returns the column where the caller's own loop takes over (`first` without AVX2).
uint32_t FilterCrossBody(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t first,
                         uint32_t last, int16_t kc, int16_t k0, uint32_t reach, bool avx2,
                         uint8_t* out);

// The table look-up kernels, widest last; the converters take the widest the processor runs.
enum class TableKernel { kBaseline, kAvx2, kVbmi };
// The widest kernels Avx2(), Vbmi() and BestTableKernel() admit, for every converter (by default
// kVbmi: all the processor runs). Tests lower it to compare the narrower kernels on a processor
// that has wider ones; it must not change while frames are being converted.
void LimitKernels(TableKernel widest);
bool TableKernelRuns(TableKernel kernel);
TableKernel BestTableKernel();
// out[i] = lut[src[i]], or with `reverse` lut[src[count - 1 - i]], with the given kernel (one
// the processor runs).
void LutWith(TableKernel kernel, const uint8_t* src, uint32_t count, const uint8_t* lut,
             bool reverse, uint8_t* out);

// Fills `count` bytes at `out` with the `period`-byte pattern (period 1..4) repeated.
void FillPattern(uint8_t* out, size_t count, const uint8_t* pattern, uint32_t period);

}  // namespace vidrel::rows
