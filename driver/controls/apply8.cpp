// The control families of the cameras whose sensors use 8-bit register numbers: A (models 0,
// 7, 17), B (1), L (2), C (3-6, 8-12), and the store-only families D (22, 23) and I (19, 20).
#include "driver/controls/handlers.h"
#include "driver/device/models.h"

namespace controls {

using enum ControlKind;

namespace {

// ---- Family A: sensor controls through the bridge's control pair, the rest through a second
// device on the bus.

constexpr UCHAR kSecondDevice = 0x18;

// Only the bits in mask change, and bits outside it are ignored. For example, word 0x1234 with
// mask 0x00F0 and bits 0x0050 gives 0x1254.
USHORT WithBits(USHORT word, USHORT mask, USHORT bits) {
  return static_cast<USHORT>((word & ~mask) | (bits & mask));
}

// Writes `reg` of the second device: select it, write, reselect the sensor.
VOID ToSecondDevice(Program& p, USHORT reg, LONG v) {
  p.Add(SelectDevice(kSecondDevice)).Add(R8(reg, v)).Add(Reselect());
}

// The second device counts down.
LONG Inverted(LONG v) {
  // 0 becomes 255 and 255 becomes 0.
  return 255 - v;
}

// Values 1..8 pass unchanged and 9..24 become 16..31, so codes 9..15 are never produced.
// Everything else, 0 included, gives 0. For example, 12 gives 19. The result fits the 0x1F field
// ExposureA writes.
LONG ExposureCodeA(LONG v) {
  if (v >= 1 && v <= 8) return v;
  if (v >= 9 && v <= 24) return v + 7;
  return 0;
}

// SensorShadow holds the sensor's whole mode word. GammaA (bit 0x40), GainA (0x20), ZoomA (0x80)
// and ExposureA (0x1F) each change only their own bits and resend the whole word, so settings made
// by the others survive.
VOID GammaA(CamDeviceContext* ctx, const Request&, Program& p) {
  USHORT& c = ctx->SensorShadow;
  c = WithBits(c, 0x40, ctx->Settings.Gamma != 0 ? 0x40 : 0);
  p.Add(ModeCommand(c, ctx->SensorShadowIndex));
}

VOID GainA(CamDeviceContext* ctx, const Request& r, Program& p) {
  USHORT& c = ctx->SensorShadow;
  // The 0x20 bit is set for manual. Only a manual gain is then sent, inverted, to register 0x11 of
  // device 0x18; for example, 200 goes out as 55.
  c = WithBits(c, 0x20, r.Automatic() ? 0 : 0x20);
  p.Add(ModeCommand(c, ctx->SensorShadowIndex));
  if (!r.Automatic()) ToSecondDevice(p, 0x11, Inverted(r.Value));
}

VOID ZoomA(CamDeviceContext* ctx, const Request& r, Program& p) {
  USHORT& c = ctx->SensorShadow;
  USHORT& pIndex = ctx->SensorShadowIndex;
  // Zoom 0 clears only the 0x80 bit of the index word and leaves the shadow's 0x80 bit as it was.
  // Zoom 1 sets the index bit and clears the shadow bit; zoom 2 sets both.
  if (r.Value == 0) {
    pIndex = WithBits(pIndex, 0x80, 0);
  } else {
    c = WithBits(c, 0x80, r.Value == 2 ? 0x80 : 0);
    pIndex = WithBits(pIndex, 0x80, 0x80);
  }
  p.Add(ModeCommand(c, pIndex));
}

VOID ExposureA(CamDeviceContext* ctx, const Request& r, Program& p) {
  USHORT& c = ctx->SensorShadow;
  // Automatic puts 0x0F in the 5-bit field; manual puts the code from ExposureCodeA there.
  c = WithBits(c, 0x1F, static_cast<USHORT>(r.Automatic() ? 0x0F : ExposureCodeA(r.Value)));
  p.Add(ModeCommand(c, ctx->SensorShadowIndex));
}

// ---- Family B: the four-input video decoder.

constexpr USHORT kDecoderSharpnessCodes[] = {0, 1, 2, 3, 0x43};

// A brightness of 128 gives 0 in register 0x0A.
LONG DecoderBrightness(LONG v) {
  return v - 128;
}

VOID SharpnessB(CamDeviceContext*, const Request& r, Program& p) {
  const LONG v = r.Value;
  // Values 0..4 use the table, so 4 gives 0x43 and fills every bit of the mask; 5 and above give
  // 1. Only bits 0, 1 and 6 of 0x09 change, leaving bit 7 to ColorB.
  p.Add(Modify8(0x09, 0x43, v < 5 ? kDecoderSharpnessCodes[v] : 1));
}

VOID ColorB(CamDeviceContext*, const Request& r, Program& p) {
  // Bit 7 is set when colour is turned off (value 0).
  p.Add(Bit8(0x09, 7, r.Value == 0));
}

VOID GainB(CamDeviceContext*, const Request& r, Program& p) {
  const LONG v = r.Value;
  // In the 3-bit field of 0x03, bits 0 and 1 are 3 for values above 255, and bit 2 marks manual. A
  // manual request also writes the low byte to both 0x04 and 0x05. For example, manual 300 gives
  // field 7 and 44; automatic 300 gives field 3 and no value writes.
  p.Add(Modify8(0x03, 0x07, static_cast<USHORT>((v > 255 ? 3 : 0) | (r.Automatic() ? 0 : 4))));
  if (!r.Automatic()) p.Add(R8(0x04, v & 0xFF)).Add(R8(0x05, v & 0xFF));
}

// ---- Family L.

LONG BalanceL(LONG v) {
  // Non-negative values count down from 127, and negative ones become their magnitude with bit 7
  // set. For example, 27 gives 100 and -5 gives 0x85.
  return v >= 0 ? 127 - v : ((-v) | 0x80);
}

VOID BrightnessL(CamDeviceContext*, const Request& r, Program& p) {
  // Brightness only switches this output: any positive value sends 0x80, and zero or below sends
  // 0.
  p.Add(VendorOut(kReqBridgeOutput, r.Value > 0 ? 0x80 : 0, 0));
}

VOID GammaL(CamDeviceContext* ctx, const Request& r, Program& p) {
  // Register 0x14 also holds the narrow-picture bit of the video mode: a gamma write that
  // cleared it would turn a 320 x 200 stream into 640 x 480 frames the driver does not
  // expect (apply-all writes gamma at every stream start).
  const LONG narrow = ctx->Width == 320 ? 0x20 : 0;
  // Zero leaves only the narrow bit in 0x14. Any other value sets bit 2 and writes twice the value
  // to 0x62; for example, 50 gives 100.
  if (r.Value == 0) {
    p.Add(R8(0x14, narrow));
  } else {
    p.Add(R8(0x14, 4 | narrow)).Add(R8(0x62, 2 * r.Value));
  }
}

// ---- Family C: 8-bit sensors with window and auto-exposure registers.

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
  // L caps the pan value and d is the size of one 0x39 step. a and b are added to what is left
  // over to give the window's start and end (see PanC).
  LONG L, d, a, b;
};

// Pan in the digital zoom steps: a zoom register step q and a pan offset in the converter,
// from the row whose range holds the value.
struct ZoomStep {
  // Lo..Hi is the pan range the row serves. d sets the 0x39 step and a shifts the converter's pan
  // offset.
  LONG Lo, Hi, d, a;
};
struct ZoomSteps {
  LONG Width;
  LONG L;  // values above are held here
  const ZoomStep* Rows;
  ULONG RowCount;
};

// At capture width Width, tilt is held at Limit or below.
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

// N is deduced from the array, so RowCount always matches the table's length.
template <size_t N>
constexpr ZoomSteps Steps(LONG width, LONG limit, const ZoomStep (&rows)[N]) {
  return {width, limit, rows, N};
}

// All flags are false and TiltShift is 0, so these models have no zoom register and no tilt
// register, and pan goes straight to 0x39.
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
// FixedWindow makes RefusesC turn down zoom, pan, tilt and line-time requests for this model.
constexpr FamilyCModel kModel10C{.WideGain = true, .FixedWindow = true, .GammaRegister = true};

// Any model not named here gets kPlainC.
constexpr const FamilyCModel& FamilyCModelOf(ULONG model) {
  return model == kModelSensor3620   ? kModel6C
         : model == kModelSensor5611 ? kModel9C
         : model == kModelSensor5620 ? kModel10C
                                     : kPlainC;
}

bool RefusesC(const CamDeviceContext* ctx, const Request& r) {
  const bool windowKind = r.Kind == Zoom || r.Kind == Pan || r.Kind == Tilt || r.Kind == TLine;
  return windowKind && FamilyCModelOf(ctx->Model).FixedWindow;
}

VOID GammaC(CamDeviceContext* ctx, const Request&, Program& p) {
  // Models without the gamma register keep the stored value and write nothing.
  if (!FamilyCModelOf(ctx->Model).GammaRegister) return;
  const LONG gamma = ctx->Settings.Gamma;
  if (ctx->SensorVariant == 2) {
    // The second device's register keeps only bits 2 to 7 of its old value.
    p.Add(SelectDevice(0xBC)).Add(Modify16(0x06, 0xFF03, gamma & 3)).Add(Reselect());
  } else {
    // Gamma goes into bits 4 and 5 of the mode word; for example, 2 gives 0x20.
    ctx->SensorShadow = static_cast<USHORT>((ctx->SensorShadow & 0xCF) | (gamma << 4));
    p.Add(ModeCommand(ctx->SensorShadow, 6));
  }
}

VOID GainC(CamDeviceContext* ctx, const Request& r, Program& p) {
  const LONG v = r.Value;
  // Wide models send the low byte of the expanded gain to 0x00 and its bits 8 and 9 into bits 6
  // and 7 of 0x45. Other models add 16 to values above 31, so 32 becomes 48 and codes 32..47 are
  // skipped.
  if (FamilyCModelOf(ctx->Model).WideGain) {
    const LONG g = GainExpansion(v);
    p.Add(R8(0x00, g & 0xFF)).Add(Modify8(0x45, 0xC0, (g >> 2) & 0xC0));
  } else {
    p.Add(R8(0x00, v > 31 ? v + 16 : v));
  }
}

VOID ExposureC(CamDeviceContext* ctx, const Request& r, Program& p) {
  const LONG v = r.Value;
  // Bits 0 to 2 go to 0x04 and bits 3 to 10 to 0x10. On wide models, bits 11 to 16 go into the
  // 0x3F field of 0x45, beside the gain's 0xC0 bits. For example, 131071 gives 7, 0xFF and 0x3F.
  p.Add(Modify8(0x04, 0x07, v & 7)).Add(R8(0x10, (v >> 3) & 0xFF));
  if (FamilyCModelOf(ctx->Model).WideGain) p.Add(Modify8(0x45, 0x3F, (v >> 11) & 0x3F));
}

VOID BacklightC(CamDeviceContext* ctx, const Request& r, Program& p) {
  // Only 0..3 select a mode; every value from 4 to 4095 falls back to mode 0.
  const LONG mode = r.Value < 4 ? r.Value : 0;
  if (FamilyCModelOf(ctx->Model).WindowSensor) {
    const UCHAR* row = kBacklightWindow[mode];
    p.Add(R8(0x0F, row[0])).Add(R8(0x35, row[1])).Add(R8(0x44, row[2])).Add(R8(0x50, row[3]));
  } else {
    p.Add(Bit8(0x0F, 6, kBacklightBits[mode][0])).Add(Bit8(0x38, 6, kBacklightBits[mode][1]));
  }
}

VOID ZoomC(CamDeviceContext* ctx, const Request& r, Program& p) {
  if (FamilyCModelOf(ctx->Model).WindowSensor) {
    ctx->Settings.Zoom = r.Value;
    // Any non-zero zoom writes 8 to 0x16, and 0x39, the pan step register, is reset to 0.
    p.Add(R8(0x16, r.Value != 0 ? 8 : 0)).Add(R8(0x39, 0));
  } else {
    ctx->Settings.Zoom = 0;  // no zoom on these sensors: pan stays refused
  }
}

VOID WindowRegisters(Program& p, LONG hs, LONG he) {
  // 0x32 packs the low 3 bits of the end into bits 3 to 5 and those of the start into bits 0 to 2.
  // For example, start 266 and end 778 give 33 to 0x17, 97 to 0x18 and 18 to 0x32.
  p.Add(R8(0x18, he >> 3)).Add(R8(0x17, hs >> 3)).Add(R8(0x32, ((he & 7) << 3) | (hs & 7)));
}

VOID PanC(CamDeviceContext* ctx, const Request& r, Program& p) {
  const FamilyCModel& m = FamilyCModelOf(ctx->Model);
  ControlSettings& s = ctx->Settings;
  const LONG v = r.Value;
  const LONG w = static_cast<LONG>(Magnitude(ctx->Width));
  const LONG h = static_cast<LONG>(Magnitude(ctx->Height));
  // The largest tall-window mode is handled before the drop check, so it is never dropped and does
  // not set DropCount. Pan is capped at 248; for example, 100 gives start 242 and end 1310.
  if (m.TallWindow && w == 2136 && h == 1602) {
    const LONG v1 = v < 248 ? v : 248;
    s.Pan = v1;
    ctx->Converter.PanOffset = 0;
    const LONG hs = v1 + 142, he = hs + 1068;
    p.Add(R8(0x17, hs >> 3)).Add(R8(0x18, he >> 3)).Add(R8(0x32, ((he & 7) << 3) | (hs & 7)));
    return;
  }
  // The window is still settling from the last move: this one is let go.
  if (ctx->DropCount != 0) return;
  s.Pan = v;
  // PanC and TiltC both return early while DropCount is non-zero, so a pan also holds off tilt
  // requests.
  ctx->DropCount = 2;
  if (!m.WindowSensor) {
    p.Add(R8(0x39, v));
    return;
  }
  if (w == m.Window.Width) {
    const WindowPan& t = m.Window;
    ctx->Converter.PanOffset = 0;
    const LONG v1 = v < t.L ? v : t.L;
    LONG rest = v1;
    // A value up to d writes no step and keeps all of it for the window. With d = 96, a pan of 96
    // gives step 0 with 96 left over, and 97 gives step 1 with 1 left over. For example, model 6
    // at 300 gives step 3 with 12 left, so the window runs from 266 to 778.
    if (v1 < 1 + t.d) {
      p.Add(R8(0x39, 0));
    } else {
      const LONG q = v1 / t.d;
      p.Add(R8(0x39, q));
      rest = v1 - t.d * q;
    }
    WindowRegisters(p, rest + t.a, rest + t.b);
    return;
  }
  const ZoomSteps* steps = nullptr;
  // If more than one entry matched, the last would win.
  for (const ZoomSteps& z : m.Steps)
    if (z.Width == w) steps = &z;
  // At a width with no pan support, the stored pan is reset to 0 so a get reports what the sensor
  // shows.
  if (steps == nullptr) {
    s.Pan = 0;
    p.Add(R8(0x39, 0));
    return;
  }
  // Bit 0 of 0x0C is set for the update and cleared once the step and offset are written.
  p.Add(Bit8(0x0C, 0, true));
  const LONG v1 = v < steps->L ? v : steps->L;
  const ZoomStep* row = nullptr;
  for (ULONG i = 0; i < steps->RowCount; ++i)
    if (v1 >= steps->Rows[i].Lo && v1 <= steps->Rows[i].Hi) row = &steps->Rows[i];
  if (row != nullptr) {
    // The step is one less than the quotient, and the converter takes up the rest. For example,
    // model 6 at width 256 with pan 200 uses row {192, 257, 96, 30}: the step is 200/96 - 1 = 1
    // and the offset is 200 + 30 - 96 = 134.
    const LONG q = v1 / row->d - 1;
    p.Add(R8(0x39, q));
    ctx->Converter.PanOffset = v1 + row->a - row->d * q;
  } else {
    // A value below the first row's Lo (such as 100 at width 256) is carried entirely by the
    // converter.
    p.Add(R8(0x39, 0));
    ctx->Converter.PanOffset = v1;
  }
  p.Add(Bit8(0x0C, 0, false));
}

VOID TiltC(CamDeviceContext* ctx, const Request& r, Program& p) {
  const FamilyCModel& m = FamilyCModelOf(ctx->Model);
  ControlSettings& s = ctx->Settings;
  const LONG v = r.Value;
  const LONG w = static_cast<LONG>(Magnitude(ctx->Width));
  const LONG h = static_cast<LONG>(Magnitude(ctx->Height));
  if (m.TallWindow && (h == 1602 || h == 1458 || h == 1320)) {
    const LONG t = TiltWindowClamp(ctx, v);
    s.Tilt = t;
    // The start is tilt + 8 and the end half the height beyond it. The bits above 1 go to 0x19 and
    // 0x1A, and 0x03 packs the low two bits of each with 0x40. For example, height 1602 and tilt 0
    // give 8 and 809, written as 2, 202 and 0x44.
    const LONG vs = t + 8, ve = h / 2 + vs;
    p.Add(R8(0x19, vs >> 2)).Add(R8(0x1A, ve >> 2));
    p.Add(R8(0x03, 0x40 | ((ve & 3) << 2) | (vs & 3)));
    return;
  }
  if (ctx->DropCount != 0) return;
  s.Tilt = v;
  ctx->DropCount = 3;
  // Models with no tilt register keep the stored value and write nothing.
  if (m.TiltShift == 0) return;
  LONG t = v;
  for (const TiltLimit& l : m.TiltLimits)
    if (l.Width == w && t > l.Limit) t = l.Limit;
  // For example, model 6 at width 1024 limits 1000 to 898 and writes 449 and 0; model 9 at width
  // 640 with 738 writes 184 and 2.
  p.Add(R8(0x4A, t >> m.TiltShift)).Add(R8(0x4B, t & ((1 << m.TiltShift) - 1)));
}

}  // namespace

