// The subsampled converter's AVX2 block loop and VBMI rows for a build that must not run them
// (the Windows kernel image): there are none, so every row takes the SSE2 block loop. (They are
// only asked for where rows::Avx2() says yes, which that build's row kernels never do.)
#include "driver/frames/subsampled_avx2.h"

namespace vidrel::subsampled_avx2 {

bool ConvertBlocks(bool, bool, const uint8_t*, uint32_t, uint32_t, uint32_t, bool, uint32_t,
                   const SaturationLanes&, uint8_t*) {
  return false;
}

void ConvertRowVbmi(bool, bool, const uint8_t*, int64_t, int64_t, uint32_t, uint32_t, uint32_t,
                    bool, const SaturationCoeffs&, uint8_t*) {}

void FilterCompact(const uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, const SubsampledParams&,
                   int32_t, const uint8_t*, uint8_t*) {}

}  // namespace vidrel::subsampled_avx2
