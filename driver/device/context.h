// CamDeviceContext: the per-camera record. The camera-class library allocates it zero-filled,
// one per device, and passes it to every callback and request handler; the driver owns only
// the blocks it points to (RawBuffer, FieldBuffer, InterfaceInfo).
#pragma once

#include "driver/platform/usbcamd.h"

// A row of a model's frame-rate table. Entry 0 of every table is never selected; the entries of
// format k start at (FrameRateStride - 1) * k + 1.
struct FrameRateEntry {
  UCHAR AlternateSetting;
  LONGLONG FrameInterval;  // 100-ns units
};

// Control values, one field per stored setting, in stored order.
struct ControlSettings {
  LONG Brightness;
  LONG Contrast;
  LONG Saturation;
  LONG Sharpness;
  LONG GainGreen;
  LONG Hue;
  LONG WhiteBalance;
  LONG WhiteBalanceFlag;
  LONG Gamma;
  LONG ColorEnable;
  ULONG AGain;      // 16-bit option value kept in 32 bits
  LONG AGainExtra;  // extra value of the same option, not stored
  USHORT SnapShot;
  USHORT SlaveMode;
  LONG Gain;
  LONG GainFlag;
  LONG BackLightCompensation;
  LONG Exposure;
  LONG ExposureFlag;
  LONG Zoom;
  LONG Pan;
  LONG Tilt;
  LONG TLine;
  LONG LevelAE;
  LONG LoopAE;
};

// Values the control handlers derive from the settings for the software converters, and the
// per-device state those handlers keep.
struct ConverterState {
  LONG K0;  // weight of each same-colour neighbour in the sharpening pre-filter
  LONG K1;  // centre weight with four neighbours
  LONG K3;  // centre weight with three neighbours
  LONG K2;  // centre weight with two neighbours
  int16_t M;  // weight of a channel's own value in the saturation step (256: unchanged)
  int16_t c77;
  int16_t c150;
  int16_t c29;
  LONG PanOffset;        // digital pan offset
  ULONG ToneCurveDirty;  // model 14: the camera's tone curve must be rewritten
};

constexpr size_t kRawBufferSize = 40274688;  // 3664 x 2748 x 4
constexpr size_t kFieldBufferSize = 829440;  // 720 x 576 x 2

struct CamDeviceContext {
  ULONG Model;
  ULONG SensorVariant;
  USHORT SensorAddress;
  USHORT ConverterIndex;
  LONG Width;
  LONG Height;
  LONG FrameOffset;
  USHORT BitCount;
  USHORT BytesPerPixel;
  ULONG Compression;
  ULONG DecoderBridge;
  USHORT Inerpolation;
  USHORT DeNoise;
  LONG ExtendedValues[3];  // the option selection of the own set: V1, V2, V3 of the last option
                           // or option-select set
  ULONG VideoValid;
  ULONG FrameComplete;
  USHORT DropCount;
  USHORT CancelFrame;
  USHORT InputPoll;
  USHORT FrameRateStride;
  const FrameRateEntry* FrameRateTable;
  USHORT FrameRateTableLength;  // entries in FrameRateTable, so no search reads past it
  ULONG FrameRateBase;
  USHORT FormatGroups;
  HW_STREAM_INFORMATION StreamInfo[2];
  UCHAR* RawBuffer;
  UCHAR* FieldBuffer;
  ConverterState Converter;
  USHORT JPEGQuality;
  USBD_INTERFACE_INFORMATION* InterfaceInfo;
  ULONG FrameRateIndex;
  UCHAR RateReduced;
  ULONG ToneCurvePending;
  ControlSettings Settings;
  USHORT InputIndex;
  USHORT SensorShadow;
  USHORT SensorShadowIndex;
  USHORT Mirror;
  ULONG StreamCount;
  UCHAR StreamOpened;
  USBCAMD_INTERFACE CamInterface;
  PDEVICE_OBJECT ClassDeviceObject;
  PDEVICE_OBJECT PhysicalDeviceObject;
  // The own set's other selections: the device code and register of the last register select,
  // and model 1's input channel and switch position as last set (DecoderBridge holds the
  // channel's companion value).
  USHORT RegisterCode;
  USHORT RegisterNumber;
  LONG InputChannel;
  LONG SwitchPosition;
  // Set between a started capture and its stop, whose save stores every setting; outside it a
  // device property set stores what it changed at once (see KeepIdleSet).
  UCHAR CaptureRunning;
};

// Compression codes of the negotiated format.
constexpr ULONG kFourCCUYVY = MakeFourCC('U', 'Y', 'V', 'Y');
constexpr ULONG kFourCCMJPG = MakeFourCC('M', 'J', 'P', 'G');

// The operating-system class: 5 -> 1, 6 -> 2, 10 -> 3, anything else or a failed query -> 0.
ULONG QueryOsClass();
