// Grey converter of the Bayer sensors: every raw sample, through the optional sharpening filter
// and the tone adjust, becomes a grey RGB24 pixel (three equal bytes), rows kept in order and
// columns mirrored, inside a 3-pixel black border. The mosaic's colours are not told apart: a
// colour-disabled picture of a Bayer camera, and the picture of the monochrome model 24.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/frames/coefficients.h"
#include "driver/platform/ntstatus.h"

namespace vidrel {

struct GreyParams {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t BytesPerPixel = 3;
  int32_t Sharpness = 0;  // non-zero switches the filter on
  int32_t Gamma = 0;      // tone curve; see ToneCurveIndex
  int32_t Brightness = 0;
  int32_t Contrast = 0;
  // The filter weighs the four adjacent samples with K0 and the centre with K1 (every pixel
  // outside the border has all four).
  SharpenCoeffs Sharpen;
  bool BaselineOnly = false;  // run the baseline kernels only (tests compare both)
};

// Bytes of `work` the converter needs (two rows).
size_t GreyWorkSize(const GreyParams& p);

// Output pixel (r, x) = tone(filter(raw(r, Width - 1 - x))), first memory row first; the border
// holds every pixel whose filter would reach outside the picture. Refused with
// STATUS_CANCELLED, the frame buffer untouched: an empty raw frame; a raw frame shorter than
// Width x Height (what the picture needs past it would be stale); a frame buffer shorter than
// Width x Height x BytesPerPixel; BytesPerPixel below 3; a zero size; a short work buffer;
// sharpening weights outside 16 bits. On success *bytesReturned = frameLength.
NTSTATUS ConvertGreyBayer(const GreyParams& p, const uint8_t* raw, uint32_t rawLength,
                          uint8_t* work, size_t workLength, uint8_t* frame, uint32_t frameLength,
                          uint32_t* bytesReturned);

}  // namespace vidrel
