#include "driver/frames/subsampled.h"

#include <cstring>

#include "driver/frames/row_kernels.h"
#include "driver/frames/tone.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VIDREL_SSE2 1
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>

#include <array>
#define VIDREL_HAVE_AVX2_KERNELS 1
#endif

// How the converter is organised.
//
// The frame's H rows of S samples are first made into final sample values in the work buffer:
// through the tone table (sharpening off: the brightness-first tone adjust, and for slot 7 the
// curve after it), or filtered and toned (the filter needs every sample's neighbours two places
// away, and a zoom window may start anywhere). Output row r then reads rows r and r + 1 from the
// walk position of that row. A row whose reads all lie inside the frame runs eight pixel pairs
// at a time (the three samples of each pair picked out of 32-bit or 16-bit lanes, colour and
// the saturation step in 16- and 32-bit lanes, the sixteen pixels stored reversed); the rare row
// of a window panned past the frame goes through a bounds-checked read that gives 0 outside.
// Only rows that reach the interior are converted; the 3-pixel border then covers the rest.
//
// Processors with AVX-512 VBMI run whole rows 32 pairs at a time instead, and without zoom the
// filter there runs only on the samples the walk reads, into compact rows (FilterCompact).

namespace vidrel {

namespace {

constexpr uint32_t kBorder = 3;

bool Fits16(int32_t v) {
  return v >= -32768 && v <= 32767;
}

inline uint8_t Clamp8(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline void SaturatePixel(int32_t b, int32_t g, int32_t r, const SaturationCoeffs& s, uint8_t* o) {
  const int32_t m = s.M;
  const int32_t l = b * s.c29 + g * s.c150 + r * s.c77 + 128;
  o[0] = Clamp8((b * m + l) >> 8);
  o[1] = Clamp8((g * m + l) >> 8);
  o[2] = Clamp8((r * m + l) >> 8);
}

// Slot 7 tones the clamped filter result through the curve and this table; slot 6 takes the
// unclamped one through contrast and brightness, so it is computed, not looked up.
void FilteredToneTable(const SubsampledParams& p, uint8_t* lut7) {
  const ToneCurve& curve = kToneCurves[ToneCurveIndex(p.Gamma)];
  for (int v = 0; v < 256; ++v)
    lut7[v] = static_cast<uint8_t>(ToneAdjust(curve[v], p.Brightness, p.Contrast));
}

inline uint8_t ToneFiltered(int32_t f, const SubsampledParams& p, const uint8_t* lut7) {
  if (p.ToneCurve) return lut7[Clamp8(f)];
  const int64_t b = p.Brightness, c = p.Contrast;
  return static_cast<uint8_t>(Clamp(f + ((c * f) >> 7) + b - c));
}

// Sample x of row y filtered and toned, wherever it lies: the centre weight follows the count
// of neighbours inside the frame.
uint8_t FilteredSample(const uint8_t* raw, uint32_t s, uint32_t h, uint32_t y, uint32_t x,
                       const SubsampledParams& p, const uint8_t* lut7) {
  const SharpenCoeffs& k = p.Sharpen;
  const int32_t kc[5] = {k.K2, k.K2, k.K2, k.K3, k.K1};  // by neighbour count
  const uint8_t* mid = raw + static_cast<size_t>(y) * s;
  int32_t n = 0;
  int count = 0;
  if (y >= 2) n += mid[x - 2 * static_cast<size_t>(s)], ++count;
  if (y + 2 < h) n += mid[x + 2 * static_cast<size_t>(s)], ++count;
  if (x >= 2) n += mid[x - 2], ++count;
  if (x + 2 < s) n += mid[x + 2], ++count;
  return ToneFiltered((mid[x] * kc[count] - n * k.K0) >> 8, p, lut7);
}

// Filter results fit 16 bits when the weights keep 255 * |K1| + 1020 * |K0| below 2^23; then
// slot 6's contrast product fits one 16 x 16 multiply-add and the bias can be clamped to a
// range that leaves every clamped result unchanged.
bool FilterNarrow(const SubsampledParams& p) {
  const SharpenCoeffs& k = p.Sharpen;
  const int64_t reach =
      255 * (k.K1 < 0 ? -int64_t{k.K1} : k.K1) + 1020 * (k.K0 < 0 ? -int64_t{k.K0} : k.K0);
  return reach < (int64_t{1} << 23) && Fits16(p.Contrast);
}

int32_t ToneBias(const SubsampledParams& p) {
  const int64_t bias = int64_t{p.Brightness} - p.Contrast;
  return static_cast<int32_t>(bias < -(1 << 25) ? -(1 << 25) : bias > (1 << 25) ? (1 << 25) : bias);
}

// Pre-filter and tone of the whole frame (h rows of s samples) into `out`.
void FilterFrame(const uint8_t* raw, uint32_t s, uint32_t h, const SubsampledParams& p, bool avx2,
                 uint8_t* out) {
  const SharpenCoeffs& k = p.Sharpen;
  uint8_t lut7[256];
  FilteredToneTable(p, lut7);
  const bool narrow = FilterNarrow(p);
  const int32_t bias = ToneBias(p);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* mid = raw + static_cast<size_t>(y) * s;
    const uint8_t* up = y >= 2 ? mid - 2 * static_cast<size_t>(s) : nullptr;
    const uint8_t* down = y + 2 < h ? mid + 2 * static_cast<size_t>(s) : nullptr;
    uint8_t* o = out + static_cast<size_t>(y) * s;
    const int vertical = (up != nullptr) + (down != nullptr);
    // Edge columns (and every column of a row without both vertical neighbours).
    auto edge = [&](uint32_t x) { o[x] = FilteredSample(raw, s, h, y, x, p, lut7); };
    if (vertical < 2 || s < 5) {
      for (uint32_t x = 0; x < s; ++x) edge(x);
      continue;
    }
    edge(0), edge(1), edge(s - 2), edge(s - 1);
    const int32_t k1 = k.K1, k0 = k.K0;
    uint32_t x = 2;
#if VIDREL_SSE2
    // (s, N) pairs times (K1, -K0) in one multiply-add, eight samples a step.
    const __m128i zero = _mm_setzero_si128();
    const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(
        (static_cast<uint32_t>(static_cast<uint16_t>(-k0)) << 16) | static_cast<uint16_t>(k1)));
    auto load8 = [&](const uint8_t* q) {
      return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
    };
    auto filtered = [&](uint32_t at, __m128i* lo, __m128i* hi) {
      const __m128i n = _mm_add_epi16(_mm_add_epi16(load8(up + at), load8(down + at)),
                                      _mm_add_epi16(load8(mid + at - 2), load8(mid + at + 2)));
      const __m128i sv = load8(mid + at);
      *lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(sv, n), weights), 8);
      *hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(sv, n), weights), 8);
    };
    if (p.ToneCurve) {
      // Clamped results; the curve and tone table follow over the whole row.
      x = rows::FilterCrossBody(up, mid, down, x, s - 2, static_cast<int16_t>(k1),
                                static_cast<int16_t>(k0), 2, avx2, o);
      for (; x + 8 <= s - 2; x += 8) {
        __m128i lo, hi;
        filtered(x, &lo, &hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x),
                         _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero));
      }
      for (; x < s - 2; ++x) {
        const int32_t n = up[x] + down[x] + mid[x - 2] + mid[x + 2];
        o[x] = Clamp8((mid[x] * k1 - n * k0) >> 8);
      }
      rows::Lut(o + 2, s - 4, lut7, avx2, o + 2);
      continue;
    }
    if (narrow) {
      // f + ((C * f) >> 7) + B - C on 32-bit lanes, C * f as one 16 x 16 multiply-add.
      const __m128i cw = _mm_set1_epi32(static_cast<uint16_t>(static_cast<int16_t>(p.Contrast)));
      const __m128i bv = _mm_set1_epi32(bias);
      auto toned = [&](__m128i f) {
        const __m128i f16 = _mm_and_si128(f, _mm_set1_epi32(0xFFFF));
        return _mm_add_epi32(_mm_add_epi32(f, _mm_srai_epi32(_mm_madd_epi16(f16, cw), 7)), bv);
      };
      for (; x + 8 <= s - 2; x += 8) {
        __m128i lo, hi;
        filtered(x, &lo, &hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(o + x),
                         _mm_packus_epi16(_mm_packs_epi32(toned(lo), toned(hi)), zero));
      }
    }
