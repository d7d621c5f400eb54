#include "driver/frames/subsampled.h"

#include <cstring>

#include "driver/frames/tone.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define VIDREL_SSE2 1
#endif

// How the converter is organised.
//
// The samples the walk reads are the raw samples through the tone table (sharpening off: the
// brightness-first tone adjust, and for slot 7 the curve after it), or, with sharpening on, the
// whole frame filtered and toned into the work buffer first (the filter needs every sample's
// neighbours two places away, and a zoom window may start anywhere). Output row r reads source
// rows r and r + 1 from the walk position of that row; a row whose reads all lie inside the
// frame is read through plain pointers, the rare row of a window panned past the frame through
// a bounds-checked read that gives 0 outside. Only rows and pairs that reach the interior are
// converted; the 3-pixel border then covers the rest.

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

// The samples of the frame as the walk sees them.
struct Source {
  const uint8_t* data;
  int64_t limit;       // samples inside the frame
  const uint8_t* lut;  // null: `data` already holds final values
  uint8_t at(int64_t i) const {
    if (i < 0 || i >= limit) return 0;
    return lut != nullptr ? lut[data[i]] : data[i];
  }
};

// Pre-filter and tone of the whole frame (h rows of s samples) into `out`.
void FilterFrame(const uint8_t* raw, uint32_t s, uint32_t h, const SubsampledParams& p,
                 uint8_t* out) {
  const SharpenCoeffs& k = p.Sharpen;
  const int32_t kc[5] = {k.K2, k.K2, k.K2, k.K3, k.K1};  // by neighbour count
  const ToneCurve& curve = kToneCurves[ToneCurveIndex(p.Gamma)];
  // Slot 7 tones the clamped filter result through the curve; slot 6 takes the unclamped one
  // through contrast and brightness, so it is computed, not looked up.
  uint8_t lut7[256];
  for (int v = 0; v < 256; ++v)
    lut7[v] = static_cast<uint8_t>(ToneAdjust(curve[v], p.Brightness, p.Contrast));
  const int64_t b = p.Brightness, c = p.Contrast;
  auto tone = [&](int32_t f) -> uint8_t {
    if (p.ToneCurve) return lut7[Clamp8(f)];
    return static_cast<uint8_t>(Clamp(f + ((c * f) >> 7) + b - c));
  };
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* mid = raw + static_cast<size_t>(y) * s;
    const uint8_t* up = y >= 2 ? mid - 2 * static_cast<size_t>(s) : nullptr;
    const uint8_t* down = y + 2 < h ? mid + 2 * static_cast<size_t>(s) : nullptr;
    uint8_t* o = out + static_cast<size_t>(y) * s;
    const int vertical = (up != nullptr) + (down != nullptr);
    // Edge columns (and every column of a row without both vertical neighbours).
    auto edge = [&](uint32_t x) {
      int32_t n = 0;
      int count = vertical;
      if (up != nullptr) n += up[x];
      if (down != nullptr) n += down[x];
      if (x >= 2) n += mid[x - 2], ++count;
      if (x + 2 < s) n += mid[x + 2], ++count;
      o[x] = tone((mid[x] * kc[count] - n * k.K0) >> 8);
    };
    if (vertical < 2 || s < 5) {
      for (uint32_t x = 0; x < s; ++x) edge(x);
      continue;
    }
    edge(0), edge(1), edge(s - 2), edge(s - 1);
    const int32_t k1 = k.K1, k0 = k.K0;
    uint32_t x = 2;
#if VIDREL_SSE2
    if (p.ToneCurve) {
      // Clamped filter results eight at a time, then the table.
      const __m128i zero = _mm_setzero_si128();
      const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(
          (static_cast<uint32_t>(static_cast<uint16_t>(-k0)) << 16) | static_cast<uint16_t>(k1)));
      auto load8 = [&](const uint8_t* q) {
        return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
      };
      alignas(16) uint8_t clamped[16];
      for (; x + 8 <= s - 2; x += 8) {
        const __m128i n = _mm_add_epi16(_mm_add_epi16(load8(up + x), load8(down + x)),
                                        _mm_add_epi16(load8(mid + x - 2), load8(mid + x + 2)));
        const __m128i sv = load8(mid + x);
        const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(sv, n), weights), 8);
        const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(sv, n), weights), 8);
        _mm_store_si128(reinterpret_cast<__m128i*>(clamped),
                        _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero));
        for (int i = 0; i < 8; ++i) o[x + i] = lut7[clamped[i]];
      }
    }
