// The driver's own property set: camera model and bridge status, raw register and vendor
// access, model 1's input channel and video switch, and the driver options.
#include "driver/controls/reqadd.h"

#include "driver/camera/camera.h"
#include "driver/controls/controls.h"
#include "driver/controls/handlers.h"
#include "driver/device/models.h"
#include "driver/pipeline/frame_pipeline.h"

namespace {

using controls::Bit8;
using controls::BitWide16;
using controls::BitWide8;
using controls::Program;
using controls::R8;
using controls::R8W;

constexpr ULONG kRecordSize = sizeof(ReqAddRecord);

// The limit tests made "on the unsigned value": a negative value is out of range.
bool AtMost(LONG v, ULONG max) {
  return static_cast<ULONG>(v) <= max;
}

VOID Finish(PHW_STREAM_REQUEST_BLOCK srb, NTSTATUS status, ULONG bytes) {
  srb->Status = status;
  srb->ActualBytesTransferred = bytes;
}

// ---- Options.

constexpr UCHAR kModel10SecondDevice = 0xBC;

// The 8-bit sensors whose control registers carry the snapshot and slave-mode bits.
bool HasModeBits(ULONG model) {
  switch (model) {
    case kModelSensor96C2:
    case kModelSensor9641:
    case kModelSensor3610:
    case kModelSensor3620:
    case kModelSensor96B1:
    case kModelSensor5611:
    case kModelSensor5620:
      return true;
    default:
      return false;
  }
}

struct Option {
  ULONG Code;
  LONG V2;
  LONG V3;
  USHORT E;  // low 16 bits of V2: what is stored
  bool On;   // V2 = 1 exactly
};

VOID StoreOption(CamDeviceContext* ctx, const Option& o) {
  ControlSettings& s = ctx->Settings;
  switch (o.Code) {
    case REQADD_INTERPOLATION:
      ctx->Inerpolation = o.E;
      break;
    case REQADD_NOISE:
      ctx->DeNoise = o.E;
      break;
    case REQADD_AGAIN:
      s.AGain = o.E;
      s.AGainExtra = static_cast<USHORT>(o.V3);
      break;
    case REQADD_SNAPSHOT:
      s.SnapShot = o.E;
      break;
    case REQADD_SLAVEMODE:
      s.SlaveMode = o.E;
      break;
    case REQADD_JPEGQUALITY:
      ctx->JPEGQuality = o.E;
      break;
    case REQADD_CANCELFRAME:
      ctx->CancelFrame = o.E;
      break;
    case REQADD_MIRROR:
      ctx->Mirror = o.E;
      break;
    default:
      break;
  }
}

// The camera writes of an option, by model. Some change driver state that goes with them.
VOID OptionProgram(CamDeviceContext* ctx, const Option& o, Program& p) {
  const ULONG m = ctx->Model;
  const USHORT e = o.E;
  const bool on = o.On;
  switch (o.Code) {
    case REQADD_NOISE:
      if (m == kModelSensor5620) p.Add(R8(0x63, o.V2 == 0 ? 0 : e > 31 ? e + 72 : e + 64));
      if (m == kModelSensor1519) p.Add(R8W(0xF0, 1)).Add(Modify16(0x36, 0x00FF, e));
      break;
    case REQADD_AGAIN:
      if (m == kModelSensor96C2 || m == kModelSensor9641 || m == kModelSensor3610 ||
          m == kModelSensor96B1) {
        p.Add(Bit8(0x38, 7, on));
      } else if (m == kModelSensor3620) {
        p.Add(R8(0x45, on ? 0xC0 : 0));
      } else if (m == kModelSensor5611 && on) {
        p.Add(Modify8(0x0C, 0, 0x30)).Add(Bit8(0x38, 7, true)).Add(Modify8(0x3A, 0, 0x08));
      } else if (m == kModelSensor5611) {
        // Off clears one bit more in 0x3A than on sets.
        p.Add(Modify8(0x0C, 0x30, 0)).Add(Bit8(0x38, 7, false)).Add(Modify8(0x3A, 0x0C, 0));
      } else if (m == kModelSensor5620 && ctx->SensorVariant == 2) {
        p.Add(SelectDevice(kModel10SecondDevice))
            .Add(Modify16(0x06, 0x04, static_cast<USHORT>((e & 1) << 2)))
            .Add(Reselect());
      } else if (m == kModelSensor5620) {
        ctx->SensorShadow = static_cast<USHORT>((ctx->SensorShadow & ~0x08) | (e & 1) << 3);
        p.Add(ModeCommand(ctx->SensorShadow, 6));
      } else if (m == kModelSensor2400) {
        p.Add(ModifyWide16(0x30B0, 0x0030, static_cast<USHORT>(static_cast<ULONG>(o.V3) << 4)))
            .Add(ModifyWide16(0x3EE4, 0x0100, static_cast<USHORT>(e << 8)));
      }
      break;
    case REQADD_SNAPSHOT:
      if (HasModeBits(m)) p.Add(Bit8(0x0C, 0, on));
      break;
    case REQADD_SLAVEMODE:
      if (HasModeBits(m)) p.Add(Bit8(0x12, 3, on));
      break;
    case REQADD_JPEGQUALITY:
      if (m == kModelSensor1519) p.Add(McuVar(8, 9, 12, static_cast<USHORT>(e | 0x80)));
      break;
    case REQADD_MIRROR:
      if (m == kModelSensor5620) {
        p.Add(Bit8(0x04, 7, on));
      } else if (m == kModelSensor8810) {
        p.Add(BitWide8(0x30F8, 6, !on));
        ctx->FrameOffset = on ? 0 : 1;
      } else if (m == kModelSensor2400) {
        p.Add(BitWide16(0x3040, 14, on));
      } else if (m == kModelSensor2710) {
        p.Add(BitWide8(0x3818, 6, on)).Add(BitWide8(0x3621, 4, on));
      }
      break;
    default:
      break;
  }
}

// The current value of an option that has one, for a get of the option item.
bool OptionValue(const CamDeviceContext* ctx, ULONG code, LONG* value) {
  const ControlSettings& s = ctx->Settings;
  switch (code) {
    case REQADD_INTERPOLATION:
      *value = ctx->Inerpolation;
      return true;
    case REQADD_NOISE:
      *value = ctx->DeNoise;
      return true;
    case REQADD_AGAIN:
      *value = static_cast<LONG>(s.AGain);
      return true;
    case REQADD_SNAPSHOT:
      *value = s.SnapShot;
      return true;
    case REQADD_SLAVEMODE:
      *value = s.SlaveMode;
      return true;
    case REQADD_JPEGQUALITY:
      *value = ctx->JPEGQuality;
      return true;
    case REQADD_CANCELFRAME:
      *value = ctx->CancelFrame;
      return true;
    case REQADD_MIRROR:
      *value = ctx->Mirror;
      return true;
    default:
      return false;
  }
}

// ---- Raw access and model 1's inputs.

constexpr UCHAR kModel1Switch = 0x88;
constexpr USHORT kSwitchCodes[4] = {0x20, 0x10, 0x40, 0x80};

NTSTATUS ReadSelectedRegister(CamDeviceContext* ctx, LONG* value) {
  const RegisterAccess a = RegisterAccessOf(ctx->RegisterCode);
  UCHAR bytes[2] = {};
  WriteBridgeReg(ctx, kBridgeRegBusAddress, static_cast<UCHAR>(ctx->RegisterCode));
  VendorRead(ctx, a.ReadRequest, 0, ctx->RegisterNumber, bytes, a.ReadLength);
  *value = a.ReadLength == 2 ? bytes[0] | bytes[1] << 8 : bytes[0];
  return WriteBridgeReg(ctx, kBridgeRegBusAddress, static_cast<UCHAR>(ctx->SensorAddress));
}

NTSTATUS WriteRegister(CamDeviceContext* ctx, LONG code, LONG reg, LONG value) {
  const RegisterAccess a = RegisterAccessOf(static_cast<USHORT>(code));
  WriteBridgeReg(ctx, kBridgeRegBusAddress, static_cast<UCHAR>(code));
  VendorWrite(ctx, a.WriteRequest, static_cast<USHORT>(value), static_cast<USHORT>(reg));
  return WriteBridgeReg(ctx, kBridgeRegBusAddress, static_cast<UCHAR>(ctx->SensorAddress));
}

NTSTATUS SetChannel(CamDeviceContext* ctx, LONG channel, LONG companion) {
  if (ctx->Model != kModelDecoder) return STATUS_NOT_SUPPORTED;
  if (channel < 0 || channel > 3) return STATUS_INVALID_PARAMETER;
  // The analogue converters read the companion value (0x1111 keeps composing without signal).
  ctx->DecoderBridge = static_cast<ULONG>(companion);
  UCHAR old = 0;
  ReadReg8(ctx, 0x02, &old);
  ctx->InputChannel = channel;
  const NTSTATUS status = WriteReg8(ctx, 0x02, static_cast<UCHAR>(channel + (old & 0xFC)));
  // The quad view's input switch waits for the next complete frame of the new input.
  ctx->FrameComplete = 0;
  return status;
}

NTSTATUS SetSwitch(CamDeviceContext* ctx, LONG position) {
  if (ctx->Model != kModelDecoder) return STATUS_NOT_SUPPORTED;
  if (position < 0 || position > 3) return STATUS_INVALID_PARAMETER;
  ctx->SwitchPosition = position;
  const Step steps[] = {SelectDevice(kModel1Switch), R8(0x00, kSwitchCodes[position]), Reselect()};
  return RunProgram(ctx, steps);
}

// ---- Requests.

// False for an id without a get; otherwise the status of the last vendor request (success for
// none) in *status.
bool Get(CamDeviceContext* ctx, ULONG id, ReqAddRecord* r, NTSTATUS* result) {
  LONG v1 = 0, v2 = 0, v3 = 0;
  NTSTATUS status = STATUS_SUCCESS;
  switch (id) {
    case KSPROPERTY_REQADD_MODEL:
      v1 = static_cast<LONG>(ctx->Model);
      break;
    case KSPROPERTY_REQADD_STATUS:
      v1 = ctx->SensorAddress & 0xFF;
      // Model 14's bridge has no status byte to ask for.
      if (ctx->Model != kModelSensor1519) {
        UCHAR byte = 0;
        status = ReadBridgeStatus(ctx, &byte);
        v2 = byte;
      }
      break;
    case KSPROPERTY_REQADD_CHANNEL:
      v1 = ctx->InputChannel;
      v2 = static_cast<LONG>(ctx->DecoderBridge);
      break;
    case KSPROPERTY_REQADD_REGISTER:
      status = ReadSelectedRegister(ctx, &v3);
      v1 = ctx->RegisterCode;
      v2 = ctx->RegisterNumber;
      break;
    case KSPROPERTY_REQADD_SWITCH:
      v1 = ctx->SwitchPosition;
      break;
    case KSPROPERTY_REQADD_OPTION: {
      const ULONG code = static_cast<ULONG>(ctx->ExtendedValues[0]);
      v1 = ctx->ExtendedValues[0];
      if (!OptionValue(ctx, code, &v2)) v2 = ctx->ExtendedValues[1];
      v3 = code == REQADD_AGAIN ? ctx->Settings.AGainExtra : ctx->ExtendedValues[2];
      break;
    }
    default:  // the select items and the vendor command are set-only
      return false;
  }
  r->V1 = v1;
  r->V2 = v2;
  r->V3 = v3;
  *result = status;
  return true;
}

NTSTATUS Set(CamDeviceContext* ctx, ULONG id, const ReqAddRecord* r) {
  const LONG v1 = r->V1, v2 = r->V2, v3 = r->V3;
  switch (id) {
    case KSPROPERTY_REQADD_CHANNEL:
      return SetChannel(ctx, v1, v2);
    case KSPROPERTY_REQADD_REGISTER:
      if (!AtMost(v1, 0xFFFF) || !AtMost(v2, 0xFFFF) || !AtMost(v3, 0xFFFF))
        return STATUS_INVALID_PARAMETER;
      return WriteRegister(ctx, v1, v2, v3);
    case KSPROPERTY_REQADD_REGISTER_SELECT:
      if (!AtMost(v1, 0xFFFF) || !AtMost(v2, 0xFFFF)) return STATUS_INVALID_PARAMETER;
      ctx->RegisterCode = static_cast<USHORT>(v1);
      ctx->RegisterNumber = static_cast<USHORT>(v2);
      return STATUS_SUCCESS;
    case KSPROPERTY_REQADD_VENDOR_COMMAND:
      if (!AtMost(v1, 0xFFFF) || !AtMost(v2, 0xFFFF)) return STATUS_INVALID_PARAMETER;
      BridgeOutputCommand(ctx, static_cast<USHORT>(v1), 0x16);
      return BridgeModeCommand(ctx, static_cast<USHORT>(v2), 6);
    case KSPROPERTY_REQADD_SWITCH:
      return SetSwitch(ctx, v1);
    case KSPROPERTY_REQADD_OPTION:
      if (!AtMost(v1, 0xFF)) return STATUS_INVALID_PARAMETER;
      ctx->ExtendedValues[0] = v1;
      ctx->ExtendedValues[1] = v2;
      ctx->ExtendedValues[2] = v3;
      return ApplyOption(ctx, v1, v2, v3);
    case KSPROPERTY_REQADD_OPTION_SELECT:
      // Only the next option get reads the selection; nothing reaches the camera.
      if (!AtMost(v1, 0xFF) || !AtMost(v2, 0xFF)) return STATUS_INVALID_PARAMETER;
      ctx->ExtendedValues[0] = static_cast<USHORT>(v1);
      ctx->ExtendedValues[1] = static_cast<USHORT>(v2);
      ctx->ExtendedValues[2] = static_cast<USHORT>(v3);
      return STATUS_SUCCESS;
    default:  // the model and the status are read-only
      return STATUS_NOT_SUPPORTED;
  }
}

}  // namespace

