#include "driver/frames/row_kernels.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VIDREL_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VIDREL_HAVE_AVX2_KERNELS 1
#endif

namespace vidrel::rows {

namespace {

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

bool CpuHasVbmi() {
  return __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512bw");
}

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

// 64 grey values a step as 192 bytes of pixels, one byte permute per 64 bytes, the last step
// masked to the row's end; with kMean the floor of the mean of two rows.
template <bool kMean>
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void ExpandVbmi(const uint8_t* a,
                                                                       const uint8_t* b,
                                                                       uint32_t count,
                                                                       uint8_t* out) {
  const __m512i m0 = _mm512_loadu_si512(kGreyIndex.m[0]);
  const __m512i m1 = _mm512_loadu_si512(kGreyIndex.m[1]);
  const __m512i m2 = _mm512_loadu_si512(kGreyIndex.m[2]);
  const __m512i one = _mm512_set1_epi8(1);
  const __mmask64 all = ~__mmask64{0};  // the unmasked permute trips GCC 12's uninitialized check
  auto below = [](uint32_t n) { return n >= 64 ? ~__mmask64{0} : (__mmask64{1} << n) - 1; };
  for (uint32_t i = 0; i < count; i += 64) {
    const uint32_t left = count - i;
    const __mmask64 in = below(left);
    __m512i v = _mm512_maskz_loadu_epi8(in, a + i);
    if constexpr (kMean) {
      const __m512i y = _mm512_maskz_loadu_epi8(in, b + i);
      // pavgb rounds up: take off the rounding bit.
      v = _mm512_sub_epi8(_mm512_avg_epu8(v, y), _mm512_and_si512(_mm512_xor_si512(v, y), one));
    }
    uint8_t* o = out + static_cast<size_t>(i) * 3;
    const uint32_t bytes = left >= 64 ? 192 : 3 * left;
    _mm512_mask_storeu_epi8(o, below(bytes), _mm512_maskz_permutexvar_epi8(all, m0, v));
    _mm512_mask_storeu_epi8(o + 64, below(bytes > 64 ? bytes - 64 : 0),
                            _mm512_maskz_permutexvar_epi8(all, m1, v));
    _mm512_mask_storeu_epi8(o + 128, below(bytes > 128 ? bytes - 128 : 0),
                            _mm512_maskz_permutexvar_epi8(all, m2, v));
  }
}

bool CpuHasAvx2() {
  return __builtin_cpu_supports("avx2");
}
#else
template <bool kMean>
void ExpandVbmi(const uint8_t*, const uint8_t*, uint32_t, uint8_t*) {}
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

#if VIDREL_SSE2
// Sixteen grey values as BGR: each group of four pixels is squeezed from 16 to 12 bytes and
// written with a 16-byte store whose last four bytes the next group overwrites; the caller keeps
// two pixels of room after the sixteen.
inline void StoreGrey16(uint8_t* out, __m128i v) {
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
  const __m128i low6 = _mm_set_epi32(0, 0, 0xFFFF, -1);
  auto squeeze = [&](__m128i px) {  // four 0vvv words -> twelve bytes
    const __m128i q =
        _mm_or_si128(_mm_and_si128(px, low32), _mm_srli_epi64(_mm_andnot_si128(low32, px), 8));
    return _mm_or_si128(_mm_and_si128(q, low6), _mm_andnot_si128(low6, _mm_srli_si128(q, 2)));
  };
  const __m128i vv = _mm_unpacklo_epi8(v, v), vvHi = _mm_unpackhi_epi8(v, v);
  const __m128i zero = _mm_setzero_si128();
  const __m128i v0 = _mm_unpacklo_epi8(v, zero), v0Hi = _mm_unpackhi_epi8(v, zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), squeeze(_mm_unpacklo_epi16(vv, v0)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), squeeze(_mm_unpackhi_epi16(vv, v0)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), squeeze(_mm_unpacklo_epi16(vvHi, v0Hi)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), squeeze(_mm_unpackhi_epi16(vvHi, v0Hi)));
}
#endif

}  // namespace

// Asked once per frame; a cached answer would need a guarded static, which the driver avoids.
bool Avx2() {
  return CpuHasAvx2();
}

void ExpandGrey(const uint8_t* v, uint32_t count, uint32_t bytesPerPixel, bool avx2, uint8_t* out) {
  uint32_t i = 0;
  if (bytesPerPixel == 3) {
    if (avx2 && CpuHasVbmi()) {
      ExpandVbmi<false>(v, nullptr, count, out);
      return;
    }
    if (avx2) i = ExpandGreyAvx2(v, count, out);
#if VIDREL_SSE2
    for (; i + 18 <= count; i += 16) {
      StoreGrey16(out + static_cast<size_t>(i) * 3,
                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i)));
    }
#endif
  }
  for (; i < count; ++i) {
    uint8_t* o = out + static_cast<size_t>(i) * bytesPerPixel;
    o[0] = o[1] = o[2] = v[i];
  }
}

bool ExpandMean(const uint8_t* a, const uint8_t* b, uint32_t count, uint32_t bytesPerPixel,
                bool avx2, uint8_t* out) {
  if (bytesPerPixel != 3 || !avx2 || !CpuHasVbmi()) return false;
  ExpandVbmi<true>(a, b, count, out);
  return true;
}

void MirrorLut(const uint8_t* src, uint32_t w, const uint8_t* lut, bool avx2, uint8_t* out) {
  if (lut != nullptr) {
    LutWith(avx2 ? BestTableKernel() : TableKernel::kBaseline, src, w, lut, true, out);
    return;
  }
  uint32_t x = 0;
  if (avx2) x = MirrorAvx2(src, w, out);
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
  return false;
}

TableKernel BestTableKernel() {
  return CpuHasVbmi()   ? TableKernel::kVbmi
         : CpuHasAvx2() ? TableKernel::kAvx2
                        : TableKernel::kBaseline;
}

void LutWith(TableKernel kernel, const uint8_t* src, uint32_t count, const uint8_t* lut,
             bool reverse, uint8_t* out) {
  uint32_t i = 0;
  if (kernel == TableKernel::kVbmi) i = LutVbmi(src, count, lut, reverse, out);
  if (kernel == TableKernel::kAvx2) i = LutAvx2(src, count, lut, reverse, out);
  // Eight samples read as one word: byte j of the word is sample i + j, or, read backwards,
  // sample count - 8 - i + j.
  for (; i + 8 <= count; i += 8) {
    uint64_t v;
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
  memcpy(out + i, block, count - i);
}

uint32_t FilterCrossBody(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t first,
                         uint32_t last, int16_t kc, int16_t k0, uint32_t reach, bool avx2,
                         uint8_t* out) {
  return avx2 ? FilterCrossAvx2(up, mid, down, first, last, kc, k0, reach, out) : first;
}

}  // namespace vidrel::rows
