#include "driver/frames/subsampled_avx2.h"

#include <array>
#include <cstddef>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define VIDREL_HAVE_AVX2_KERNELS 1
#endif

namespace vidrel::subsampled_avx2 {

#if VIDREL_HAVE_AVX2_KERNELS
namespace {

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
#else
bool ConvertBlocks(bool, bool, const uint8_t*, uint32_t, uint32_t, uint32_t, bool, uint32_t,
                   const SaturationLanes&, uint8_t*) {
  return false;
}
#endif

}  // namespace vidrel::subsampled_avx2
