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

// The driver's own property set (model, raw registers, options). Chooses the converter again after
// every set, whatever its outcome.
VOID HandleReqAddRequest(BOOLEAN isSet, CamDeviceContext* ctx, PHW_STREAM_REQUEST_BLOCK srb);

// The option set of the own set as a request makes it: V1 must be 0..255 (else
// STATUS_INVALID_PARAMETER, nothing remembered); the selection is remembered, ApplyOption runs
// and the converter is chosen again. Apply-all restores the stored options through it.
NTSTATUS SetReqAddOption(CamDeviceContext* ctx, LONG v1, LONG v2, LONG v3);

// Stores option `v1` from V2 (and V3) and writes it to the camera the model's way; "on" is V2 = 1
// exactly. Returns the status of the last vendor request, success when none is sent.
NTSTATUS ApplyOption(CamDeviceContext* ctx, LONG v1, LONG v2, LONG v3);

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

// Sets the defaults, overlays the stored settings and pushes every control and option to the
// camera through the request paths, replacing stored values out of range. Always succeeds.
NTSTATUS ApplyAll(CamDeviceContext* ctx);

// Reads every stored value that is present and 4 bytes long into its field, unchecked. Returns 1
// when the key could be opened, 0 when not (nothing changed).
NTSTATUS LoadSettings(CamDeviceContext* ctx);

// Stores every setting under the device's registry key.
NTSTATUS SaveSettings(CamDeviceContext* ctx);

// The stored values as a set finds them, so that what it changed can be told afterwards.
struct StoredValues {
  ULONG Values[29];
};
VOID ReadStoredValues(const CamDeviceContext* ctx, StoredValues* out);

// A set made while no capture runs would be undone by the load at the next capture start and
// never saved: its values are stored at once instead. Stores every value that differs from
// `before`, and after a successful set also `owned` and `ownedFlag` (the fields the set names:
// a value set to what the idle field already holds still replaces the stored one). Null owned
// fields name nothing. Values the set did not touch stay as stored.
NTSTATUS KeepIdleSet(CamDeviceContext* ctx, const StoredValues& before, bool succeeded,
                     const void* owned, const void* ownedFlag);