#else
    (void)avx2;
    (void)narrow;
    (void)bias;
#endif
    for (; x < s - 2; ++x) {
      const int32_t n = up[x] + down[x] + mid[x - 2] + mid[x + 2];
      o[x] = ToneFiltered((mid[x] * k1 - n * k0) >> 8, p, lut7);
    }
  }
}

// Pairs [from, to) of one output row through a read function.
template <bool kColour, bool kSaturate, typename Read>
void ConvertPairs(const Read& read, uint32_t from, uint32_t to, uint32_t w, uint32_t stepPair,
                  bool oddRow, uint32_t bpp, const SaturationCoeffs& sat, uint8_t* out) {
  for (uint32_t j = from; j < to; ++j) {
    const int64_t at = static_cast<int64_t>(j) * stepPair;
    uint8_t* first = out + static_cast<size_t>(w - 1 - 2 * j) * bpp;
    uint8_t* second = first - bpp;
    if constexpr (!kColour) {
      const uint8_t p0 = read(at, 0), p1 = read(at + 1, 0);
      first[0] = first[1] = first[2] = p0;
      second[0] = second[1] = second[2] = p1;
    } else {
      const int32_t p0 = read(at, 0), p1 = read(at + 1, 0), p2 = read(at + 2, 0);
      const int32_t q0 = read(at, 1), q1 = read(at + 1, 1), q2 = read(at + 2, 1);
      int32_t b1, g1, r1, b2, g2, r2;
      if (!oddRow) {
        b1 = p0, r1 = q1, g1 = (p1 + q0) >> 1;
        b2 = p2, r2 = q1, g2 = (p1 + q2) >> 1;
      } else {
        b1 = q0, r1 = p1, g1 = (p0 + q1) >> 1;
        b2 = q2, r2 = p1, g2 = (p2 + q1) >> 1;
      }
      if constexpr (kSaturate) {
        SaturatePixel(b1, g1, r1, sat, first);
        SaturatePixel(b2, g2, r2, sat, second);
      } else {
        first[0] = static_cast<uint8_t>(b1), first[1] = static_cast<uint8_t>(g1);
        first[2] = static_cast<uint8_t>(r1);
        second[0] = static_cast<uint8_t>(b2), second[1] = static_cast<uint8_t>(g2);
        second[2] = static_cast<uint8_t>(r2);
      }
    }
  }
}

#if VIDREL_SSE2
// Sixteen blue, green and red bytes as 48 bytes of BGR (the squeeze of the Bayer converter);
// the caller keeps two pixels of room after the sixteen.
inline void StoreBgr16(uint8_t* out, __m128i b, __m128i g, __m128i r) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i low32 = _mm_set_epi32(0, -1, 0, -1);
  const __m128i low6 = _mm_set_epi32(0, 0, 0xFFFF, -1);
  auto squeeze = [&](__m128i px) {
    const __m128i q =
        _mm_or_si128(_mm_and_si128(px, low32), _mm_srli_epi64(_mm_andnot_si128(low32, px), 8));
    return _mm_or_si128(_mm_and_si128(q, low6), _mm_andnot_si128(low6, _mm_srli_si128(q, 2)));
  };
  const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
  const __m128i r0Lo = _mm_unpacklo_epi8(r, zero), r0Hi = _mm_unpackhi_epi8(r, zero);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), squeeze(_mm_unpacklo_epi16(bgLo, r0Lo)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 12), squeeze(_mm_unpackhi_epi16(bgLo, r0Lo)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), squeeze(_mm_unpacklo_epi16(bgHi, r0Hi)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 36), squeeze(_mm_unpackhi_epi16(bgHi, r0Hi)));
}

inline __m128i Reverse16(__m128i v) {
  v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0x1B), 0x1B);
  return _mm_shuffle_epi32(v, 0x4E);
}

// The three samples of eight pairs as 16-bit lanes, pairs `step` samples apart from `at`.
// Reads 32 (step 4), 64 (step 8) or 18 (step 2) bytes from `at`.
inline void Samples8(const uint8_t* at, uint32_t step, __m128i* s0, __m128i* s1, __m128i* s2) {
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  const __m128i byte16 = _mm_set1_epi16(0xFF), byte32 = _mm_set1_epi32(0xFF);
  if (step == 2) {
    const __m128i a = load(at), b = load(at + 2);
    *s0 = _mm_and_si128(a, byte16);
    *s1 = _mm_srli_epi16(a, 8);
    *s2 = _mm_and_si128(b, byte16);
    return;
  }
  __m128i lo, hi;  // one pair per 32-bit lane, its first sample in the low byte
  if (step == 4) {
    lo = load(at), hi = load(at + 16);
  } else {
    auto even = [&](const uint8_t* q) {  // lanes 0 and 2 of two loads
      const __m128i x = _mm_shuffle_epi32(load(q), 0x08), y = _mm_shuffle_epi32(load(q + 16), 0x08);
      return _mm_unpacklo_epi64(x, y);
    };
    lo = even(at), hi = even(at + 32);
  }
  auto part = [&](int shift) {
    return _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(lo, shift), byte32),
                           _mm_and_si128(_mm_srli_epi32(hi, shift), byte32));
  };
  *s0 = part(0), *s1 = part(8), *s2 = part(16);
}

