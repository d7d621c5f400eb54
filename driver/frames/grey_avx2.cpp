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

// Where source sample j (0..63) of a step sits in the filtered vector: the 16-bit results of
// samples 0..31 and 32..63 are packed to bytes 128-bit lane by lane.
constexpr int FilteredPosition(int j) {
  const int k = j % 32;
  return 16 * (k / 8) + 8 * (j / 32) + k % 8;
}

// Byte o of a step's 192 output bytes is pixel o / 3, whose sample is 63 - o / 3 (mirrored).
struct ExpandIndex {
  std::array<uint8_t, 192> plain, filtered;
};
constexpr ExpandIndex MakeExpandIndex() {
  ExpandIndex e{};
  for (int o = 0; o < 192; ++o) {
    const int j = 63 - o / 3;
    e.plain[o] = static_cast<uint8_t>(j);
    e.filtered[o] = static_cast<uint8_t>(FilteredPosition(j));
  }
  return e;
}
constexpr ExpandIndex kExpand = MakeExpandIndex();

struct GreyVbmiConstants {
  __m512i weights;   // (kc, -k0) word pairs
  __m512i table[4];  // the tone table, 64 entries each
  __m512i expand[3];
};

// The filter on 32 samples and their neighbours, as 16-bit results in order.
__attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline __m512i FilterHalf(
    __m256i s8, __m256i l8, __m256i r8, __m256i u8, __m256i d8, __m512i weights) {
  const __m512i n =
      _mm512_add_epi16(_mm512_add_epi16(_mm512_cvtepu8_epi16(u8), _mm512_cvtepu8_epi16(d8)),
                       _mm512_add_epi16(_mm512_cvtepu8_epi16(l8), _mm512_cvtepu8_epi16(r8)));
  const __m512i s = _mm512_cvtepu8_epi16(s8);
  const __m512i lo = _mm512_srai_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(s, n), weights), 8);
  const __m512i hi = _mm512_srai_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(s, n), weights), 8);
  return _mm512_packs_epi32(lo, hi);
}

// How a step writes its 192 bytes: masked to the interior (the row's ends), whole, or whole
// and around the caches.
enum class Store { kMasked, kWhole, kStream };

#define VIDREL_VBMI_INLINE \
  __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline

template <Store kStore>
VIDREL_VBMI_INLINE __m512i Load64(__mmask64 inside, const uint8_t* q) {
  if constexpr (kStore == Store::kMasked) return _mm512_maskz_loadu_epi8(inside, q);
  return _mm512_loadu_si512(q);
}

VIDREL_VBMI_INLINE __m256i Load32(const uint8_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}

// FilterHalf on the 32 samples from column `at`.
VIDREL_VBMI_INLINE __m512i FilterAt(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                    int64_t at, __m512i weights) {
  return FilterHalf(Load32(mid + at), Load32(mid + at - 1), Load32(mid + at + 1), Load32(up + at),
                    Load32(down + at), weights);
}

