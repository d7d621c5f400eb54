// Subsampled Bayer converters (table slots 6 and 7): the sensor delivers rows of S = Width << s
// samples (s = 2 at widths 256 and 320, 1 at 512 and 640) and the picture keeps every second or
// fourth pixel pair of them, or, zoomed, Width consecutive samples of each row from the digital
// pan offset on. Each output pixel pair comes from a 3 x 2 patch of two source rows: colour by
// pairing the neighbouring samples, or grey from the top row alone. Slot 7 adds the tone curve.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/frames/coefficients.h"
#include "driver/platform/ntstatus.h"

namespace vidrel {

struct SubsampledParams {
  uint32_t Width = 0;  // 256, 320, 512 or 640
  uint32_t Height = 0;
  uint32_t BytesPerPixel = 3;
  bool ToneCurve = false;  // slot 7
  int32_t Sharpness = 0;
  int32_t Gamma = 0;
  int32_t Brightness = 0;
  int32_t Contrast = 0;
  int32_t ColorEnable = 1;
  int32_t Zoom = 0;       // 1: a window at full resolution
  int32_t PanOffset = 0;  // digital pan offset, in output pixels, for the window
  SharpenCoeffs Sharpen;
  SaturationCoeffs Saturation;
  bool BaselineOnly = false;  // run the baseline kernels only (tests compare both)
};

// Bytes of `work` the converter needs: the frame's samples, filtered or toned.
size_t SubsampledWorkSize(const SubsampledParams& p);

// Converts one raw frame. While *dropCount is above 0 every frame is refused; any refusal counts
// *dropCount down by one (when above 0). Also refused (STATUS_CANCELLED, frame buffer untouched):
// an empty raw frame; a frame buffer shorter than Width x Height x BytesPerPixel; BytesPerPixel
// below 3; a width other than the four; a raw frame shorter than Height rows of S samples; a
// short work buffer; sharpening weights outside 16 bits. The frame is its Height rows of S
// samples (a longer raw frame's excess is not part of it): a zoom window that the pan offset
// moves past the frame reads the samples outside it as 0. Rows are converted in memory order (the
// sensor's, so the picture comes out turned like the Bayer converter's), pixel pairs from the
// row's end backwards, inside a 3-pixel black border. On success *bytesReturned = frameLength.
NTSTATUS ConvertSubsampled(const SubsampledParams& p, const uint8_t* raw, uint32_t rawLength,
                           uint8_t* work, size_t workLength, uint8_t* frame, uint32_t frameLength,
                           uint16_t* dropCount, uint32_t* bytesReturned);

}  // namespace vidrel