inline uint32_t LoadSpan(uint32_t step) {
  return step == 2 ? 18 : step == 4 ? 32 : 64;
}

// Saturation of eight pixels in 32-bit lanes: each channel is (c * (M + w_c) + the other two
// weighted + 128) >> 8, made of two 16 x 16 multiply-adds; then clamped.
struct SaturationLanes {
  __m128i blue[2], green[2], red[2];  // weights for (own, other) and (third, 1)
};

inline __m128i Pair(int32_t a, int32_t b) {
  return _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) | static_cast<uint16_t>(a)));
}

inline __m128i Weigh(__m128i own, __m128i other, __m128i third, const __m128i (&w)[2]) {
  const __m128i one = _mm_set1_epi16(1);
  auto half = [&](__m128i a, __m128i b, __m128i c, bool high) {
    const __m128i ab = high ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
    const __m128i c1 = high ? _mm_unpackhi_epi16(c, one) : _mm_unpacklo_epi16(c, one);
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(ab, w[0]), _mm_madd_epi16(c1, w[1])), 8);
  };
  return _mm_packs_epi32(half(own, other, third, false), half(own, other, third, true));
}

// Blocks of eight pairs starting at pairs 8, 16, ... 8 * blocks. Each block's store runs two
// pixels past it into the block before, so the blocks go last to first; the caller converts
// pairs 0 to 7 afterwards.
template <bool kColour, bool kSaturate>
void ConvertPairs8(const uint8_t* p, uint32_t s, uint32_t w, uint32_t step, bool oddRow,
                   uint32_t blocks, const SaturationLanes& sl, uint8_t* out) {
  for (uint32_t block = blocks; block >= 1; --block) {
    const uint32_t j = 8 * block;
    const uint8_t* at = p + static_cast<size_t>(j) * step;
    __m128i p0, p1, p2;
    Samples8(at, step, &p0, &p1, &p2);
    __m128i first[3], second[3];  // blue, green, red
    if constexpr (!kColour) {
      first[0] = first[1] = first[2] = p0;
      second[0] = second[1] = second[2] = p1;
    } else {
      __m128i q0, q1, q2;
      Samples8(at + s, step, &q0, &q1, &q2);
      if (!oddRow) {
        first[0] = p0, first[2] = q1, first[1] = _mm_srli_epi16(_mm_add_epi16(p1, q0), 1);
        second[0] = p2, second[2] = q1, second[1] = _mm_srli_epi16(_mm_add_epi16(p1, q2), 1);
      } else {
        first[0] = q0, first[2] = p1, first[1] = _mm_srli_epi16(_mm_add_epi16(p0, q1), 1);
        second[0] = q2, second[2] = p1, second[1] = _mm_srli_epi16(_mm_add_epi16(p2, q1), 1);
      }
      if constexpr (kSaturate) {
        for (__m128i* px : {first, second}) {
          const __m128i b = px[0], g = px[1], r = px[2];
          px[0] = Weigh(b, g, r, sl.blue);
          px[1] = Weigh(g, b, r, sl.green);
          px[2] = Weigh(r, b, g, sl.red);
        }
      }
    }
    // Pair j + 7's second pixel comes first in memory, pair j's first pixel last.
    __m128i channel[3];
    for (int c = 0; c < 3; ++c) {
      const __m128i f = Reverse16(first[c]), sc = Reverse16(second[c]);
      channel[c] = _mm_packus_epi16(_mm_unpacklo_epi16(sc, f), _mm_unpackhi_epi16(sc, f));
    }
    StoreBgr16(out + static_cast<size_t>(w - 2 * j - 16) * 3, channel[0], channel[1], channel[2]);
  }
}

#if VIDREL_HAVE_AVX2_KERNELS
// The same blocks with byte shuffles: each of a block's sixteen pixels (in memory order, pair
// j + 7's second pixel first) picks its samples straight out of 16-byte loads of the row, the
// green average is taken on bytes, and the three channels are interleaved into exactly 48 bytes.
//
// A block's loads: two at 0 and 2 (pairs 2 apart), two at 0 and 16 (4 apart) or four at 0, 16,
// 32 and 48 (8 apart), the same spans as Samples8. A pair's samples come from the last load
// starting at or before it.
using Mask = std::array<uint8_t, 16>;
constexpr uint32_t kLoadAt[3][4] = {{0, 2, 0, 0}, {0, 16, 0, 0}, {0, 16, 32, 48}};
constexpr uint32_t kLoads[3] = {2, 2, 4};

// Which sample pixel k takes: 0 the outer one (third for a pair's second pixel, first for its
// first), 1 the middle one, 2 the grey one (middle for the second pixel, first for the first).
constexpr Mask MakeGather(int stepIndex, int which, uint32_t load) {
  Mask m{};
  const uint32_t step = 2u << stepIndex;
  for (int k = 0; k < 16; ++k) {
    const uint32_t pair = 7 - k / 2;
    const bool second = k % 2 == 0;
    const uint32_t sample = which == 0 ? (second ? 2 : 0) : which == 1 ? 1 : (second ? 1 : 0);
    uint32_t owner = 0;
    for (uint32_t c = 0; c < kLoads[stepIndex]; ++c)
      if (kLoadAt[stepIndex][c] <= step * pair) owner = c;
    m[k] = static_cast<uint8_t>(owner == load ? step * pair + sample - kLoadAt[stepIndex][owner]
                                              : 0x80);
  }
  return m;
}

struct GatherMasks {
  Mask m[3][3][4];  // by step, sample, load
};
constexpr GatherMasks MakeGatherMasks() {
  GatherMasks g{};
  for (int st = 0; st < 3; ++st)
    for (int which = 0; which < 3; ++which)
      for (uint32_t c = 0; c < 4; ++c) g.m[st][which][c] = MakeGather(st, which, c);
  return g;
}
constexpr GatherMasks kGather = MakeGatherMasks();

// Byte i of output vector k is channel (16k + i) % 3 of pixel (16k + i) / 3.
constexpr Mask MakeInterleave(int block, int channel) {
  Mask m{};
  for (int i = 0; i < 16; ++i) {
    const int at = 16 * block + i;
    m[i] = static_cast<uint8_t>(at % 3 == channel ? at / 3 : 0x80);
  }
  return m;
}
struct InterleaveMasks {
  Mask m[3][3];  // by output vector, channel
};
constexpr InterleaveMasks MakeInterleaveMasks() {
  InterleaveMasks g{};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c) g.m[k][c] = MakeInterleave(k, c);
  return g;
}
constexpr InterleaveMasks kInterleave = MakeInterleaveMasks();

