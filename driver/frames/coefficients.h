// Converter coefficients derived from the Sharpness and Saturation controls.
#pragma once

#include <cstdint>

namespace vidrel {

// Sharpening pre-filter: K0 weighs each same-colour neighbour two samples away; the centre
// weighs K1, K3 or K2 when it has four, three or two such neighbours. Identity: 0, 256, 256, 256.
struct SharpenCoeffs {
  int32_t K0 = 0;
  int32_t K1 = 256;
  int32_t K2 = 256;
  int32_t K3 = 256;
};

// Saturation step: M weighs a channel's own value, c77, c150 and c29 add red, green and blue.
// Identity: M = 256 and zero weights.
struct SaturationCoeffs {
  int16_t M = 256;
  int16_t c77 = 0;
  int16_t c150 = 0;
  int16_t c29 = 0;
};

// For Sharpness v (0..255). v = 0 gives the identity; values above 128 wrap to a tiny K0.
SharpenCoeffs SharpnessCoefficients(int32_t v);

// For Saturation S (0..255). S = 48 is neutral; S = 96 doubles the distance from grey.
SaturationCoeffs SaturationCoefficients(int32_t s);

constexpr bool IsNeutral(const SaturationCoeffs& c) {
  return c.M == 256 && c.c77 == 0 && c.c150 == 0 && c.c29 == 0;
}

}  // namespace vidrel
