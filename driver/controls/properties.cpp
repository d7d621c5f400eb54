// The device property table and the dispatch of device property requests: VideoProcAmp and
// CameraControl gets and sets, the VideoControl items, and the driver's own set handed on.
#include <cstring>

#include "driver/controls/controls.h"
#include "driver/controls/handlers.h"
#include "driver/controls/reqadd.h"
#include "driver/device/models.h"
#include "driver/device/vendor.h"

namespace {

using enum ControlKind;

// ---- The table. Every control item announces one stepped range and one default value.

constexpr ULONG kVariantTypeI4 = 3;  // the values are LONGs

// Each distinct range and default gets its own static constants, so the pointers the property
// table holds stay valid as long as the driver, and identical announcements share one copy.
template <LONG Min, LONG Max, LONG Default>
struct Announced {
  // Stepping delta 1, then the reserved field and the signed bounds.
  static constexpr KSPROPERTY_STEPPING_LONG kRange{1, 0, {Min, Max}};
  static constexpr LONG kDefault = Default;
  // Two member lists: the range, and the single value flagged as the default.
  static constexpr KSPROPERTY_MEMBERSLIST kLists[2] = {
      {{KSPROPERTY_MEMBER_RANGES, sizeof(kRange), 1, 0}, &kRange},
      {{KSPROPERTY_MEMBER_VALUES, sizeof(LONG), sizeof(LONG), KSPROPERTY_MEMBER_FLAG_DEFAULT},
       &kDefault},
  };
  // Values of the general type set, typed as 4-byte signed integers and described by both lists.
  static constexpr KSPROPERTY_VALUES kValues{
      {KSPROPTYPESETID_General, kVariantTypeI4, 0}, 2, kLists};
};

// Serves as the minimum property and data size of every control and own-set item, and as the byte
// count that a control get or a successful set reports.
constexpr ULONG kRecordSize = 40;  // KSPROPERTY_VIDEOPROCAMP_S, _CAMERACONTROL_S, ReqAddRecord

// Items can always be got, and can be set unless `set` is false; they have no relations or support
// handler, and a serialized size of one ULONG.
constexpr KSPROPERTY_ITEM Item(ULONG id, const KSPROPERTY_VALUES* values, bool set = true) {
  return {id, true, kRecordSize, kRecordSize, set, values, 0, nullptr, nullptr, sizeof(ULONG)};
}

// MODEL and STATUS are announced as get-only; the first argument of each item is the own set's
// property id.
constexpr KSPROPERTY_ITEM kReqAddItems[] = {
    Item(0, &Announced<0, 255, 0>::kValues, false),  // MODEL
    Item(1, &Announced<0, 255, 0>::kValues, false),  // STATUS
    Item(2, &Announced<0, 3, 0>::kValues),           // CHANNEL
    Item(3, &Announced<0, 65535, 0>::kValues),       // REGISTER
    Item(4, &Announced<0, 65535, 0>::kValues),       // REGISTER_SELECT
    Item(5, &Announced<0, 65535, 0>::kValues),       // VENDOR_COMMAND
    Item(6, &Announced<0, 3, 0>::kValues),           // SWITCH
    Item(7, &Announced<0, 255, 0>::kValues),         // OPTION
    Item(8, &Announced<0, 65535, 0>::kValues),       // OPTION_SELECT
};

// These ranges and defaults are what clients are shown, but ApplyControl checks its own per-model
// limits, which can differ: Gamma is announced as 0..127, yet a family using the shared gamma row
// accepts a higher value and clamps it.
constexpr KSPROPERTY_ITEM kVideoProcAmpItems[] = {
    Item(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, &Announced<-767, 768, 0>::kValues),
    Item(KSPROPERTY_VIDEOPROCAMP_SHARPNESS, &Announced<0, 255, 72>::kValues),
    Item(KSPROPERTY_VIDEOPROCAMP_SATURATION, &Announced<0, 255, 96>::kValues),
    Item(KSPROPERTY_VIDEOPROCAMP_CONTRAST, &Announced<-127, 768, 0>::kValues),
    Item(KSPROPERTY_VIDEOPROCAMP_WHITEBALANCE, &Announced<-511, 1535, 0>::kValues),
    Item(KSPROPERTY_VIDEOPROCAMP_HUE, &Announced<-511, 1535, 0>::kValues),
    Item(KSPROPERTY_VIDEOPROCAMP_GAMMA, &Announced<0, 127, 2>::kValues),
    Item(KSPROPERTY_VIDEOPROCAMP_COLORENABLE, &Announced<-32767, 32768, 1>::kValues),
    Item(KSPROPERTY_VIDEOPROCAMP_BACKLIGHT_COMPENSATION, &Announced<0, 4095, 0>::kValues),
    Item(KSPROPERTY_VIDEOPROCAMP_GAIN, &Announced<0, 511, 0>::kValues),
};

// ROLL, IRIS and FOCUS carry LoopAE, TLine and LevelAE (see kCameraControlIds); their announced
// defaults of 20 and 88 match the base LoopAE and LevelAE.
constexpr KSPROPERTY_ITEM kCameraControlItems[] = {
    Item(KSPROPERTY_CAMERACONTROL_EXPOSURE, &Announced<0, 131071, 500>::kValues),
    Item(KSPROPERTY_CAMERACONTROL_IRIS, &Announced<0, 4095, 0>::kValues),
    Item(KSPROPERTY_CAMERACONTROL_ZOOM, &Announced<0, 3, 0>::kValues),
    Item(KSPROPERTY_CAMERACONTROL_PAN, &Announced<0, 2047, 0>::kValues),
    Item(KSPROPERTY_CAMERACONTROL_ROLL, &Announced<0, 65535, 20>::kValues),
    Item(KSPROPERTY_CAMERACONTROL_TILT, &Announced<0, 2047, 0>::kValues),
    Item(KSPROPERTY_CAMERACONTROL_FOCUS, &Announced<0, 65535, 88>::kValues),
};

// VideoControl items carry no value lists; each one gives its own minimum sizes.
constexpr KSPROPERTY_ITEM VideoControlItem(ULONG id, ULONG minProperty, ULONG minData, bool set) {
  return {id, true, minProperty, minData, set, nullptr, 0, nullptr, nullptr, 0};
}

// FRAME_RATES asks for no minimum data, so a caller may send an empty buffer to learn the size
// that FrameRates reports.
constexpr KSPROPERTY_ITEM kVideoControlItems[] = {
    VideoControlItem(KSPROPERTY_VIDEOCONTROL_CAPS, sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S),
                     sizeof(KSPROPERTY_VIDEOCONTROL_CAPS_S), false),
    VideoControlItem(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE,
                     sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S),
                     sizeof(KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S), false),
    VideoControlItem(KSPROPERTY_VIDEOCONTROL_FRAME_RATES,
                     sizeof(KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S), 0, false),
    VideoControlItem(KSPROPERTY_VIDEOCONTROL_MODE, sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S),
                     sizeof(KSPROPERTY_VIDEOCONTROL_MODE_S), true),
};