#define VIDREL_AVX2 __attribute__((target("avx2")))

VIDREL_AVX2 inline __m128i LoadMask(const Mask& m) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(m.data()));
}

VIDREL_AVX2 inline __m128i Gather(const __m128i (&v)[4], uint32_t loads, const Mask (&m)[4]) {
  __m128i r = _mm_shuffle_epi8(v[0], LoadMask(m[0]));
  for (uint32_t c = 1; c < loads; ++c) r = _mm_or_si128(r, _mm_shuffle_epi8(v[c], LoadMask(m[c])));
  return r;
}

// (a + b) >> 1 on bytes.
VIDREL_AVX2 inline __m128i HalfSum(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_avg_epu8(a, b), _mm_and_si128(_mm_xor_si128(a, b), _mm_set1_epi8(1)));
}

// Weigh on sixteen pixels at once, half of them (the low or high four of each lane) per call.
VIDREL_AVX2 inline __m256i WeighHalf(__m256i ab, __m256i c1, const __m256i (&w)[2]) {
  return _mm256_srai_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(ab, w[0]), _mm256_madd_epi16(c1, w[1])), 8);
}

VIDREL_AVX2 inline __m256i Weigh256(__m256i own, __m256i other, __m256i third,
                                    const __m256i (&w)[2]) {
  const __m256i one = _mm256_set1_epi16(1);
  const __m256i lo =
      WeighHalf(_mm256_unpacklo_epi16(own, other), _mm256_unpacklo_epi16(third, one), w);
  const __m256i hi =
      WeighHalf(_mm256_unpackhi_epi16(own, other), _mm256_unpackhi_epi16(third, one), w);
  return _mm256_packs_epi32(lo, hi);
}

// Sixteen 16-bit lanes clamped to bytes, in order.
VIDREL_AVX2 inline __m128i Narrow(__m256i v) {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

template <bool kColour, bool kSaturate>
VIDREL_AVX2 void ConvertPairs8Avx2(const uint8_t* p, uint32_t s, uint32_t w, uint32_t step,
                                   bool oddRow, uint32_t blocks, const SaturationLanes& sl,
                                   uint8_t* out) {
  const int st = step == 2 ? 0 : step == 4 ? 1 : 2;
  const uint32_t loads = kLoads[st];
  // The row's own samples and the other row's: blue and red swap between even and odd rows.
  const size_t own = kColour && oddRow ? s : 0, other = oddRow ? 0 : s;
  const __m256i blue[2] = {_mm256_broadcastsi128_si256(sl.blue[0]),
                           _mm256_broadcastsi128_si256(sl.blue[1])};
  const __m256i green[2] = {_mm256_broadcastsi128_si256(sl.green[0]),
                            _mm256_broadcastsi128_si256(sl.green[1])};
  const __m256i red[2] = {_mm256_broadcastsi128_si256(sl.red[0]),
                          _mm256_broadcastsi128_si256(sl.red[1])};
  for (uint32_t block = blocks; block >= 1; --block) {
    const uint32_t j = 8 * block;
    const uint8_t* at = p + static_cast<size_t>(j) * step;
    __m128i x[4], y[4];
    for (uint32_t c = 0; c < loads; ++c) {
      x[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + own + kLoadAt[st][c]));
      if constexpr (kColour)
        y[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + other + kLoadAt[st][c]));
    }
    __m128i ch[3];  // blue, green, red
    if constexpr (!kColour) {
      ch[0] = ch[1] = ch[2] = Gather(x, loads, kGather.m[st][2]);
    } else {
      ch[0] = Gather(x, loads, kGather.m[st][0]);
      ch[2] = Gather(y, loads, kGather.m[st][1]);
      ch[1] = HalfSum(Gather(x, loads, kGather.m[st][1]), Gather(y, loads, kGather.m[st][0]));
      if constexpr (kSaturate) {
        // Sixteen pixels in 16-bit lanes; the unpacks and packs of Weigh256 keep lane order.
        const __m256i b = _mm256_cvtepu8_epi16(ch[0]), g = _mm256_cvtepu8_epi16(ch[1]);
        const __m256i r = _mm256_cvtepu8_epi16(ch[2]);
        ch[0] = Narrow(Weigh256(b, g, r, blue));
        ch[1] = Narrow(Weigh256(g, b, r, green));
        ch[2] = Narrow(Weigh256(r, b, g, red));
      }
    }
    uint8_t* o = out + static_cast<size_t>(w - 2 * j - 16) * 3;
    for (int k = 0; k < 3; ++k) {
      const __m128i v =
          _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(ch[0], LoadMask(kInterleave.m[k][0])),
                                    _mm_shuffle_epi8(ch[1], LoadMask(kInterleave.m[k][1]))),
                       _mm_shuffle_epi8(ch[2], LoadMask(kInterleave.m[k][2])));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16 * k), v);
    }
  }
}

// The same rows 32 pairs (64 pixels) a block with AVX-512 VBMI, whole rows at once: each channel
// is one two-register byte permute of the row's 128 (pairs 2, 3 or 4 apart) or two of its 256
// (8 apart) bytes from the block's first pair, the saturation step runs on (blue, green) and
// (red, 1) word pairs shared by the three channels (its packs leave the bytes in the order of
// PackedPosition, which the interleave undoes), and three two-source permutes interleave the
// channels into 192 bytes of BGR. Loads stop at the end of the frame's samples and the stores at
// the row's ends (masks).
#define VIDREL_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#define VIDREL_VBMI_INLINE \
  __attribute__((target("avx512f,avx512bw,avx512vbmi"), always_inline)) inline
// GCC 12's AVX-512 intrinsics pass an undefined vector as the unused merge source, which its
// own analysis then reports as uninitialized.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"

using Index64 = std::array<uint8_t, 64>;

// The walk's pair steps: 2, 4 and 8 samples on the frame, 3 on compact rows (below).
constexpr int kWalkSteps[4] = {2, 4, 8, 3};

// Pixel k of a block (memory order: pair 31 - k / 2, its second pixel at even k) takes sample
// `which` (as MakeGather) of its pair, pairs kWalkSteps[stepIndex] samples apart.
constexpr Index64 MakeGather64(int stepIndex, int which) {
  Index64 m{};
  const int step = kWalkSteps[stepIndex];
  for (int k = 0; k < 64; ++k) {
    const int pair = 31 - k / 2;
    const bool second = k % 2 == 0;
    const int sample = which == 0 ? (second ? 2 : 0) : which == 1 ? 1 : (second ? 1 : 0);
    m[k] = static_cast<uint8_t>(step * pair + sample);
  }
  return m;
}

