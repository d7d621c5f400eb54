#include "driver/frames/row_kernels_avx2.h"

#include <array>

#include "driver/frames/vbmi.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VIDREL_HAVE_AVX2_KERNELS 1
#endif

namespace vidrel::rows {

#if VIDREL_HAVE_AVX2_KERNELS
#define VIDREL_AVX2 __attribute__((target("avx2")))

// pshufb masks spreading sixteen grey bytes over three 16-byte blocks of BGR pixels: byte i of
// block k is grey value (16k + i) / 3.
using Mask = std::array<uint8_t, 16>;
constexpr Mask MakeGreyMask(int block) {
  Mask m{};
  for (int i = 0; i < 16; ++i) m[i] = static_cast<uint8_t>((16 * block + i) / 3);
  return m;
}
constexpr Mask kGreyMasks[3] = {MakeGreyMask(0), MakeGreyMask(1), MakeGreyMask(2)};
constexpr Mask kReverse = {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0};

VIDREL_AVX2 uint32_t ExpandGreyAvx2(const uint8_t* v, uint32_t count, uint8_t* out) {
  const __m128i m0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kGreyMasks[0].data()));
  const __m128i m1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kGreyMasks[1].data()));
  const __m128i m2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kGreyMasks[2].data()));
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i + 16));
    uint8_t* o = out + static_cast<size_t>(i) * 3;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o),
                        _mm256_setr_m128i(_mm_shuffle_epi8(a, m0), _mm_shuffle_epi8(a, m1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32),
                        _mm256_setr_m128i(_mm_shuffle_epi8(a, m2), _mm_shuffle_epi8(b, m0)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 64),
                        _mm256_setr_m128i(_mm_shuffle_epi8(b, m1), _mm_shuffle_epi8(b, m2)));
  }
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    uint8_t* o = out + static_cast<size_t>(i) * 3;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_shuffle_epi8(a, m0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_shuffle_epi8(a, m1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm_shuffle_epi8(a, m2));
  }
  return i;
}

// Identity mirror: 32 samples per step, reversed within lanes and then the lanes swapped.
VIDREL_AVX2 uint32_t MirrorAvx2(const uint8_t* src, uint32_t w, uint8_t* out) {
  const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kReverse.data()));
  const __m256i rev = _mm256_broadcastsi128_si256(r);
  uint32_t x = 0;
  for (; x + 32 <= w; x += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + w - 32 - x));
    const __m256i s = _mm256_shuffle_epi8(v, rev);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_permute2x128_si256(s, s, 1));
  }
  return x;
}

namespace {

// A 256-entry table looked up 32 bytes at a time: the low nibble picks an entry of each of the
// sixteen 16-entry rows of the table (pshufb), the high nibble which row's pick is kept.
struct LutRows {
  __m256i row[16];
};

VIDREL_AVX2 void LoadLutRows(const uint8_t* lut, LutRows* rows) {
  for (int k = 0; k < 16; ++k)
    rows->row[k] = _mm256_broadcastsi128_si256(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(lut + 16 * k)));
}

VIDREL_AVX2 inline __m256i Lookup32(const LutRows& rows, __m256i x) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lo = _mm256_and_si256(x, nibble);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble);
  __m256i r = _mm256_shuffle_epi8(rows.row[0], lo);
#pragma GCC unroll 15
  for (int k = 1; k < 16; ++k) {
    const __m256i pick = _mm256_cmpeq_epi8(hi, _mm256_set1_epi8(static_cast<char>(k)));
    r = _mm256_blendv_epi8(r, _mm256_shuffle_epi8(rows.row[k], lo), pick);
  }
  return r;
}

}  // namespace

// out[i] = lut[src[i]], or with `reverse` out[i] = lut[src[count - 1 - i]], 32 at a time.
VIDREL_AVX2 uint32_t LutAvx2(const uint8_t* src, uint32_t count, const uint8_t* lut, bool reverse,
                             uint8_t* out) {
  if (count < 32) return 0;
  LutRows rows;
  LoadLutRows(lut, &rows);
  const __m256i rev = _mm256_broadcastsi128_si256(
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(kReverse.data())));
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    __m256i v;
    if (reverse) {
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + count - 32 - i));
      v = _mm256_shuffle_epi8(v, rev);
      v = _mm256_permute2x128_si256(v, v, 1);
    } else {
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), Lookup32(rows, v));
  }
  return i;
}

