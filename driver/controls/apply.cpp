// ApplyControl: one handler per camera family, chosen by model; the rules the families share.
#include "driver/controls/handlers.h"
#include "driver/frames/coefficients.h"
#include "driver/pipeline/frame_pipeline.h"

namespace controls {

using enum ControlKind;

NTSTATUS Check(const Limits& limits, const Request& r) {
  const ULONG k = static_cast<ULONG>(r.Kind);
  if (k >= kControlKindCount || !limits[k].Served) return STATUS_NOT_SUPPORTED;
  if (r.Value < limits[k].Min || r.Value > limits[k].Max) return STATUS_INVALID_PARAMETER;
  return STATUS_SUCCESS;
}

LONG* Field(ControlSettings& s, ControlKind kind) {
  switch (kind) {
    case Brightness:
      return &s.Brightness;
    case Sharpness:
      return &s.Sharpness;
    case Contrast:
      return &s.Contrast;
    case Pan:
      return &s.Pan;
    case Saturation:
      return &s.Saturation;
    case WhiteBalance:
      return &s.WhiteBalance;
    case Hue:
      return &s.Hue;
    case Gamma:
      return &s.Gamma;
    case ColorEnable:
      return &s.ColorEnable;
    case BacklightCompensation:
      return &s.BackLightCompensation;
    case Gain:
      return &s.Gain;
    case Zoom:
      return &s.Zoom;
    case LoopAE:
      return &s.LoopAE;
    case TLine:
      return &s.TLine;
    case LevelAE:
      return &s.LevelAE;
    case Tilt:
      return &s.Tilt;
    case Exposure:
      return &s.Exposure;
  }
  return &s.Brightness;  // unreachable for a kind that passed a limits table
}

bool StoreShared(CamDeviceContext* ctx, const Request& r) {
  ControlSettings& s = ctx->Settings;
  switch (r.Kind) {
    case Brightness:
      s.Brightness = r.Value;
      return true;
    case Contrast:
      s.Contrast = r.Value;
      return true;
    case Gamma:
      s.Gamma = r.Value > 127 ? 127 : r.Value;
      return true;
    case ColorEnable:
      s.ColorEnable = r.Value != 0 ? 1 : 0;
      return true;
    default:
      return false;
  }
}

VOID StoreSharpness(CamDeviceContext* ctx, LONG v) {
  ctx->Settings.Sharpness = v;
  const vidrel::SharpenCoeffs k = vidrel::SharpnessCoefficients(v);
  ctx->Converter.K0 = k.K0;
  ctx->Converter.K1 = k.K1;
  ctx->Converter.K2 = k.K2;
  ctx->Converter.K3 = k.K3;
}

VOID StoreSaturation(CamDeviceContext* ctx, LONG v) {
  ctx->Settings.Saturation = v;
  const vidrel::SaturationCoeffs c = vidrel::SaturationCoefficients(v);
  ctx->Converter.M = c.M;
  ctx->Converter.c77 = c.c77;
  ctx->Converter.c150 = c.c150;
  ctx->Converter.c29 = c.c29;
}

LONG GainExpansion(LONG v) {
  LONG g = v;
  if (g > 95) g += 496;
  if (g > 79) g += 240;
  if (g > 63) g += 112;
  if (g > 47) g += 48;
  if (g > 31) g += 16;
  return g;
}

LONG BalanceCode(LONG v) {
  return v < 0 ? v + 128 : (v | 0x80);
}

uint32_t Magnitude(LONG v) {
  return static_cast<uint32_t>(v < 0 ? -static_cast<int64_t>(v) : v);
}

// The window may not run past row 1950 of the sensor. A picture taller than that leaves no
// room to move: the window stays at the top rather than start above the sensor.
LONG TiltWindowClamp(const CamDeviceContext* ctx, LONG v) {
  const LONG h = static_cast<LONG>(Magnitude(ctx->Height));
  if (h + 2 * v < 1951) return v;
  const LONG t = (1950 - h) / 2;
  return t < 0 ? 0 : t;
}

namespace {

// ---- Family A (models 0, 7, 17): sensor controls through the bridge's control pair, the
// rest through a second device on the bus.

constexpr Limits kFamilyA = MakeLimits({
    {Brightness, kBrightnessLimit},
    {Sharpness, kByte},
    {Contrast, Range(-768, 768)},
    {Saturation, kByte},
    {Gamma, kGammaLimit},
    {ColorEnable, kAnyValue},
    {WhiteBalance, Range(-1535, 1535)},
    {Gain, Range(0, 511)},
    {Zoom, Range(0, 2)},
    {Pan, Range(0, 2047)},
    {Tilt, Range(0, 2047)},
    {LoopAE, Range(0, 65535)},
    {Exposure, Range(0, 131071)},
});

constexpr UCHAR kSecondDevice = 0x18;

LONG ExposureCodeA(LONG v) {
  if (v >= 1 && v <= 8) return v;
  if (v >= 9 && v <= 24) return v + 7;
  return 0;
}

USHORT WithBits(USHORT word, USHORT mask, USHORT bits) {
  return static_cast<USHORT>((word & ~mask) | (bits & mask));
}

// Writes `reg` of the second device: select it, write, reselect the sensor.
VOID SecondDevice(Program& p, USHORT reg, LONG v) {
  p.Add(SelectDevice(kSecondDevice)).Add(R8(reg, v)).Add(Reselect());
}

}  // namespace

NTSTATUS FamilyA(CamDeviceContext* ctx, const Request& r) {
  ControlSettings& s = ctx->Settings;
  // The auto flag follows every white balance request, also one whose value is refused.
  if (r.Kind == WhiteBalance) s.WhiteBalanceFlag = r.Flags != 2 ? 1 : 0;
  if (NTSTATUS status = Check(kFamilyA, r); !NT_SUCCESS(status)) return status;
  const LONG v = r.Value;
  USHORT& c = ctx->SensorShadow;
  USHORT& pIndex = ctx->SensorShadowIndex;
  Program p;
  switch (r.Kind) {
    case Saturation:
      s.Saturation = v;
      p.Add(R8(0x0C, v));
      break;
    case Gamma:
      StoreShared(ctx, r);
      c = WithBits(c, 0x40, s.Gamma != 0 ? 0x40 : 0);
      p.Add(ModeCommand(c, pIndex));
      break;
    case Gain:
      s.Gain = v;
      s.GainFlag = r.Automatic() ? 1 : 0;
      c = WithBits(c, 0x20, r.Automatic() ? 0 : 0x20);
      p.Add(ModeCommand(c, pIndex));
      if (!r.Automatic()) SecondDevice(p, 0x11, 255 - v);
      break;
    case Zoom:
      s.Zoom = v;
      if (v == 0) {
        pIndex = WithBits(pIndex, 0x80, 0);
      } else {
        c = WithBits(c, 0x80, v == 2 ? 0x80 : 0);
        pIndex = WithBits(pIndex, 0x80, 0x80);
      }
      p.Add(ModeCommand(c, pIndex));
      break;
    case Pan:
      s.Pan = v;
      SecondDevice(p, 0x14, 255 - v);
      break;
    case Tilt:
      s.Tilt = v;
      SecondDevice(p, 0x18, 255 - v);
      break;
    case LoopAE:
      s.LoopAE = v;
      SecondDevice(p, 0x12, 255 - v);
      break;
    case Exposure:
      s.Exposure = v;
      s.ExposureFlag = r.Automatic() ? 1 : 0;
      c = WithBits(c, 0x1F, static_cast<USHORT>(r.Automatic() ? 0x0F : ExposureCodeA(v)));
      p.Add(ModeCommand(c, pIndex));
      break;
    default:  // Brightness, Sharpness, Contrast, ColorEnable, WhiteBalance: stored only
      if (!StoreShared(ctx, r)) *Field(s, r.Kind) = v;
      break;
  }
  return RunProgram(ctx, p.Steps());
}

// ---- Family B (model 1): the four-input video decoder.

namespace {

constexpr Limits kFamilyB = MakeLimits({
    {Brightness, kBrightnessLimit},
    {Contrast, Range(0, 768)},
    {Sharpness, kByte},
    {Saturation, Range(0, 127)},
    {Hue, Range(-1535, 1535)},
    {WhiteBalance, Range(0, 1535)},
    {Gamma, kGammaLimit},
    {ColorEnable, kAnyValue},
    {Gain, Range(0, 511)},
});

constexpr USHORT kDecoderSharpnessCodes[] = {0, 1, 2, 3, 0x43};

}  // namespace

NTSTATUS FamilyB(CamDeviceContext* ctx, const Request& r) {
  ControlSettings& s = ctx->Settings;
  if (r.Kind == WhiteBalance) s.WhiteBalanceFlag = r.Flags != 2 ? 1 : 0;
  if (NTSTATUS status = Check(kFamilyB, r); !NT_SUCCESS(status)) return status;
  const LONG v = r.Value;
  Program p;
  switch (r.Kind) {
    case Brightness:
      s.Brightness = v;
      p.Add(R8(0x0A, v - 128));
      break;
    case Contrast:
      s.Contrast = v;
      p.Add(R8(0x0B, v));
      break;
    case Sharpness:
      s.Sharpness = v;
      p.Add(Modify8(0x09, 0x43, v < 5 ? kDecoderSharpnessCodes[v] : 1));
      break;
    case Saturation:
      s.Saturation = v;
      p.Add(R8(0x0C, v));
      break;
    case Hue:
      s.Hue = v;
      p.Add(R8(0x0D, v));
      break;
    case ColorEnable:
      StoreShared(ctx, r);
      p.Add(Bit8(0x09, 7, v == 0));
      break;
    case Gain:
      s.Gain = v;
      s.GainFlag = r.Automatic() ? 1 : 0;
      p.Add(Modify8(0x03, 0x07, static_cast<USHORT>((v > 255 ? 3 : 0) | (r.Automatic() ? 0 : 4))));
      if (!r.Automatic()) p.Add(R8(0x04, v & 0xFF)).Add(R8(0x05, v & 0xFF));
      break;
    default:  // WhiteBalance, Gamma: stored only
      if (!StoreShared(ctx, r)) *Field(s, r.Kind) = v;
      break;
  }
  return RunProgram(ctx, p.Steps());
}

// ---- Family L (model 2).

namespace {

constexpr Limits kFamilyL = MakeLimits({
    {Brightness, kBrightnessLimit},
    {Sharpness, kByte},
    {Contrast, Range(0, 768)},
    {Saturation, kByte},
    {WhiteBalance, Range(-1535, 1535)},
    {Hue, Range(-1535, 1535)},
    {Gamma, Range(0, 127)},
    {ColorEnable, kAnyValue},
});

LONG BalanceL(LONG v) {
  return v >= 0 ? 127 - v : ((-v) | 0x80);
}

}  // namespace

NTSTATUS FamilyL(CamDeviceContext* ctx, const Request& r) {
  if (NTSTATUS status = Check(kFamilyL, r); !NT_SUCCESS(status)) return status;
  ControlSettings& s = ctx->Settings;
  const LONG v = r.Value;
  Program p;
  switch (r.Kind) {
    case Brightness:
      s.Brightness = v;
      p.Add(VendorOut(kReqBridgeOutput, v > 0 ? 0x80 : 0, 0));
      break;
    case Sharpness:
      s.Sharpness = v;
      p.Add(R8(0x10, v));
      break;
    case Contrast:
      // This sensor's automatic gain rides on the contrast control.
      s.Contrast = v;
      s.GainFlag = r.Automatic() ? 1 : 0;
      p.Add(Bit8(0x13, 0, r.Automatic()));
      if (!r.Automatic()) p.Add(R8(0x00, v));
      break;
    case Saturation:
      StoreSaturation(ctx, v);
      break;
    case WhiteBalance:
      s.WhiteBalance = v;
      s.WhiteBalanceFlag = r.Automatic() ? 1 : 0;
      p.Add(Bit8(0x12, 2, r.Automatic()));
      if (!r.Automatic()) p.Add(R8(0x01, BalanceL(v)));
      break;
    case Hue:
      s.Hue = v;
      if (s.WhiteBalanceFlag == 0) p.Add(R8(0x02, BalanceL(v)));
      break;
    case Gamma: {
      s.Gamma = v;
      // Register 0x14 also holds the narrow-picture bit of the video mode: a gamma write that
      // cleared it would turn a 320 x 200 stream into 640 x 480 frames the driver does not
      // expect (apply-all writes gamma at every stream start).
      const LONG narrow = ctx->Width == 320 ? 0x20 : 0;
      if (v == 0) {
        p.Add(R8(0x14, narrow));
      } else {
        p.Add(R8(0x14, 4 | narrow)).Add(R8(0x62, 2 * v));
      }
      break;
    }
    default:  // ColorEnable
      StoreShared(ctx, r);
      break;
  }
  return RunProgram(ctx, p.Steps());
}

// ---- Family C (models 3-6, 8-12): 8-bit sensors with window and auto-exposure registers.

namespace {

constexpr Limits kFamilyC = MakeLimits({
    {Brightness, kBrightnessLimit},
    {Contrast, kContrastLimit},
    {Gamma, kGammaLimit},
    {ColorEnable, kAnyValue},
    {Sharpness, kByte},
    {Saturation, kByte},
    {WhiteBalance, Range(-1536, 1535)},
    {Hue, Range(-1536, 1535)},
    {Gain, Range(0, 511)},
    {Exposure, Range(0, 131071)},
    {BacklightCompensation, Range(0, 4095)},
    {Zoom, Range(0, 3)},
    {LevelAE, Range(0, 65535)},
    {LoopAE, Range(0, 65535)},
    {TLine, Range(0, 4095)},
    {Pan, Range(0, 2047)},
    {Tilt, Range(0, 2047)},
});

// Backlight of models 6 and 9: registers 0x0F, 0x35, 0x44, 0x50 per mode.
constexpr UCHAR kBacklightWindow[4][4] = {
    {0x42, 0xE8, 0x40, 0xFF},
    {0x43, 0xE8, 0x80, 0xFF},
    {0x43, 0xE0, 0x40, 0xFF},
    {0x43, 0xE0, 0xC0, 0x04},
};
// The other models: bit 6 of 0x0F and of 0x38 per mode.
constexpr bool kBacklightBits[4][2] = {{false, false}, {false, true}, {true, true}, {true, false}};

// Pan by moving the sensor's window, at the one width where the window has room.
struct WindowPan {
  LONG Width;
  LONG L, d, a, b;
};

// Pan in the digital zoom steps: a zoom register step q and a pan offset in the converter,
// from the row whose range holds the value.
struct ZoomStep {
  LONG Lo, Hi, d, a;
};
struct ZoomSteps {
  LONG Width;
  LONG L;  // values above are held here
  const ZoomStep* Rows;
  ULONG RowCount;
};

struct TiltLimit {
  LONG Width;
  LONG Limit;
};

// What sets the family's models apart.
struct FamilyCModel {
  bool WideGain;       // gain expansion, with exposure and gain high bits in 0x45
  bool WindowSensor;   // zoom register, backlight table, pan by window or zoom step
  bool FixedWindow;    // no zoom, pan, tilt or line time
  bool GammaRegister;  // gamma in the sensor (model 10)
  bool TallWindow;     // pans and tilts its window directly at its largest sizes (model 9)
  WindowPan Window;
  ZoomSteps Steps[2];
  UCHAR TiltShift;  // 0x4A takes tilt >> TiltShift, 0x4B the bits shifted out; 0: no register
  TiltLimit TiltLimits[3];
};

constexpr ZoomStep kSteps6At512[] = {{255, 761, 127, -4}};
constexpr ZoomStep kSteps6At256[] = {
    {192, 257, 96, 30}, {258, 320, 85, 41}, {321, 384, 80, 47}, {385, 448, 76, 47}};
constexpr ZoomStep kSteps9At640[] = {{321, 2047, 160, -4}};
constexpr ZoomStep kSteps9At320[] = {
    {241, 324, 120, 36}, {325, 406, 106, 46}, {407, 488, 101, 55}, {489, 569, 97, 59}};

template <size_t N>
constexpr ZoomSteps Steps(LONG width, LONG limit, const ZoomStep (&rows)[N]) {
  return {width, limit, rows, N};
}

constexpr FamilyCModel kPlainC{};
constexpr FamilyCModel kModel6C{
    .WideGain = true,
    .WindowSensor = true,
    .Window = {1024, 390, 96, 254, 766},
    .Steps = {Steps(512, 761, kSteps6At512), Steps(256, 448, kSteps6At256)},
    .TiltShift = 1,
    .TiltLimits = {{1024, 898}, {512, 511}, {256, 511}},
};
constexpr FamilyCModel kModel9C{
    .WideGain = true,
    .WindowSensor = true,
    .TallWindow = true,
    .Window = {1280, 500, 120, 163, 803},
    .Steps = {Steps(640, 2047, kSteps9At640), Steps(320, 569, kSteps9At320)},
    .TiltShift = 2,
    .TiltLimits = {{1280, 496}, {640, 738}, {320, 878}},
};
constexpr FamilyCModel kModel10C{.WideGain = true, .FixedWindow = true, .GammaRegister = true};

constexpr const FamilyCModel& FamilyCModelOf(ULONG model) {
  return model == 6 ? kModel6C : model == 9 ? kModel9C : model == 10 ? kModel10C : kPlainC;
}

VOID WindowRegisters(Program& p, LONG hs, LONG he) {
  p.Add(R8(0x18, he >> 3)).Add(R8(0x17, hs >> 3)).Add(R8(0x32, ((he & 7) << 3) | (hs & 7)));
}

NTSTATUS PanC(CamDeviceContext* ctx, const FamilyCModel& m, LONG v, Program& p) {
  ControlSettings& s = ctx->Settings;
  const LONG w = static_cast<LONG>(Magnitude(ctx->Width));
  const LONG h = static_cast<LONG>(Magnitude(ctx->Height));
  if (m.TallWindow && w == 2136 && h == 1602) {
    const LONG v1 = v < 248 ? v : 248;
    s.Pan = v1;
    ctx->Converter.PanOffset = 0;
    const LONG hs = v1 + 142, he = hs + 1068;
    p.Add(R8(0x17, hs >> 3)).Add(R8(0x18, he >> 3)).Add(R8(0x32, ((he & 7) << 3) | (hs & 7)));
    return STATUS_SUCCESS;
  }
  // The window is still settling from the last move: this one is let go.
  if (ctx->DropCount != 0) return STATUS_SUCCESS;
  s.Pan = v;
  ctx->DropCount = 2;
  if (!m.WindowSensor) {
    p.Add(R8(0x39, v));
    return STATUS_SUCCESS;
  }
  if (w == m.Window.Width) {
    const WindowPan& t = m.Window;
    ctx->Converter.PanOffset = 0;
    const LONG v1 = v < t.L ? v : t.L;
    LONG rest = v1;
    if (v1 < 1 + t.d) {
      p.Add(R8(0x39, 0));
    } else {
      const LONG q = v1 / t.d;
      p.Add(R8(0x39, q));
      rest = v1 - t.d * q;
    }
    WindowRegisters(p, rest + t.a, rest + t.b);
    return STATUS_SUCCESS;
  }
  const ZoomSteps* steps = nullptr;
  for (const ZoomSteps& z : m.Steps)
    if (z.Width == w) steps = &z;
  if (steps == nullptr) {
    s.Pan = 0;
    p.Add(R8(0x39, 0));
    return STATUS_SUCCESS;
  }
  p.Add(Bit8(0x0C, 0, true));
  const LONG v1 = v < steps->L ? v : steps->L;
  const ZoomStep* row = nullptr;
  for (ULONG i = 0; i < steps->RowCount; ++i)
    if (v1 >= steps->Rows[i].Lo && v1 <= steps->Rows[i].Hi) row = &steps->Rows[i];
  if (row != nullptr) {
    const LONG q = v1 / row->d - 1;
    p.Add(R8(0x39, q));
    ctx->Converter.PanOffset = v1 + row->a - row->d * q;
  } else {
    p.Add(R8(0x39, 0));
    ctx->Converter.PanOffset = v1;
  }
  p.Add(Bit8(0x0C, 0, false));
  return STATUS_SUCCESS;
}

VOID TiltC(CamDeviceContext* ctx, const FamilyCModel& m, LONG v, Program& p) {
  ControlSettings& s = ctx->Settings;
  const LONG w = static_cast<LONG>(Magnitude(ctx->Width));
  const LONG h = static_cast<LONG>(Magnitude(ctx->Height));
  if (m.TallWindow && (h == 1602 || h == 1458 || h == 1320)) {
    const LONG t = TiltWindowClamp(ctx, v);
    s.Tilt = t;
    const LONG vs = t + 8, ve = h / 2 + vs;
    p.Add(R8(0x19, vs >> 2)).Add(R8(0x1A, ve >> 2));
    p.Add(R8(0x03, 0x40 | ((ve & 3) << 2) | (vs & 3)));
    return;
  }
  if (ctx->DropCount != 0) return;
  s.Tilt = v;
  ctx->DropCount = 3;
  if (m.TiltShift == 0) return;
  LONG t = v;
  for (const TiltLimit& l : m.TiltLimits)
    if (l.Width == w && t > l.Limit) t = l.Limit;
  p.Add(R8(0x4A, t >> m.TiltShift)).Add(R8(0x4B, t & ((1 << m.TiltShift) - 1)));
}

}  // namespace

NTSTATUS FamilyC(CamDeviceContext* ctx, const Request& r) {
  const FamilyCModel& m = FamilyCModelOf(ctx->Model);
  if (NTSTATUS status = Check(kFamilyC, r); !NT_SUCCESS(status)) return status;
  ControlSettings& s = ctx->Settings;
  const LONG v = r.Value;
  const bool windowKind = r.Kind == Zoom || r.Kind == Pan || r.Kind == Tilt || r.Kind == TLine;
  if (m.FixedWindow && windowKind) return STATUS_INVALID_PARAMETER;
  if (r.Kind == Pan && s.Zoom == 0) return STATUS_INVALID_PARAMETER;
  Program p;
  switch (r.Kind) {
    case Gamma:
      StoreShared(ctx, r);
      if (m.GammaRegister) {
        if (ctx->SensorVariant == 2) {
          // The second device's register keeps only bits 2 to 7 of its old value.
          p.Add(SelectDevice(0xBC)).Add(Modify16(0x06, 0xFF03, s.Gamma & 3)).Add(Reselect());
        } else {
          ctx->SensorShadow = static_cast<USHORT>((ctx->SensorShadow & 0xCF) | (s.Gamma << 4));
          p.Add(ModeCommand(ctx->SensorShadow, 6));
        }
      }
      break;
    case Sharpness:
      StoreSharpness(ctx, v);
      break;
    case Saturation:
      StoreSaturation(ctx, v);
      break;
    case WhiteBalance:
      s.WhiteBalance = v;
      s.WhiteBalanceFlag = r.Automatic() ? 1 : 0;
      p.Add(Bit8(0x13, 1, r.Automatic()));
      if (!r.Automatic()) p.Add(R8(0x01, BalanceCode(v)));
      break;
    case Hue:
      s.Hue = v;
      if (s.WhiteBalanceFlag == 0) p.Add(R8(0x02, BalanceCode(v)));
      break;
    case Gain:
      s.Gain = v;
      s.GainFlag = r.Automatic() ? 1 : 0;
      p.Add(Bit8(0x13, 2, r.Automatic()));
      if (r.Automatic()) break;
      if (m.WideGain) {
        const LONG g = GainExpansion(v);
        p.Add(R8(0x00, g & 0xFF)).Add(Modify8(0x45, 0xC0, (g >> 2) & 0xC0));
      } else {
        p.Add(R8(0x00, v > 31 ? v + 16 : v));
      }
      break;
    case Exposure:
      s.Exposure = v;
      s.ExposureFlag = r.Automatic() ? 1 : 0;
      p.Add(Bit8(0x13, 0, r.Automatic()));
      if (r.Automatic()) break;
      p.Add(Modify8(0x04, 0x07, v & 7)).Add(R8(0x10, (v >> 3) & 0xFF));
      if (m.WideGain) p.Add(Modify8(0x45, 0x3F, (v >> 11) & 0x3F));
      break;
    case BacklightCompensation: {
      s.BackLightCompensation = v;
      const LONG mode = v < 4 ? v : 0;
      if (m.WindowSensor) {
        const UCHAR* row = kBacklightWindow[mode];
        p.Add(R8(0x0F, row[0])).Add(R8(0x35, row[1])).Add(R8(0x44, row[2])).Add(R8(0x50, row[3]));
      } else {
        p.Add(Bit8(0x0F, 6, kBacklightBits[mode][0])).Add(Bit8(0x38, 6, kBacklightBits[mode][1]));
      }
      break;
    }
    case Zoom:
      if (m.WindowSensor) {
        s.Zoom = v;
        p.Add(R8(0x16, v != 0 ? 8 : 0)).Add(R8(0x39, 0));
      } else {
        s.Zoom = 0;  // no zoom on these sensors: pan stays refused
      }
      break;
    case LevelAE:
      s.LevelAE = v;
      p.Add(R8(0x24, v));
      break;
    case LoopAE:
      s.LoopAE = v;
      p.Add(R8(0x25, v));
      break;
    case TLine:
      s.TLine = v;
      p.Add(R8(0x2B, v & 0xFF)).Add(Modify8(0x2A, 0xF0, (v >> 4) & 0xF0));
      break;
    case Pan:
      PanC(ctx, m, v, p);
      break;
    case Tilt:
      TiltC(ctx, m, v, p);
      break;
    default:  // Brightness, Contrast, ColorEnable
      StoreShared(ctx, r);
      break;
  }
  return RunProgram(ctx, p.Steps());
}

// ---- Families D (models 22, 23) and I (models 19, 20): everything stored, nothing written;
// the converters apply what they use.

namespace {

constexpr Limits kFamilyD = MakeLimits({
    {Brightness, kBrightnessLimit},
    {Contrast, kContrastLimit},
    {Gamma, kGammaLimit},
    {ColorEnable, kAnyValue},
    {Sharpness, kByte},
    {Saturation, kByte},
    {WhiteBalance, Range(-512, 1535)},
    {Hue, Range(-512, 1535)},
    {BacklightCompensation, Range(0, 4095)},
    {Gain, Range(0, 511)},
    {Zoom, Range(0, 3)},
    {LoopAE, Range(0, 65535)},
    {LevelAE, Range(0, 65535)},
    {TLine, Range(0, 4095)},
    {Exposure, Range(0, 131071)},
    {Pan, Range(0, 2047)},
    {Tilt, Range(0, 2047)},
});

constexpr Limits kFamilyI = MakeLimits({
    {Brightness, kBrightnessLimit},
    {Contrast, kContrastLimit},
    {Gamma, kGammaLimit},
    {ColorEnable, kAnyValue},
    {Sharpness, kByte},
    {Saturation, kByte},
    {Pan, Range(0, 2047)},
    {WhiteBalance, Range(-1535, 1535)},
    {Hue, Range(-1535, 1535)},
    {Gain, Range(0, 127)},
    {Zoom, Range(0, 3)},
    {LoopAE, Range(0, 65535)},
    {LevelAE, Range(0, 65535)},
    {TLine, Range(0, 4095)},
    {Tilt, Range(0, 2047)},
    {Exposure, Range(1, 131071)},
});

// Stores a value of the store-only families; `flags` says whether auto flags follow requests.
VOID StoreOnly(CamDeviceContext* ctx, const Request& r, bool flags) {
  ControlSettings& s = ctx->Settings;
  if (StoreShared(ctx, r)) return;
  switch (r.Kind) {
    case Sharpness:
      StoreSharpness(ctx, r.Value);
      return;
    case Saturation:
      StoreSaturation(ctx, r.Value);
      return;
    default:
      break;
  }
  *Field(s, r.Kind) = r.Value;
  if (!flags) return;
  const LONG automatic = r.Automatic() ? 1 : 0;
  if (r.Kind == WhiteBalance) s.WhiteBalanceFlag = automatic;
  if (r.Kind == Gain) s.GainFlag = automatic;
  if (r.Kind == Exposure) s.ExposureFlag = automatic;
}

}  // namespace

NTSTATUS FamilyD(CamDeviceContext* ctx, const Request& r) {
  if (NTSTATUS status = Check(kFamilyD, r); !NT_SUCCESS(status)) return status;
  ControlSettings& s = ctx->Settings;
  if (r.Kind == Pan) {
    if (s.Zoom == 0) return STATUS_INVALID_PARAMETER;
    ctx->Converter.PanOffset = 0;
    s.Pan = r.Value < 248 ? r.Value : 248;
    return STATUS_SUCCESS;
  }
  if (r.Kind == Tilt) {
    s.Tilt = TiltWindowClamp(ctx, r.Value);
    return STATUS_SUCCESS;
  }
  StoreOnly(ctx, r, true);
  return STATUS_SUCCESS;
}

NTSTATUS FamilyI(CamDeviceContext* ctx, const Request& r) {
  if (NTSTATUS status = Check(kFamilyI, r); !NT_SUCCESS(status)) return status;
  StoreOnly(ctx, r, false);
  return STATUS_SUCCESS;
}

}  // namespace controls