NTSTATUS ApplyOption(CamDeviceContext* ctx, LONG v1, LONG v2, LONG v3) {
  const Option o{static_cast<ULONG>(v1), v2, v3, static_cast<USHORT>(v2), v2 == 1};
  if (o.Code == REQADD_REINIT) {
    // As after a power transition: the camera is found, brought up and set to the current mode
    // again.
    DetectCamera(ctx);
    RunInitProgram(ctx);
    return ProgramVideoMode(ctx, ctx->Width, ctx->Height, ctx->BitCount);
  }
  StoreOption(ctx, o);
  Program p;
  OptionProgram(ctx, o, p);
  const NTSTATUS status = RunProgram(ctx, p.Steps());
  // A new quality takes effect from the next frame; nothing waits to be dropped for it.
  if (o.Code == REQADD_JPEGQUALITY && ctx->Model == kModelSensor1519) ctx->DropCount = 0;
  return status;
}

NTSTATUS SetReqAddOption(CamDeviceContext* ctx, LONG v1, LONG v2, LONG v3) {
  ReqAddRecord r{};
  r.V1 = v1;
  r.V2 = v2;
  r.V3 = v3;
  const NTSTATUS status = Set(ctx, KSPROPERTY_REQADD_OPTION, &r);
  ctx->ConverterIndex = ChooseConverter(ctx);
  return status;
}

VOID HandleReqAddRequest(BOOLEAN isSet, CamDeviceContext* ctx, PHW_STREAM_REQUEST_BLOCK srb) {
  STREAM_PROPERTY_DESCRIPTOR* d = srb->CommandData.PropertyInfo;
  const ULONG id = d->Property->Id;
  // Both directions carry the whole record in the value buffer.
  auto* record = static_cast<ReqAddRecord*>(d->PropertyInfo);
  const bool whole = record != nullptr && d->PropertyOutputSize >= kRecordSize;
  if (!isSet) {
    if (!whole) return Finish(srb, STATUS_BUFFER_TOO_SMALL, 0);
    NTSTATUS status = STATUS_SUCCESS;
    if (!Get(ctx, id, record, &status)) return Finish(srb, STATUS_NOT_SUPPORTED, 0);
    d->PropertyOutputSize = kRecordSize;
    return Finish(srb, status, kRecordSize);
  }
  const NTSTATUS status = whole ? Set(ctx, id, record) : STATUS_BUFFER_TOO_SMALL;
  ctx->ConverterIndex = ChooseConverter(ctx);
  Finish(srb, status, NT_SUCCESS(status) ? kRecordSize : 0);
}
