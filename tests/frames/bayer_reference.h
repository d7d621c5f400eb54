// A plain, step-by-step version of the Bayer colour converter, written for clarity and not for
// speed: the fast converter must match it byte for byte.
#pragma once

#include <cstdint>

#include "driver/frames/bayer.h"

namespace vidrel::testing {

NTSTATUS ReferenceBayerColour(const BayerParams& p, const uint8_t* raw, uint32_t rawLength,
                              uint8_t* frame, uint32_t frameLength, uint32_t* bytesReturned);

}  // namespace vidrel::testing
