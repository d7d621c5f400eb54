// Interlaced CCD converter (table slot 11, models 7 and 17): both fields of a picture arrive in
// one raw frame, the second starting about half-way. Each sensor line is read backwards and
// written into two adjacent output rows, one from each read position (both fields, or at long
// exposures two lines of the second field), filling the frame buffer from its end (the top of
// the picture) down, through the brightness-first tone adjust, as grey RGB24 pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/platform/ntstatus.h"

namespace vidrel {

struct CcdParams {
  uint32_t Width = 0;   // sensor field geometry: 739 or 493
  uint32_t Height = 0;  // 573 (both fields) or 285 (one field)
  uint32_t BytesPerPixel = 3;
  int32_t Exposure = 0;  // from 9 on, both read positions lie in the second field
  int32_t Brightness = 0;
  int32_t Contrast = 0;
};

// Bytes of `work` the converter needs (one line).
size_t CcdWorkSize(const CcdParams& p);

// The walk runs its fixed number of steps (a per-size count plus one derived from the raw
// length), but every read stays inside the raw frame and every write inside the frame buffer:
// a sample outside the raw frame gives a black pixel, a pixel outside the frame buffer is not
// written, and the frame buffer is cleared first, so pixels that no step reaches are black and
// the picture depends on this raw frame alone. Refused (STATUS_CANCELLED): an empty raw frame or
// frame buffer, BytesPerPixel below 3, a short work buffer. On success *bytesReturned =
// frameLength.
NTSTATUS ConvertInterlacedCcd(const CcdParams& p, const uint8_t* raw, uint32_t rawLength,
                              uint8_t* work, size_t workLength, uint8_t* frame,
                              uint32_t frameLength, uint32_t* bytesReturned);

}  // namespace vidrel
