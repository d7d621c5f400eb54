// Plain, step-by-step versions of the grey, subsampled, CCD and analogue converters, written for
// clarity and not for speed, in the order the behaviour is described: the fast converters must
// match them byte for byte. Where the described behaviour would read or write outside a buffer
// or show stale memory, these make the same sound choice as the driver (named at each place).
#pragma once

#include <cstdint>
#include <vector>

#include "driver/frames/analogue.h"
#include "driver/frames/ccd.h"
#include "driver/frames/grey.h"
#include "driver/frames/subsampled.h"

namespace vidrel::testing {

NTSTATUS ReferenceGrey(const GreyParams& p, const uint8_t* raw, uint32_t rawLength, uint8_t* frame,
                       uint32_t frameLength, uint32_t* bytesReturned);

NTSTATUS ReferenceSubsampled(const SubsampledParams& p, const uint8_t* raw, uint32_t rawLength,
                             uint8_t* frame, uint32_t frameLength, uint16_t* dropCount,
                             uint32_t* bytesReturned);

NTSTATUS ReferenceCcd(const CcdParams& p, const uint8_t* raw, uint32_t rawLength, uint8_t* frame,
                      uint32_t frameLength, uint32_t* bytesReturned);

// The three analogue converters with the state they keep between raw frames.
class ReferenceAnalogue {
 public:
  // `workLength`: the size of RawBuffer, which bounds the quad picture.
  explicit ReferenceAnalogue(size_t workLength) : workLength_(workLength) {}

  NTSTATUS Yuv(const AnalogueParams& p, const uint8_t* raw, uint32_t n, uint8_t* frame, uint32_t m,
               uint32_t* frameComplete, uint32_t* bytesReturned);
  NTSTATUS Rgb(const AnalogueParams& p, const uint8_t* raw, uint32_t n, uint8_t* frame, uint32_t m,
               uint32_t* bytesReturned);
  NTSTATUS WideGrey(const AnalogueParams& p, const uint8_t* raw, uint32_t n, uint8_t* frame,
                    uint32_t m, uint32_t* bytesReturned);

 private:
  static bool Marked(const uint8_t* raw, uint32_t n);
  void Keep(const uint8_t* raw, uint32_t n);

  size_t workLength_;
  std::vector<uint8_t> upper_;  // the kept upper field (at most kFieldBytes)
  std::vector<uint8_t> quad_;   // the composed quad picture
  uint32_t quadWidth_ = 0, quadHeight_ = 0;
};

}  // namespace vidrel::testing