// Output pixels x .. x + 63 of a row (those inside the border, for a masked step).
template <bool kSharpen, bool kTone, Store kStore>
VIDREL_VBMI_INLINE void GreyStepVbmi(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                     int64_t w, int64_t x, const GreyVbmiConstants& k,
                                     uint8_t* out) {
  const int64_t first = kBorder, last = w - kBorder;
  const int64_t base = w - 64 - x;  // column of sample 0
  const __mmask64 inside =
      kStore == Store::kMasked ? RangeMask(first - base, last - base) : ~__mmask64{0};
  __m512i v = Load64<kStore>(inside, mid + base);
  if constexpr (kSharpen && kStore != Store::kMasked) {
    // Whole steps load the two 32-sample halves the filter widens straight from memory.
    v = _mm512_packus_epi16(FilterAt(up, mid, down, base, k.weights),
                            FilterAt(up, mid, down, base + 32, k.weights));
  } else if constexpr (kSharpen) {
    const __m512i l = Load64<kStore>(inside, mid + base - 1);
    const __m512i r = Load64<kStore>(inside, mid + base + 1);
    const __m512i u = Load64<kStore>(inside, up + base);
    const __m512i d = Load64<kStore>(inside, down + base);
    const __m512i f0 =
        FilterHalf(_mm512_castsi512_si256(v), _mm512_castsi512_si256(l), _mm512_castsi512_si256(r),
                   _mm512_castsi512_si256(u), _mm512_castsi512_si256(d), k.weights);
    const __m512i f1 = FilterHalf(_mm512_extracti64x4_epi64(v, 1), _mm512_extracti64x4_epi64(l, 1),
                                  _mm512_extracti64x4_epi64(r, 1), _mm512_extracti64x4_epi64(u, 1),
                                  _mm512_extracti64x4_epi64(d, 1), k.weights);
    v = _mm512_packus_epi16(f0, f1);
  }
  if constexpr (kTone) {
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

template <bool kSharpen, bool kTone>
VIDREL_VBMI void GreyRowVbmi(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t w,
                             const GreyVbmiConstants& k, bool stream, uint8_t* out) {
  const int64_t first = kBorder, last = static_cast<int64_t>(w) - kBorder;
  // 3 * 43 = 1 (mod 64): the first pixel that starts a 64-byte line.
  const int64_t misalign = static_cast<int64_t>(reinterpret_cast<uintptr_t>(out) & 63);
  const int64_t aligned = ((64 - misalign) * 43) & 63;
  int64_t x = aligned <= first ? aligned : aligned - 64;
  for (; x < first && x < last; x += 64)
    GreyStepVbmi<kSharpen, kTone, Store::kMasked>(up, mid, down, w, x, k, out);
  if (stream) {
    for (; x + 64 <= last; x += 64)
      GreyStepVbmi<kSharpen, kTone, Store::kStream>(up, mid, down, w, x, k, out);
  } else {
    for (; x + 64 <= last; x += 64)
      GreyStepVbmi<kSharpen, kTone, Store::kWhole>(up, mid, down, w, x, k, out);
  }
  for (; x < last; x += 64)
    GreyStepVbmi<kSharpen, kTone, Store::kMasked>(up, mid, down, w, x, k, out);
}

// The interior of every row, the filter and tone table as asked.
VIDREL_VBMI void GreyFrame(const uint8_t* raw, uint32_t w, uint32_t h, bool sharpen, int16_t kc,
                           int16_t k0, const uint8_t* lut, size_t stride, bool stream,
                           uint8_t* frame) {
  GreyVbmiConstants k;
  k.weights = _mm512_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(-k0)) << 16) | static_cast<uint16_t>(kc)));
  for (int t = 0; t < 4; ++t)
    k.table[t] = lut != nullptr ? _mm512_loadu_si512(lut + 64 * t) : _mm512_setzero_si512();
  const std::array<uint8_t, 192>& index = sharpen ? kExpand.filtered : kExpand.plain;
  for (int b = 0; b < 3; ++b) k.expand[b] = _mm512_loadu_si512(index.data() + 64 * b);
  for (uint32_t r = kBorder; r + kBorder < h; ++r) {
    const uint8_t* mid = raw + static_cast<size_t>(r) * w;
    uint8_t* out = frame + r * stride;
    // The steps read each row backwards, which the hardware prefetchers follow poorly: the row
    // the next row's filter reaches last (its lower neighbour) is asked for ahead.
    for (uint32_t c = 0; c < w; c += 64)
      _mm_prefetch(reinterpret_cast<const char*>(mid + 2 * size_t{w} + c), _MM_HINT_T0);
    if (sharpen && lut != nullptr) {
      GreyRowVbmi<true, true>(mid - w, mid, mid + w, w, k, stream, out);
    } else if (sharpen) {
      GreyRowVbmi<true, false>(mid - w, mid, mid + w, w, k, stream, out);
    } else if (lut != nullptr) {
      GreyRowVbmi<false, true>(mid - w, mid, mid + w, w, k, stream, out);
    } else {
      GreyRowVbmi<false, false>(mid - w, mid, mid + w, w, k, stream, out);
    }
  }
  if (stream) _mm_sfence();
}

VIDREL_VBMI_WARNINGS_ON

}  // namespace

void ConvertFrameVbmi(const uint8_t* raw, uint32_t w, uint32_t h, bool sharpen, int16_t kc,
                      int16_t k0, const uint8_t* lut, size_t stride, bool stream, uint8_t* frame) {
  GreyFrame(raw, w, h, sharpen, kc, k0, lut, stride, stream, frame);
}
#else
void ConvertFrameVbmi(const uint8_t*, uint32_t, uint32_t, bool, int16_t, int16_t, const uint8_t*,
                      size_t, bool, uint8_t*) {}
#endif

}  // namespace vidrel::grey_avx2
