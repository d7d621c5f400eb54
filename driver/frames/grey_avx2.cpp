#include "driver/frames/grey_avx2.h"

#include <array>
#include <cstddef>

#include "driver/frames/vbmi.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VIDREL_HAVE_VBMI_KERNELS 1
#endif

namespace vidrel::grey_avx2 {

#if VIDREL_HAVE_VBMI_KERNELS
namespace {

constexpr uint32_t kBorder = 3;  // rows and columns the picture's black border covers

#define VIDREL_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
VIDREL_VBMI_WARNINGS_OFF
#define VIDREL_VBMI_INLINE \
  __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline

// Where the difference filter leaves source sample j: the even samples' 16-bit results and the
// odd ones' are packed to bytes 128-bit lane by lane.
constexpr int DifferencePosition(int j) {
  const int i = j / 2;
  return 16 * (i / 8) + 8 * (j % 2) + i % 8;
}

// Byte o of a step's 192 output bytes is pixel o / 3, whose sample is 63 - o / 3 (mirrored).
struct ExpandIndex {
  std::array<uint8_t, 192> plain, difference;
};
constexpr ExpandIndex MakeExpandIndex() {
  ExpandIndex e{};
  for (int o = 0; o < 192; ++o) {
    const int j = 63 - o / 3;
    e.plain[o] = static_cast<uint8_t>(j);
    e.difference[o] = static_cast<uint8_t>(DifferencePosition(j));
  }
  return e;
}
constexpr ExpandIndex kExpand = MakeExpandIndex();

// Byte i of a block one column to the left, from the block below (bytes 0..63) and the block
// (64..127); and one column to the right, from the block and the one above.
struct NeighbourIndex {
  std::array<uint8_t, 64> left, right;
};
constexpr NeighbourIndex MakeNeighbourIndex() {
  NeighbourIndex n{};
  for (int i = 0; i < 64; ++i) {
    n.left[i] = static_cast<uint8_t>(63 + i);
    n.right[i] = static_cast<uint8_t>(i + 1);
  }
  return n;
}
constexpr NeighbourIndex kNeighbour = MakeNeighbourIndex();

struct GreyVbmiConstants {
  __m512i weights;   // (kc, -k0) word pairs; for the difference filter 16 * k0 in every word
  __m512i table[4];  // the tone table, 64 entries each
  __m512i expand[3];
  __m512i left, right;  // kNeighbour
};

// A word of two byte weights for _mm512_maddubs_epi16: `lo` for the even byte, `hi` the odd one.
constexpr int16_t BytePair(int8_t lo, int8_t hi) {
  return static_cast<int16_t>(
      static_cast<uint16_t>(static_cast<uint8_t>(hi) << 8 | static_cast<uint8_t>(lo)));
}

// Bytes 0..7 (kHigh: 8..15) of every 128-bit lane of v, widened to 16 bits.
template <bool kHigh>
VIDREL_VBMI_INLINE __m512i WidenHalf(__m512i v) {
  if constexpr (kHigh) return _mm512_unpackhi_epi8(v, _mm512_setzero_si512());
  return _mm512_unpacklo_epi8(v, _mm512_setzero_si512());
}

// The filter with weights (kc, -k0) on the samples WidenHalf<kHigh> takes, as 16-bit results.
template <bool kHigh>
VIDREL_VBMI_INLINE __m512i WeightedHalf(__m512i m, __m512i l, __m512i r, __m512i u, __m512i d,
                                        __m512i weights) {
  const __m512i n = _mm512_add_epi16(_mm512_add_epi16(WidenHalf<kHigh>(u), WidenHalf<kHigh>(d)),
                                     _mm512_add_epi16(WidenHalf<kHigh>(l), WidenHalf<kHigh>(r)));
  const __m512i s = WidenHalf<kHigh>(m);
  const __m512i lo = _mm512_srai_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(s, n), weights), 8);
  const __m512i hi = _mm512_srai_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(s, n), weights), 8);
  return _mm512_packs_epi32(lo, hi);
}

