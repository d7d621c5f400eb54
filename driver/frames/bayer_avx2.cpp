#include "driver/frames/bayer_avx2.h"

#include <array>
#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VIDREL_HAVE_AVX2_KERNELS 1
#endif

namespace vidrel::bayer_avx2 {

#if VIDREL_HAVE_AVX2_KERNELS

#define VIDREL_AVX2 __attribute__((target("avx2")))
#define VIDREL_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

namespace {

constexpr uint32_t kBorder = 3;

// pshufb masks that interleave sixteen blue, green and red bytes into three 16-byte blocks of
// BGR: byte i of block k is channel (16k + i) % 3 of pixel (16k + i) / 3.
using Mask = std::array<uint8_t, 16>;
constexpr Mask MakeMask(int block, int channel) {
  Mask m{};
  for (int i = 0; i < 16; ++i) {
    const int at = 16 * block + i;
    m[i] = at % 3 == channel ? static_cast<uint8_t>(at / 3) : 0x80;
  }
  return m;
}
constexpr Mask kInterleave[3][3] = {
    {MakeMask(0, 0), MakeMask(0, 1), MakeMask(0, 2)},
    {MakeMask(1, 0), MakeMask(1, 1), MakeMask(1, 2)},
    {MakeMask(2, 0), MakeMask(2, 1), MakeMask(2, 2)},
};

VIDREL_AVX2_INLINE __m128i LoadMask(const Mask& m) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data()));
}

VIDREL_AVX2_INLINE void StoreBgr16(uint8_t* out, __m128i b, __m128i g, __m128i r) {
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, LoadMask(kInterleave[k][0])),
                                                _mm_shuffle_epi8(g, LoadMask(kInterleave[k][1]))),
                                   _mm_shuffle_epi8(r, LoadMask(kInterleave[k][2])));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), v);
  }
}

VIDREL_AVX2_INLINE __m256i Load16(const int16_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}
VIDREL_AVX2_INLINE __m256i Load32(const uint8_t* q) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
}
// Sixteen bytes widened to sixteen 16-bit lanes, in order.
VIDREL_AVX2_INLINE __m256i Widen(const uint8_t* q) {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)));
}
// Sixteen 16-bit lanes to sixteen bytes, clamped to 0..255, in order.
VIDREL_AVX2_INLINE __m128i Narrow(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
VIDREL_AVX2_INLINE __m256i Pair16(int32_t a, int32_t b) {
  return _mm256_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) | static_cast<uint16_t>(a)));
}

// The floor of the mean of two bytes: pavgb rounds up, so take off the rounding bit.
VIDREL_AVX2_INLINE __m256i Mean(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                         _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}
VIDREL_AVX2_INLINE __m256i AbsDiff(__m256i a, __m256i b) {
  return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}

// The saturation weights, spread over the lanes.
struct SaturationLanes {
  __m256i wBg, wR1, mh, ml;
};

// c * Mh + Th + ((c * Ml + Tl) >> 8), see bayer.cpp.
VIDREL_AVX2_INLINE __m256i SaturateChannel(__m256i c, const SaturationLanes& k, __m256i th,
                                           __m256i tl) {
  const __m256i frac = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(c, k.ml), tl), 8);
  return _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(c, k.mh), th), frac);
}

// Blue, green and red of sixteen output pixels from column x on, as 16-bit lanes in order.
template <bool kOdd, bool kSaturate, bool kWholeM>
VIDREL_AVX2_INLINE void Pixels16(const int16_t* dm, const int16_t* d0, const int16_t* dp,
                                 const uint8_t* gf, uint32_t x, const SaturationLanes& k,
                                 __m256i* ob, __m256i* og, __m256i* orr) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i max8 = _mm256_set1_epi16(255);
  const __m256i g = Widen(gf + x);
  const __m256i hs =
      _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(Load16(d0 + x - 1), Load16(d0 + x + 1)),
                                         _mm256_slli_epi16(Load16(d0 + x), 1)),
                        1);
  const __m256i sl = _mm256_add_epi16(Load16(dm + x - 1), Load16(dp + x - 1));
  const __m256i sc = _mm256_add_epi16(Load16(dm + x), Load16(dp + x));
  const __m256i sr = _mm256_add_epi16(Load16(dm + x + 1), Load16(dp + x + 1));
  const __m256i ho =
      _mm256_srai_epi16(_mm256_add_epi16(_mm256_add_epi16(sl, sr), _mm256_slli_epi16(sc, 1)), 2);
  __m256i cs = _mm256_add_epi16(g, hs), co = _mm256_add_epi16(g, ho);
  if constexpr (!kSaturate) {  // the byte pack clamps
    *ob = kOdd ? co : cs;
    *og = g;
    *orr = kOdd ? cs : co;
    return;
  }
  cs = _mm256_min_epi16(_mm256_max_epi16(cs, zero), max8);
  co = _mm256_min_epi16(_mm256_max_epi16(co, zero), max8);
  const __m256i b = kOdd ? co : cs, r = kOdd ? cs : co;
  // unpack and pack both work within 128-bit halves, so the lanes come back in order.
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256i tLo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(b, g), k.wBg),
                                       _mm256_madd_epi16(_mm256_unpacklo_epi16(r, ones), k.wR1));
  const __m256i tHi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(b, g), k.wBg),
                                       _mm256_madd_epi16(_mm256_unpackhi_epi16(r, ones), k.wR1));
  const __m256i th = _mm256_packs_epi32(_mm256_srai_epi32(tLo, 8), _mm256_srai_epi32(tHi, 8));
  if constexpr (kWholeM) {
    *ob = _mm256_add_epi16(_mm256_mullo_epi16(b, k.mh), th);
    *og = _mm256_add_epi16(_mm256_mullo_epi16(g, k.mh), th);
    *orr = _mm256_add_epi16(_mm256_mullo_epi16(r, k.mh), th);
  } else {
    const __m256i low8 = _mm256_set1_epi32(255);
    const __m256i tl = _mm256_packs_epi32(_mm256_and_si256(tLo, low8), _mm256_and_si256(tHi, low8));
    *ob = SaturateChannel(b, k, th, tl);
    *og = SaturateChannel(g, k, th, tl);
    *orr = SaturateChannel(r, k, th, tl);
  }
}