__attribute__((target("avx2"), always_inline)) inline __m256i Widen(const uint8_t* q) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
}

// Sixteen samples a step: (s, N) pairs times (kc, -k0) in one multiply-add per eight.
VIDREL_AVX2 uint32_t FilterCrossAvx2(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                     uint32_t first, uint32_t last, int16_t kc, int16_t k0,
                                     uint32_t reach, uint8_t* out) {
  const __m256i weights = _mm256_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(-k0)) << 16) | static_cast<uint16_t>(kc)));
  uint32_t x = first;
  for (; x + 16 <= last; x += 16) {
    const __m256i n =
        _mm256_add_epi16(_mm256_add_epi16(Widen(up + x), Widen(down + x)),
                         _mm256_add_epi16(Widen(mid + x - reach), Widen(mid + x + reach)));
    const __m256i sv = Widen(mid + x);
    const __m256i lo =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(sv, n), weights), 8);
    const __m256i hi =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(sv, n), weights), 8);
    const __m256i v = _mm256_packs_epi32(lo, hi);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
  }
  return x;
}

// The same look-up 64 bytes at a time with AVX-512 VBMI: two two-table byte permutes cover
// the low and high halves of the table, and the sample's top bit picks between them.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) uint32_t LutVbmi(
    const uint8_t* src, uint32_t count, const uint8_t* lut, bool reverse, uint8_t* out) {
  if (count < 64) return 0;
  const __m512i t0 = _mm512_loadu_si512(lut), t1 = _mm512_loadu_si512(lut + 64);
  const __m512i t2 = _mm512_loadu_si512(lut + 128), t3 = _mm512_loadu_si512(lut + 192);
  alignas(64) uint8_t order[64];
  for (int k = 0; k < 64; ++k) order[k] = static_cast<uint8_t>(63 - k);
  const __m512i rev = _mm512_load_si512(order);
  uint32_t i = 0;
  for (; i + 64 <= count; i += 64) {
    __m512i x;
    if (reverse) {
      x = _mm512_maskz_permutexvar_epi8(~__mmask64{0}, rev,
                                        _mm512_loadu_si512(src + count - 64 - i));
    } else {
      x = _mm512_loadu_si512(src + i);
    }
    const __m512i low = _mm512_permutex2var_epi8(t0, x, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, x, t3);
    _mm512_storeu_si512(out + i, _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high));
  }
  return i;
}

namespace {

// Byte i of output vector k is grey value (64k + i) / 3.
struct GreyIndex {
  uint8_t m[3][64];
};
constexpr GreyIndex MakeGreyIndex() {
  GreyIndex g{};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64; ++i) g.m[k][i] = static_cast<uint8_t>((64 * k + i) / 3);
  return g;
}
constexpr GreyIndex kGreyIndex = MakeGreyIndex();

#define VIDREL_VBMI_INLINE \
  __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline

// Values i .. i + 63 as 192 bytes of pixels, one byte permute per 64 bytes; with kMean the floor
// of the mean of two rows. A masked step reads and writes only values 0 .. count - 1; a whole
// one stores three whole 64-byte lines.
template <bool kMean, bool kMasked>
VIDREL_VBMI_INLINE void ExpandStep(const uint8_t* a, const uint8_t* b, int64_t count, int64_t i,
                                   const __m512i (&index)[3], uint8_t* out) {
  const __mmask64 in = kMasked ? RangeMask(-i, count - i) : ~__mmask64{0};
  __m512i v = kMasked ? _mm512_maskz_loadu_epi8(in, a + i) : _mm512_loadu_si512(a + i);
  if constexpr (kMean) {
    const __m512i y = kMasked ? _mm512_maskz_loadu_epi8(in, b + i) : _mm512_loadu_si512(b + i);
    // pavgb rounds up: take off the rounding bit.
    v = _mm512_sub_epi8(_mm512_avg_epu8(v, y),
                        _mm512_and_si512(_mm512_xor_si512(v, y), _mm512_set1_epi8(1)));
  }
  uint8_t* o = out + 3 * i;
  const __mmask64 all = ~__mmask64{0};  // the unmasked permute trips GCC 12's uninitialized check
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    const __m512i px = _mm512_maskz_permutexvar_epi8(all, index[k], v);
    if constexpr (kMasked) {
      _mm512_mask_storeu_epi8(o + 64 * k, RangeMask(-3 * i - 64 * k, 3 * (count - i) - 64 * k), px);
    } else {
      _mm512_store_si512(o + 64 * k, px);
    }
  }
}

