#include "driver/frames/grey.h"

#include <cstring>

#include "driver/frames/grey_avx2.h"
#include "driver/frames/pixel.h"
#include "driver/frames/row_kernels.h"
#include "driver/frames/tone.h"

// The 3-pixel border covers the two first and two last rows and columns, where the filter would
// count fewer neighbours, so only the interior is converted: rows and columns 3 .. N - 4, each
// sample with its four adjacent neighbours and the centre weight K1. A row is filtered (when
// asked), read backwards through the tone table into a row of grey values and spread into
// pixels; the tone table folds the curve, contrast and brightness into one look-up.
//
// Processors with AVX-512 VBMI do all of that in one pass over the row, 64 pixels a step: the
// 64 source samples of a step (the filter on 16-bit lanes), the table as two two-register byte
// permutes, and three byte permutes that mirror the samples and spread each over three bytes.
// The weights Sharpness gives have, for most values and the default, a centre weight of
// 256 + 4 * K0, so that the filter is s + ((4s - n) * K0 >> 8) and needs no 32-bit products
// (grey_avx2.h); the others take the general form. Steps start where a pixel begins a 64-byte
// line, so the stores are whole lines; the partial steps at the row's ends read only the row's
// own bytes and write only the interior. Pictures larger than the caches are written around
// them (streaming stores).

namespace vidrel {

namespace {

constexpr uint32_t kBorder = 3;
// Frames from this size on do not stay in the caches: streaming stores skip the read of every
// line they write.
constexpr uint64_t kStreamingFrameBytes = 8u << 20;

bool Fits16(int32_t v) {
  return v >= -32768 && v <= 32767;
}

// out[x] = clamp((s * kc - (left + right + up + down) * k0) >> 8) for x in [first, last).
void FilterCross(const uint8_t* up, const uint8_t* mid, const uint8_t* down, uint32_t first,
                 uint32_t last, int16_t kc, int16_t k0, bool avx2, uint8_t* out) {
  uint32_t x = rows::FilterCrossBody(up, mid, down, first, last, kc, k0, 1, avx2, out);
#if VIDREL_SSE2
  const __m128i zero = _mm_setzero_si128();
  const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(
      (static_cast<uint32_t>(static_cast<uint16_t>(-k0)) << 16) | static_cast<uint16_t>(kc)));
  auto load8 = [&](const uint8_t* q) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(q)), zero);
  };
  for (; x + 8 <= last; x += 8) {
    const __m128i n = _mm_add_epi16(_mm_add_epi16(load8(up + x), load8(down + x)),
                                    _mm_add_epi16(load8(mid + x - 1), load8(mid + x + 1)));
    const __m128i sv = load8(mid + x);
    const __m128i lo = _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(sv, n), weights), 8);
    const __m128i hi = _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(sv, n), weights), 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x),
                     _mm_packus_epi16(_mm_packs_epi32(lo, hi), zero));
  }
#endif
  for (; x < last; ++x) {
    const int32_t n = up[x] + down[x] + mid[x - 1] + mid[x + 1];
    out[x] = Clamp8((mid[x] * kc - n * k0) >> 8);
  }
}

}  // namespace

size_t GreyWorkSize(const GreyParams& p) {
  return 2 * static_cast<size_t>(p.Width);
}

NTSTATUS ConvertGreyBayer(const GreyParams& p, const uint8_t* raw, uint32_t rawLength,
                          uint8_t* work, size_t workLength, uint8_t* frame, uint32_t frameLength,
                          uint32_t* bytesReturned) {
  const uint32_t w = p.Width, h = p.Height, bpp = p.BytesPerPixel;
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  if (raw == nullptr || rawLength == 0 || frame == nullptr || work == nullptr)
    return STATUS_CANCELLED;
  if (w == 0 || h == 0 || bpp < 3) return STATUS_CANCELLED;
  if (frameLength < pixels * bpp || rawLength < pixels) return STATUS_CANCELLED;
  if (workLength < GreyWorkSize(p)) return STATUS_CANCELLED;
  const SharpenCoeffs& k = p.Sharpen;
  // Weights 256 and 0 (Sharpness above 128) leave every sample as it is.
  const bool sharpen = p.Sharpness != 0 && !(k.K1 == 256 && k.K0 == 0);
  if (sharpen && !(Fits16(k.K0) && Fits16(k.K1))) return STATUS_CANCELLED;

  *bytesReturned = frameLength;
  if (w < 2 * kBorder + 1 || h < 2 * kBorder + 1) {
    DrawBlackBorder(frame, w, h, bpp, kBorder);
    return STATUS_SUCCESS;
  }

  const ToneCurve& curve = kToneCurves[ToneCurveIndex(p.Gamma)];
  uint8_t lut[256];
  bool identity = true;
  for (int v = 0; v < 256; ++v) {
    lut[v] = static_cast<uint8_t>(ToneAdjust(curve[v], p.Brightness, p.Contrast));
    identity = identity && lut[v] == v;
  }

  const size_t stride = static_cast<size_t>(w) * bpp;
  if (!p.BaselineOnly && bpp == 3 && rows::Vbmi()) {
    const grey_avx2::Filter filter = !sharpen ? grey_avx2::Filter::kNone
                                     : grey_avx2::DifferenceFilterAllows(k.K1, k.K0)
                                         ? grey_avx2::Filter::kDifference
                                         : grey_avx2::Filter::kWeighted;
    grey_avx2::ConvertFrameVbmi(raw, w, h, filter, static_cast<int16_t>(k.K1),
                                static_cast<int16_t>(k.K0), identity ? nullptr : lut, stride,
                                pixels * bpp >= kStreamingFrameBytes, frame);
    DrawBlackBorder(frame, w, h, bpp, kBorder);
    return STATUS_SUCCESS;
  }
  const bool avx2 = !p.BaselineOnly && rows::Avx2();
  uint8_t* filtered = work;
  uint8_t* grey = work + w;
  memset(filtered, 0, w);
  for (uint32_t r = kBorder; r + kBorder < h; ++r) {
    const uint8_t* src = raw + static_cast<size_t>(r) * w;
    if (sharpen) {
      FilterCross(src - w, src, src + w, kBorder, w - kBorder, static_cast<int16_t>(k.K1),
                  static_cast<int16_t>(k.K0), avx2, filtered);
      src = filtered;
    }
    rows::MirrorLut(src, w, identity ? nullptr : lut, avx2, grey);
    uint8_t* out = frame + r * stride;
    rows::ExpandGrey(grey + kBorder, w - 2 * kBorder, bpp, avx2, out + kBorder * bpp);
  }
  // The border: whole rows at the top and bottom, three pixels at each end of the others.
  DrawBlackBorder(frame, w, h, bpp, kBorder);
  return STATUS_SUCCESS;
}

}  // namespace vidrel