VIDREL_AVX2_INLINE __m256i Mask256(const Mask& m) {
  return _mm256_broadcastsi128_si256(LoadMask(m));
}

// Thirty-two 16-bit lanes (two registers) to thirty-two bytes in order, clamped to 0..255.
VIDREL_AVX2_INLINE __m256i Narrow32(__m256i a, __m256i b) {
  return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
}

// Thirty-two blue, green and red bytes as 96 bytes of BGR: each 128-bit half interleaves its
// sixteen pixels into three blocks, the low half's at out, the high half's at out + 48.
template <bool kStream>
VIDREL_AVX2_INLINE void StoreBgr32(uint8_t* out, __m256i b, __m256i g, __m256i r) {
#pragma GCC unroll 3
  for (int k = 0; k < 3; ++k) {
    const __m256i v =
        _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(b, Mask256(kInterleave[k][0])),
                                        _mm256_shuffle_epi8(g, Mask256(kInterleave[k][1]))),
                        _mm256_shuffle_epi8(r, Mask256(kInterleave[k][2])));
    __m128i* lo = reinterpret_cast<__m128i*>(out + 16 * k);
    __m128i* hi = reinterpret_cast<__m128i*>(out + 48 + 16 * k);
    if constexpr (kStream) {
      _mm_stream_si128(lo, _mm256_castsi256_si128(v));
      _mm_stream_si128(hi, _mm256_extracti128_si256(v, 1));
    } else {
      _mm_storeu_si128(lo, _mm256_castsi256_si128(v));
      _mm_storeu_si128(hi, _mm256_extracti128_si256(v, 1));
    }
  }
}

template <bool kOdd, bool kSaturate, bool kWholeM, bool kStream>
VIDREL_AVX2 uint32_t Output(const int16_t* dm, const int16_t* d0, const int16_t* dp,
                            const uint8_t* gf, uint32_t w, const SaturationCoeffs& s,
                            uint8_t* out) {
  const SaturationLanes k = {Pair16(s.c29, s.c150), Pair16(s.c77, 128),
                             _mm256_set1_epi16(static_cast<int16_t>(s.M >> 8)),
                             _mm256_set1_epi16(static_cast<int16_t>(s.M & 255))};
  uint32_t x = kBorder;
  // Large pictures go past the caches: their rows are written with streaming stores, which need
  // 16-byte aligned blocks. One plain step covers the columns up to the first aligned pixel
  // (3 x0 + the row's address a multiple of 16, at most 16 columns on), which the aligned run
  // then rewrites with the same values.
  if (kStream && x + 48 <= w - kBorder) {
    __m256i b, g, r;
    Pixels16<kOdd, kSaturate, kWholeM>(dm, d0, dp, gf, x, k, &b, &g, &r);
    StoreBgr16(out + static_cast<size_t>(x) * 3, Narrow(b), Narrow(g), Narrow(r));
    const uint32_t misalign = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(out) & 15);
    // 3 * 11 = 1 (mod 16): the column whose 3-byte pixel starts on a 16-byte boundary.
    const uint32_t aligned = ((16 - misalign) * 11) & 15;
    x = aligned >= 4 ? aligned : aligned + 16;
    for (; x + 32 <= w - kBorder; x += 32) {
      __m256i b0, g0, r0, b1, g1, r1;
      Pixels16<kOdd, kSaturate, kWholeM>(dm, d0, dp, gf, x, k, &b0, &g0, &r0);
      Pixels16<kOdd, kSaturate, kWholeM>(dm, d0, dp, gf, x + 16, k, &b1, &g1, &r1);
      StoreBgr32<true>(out + static_cast<size_t>(x) * 3, Narrow32(b0, b1), Narrow32(g0, g1),
                       Narrow32(r0, r1));
    }
    _mm_sfence();
  }
  for (; x + 32 <= w - kBorder; x += 32) {
    __m256i b0, g0, r0, b1, g1, r1;
    Pixels16<kOdd, kSaturate, kWholeM>(dm, d0, dp, gf, x, k, &b0, &g0, &r0);
    Pixels16<kOdd, kSaturate, kWholeM>(dm, d0, dp, gf, x + 16, k, &b1, &g1, &r1);
    StoreBgr32<false>(out + static_cast<size_t>(x) * 3, Narrow32(b0, b1), Narrow32(g0, g1),
                      Narrow32(r0, r1));
  }
  const uint32_t end = w - kBorder;
  if (x == end || end < kBorder + 16) return x;
  for (;; x += 16) {
    x = x + 16 > end ? end - 16 : x;  // the last step overlaps the one before: same values
    __m256i b, g, r;
    Pixels16<kOdd, kSaturate, kWholeM>(dm, d0, dp, gf, x, k, &b, &g, &r);
    StoreBgr16(out + static_cast<size_t>(x) * 3, Narrow(b), Narrow(g), Narrow(r));
    if (x + 16 == end) return end;
  }
}

