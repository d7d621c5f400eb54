// The control families of the cameras whose sensors use 16-bit register numbers or values:
// models 13, 14, 15, 21, 24 and 27.
#include "driver/camera/mode_registers.h"
#include "driver/controls/handlers.h"

namespace controls {

using enum ControlKind;

namespace {

// ---- Model 13: green, blue and red gains in 0x2B/0x2E, 0x2C and 0x2D.

VOID Gains13(CamDeviceContext* ctx, const Request&, Program& p) {
  // Reads the stored settings rather than the request, so a white balance, hue or gain request
  // rewrites all four colour registers from whatever was last stored. Green gets the plain gain in
  // both 0x2B and 0x2E.
  const ControlSettings& s = ctx->Settings;
  p.Add(R8W(0x2B, s.Gain)).Add(R8W(0x2E, s.Gain));
  // Blue and red are the common gain plus an offset, clamped to 0..127. For example, gain 100 with
  // white balance 50 gives 150, which is written as 127; gain 100 with white balance -120 gives
  // -20, which is written as 0.
  p.Add(R8W(0x2C, Clamp(s.Gain + s.WhiteBalance, 0, 127)));
  p.Add(R8W(0x2D, Clamp(s.Gain + s.Hue, 0, 127)));
}

// Zoom levels 1, 2 and 3 all write the same pair (8 to 0x16, 1 to 0x1B); only zero clears both.
VOID Zoom13(CamDeviceContext*, const Request& r, Program& p) {
  p.Add(R8(0x16, r.Value != 0 ? 8 : 0)).Add(R8(0x1B, r.Value != 0 ? 1 : 0));
}

// ---- Model 15: gains in 16-bit registers, exposure and gamma also on device 0xBC.

constexpr UCHAR kModel15Second = 0xBC;

// The Reselect step has to follow the write, so that steps added after this one go to the sensor
// and not to device 0xBC.
VOID ToSecondDevice15(Program& p, USHORT reg, LONG v) {
  p.Add(SelectDevice(kModel15Second)).Add(R8W(reg, v)).Add(Reselect());
}

// A colour gain in the high byte of its register.
VOID ToGainHigh15(Program& p, USHORT reg, LONG v) {
  // The shift puts a 0..127 gain into bits 8 to 14 (100 becomes 0x6400), under the same 0xFF80
  // mask Green15 uses. Gain15 touches only the 0x3F field of the same registers.
  p.Add(Modify16(reg, 0xFF80, static_cast<USHORT>(v << 8)));
}

VOID Green15(CamDeviceContext* ctx, const Request&, Program& p) {
  // The stored green gain is widened to ULONG before the shift, so the shift is done unsigned; the
  // cast keeps the low 16 bits.
  const USHORT green = static_cast<USHORT>(static_cast<ULONG>(ctx->Settings.GainGreen) << 8);
  // As in Gain15, 0x2E is written through WriteLatch16 while its partner 0x2B goes through
  // Modify16.
  p.Add(Modify16(0x2B, 0xFF80, green)).Add(WriteLatch16(0x2E, 0xFF80, green));
}

// The common gain (0..63 by the row's range) goes into the 0x3F field of all four colour
// registers. The high-byte colour gains set by ToGainHigh15 and Green15 sit outside that field.
VOID Gain15(CamDeviceContext*, const Request& r, Program& p) {
  const USHORT v = static_cast<USHORT>(r.Value);
  p.Add(Modify16(0x2B, 0x3F, v)).Add(WriteLatch16(0x2E, 0x3F, v));
  p.Add(Modify16(0x2C, 0x3F, v)).Add(Modify16(0x2D, 0x3F, v));
}

// The row has no condition, so this runs in both modes. Automatic sends the value to register 0x00
// of device 0xBC. Manual first writes 0 there and then puts the exposure in sensor register 0x09.
// For example, manual 500 gives 0 to 0xBC:0x00, then 500 to 0x09.
VOID Exposure15(CamDeviceContext*, const Request& r, Program& p) {
  if (r.Automatic()) {
    ToSecondDevice15(p, 0x00, r.Value);
  } else {
    ToSecondDevice15(p, 0x00, 0);
    p.Add(R8W(0x09, r.Value));
  }
}

// ---- Model 21: 16-bit-numbered 8-bit registers.

constexpr LONG kBacklightOff = 4080;  // this value and above turn the compensation off

// Only the low byte of the expanded gain survives; the Gain row sends it with ToR16 to 0x3000.
LONG GainCode21(LONG v) {
  return GainExpansion(v) & 0xFF;
}

// The 512 offset maps the accepted -512..1535 onto 0..2047. The bits above 3 go to 0x3326 and the
// low nibble to the low half of 0x3327. For example, 100 gives w = 612 (0x264), so 0x3326 gets 76
// and the nibble is 4.
VOID Balance21(CamDeviceContext*, const Request& r, Program& p) {
  const LONG w = r.Value + 512;
  p.Add(R16(0x3326, w >> 3)).Add(ModifyWide8(0x3327, 0x0F, w & 0x0F));
}

// Hue shares 0x3327 with white balance but takes its high nibble. The separate masks let either
// control be written without disturbing the other.
VOID Hue21(CamDeviceContext*, const Request& r, Program& p) {
  const LONG w = r.Value + 512;
  p.Add(R16(0x3324, w >> 3)).Add(ModifyWide8(0x3327, 0xF0, (w & 0x0F) << 4));
}

// Values from 4080 to 4095 only clear bit 4 of 0x3334 and write nothing else.
VOID Backlight21(CamDeviceContext*, const Request& r, Program& p) {
  const LONG v = r.Value;
  if (v >= kBacklightOff) {
    p.Add(BitWide8(0x3334, 4, false));
    return;
  }
  p.Add(BitWide8(0x3334, 4, true));
  // The low byte goes to each of the eight registers 0x3336..0x333D.
  for (USHORT reg = 0x3336; reg <= 0x333D; ++reg) p.Add(R16(reg, v & 0xFF));
  // Each of 0x333E..0x3341 gets bits 8 to 11 of the value in both nibbles. For example, 0x123
  // writes 0x23 to the first eight registers and 0x11 to these four.
  for (USHORT reg = 0x333E; reg <= 0x3341; ++reg)
    p.Add(R16(reg, ((v >> 4) & 0xF0) | ((v >> 8) & 0x0F)));
}

// ---- Model 24: 16-bit registers with 16-bit values.

LONG LineLength24(LONG v) {
  // TLine 0 writes the mode's base line length unchanged; each unit of TLine adds one to it in
  // 0x300C.
  return mode_registers::kModel24LineLength + v;
}

// The stored gain goes out whole as a 16-bit value. The colour gains are gain plus white balance
// or hue, clamped to 0..127. The WhiteBalance and Hue rows of this model have no writes, so their
// values only reach the sensor when a manual gain request runs this.
VOID Gain24(CamDeviceContext* ctx, const Request&, Program& p) {
  const ControlSettings& s = ctx->Settings;
  p.Add(R16W(0x305E, s.Gain));
  // The colour gains go out with the request code of 8-bit-numbered registers but carry the
  // sensor's full register number.
  p.Add(VendorOut(kReqWriteReg16, static_cast<USHORT>(Clamp(s.WhiteBalance + s.Gain, 0, 127)),
                  0x3058));
  p.Add(VendorOut(kReqWriteReg16, static_cast<USHORT>(Clamp(s.Hue + s.Gain, 0, 127)), 0x305A));
}

// ---- Model 27.

LONG GainCode27(LONG v) {
  // Inputs are capped at 82, then each threshold test sees the value already raised by the steps
  // above it. For example, 70 becomes 313, 429, 480, 498 and finally 499; 82 (and anything higher)
  // gives 511; 45 gives 96, 114, 115; 16 gives 17; and 15 stays 15. The largest code fits the 9
  // bits Gain27 writes.
  LONG g = v < 82 ? v : 82;
  if (g >= 70) g += 243;
  if (g >= 58) g += 116;
  if (g >= 45) g += 51;
  if (g >= 31) g += 18;
  if (g > 15) g += 1;
  return g;
}

// A colour gain as the sensor takes it: offset by 512, high bits then low byte.
VOID ToColourGain27(Program& p, USHORT highReg, LONG value) {
  // The offset maps -512..1535 onto 0..2047. The high register gets w >> 7 (0..15) and the next
  // register the low byte. For example, 0 gives w = 512, written as 4 and 0; 1535 gives 2047,
  // written as 15 and 0xFF.
  const LONG w = (value + 512) & 0xFFFF;
  p.Add(R16(highReg, w >> 7)).Add(R16(highReg + 1, w & 0xFF));
}

// Green uses the stored green gain and the pair 0x3402/0x3403. White balance uses 0x3404/0x3405
// and hue 0x3400/0x3401, by their rows.
VOID Green27(CamDeviceContext* ctx, const Request&, Program& p) {
  ToColourGain27(p, 0x3402, ctx->Settings.GainGreen);
}

VOID Backlight27(CamDeviceContext*, const Request& r, Program& p) {
  // Only bits 0 to 9 are sent. For example, 1000 (0x3E8) gives 0xE8 to 0x4007 and 3 to 0x4006.
  p.Add(R16(0x4007, r.Value & 0xFF)).Add(R16(0x4006, (r.Value >> 8) & 3));
}

VOID Gain27(CamDeviceContext*, const Request& r, Program& p) {
  const LONG g = GainCode27(r.Value);
  // The 9-bit code is split into its low byte and bit 8. For example, 70 becomes code 499 (0x1F3),
  // written as 0xF3 to 0x350B and 1 to 0x350A.
  p.Add(R16(0x350B, g & 0xFF)).Add(R16(0x350A, (g >> 8) & 1));
}

VOID Exposure27(CamDeviceContext*, const Request& r, Program& p) {
  const LONG v = r.Value;
  // The 17-bit exposure is spread over three registers: bits 0 to 4 shifted up by 3, bits 5 to 12,
  // and bits 13 to 16. For example, 1000 gives 0x40, 0x1F and 0.
  p.Add(R16(0x3502, (v & 0x1F) << 3)).Add(R16(0x3501, (v >> 5) & 0xFF));
  p.Add(R16(0x3500, (v >> 13) & 0x0F));
}

// Level and loop together set the exposure window's four thresholds.
VOID AeWindow27(CamDeviceContext* ctx, const Request&, Program& p) {
  // Both the LevelAE and LoopAE rows run this, so either request rewrites all four thresholds from
  // the stored pair. For example, level 100 with loop 20 writes 100, 92, 120 and 72.
  const LONG l = ctx->Settings.LevelAE, loop = ctx->Settings.LoopAE;
  p.Add(R16(0x3A0F, l)).Add(R16(0x3A10, l - 8)).Add(R16(0x3A1B, loop + l));
  p.Add(R16(0x3A1E, l - loop - 8));
}

}  // namespace

// In this table the gain and exposure rows write only in manual, while white balance and hue run
// Gains13 whatever the mode.
constexpr Family kModel13 = {
    .Kinds = MakeRows(
        {
            {WhiteBalance, {.Accepts = Range(-1535, 1535), .Writes = {.Run = Gains13}}},
            {Hue, {.Accepts = Range(-1535, 1535), .Writes = {.Run = Gains13}}},
            {Gain,
             {.Accepts = Range(0, 127),
              .Flag = kGainFlag,
              .Writes = {.Condition = When::kManual, .Run = Gains13}}},
            {Exposure,
             {.Accepts = Range(1, 131071),
              .Flag = kExposureFlag,
              .Writes = {When::kManual, ToR8W, 0x09}}},
            {Pan, {.Accepts = Range(0, 2047), .Writes = {.Send = ToR8, .Reg = 0x39}}},
            {Tilt, {.Accepts = Range(0, 2047), .Writes = {.Send = ToR8, .Reg = 0x4A}}},
            {Zoom, {.Accepts = Range(0, 3), .Writes = {.Run = Zoom13}}},
            {LevelAE, {.Accepts = Range(0, 65535), .Writes = {.Send = ToR8, .Reg = 0x24}}},
            {LoopAE, {.Accepts = Range(0, 65535), .Writes = {.Send = ToR8, .Reg = 0x25}}},
            {TLine, {.Accepts = Range(0, 4095), .Writes = {.Run = LineTime}}},
        },
        kToneRows),
};

// Pan, tilt, zoom, LoopAE and TLine have no writes here: they are checked against their ranges and
// stored. Gamma and LevelAE go to device 0xBC.
constexpr Family kModel15 = {
    .Kinds = MakeRows(
        {
            {ColorEnable,
             {.Accepts = kAnyValue, .Store = Keep::kGreenGain, .Writes = {.Run = Green15}}},
            {WhiteBalance,
             {.Accepts = Range(0, 127),
              .Flag = kBalanceFlag,
              .Writes = {.Send = ToGainHigh15, .Reg = 0x2C}}},
            {Hue, {.Accepts = Range(0, 127), .Writes = {.Send = ToGainHigh15, .Reg = 0x2D}}},
            {Gamma,
             {.Accepts = kGammaLimit,
              .Store = Keep::kGamma,
              .Writes = {.Send = ToSecondDevice15, .Reg = 0x06}}},
            {Gain,
             {.Accepts = Range(0, 63),
              .Flag = kGainFlag,
              .Writes = {.Condition = When::kManual, .Run = Gain15}}},
            {LevelAE,
             {.Accepts = Range(0, 65535), .Writes = {.Send = ToSecondDevice15, .Reg = 0x01}}},
            {Exposure,
             {.Accepts = Range(1, 131071), .Flag = kExposureFlag, .Writes = {.Run = Exposure15}}},
            {Pan, {.Accepts = Range(0, 2047)}},
            {Tilt, {.Accepts = Range(0, 2047)}},
            {Zoom, {.Accepts = Range(0, 3)}},
            {LoopAE, {.Accepts = Range(0, 65535)}},
            {TLine, {.Accepts = Range(0, 4095)}},
        },
        kToneRows),
};

// White balance switches mode with a manual bit (0x3320 bit 6). Gain and exposure use auto bits 2
// and 0 of 0x3013. Hue is written only while the balance is manual.
constexpr Family kModel21 = {
    .Kinds = MakeRows(
        {
            {WhiteBalance,
             {.Accepts = Range(-512, 1535),
              .Flag = kBalanceFlag,
              .Mode = ManualBit(BitWide8, 0x3320, 6),
              .Writes = {.Condition = When::kManual, .Run = Balance21}}},
            {Hue,
             {.Accepts = Range(-512, 1535),
              .Writes = {.Condition = When::kBalanceManual, .Run = Hue21}}},
            {BacklightCompensation, {.Accepts = Range(0, 4095), .Writes = {.Run = Backlight21}}},
            {Gain,
             {.Accepts = Range(0, 511),
              .Flag = kGainFlag,
              .Mode = AutoBit(BitWide8, 0x3013, 2),
              .Writes = {When::kManual, ToR16, 0x3000, GainCode21}}},
            {Exposure,
             {.Accepts = Range(0, 131071),
              .Flag = kExposureFlag,
              .Mode = AutoBit(BitWide8, 0x3013, 0),
              .Writes = {When::kManual, ToR16W, 0x3002}}},
            {LevelAE, {.Accepts = Range(0, 65535), .Writes = {.Send = ToR16, .Reg = 0x3018}}},
            {LoopAE, {.Accepts = Range(0, 65535), .Writes = {.Send = ToR16, .Reg = 0x3019}}},
            {TLine, {.Accepts = Range(0, 4095), .Writes = {.Run = LineTime}}},
            {Zoom, {.Accepts = Range(0, 3)}},
            {Pan, {.Accepts = Range(0, 2047), .Store = Keep::kDigitalPan}},
            {Tilt, {.Accepts = Range(0, 2047), .Store = Keep::kWindowTilt}},
        },
        kToneRows),
    .PanNeedsZoom = true,
};

// Exposure and gain switch mode with bits 0 and 4 of 0x3100. TLine reaches 0x300C as an offset
// from the mode's base line length.
constexpr Family kModel24 = {
    .Kinds = MakeRows(
        {
            {WhiteBalance, {.Accepts = Range(-1535, 1535)}},
            {Hue, {.Accepts = Range(-1535, 1535)}},
            // In automatic the sensor's own gain rules: the manual value stays stored.
            {Gain,
             {.Accepts = Range(0, 65535),
              .Store = Keep::kManualValue,
              .Flag = kGainFlag,
              .Mode = AutoBit(BitWide16, 0x3100, 4),
              .Writes = {.Condition = When::kManual, .Run = Gain24}}},
            {Exposure,
             {.Accepts = Range(1, 131071),
              .Flag = kExposureFlag,
              .Mode = AutoBit(BitWide16, 0x3100, 0),
              .Writes = {When::kManual, ToR16W, 0x3012}}},
            {TLine,
             {.Accepts = Range(0, 4095),
              .Writes = {.Send = ToR16W, .Reg = 0x300C, .Encode = LineLength24}}},
            {LevelAE, {.Accepts = Range(0, 65535), .Writes = {.Send = ToR16W, .Reg = 0x3102}}},
            {LoopAE, {.Accepts = Range(0, 65535), .Writes = {.Send = ToR16W, .Reg = 0x3106}}},
            {Pan, {.Accepts = Range(0, 2047)}},
            {Tilt, {.Accepts = Range(0, 2047)}},
            {Zoom, {.Accepts = Range(0, 3)}},
        },
        kToneRows),
};

// Gain and exposure switch with manual bits 1 and 0 of 0x3503, and white balance with bit 0 of
// 0x3406. TLine is only stored.
constexpr Family kModel27 = {
    .Kinds = MakeRows(
        {
            {ColorEnable,
             {.Accepts = kAnyValue,
              .Store = Keep::kGreenGain,
              .Writes = {.Condition = When::kBalanceManual, .Run = Green27}}},
            {WhiteBalance,
             {.Accepts = Range(-512, 1535),
              .Flag = kBalanceFlag,
              .Mode = ManualBit(BitWide8, 0x3406, 0),
              .Writes = {When::kManual, ToColourGain27, 0x3404}}},
            {Hue,
             {.Accepts = Range(-512, 1535),
              .Writes = {When::kBalanceManual, ToColourGain27, 0x3400}}},
            {BacklightCompensation, {.Accepts = Range(0, 4095), .Writes = {.Run = Backlight27}}},
            {Gain,
             {.Accepts = Range(0, 511),
              .Flag = kGainFlag,
              .Mode = ManualBit(BitWide8, 0x3503, 1),
              .Writes = {.Condition = When::kManual, .Run = Gain27}}},
            {Exposure,
             {.Accepts = Range(0, 131071),
              .Flag = kExposureFlag,
              .Mode = ManualBit(BitWide8, 0x3503, 0),
              .Writes = {.Condition = When::kManual, .Run = Exposure27}}},
            {LevelAE, {.Accepts = Range(0, 65535), .Writes = {.Run = AeWindow27}}},
            {LoopAE, {.Accepts = Range(0, 65535), .Writes = {.Run = AeWindow27}}},
            {TLine, {.Accepts = Range(0, 4095)}},
            {Zoom, {.Accepts = Range(0, 3)}},
            // Stored as on the other digitally panned sensors, so a get reports what was
            // accepted.
            {Pan, {.Accepts = Range(0, 2047), .Store = Keep::kDigitalPan}},
            {Tilt, {.Accepts = Range(0, 2047), .Store = Keep::kWindowTilt}},
        },
        kToneRows),
    .PanNeedsZoom = true,
};

// ---- Model 14: a sensor with a microcontroller. Requests only validate and store;
// ProgramModel14 writes everything after each of them.

constexpr Family kModel14 = {
    .Kinds = MakeRows({
        {Brightness, {.Accepts = kBrightnessLimit, .ToneCurve = true}},
        {Contrast, {.Accepts = kContrastLimit, .ToneCurve = true}},
        {Gamma, {.Accepts = kGammaLimit, .Store = Keep::kGamma, .ToneCurve = true}},
        {Sharpness, {.Accepts = Range(0, 35)}},
        {Saturation, {.Accepts = kByte}},
        {ColorEnable, kColorRow},
        {WhiteBalance, Flagged(Range(-255, 1023), kBalanceFlag)},
        {Hue, {.Accepts = Range(-255, 1023)}},
        {Gain, Flagged(Range(0, 4095), kGainFlag)},
        {Exposure, Flagged(Range(1, 131071), kExposureFlag)},
        {Pan, {.Accepts = Range(0, 2047)}},
        {Tilt, {.Accepts = Range(0, 2047)}},
        {Zoom, {.Accepts = Range(0, 3)}},
        {LevelAE, {.Accepts = Range(0, 65535)}},
        {LoopAE, {.Accepts = Range(0, 65535)}},
        {TLine, {.Accepts = Range(0, 4095)}},
    }),
    .Flags = FlagRule::kFollow,
    .Finish = ProgramModel14,
};

namespace {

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

}  // namespace controls

// The firmware keeps two copies of the tone curve (offsets 69 and 88 of driver 7); the frames
// it delivers while they are rewritten are not shown.
VOID ProgramModel14(CamDeviceContext* ctx) {
  using namespace controls;
  const ControlSettings& s = ctx->Settings;
  // This flag is set before any write. The tone-curve branch clears it as soon as the curve
  // program has run, so the remaining writes run with it already at zero.
  ctx->CancelFrame = 1;
  Program p;
  // The curve is resent only when pending, and the flag is cleared once that program has run.
  if (ctx->ToneCurvePending != 0) {
    // Gamma above 3 has no curve of its own: it takes the steepest.
    const LONG g = s.Gamma < 0 ? 0 : s.Gamma > 3 ? 3 : s.Gamma;
    for (USHORT i = 0; i < 19; ++i) {
      // Each point gets the brightness added, then c + c*contrast/128 - contrast, clamped to
      // 0..255. The 64-bit arithmetic keeps the product in range. For example, point 125 with
      // brightness 0 and contrast 64 gives 125 + 62 - 64 = 123; point 255 gives 318, written as
      // 255; point 0 gives -64, written as 0.
      int64_t c = int64_t{kToneCurves14[g][i]} + s.Brightness;
      c = c + ((c * s.Contrast) >> 7) - s.Contrast;
      const USHORT d = static_cast<USHORT>(c < 0 ? 0 : c > 255 ? 255 : c);
      // Point i is written at the same index in both copies, so the two stay identical.
      p.Add(McuVar(8, 7, 69 + i, d)).Add(McuVar(8, 7, 88 + i, d));
    }
    // These three closing writes follow all 38 curve points in the same program.
    p.Add(McuVar(8, 7, 67, 3)).Add(McuVar(8, 7, 68, 3)).Add(McuVar(8, 1, 3, 5));
    RunProgram(ctx, p.Steps());
    ctx->CancelFrame = 0;
    ctx->ToneCurvePending = 0;
    // The program is restarted, so the settle wait opens the second program and lies between the
    // curve block and the writes that follow.
    p = Program{};
    p.Add(WaitMs(kSettleMs));
  }
  // The exposure flag is sent as 15 or 0 to variable 2 of driver 1, between writes of 1 and 3 to
  // variable 5, and is followed by a settle wait.
  p.Add(McuVar(8, 1, 5, 1)).Add(McuVar(8, 1, 2, s.ExposureFlag != 0 ? 15 : 0));
  p.Add(McuVar(8, 1, 5, 3)).Add(WaitMs(kSettleMs));
  // 0xF0 is written 0 before the 0x09 and 0x2F writes and 1 before 0x6A..0x6D and 0x36. Only the
  // low 16 bits of exposure are sent, so 70000 goes out as 4464.
  p.Add(R8W(0xF0, 0)).Add(R8W(0x09, s.Exposure & 0xFFFF));
  // These writes happen only while WhiteBalanceFlag is zero. TLine is the base of all four colour
  // registers, with white balance and hue as offsets clamped to 0..1023. For example, TLine 500
  // with white balance 600 writes 1023 to 0x6D.
  if (s.WhiteBalanceFlag == 0) {
    p.Add(R8W(0xF0, 0)).Add(R8W(0x2F, s.Gain)).Add(R8W(0xF0, 1));
    p.Add(R8W(0x6B, s.TLine)).Add(R8W(0x6C, s.TLine));
    p.Add(R8W(0x6D, Clamp(s.WhiteBalance + s.TLine, 0, 1023)));
    p.Add(R8W(0x6A, Clamp(s.Hue + s.TLine, 0, 1023)));
  }
  // Sharpness 0..7 passes unchanged; above that, s + (s & ~3) - 4 widens the steps. For example, 8
  // gives 12, 11 gives 15, 12 gives 20, and 35 gives 63.
  const LONG h = s.Sharpness <= 7 ? s.Sharpness : s.Sharpness + (s.Sharpness & ~3) - 4;
  p.Add(R8W(0xF0, 1)).Add(Modify16(0x36, 0xFF00, static_cast<USHORT>(static_cast<ULONG>(h) << 8)));
  // Each window move (pan, then tilt) is followed by a tick wait and a write of 192 to variable 26
  // of driver 2.
  p.Add(McuVar(16, 2, 47, static_cast<USHORT>(s.Pan))).Add(WaitTicks(kWindowTicks));
  p.Add(McuVar(8, 2, 26, 192)).Add(McuVar(8, 2, 22, static_cast<USHORT>(s.Tilt)));
  p.Add(WaitTicks(kWindowTicks)).Add(McuVar(8, 2, 26, 192));
  p.Add(McuVar(8, 2, 6, static_cast<USHORT>(s.LevelAE)));
  p.Add(McuVar(8, 2, 7, static_cast<USHORT>(s.LoopAE)));
  RunProgram(ctx, p.Steps());
  ctx->CancelFrame = 0;
}
