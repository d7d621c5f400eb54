/*
 * Reshapes already rendered raw frames to follow the exposure, gain and tone-curve registers the
 * driver wrote. WithSensorResponse wraps the generator of model 14 or 27. After each rendered
 * frame it decodes the mode from the frame length and the sensor registers, then passes the
 * written bytes to ApplySensorResponse, which builds a 256-entry table from the registers and maps
 * the affected samples through it.
 */
#include "simcam/sensor_response.h"

#include <algorithm>
#include <array>

#include "simcam/profiles.h"

namespace simcam {

namespace {

template <typename Map, typename Key>
int RegOr(const Map& map, Key key, int fallback) {
  auto it = map.find(key);
  return it == map.end() ? fallback : static_cast<int>(it->second);
}

using Lut = std::array<uint8_t, 256>;

// Model 27: sample scale in 1/16 from the manual gain and exposure registers; 16 when both are
// automatic.
int64_t Model27Scale(const BusDevice& s) {
  const int control = RegOr(s.wide8, 0x3503, 0);
  int64_t scale = 16;
  if (control & 2) {
    const int code = (RegOr(s.wide8, 0x350A, 0) & 1) << 8 | RegOr(s.wide8, 0x350B, 0);
    // Gain is in sixteenths: code 0x13 (low nibble 3, bit 4 set) gives (16 + 3) * 2 = 38, about
    // 2.4 times.
    int64_t gain = 16 + (code & 0x0F);
    for (int bit = 4; bit <= 8; ++bit)
      if (code & (1 << bit)) gain *= 2;
    scale = gain;
  }
  if (control & 1) {
    constexpr int64_t kSceneLines = 300;
    // Lines are built from 4 + 8 + 5 register bits. With 0x3500 at 0, 0x3501 = 0x09 and 0x3502 =
    // 0x60 give 9 << 5 | 12 = 300, the neutral exposure.
    const int64_t lines = int64_t{RegOr(s.wide8, 0x3500, 0) & 0x0F} << 13 |
                          int64_t{RegOr(s.wide8, 0x3501, 0)} << 5 | RegOr(s.wide8, 0x3502, 0) >> 3;
    scale = scale * lines / kSceneLines;
  }
  return scale;
}

// Model 14's factory curve (the one its firmware starts with) and the curve in its variables.
constexpr std::array<int, 19> kFactoryCurve14 = {0,   10,  29,  55,  88,  113, 134, 152, 167, 181,
                                                 192, 203, 212, 221, 228, 236, 243, 249, 255};

int CurveAt(const std::array<int, 19>& curve, int y) {
  const int at = y * 18;
  // Picks one of 18 segments and interpolates with rounding. The cap at 17 keeps curve[i + 1] in
  // range at y = 255, where frac becomes 255 and the result is curve[18].
  const int i = std::min(at / 255, 17);
  const int frac = at - i * 255;
  return curve[i] + ((curve[i + 1] - curve[i]) * frac + 127) / 255;
}

bool Model14Curve(const BusDevice& s, std::array<int, 19>& curve) {
  for (int i = 0; i < 19; ++i) {
    auto it = s.mcuVars.find(static_cast<uint16_t>(0x2700 + 69 + i));
    // All 19 variables must have been written; if one is missing, the picture is left unchanged.
    if (it == s.mcuVars.end()) return false;
    curve[i] = it->second & 0xFF;
  }
  return true;
}

uint8_t SensorAddressOf(int model) {
  const ModelProfile& p = Profile(model);
  // The first device of the model's profile is taken as the sensor; the address is 0 when the
  // profile lists none.
  return p.devices.empty() ? 0 : p.devices.front().address;
}

}  // namespace

void ApplySensorResponse(int model, const BusDevice& sensor, const CameraMode& mode, uint8_t* frame,
                         uint32_t length) {
  Lut lut;
  if (model == 27 && (mode.layout == RawLayout::kBayer)) {
    const int64_t scale = Model27Scale(sensor);
    if (scale == 16) return;
    for (int v = 0; v < 256; ++v)
      lut[v] = static_cast<uint8_t>(std::min<int64_t>(v * scale / 16, 255));
    for (uint32_t i = 0; i < length; ++i) frame[i] = lut[frame[i]];
    return;
  }
  if (model == 14 && mode.layout == RawLayout::kUyvy) {
    std::array<int, 19> curve;
    if (!Model14Curve(sensor, curve) || curve == kFactoryCurve14) return;
    for (int y = 0; y < 256; ++y)
      lut[y] = static_cast<uint8_t>(
          std::clamp(y + CurveAt(curve, y) - CurveAt(kFactoryCurve14, y), 0, 255));
    for (uint32_t i = 1; i < length; i += 2) frame[i] = lut[frame[i]];  // the luma samples
  }
}

FrameGenerator WithSensorResponse(SimCamera& camera, int model, FrameGenerator generator) {
  const OutputProfile* profile = Output(model);
  const BusDevice* sensor = camera.device(SensorAddressOf(model));
  if (!generator || profile == nullptr || sensor == nullptr || (model != 14 && model != 27))
    return generator;
  return [generator, profile, sensor, model](uint8_t* buffer, uint32_t length, uint64_t frame) {
    const uint32_t n = generator(buffer, length, frame);
    // The mode is decoded per frame, and only the n bytes the generator wrote are touched. A
    // length that matches no mode passes through unchanged.
    if (const auto mode = DecodeMode(*profile, sensor, length))
      ApplySensorResponse(model, *sensor, *mode, buffer, n);
    return n;
  };
}

}  // namespace simcam
