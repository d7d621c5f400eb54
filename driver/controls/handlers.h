// What the control handlers share: the request, the per-family limits tables, the rules every
// family applies the same way, and register programs assembled per request.
//
// A family is one limits table (which controls it serves and the values it accepts) and one
// handler that stores and writes. The handler runs only after the table accepted the request;
// a value refused stores nothing unless the handler says otherwise.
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

using Limits = std::array<Limit, kControlKindCount>;

// A table from the rows given; every other kind is not served.
constexpr Limits MakeLimits(std::initializer_list<std::pair<ControlKind, Limit>> rows) {
  Limits t{};
  for (const auto& [kind, limit] : rows) t[static_cast<ULONG>(kind)] = limit;
  return t;
}

// STATUS_NOT_SUPPORTED, STATUS_INVALID_PARAMETER or STATUS_SUCCESS.
NTSTATUS Check(const Limits& limits, const Request& r);

// The ControlSettings field of a kind (never null for a valid kind).
LONG* Field(ControlSettings& s, ControlKind kind);

// ---- Shared rules.
// Brightness, Contrast, Gamma (clamped to 127) and ColorEnable (0 or 1); false for other kinds.
bool StoreShared(CamDeviceContext* ctx, const Request& r);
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

// ---- Families: each returns the request's status; ApplyControl chooses the converter after.
NTSTATUS FamilyA(CamDeviceContext* ctx, const Request& r);  // models 0, 7, 17
NTSTATUS FamilyB(CamDeviceContext* ctx, const Request& r);  // model 1
NTSTATUS FamilyL(CamDeviceContext* ctx, const Request& r);  // model 2
NTSTATUS FamilyC(CamDeviceContext* ctx, const Request& r);  // models 3-6, 8-12
NTSTATUS FamilyD(CamDeviceContext* ctx, const Request& r);  // models 22, 23
NTSTATUS FamilyI(CamDeviceContext* ctx, const Request& r);  // models 19, 20
NTSTATUS Model13(CamDeviceContext* ctx, const Request& r);
NTSTATUS Model14(CamDeviceContext* ctx, const Request& r);
NTSTATUS Model15(CamDeviceContext* ctx, const Request& r);
NTSTATUS Model21(CamDeviceContext* ctx, const Request& r);
NTSTATUS Model24(CamDeviceContext* ctx, const Request& r);
NTSTATUS Model27(CamDeviceContext* ctx, const Request& r);

}  // namespace controls
