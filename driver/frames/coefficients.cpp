#include "driver/frames/coefficients.h"

namespace vidrel {

SharpenCoeffs SharpnessCoefficients(int32_t v) {
  // The camera firmware's arithmetic: 128 - v as an unsigned 16-bit number, so any v above 128
  // gives s close to 65536 and an almost neutral filter.
  const int32_t s = static_cast<uint16_t>(128 - v);
  const int32_t k0 = v != 0 ? 16 : 0;
  const int32_t t = s + 8;
  SharpenCoeffs c;
  c.K0 = (k0 * 256) / t;
  c.K1 = ((s + 4 * k0 + 8) * 256) / t;
  c.K2 = ((s + 2 * k0 + 8) * 256) / t;
  c.K3 = ((s + 3 * k0 + 8) * 256) / t;
  return c;
}

SaturationCoeffs SaturationCoefficients(int32_t s) {
  SaturationCoeffs c;
  c.M = static_cast<int16_t>((s * 256) / 48);
  c.c77 = static_cast<int16_t>(77 - (s * 77) / 48);
  c.c150 = static_cast<int16_t>(150 - (s * 150) / 48);
  c.c29 = static_cast<int16_t>(29 - (s * 29) / 48);
  return c;
}

}  // namespace vidrel