// The filter with weights (kc, -k0) on 64 samples m, in order, from the bytes one column to
// their left (l) and right (r) and those above (u) and below (d), the products in 32 bits.
VIDREL_VBMI_INLINE __m512i Weighted(__m512i m, __m512i l, __m512i r, __m512i u, __m512i d,
                                    __m512i weights) {
  return _mm512_packus_epi16(WeightedHalf<false>(m, l, r, u, d, weights),
                             WeightedHalf<true>(m, l, r, u, d, weights));
}

// The difference filter on 64 samples m, in the order of DifferencePosition, from the bytes one
// column to their left (l) and right (r) and those above (u) and below (d). With s a sample and
// n its neighbours' sum, 16 * (4s - n) fits 16 bits and multiply-adds of byte pairs give it
// without widening: each even sample's word pairs it with its right neighbour (in m), its left
// (in l) and nothing (u, d); each odd one's with its left (m), its right (r) and nothing. The
// high half of that times 16 * k0 is (4s - n) * k0 >> 8, floored as the 32-bit shift does.
VIDREL_VBMI_INLINE __m512i Difference(__m512i m, __m512i l, __m512i r, __m512i u, __m512i d,
                                      __m512i factor) {
  const __m512i centreRight = _mm512_set1_epi16(BytePair(64, -16));
  const __m512i leftCentre = _mm512_set1_epi16(BytePair(-16, 64));
  const __m512i evenByte = _mm512_set1_epi16(BytePair(-16, 0));
  const __m512i oddByte = _mm512_set1_epi16(BytePair(0, -16));
  const __m512i even = _mm512_add_epi16(
      _mm512_add_epi16(_mm512_maddubs_epi16(m, centreRight), _mm512_maddubs_epi16(l, evenByte)),
      _mm512_add_epi16(_mm512_maddubs_epi16(u, evenByte), _mm512_maddubs_epi16(d, evenByte)));
  const __m512i odd = _mm512_add_epi16(
      _mm512_add_epi16(_mm512_maddubs_epi16(m, leftCentre), _mm512_maddubs_epi16(r, oddByte)),
      _mm512_add_epi16(_mm512_maddubs_epi16(u, oddByte), _mm512_maddubs_epi16(d, oddByte)));
  const __m512i evenSample = _mm512_and_si512(m, _mm512_set1_epi16(0xFF));
  const __m512i oddSample = _mm512_srli_epi16(m, 8);
  return _mm512_packus_epi16(_mm512_add_epi16(evenSample, _mm512_mulhi_epi16(even, factor)),
                             _mm512_add_epi16(oddSample, _mm512_mulhi_epi16(odd, factor)));
}

// How a step writes its 192 bytes: masked to the interior (the row's ends), whole, or whole
// and around the caches.
enum class Store { kMasked, kWhole, kStream };

// Output pixels x .. x + 63 of a row from their 64 values v (source sample 0 of the step, pixel
// 63, at the position the filter leaves it): through the tone table, spread and stored (those
// inside the border, for a masked step).
template <bool kTone, Store kStore>
VIDREL_VBMI_INLINE void PutStep(__m512i v, int64_t w, int64_t x, const GreyVbmiConstants& k,
                                uint8_t* out) {
  const int64_t first = kBorder, last = w - kBorder;
  if constexpr (kTone) {
    // Both halves of the table looked up, the sample's top bit choosing.
    const __m512i low = _mm512_permutex2var_epi8(k.table[0], v, k.table[1]);
    const __m512i high = _mm512_permutex2var_epi8(k.table[2], v, k.table[3]);
    v = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
  }
  uint8_t* o = out + 3 * x;
#pragma GCC unroll 3
  for (int b = 0; b < 3; ++b) {
    const __m512i px = _mm512_permutexvar_epi8(k.expand[b], v);
    if constexpr (kStore == Store::kMasked) {
      _mm512_mask_storeu_epi8(o + 64 * b,
                              RangeMask(3 * (first - x) - 64 * b, 3 * (last - x) - 64 * b), px);
    } else if constexpr (kStore == Store::kWhole) {
      _mm512_storeu_si512(o + 64 * b, px);
    } else {
      _mm512_stream_si512(reinterpret_cast<__m512i*>(o + 64 * b), px);
    }
  }
}