namespace {

using Handler = NTSTATUS (*)(CamDeviceContext*, const controls::Request&);

// Models without a handler take every set and change nothing.
NTSTATUS Ignore(CamDeviceContext*, const controls::Request&) {
  return STATUS_SUCCESS;
}

constexpr Handler kHandlers[] = {
    controls::FamilyA,
    controls::FamilyB,
    controls::FamilyL,
    controls::FamilyC,  // 0-3
    controls::FamilyC,
    controls::FamilyC,
    controls::FamilyC,
    controls::FamilyA,  // 4-7
    controls::FamilyC,
    controls::FamilyC,
    controls::FamilyC,
    controls::FamilyC,  // 8-11
    controls::FamilyC,
    controls::Model13,
    controls::Model14,
    controls::Model15,  // 12-15
    Ignore,
    controls::FamilyA,
    Ignore,
    controls::FamilyI,  // 16-19
    controls::FamilyI,
    controls::Model21,
    controls::FamilyD,
    controls::FamilyD,  // 20-23
    controls::Model24,
    Ignore,
    Ignore,
    controls::Model27,  // 24-27
};
static_assert(sizeof(kHandlers) / sizeof(kHandlers[0]) == 28);

}  // namespace

NTSTATUS ApplyControl(ControlKind kind, CamDeviceContext* ctx, LONG value, LONG flags) {
  NTSTATUS status = STATUS_NOT_SUPPORTED;
  if (ctx->Model < sizeof(kHandlers) / sizeof(kHandlers[0]))
    status = kHandlers[ctx->Model](ctx, controls::Request{kind, value, flags});
  // Gamma and ColorEnable decide the converter; a refused request may have changed them too.
  ctx->ConverterIndex = ChooseConverter(ctx);
  return status;
}

VOID ReadControl(ControlKind kind, const CamDeviceContext* ctx, LONG* value, LONG* flag) {
  const ControlSettings& s = ctx->Settings;
  *flag = kind == ControlKind::WhiteBalance ? s.WhiteBalanceFlag
          : kind == ControlKind::Gain       ? s.GainFlag
          : kind == ControlKind::Exposure   ? s.ExposureFlag
                                            : 0;
  if (kind == ControlKind::ColorEnable && (ctx->Model == 15 || ctx->Model == 27)) {
    *value = static_cast<LONG>((static_cast<ULONG>(s.ColorEnable) & 1) |
                               (static_cast<ULONG>(s.GainGreen) << 8));
    return;
  }
  *value = *controls::Field(const_cast<ControlSettings&>(s), kind);
}