// Where pixel k lies after 16-bit lanes of pixels 0..31 and 32..63 are packed to bytes.
constexpr int PackedPosition(int k) {
  const int j = k % 32;
  return 16 * (j / 8) + 8 * (k / 32) + j % 8;
}

// Byte o of the 192 output bytes is channel o % 3 of pixel o / 3: blue and green from a
// two-source permute (bit 6 picks green), red merged over it.
struct Interleave64 {
  Index64 blueGreen[3], red[3];
  uint64_t redMask[3];
};
constexpr Interleave64 MakeInterleave64(bool packed) {
  Interleave64 t{};
  for (int o = 0; o < 192; ++o) {
    const int k = o / 64, i = o % 64, pixel = o / 3, c = o % 3;
    const int at = packed ? PackedPosition(pixel) : pixel;
    t.blueGreen[k][i] = static_cast<uint8_t>(c == 1 ? 64 + at : at);
    t.red[k][i] = static_cast<uint8_t>(at);
    if (c == 2) t.redMask[k] |= uint64_t{1} << i;
  }
  return t;
}

struct VbmiTables {
  Index64 gather[4][3];  // by step, sample
  Interleave64 plain, packed;
};
constexpr VbmiTables MakeVbmiTables() {
  VbmiTables t{};
  for (int st = 0; st < 4; ++st)
    for (int which = 0; which < 3; ++which) t.gather[st][which] = MakeGather64(st, which);
  t.plain = MakeInterleave64(false);
  t.packed = MakeInterleave64(true);
  return t;
}
constexpr VbmiTables kVbmi = MakeVbmiTables();

// Bits lo .. hi - 1 of a 64-bit mask, the bounds clipped to 0 .. 64.
inline uint64_t RangeMask(int64_t lo, int64_t hi) {
  lo = lo < 0 ? 0 : lo;
  hi = hi > 64 ? 64 : hi;
  if (hi <= lo) return 0;
  const uint64_t below = hi == 64 ? ~uint64_t{0} : (uint64_t{1} << hi) - 1;
  return below & ~((uint64_t{1} << lo) - 1);
}

VIDREL_VBMI_INLINE __m512i Index(const Index64& m) {
  return _mm512_loadu_si512(m.data());
}

// One channel's bytes for the block: from two registers, or four (indices past 127 from the
// second pair of them).
template <bool kFour>
VIDREL_VBMI_INLINE __m512i Gather64(const __m512i (&v)[4], const Index64& m) {
  const __m512i index = Index(m);
  const __m512i low = _mm512_permutex2var_epi8(v[0], index, v[1]);
  if constexpr (!kFour) return low;
  const __m512i high = _mm512_permutex2var_epi8(v[2], index, v[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(index), low, high);
}

// One channel's saturation on (blue, green) and (red, 1) word pairs: own weight M + c plus the
// shared c29 b + c150 g + c77 r + 128.
VIDREL_VBMI_INLINE __m512i Weigh512(__m512i bgLo, __m512i bgHi, __m512i r1Lo, __m512i r1Hi,
                                    const __m512i (&w)[2]) {
  const __m512i lo = _mm512_srai_epi32(
      _mm512_add_epi32(_mm512_madd_epi16(bgLo, w[0]), _mm512_madd_epi16(r1Lo, w[1])), 8);
  const __m512i hi = _mm512_srai_epi32(
      _mm512_add_epi32(_mm512_madd_epi16(bgHi, w[0]), _mm512_madd_epi16(r1Hi, w[1])), 8);
  return _mm512_packs_epi32(lo, hi);
}

struct Saturation512 {
  __m512i blue[2], green[2], red[2];
};

VIDREL_VBMI_INLINE __m512i Pair512(int32_t a, int32_t b) {
  return _mm512_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16) | static_cast<uint16_t>(a)));
}

// Saturation of 64 pixels' channel bytes; the result is in PackedPosition order.
VIDREL_VBMI_INLINE void Saturate64(__m512i* b, __m512i* g, __m512i* r, const Saturation512& k) {
  const __m512i one = _mm512_set1_epi16(1);
  __m512i out[3][2];
#pragma GCC unroll 2
  for (int half = 0; half < 2; ++half) {
    const __m512i bw = _mm512_cvtepu8_epi16(half == 0 ? _mm512_castsi512_si256(*b)
                                                      : _mm512_extracti64x4_epi64(*b, 1));
    const __m512i gw = _mm512_cvtepu8_epi16(half == 0 ? _mm512_castsi512_si256(*g)
                                                      : _mm512_extracti64x4_epi64(*g, 1));
    const __m512i rw = _mm512_cvtepu8_epi16(half == 0 ? _mm512_castsi512_si256(*r)
                                                      : _mm512_extracti64x4_epi64(*r, 1));
    const __m512i bgLo = _mm512_unpacklo_epi16(bw, gw), bgHi = _mm512_unpackhi_epi16(bw, gw);
    const __m512i r1Lo = _mm512_unpacklo_epi16(rw, one), r1Hi = _mm512_unpackhi_epi16(rw, one);
    out[0][half] = Weigh512(bgLo, bgHi, r1Lo, r1Hi, k.blue);
    out[1][half] = Weigh512(bgLo, bgHi, r1Lo, r1Hi, k.green);
    out[2][half] = Weigh512(bgLo, bgHi, r1Lo, r1Hi, k.red);
  }
  *b = _mm512_packus_epi16(out[0][0], out[0][1]);
  *g = _mm512_packus_epi16(out[1][0], out[1][1]);
  *r = _mm512_packus_epi16(out[2][0], out[2][1]);
}

