#include "driver/frames/subsampled.h"

#include <cstring>

#include "driver/frames/pixel.h"
#include "driver/frames/row_kernels.h"
#include "driver/frames/subsampled_avx2.h"
#include "driver/frames/tone.h"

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
  // The row above is addressed first: x - 2s as an unsigned index would wrap.
  if (y >= 2) n += (mid - 2 * static_cast<size_t>(s))[x], ++count;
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
  [[maybe_unused]] const bool vbmi = avx2 && rows::Vbmi();
  for (uint32_t r = kBorder; r + kBorder < h; ++r) {
    const int64_t start = base + static_cast<int64_t>(r) * s;
    uint8_t* out = frame + r * stride;
    const bool odd = (r & 1) != 0;
    if (start >= 0 && start + span < limit) {
#if VIDREL_SSE2
      if (vbmi && lanes) {
        subsampled_avx2::ConvertRowVbmi(kColour, kSaturate, src, start, limit, s, w, stepPair, odd,
                                        sat, out);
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
        if (!(avx2 && subsampled_avx2::ConvertBlocks(kColour, kSaturate, p, s, w, stepPair, odd,
                                                     blocks, sl, out)))
          ConvertPairs8<kColour, kSaturate>(p, s, w, stepPair, odd, blocks, sl, out);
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
      sharpen && !zoom && avx2 && rows::Vbmi() && walkLanes && (p.ToneCurve || FilterNarrow(p));
  uint32_t rowLength = s, limit = samples;
  const uint8_t* src = work;
  if (compact) {
    uint8_t lut7[256];
    FilteredToneTable(p, lut7);
    subsampled_avx2::FilterCompact(raw, s, h, w, stepPair, p, ToneBias(p), lut7, work);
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
