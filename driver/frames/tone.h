// Tone curves, tone adjust, clamp and the black border shared by the frame converters.
//
// A tone curve maps a sample x (0..255) to round(255 * (x / 255)^gamma). The six curves are
// built at compile time from their exponents; the converters index them by the Gamma setting.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vidrel {

constexpr int kToneCurveCount = 6;
using ToneCurve = std::array<uint8_t, 256>;

// Exponents of curves 0..5 in thousandths (curve 0 is the identity).
constexpr std::array<int, kToneCurveCount> kToneCurveExponentMilli = {1000, 700, 570,
                                                                      450,  400, 350};

namespace tone_detail {

// Natural logarithm for x > 0, good to a few units in the last place of a double: enough for
// the curves to round like std::pow (checked over every entry by the tests).
constexpr double Log(double x) {
  constexpr double kLn2 = 0.69314718055994530942;
  int k = 0;
  while (x < 0.70710678118654752440) x *= 2, --k;
  while (x > 1.41421356237309504880) x /= 2, ++k;
  const double z = (x - 1) / (x + 1);
  const double z2 = z * z;
  double term = z, sum = 0;
  for (int n = 1; n < 60; n += 2) {
    sum += term / n;
    term *= z2;
  }
  return 2 * sum + k * kLn2;
}

constexpr double Exp(double y) {
  constexpr double kLn2 = 0.69314718055994530942;
  const int n = static_cast<int>(y / kLn2 + (y < 0 ? -0.5 : 0.5));
  const double r = y - n * kLn2;  // |r| <= ln2 / 2
  double term = 1, sum = 1;
  for (int i = 1; i < 30; ++i) {
    term *= r / i;
    sum += term;
  }
  if (n >= 0) {
    for (int i = 0; i < n; ++i) sum *= 2;
  } else {
    for (int i = 0; i < -n; ++i) sum /= 2;
  }
  return sum;
}

constexpr ToneCurve MakeCurve(int exponentMilli) {
  ToneCurve c{};
  const double g = exponentMilli / 1000.0;
  for (int x = 0; x < 256; ++x) {
    const double y = x == 0 ? 0.0 : 255.0 * Exp(g * Log(x / 255.0));
    c[x] = static_cast<uint8_t>(static_cast<int>(y + 0.5));
  }
  return c;
}

constexpr std::array<ToneCurve, kToneCurveCount> MakeCurves() {
  std::array<ToneCurve, kToneCurveCount> all{};
  for (int t = 0; t < kToneCurveCount; ++t) all[t] = MakeCurve(kToneCurveExponentMilli[t]);
  return all;
}

}  // namespace tone_detail

inline constexpr std::array<ToneCurve, kToneCurveCount> kToneCurves = tone_detail::MakeCurves();

static_assert(kToneCurves[0][1] == 1 && kToneCurves[0][128] == 128 && kToneCurves[0][255] == 255);
static_assert(kToneCurves[1][1] == 5 && kToneCurves[1][128] == 157);
static_assert(kToneCurves[5][1] == 37 && kToneCurves[5][60] == 154);
static_assert(kToneCurves[3][0] == 0 && kToneCurves[3][255] == 255);

// The curve a Gamma setting selects. Gamma goes up to 127 but there are six curves: values above
// 5 keep the strongest curve (5), negative values the identity, so a larger setting never
// darkens the picture.
constexpr int ToneCurveIndex(int32_t gamma) {
  return gamma < 0 ? 0 : gamma >= kToneCurveCount ? kToneCurveCount - 1 : gamma;
}

constexpr int Clamp(int64_t v) {
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v);
}

// clamp(v + ((C * v) >> 7) + B - C): contrast around 128 by (128 + C) / 128, then brightness.
// `offset` is added inside the clamp (per-channel white balance of model 27).
constexpr int ToneAdjust(int v, int32_t brightness, int32_t contrast, int32_t offset = 0) {
  const int64_t c = contrast;
  return Clamp(v + ((c * v) >> 7) + brightness - c + offset);
}

// Brightness first: t = v + B, then clamp(t + ((C * t) >> 7) - C).
constexpr int ToneAdjustBrightnessFirst(int v, int32_t brightness, int32_t contrast) {
  const int64_t t = static_cast<int64_t>(v) + brightness;
  const int64_t c = contrast;
  return Clamp(t + ((c * t) >> 7) - c);
}

// Sets to 0 the first b and last b rows and, in every other row, the first b and last b pixels
// of a width x height picture with bytesPerPixel bytes per pixel. Only the first three bytes
// of each pixel are written. The caller guarantees the picture fits in `frame`.
void DrawBlackBorder(uint8_t* frame, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                     uint32_t b);

// The same border, drawn only in rows [rowBegin, rowEnd) of the picture: a converter that
// writes a large picture draws each row's border while the row is still in the caches.
void DrawBlackBorderRows(uint8_t* frame, uint32_t width, uint32_t height, uint32_t bytesPerPixel,
                         uint32_t b, uint32_t rowBegin, uint32_t rowEnd);

// Sets n bytes to 0. A border's columns or a gap between two runs are a few bytes, too few for
// a call: up to 32 bytes are cleared with (overlapping) 8- or 4-byte stores.
inline void ClearBytes(uint8_t* p, size_t n) {
  const uint64_t zero = 0;
  if (n > 32) {
    memset(p, 0, n);
  } else if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) memcpy(p + i, &zero, 8);
    memcpy(p + n - 8, &zero, 8);
  } else if (n >= 4) {
    memcpy(p, &zero, 4);
    memcpy(p + n - 4, &zero, 4);
  } else {
    for (size_t i = 0; i < n; ++i) p[i] = 0;
  }
}

}  // namespace vidrel
