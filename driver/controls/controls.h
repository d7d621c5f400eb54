// Device properties, the camera controls behind them, and stored settings.
#pragma once

#include "driver/device/context.h"

// The driver's one numbering of the VideoProcAmp and CameraControl controls: the key of the get
// path, of ApplyControl and of apply-all. 0, 2, 5, 7, 9 and 10 name no control.
enum class ControlKind : ULONG {
  Brightness = 1,
  Sharpness = 3,
  Contrast = 4,
  Pan = 6,
  Saturation = 8,
  WhiteBalance = 11,
  Hue = 12,
  Gamma = 13,
  ColorEnable = 14,
  BacklightCompensation = 15,
  Gain = 16,
  Zoom = 17,
  LoopAE = 18,
  TLine = 19,
  LevelAE = 20,
  Tilt = 21,
  Exposure = 22,
};
constexpr ULONG kControlKindCount = 23;  // kinds are below this

// The device property table placed in the stream header.
const KSPROPERTY_SET* GetDeviceProperties(ULONG* count);

// Serves SRB_GET_DEVICE_PROPERTY / SRB_SET_DEVICE_PROPERTY; leaves the status in the request.
VOID HandleDevicePropertyRequest(BOOLEAN isSet, CamDeviceContext* ctx,
                                 PHW_STREAM_REQUEST_BLOCK srb);

// The driver's own property set (model, raw registers, options).
VOID HandleReqAddRequest(BOOLEAN isSet, CamDeviceContext* ctx, PHW_STREAM_REQUEST_BLOCK srb);

// Validates a set of `kind` (Value, Flags: 1 automatic, 2 manual) for the camera model, stores
// it in ControlSettings and writes it to the camera; then chooses the converter again, whatever
// the outcome. Returns STATUS_INVALID_PARAMETER for a value outside the model's limits,
// STATUS_NOT_SUPPORTED for a control the model does not serve, else the status of the last
// vendor request sent.
NTSTATUS ApplyControl(ControlKind kind, CamDeviceContext* ctx, LONG value, LONG flags);

// The stored value of `kind` and its auto flag (0 for controls without one).
VOID ReadControl(ControlKind kind, const CamDeviceContext* ctx, LONG* value, LONG* flag);

// Model 14: rewrites the tone curve when pending, then the exposure, balance, sharpening and
// window variables from ControlSettings. Runs after every model 14 control set.
VOID ProgramModel14(CamDeviceContext* ctx);

// Loads the stored settings (or defaults) and applies every control to the camera.
NTSTATUS ApplyAll(CamDeviceContext* ctx);

// Stores every setting under the device's registry key.
NTSTATUS SaveSettings(CamDeviceContext* ctx);
