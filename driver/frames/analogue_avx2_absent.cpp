// The analogue converters' VBMI kernel for a build that must not run it (the Windows kernel
// image): there is none, and it is only asked for where rows::Vbmi() says yes, which
// that build's row kernels never do.
#include "driver/frames/analogue_avx2.h"

namespace vidrel::analogue_avx2 {

void YuvGroups32(const uint8_t*, int, uint8_t*) {}

}  // namespace vidrel::analogue_avx2
