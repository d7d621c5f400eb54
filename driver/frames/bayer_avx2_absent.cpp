// The Bayer converter's AVX2 row kernels for a build that must not run them (the Windows kernel
// image, where AVX state is only usable inside the kernel's save and restore calls): never
// available, so bayer.cpp's baseline loops do every column. Each body returns the column where
// the baseline takes over, as bayer_avx2.cpp's would before its first vector.
#include "driver/frames/bayer_avx2.h"

namespace vidrel::bayer_avx2 {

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

}  // namespace vidrel::bayer_avx2
