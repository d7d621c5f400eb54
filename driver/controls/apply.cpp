// ApplyControl: one way through every request (limits, store, register steps, one program),
// the family of each model, and the rules the families share.
#include "driver/controls/handlers.h"
#include "driver/device/models.h"
#include "driver/frames/coefficients.h"
#include "driver/pipeline/frame_pipeline.h"

namespace controls {

using enum ControlKind;

namespace {

// The ControlSettings field of each kind; kinds that name no control point at Brightness.
constexpr std::array<LONG ControlSettings::*, kControlKindCount> kFields = [] {
  std::array<LONG ControlSettings::*, kControlKindCount> t{};
  for (auto& f : t) f = &ControlSettings::Brightness;
  t[static_cast<ULONG>(Sharpness)] = &ControlSettings::Sharpness;
  t[static_cast<ULONG>(Contrast)] = &ControlSettings::Contrast;
  t[static_cast<ULONG>(Pan)] = &ControlSettings::Pan;
  t[static_cast<ULONG>(Saturation)] = &ControlSettings::Saturation;
  t[static_cast<ULONG>(WhiteBalance)] = &ControlSettings::WhiteBalance;
  t[static_cast<ULONG>(Hue)] = &ControlSettings::Hue;
  t[static_cast<ULONG>(Gamma)] = &ControlSettings::Gamma;
  t[static_cast<ULONG>(ColorEnable)] = &ControlSettings::ColorEnable;
  t[static_cast<ULONG>(BacklightCompensation)] = &ControlSettings::BackLightCompensation;
  t[static_cast<ULONG>(Gain)] = &ControlSettings::Gain;
  t[static_cast<ULONG>(Zoom)] = &ControlSettings::Zoom;
  t[static_cast<ULONG>(LoopAE)] = &ControlSettings::LoopAE;
  t[static_cast<ULONG>(TLine)] = &ControlSettings::TLine;
  t[static_cast<ULONG>(LevelAE)] = &ControlSettings::LevelAE;
  t[static_cast<ULONG>(Tilt)] = &ControlSettings::Tilt;
  t[static_cast<ULONG>(Exposure)] = &ControlSettings::Exposure;
  return t;
}();

}  // namespace

LONG* Field(ControlSettings& s, ControlKind kind) {
  const ULONG k = static_cast<ULONG>(kind);
  return &(s.*kFields[k < kControlKindCount ? k : 0]);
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

VOID ToR8(Program& p, USHORT reg, LONG v) {
  p.Add(R8(reg, v));
}
VOID ToR8W(Program& p, USHORT reg, LONG v) {
  p.Add(R8W(reg, v));
}
VOID ToR16(Program& p, USHORT reg, LONG v) {
  p.Add(R16(reg, v));
}
VOID ToR16W(Program& p, USHORT reg, LONG v) {
  p.Add(R16W(reg, v));
}

VOID LineTime(CamDeviceContext*, const Request& r, Program& p) {
  p.Add(R8(0x2B, r.Value & 0xFF)).Add(Modify8(0x2A, 0xF0, (r.Value >> 4) & 0xF0));
}

namespace {

// Keeps an accepted value as its row says; the tone curve and the auto flag follow it.
VOID Store(CamDeviceContext* ctx, const Family& f, const Row& row, const Request& r) {
  ControlSettings& s = ctx->Settings;
  LONG* field = Field(s, r.Kind);
  const LONG before = *field;
  const LONG v = r.Value;
  switch (row.Store) {
    case Keep::kValue:
      *field = v;
      break;
    case Keep::kGamma:
      *field = v > 127 ? 127 : v;
      break;
    case Keep::kColorBit:
      *field = v != 0 ? 1 : 0;
      break;
    case Keep::kSharpening:
      StoreSharpness(ctx, v);
      break;
    case Keep::kSaturation:
      StoreSaturation(ctx, v);
      break;
    case Keep::kGreenGain:
      s.ColorEnable = v & 1;
      s.GainGreen = v >> 8;
      break;
    case Keep::kDigitalPan:
      *field = v < 248 ? v : 248;
      ctx->Converter.PanOffset = 0;
      break;
    case Keep::kWindowTilt:
      *field = TiltWindowClamp(ctx, v);
      break;
    case Keep::kManualValue:
      if (!r.Automatic()) *field = v;
      break;
    case Keep::kByRoutine:
      break;
  }
  if (row.ToneCurve && *field != before) ctx->ToneCurvePending = 1;
  if (row.Flag == nullptr) return;
  LONG& flag = s.*row.Flag;
  if (f.Flags == FlagRule::kAutomatic) {
    flag = r.Automatic() ? 1 : 0;
  } else if (r.Flags == 1) {
    flag = 1;
  } else if (r.Flags == 2) {
    flag = 0;
  }
}

bool Sends(When when, const CamDeviceContext* ctx, const Request& r) {
  switch (when) {
    case When::kAlways:
      return true;
    case When::kManual:
      return !r.Automatic();
    case When::kBalanceManual:
      return ctx->Settings.WhiteBalanceFlag == 0;
  }
  return false;
}

NTSTATUS Apply(const Family& f, CamDeviceContext* ctx, const Request& r) {
  ControlSettings& s = ctx->Settings;
  if (f.BalanceFlagOnEveryRequest && r.Kind == WhiteBalance)
    s.WhiteBalanceFlag = r.Flags != 2 ? 1 : 0;
  const ULONG k = static_cast<ULONG>(r.Kind);
  if (k >= kControlKindCount || !f.Kinds[k].Accepts.Served) return STATUS_NOT_SUPPORTED;
  const Row& row = f.Kinds[k];
  if (r.Value < row.Accepts.Min || r.Value > row.Accepts.Max) return STATUS_INVALID_PARAMETER;
  if (f.PanNeedsZoom && r.Kind == Pan && s.Zoom == 0) return STATUS_INVALID_PARAMETER;
  if (f.Refuses != nullptr && f.Refuses(ctx, r)) return STATUS_INVALID_PARAMETER;

  Store(ctx, f, row, r);

  const ModeBit& mode = row.Mode;
  const Write& w = row.Writes;
  // A row that writes nothing sends nothing: no program to assemble (the empty one succeeds).
  if (!mode.Present && w.Run == nullptr && w.Send == nullptr) return STATUS_SUCCESS;
  Program p;
  if (mode.Present) p.Add(r.Automatic() ? mode.Automatic : mode.Manual);
  if (Sends(w.Condition, ctx, r)) {
    if (w.Run != nullptr) {
      w.Run(ctx, r, p);
    } else if (w.Send != nullptr) {
      const LONG v = *Field(s, r.Kind);
      w.Send(p, w.Reg, w.Encode != nullptr ? w.Encode(v) : v);
    }
  }
  return RunProgram(ctx, p.Steps());
}

// The families by the names the model table gives them (device/models.h). Null: the model has no
// controls of its own and takes every set without changing anything.
constexpr const Family* kFamilies[] = {
    nullptr,   &kFamilyA, &kFamilyB, &kFamilyL, &kFamilyC, &kFamilyD, &kFamilyI,
    &kModel13, &kModel14, &kModel15, &kModel21, &kModel24, &kModel27,
};
static_assert(std::size(kFamilies) == static_cast<size_t>(ControlFamily::kCount));

// Null for a model without controls and for a number past the model table.
const Family* FamilyOf(ULONG model) {
  return model < ::kModelCount ? kFamilies[static_cast<size_t>(ModelOf(model).Controls)] : nullptr;
}

}  // namespace

}  // namespace controls

NTSTATUS ApplyControl(ControlKind kind, CamDeviceContext* ctx, LONG value, LONG flags) {
  NTSTATUS status = STATUS_NOT_SUPPORTED;
  if (ctx->Model < kModelCount) {
    const controls::Family* f = controls::FamilyOf(ctx->Model);
    status = STATUS_SUCCESS;
    if (f != nullptr) {
      status = controls::Apply(*f, ctx, controls::Request{kind, value, flags});
      if (f->Finish != nullptr) f->Finish(ctx);
    }
  }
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
  // A family keeping the green gain beside the colour bit reports both.
  const controls::Family* f = controls::FamilyOf(ctx->Model);
  const ULONG color = static_cast<ULONG>(ControlKind::ColorEnable);
  if (kind == ControlKind::ColorEnable && f != nullptr &&
      f->Kinds[color].Store == controls::Keep::kGreenGain) {
    *value = static_cast<LONG>((static_cast<ULONG>(s.ColorEnable) & 1) |
                               (static_cast<ULONG>(s.GainGreen) << 8));
    return;
  }
  *value = *controls::Field(const_cast<ControlSettings&>(s), kind);
}