// N is taken from the array, so an item count cannot fall out of step with its table.
template <size_t N>
constexpr KSPROPERTY_SET Set(const GUID* guid, const KSPROPERTY_ITEM (&items)[N]) {
  return {guid, N, items, 0, nullptr};
}

// The four sets, own set first; GetDeviceProperties hands this array and its length to the stream
// header.
constexpr KSPROPERTY_SET kDeviceProperties[] = {
    Set(&PROPSETID_VIDCAP_REQADD, kReqAddItems),
    Set(&PROPSETID_VIDCAP_VIDEOPROCAMP, kVideoProcAmpItems),
    Set(&PROPSETID_VIDCAP_CAMERACONTROL, kCameraControlItems),
    Set(&PROPSETID_VIDCAP_VIDEOCONTROL, kVideoControlItems),
};

// ---- VideoProcAmp and CameraControl.

// How a get widens the stored value into Value.
enum class Widen : UCHAR { kSigned16, kUnsigned16, kWhole };

// One row per property id: the control behind it, the capabilities a get reports, and how the
// stored value is widened.
struct ControlId {
  ControlKind Kind;
  ULONG Capabilities;
  Widen Widening;
};

// Used for the replies of both sets: VideoProcAmp and CameraControl both define auto as 1 and
// manual as 2, the same Flags values that ApplyControl reads.
constexpr ULONG kAuto = KSPROPERTY_VIDEOPROCAMP_FLAGS_AUTO;
constexpr ULONG kManual = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;

