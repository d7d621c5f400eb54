// The grey converter's VBMI pass for a build that must not run it (the Windows kernel image):
// there is none, and it is only asked for where rows::Vbmi() says yes, which that
// build's row kernels never do.
#include "driver/frames/grey_avx2.h"

namespace vidrel::grey_avx2 {

void ConvertFrameVbmi(const uint8_t*, uint32_t, uint32_t, Filter, int16_t, int16_t, const uint8_t*,
                      size_t, bool, uint8_t*) {}

}  // namespace vidrel::grey_avx2