#endif
    for (; x < s - 2; ++x) {
      const int32_t n = up[x] + down[x] + mid[x - 2] + mid[x + 2];
      o[x] = tone((mid[x] * k1 - n * k0) >> 8);
    }
  }
}

template <bool kColour, bool kSaturate, typename Read>
void ConvertRow(const Read& read, uint32_t w, uint32_t stepPair, bool oddRow, uint32_t bpp,
                const SaturationCoeffs& sat, uint8_t* out) {
  for (uint32_t j = 0; j < w / 2; ++j) {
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

template <bool kColour, bool kSaturate>
void ConvertRows(const Source& src, uint32_t w, uint32_t h, uint32_t s, int64_t base,
                 uint32_t stepPair, uint32_t bpp, const SaturationCoeffs& sat, uint8_t* frame) {
  const size_t stride = static_cast<size_t>(w) * bpp;
  // The last sample a row reads, from its start: the third of the last pair, one row down.
  const int64_t span = static_cast<int64_t>(w / 2 - 1) * stepPair + 2 + s;
  for (uint32_t r = kBorder; r + kBorder < h; ++r) {
    const int64_t start = base + static_cast<int64_t>(r) * s;
    uint8_t* out = frame + r * stride;
    const bool odd = (r & 1) != 0;
    if (start >= 0 && start + span < src.limit) {
      const uint8_t* p = src.data + start;
      if (src.lut != nullptr) {
        const uint8_t* lut = src.lut;
        auto read = [p, s, lut](int64_t i, int row) { return lut[p[i + row * s]]; };
        ConvertRow<kColour, kSaturate>(read, w, stepPair, odd, bpp, sat, out);
      } else {
        auto read = [p, s](int64_t i, int row) { return p[i + row * s]; };
        ConvertRow<kColour, kSaturate>(read, w, stepPair, odd, bpp, sat, out);
      }
    } else {
      auto read = [&src, start, s](int64_t i, int row) { return src.at(start + i + row * s); };
      ConvertRow<kColour, kSaturate>(read, w, stepPair, odd, bpp, sat, out);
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
  if (p.Sharpness == 0) return 0;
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
  const bool sharpen = p.Sharpness != 0;
  const SharpenCoeffs& k = p.Sharpen;
  if (sharpen && (work == nullptr || workLength < SubsampledWorkSize(p) ||
                  !(Fits16(k.K0) && Fits16(k.K1) && Fits16(k.K2) && Fits16(k.K3))))
    return refuse();

  uint8_t lut[256];
  Source src{raw, rawLength, lut};
  if (sharpen) {
    FilterFrame(raw, s, h, p, work);
    src = Source{work, static_cast<int64_t>(s) * h, nullptr};
  } else {
    const ToneCurve& curve = kToneCurves[ToneCurveIndex(p.Gamma)];
    for (int v = 0; v < 256; ++v) {
      const int t = ToneAdjustBrightnessFirst(v, p.Brightness, p.Contrast);
      lut[v] = static_cast<uint8_t>(p.ToneCurve ? curve[t] : t);
    }
  }

  // The walk: zoomed, a window of Width samples from the pan offset (scaled to sensor samples),
  // pairs two samples apart; otherwise every second or fourth pair from the row's start.
  const bool zoom = p.Zoom == 1;
  const int64_t base = zoom ? static_cast<int64_t>(p.PanOffset) * (int64_t{1} << shift) : 0;
  const uint32_t stepPair = zoom ? 2 : 2u << shift;
  const bool colour = p.ColorEnable != 0;
  const bool saturate = !IsNeutral(p.Saturation);
  if (!colour) {
    ConvertRows<false, false>(src, w, h, s, base, stepPair, bpp, p.Saturation, frame);
  } else if (saturate) {
    ConvertRows<true, true>(src, w, h, s, base, stepPair, bpp, p.Saturation, frame);
  } else {
    ConvertRows<true, false>(src, w, h, s, base, stepPair, bpp, p.Saturation, frame);
  }
  DrawBlackBorder(frame, w, h, bpp, kBorder);
  *bytesReturned = frameLength;
  return STATUS_SUCCESS;
}

}  // namespace vidrel