// A 256-entry byte table as sixteen pshufb lookups. pshufb reads the low nibble of each index
// and answers 0 when bit 7 is set. For the samples below 128, index x - 16k is in 0..127 for the
// blocks k up to x's own block and has bit 7 set for the blocks after it, so XOR-ing the lookups
// of the differences D_k = T_k ^ T_(k-1) of consecutive 16-entry blocks telescopes to the entry
// of x's block. The upper half does the same with x ^ 0x80, and bit 7 of x picks the half.
struct SplitTable {
  __m256i lower[8], upper[8];
};

VIDREL_AVX2_INLINE void MakeSplitTable(const uint8_t* lut, SplitTable* t) {
  for (int half = 0; half < 2; ++half) {
    __m256i* out = half == 0 ? t->lower : t->upper;
    __m128i previous = _mm_setzero_si128();
    for (int k = 0; k < 8; ++k) {
      const __m128i block =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(lut + 128 * half + 16 * k));
      out[k] = _mm256_broadcastsi128_si256(_mm_xor_si128(block, previous));
      previous = block;
    }
  }
}

VIDREL_AVX2_INLINE __m256i Lookup(const SplitTable& t, __m256i x) {
  const __m256i sixteen = _mm256_set1_epi8(16);
  __m256i zl = x, zu = _mm256_xor_si256(x, _mm256_set1_epi8(static_cast<char>(0x80)));
  __m256i rl = _mm256_setzero_si256(), ru = _mm256_setzero_si256();
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    rl = _mm256_xor_si256(rl, _mm256_shuffle_epi8(t.lower[k], zl));
    ru = _mm256_xor_si256(ru, _mm256_shuffle_epi8(t.upper[k], zu));
    zl = _mm256_sub_epi8(zl, sixteen);
    zu = _mm256_sub_epi8(zu, sixteen);
  }
  return _mm256_blendv_epi8(rl, ru, x);
}

}  // namespace

bool Available() {
  return __builtin_cpu_supports("avx2");
}

VIDREL_AVX2 uint32_t FilterBody(const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                                uint32_t w, int16_t kc, int16_t k0, uint8_t* out) {
  const __m256i weights = Pair16(kc, static_cast<int16_t>(-k0));
  uint32_t x = 2;
  const uint32_t end = w - 2;
  if (end < x + 16) return x;
  for (;; x += 16) {
    x = x + 16 > end ? end - 16 : x;  // the last step overlaps the one before: same values
    const __m256i n = _mm256_add_epi16(_mm256_add_epi16(Widen(up + x), Widen(down + x)),
                                       _mm256_add_epi16(Widen(mid + x - 2), Widen(mid + x + 2)));
    const __m256i sv = Widen(mid + x);
    const __m256i lo =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(sv, n), weights), 8);
    const __m256i hi =
        _mm256_srai_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(sv, n), weights), 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), Narrow(_mm256_packs_epi32(lo, hi)));
    if (x + 16 == end) return end;
  }
}