// Sharpness, contrast and white balance are only stored here. Pan, tilt and LoopAE go inverted to
// the second device.
constexpr Family kFamilyA = {
    .Kinds = MakeRows({
        {Brightness, kBrightnessRow},
        {Sharpness, {.Accepts = kByte}},
        {Contrast, {.Accepts = Range(-768, 768)}},
        {Saturation, {.Accepts = kByte, .Writes = {.Send = ToR8, .Reg = 0x0C}}},
        {Gamma, {.Accepts = kGammaLimit, .Store = Keep::kGamma, .Writes = {.Run = GammaA}}},
        {ColorEnable, kColorRow},
        {WhiteBalance, {.Accepts = Range(-1535, 1535)}},
        {Gain, {.Accepts = Range(0, 511), .Flag = kGainFlag, .Writes = {.Run = GainA}}},
        {Zoom, {.Accepts = Range(0, 2), .Writes = {.Run = ZoomA}}},
        {Pan,
         {.Accepts = Range(0, 2047),
          .Writes = {.Send = ToSecondDevice, .Reg = 0x14, .Encode = Inverted}}},
        {Tilt,
         {.Accepts = Range(0, 2047),
          .Writes = {.Send = ToSecondDevice, .Reg = 0x18, .Encode = Inverted}}},
        {LoopAE,
         {.Accepts = Range(0, 65535),
          .Writes = {.Send = ToSecondDevice, .Reg = 0x12, .Encode = Inverted}}},
        {Exposure,
         {.Accepts = Range(0, 131071), .Flag = kExposureFlag, .Writes = {.Run = ExposureA}}},
    }),
    .BalanceFlagOnEveryRequest = true,
};