// By property id.
constexpr ControlId kVideoProcAmpIds[] = {
    {Brightness, kManual, Widen::kSigned16},               // 0
    {Contrast, kManual, Widen::kSigned16},                 // 1
    {Hue, kManual, Widen::kSigned16},                      // 2
    {Saturation, kManual, Widen::kUnsigned16},             // 3
    {Sharpness, kAuto, Widen::kUnsigned16},                // 4
    {Gamma, kManual, Widen::kUnsigned16},                  // 5
    {ColorEnable, kManual, Widen::kWhole},                 // 6
    {WhiteBalance, kAuto, Widen::kSigned16},               // 7
    {BacklightCompensation, kManual, Widen::kUnsigned16},  // 8
    {Gain, kAuto, Widen::kUnsigned16},                     // 9
};
// Indexed by CameraControl property id; ROLL, IRIS and FOCUS report LoopAE, TLine and LevelAE.
constexpr ControlId kCameraControlIds[] = {
    {Pan, kAuto, Widen::kUnsigned16},       // 0
    {Tilt, kAuto, Widen::kUnsigned16},      // 1
    {LoopAE, kAuto, Widen::kUnsigned16},    // 2 ROLL
    {Zoom, kAuto, Widen::kUnsigned16},      // 3
    {Exposure, kAuto, Widen::kUnsigned16},  // 4
    {TLine, kAuto, Widen::kUnsigned16},     // 5 IRIS
    {LevelAE, kAuto, Widen::kUnsigned16},   // 6 FOCUS
};

// Only the low 16 bits reach the caller unless the kind is widened whole: an Exposure of 70000
// reads back as 4464, and a stored 0xFFFF for a signed kind reads as -1.
LONG WidenValue(LONG v, Widen w) {
  switch (w) {
    case Widen::kSigned16:
      return static_cast<int16_t>(v & 0xFFFF);
    case Widen::kUnsigned16:
      return v & 0xFFFF;
    case Widen::kWhole:
      break;
  }
  return v;
}

// Model 15 reports the integration time the camera's own exposure control arrived at.
VOID RefreshExposure(CamDeviceContext* ctx) {
  USHORT lines = 0;
  // Register 9 gives the low 16 bits and the upper half of the stored Exposure is kept: a stored
  // 0x00020010 with 0x0123 read becomes 0x00020123.
  ReadReg16(ctx, 9, &lines);
  ctx->Settings.Exposure =
      static_cast<LONG>((static_cast<ULONG>(ctx->Settings.Exposure) & 0xFFFF0000u) | lines);
}

// The request's reply record, when the caller's buffer holds one of `size` bytes.
template <typename T>
T* Reply(STREAM_PROPERTY_DESCRIPTOR* d) {
  // Returns null on a missing or short output buffer; every caller turns that into
  // STATUS_BUFFER_TOO_SMALL.
  if (d->PropertyInfo == nullptr || d->PropertyOutputSize < sizeof(T)) return nullptr;
  return static_cast<T*>(d->PropertyInfo);
}

// The request record itself (the property header and what follows it).
template <typename T>
const T* RequestRecord(const STREAM_PROPERTY_DESCRIPTOR* d) {
  // Checks only the input size; the record starts at the property header itself.
  if (d->PropertyInputSize < sizeof(T)) return nullptr;
  return reinterpret_cast<const T*>(d->Property);
}

// Returns VOID so that handlers can end with `return Finish(...)` on one line.
VOID Finish(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status, ULONG bytes) {
  srb->Status = status;
  srb->ActualBytesTransferred = bytes;
}

