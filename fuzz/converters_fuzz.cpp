// Every converter at any size, raw length, frame length and settings. The raw frame is the
// input, repeated to the length asked for when the input says so, so that full-size frames see
// fuzzed content. The analogue converters keep their work buffers between inputs, as the
// driver's context keeps them between frames.
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#include "driver/frames/analogue.h"
#include "driver/frames/bayer.h"
#include "driver/frames/ccd.h"
#include "driver/frames/coefficients.h"
#include "driver/frames/grey.h"
#include "driver/frames/subsampled.h"
#include "fuzz/input.h"

namespace {

using namespace vidrel;

// Copied over the first four raw bytes when flags bit 32 is set and at least four bytes exist, for
// the analogue kinds only.
constexpr uint8_t kUpperFieldMarker[4] = {0x00, 0x80, 0x47, 0x02};

// Sizes the converters are made for, picked often; any other size otherwise.
uint32_t Pick(fuzzing::Input& in, std::initializer_list<uint32_t> usual, uint32_t limit) {
  // Odd v picks a usual size and even v picks any size below limit. For widths, v = 7 gives 7 >> 1
  // = 3 and so usual[3 % 11] = 493, while v = 6 gives 3 % 1600 = 3.
  const uint16_t v = in.u16();
  if (v & 1) return usual.begin()[(v >> 1) % usual.size()];
  // This branch can yield zero and other sizes no converter is made for.
  return (v >> 1) % limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Allocated once per process, so their contents carry from one input to the next.
  static std::vector<uint8_t> analogueWork(4 << 20), analogueFields(AnalogueFieldsSize());
  fuzzing::Input in(data, size);
  // Kinds 0 to 3 each have their own case; 4, 5 and 6 all fall to the analogue default.
  const uint8_t kind = in.byte() % 7;
  const uint32_t width = Pick(in, {256, 320, 352, 493, 512, 640, 720, 739, 1280, 1428, 1440}, 1600);
  const uint32_t height = Pick(in, {240, 285, 288, 480, 573, 576, 625, 960, 1024, 1152}, 1300);
  // Gives 2, 3 or 4 bytes per pixel.
  const uint32_t bytesPerPixel = 2 + in.byte() % 3;
  const int32_t sharpness = static_cast<int8_t>(in.byte());
  const int32_t gamma = in.byte() % 8;
  // The signed remainder keeps the sign, so values range from -1023 to 1023, and 0xFC00 (-1024)
  // becomes 0.
  const int32_t brightness = static_cast<int16_t>(in.u16()) % 1024;
  const int32_t contrast = static_cast<int16_t>(in.u16()) % 1024;
  const uint8_t flags = in.byte();
  // A slack of -7 to 7 makes the frame slightly shorter or longer than width times height times
  // bytes per pixel.
  const int32_t frameSlack = static_cast<int8_t>(in.byte()) % 8;
  // The modulus stays below 2^32 even at the largest sizes. When width or height is 0, it reduces
  // to 64.
  const uint32_t rawLength = flags & 1 ? (in.u32() % (width * height * 2 + 64)) : 0;

  std::vector<uint8_t> raw(in.rest(), in.rest() + in.left());
  if (rawLength != 0 && !raw.empty()) {
    const size_t seed = std::min<size_t>(raw.size(), rawLength);
    raw.resize(rawLength);
    // Each pass copies from the start, doubling the filled part. For 10 bytes and rawLength 35: 10
    // bytes are copied at 10, then 15 bytes at 20. If the input is longer than rawLength, the
    // resize truncates it and the loop does not run.
    for (size_t at = seed; at < rawLength; at += std::min(at, rawLength - at))
      memcpy(raw.data() + at, raw.data(), std::min(at, rawLength - at));
  }
  if (raw.empty()) return 0;
  // The product is taken in int64 so it cannot wrap. At most 1599 × 1299 × 4 + 7 = 8,308,411,
  // which stays under the 8 MiB cap.
  const int64_t wanted = int64_t{width} * height * bytesPerPixel + frameSlack;
  if (wanted <= 0 || wanted > (8 << 20)) return 0;
  std::vector<uint8_t> frame(static_cast<size_t>(wanted));
  const auto frameLength = static_cast<uint32_t>(frame.size());
  const auto rawSize = static_cast<uint32_t>(raw.size());
  uint32_t returned = 0;

  switch (kind) {
    case 0: {
      BayerParams p;
      p.Width = width, p.Height = height, p.BytesPerPixel = bytesPerPixel;
      // Bit 2 wins over bit 4, so an offset of -1 takes precedence over an offset of width.
      p.FrameOffset = flags & 2 ? -1 : flags & 4 ? static_cast<int32_t>(width) : 0;
      p.Sharpness = sharpness, p.Gamma = gamma, p.Brightness = brightness, p.Contrast = contrast;
      p.WhiteBalanceOffsets = flags & 8, p.IdentityCurve = flags & 16;
      p.GainGreen = brightness / 4, p.WhiteBalance = contrast / 4, p.Hue = sharpness;
      p.Sharpen = SharpnessCoefficients(sharpness);
      // The high nibble overlaps bits 16 and 32, so saturation is tied to IdentityCurve and
      // BaselineOnly.
      p.Saturation = SaturationCoefficients(flags & 0xF0);
      p.BaselineOnly = flags & 32;
      // Sized from the parameters and made fresh for each input, unlike the analogue buffers.
      std::vector<uint8_t> work(BayerWorkSize(p));
      ConvertBayerColour(p, raw.data(), rawSize, work.data(), work.size(), frame.data(),
                         frameLength, &returned);
      break;
    }
    case 1: {
      GreyParams p;
      p.Width = width, p.Height = height, p.BytesPerPixel = bytesPerPixel;
      p.Sharpness = sharpness, p.Gamma = gamma, p.Brightness = brightness, p.Contrast = contrast;
      p.Sharpen = SharpnessCoefficients(sharpness);
      p.BaselineOnly = flags & 32;
      std::vector<uint8_t> work(GreyWorkSize(p));
      ConvertGreyBayer(p, raw.data(), rawSize, work.data(), work.size(), frame.data(), frameLength,
                       &returned);
      break;
    }
    case 2: {
      SubsampledParams p;
      p.Width = width, p.Height = height, p.BytesPerPixel = bytesPerPixel;
      p.ToneCurve = flags & 2;
      p.Sharpness = sharpness, p.Gamma = gamma, p.Brightness = brightness, p.Contrast = contrast;
      p.ColorEnable = flags & 4 ? 0 : 1;
      p.Zoom = flags & 8 ? 1 : 0;
      p.PanOffset = static_cast<int16_t>(contrast * 3);
      p.Sharpen = SharpnessCoefficients(sharpness);
      p.Saturation = SaturationCoefficients(flags & 0xF0);
      p.BaselineOnly = flags & 32;
      std::vector<uint8_t> work(SubsampledWorkSize(p));
      // The top two flag bits give 0 to 3, passed by address and set fresh for each input.
      uint16_t drop = flags >> 6;
      ConvertSubsampled(p, raw.data(), rawSize, work.data(), work.size(), frame.data(),
                        frameLength, &drop, &returned);
      break;
    }
    case 3: {
      CcdParams p;
      p.Width = width, p.Height = height, p.BytesPerPixel = bytesPerPixel;
      p.Exposure = gamma * 3, p.Brightness = brightness, p.Contrast = contrast;
      std::vector<uint8_t> work(CcdWorkSize(p));
      ConvertInterlacedCcd(p, raw.data(), rawSize, work.data(), work.size(), frame.data(),
                           frameLength, &returned);
      break;
    }
    default: {
      AnalogueParams p;
      p.Width = width, p.Height = height, p.BytesPerPixel = bytesPerPixel;
      p.VideoValid = !(flags & 2);
      p.InputIndex = (flags >> 2) % 4;
      p.DropCount = flags >> 6;
      p.Brightness = brightness;
      p.DecoderBridge = flags & 16 ? kDecoderBridgeKeepComposing : 0;
      // Writing into raw after rawSize is taken leaves the length the same.
      if (flags & 32 && raw.size() >= 4) memcpy(raw.data(), kUpperFieldMarker, 4);  // an upper field
      const AnalogueBuffers b{analogueWork.data(), analogueWork.size(), analogueFields.data(),
                              analogueFields.size()};
      uint32_t complete = 0;
      // Kind 4 is YUV and also reports complete, kind 5 is RGB, and kind 6 is wide grey.
      if (kind == 4)
        ConvertAnalogueYuv(p, b, raw.data(), rawSize, frame.data(), frameLength, &complete,
                           &returned);
      else if (kind == 5)
        ConvertAnalogueRgb(p, b, raw.data(), rawSize, frame.data(), frameLength, &returned);
      else
        ConvertAnalogueWideGrey(p, b, raw.data(), rawSize, frame.data(), frameLength, &returned);
      break;
    }
  }
  // The returned and complete counts are never read; only the conversions themselves are
  // exercised.
  return 0;
}
