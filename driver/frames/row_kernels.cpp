/*
 * Sends each row operation to the widest kernel that is both allowed and run by the processor. A
 * wide body (AVX2 or VBMI) handles what it can and returns how far it got, and a baseline loop
 * (SSE2, then 8-byte words, then single bytes) finishes from there. widestAllowed, set by
 * LimitKernels, and the CPU checks pick the kernel, but only when the caller's avx2 flag lets a
 * wide body be tried at all.
 */
#include "driver/frames/row_kernels.h"

#include <cstring>

#include "driver/frames/pixel.h"
#include "driver/frames/row_kernels_avx2.h"

namespace vidrel::rows {

namespace {

#if VIDREL_SSE2
// Sixteen grey values as BGR pixels.
inline void StoreGrey16(uint8_t* out, __m128i v) {
  StoreBgr16(out, v, v, v);
}
#endif

// The widest kernels allowed (LimitKernels); a constant initialiser, no constructor.
TableKernel widestAllowed = TableKernel::kVbmi;

}  // namespace

void LimitKernels(TableKernel widest) {
  widestAllowed = widest;
}

// Asked once per frame; a cached answer would need a guarded static, which the driver avoids.
bool Avx2() {
  return widestAllowed != TableKernel::kBaseline && CpuHasAvx2();
}

bool Vbmi() {
  return widestAllowed == TableKernel::kVbmi && CpuHasVbmi();
}

void ExpandGrey(const uint8_t* v, uint32_t count, uint32_t bytesPerPixel, bool avx2, uint8_t* out) {
  uint32_t i = 0;
  if (bytesPerPixel == 3) {
    // The VBMI body does the whole row, its ends masked, so none of the loops below run.
    if (avx2 && Vbmi()) {
      ExpandGreyVbmi(v, count, out);
      return;
    }
    if (avx2) i = ExpandGreyAvx2(v, count, out);
#if VIDREL_SSE2
    // StoreBgr16 writes 52 bytes for 16 pixels, so two spare samples keep the overrun inside the
    // row; with count 33 only i = 0 runs and the byte loop does 16..32.
    for (; i + 18 <= count; i += 16) {
      StoreGrey16(out + static_cast<size_t>(i) * 3,
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)));
    }
#endif
  }
  // Also the only path for pixels other than 3 bytes wide.
  for (; i < count; ++i) {
    uint8_t* o = out + static_cast<size_t>(i) * bytesPerPixel;
    o[0] = o[1] = o[2] = v[i];
  }
}

void ExpandGreyDown(const uint8_t* v, uint32_t count, uint32_t bytesPerPixel, bool avx2,
                    uint8_t* out) {
  if (bytesPerPixel == 3 && avx2 && Vbmi()) {
    ExpandGreyDownVbmi(v, count, out);
    return;
  }
  // Otherwise the same bytes, written upward.
  ExpandGrey(v, count, bytesPerPixel, avx2, out);
}

bool ExpandMean(const uint8_t* a, const uint8_t* b, uint32_t count, uint32_t bytesPerPixel,
                bool avx2, uint8_t* out) {
  // Returning false leaves out untouched, so the caller must expand the mean itself.
  if (bytesPerPixel != 3 || !avx2 || !Vbmi()) return false;
  ExpandMeanVbmi(a, b, count, out);
  return true;
}

void MirrorLut(const uint8_t* src, uint32_t w, const uint8_t* lut, bool avx2, uint8_t* out) {
  if (lut != nullptr) {
    LutWith(avx2 ? BestTableKernel() : TableKernel::kBaseline, src, w, lut, true, out);
    return;
  }
  uint32_t x = 0;
  if (avx2) x = MirrorAvx2(src, w, out);
  // Reads src[w - 8 - x .. w - 1 - x] and byte-swaps it, so with w = 10 and x = 0, out[0] =
  // src[9].
  for (; x + 8 <= w; x += 8) {
    uint64_t v;
    memcpy(&v, src + w - 8 - x, 8);
    v = __builtin_bswap64(v);
    memcpy(out + x, &v, 8);
  }
  for (; x < w; ++x) out[x] = src[w - 1 - x];
}

void Lut(const uint8_t* src, uint32_t count, const uint8_t* lut, bool avx2, uint8_t* out) {
  if (lut == nullptr) {
    // memmove, so in-place calls (out == src) work.
    memmove(out, src, count);
    return;
  }
  LutWith(avx2 ? BestTableKernel() : TableKernel::kBaseline, src, count, lut, false, out);
}

bool TableKernelRuns(TableKernel kernel) {
  switch (kernel) {
    case TableKernel::kBaseline:
      return true;
    case TableKernel::kAvx2:
      return CpuHasAvx2();
    case TableKernel::kVbmi:
      return CpuHasVbmi();
  }
  // Reached only for a value outside the enum.
  return false;
}

TableKernel BestTableKernel() {
  return Vbmi() ? TableKernel::kVbmi : Avx2() ? TableKernel::kAvx2 : TableKernel::kBaseline;
}

void LutWith(TableKernel kernel, const uint8_t* src, uint32_t count, const uint8_t* lut,
             bool reverse, uint8_t* out) {
  uint32_t i = 0;
  // At most one of these runs; each returns a multiple of its width, or 0 for a short row.
  if (kernel == TableKernel::kVbmi) i = LutVbmi(src, count, lut, reverse, out);
  if (kernel == TableKernel::kAvx2) i = LutAvx2(src, count, lut, reverse, out);
  // Eight samples read as one word: byte j of the word is sample i + j, or, read backwards,
  // sample count - 8 - i + j.
  for (; i + 8 <= count; i += 8) {
    uint64_t v;
    // Reversed, with count 20 and i = 0, the word is src[12..19], and byte 7 (src[19]) becomes
    // out[0].
    memcpy(&v, src + (reverse ? count - 8 - i : i), 8);
    uint64_t r = 0;
    for (int j = 0; j < 8; ++j) {
      const int byte = reverse ? 7 - j : j;
      r |= uint64_t{lut[(v >> (8 * byte)) & 0xFF]} << (8 * j);
    }
    memcpy(out + i, &r, 8);
  }
  for (; i < count; ++i) out[i] = lut[src[reverse ? count - 1 - i : i]];
}

void FillPattern(uint8_t* out, size_t count, const uint8_t* pattern, uint32_t period) {
  // 96 bytes hold a whole number of periods of 1, 2, 3 and 4 bytes.
  uint8_t block[96];
  for (size_t i = 0; i < sizeof(block); ++i) block[i] = pattern[i % period];
  const size_t step = sizeof(block);
  size_t i = 0;
  for (; i + step <= count; i += step) memcpy(out + i, block, step);
  // Each full block ends on a whole period, so this tail of under 96 bytes continues the pattern.
  memcpy(out + i, block, count - i);
}

uint32_t FilterCrossBody(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t first,
                         uint32_t last, int16_t kc, int16_t k0, uint32_t reach, bool avx2,
                         uint8_t* out) {
  // Without AVX2 this returns first, and the caller's loop filters every column.
  return avx2 ? FilterCrossAvx2(up, mid, down, first, last, kc, k0, reach, out) : first;
}

}  // namespace vidrel::rows
