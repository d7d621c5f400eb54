// What the control handlers share: the request, the row a family gives each control kind, the
// rules every family applies the same way, and register programs assembled per request.
//
// A family is data: one row per control kind it serves, saying which values it accepts, how
// an accepted value is kept in ControlSettings, which auto flag follows the request, and which
// registers take it. ApplyControl runs every family the same way: limits, store, register
// steps, one program. The few things a row cannot say are small routines the row names.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "driver/camera/program.h"
#include "driver/controls/controls.h"
#include "driver/device/vendor.h"

namespace controls {

struct Request {
  ControlKind Kind;
  LONG Value;
  LONG Flags;  // 1 automatic, 2 manual
  bool Automatic() const { return Flags == 1; }
};

struct Limit {
  bool Served;
  LONG Min;
  LONG Max;
};

constexpr Limit Range(LONG lo, LONG hi) {
  return {true, lo, hi};
}
constexpr Limit kAnyValue = Range(INT32_MIN, INT32_MAX);
constexpr Limit kBrightnessLimit = Range(-767, 768);
constexpr Limit kContrastLimit = Range(-127, 768);
constexpr Limit kGammaLimit = Range(0, INT32_MAX);  // clamped to 127 once accepted
constexpr Limit kByte = Range(0, 255);

// The ControlSettings field of a kind (never null for a valid kind).
LONG* Field(ControlSettings& s, ControlKind kind);

// ---- Shared rules.
VOID StoreSharpness(CamDeviceContext* ctx, LONG v);   // with the sharpening coefficients
VOID StoreSaturation(CamDeviceContext* ctx, LONG v);  // with the saturation coefficients
LONG GainExpansion(LONG v);
LONG BalanceCode(LONG v);
LONG TiltWindowClamp(const CamDeviceContext* ctx, LONG v);
uint32_t Magnitude(LONG v);
constexpr LONG Clamp(LONG v, LONG lo, LONG hi) {
  return v < lo ? lo : v > hi ? hi : v;
}

// The register program of one request.
using Program = StepList<48>;

// Register writes of control values send the whole 16-bit value; an 8-bit register keeps its
// low byte.
constexpr Step R8(USHORT reg, LONG v) {
  return VendorOut(kReqWriteReg8, static_cast<USHORT>(v), reg & 0xFF);
}
constexpr Step R8W(USHORT reg, LONG v) {
  return Write16(reg, static_cast<USHORT>(v));
}
constexpr Step R16(USHORT reg, LONG v) {
  return VendorOut(kReqWriteWideReg8, static_cast<USHORT>(v), reg);
}
constexpr Step R16W(USHORT reg, LONG v) {
  return WriteWide16(reg, static_cast<USHORT>(v));
}
// Read-modify-writes of one bit.
constexpr Step Bit8(USHORT reg, int bit, bool on) {
  return Modify8(reg, static_cast<USHORT>(1u << bit), on ? static_cast<USHORT>(1u << bit) : 0);
}
constexpr Step BitWide8(USHORT reg, int bit, bool on) {
  return ModifyWide8(reg, static_cast<USHORT>(1u << bit), on ? static_cast<USHORT>(1u << bit) : 0);
}
constexpr Step BitWide16(USHORT reg, int bit, bool on) {
  return ModifyWide16(reg, static_cast<USHORT>(1u << bit), on ? static_cast<USHORT>(1u << bit) : 0);
}

// ---- A family as data.

// How an accepted value is kept.
enum class Keep : UCHAR {
  kValue,        // the kind's field takes the value
  kGamma,        // clamped to 127
  kColorBit,     // 0 or 1
  kSharpening,   // with the converter's sharpening coefficients
  kSaturation,   // with the converter's saturation coefficients
  kGreenGain,    // bit 0 enables colour, the bits from 8 up are the green gain
  kDigitalPan,   // at most 248, the converter's pan offset back to 0
  kWindowTilt,   // TiltWindowClamp
  kManualValue,  // the field takes the value of a manual request only
  kByRoutine,    // the row's routine keeps it (window moves that may be let go)
};

// When a row's register write is sent.
enum class When : UCHAR {
  kAlways,
  kManual,         // the request is not automatic
  kBalanceManual,  // the stored white balance flag is 0
};

// A register write of the kept value: `Send` writes `Encode(value)` (the value itself without
// a code) to `Reg`. A routine writes what takes more.
using Access = VOID (*)(Program& p, USHORT reg, LONG v);
using Routine = VOID (*)(CamDeviceContext* ctx, const Request& r, Program& p);

VOID ToR8(Program& p, USHORT reg, LONG v);
VOID ToR8W(Program& p, USHORT reg, LONG v);
VOID ToR16(Program& p, USHORT reg, LONG v);
VOID ToR16W(Program& p, USHORT reg, LONG v);

// TLine in the 8-bit line-time registers 0x2B and 0x2A.
VOID LineTime(CamDeviceContext* ctx, const Request& r, Program& p);

using Code = LONG (*)(LONG v);

struct Write {
  When Condition = When::kAlways;
  Access Send = nullptr;
  USHORT Reg = 0;
  Code Encode = nullptr;
  Routine Run = nullptr;  // instead of Send
};

// The sensor's own automatic mode: one bit, written on every request of the kind before the
// manual value. Both of its steps are made with the table, from the bit's access (Bit8,
// BitWide8, BitWide16).
struct ModeBit {
  bool Present = false;
  Step Automatic = {};
  Step Manual = {};
};
using BitAccess = Step (*)(USHORT reg, int bit, bool on);
// The bit is set for automatic.
constexpr ModeBit AutoBit(BitAccess access, USHORT reg, int bit) {
  return {true, access(reg, bit, true), access(reg, bit, false)};
}
// The bit is set for manual: sensors that count the other way.
constexpr ModeBit ManualBit(BitAccess access, USHORT reg, int bit) {
  return {true, access(reg, bit, false), access(reg, bit, true)};
}

struct Row {
  Limit Accepts = {};
  Keep Store = Keep::kValue;
  LONG ControlSettings::*Flag = nullptr;  // the auto flag that follows an accepted request
  ModeBit Mode = {};
  Write Writes = {};
  bool ToneCurve = false;  // a change of the kept value asks for a new tone curve
};

using Rows = std::array<Row, kControlKindCount>;

// A table from the rows given; every other kind is not served.
constexpr Rows MakeRows(std::initializer_list<std::pair<ControlKind, Row>> rows) {
  Rows t{};
  for (const auto& [kind, row] : rows) t[static_cast<ULONG>(kind)] = row;
  return t;
}

// The same, with `shared` filling the kinds `rows` does not give.
template <size_t N>
constexpr Rows MakeRows(std::initializer_list<std::pair<ControlKind, Row>> rows,
                        const std::pair<ControlKind, Row> (&shared)[N]) {
  Rows t = MakeRows(rows);
  for (const auto& [kind, row] : shared)
    if (!t[static_cast<ULONG>(kind)].Accepts.Served) t[static_cast<ULONG>(kind)] = row;
  return t;
}

// How auto flags follow a request.
enum class FlagRule : UCHAR {
  kAutomatic,  // 1 for an automatic request, else 0
  kFollow,     // flags 1 set the flag, 2 clear it, anything else leaves it
};

struct Family {
  Rows Kinds;
  FlagRule Flags = FlagRule::kAutomatic;
  // The white balance flag follows every white balance request (flags other than 2 set it),
  // also one whose value is refused.
  bool BalanceFlagOnEveryRequest = false;
  // Pan moves the picture within the zoomed frame: without zoom it is refused.
  bool PanNeedsZoom = false;
  // Whether the model refuses a value its limits took (STATUS_INVALID_PARAMETER).
  bool (*Refuses)(const CamDeviceContext* ctx, const Request& r) = nullptr;
  // Runs after every request, whatever its outcome; the request's status stays.
  VOID (*Finish)(CamDeviceContext* ctx) = nullptr;
};

// The families; which model uses which is ApplyControl's table.
extern const Family kFamilyA;  // models 0, 7, 17
extern const Family kFamilyB;  // model 1
extern const Family kFamilyL;  // model 2
extern const Family kFamilyC;  // models 3-6, 8-12
extern const Family kFamilyD;  // models 22, 23
extern const Family kFamilyI;  // models 19, 20
extern const Family kModel13;
extern const Family kModel14;
extern const Family kModel15;
extern const Family kModel21;
extern const Family kModel24;
extern const Family kModel27;

// ---- Rows many families share.

// The tone controls stored as they come: Brightness, Contrast, Gamma (clamped) and ColorEnable.
constexpr Row kBrightnessRow = {.Accepts = kBrightnessLimit};
constexpr Row kContrastRow = {.Accepts = kContrastLimit};
constexpr Row kGammaRow = {.Accepts = kGammaLimit, .Store = Keep::kGamma};
constexpr Row kColorRow = {.Accepts = kAnyValue, .Store = Keep::kColorBit};
// Sharpness and Saturation applied by the converters.
constexpr Row kSharpeningRow = {.Accepts = kByte, .Store = Keep::kSharpening};
constexpr Row kSaturationRow = {.Accepts = kByte, .Store = Keep::kSaturation};

// The tone controls and the converter's sharpening and saturation, as most families keep them
// unless they say otherwise (the `shared` rows of MakeRows).
constexpr std::pair<ControlKind, Row> kToneRows[] = {
    {ControlKind::Brightness, kBrightnessRow}, {ControlKind::Contrast, kContrastRow},
    {ControlKind::Gamma, kGammaRow},           {ControlKind::ColorEnable, kColorRow},
    {ControlKind::Sharpness, kSharpeningRow},  {ControlKind::Saturation, kSaturationRow},
};

// The three auto flags a row can carry.
constexpr auto kBalanceFlag = &ControlSettings::WhiteBalanceFlag;
constexpr auto kGainFlag = &ControlSettings::GainFlag;
constexpr auto kExposureFlag = &ControlSettings::ExposureFlag;

// A value kept with the kind's auto flag following the request.
constexpr Row Flagged(Limit limit, LONG ControlSettings::*flag) {
  return {.Accepts = limit, .Flag = flag};
}

}  // namespace controls
