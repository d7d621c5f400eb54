// Control handlers of the cameras whose sensors use 16-bit register numbers or values:
// models 13, 14, 15, 21, 24 and 27.
#include "driver/camera/mode_registers.h"
#include "driver/controls/handlers.h"

namespace controls {

using enum ControlKind;

namespace {

// Ranges every one of these models shares.
constexpr std::pair<ControlKind, Limit> kCommon[] = {
    {Brightness, kBrightnessLimit}, {Contrast, kContrastLimit}, {Gamma, kGammaLimit},
    {ColorEnable, kAnyValue},       {Sharpness, kByte},         {Saturation, kByte},
};

constexpr Limits WithCommon(std::initializer_list<std::pair<ControlKind, Limit>> rows) {
  Limits t = MakeLimits(rows);
  for (const auto& [kind, limit] : kCommon)
    if (!t[static_cast<ULONG>(kind)].Served) t[static_cast<ULONG>(kind)] = limit;
  return t;
}

// The shared rules with coefficients; false for the model's own controls.
bool StoreCommon(CamDeviceContext* ctx, const Request& r) {
  if (StoreShared(ctx, r)) return true;
  if (r.Kind == Sharpness) {
    StoreSharpness(ctx, r.Value);
    return true;
  }
  if (r.Kind == Saturation) {
    StoreSaturation(ctx, r.Value);
    return true;
  }
  return false;
}

LONG AutoFlag(const Request& r) {
  return r.Automatic() ? 1 : 0;
}

// TLine in the 8-bit line-time registers (models 13 and 21).
VOID LineTime(Program& p, LONG v) {
  p.Add(R8(0x2B, v & 0xFF)).Add(Modify8(0x2A, 0xF0, (v >> 4) & 0xF0));
}

}  // namespace

// ---- Model 13: green, blue and red gains in 0x2B/0x2E, 0x2C and 0x2D.

namespace {

constexpr Limits kModel13 = WithCommon({
    {WhiteBalance, Range(-1535, 1535)},
    {Hue, Range(-1535, 1535)},
    {Gain, Range(0, 127)},
    {Exposure, Range(1, 131071)},
    {Pan, Range(0, 2047)},
    {Tilt, Range(0, 2047)},
    {Zoom, Range(0, 3)},
    {LevelAE, Range(0, 65535)},
    {LoopAE, Range(0, 65535)},
    {TLine, Range(0, 4095)},
});

VOID GainWrite13(Program& p, const ControlSettings& s) {
  p.Add(R8W(0x2B, s.Gain)).Add(R8W(0x2E, s.Gain));
  p.Add(R8W(0x2C, Clamp(s.Gain + s.WhiteBalance, 0, 127)));
  p.Add(R8W(0x2D, Clamp(s.Gain + s.Hue, 0, 127)));
}

}  // namespace

NTSTATUS Model13(CamDeviceContext* ctx, const Request& r) {
  if (NTSTATUS status = Check(kModel13, r); !NT_SUCCESS(status)) return status;
  if (StoreCommon(ctx, r)) return STATUS_SUCCESS;
  ControlSettings& s = ctx->Settings;
  const LONG v = r.Value;
  *Field(s, r.Kind) = v;
  Program p;
  switch (r.Kind) {
    case WhiteBalance:
    case Hue:
      GainWrite13(p, s);
      break;
    case Gain:
      s.GainFlag = AutoFlag(r);
      if (!r.Automatic()) GainWrite13(p, s);
      break;
    case Exposure:
      s.ExposureFlag = AutoFlag(r);
      if (!r.Automatic()) p.Add(R8W(0x09, v & 0xFFFF));
      break;
    case Pan:
      p.Add(R8(0x39, v));
      break;
    case Tilt:
      p.Add(R8(0x4A, v));
      break;
    case Zoom:
      p.Add(R8(0x16, v != 0 ? 8 : 0)).Add(R8(0x1B, v != 0 ? 1 : 0));
      break;
    case LevelAE:
      p.Add(R8(0x24, v));
      break;
    case LoopAE:
      p.Add(R8(0x25, v));
      break;
    default:  // TLine
      LineTime(p, v);
      break;
  }
  return RunProgram(ctx, p.Steps());
}

// ---- Model 15: gains in 16-bit registers, exposure and gamma also on device 0xBC.

namespace {

constexpr Limits kModel15 = WithCommon({
    {WhiteBalance, Range(0, 127)},
    {Hue, Range(0, 127)},
    {Gain, Range(0, 63)},
    {LevelAE, Range(0, 65535)},
    {Exposure, Range(1, 131071)},
    {Pan, Range(0, 2047)},
    {Tilt, Range(0, 2047)},
    {Zoom, Range(0, 3)},
    {LoopAE, Range(0, 65535)},
    {TLine, Range(0, 4095)},
});

constexpr UCHAR kModel15Second = 0xBC;

VOID SecondDevice15(Program& p, USHORT reg, LONG v) {
  p.Add(SelectDevice(kModel15Second)).Add(R8W(reg, v)).Add(Reselect());
}

}  // namespace

NTSTATUS Model15(CamDeviceContext* ctx, const Request& r) {
  if (NTSTATUS status = Check(kModel15, r); !NT_SUCCESS(status)) return status;
  ControlSettings& s = ctx->Settings;
  const LONG v = r.Value;
  Program p;
  switch (r.Kind) {
    case ColorEnable: {
      s.ColorEnable = v & 1;
      s.GainGreen = v >> 8;
      const USHORT green = static_cast<USHORT>(static_cast<ULONG>(s.GainGreen) << 8);
      p.Add(Modify16(0x2B, 0xFF80, green)).Add(WriteLatch16(0x2E, 0xFF80, green));
      break;
    }
    case WhiteBalance:
      s.WhiteBalance = v;
      s.WhiteBalanceFlag = AutoFlag(r);
      p.Add(Modify16(0x2C, 0xFF80, static_cast<USHORT>(v << 8)));
      break;
    case Hue:
      s.Hue = v;
      p.Add(Modify16(0x2D, 0xFF80, static_cast<USHORT>(v << 8)));
      break;
    case Gamma:
      StoreShared(ctx, r);
      SecondDevice15(p, 0x06, s.Gamma);
      break;
    case Gain:
      s.Gain = v;
      s.GainFlag = AutoFlag(r);
      if (r.Automatic()) break;
      p.Add(Modify16(0x2B, 0x3F, static_cast<USHORT>(v)))
          .Add(WriteLatch16(0x2E, 0x3F, static_cast<USHORT>(v)));
      p.Add(Modify16(0x2C, 0x3F, static_cast<USHORT>(v)))
          .Add(Modify16(0x2D, 0x3F, static_cast<USHORT>(v)));
      break;
    case LevelAE:
      s.LevelAE = v;
      SecondDevice15(p, 0x01, v);
      break;
    case Exposure:
      s.Exposure = v;
      s.ExposureFlag = AutoFlag(r);
      if (r.Automatic()) {
        SecondDevice15(p, 0x00, v);
      } else {
        SecondDevice15(p, 0x00, 0);
        p.Add(R8W(0x09, v));
      }
      break;
    default:  // the shared rules; Pan, Tilt, Zoom, LoopAE, TLine stored only
      if (!StoreCommon(ctx, r)) *Field(s, r.Kind) = v;
      break;
  }
  return RunProgram(ctx, p.Steps());
}

// ---- Model 21: 16-bit-numbered 8-bit registers.

namespace {

constexpr Limits kModel21 = WithCommon({
    {WhiteBalance, Range(-512, 1535)},
    {Hue, Range(-512, 1535)},
    {BacklightCompensation, Range(0, 4095)},
    {Gain, Range(0, 511)},
    {Exposure, Range(0, 131071)},
    {LevelAE, Range(0, 65535)},
    {LoopAE, Range(0, 65535)},
    {TLine, Range(0, 4095)},
    {Zoom, Range(0, 3)},
    {Pan, Range(0, 2047)},
    {Tilt, Range(0, 2047)},
});

constexpr LONG kBacklightOff = 4080;  // this value and above turn the compensation off

}  // namespace

NTSTATUS Model21(CamDeviceContext* ctx, const Request& r) {
  if (NTSTATUS status = Check(kModel21, r); !NT_SUCCESS(status)) return status;
  ControlSettings& s = ctx->Settings;
  const LONG v = r.Value;
  if (r.Kind == Pan && s.Zoom == 0) return STATUS_INVALID_PARAMETER;
  Program p;
  switch (r.Kind) {
    case WhiteBalance:
      s.WhiteBalance = v;
      s.WhiteBalanceFlag = AutoFlag(r);
      p.Add(BitWide8(0x3320, 6, !r.Automatic()));
      if (!r.Automatic()) {
        const LONG w = v + 512;
        p.Add(R16(0x3326, w >> 3)).Add(ModifyWide8(0x3327, 0x0F, w & 0x0F));
      }
      break;
    case Hue:
      s.Hue = v;
      if (s.WhiteBalanceFlag == 0) {
        const LONG w = v + 512;
        p.Add(R16(0x3324, w >> 3)).Add(ModifyWide8(0x3327, 0xF0, (w & 0x0F) << 4));
      }
      break;
    case BacklightCompensation:
      s.BackLightCompensation = v;
      if (v >= kBacklightOff) {
        p.Add(BitWide8(0x3334, 4, false));
        break;
      }
      p.Add(BitWide8(0x3334, 4, true));
      for (USHORT reg = 0x3336; reg <= 0x333D; ++reg) p.Add(R16(reg, v & 0xFF));
      for (USHORT reg = 0x333E; reg <= 0x3341; ++reg)
        p.Add(R16(reg, ((v >> 4) & 0xF0) | ((v >> 8) & 0x0F)));
      break;
    case Gain:
      s.Gain = v;
      s.GainFlag = AutoFlag(r);
      p.Add(BitWide8(0x3013, 2, r.Automatic()));
      if (!r.Automatic()) p.Add(R16(0x3000, GainExpansion(v) & 0xFF));
      break;
    case Exposure:
      s.Exposure = v;
      s.ExposureFlag = AutoFlag(r);
      p.Add(BitWide8(0x3013, 0, r.Automatic()));
      if (!r.Automatic()) p.Add(R16W(0x3002, v & 0xFFFF));
      break;
    case LevelAE:
      s.LevelAE = v;
      p.Add(R16(0x3018, v));
      break;
    case LoopAE:
      s.LoopAE = v;
      p.Add(R16(0x3019, v));
      break;
    case TLine:
      s.TLine = v;
      LineTime(p, v);
      break;
    case Pan:
      s.Pan = v < 248 ? v : 248;
      ctx->Converter.PanOffset = 0;
      break;
    case Tilt:
      s.Tilt = TiltWindowClamp(ctx, v);
      break;
    default:  // the shared rules; Zoom stored only
      if (!StoreCommon(ctx, r)) *Field(s, r.Kind) = v;
      break;
  }
  return RunProgram(ctx, p.Steps());
}

// ---- Model 24: 16-bit registers with 16-bit values.

namespace {

constexpr Limits kModel24 = WithCommon({
    {WhiteBalance, Range(-1535, 1535)},
    {Hue, Range(-1535, 1535)},
    {Gain, Range(0, 65535)},
    {Exposure, Range(1, 131071)},
    {TLine, Range(0, 4095)},
    {LevelAE, Range(0, 65535)},
    {LoopAE, Range(0, 65535)},
    {Pan, Range(0, 2047)},
    {Tilt, Range(0, 2047)},
    {Zoom, Range(0, 3)},
});

}  // namespace

NTSTATUS Model24(CamDeviceContext* ctx, const Request& r) {
  if (NTSTATUS status = Check(kModel24, r); !NT_SUCCESS(status)) return status;
  ControlSettings& s = ctx->Settings;
  const LONG v = r.Value;
  Program p;
  switch (r.Kind) {
    case Gain:
      s.GainFlag = AutoFlag(r);
      p.Add(BitWide16(0x3100, 4, r.Automatic()));
      if (r.Automatic()) break;  // the sensor's own gain: the manual value stays stored
      s.Gain = v;
      p.Add(R16W(0x305E, v));
      // The colour gains go out with the request code of 8-bit-numbered registers but carry
      // the sensor's full register number.
      p.Add(VendorOut(kReqWriteReg16, static_cast<USHORT>(Clamp(s.WhiteBalance + s.Gain, 0, 127)),
                      0x3058));
      p.Add(VendorOut(kReqWriteReg16, static_cast<USHORT>(Clamp(s.Hue + s.Gain, 0, 127)), 0x305A));
      break;
    case Exposure:
      s.Exposure = v;
      s.ExposureFlag = AutoFlag(r);
      p.Add(BitWide16(0x3100, 0, r.Automatic()));
      if (!r.Automatic()) p.Add(R16W(0x3012, v));
      break;
    case TLine:
      s.TLine = v;
      p.Add(R16W(0x300C, mode_registers::kModel24LineLength + v));
      break;
    case LevelAE:
      s.LevelAE = v;
      p.Add(R16W(0x3102, v));
      break;
    case LoopAE:
      s.LoopAE = v;
      p.Add(R16W(0x3106, v));
      break;
    default:  // the shared rules; WhiteBalance and Hue (no flag), Pan, Tilt, Zoom stored only
      if (!StoreCommon(ctx, r)) *Field(s, r.Kind) = v;
      break;
  }
  return RunProgram(ctx, p.Steps());
}

// ---- Model 27.

namespace {

constexpr Limits kModel27 = WithCommon({
    {WhiteBalance, Range(-512, 1535)},
    {Hue, Range(-512, 1535)},
    {BacklightCompensation, Range(0, 4095)},
    {Gain, Range(0, 511)},
    {Exposure, Range(0, 131071)},
    {LevelAE, Range(0, 65535)},
    {LoopAE, Range(0, 65535)},
    {TLine, Range(0, 4095)},
    {Zoom, Range(0, 3)},
    {Pan, Range(0, 2047)},
    {Tilt, Range(0, 2047)},
});

LONG GainCode27(LONG v) {
  LONG g = v < 82 ? v : 82;
  if (g >= 70) g += 243;
  if (g >= 58) g += 116;
  if (g >= 45) g += 51;
  if (g >= 31) g += 18;
  if (g > 15) g += 1;
  return g;
}

// A colour gain as the sensor takes it: offset by 512, high bits then low byte.
VOID ColourGain27(Program& p, USHORT highReg, LONG value) {
  const LONG w = (value + 512) & 0xFFFF;
  p.Add(R16(highReg, w >> 7)).Add(R16(highReg + 1, w & 0xFF));
}

}  // namespace

NTSTATUS Model27(CamDeviceContext* ctx, const Request& r) {
  if (NTSTATUS status = Check(kModel27, r); !NT_SUCCESS(status)) return status;
  ControlSettings& s = ctx->Settings;
  const LONG v = r.Value;
  if (r.Kind == Pan && s.Zoom == 0) return STATUS_INVALID_PARAMETER;
  Program p;
  switch (r.Kind) {
    case ColorEnable:
      s.ColorEnable = v & 1;
      s.GainGreen = v >> 8;
      if (s.WhiteBalanceFlag == 0) ColourGain27(p, 0x3402, s.GainGreen);
      break;
    case WhiteBalance:
      s.WhiteBalance = v;
      s.WhiteBalanceFlag = AutoFlag(r);
      p.Add(BitWide8(0x3406, 0, !r.Automatic()));
      if (!r.Automatic()) ColourGain27(p, 0x3404, v);
      break;
    case Hue:
      s.Hue = v;
      if (s.WhiteBalanceFlag == 0) ColourGain27(p, 0x3400, v);
      break;
    case BacklightCompensation:
      s.BackLightCompensation = v;
      p.Add(R16(0x4007, v & 0xFF)).Add(R16(0x4006, (v >> 8) & 3));
      break;
    case Gain:
      s.Gain = v;
      s.GainFlag = AutoFlag(r);
      p.Add(BitWide8(0x3503, 1, !r.Automatic()));
      if (!r.Automatic()) {
        const LONG g = GainCode27(v);
        p.Add(R16(0x350B, g & 0xFF)).Add(R16(0x350A, (g >> 8) & 1));
      }
      break;
    case Exposure:
      s.Exposure = v;
      s.ExposureFlag = AutoFlag(r);
      p.Add(BitWide8(0x3503, 0, !r.Automatic()));
      if (!r.Automatic()) {
        p.Add(R16(0x3502, (v & 0x1F) << 3)).Add(R16(0x3501, (v >> 5) & 0xFF));
        p.Add(R16(0x3500, (v >> 13) & 0x0F));
      }
      break;
    case LevelAE:
    case LoopAE: {
      *Field(s, r.Kind) = v;
      const LONG l = s.LevelAE, loop = s.LoopAE;
      p.Add(R16(0x3A0F, l)).Add(R16(0x3A10, l - 8)).Add(R16(0x3A1B, loop + l));
      p.Add(R16(0x3A1E, l - loop - 8));
      break;
    }
    case Pan:
      // Stored as on the other digitally panned sensors, so a get reports what was accepted.
      s.Pan = v < 248 ? v : 248;
      ctx->Converter.PanOffset = 0;
      break;
    case Tilt:
      s.Tilt = TiltWindowClamp(ctx, v);
      break;
    default:  // the shared rules; TLine and Zoom stored only
      if (!StoreCommon(ctx, r)) *Field(s, r.Kind) = v;
      break;
  }
  return RunProgram(ctx, p.Steps());
}

// ---- Model 14: a sensor with a microcontroller. Requests only validate and store;
// ProgramModel14 writes everything afterwards.

namespace {

constexpr Limits kModel14 = MakeLimits({
    {Brightness, kBrightnessLimit},
    {Contrast, kContrastLimit},
    {Gamma, kGammaLimit},
    {Sharpness, Range(0, 35)},
    {Saturation, kByte},
    {ColorEnable, kAnyValue},
    {WhiteBalance, Range(-255, 1023)},
    {Hue, Range(-255, 1023)},
    {Gain, Range(0, 4095)},
    {Exposure, Range(1, 131071)},
    {Pan, Range(0, 2047)},
    {Tilt, Range(0, 2047)},
    {Zoom, Range(0, 3)},
    {LevelAE, Range(0, 65535)},
    {LoopAE, Range(0, 65535)},
    {TLine, Range(0, 4095)},
});

// Flags 1 sets an auto flag, 2 clears it, anything else leaves it.
VOID FollowFlags(LONG& flag, const Request& r) {
  if (r.Flags == 1) flag = 1;
  if (r.Flags == 2) flag = 0;
}

NTSTATUS Validate14(CamDeviceContext* ctx, const Request& r) {
  if (NTSTATUS status = Check(kModel14, r); !NT_SUCCESS(status)) return status;
  ControlSettings& s = ctx->Settings;
  LONG* field = Field(s, r.Kind);
  const LONG before = *field;
  if (!StoreShared(ctx, r)) *field = r.Value;
  const bool tone = r.Kind == Brightness || r.Kind == Contrast || r.Kind == Gamma;
  if (tone && *field != before) ctx->ToneCurvePending = 1;
  if (r.Kind == WhiteBalance) FollowFlags(s.WhiteBalanceFlag, r);
  if (r.Kind == Gain) FollowFlags(s.GainFlag, r);
  if (r.Kind == Exposure) FollowFlags(s.ExposureFlag, r);
  return STATUS_SUCCESS;
}

// The camera's tone curves, by Gamma.
constexpr UCHAR kToneCurves14[4][19] = {
    {0, 2, 3, 11, 27, 44, 60, 76, 92, 109, 125, 141, 157, 174, 190, 206, 222, 239, 255},
    {0, 3, 10, 24, 47, 67, 87, 106, 125, 143, 160, 175, 189, 202, 214, 225, 236, 246, 255},
    {0, 6, 19, 39, 68, 91, 112, 132, 150, 165, 179, 191, 203, 213, 223, 232, 240, 248, 255},
    {0, 10, 29, 55, 88, 113, 134, 152, 167, 181, 192, 203, 212, 221, 228, 236, 243, 249, 255},
};

// Waits of the camera's firmware: 30 ms after a variable block, 0.1 ms between window moves.
constexpr USHORT kSettleMs = 30;
constexpr USHORT kWindowTicks = 1000;

}  // namespace

NTSTATUS Model14(CamDeviceContext* ctx, const Request& r) {
  const NTSTATUS status = Validate14(ctx, r);
  ProgramModel14(ctx);
  return status;
}

}  // namespace controls