// White balance is only stored, and colour is kept as a bit and written by ColorB.
constexpr Family kFamilyB = {
    .Kinds = MakeRows({
        {Brightness,
         {.Accepts = kBrightnessLimit,
          .Writes = {.Send = ToR8, .Reg = 0x0A, .Encode = DecoderBrightness}}},
        {Contrast, {.Accepts = Range(0, 768), .Writes = {.Send = ToR8, .Reg = 0x0B}}},
        {Sharpness, {.Accepts = kByte, .Writes = {.Run = SharpnessB}}},
        {Saturation, {.Accepts = Range(0, 127), .Writes = {.Send = ToR8, .Reg = 0x0C}}},
        {Hue, {.Accepts = Range(-1535, 1535), .Writes = {.Send = ToR8, .Reg = 0x0D}}},
        {WhiteBalance, {.Accepts = Range(0, 1535)}},
        {Gamma, kGammaRow},
        {ColorEnable, {.Accepts = kAnyValue, .Store = Keep::kColorBit, .Writes = {.Run = ColorB}}},
        {Gain, {.Accepts = Range(0, 511), .Flag = kGainFlag, .Writes = {.Run = GainB}}},
    }),
    .BalanceFlagOnEveryRequest = true,
};

constexpr Family kFamilyL = {
    .Kinds = MakeRows({
        {Brightness, {.Accepts = kBrightnessLimit, .Writes = {.Run = BrightnessL}}},
        {Sharpness, {.Accepts = kByte, .Writes = {.Send = ToR8, .Reg = 0x10}}},
        // This sensor's automatic gain rides on the contrast control.
        {Contrast,
         {.Accepts = Range(0, 768),
          .Flag = kGainFlag,
          .Mode = AutoBit(Bit8, 0x13, 0),
          .Writes = {When::kManual, ToR8, 0x00}}},
        {Saturation, kSaturationRow},
        {WhiteBalance,
         {.Accepts = Range(-1535, 1535),
          .Flag = kBalanceFlag,
          .Mode = AutoBit(Bit8, 0x12, 2),
          .Writes = {When::kManual, ToR8, 0x01, BalanceL}}},
        {Hue,
         {.Accepts = Range(-1535, 1535), .Writes = {When::kBalanceManual, ToR8, 0x02, BalanceL}}},
        {Gamma, {.Accepts = Range(0, 127), .Writes = {.Run = GammaL}}},
        {ColorEnable, kColorRow},
    }),
};