// All w / 2 pairs of one output row whose samples (from `start`, the next row s further) lie
// inside the frame's `limit` samples.
template <bool kColour, bool kSaturate, int kStep>
VIDREL_VBMI void ConvertRowVbmi(const uint8_t* src, int64_t start, int64_t limit, uint32_t s,
                                uint32_t w, bool oddRow, const SaturationCoeffs& sat,
                                uint8_t* out) {
  constexpr int st = kStep == 2 ? 0 : kStep == 4 ? 1 : kStep == 8 ? 2 : 3;
  constexpr bool kFour = kStep == 8;
  constexpr int loads = kFour ? 4 : 2;
  const int64_t own = kColour && oddRow ? s : 0, other = oddRow ? 0 : s;
  const int32_t m = sat.M;
  const Saturation512 weights = {{Pair512(m + sat.c29, sat.c150), Pair512(sat.c77, 128)},
                                 {Pair512(sat.c29, m + sat.c150), Pair512(sat.c77, 128)},
                                 {Pair512(sat.c29, sat.c150), Pair512(m + sat.c77, 128)}};
  const Interleave64& il = kSaturate ? kVbmi.packed : kVbmi.plain;
  const int64_t pairs = w / 2;
  for (int64_t j = 0; j < pairs; j += 32) {
    const int64_t at = start + j * kStep;
    __m512i x[4], y[4];
    if (at + static_cast<int64_t>(s) + 64 * loads <= limit) {
#pragma GCC unroll 4
      for (int c = 0; c < loads; ++c) {
        x[c] = _mm512_loadu_si512(src + at + own + 64 * c);
        if constexpr (kColour) y[c] = _mm512_loadu_si512(src + at + other + 64 * c);
      }
    } else {
#pragma GCC unroll 4
      for (int c = 0; c < loads; ++c) {
        const int64_t a = at + own + 64 * c;
        x[c] = _mm512_maskz_loadu_epi8(RangeMask(0, limit - a), src + a);
        if constexpr (kColour) {
          const int64_t b = at + other + 64 * c;
          y[c] = _mm512_maskz_loadu_epi8(RangeMask(0, limit - b), src + b);
        }
      }
    }
    __m512i ch[3];
    if constexpr (!kColour) {
      ch[0] = ch[1] = ch[2] = Gather64<kFour>(x, kVbmi.gather[st][2]);
    } else {
      ch[0] = Gather64<kFour>(x, kVbmi.gather[st][0]);
      ch[2] = Gather64<kFour>(y, kVbmi.gather[st][1]);
      const __m512i a = Gather64<kFour>(x, kVbmi.gather[st][1]);
      const __m512i b = Gather64<kFour>(y, kVbmi.gather[st][0]);
      // (a + b) >> 1 on bytes: pavgb rounds up, so take off the rounding bit.
      ch[1] = _mm512_sub_epi8(_mm512_avg_epu8(a, b),
                              _mm512_and_si512(_mm512_xor_si512(a, b), _mm512_set1_epi8(1)));
      if constexpr (kSaturate) Saturate64(&ch[0], &ch[1], &ch[2], weights);
    }
    // The block's pixels start 64 before pair j's first pixel; those before the row are not
    // the picture's.
    const int64_t first = static_cast<int64_t>(w) - 2 * j - 64;
    uint8_t* o = out + 3 * first;
#pragma GCC unroll 3
    for (int k = 0; k < 3; ++k) {
      __m512i v = _mm512_permutex2var_epi8(ch[0], Index(il.blueGreen[k]), ch[1]);
      v = _mm512_mask_permutexvar_epi8(v, il.redMask[k], Index(il.red[k]), ch[2]);
      _mm512_mask_storeu_epi8(o + 64 * k, RangeMask(-3 * first - 64 * k, 192 - 64 * k), v);
    }
  }
}

template <bool kColour, bool kSaturate>
void ConvertRowVbmiStep(const uint8_t* src, int64_t start, int64_t limit, uint32_t s, uint32_t w,
                        uint32_t step, bool oddRow, const SaturationCoeffs& sat, uint8_t* out) {
  if (step == 2) {
    ConvertRowVbmi<kColour, kSaturate, 2>(src, start, limit, s, w, oddRow, sat, out);
  } else if (step == 3) {
    ConvertRowVbmi<kColour, kSaturate, 3>(src, start, limit, s, w, oddRow, sat, out);
  } else if (step == 4) {
    ConvertRowVbmi<kColour, kSaturate, 4>(src, start, limit, s, w, oddRow, sat, out);
  } else {
    ConvertRowVbmi<kColour, kSaturate, 8>(src, start, limit, s, w, oddRow, sat, out);
  }
}

// Compact rows, for the walk without zoom: row y keeps, for each of its w / 2 pairs, the three
// samples the walk reads (columns step * j .. step * j + 2), filtered and toned, so the filter
// runs on those alone (3 of every 4 samples at widths 512 and 640, 3 of 8 at 256 and 320); the
// walk then reads pairs 3 apart. 64 compact samples a block: five gathers (the centre, the
// neighbours two columns left and right, the rows two up and down) out of the rows' bytes from
// two columns before the block's first pair, the filter on 16-bit lanes, then the tone table
// (slot 7) or the computed tone (slot 6, on the 32-bit results). The gathers are ordered so that
// the packed results come out in compact order. The samples at the row's ends that lack a
// neighbour in the row (in the first and last pairs) are filtered as if they had one: those
// pairs give only pixels of the black border.
constexpr Index64 MakeCompactIndex(int step, int phase, int offset) {
  Index64 m{};
  for (int e = 0; e < 64; ++e) {
    const int q = phase + PackedPosition(e);
    m[e] = static_cast<uint8_t>(step * (q / 3) + q % 3 + 2 + offset);
  }
  return m;
}
struct CompactIndex {
  Index64 m[2][3][3];  // by step (4, 8), the block's first sample % 3, offset (-2, 0, +2)
};
constexpr CompactIndex MakeCompactIndexes() {
  CompactIndex t{};
  for (int st = 0; st < 2; ++st)
    for (int phase = 0; phase < 3; ++phase)
      for (int o = 0; o < 3; ++o) t.m[st][phase][o] = MakeCompactIndex(4 << st, phase, 2 * o - 2);
  return t;
}
constexpr CompactIndex kCompact = MakeCompactIndexes();

struct CompactConstants {
  __m512i weights;   // (K1, -K0) word pairs
  __m512i contrast;  // slot 6: C in the low word of each 32-bit lane
  __m512i bias;      // slot 6: B - C
  __m512i table[4];  // slot 7: the tone table
};

// Slot 6's tone on 32-bit filter results: f + ((C * f) >> 7) + B - C.
VIDREL_VBMI_INLINE __m512i Tone6(__m512i f, const CompactConstants& k) {
  const __m512i f16 = _mm512_and_si512(f, _mm512_set1_epi32(0xFFFF));
  return _mm512_add_epi32(
      _mm512_add_epi32(f, _mm512_srai_epi32(_mm512_madd_epi16(f16, k.contrast), 7)), k.bias);
}

template <bool kCurve>
VIDREL_VBMI_INLINE __m512i FilterHalf512(__m256i c8, __m256i l8, __m256i r8, __m256i u8, __m256i d8,
                                         const CompactConstants& k) {
  const __m512i n =
      _mm512_add_epi16(_mm512_add_epi16(_mm512_cvtepu8_epi16(u8), _mm512_cvtepu8_epi16(d8)),
                       _mm512_add_epi16(_mm512_cvtepu8_epi16(l8), _mm512_cvtepu8_epi16(r8)));
  const __m512i c = _mm512_cvtepu8_epi16(c8);
  __m512i lo = _mm512_srai_epi32(_mm512_madd_epi16(_mm512_unpacklo_epi16(c, n), k.weights), 8);
  __m512i hi = _mm512_srai_epi32(_mm512_madd_epi16(_mm512_unpackhi_epi16(c, n), k.weights), 8);
  if constexpr (!kCurve) lo = Tone6(lo, k), hi = Tone6(hi, k);
  return _mm512_packs_epi32(lo, hi);
}