// The output buffer serves both directions: a set reads Value and Flags from it, and a get writes
// the reply into it. Ids past the table get STATUS_NOT_SUPPORTED before the buffer is checked.
VOID ControlRequest(BOOLEAN isSet, CamDeviceContext* ctx, PHW_STREAM_REQUEST_BLOCK srb,
                    const ControlId* ids, ULONG idCount) {
  STREAM_PROPERTY_DESCRIPTOR* d = srb->CommandData.PropertyInfo;
  const ULONG id = d->Property->Id;
  if (id >= idCount) return Finish(srb, STATUS_NOT_SUPPORTED, 0);
  const ControlId& c = ids[id];
  // Both sets share the VideoProcAmp record's layout.
  auto* record = Reply<KSPROPERTY_VIDEOPROCAMP_S>(d);
  if (record == nullptr) return Finish(srb, STATUS_BUFFER_TOO_SMALL, 0);

  if (isSet) {
    const NTSTATUS status =
        ApplyControl(c.Kind, ctx, record->Value, static_cast<LONG>(record->Flags));
    // The request's status is passed through, and only a success reports the 40-byte record.
    return Finish(srb, status, NT_SUCCESS(status) ? kRecordSize : 0);
  }
  // Only this model's Exposure is refreshed from the camera before a get; every other get reports
  // the stored value.
  if (c.Kind == Exposure && ctx->Model == kModelSensor1801) RefreshExposure(ctx);
  LONG value = 0, flag = 0;
  ReadControl(c.Kind, ctx, &value, &flag);
  record->Value = WidenValue(value, c.Widening);
  // A nonzero flag reports auto; kinds without an auto flag get 0 from ReadControl and so always
  // report manual.
  record->Flags = flag != 0 ? kAuto : kManual;
  record->Capabilities = c.Capabilities;
  d->PropertyOutputSize = kRecordSize;
  Finish(srb, STATUS_SUCCESS, kRecordSize);
}

// ---- VideoControl.

constexpr ULONG kStillPin = 1;
constexpr ULONG kTriggerCaps =
    KS_VideoControlFlag_ExternalTriggerEnable | KS_VideoControlFlag_Trigger;
// 2,000,000 × 100 ns is 0.2 s per frame; this is reported as the maximum available rate whenever
// RateReduced is 0.
constexpr LONGLONG kNoRateLimit = 2000000;  // 5 frames per second, in 100-ns units

// Replies with an 8-byte KSMULTIPLE_ITEM header followed by FrameRateStride − 1 intervals of 8
// bytes each, taken from FrameRateTable starting at FrameRateBase. A stride of 4 needs 32 bytes: a
// header with Size 24 and Count 3, then three intervals.
VOID FrameRates(CamDeviceContext* ctx, PHW_STREAM_REQUEST_BLOCK srb) {
  STREAM_PROPERTY_DESCRIPTOR* d = srb->CommandData.PropertyInfo;
  const ULONG n = ctx->FrameRateStride;
  const ULONG needed = 8 * n;
  // An empty buffer is a size query, answered with STATUS_BUFFER_OVERFLOW and the number of bytes
  // needed.
  if (d->PropertyOutputSize == 0) return Finish(srb, STATUS_BUFFER_OVERFLOW, needed);
  // n is tested before count is taken, since 0 − 1 would wrap to a huge count.
  if (d->PropertyOutputSize < needed || d->PropertyInfo == nullptr || n == 0)
    return Finish(srb, STATUS_BUFFER_TOO_SMALL, 0);
  // A format whose entries would run past the table lists none rather than read beyond it.
  const ULONG count = n - 1;
  // A table of 10 entries with base 8 and count 3 would reach entry 10, so it is refused.
  if (ctx->FrameRateTable == nullptr || ctx->FrameRateBase + count > ctx->FrameRateTableLength)
    return Finish(srb, STATUS_BUFFER_TOO_SMALL, 0);
  auto* out = static_cast<UCHAR*>(d->PropertyInfo);
  const KSMULTIPLE_ITEM header{needed - 8, count};
  // memcpy writes into the byte buffer, so the 8-byte values need no particular alignment of the
  // caller's buffer.
  memcpy(out, &header, sizeof(header));
  for (ULONG i = 0; i < count; ++i) {
    const LONGLONG interval = ctx->FrameRateTable[ctx->FrameRateBase + i].FrameInterval;
    memcpy(out + sizeof(header) + 8 * i, &interval, sizeof(interval));
  }
  Finish(srb, STATUS_SUCCESS, needed);
}

