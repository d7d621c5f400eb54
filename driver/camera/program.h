// Register programs: constant lists of typed steps run by one executor.
//
// Every request of a program is sent, whatever the earlier ones returned; the program's result
// is the status of its last request (waits are not requests). A step may ask to end the program
// when its read fails. Read-modify-write steps keep the value read in a latch, so a later step
// can write the same value again with other bits changed.
#pragma once

#include <array>
#include <span>

#include "driver/device/context.h"

enum class StepKind : UCHAR {
  kWrite8,        // WriteReg8 Reg <- Value
  kWrite16,       // WriteReg16 Reg <- Value
  kWriteWide8,    // WriteWideReg8 Reg <- Value
  kWriteWide16,   // WriteWideReg16 Reg <- Value
  kRead8,         // ReadReg8 Reg into the latch
  kModify8,       // ReadReg8 Reg, then WriteReg8 Reg <- (read & ~Clear) | Set
  kModify16,      // the same with ReadReg16 / WriteReg16
  kModifyWide16,  // the same with ReadWideReg16 / WriteWideReg16
  kWriteLatch16,  // WriteReg16 Reg <- (latch & ~Clear) | Set, without reading again
  kWait,          // a relative delay of Value milliseconds
  kSelectDevice,  // bridge register 0 <- Value: talk to another device on the bus
  kReselect,      // bridge register 0 <- low byte of SensorAddress
  kMcuVar,        // WriteMcuVar (Width, Driver, offset Reg, Value)
  kModeCommand,   // BridgeModeCommand value Value, index Reg
  kModifyWide8,   // the same with ReadWideReg8 / WriteWideReg8
  kVendorOut,     // VendorWrite request Width, value Value, index Reg: the whole 16-bit value
  kWaitTicks,     // a relative delay of Value units of 100 ns
};

struct Step {
  StepKind Kind;
  USHORT Reg;
  USHORT Value;
  USHORT Clear;
  USHORT Set;
  UCHAR Width;
  UCHAR Driver;
  bool EndIfReadFails;
};

constexpr Step Write8(USHORT reg, USHORT value) { return {StepKind::kWrite8, reg, value}; }
constexpr Step Write16(USHORT reg, USHORT value) { return {StepKind::kWrite16, reg, value}; }
constexpr Step WriteWide8(USHORT reg, USHORT value) {
  return {StepKind::kWriteWide8, reg, value};
}
constexpr Step WriteWide16(USHORT reg, USHORT value) {
  return {StepKind::kWriteWide16, reg, value};
}
constexpr Step Read8(USHORT reg) { return {StepKind::kRead8, reg}; }
constexpr Step Modify8(USHORT reg, USHORT clear, USHORT set) {
  return {StepKind::kModify8, reg, 0, clear, set};
}
constexpr Step Modify16(USHORT reg, USHORT clear, USHORT set) {
  return {StepKind::kModify16, reg, 0, clear, set};
}
constexpr Step ModifyWide16(USHORT reg, USHORT clear, USHORT set, bool endIfReadFails = false) {
  return {StepKind::kModifyWide16, reg, 0, clear, set, 0, 0, endIfReadFails};
}
constexpr Step WriteLatch16(USHORT reg, USHORT clear, USHORT set) {
  return {StepKind::kWriteLatch16, reg, 0, clear, set};
}
constexpr Step WaitMs(USHORT ms) { return {StepKind::kWait, 0, ms}; }
constexpr Step SelectDevice(UCHAR address) { return {StepKind::kSelectDevice, 0, address}; }
constexpr Step Reselect() { return {StepKind::kReselect}; }
constexpr Step McuVar(UCHAR width, UCHAR driver, USHORT offset, USHORT value) {
  return {StepKind::kMcuVar, offset, value, 0, 0, width, driver};
}
constexpr Step ModeCommand(USHORT value, USHORT index) {
  return {StepKind::kModeCommand, index, value};
}
constexpr Step ModifyWide8(USHORT reg, USHORT clear, USHORT set) {
  return {StepKind::kModifyWide8, reg, 0, clear, set};
}
constexpr Step VendorOut(UCHAR request, USHORT value, USHORT index) {
  return {StepKind::kVendorOut, index, value, 0, 0, request};
}
constexpr Step WaitTicks(USHORT ticks) { return {StepKind::kWaitTicks, 0, ticks}; }

// Runs `steps` in order; returns the status of the last request sent (success for none).
NTSTATUS RunProgram(CamDeviceContext* ctx, std::span<const Step> steps);

// A program assembled at run time (per picture size and rate) in fixed storage.
template <size_t N>
class StepList {
 public:
  constexpr StepList& Add(const Step& s) {
    steps_[count_++] = s;  // past the capacity: a compile error in constant evaluation
    return *this;
  }
  constexpr StepList& Add(std::span<const Step> list) {
    for (const Step& s : list) Add(s);
    return *this;
  }
  constexpr size_t Count() const { return count_; }
  constexpr std::span<const Step> Steps() const { return {steps_.data(), count_}; }

 private:
  std::array<Step, N> steps_{};
  size_t count_ = 0;
};