VIDREL_AVX2 uint32_t PlaceBody(const uint8_t* src, uint32_t w, const uint8_t* lutEven,
                               const uint8_t* lutOdd, uint8_t* p) {
  // Byte reversal within each 128-bit half, then the halves swapped.
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15,
                                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i oddColumns = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
  SplitTable even, odd;
  MakeSplitTable(lutEven, &even);
  if (lutOdd != lutEven) MakeSplitTable(lutOdd, &odd);
  if (w < 32) return 0;
  for (uint32_t x = 0;; x += 32) {
    x = x + 32 > w ? w - 32 : x;  // the last step overlaps the one before: same values
    const __m256i s =
        _mm256_permute4x64_epi64(_mm256_shuffle_epi8(Load32(src + w - 32 - x), reverse), 0x4E);
    __m256i v = Lookup(even, s);
    if (lutOdd != lutEven) v = _mm256_blendv_epi8(v, Lookup(odd, s), oddColumns);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + x), v);
    if (x + 32 == w) return w;
  }
}

VIDREL_AVX2 uint32_t GreenBody(const uint8_t* pm2, const uint8_t* pm1, const uint8_t* p0,
                               const uint8_t* pp1, const uint8_t* pp2, const uint8_t* site,
                               uint32_t w, uint8_t* gf, int16_t* d) {
  uint32_t x = 2;
  const uint32_t end = w - 2;
  if (end < x + 32) return x;
  // The site mask alternates column by column and x stays even, so one load serves the row.
  const __m256i siteMask = Load32(site + x);
  for (;; x += 32) {
    x = x + 32 > end ? end - 32 : x;  // the last step overlaps the one before: same values
    const __m256i c = Load32(p0 + x);
    const __m256i h = AbsDiff(Mean(Load32(p0 + x - 2), Load32(p0 + x + 2)), c);
    const __m256i v = AbsDiff(Mean(Load32(pm2 + x), Load32(pp2 + x)), c);
    const __m256i gh = Mean(Load32(p0 + x - 1), Load32(p0 + x + 1));
    const __m256i gv = Mean(Load32(pm1 + x), Load32(pp1 + x));
    const __m256i horizontal = _mm256_cmpeq_epi8(_mm256_min_epu8(h, v), h);  // h <= v
    const __m256i g = _mm256_blendv_epi8(gv, gh, horizontal);
    const __m256i green = _mm256_blendv_epi8(c, g, siteMask);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(gf + x), green);
    const __m256i lo = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm256_castsi256_si128(c)),
                                        _mm256_cvtepu8_epi16(_mm256_castsi256_si128(green)));
    const __m256i hi = _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm256_extracti128_si256(c, 1)),
                                        _mm256_cvtepu8_epi16(_mm256_extracti128_si256(green, 1)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x), lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + x + 16), hi);
    if (x + 32 == end) return end;
  }
}

template <bool kStream>
uint32_t OutputVariant(const int16_t* dm, const int16_t* d0, const int16_t* dp, const uint8_t* gf,
                       uint32_t w, bool odd, bool saturate, const SaturationCoeffs& s,
                       uint8_t* out) {
  const bool whole = (s.M & 255) == 0;
  if (!saturate) {
    return odd ? Output<true, false, false, kStream>(dm, d0, dp, gf, w, s, out)
               : Output<false, false, false, kStream>(dm, d0, dp, gf, w, s, out);
  }
  if (whole) {
    return odd ? Output<true, true, true, kStream>(dm, d0, dp, gf, w, s, out)
               : Output<false, true, true, kStream>(dm, d0, dp, gf, w, s, out);
  }
  return odd ? Output<true, true, false, kStream>(dm, d0, dp, gf, w, s, out)
             : Output<false, true, false, kStream>(dm, d0, dp, gf, w, s, out);
}

uint32_t OutputBody(const int16_t* dm, const int16_t* d0, const int16_t* dp, const uint8_t* gf,
                    uint32_t w, bool odd, bool saturate, bool stream, const SaturationCoeffs& s,
                    uint8_t* out) {
  return stream ? OutputVariant<true>(dm, d0, dp, gf, w, odd, saturate, s, out)
                : OutputVariant<false>(dm, d0, dp, gf, w, odd, saturate, s, out);
}

#else  // no AVX2 kernels in this build: the callers' baseline loops do everything

bool Available() {
  return false;
}
uint32_t FilterBody(const uint8_t*, const uint8_t*, const uint8_t*, uint32_t, int16_t, int16_t,
                    uint8_t*) {
  return 2;
}
uint32_t PlaceBody(const uint8_t*, uint32_t, const uint8_t*, const uint8_t*, uint8_t*) {
  return 0;
}
uint32_t GreenBody(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*,
                   const uint8_t*, uint32_t, uint8_t*, int16_t*) {
  return 2;
}
uint32_t OutputBody(const int16_t*, const int16_t*, const int16_t*, const uint8_t*, uint32_t, bool,
                    bool, bool, const SaturationCoeffs&, uint8_t*) {
  return 3;
}

#endif

}  // namespace vidrel::bayer_avx2