// The whole row, 64 values a step. The steps start at the first value whose pixel begins a
// 64-byte line (3 * 43 = 1 mod 64), so their stores are whole aligned lines; the partial steps
// at the ends are masked. With kDown the steps run from the end of the row to its start.
template <bool kMean, bool kDown = false>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ExpandVbmi(const uint8_t* a,
                                                                       const uint8_t* b,
                                                                       uint32_t count,
                                                                       uint8_t* out) {
  const __m512i index[3] = {_mm512_loadu_si512(kGreyIndex.m[0]),
                            _mm512_loadu_si512(kGreyIndex.m[1]),
                            _mm512_loadu_si512(kGreyIndex.m[2])};
  const int64_t n = count;
  const int64_t misalign = static_cast<int64_t>(reinterpret_cast<uintptr_t>(out) & 63);
  const int64_t aligned = ((64 - misalign) * 43) & 63;
  if constexpr (kDown) {
    int64_t i = n > aligned ? aligned + (n - aligned) / 64 * 64 : aligned;
    if (i < n) ExpandStep<kMean, true>(a, b, n, i, index, out);
    for (i -= 64; i >= aligned; i -= 64) ExpandStep<kMean, false>(a, b, n, i, index, out);
    if (aligned > 0) ExpandStep<kMean, true>(a, b, n, aligned - 64, index, out);
  } else {
    int64_t i = 0;
    if (aligned > 0) {
      ExpandStep<kMean, true>(a, b, n, aligned - 64, index, out);
      i = aligned;
    }
    for (; i + 64 <= n; i += 64) ExpandStep<kMean, false>(a, b, n, i, index, out);
    if (i < n) ExpandStep<kMean, true>(a, b, n, i, index, out);
  }
}

}  // namespace

void ExpandGreyVbmi(const uint8_t* v, uint32_t count, uint8_t* out) {
  ExpandVbmi<false>(v, nullptr, count, out);
}

void ExpandGreyDownVbmi(const uint8_t* v, uint32_t count, uint8_t* out) {
  ExpandVbmi<false, true>(v, nullptr, count, out);
}

void ExpandMeanVbmi(const uint8_t* a, const uint8_t* b, uint32_t count, uint8_t* out) {
  ExpandVbmi<true>(a, b, count, out);
}

bool CpuHasVbmi() {
  static const bool has =
      __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
  return has;
}

bool CpuHasAvx2() {
  return __builtin_cpu_supports("avx2");
}
#else  // no wide kernels in this build: the callers' baseline loops do everything
void ExpandGreyVbmi(const uint8_t*, uint32_t, uint8_t*) {}
void ExpandGreyDownVbmi(const uint8_t*, uint32_t, uint8_t*) {}
void ExpandMeanVbmi(const uint8_t*, const uint8_t*, uint32_t, uint8_t*) {}
uint32_t LutVbmi(const uint8_t*, uint32_t, const uint8_t*, bool, uint8_t*) {
  return 0;
}
bool CpuHasVbmi() {
  return false;
}
uint32_t FilterCrossAvx2(const uint8_t*, const uint8_t*, const uint8_t*, uint32_t first, uint32_t,
                         int16_t, int16_t, uint32_t, uint8_t*) {
  return first;
}
uint32_t LutAvx2(const uint8_t*, uint32_t, const uint8_t*, bool, uint8_t*) {
  return 0;
}
uint32_t ExpandGreyAvx2(const uint8_t*, uint32_t, uint8_t*) {
  return 0;
}
uint32_t MirrorAvx2(const uint8_t*, uint32_t, uint8_t*) {
  return 0;
}
bool CpuHasAvx2() {
  return false;
}
#endif

}  // namespace vidrel::rows
