#include "driver/frames/subsampled_avx2.h"

#include <array>
#include <cstddef>

#include "driver/frames/vbmi.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VIDREL_HAVE_AVX2_KERNELS 1
#endif

namespace vidrel::subsampled_avx2 {

#if VIDREL_HAVE_AVX2_KERNELS
namespace {

constexpr uint32_t kBorder = 3;  // rows the picture's black border covers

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
VIDREL_VBMI_WARNINGS_OFF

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
VIDREL_VBMI void FilterCompactVbmi(const uint8_t* raw, uint32_t s, uint32_t h, uint32_t w,
                                   uint32_t step, const SubsampledParams& p, int32_t bias,
                                   const uint8_t* lut7, uint8_t* out) {
  CompactConstants k;
  const SharpenCoeffs& c = p.Sharpen;
  k.weights = _mm512_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(-c.K0)) << 16) | static_cast<uint16_t>(c.K1)));
  k.contrast = _mm512_set1_epi32(static_cast<uint16_t>(static_cast<int16_t>(p.Contrast)));
  k.bias = _mm512_set1_epi32(bias);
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
VIDREL_VBMI_WARNINGS_ON

}  // namespace

bool ConvertBlocks(bool colour, bool saturate, const uint8_t* p, uint32_t s, uint32_t w,
                   uint32_t step, bool oddRow, uint32_t blocks, const SaturationLanes& sl,
                   uint8_t* out) {
  if (!colour) {
    ConvertPairs8Avx2<false, false>(p, s, w, step, oddRow, blocks, sl, out);
  } else if (saturate) {
    ConvertPairs8Avx2<true, true>(p, s, w, step, oddRow, blocks, sl, out);
  } else {
    ConvertPairs8Avx2<true, false>(p, s, w, step, oddRow, blocks, sl, out);
  }
  return true;
}

void ConvertRowVbmi(bool colour, bool saturate, const uint8_t* src, int64_t start, int64_t limit,
                    uint32_t s, uint32_t w, uint32_t step, bool oddRow, const SaturationCoeffs& sat,
                    uint8_t* out) {
  if (!colour) {
    ConvertRowVbmiStep<false, false>(src, start, limit, s, w, step, oddRow, sat, out);
  } else if (saturate) {
    ConvertRowVbmiStep<true, true>(src, start, limit, s, w, step, oddRow, sat, out);
  } else {
    ConvertRowVbmiStep<true, false>(src, start, limit, s, w, step, oddRow, sat, out);
  }
}

void FilterCompact(const uint8_t* raw, uint32_t s, uint32_t h, uint32_t w, uint32_t step,
                   const SubsampledParams& p, int32_t bias, const uint8_t* lut7, uint8_t* out) {
  FilterCompactVbmi(raw, s, h, w, step, p, bias, lut7, out);
}
#else
void ConvertRowVbmi(bool, bool, const uint8_t*, int64_t, int64_t, uint32_t, uint32_t, uint32_t,
                    bool, const SaturationCoeffs&, uint8_t*) {}
void FilterCompact(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, const SubsampledParams&,
                   int32_t, const uint8_t*, uint8_t*) {}
bool ConvertBlocks(bool, bool, const uint8_t*, uint32_t, uint32_t, uint32_t, bool, uint32_t,
                   const SaturationLanes&, uint8_t*) {
  return false;
}
#endif

}  // namespace vidrel::subsampled_avx2
