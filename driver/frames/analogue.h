// Analogue video converters of the video grabber (model 1, table slots 8, 9 and 10). The decoder
// delivers one field per raw frame, 720 UYVY pixels (1440 bytes) a line; a field that starts
// with the marker bytes 00 80 47 02 is the upper field of a picture (its lines are the even
// picture lines), any other is the lower one, which completes the picture. The upper field is
// kept until its partner arrives; in the four-input quad view the composed picture is kept too,
// so each picture shows the newest field pair of one input and the last of the other three.
//
//   slot 8: UYVY, the two fields woven (720 x 576, 480, 625), the lower field alone (720 x 288,
//           240), every other pixel pair of it (352 x 288, 240), or the quad view (1440 wide).
//   slot 9: RGB24 from UYVY at the same sizes but the quad view, bottom row first.
//   slot 10: the wide grey picture (1440 or 1428 wide): each field byte a grey sample, lines
//           doubled by averaging.
// Without a locked signal the picture is flat blue (slot 10 keeps composing when the decoder
// bridge value is the 0x1111 override).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/platform/ntstatus.h"

namespace vidrel {

constexpr uint32_t kFieldMarker = 0x02478000;  // first four bytes of an upper field, little-endian
constexpr uint32_t kFieldLineBytes = 1440;
constexpr uint32_t kFieldBytes = 414720;  // the longest field kept: 288 lines
constexpr uint32_t kDecoderBridgeKeepComposing = 0x1111;

struct AnalogueParams {
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t BytesPerPixel = 2;
  bool VideoValid = true;
  uint32_t InputIndex = 0;  // quad view: the input being captured
  uint16_t DropCount = 0;   // quad view: frames still settling after an input switch
  int32_t Brightness = 0;   // slot 10 only
  uint32_t DecoderBridge = 0;
  bool BaselineOnly = false;  // run the baseline kernels only (tests compare both)
};

// The driver's work buffers: the quad picture lives in `Work` (RawBuffer) and the kept upper
// field, with a small record of what is kept, in `Fields` (FieldBuffer).
struct AnalogueBuffers {
  uint8_t* Work = nullptr;
  size_t WorkLength = 0;
  uint8_t* Fields = nullptr;
  size_t FieldsLength = 0;
};

// The smallest FieldBuffer the converters work with.
size_t AnalogueFieldsSize();

// Each converter keeps an upper field and refuses it; a lower field gives the picture. Lines a
// picture needs that the fields do not hold (a 625-line weave from 288-line fields, the last
// lines of a short field, an upper field never received) come out black, never from an earlier
// stream's memory. Refused (STATUS_CANCELLED) besides: an empty raw frame, a frame buffer
// shorter than Width x Height x BytesPerPixel, buffers smaller than the converters need, sizes
// not listed. *frameComplete (slot 8) is cleared by an upper and set by a lower field.
NTSTATUS ConvertAnalogueYuv(const AnalogueParams& p, const AnalogueBuffers& b, const uint8_t* raw,
                            uint32_t rawLength, uint8_t* frame, uint32_t frameLength,
                            uint32_t* frameComplete, uint32_t* bytesReturned);

// Slot 9. The last pixel pair of a line has no following U: it reuses its own.
NTSTATUS ConvertAnalogueRgb(const AnalogueParams& p, const AnalogueBuffers& b, const uint8_t* raw,
                            uint32_t rawLength, uint8_t* frame, uint32_t frameLength,
                            uint32_t* bytesReturned);

// Slot 10. Rows the line doubling does not reach (heights not a multiple of 4) are black.
NTSTATUS ConvertAnalogueWideGrey(const AnalogueParams& p, const AnalogueBuffers& b,
                                 const uint8_t* raw, uint32_t rawLength, uint8_t* frame,
                                 uint32_t frameLength, uint32_t* bytesReturned);

}  // namespace vidrel
