// The row kernels' wide bodies for a build that must not run them (the Windows kernel image,
// where AVX state is only usable inside the kernel's save and restore calls): the processor
// checks say no, so the dispatch in row_kernels.cpp and the converters that ask it
// (rows::Avx2()) always take their SSE2 or plain loops, and no body ever runs.
#include "driver/frames/row_kernels_avx2.h"

namespace vidrel::rows {

bool CpuHasAvx2() {
  return false;
}

bool CpuHasVbmi() {
  return false;
}

uint32_t ExpandGreyAvx2(const uint8_t*, uint32_t, uint8_t*) {
  return 0;
}

void ExpandGreyVbmi(const uint8_t*, uint32_t, uint8_t*) {}

void ExpandGreyDownVbmi(const uint8_t*, uint32_t, uint8_t*) {}

void ExpandMeanVbmi(const uint8_t*, const uint8_t*, uint32_t, uint8_t*) {}

uint32_t MirrorAvx2(const uint8_t*, uint32_t, uint8_t*) {
  return 0;
}

uint32_t LutAvx2(const uint8_t*, uint32_t, const uint8_t*, bool, uint8_t*) {
  return 0;
}

uint32_t LutVbmi(const uint8_t*, uint32_t, const uint8_t*, bool, uint8_t*) {
  return 0;
}

uint32_t FilterCrossAvx2(const uint8_t*, const uint8_t*, const uint8_t*, uint32_t first, uint32_t,
                         int16_t, int16_t, uint32_t, uint8_t*) {
  return first;
}

}  // namespace vidrel::rows