// Zoom, pan and tilt are stored by their routines, because those routines clamp, reset or drop the
// value as they go.
constexpr Family kFamilyC = {
    .Kinds = MakeRows({
        {Brightness, kBrightnessRow},
        {Contrast, kContrastRow},
        {Gamma, {.Accepts = kGammaLimit, .Store = Keep::kGamma, .Writes = {.Run = GammaC}}},
        {ColorEnable, kColorRow},
        {Sharpness, kSharpeningRow},
        {Saturation, kSaturationRow},
        {WhiteBalance,
         {.Accepts = Range(-1536, 1535),
          .Flag = kBalanceFlag,
          .Mode = AutoBit(Bit8, 0x13, 1),
          .Writes = {When::kManual, ToR8, 0x01, BalanceCode}}},
        {Hue,
         {.Accepts = Range(-1536, 1535),
          .Writes = {When::kBalanceManual, ToR8, 0x02, BalanceCode}}},
        {Gain,
         {.Accepts = Range(0, 511),
          .Flag = kGainFlag,
          .Mode = AutoBit(Bit8, 0x13, 2),
          .Writes = {.Condition = When::kManual, .Run = GainC}}},
        {Exposure,
         {.Accepts = Range(0, 131071),
          .Flag = kExposureFlag,
          .Mode = AutoBit(Bit8, 0x13, 0),
          .Writes = {.Condition = When::kManual, .Run = ExposureC}}},
        {BacklightCompensation, {.Accepts = Range(0, 4095), .Writes = {.Run = BacklightC}}},
        {Zoom, {.Accepts = Range(0, 3), .Store = Keep::kByRoutine, .Writes = {.Run = ZoomC}}},
        {LevelAE, {.Accepts = Range(0, 65535), .Writes = {.Send = ToR8, .Reg = 0x24}}},
        {LoopAE, {.Accepts = Range(0, 65535), .Writes = {.Send = ToR8, .Reg = 0x25}}},
        {TLine, {.Accepts = Range(0, 4095), .Writes = {.Run = LineTime}}},
        {Pan, {.Accepts = Range(0, 2047), .Store = Keep::kByRoutine, .Writes = {.Run = PanC}}},
        {Tilt, {.Accepts = Range(0, 2047), .Store = Keep::kByRoutine, .Writes = {.Run = TiltC}}},
    }),
    .PanNeedsZoom = true,
    .Refuses = RefusesC,
};