// The firmware keeps two copies of the tone curve (offsets 69 and 88 of driver 7); the frames
// it delivers while they are rewritten are not shown.
VOID ProgramModel14(CamDeviceContext* ctx) {
  using namespace controls;
  const ControlSettings& s = ctx->Settings;
  ctx->CancelFrame = 1;
  Program p;
  if (ctx->ToneCurvePending != 0) {
    // Gamma above 3 has no curve of its own: it takes the steepest.
    const LONG g = s.Gamma < 0 ? 0 : s.Gamma > 3 ? 3 : s.Gamma;
    for (USHORT i = 0; i < 19; ++i) {
      int64_t c = int64_t{kToneCurves14[g][i]} + s.Brightness;
      c = c + ((c * s.Contrast) >> 7) - s.Contrast;
      const USHORT d = static_cast<USHORT>(c < 0 ? 0 : c > 255 ? 255 : c);
      p.Add(McuVar(8, 7, 69 + i, d)).Add(McuVar(8, 7, 88 + i, d));
    }
    p.Add(McuVar(8, 7, 67, 3)).Add(McuVar(8, 7, 68, 3)).Add(McuVar(8, 1, 3, 5));
    RunProgram(ctx, p.Steps());
    ctx->CancelFrame = 0;
    ctx->ToneCurvePending = 0;
    p = Program{};
    p.Add(WaitMs(kSettleMs));
  }
  p.Add(McuVar(8, 1, 5, 1)).Add(McuVar(8, 1, 2, s.ExposureFlag != 0 ? 15 : 0));
  p.Add(McuVar(8, 1, 5, 3)).Add(WaitMs(kSettleMs));
  p.Add(R8W(0xF0, 0)).Add(R8W(0x09, s.Exposure & 0xFFFF));
  if (s.WhiteBalanceFlag == 0) {
    p.Add(R8W(0xF0, 0)).Add(R8W(0x2F, s.Gain)).Add(R8W(0xF0, 1));
    p.Add(R8W(0x6B, s.TLine)).Add(R8W(0x6C, s.TLine));
    p.Add(R8W(0x6D, Clamp(s.WhiteBalance + s.TLine, 0, 1023)));
    p.Add(R8W(0x6A, Clamp(s.Hue + s.TLine, 0, 1023)));
  }
  const LONG h = s.Sharpness <= 7 ? s.Sharpness : s.Sharpness + (s.Sharpness & ~3) - 4;
  p.Add(R8W(0xF0, 1)).Add(Modify16(0x36, 0xFF00, static_cast<USHORT>(static_cast<ULONG>(h) << 8)));
  p.Add(McuVar(16, 2, 47, static_cast<USHORT>(s.Pan))).Add(WaitTicks(kWindowTicks));
  p.Add(McuVar(8, 2, 26, 192)).Add(McuVar(8, 2, 22, static_cast<USHORT>(s.Tilt)));
  p.Add(WaitTicks(kWindowTicks)).Add(McuVar(8, 2, 26, 192));
  p.Add(McuVar(8, 2, 6, static_cast<USHORT>(s.LevelAE)));
  p.Add(McuVar(8, 2, 7, static_cast<USHORT>(s.LoopAE)));
  RunProgram(ctx, p.Steps());
  ctx->CancelFrame = 0;
}