template <bool kCurve, int kStep>
VIDREL_VBMI void FilterCompactRow(const uint8_t* raw, int64_t limit, int64_t s, int64_t y,
                                  int64_t pairs, const CompactConstants& k, uint8_t* out) {
  constexpr bool kFour = kStep == 8;
  constexpr int loads = kFour ? 4 : 2;
  const Index64(&index)[3][3] = kCompact.m[kFour ? 1 : 0];
  const int64_t count = 3 * pairs;
  for (int64_t first = 0; first < count; first += 64) {
    const int phase = static_cast<int>(first % 3);
    const int64_t at = y * s + kStep * (first / 3) - 2;
    __m512i mid[4], up[4], down[4];
    if (at - 2 * s >= 0 && at + 2 * s + 64 * loads <= limit) {
#pragma GCC unroll 4
      for (int c = 0; c < loads; ++c) {
        const uint8_t* q = raw + at + 64 * c;
        mid[c] = _mm512_loadu_si512(q);
        up[c] = _mm512_loadu_si512(q - 2 * s);
        down[c] = _mm512_loadu_si512(q + 2 * s);
      }
    } else {
#pragma GCC unroll 4
      for (int c = 0; c < loads; ++c) {
        const int64_t a = at + 64 * c, u = a - 2 * s, d = a + 2 * s;
        mid[c] = _mm512_maskz_loadu_epi8(RangeMask(-a, limit - a), raw + a);
        up[c] = _mm512_maskz_loadu_epi8(RangeMask(-u, limit - u), raw + u);
        down[c] = _mm512_maskz_loadu_epi8(RangeMask(-d, limit - d), raw + d);
      }
    }
    const __m512i centre = Gather64<kFour>(mid, index[phase][1]);
    const __m512i left = Gather64<kFour>(mid, index[phase][0]);
    const __m512i right = Gather64<kFour>(mid, index[phase][2]);
    const __m512i above = Gather64<kFour>(up, index[phase][1]);
    const __m512i below = Gather64<kFour>(down, index[phase][1]);
    const __m512i f0 = FilterHalf512<kCurve>(
        _mm512_castsi512_si256(centre), _mm512_castsi512_si256(left), _mm512_castsi512_si256(right),
        _mm512_castsi512_si256(above), _mm512_castsi512_si256(below), k);
    const __m512i f1 = FilterHalf512<kCurve>(
        _mm512_extracti64x4_epi64(centre, 1), _mm512_extracti64x4_epi64(left, 1),
        _mm512_extracti64x4_epi64(right, 1), _mm512_extracti64x4_epi64(above, 1),
        _mm512_extracti64x4_epi64(below, 1), k);
    __m512i v = _mm512_packus_epi16(f0, f1);
    if constexpr (kCurve) {
      const __m512i low = _mm512_permutex2var_epi8(k.table[0], v, k.table[1]);
      const __m512i high = _mm512_permutex2var_epi8(k.table[2], v, k.table[3]);
      v = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), low, high);
    }
    _mm512_mask_storeu_epi8(out + first, RangeMask(0, count - first), v);
  }
}

// Rows 3 .. h - 3 (those the walk reads) as compact rows of 3 * (w / 2) samples.
VIDREL_VBMI void FilterCompact(const uint8_t* raw, uint32_t s, uint32_t h, uint32_t w,
                               uint32_t step, const SubsampledParams& p, uint8_t* out) {
  CompactConstants k;
  const SharpenCoeffs& c = p.Sharpen;
  k.weights = _mm512_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(-c.K0)) << 16) | static_cast<uint16_t>(c.K1)));
  k.contrast = _mm512_set1_epi32(static_cast<uint16_t>(static_cast<int16_t>(p.Contrast)));
  k.bias = _mm512_set1_epi32(ToneBias(p));
  uint8_t lut7[256];
  FilteredToneTable(p, lut7);
  for (int t = 0; t < 4; ++t) k.table[t] = _mm512_loadu_si512(lut7 + 64 * t);
  const int64_t limit = static_cast<int64_t>(s) * h, pairs = w / 2, length = 3 * pairs;
  for (uint32_t y = kBorder; y + kBorder <= h; ++y) {
    uint8_t* o = out + y * length;
    if (p.ToneCurve) {
      if (step == 4) {
        FilterCompactRow<true, 4>(raw, limit, s, y, pairs, k, o);
      } else {
        FilterCompactRow<true, 8>(raw, limit, s, y, pairs, k, o);
      }
    } else if (step == 4) {
      FilterCompactRow<false, 4>(raw, limit, s, y, pairs, k, o);
    } else {
      FilterCompactRow<false, 8>(raw, limit, s, y, pairs, k, o);
    }
  }
}
#pragma GCC diagnostic pop

bool CpuHasVbmi() {
  return rows::BestTableKernel() == rows::TableKernel::kVbmi;
}
#else
bool CpuHasVbmi() {
  return false;
}
void FilterCompact(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, const SubsampledParams&,
                   uint8_t*) {}
#endif
#else
bool CpuHasVbmi() {
  return false;
}
void FilterCompact(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, const SubsampledParams&,
                   uint8_t*) {}
#endif

