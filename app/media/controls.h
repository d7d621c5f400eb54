// The camera's controls and raw property access, as the capture source offers them.
#pragma once

#include <cstdint>

#include "media/hresult.h"

namespace media {

// Control flags on the wire: automatic or manual.
constexpr long kControlFlagsAuto = 1;
constexpr long kControlFlagsManual = 2;

// VideoProcAmp properties (brightness 0 ... gain 9) and CameraControl properties (pan 0 ...
// focus 6), numbered as the published sets number them.
enum VideoProcAmpProperty : long {
  kBrightness = 0,
  kContrast = 1,
  kHue = 2,
  kSaturation = 3,
  kSharpness = 4,
  kGamma = 5,
  kColorEnable = 6,
  kWhiteBalance = 7,
  kBacklightCompensation = 8,
  kGain = 9,
};
constexpr int kVideoProcAmpCount = 10;

enum CameraControlProperty : long {
  kPan = 0,
  kTilt = 1,
  kRoll = 2,
  kZoom = 3,
  kExposure = 4,
  kIris = 5,
  kFocus = 6,
};
constexpr int kCameraControlCount = 7;

// One of the two published control sets.
class ControlSet {
 public:
  virtual ~ControlSet() = default;
  // Minimum, maximum, step and default from the property's basic support; capsFlags from the
  // flags it can take (auto, manual).
  virtual HRESULT getRange(long property, long* min, long* max, long* step, long* defaultValue,
                           long* capsFlags) = 0;
  virtual HRESULT get(long property, long* value, long* flags) = 0;
  virtual HRESULT set(long property, long value, long flags) = 0;
};

class VideoProcAmp : public ControlSet {};
class CameraControl : public ControlSet {};

// The kernel handle of the capture filter: property requests sent as they stand. `property`
// starts with the 24-byte property header; `data` is the value sent and the answer received.
class KsHandle {
 public:
  virtual ~KsHandle() = default;
  virtual HRESULT deviceIoControlProperty(const void* property, uint32_t propertyLength, void* data,
                                          uint32_t dataLength, uint32_t* bytesReturned) = 0;
};

class KsObject {
 public:
  virtual ~KsObject() = default;
  virtual KsHandle* ksGetObjectHandle() = 0;
};

}  // namespace media
