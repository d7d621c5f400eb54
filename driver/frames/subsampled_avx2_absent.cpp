// The subsampled converter's AVX2 block loop for a build that must not run it (the Windows
// kernel image): there is none, so every row takes the SSE2 block loop. (It is only asked for
// where rows::Avx2() says yes, which that build's row kernels never do.)
#include "driver/frames/subsampled_avx2.h"

namespace vidrel::subsampled_avx2 {

bool ConvertBlocks(bool, bool, const uint8_t*, uint32_t, uint32_t, uint32_t, bool, uint32_t,
                   const SaturationLanes&, uint8_t*) {
  return false;
}

}  // namespace vidrel::subsampled_avx2
