// Bayer colour converter: a raw frame of Width x Height 8-bit mosaic samples becomes an RGB24
// picture (blue, green, red; rows in memory bottom-up; columns mirrored against the sensor).
//
// Stages: optional sharpening pre-filter on the raw samples, placement of each measured sample
// through the tone adjust, green interpolated along the flatter gradient, blue and red from the
// interpolated colour differences, a 3-pixel black border, and the saturation step.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/frames/coefficients.h"
#include "driver/platform/ntstatus.h"

namespace vidrel {

struct BayerParams {
  uint32_t Width = 0;
  uint32_t Height = 0;
  // Where the mosaic starts in the (filtered) raw frame: 0, -1 or Width depending on the sensor.
  // From there blue sits at (even row, even column) and red at (odd, odd).
  int32_t FrameOffset = 0;
  uint32_t BytesPerPixel = 3;
  int32_t Sharpness = 0;  // non-zero switches the pre-filter on
  int32_t Gamma = 0;      // tone curve; see ToneCurveIndex
  int32_t Brightness = 0;
  int32_t Contrast = 0;
  bool IdentityCurve = false;        // models 2 and 10 ignore Gamma
  bool WhiteBalanceOffsets = false;  // model 27 with bit 0 of WhiteBalanceFlag set
  int32_t GainGreen = 0;             // added to green samples when WhiteBalanceOffsets
  int32_t WhiteBalance = 0;          // ... to blue samples
  int32_t Hue = 0;                   // ... to red samples
  SharpenCoeffs Sharpen;
  SaturationCoeffs Saturation;
  // Run only the baseline kernels even where the processor has wider ones (tests compare both).
  bool BaselineOnly = false;
};

// Bytes of `work` the converter needs for a picture of these parameters.
size_t BayerWorkSize(const BayerParams& p);

// Converts one raw frame. `work` is the driver's RawBuffer; it holds a few rows of intermediate
// values (the pre-filter runs row by row, just ahead of the rows that read it). The raw frame is
// read in place. Samples that would come from outside the current frame (before its start with
// FrameOffset -1, past its end with FrameOffset = Width) read as 0, so a picture never depends on
// an earlier frame.
//
// Refused with STATUS_CANCELLED, without touching the frame buffer: an empty raw frame; a raw
// frame shorter than Width x Height; a frame buffer shorter than Width x Height x BytesPerPixel;
// BytesPerPixel below 3; a zero or odd Width (the mirrored columns would put the mosaic out of
// phase) or a zero Height; a work buffer smaller than BayerWorkSize; sharpening weights outside
// 16 bits (SharpnessCoefficients never yields them). Pictures of fewer than 7 rows or 8 columns
// are all border and come out black. With BytesPerPixel above 3 only the first three bytes of
// each pixel are written. On success *bytesReturned = frameLength.
NTSTATUS ConvertBayerColour(const BayerParams& p, const uint8_t* raw, uint32_t rawLength,
                            uint8_t* work, size_t workLength, uint8_t* frame, uint32_t frameLength,
                            uint32_t* bytesReturned);

}  // namespace vidrel