// Families D and I store everything and write nothing; the converters apply what they use.

constexpr Family kFamilyD = {
    .Kinds = MakeRows(
        {
            {WhiteBalance, Flagged(Range(-512, 1535), kBalanceFlag)},
            {Hue, {.Accepts = Range(-512, 1535)}},
            {BacklightCompensation, {.Accepts = Range(0, 4095)}},
            {Gain, Flagged(Range(0, 511), kGainFlag)},
            {Zoom, {.Accepts = Range(0, 3)}},
            {LoopAE, {.Accepts = Range(0, 65535)}},
            {LevelAE, {.Accepts = Range(0, 65535)}},
            {TLine, {.Accepts = Range(0, 4095)}},
            {Exposure, Flagged(Range(0, 131071), kExposureFlag)},
            {Pan, {.Accepts = Range(0, 2047), .Store = Keep::kDigitalPan}},
            {Tilt, {.Accepts = Range(0, 2047), .Store = Keep::kWindowTilt}},
        },
        kToneRows),
    .PanNeedsZoom = true,
};

// No row here carries a mode flag or any writes.
constexpr Family kFamilyI = {
    .Kinds = MakeRows(
        {
            {Pan, {.Accepts = Range(0, 2047)}},
            {WhiteBalance, {.Accepts = Range(-1535, 1535)}},
            {Hue, {.Accepts = Range(-1535, 1535)}},
            {Gain, {.Accepts = Range(0, 127)}},
            {Zoom, {.Accepts = Range(0, 3)}},
            {LoopAE, {.Accepts = Range(0, 65535)}},
            {LevelAE, {.Accepts = Range(0, 65535)}},
            {TLine, {.Accepts = Range(0, 4095)}},
            {Tilt, {.Accepts = Range(0, 2047)}},
            {Exposure, {.Accepts = Range(1, 131071)}},
        },
        kToneRows),
};

}  // namespace controls