// The filter `kFilter` on the 64 samples m, given their neighbours (see Difference).
template <Filter kFilter>
VIDREL_VBMI_INLINE __m512i Filtered(__m512i m, __m512i l, __m512i r, __m512i u, __m512i d,
                                    __m512i weights) {
  if constexpr (kFilter == Filter::kDifference) return Difference(m, l, r, u, d, weights);
  if constexpr (kFilter == Filter::kWeighted) return Weighted(m, l, r, u, d, weights);
  return m;
}

// The 64 bytes of a row of w from column `from`, those outside the row zero (and not read).
VIDREL_VBMI_INLINE __m512i LoadInRow(const uint8_t* row, int64_t from, int64_t w) {
  return _mm512_maskz_loadu_epi8(RangeMask(-from, w - from), row + from);
}

// Output pixels x .. x + 63 of a row at its ends, loading only the row's own bytes.
template <Filter kFilter, bool kTone>
VIDREL_VBMI_INLINE void MaskedStep(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                   int64_t w, int64_t x, const GreyVbmiConstants& k, uint8_t* out) {
  const int64_t base = w - 64 - x;  // column of sample 0
  __m512i v = LoadInRow(mid, base, w);
  if constexpr (kFilter != Filter::kNone) {
    v = Filtered<kFilter>(v, LoadInRow(mid, base - 1, w), LoadInRow(mid, base + 1, w),
                          LoadInRow(up, base, w), LoadInRow(down, base, w), k.weights);
  }
  PutStep<kTone, Store::kMasked>(v, w, x, k, out);
}

// The whole steps of a row, x up to the last one. With a filter, the row's blocks are carried
// from step to step, so that each step loads one block of the row (the next one's) and takes its
// samples' left and right neighbours from the three it holds: unaligned 64-byte loads are what
// these steps wait for.
template <Filter kFilter, bool kTone, Store kStore>
VIDREL_VBMI_INLINE int64_t WholeSteps(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                      int64_t w, int64_t x, const GreyVbmiConstants& k,
                                      uint8_t* out) {
  const int64_t last = w - kBorder;
  int64_t base = w - 64 - x;  // column of sample 0
  if constexpr (kFilter == Filter::kNone) {
    for (; x + 64 <= last; x += 64, base -= 64)
      PutStep<kTone, kStore>(_mm512_loadu_si512(mid + base), w, x, k, out);
  } else if (x + 64 <= last) {
    // Whole steps start at x >= 3, so sample 64 of the first (column w - x) is inside the row; the
    // block below the last reaches back into the row above, which the filter reads anyway.
    __m512i above = _mm512_loadu_si512(mid + base + 64), m = _mm512_loadu_si512(mid + base);
    for (; x + 64 <= last; x += 64, base -= 64) {
      const __m512i below = _mm512_loadu_si512(mid + base - 64);
      const __m512i v = Filtered<kFilter>(m, _mm512_permutex2var_epi8(below, k.left, m),
                                          _mm512_permutex2var_epi8(m, k.right, above),
                                          _mm512_loadu_si512(up + base),
                                          _mm512_loadu_si512(down + base), k.weights);
      PutStep<kTone, kStore>(v, w, x, k, out);
      above = m;
      m = below;
    }
  }
  return x;
}

template <Filter kFilter, bool kTone>
VIDREL_VBMI void GreyRowVbmi(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t w,
                             const GreyVbmiConstants& k, bool stream, uint8_t* out) {
  const int64_t first = kBorder, last = static_cast<int64_t>(w) - kBorder;
  // 3 * 43 = 1 (mod 64): the first pixel that starts a 64-byte line.
  const int64_t misalign = static_cast<int64_t>(reinterpret_cast<uintptr_t>(out) & 63);
  const int64_t aligned = ((64 - misalign) * 43) & 63;
  int64_t x = aligned <= first ? aligned : aligned - 64;
  for (; x < first && x < last; x += 64) MaskedStep<kFilter, kTone>(up, mid, down, w, x, k, out);
  x = stream ? WholeSteps<kFilter, kTone, Store::kStream>(up, mid, down, w, x, k, out)
             : WholeSteps<kFilter, kTone, Store::kWhole>(up, mid, down, w, x, k, out);
  for (; x < last; x += 64) MaskedStep<kFilter, kTone>(up, mid, down, w, x, k, out);
}