// Sets reach no state; gets answer from fixed capabilities and the current frame rate.
VOID VideoControlRequest(BOOLEAN isSet, CamDeviceContext* ctx, PHW_STREAM_REQUEST_BLOCK srb) {
  STREAM_PROPERTY_DESCRIPTOR* d = srb->CommandData.PropertyInfo;
  const ULONG id = d->Property->Id;
  if (isSet) {
    // The still pin's trigger bits are announced, but no driver state follows them.
    if (id == KSPROPERTY_VIDEOCONTROL_MODE) return Finish(srb, STATUS_SUCCESS, 0);
    return Finish(srb, STATUS_NOT_SUPPORTED, 0);
  }
  switch (id) {
    case KSPROPERTY_VIDEOCONTROL_CAPS: {
      const auto* request = RequestRecord<KSPROPERTY_VIDEOCONTROL_CAPS_S>(d);
      auto* reply = Reply<KSPROPERTY_VIDEOCONTROL_CAPS_S>(d);
      if (request == nullptr || reply == nullptr) return Finish(srb, STATUS_BUFFER_TOO_SMALL, 0);
      // Capabilities are reported only for the still pin, stream 1; other streams get
      // STATUS_NOT_SUPPORTED.
      if (request->StreamIndex != kStillPin) return Finish(srb, STATUS_NOT_SUPPORTED, 0);
      memset(reply, 0, sizeof(*reply));
      reply->VideoControlCaps = kTriggerCaps;
      return Finish(srb, STATUS_SUCCESS, sizeof(*reply));
    }
    case KSPROPERTY_VIDEOCONTROL_MODE: {
      auto* reply = Reply<KSPROPERTY_VIDEOCONTROL_MODE_S>(d);
      if (reply == nullptr) return Finish(srb, STATUS_BUFFER_TOO_SMALL, 0);
      memset(reply, 0, sizeof(*reply));
      // Reports the trigger bits whatever a set asked for, since sets are not kept.
      reply->Mode = kTriggerCaps;
      return Finish(srb, STATUS_SUCCESS, sizeof(*reply));
    }
    case KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE: {
      const auto* request = RequestRecord<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S>(d);
      auto* reply = Reply<KSPROPERTY_VIDEOCONTROL_ACTUAL_FRAME_RATE_S>(d);
      if (request == nullptr || reply == nullptr) return Finish(srb, STATUS_BUFFER_TOO_SMALL, 0);
      // Only the capture stream has a rate, and only while a stream is open.
      if (request->StreamIndex == kStillPin || ctx->StreamOpened == 0)
        return Finish(srb, STATUS_NOT_SUPPORTED, 0);
      // FrameRateIndex must name an entry inside the table.
      if (ctx->FrameRateTable == nullptr || ctx->FrameRateIndex >= ctx->FrameRateTableLength)
        return Finish(srb, STATUS_NOT_SUPPORTED, 0);
      const LONGLONG interval = ctx->FrameRateTable[ctx->FrameRateIndex].FrameInterval;
      memset(reply, 0, sizeof(*reply));
      reply->CurrentActualFrameRate = interval;
      // While the rate is reduced, the current interval is also reported as the best available.
      reply->CurrentMaxAvailableFrameRate = ctx->RateReduced != 0 ? interval : kNoRateLimit;
      return Finish(srb, STATUS_SUCCESS, sizeof(*reply));
    }
    case KSPROPERTY_VIDEOCONTROL_FRAME_RATES:
      return FrameRates(ctx, srb);
    default:
      return Finish(srb, STATUS_NOT_SUPPORTED, 0);
  }
}

}  // namespace

// Reports the four sets of kDeviceProperties.
const KSPROPERTY_SET* GetDeviceProperties(ULONG* count) {
  *count = sizeof(kDeviceProperties) / sizeof(kDeviceProperties[0]);
  return kDeviceProperties;
}