template <bool kColour, bool kSaturate>
void ConvertRows(const uint8_t* src, int64_t limit, uint32_t w, uint32_t h, uint32_t s,
                 int64_t base, uint32_t stepPair, uint32_t bpp, const SaturationCoeffs& sat,
                 bool avx2, uint8_t* frame) {
  const size_t stride = static_cast<size_t>(w) * bpp;
  // The last sample a row reads, from its start: the third of the last pair, one row down.
  const int64_t span = static_cast<int64_t>(w / 2 - 1) * stepPair + 2 + s;
#if VIDREL_SSE2
  SaturationLanes sl;
  sl.blue[0] = Pair(sat.M + sat.c29, sat.c150), sl.blue[1] = Pair(sat.c77, 128);
  sl.green[0] = Pair(sat.M + sat.c150, sat.c29), sl.green[1] = Pair(sat.c77, 128);
  sl.red[0] = Pair(sat.M + sat.c77, sat.c29), sl.red[1] = Pair(sat.c150, 128);
  const bool lanes =
      bpp == 3 && (!kSaturate || (Fits16(sat.M + sat.c29) && Fits16(sat.M + sat.c150) &&
                                  Fits16(sat.M + sat.c77)));
#endif
#if VIDREL_HAVE_AVX2_KERNELS
  const bool vbmi = avx2 && CpuHasVbmi();
#endif
  for (uint32_t r = kBorder; r + kBorder < h; ++r) {
    const int64_t start = base + static_cast<int64_t>(r) * s;
    uint8_t* out = frame + r * stride;
    const bool odd = (r & 1) != 0;
    if (start >= 0 && start + span < limit) {
#if VIDREL_HAVE_AVX2_KERNELS
      if (vbmi && lanes) {
        ConvertRowVbmiStep<kColour, kSaturate>(src, start, limit, s, w, stepPair, odd, sat, out);
        continue;
      }
#endif
      const uint8_t* p = src + start;
      auto read = [p, s](int64_t i, int row) { return p[i + row * s]; };
      uint32_t blocks = 0;
#if VIDREL_SSE2
      if (lanes) {
        // Blocks whose loads (a little wider than the samples used) stay inside the frame.
        const int64_t room = limit - start - s - LoadSpan(stepPair);
        const int64_t lastStart = room < 0 ? -1 : room / stepPair;  // of a block's first pair
        const int64_t full = w / 2 >= 16 ? (w / 2 - 8) / 8 : 0;     // blocks inside the row
        const int64_t fit = lastStart < 8 ? 0 : lastStart / 8;
        blocks = static_cast<uint32_t>(fit < full ? fit : full);
#if VIDREL_HAVE_AVX2_KERNELS
        if (avx2) {
          ConvertPairs8Avx2<kColour, kSaturate>(p, s, w, stepPair, odd, blocks, sl, out);
        } else {
          ConvertPairs8<kColour, kSaturate>(p, s, w, stepPair, odd, blocks, sl, out);
        }
#else
        (void)avx2;
        ConvertPairs8<kColour, kSaturate>(p, s, w, stepPair, odd, blocks, sl, out);
#endif
      }
#endif
      const uint32_t head = blocks > 0 ? 8 : 0;
      ConvertPairs<kColour, kSaturate>(read, head + 8 * blocks, w / 2, w, stepPair, odd, bpp, sat,
                                       out);
      ConvertPairs<kColour, kSaturate>(read, 0, head, w, stepPair, odd, bpp, sat, out);
    } else {
      auto read = [src, limit, start, s](int64_t i, int row) -> uint8_t {
        const int64_t at = start + i + row * s;
        return at >= 0 && at < limit ? src[at] : 0;
      };
      ConvertPairs<kColour, kSaturate>(read, 0, w / 2, w, stepPair, odd, bpp, sat, out);
    }
  }
}

uint32_t Shift(uint32_t w) {
  switch (w) {
    case 256:
    case 320:
      return 2;
    case 512:
    case 640:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

size_t SubsampledWorkSize(const SubsampledParams& p) {
  return static_cast<size_t>(p.Width) * p.Height << Shift(p.Width);
}

NTSTATUS ConvertSubsampled(const SubsampledParams& p, const uint8_t* raw, uint32_t rawLength,
                           uint8_t* work, size_t workLength, uint8_t* frame, uint32_t frameLength,
                           uint16_t* dropCount, uint32_t* bytesReturned) {
  const auto refuse = [dropCount] {
    if (dropCount != nullptr && *dropCount > 0) --*dropCount;
    return STATUS_CANCELLED;
  };
  const uint32_t w = p.Width, h = p.Height, bpp = p.BytesPerPixel;
  const uint32_t shift = Shift(w);
  const uint32_t s = w << shift;
  if (dropCount != nullptr && *dropCount > 0) return refuse();
  if (raw == nullptr || rawLength == 0 || frame == nullptr || shift == 0 || h == 0 || bpp < 3)
    return refuse();
  if (frameLength < static_cast<uint64_t>(w) * h * bpp) return refuse();
  if (rawLength < static_cast<uint64_t>(s) * h) return refuse();
  if (work == nullptr || workLength < SubsampledWorkSize(p)) return refuse();
  const bool sharpen = p.Sharpness != 0;
  const SharpenCoeffs& k = p.Sharpen;
  if (sharpen && !(Fits16(k.K0) && Fits16(k.K1) && Fits16(k.K2) && Fits16(k.K3))) return refuse();

  const bool avx2 = !p.BaselineOnly && rows::Avx2();
  const uint32_t samples = s * h;
  // The walk: zoomed, a window of Width samples from the pan offset (scaled to sensor samples),
  // pairs two samples apart; otherwise every second or fourth pair from the row's start.
  const bool zoom = p.Zoom == 1;
  const int64_t base = zoom ? static_cast<int64_t>(p.PanOffset) * (int64_t{1} << shift) : 0;
  uint32_t stepPair = zoom ? 2 : 2u << shift;
  const bool colour = p.ColorEnable != 0;
  const bool saturate = !IsNeutral(p.Saturation);
  const SaturationCoeffs& sat = p.Saturation;
  // Compact rows need the walk that reads them (and slot 6's tone on 16-bit lanes).
  const bool walkLanes =
      bpp == 3 && (!(colour && saturate) || (Fits16(sat.M + sat.c29) && Fits16(sat.M + sat.c150) &&
                                             Fits16(sat.M + sat.c77)));
  const bool compact =
      sharpen && !zoom && avx2 && CpuHasVbmi() && walkLanes && (p.ToneCurve || FilterNarrow(p));
  uint32_t rowLength = s, limit = samples;
  const uint8_t* src = work;
  if (compact) {
    FilterCompact(raw, s, h, w, stepPair, p, work);
    rowLength = 3 * (w / 2), limit = rowLength * h, stepPair = 3;
  } else if (sharpen) {
    FilterFrame(raw, s, h, p, avx2, work);
  } else {
    const ToneCurve& curve = kToneCurves[ToneCurveIndex(p.Gamma)];
    uint8_t lut[256];
    bool identity = true;
    for (int v = 0; v < 256; ++v) {
      const int t = ToneAdjustBrightnessFirst(v, p.Brightness, p.Contrast);
      lut[v] = static_cast<uint8_t>(p.ToneCurve ? curve[t] : t);
      identity = identity && lut[v] == v;
    }
    // Plain settings read the raw frame itself.
    if (identity) {
      src = raw;
    } else {
      rows::Lut(raw, samples, lut, avx2, work);
    }
  }

  const uint32_t n = rowLength;
  if (!colour) {
    ConvertRows<false, false>(src, limit, w, h, n, base, stepPair, bpp, sat, avx2, frame);
  } else if (saturate) {
    ConvertRows<true, true>(src, limit, w, h, n, base, stepPair, bpp, sat, avx2, frame);
  } else {
    ConvertRows<true, false>(src, limit, w, h, n, base, stepPair, bpp, sat, avx2, frame);
  }
  DrawBlackBorder(frame, w, h, bpp, kBorder);
  *bytesReturned = frameLength;
  return STATUS_SUCCESS;
}

}  // namespace vidrel