template <Filter kFilter, bool kTone>
VIDREL_VBMI void GreyRowsVbmi(const uint8_t* raw, uint32_t w, uint32_t h,
                              const GreyVbmiConstants& k, size_t stride, bool stream,
                              uint8_t* frame) {
  for (uint32_t r = kBorder; r + kBorder < h; ++r) {
    const uint8_t* mid = raw + static_cast<size_t>(r) * w;
    // The steps read each row backwards, which the hardware prefetchers follow poorly: the row
    // the next row's filter reaches last (its lower neighbour) is asked for ahead.
    for (uint32_t c = 0; c < w; c += 64)
      _mm_prefetch(reinterpret_cast<const char*>(mid + 2 * size_t{w} + c), _MM_HINT_T0);
    GreyRowVbmi<kFilter, kTone>(mid - w, mid, mid + w, w, k, stream, frame + r * stride);
  }
}

// The interior of every row, the filter and tone table as asked.
VIDREL_VBMI void GreyFrame(const uint8_t* raw, uint32_t w, uint32_t h, Filter filter, int16_t kc,
                           int16_t k0, const uint8_t* lut, size_t stride, bool stream,
                           uint8_t* frame) {
  GreyVbmiConstants k;
  k.weights = filter == Filter::kDifference
                  ? _mm512_set1_epi16(static_cast<int16_t>(16 * k0))
                  : _mm512_set1_epi32(static_cast<int32_t>(
                        (static_cast<uint32_t>(static_cast<uint16_t>(-k0)) << 16) |
                        static_cast<uint16_t>(kc)));
  for (int t = 0; t < 4; ++t)
    k.table[t] = lut != nullptr ? _mm512_loadu_si512(lut + 64 * t) : _mm512_setzero_si512();
  const std::array<uint8_t, 192>& index =
      filter == Filter::kDifference ? kExpand.difference : kExpand.plain;
  for (int b = 0; b < 3; ++b) k.expand[b] = _mm512_loadu_si512(index.data() + 64 * b);
  k.left = _mm512_loadu_si512(kNeighbour.left.data());
  k.right = _mm512_loadu_si512(kNeighbour.right.data());
  const bool tone = lut != nullptr;
  switch (filter) {
    case Filter::kDifference:
      tone ? GreyRowsVbmi<Filter::kDifference, true>(raw, w, h, k, stride, stream, frame)
           : GreyRowsVbmi<Filter::kDifference, false>(raw, w, h, k, stride, stream, frame);
      break;
    case Filter::kWeighted:
      tone ? GreyRowsVbmi<Filter::kWeighted, true>(raw, w, h, k, stride, stream, frame)
           : GreyRowsVbmi<Filter::kWeighted, false>(raw, w, h, k, stride, stream, frame);
      break;
    case Filter::kNone:
      tone ? GreyRowsVbmi<Filter::kNone, true>(raw, w, h, k, stride, stream, frame)
           : GreyRowsVbmi<Filter::kNone, false>(raw, w, h, k, stride, stream, frame);
      break;
  }
  if (stream) _mm_sfence();
}

VIDREL_VBMI_WARNINGS_ON

}  // namespace

void ConvertFrameVbmi(const uint8_t* raw, uint32_t w, uint32_t h, Filter filter, int16_t kc,
                      int16_t k0, const uint8_t* lut, size_t stride, bool stream, uint8_t* frame) {
  GreyFrame(raw, w, h, filter, kc, k0, lut, stride, stream, frame);
}
#else
void ConvertFrameVbmi(const uint8_t*, uint32_t, uint32_t, Filter, int16_t, int16_t, const uint8_t*,
                      size_t, bool, uint8_t*) {}
#endif

}  // namespace vidrel::grey_avx2