namespace {

// The stored fields a set names: a control's value and its flag (colour on/off carries the
// green gain with it), an option's value. Null where the set names none.
struct NamedFields {
  const void* Value = nullptr;
  const void* Flag = nullptr;
};

// Ids past the table name nothing. The three flagged controls pair with their auto flag and
// ColorEnable pairs with GainGreen; every other kind names only its value field.
NamedFields FieldsOfControl(CamDeviceContext* ctx, const ControlId* ids, ULONG idCount, ULONG id) {
  if (id >= idCount) return {};
  ControlSettings& s = ctx->Settings;
  const ControlKind kind = ids[id].Kind;
  switch (kind) {
    case WhiteBalance:
      return {&s.WhiteBalance, &s.WhiteBalanceFlag};
    case Gain:
      return {&s.Gain, &s.GainFlag};
    case Exposure:
      return {&s.Exposure, &s.ExposureFlag};
    case ColorEnable:
      return {&s.ColorEnable, &s.GainGreen};
    default:
      return {controls::Field(s, kind), nullptr};
  }
}

// Maps an option code to the field it keeps; an unknown code names nothing, so only values that
// changed get stored.
NamedFields FieldOfOption(CamDeviceContext* ctx, ULONG code) {
  switch (code) {
    case REQADD_INTERPOLATION:
      return {&ctx->Inerpolation};
    case REQADD_NOISE:
      return {&ctx->DeNoise};
    case REQADD_AGAIN:
      return {&ctx->Settings.AGain};
    case REQADD_SNAPSHOT:
      return {&ctx->Settings.SnapShot};
    case REQADD_SLAVEMODE:
      return {&ctx->Settings.SlaveMode};
    case REQADD_JPEGQUALITY:
      return {&ctx->JPEGQuality};
    case REQADD_CANCELFRAME:
      return {&ctx->CancelFrame};
    case REQADD_MIRROR:
      return {&ctx->Mirror};
    default:
      return {};
  }
}

// `named` is filled only for VideoProcAmp and CameraControl ids and for own-set option sets;
// VideoControl and unknown sets leave both pointers null.
VOID DispatchDevicePropertyRequest(BOOLEAN isSet, CamDeviceContext* ctx,
                                   PHW_STREAM_REQUEST_BLOCK srb, NamedFields* named) {
  const KSPROPERTY* property = srb->CommandData.PropertyInfo->Property;
  const GUID& set = property->Set;
  if (set == PROPSETID_VIDCAP_VIDEOPROCAMP) {
    *named = FieldsOfControl(ctx, kVideoProcAmpIds,
                             sizeof(kVideoProcAmpIds) / sizeof(kVideoProcAmpIds[0]), property->Id);
    ControlRequest(isSet, ctx, srb, kVideoProcAmpIds,
                   sizeof(kVideoProcAmpIds) / sizeof(kVideoProcAmpIds[0]));
  } else if (set == PROPSETID_VIDCAP_CAMERACONTROL) {
    *named =
        FieldsOfControl(ctx, kCameraControlIds,
                        sizeof(kCameraControlIds) / sizeof(kCameraControlIds[0]), property->Id);
    ControlRequest(isSet, ctx, srb, kCameraControlIds,
                   sizeof(kCameraControlIds) / sizeof(kCameraControlIds[0]));
  } else if (set == PROPSETID_VIDCAP_REQADD) {
    HandleReqAddRequest(isSet, ctx, srb);
    // The option set remembers its selection, V1, whatever its outcome.
    if (isSet && property->Id == KSPROPERTY_REQADD_OPTION)
      *named = FieldOfOption(ctx, static_cast<ULONG>(ctx->ExtendedValues[0]));
  } else if (set == PROPSETID_VIDCAP_VIDEOCONTROL) {
    VideoControlRequest(isSet, ctx, srb);
  } else {
    Finish(srb, STATUS_NOT_SUPPORTED, 0);
  }
}

}  // namespace

VOID HandleDevicePropertyRequest(BOOLEAN isSet, CamDeviceContext* ctx,
                                 PHW_STREAM_REQUEST_BLOCK srb) {
  // Settings are loaded over the live values when capture starts and saved when it stops; a set
  // outside a capture is stored at once, or the next start would undo it.
  const bool idleSet = isSet && ctx->CaptureRunning == 0;
  // Filled only for an idle set, and read only then.
  StoredValues before;
  if (idleSet) ReadStoredValues(ctx, &before);
  NamedFields named;
  DispatchDevicePropertyRequest(isSet, ctx, srb, &named);
  // The status is read back from the request the handler completed, so a refused set stores only
  // the values it actually changed.
  if (idleSet) KeepIdleSet(ctx, before, NT_SUCCESS(srb->Status), named.Value, named.Flag);
}
