/*
 * Runs a register program step by step, sending each step to the register, bridge, microcontroller
 * or vendor helper its kind names, or waiting. The latch is shared across steps: read and modify
 * steps fill it, and kWriteLatch16 writes it again with new bits. Each request overwrites the
 * status, and only a kModifyWide16 step with EndIfReadFails can stop the program early.
 */
#include "driver/camera/program.h"

#include "driver/device/vendor.h"
#include "driver/platform/kernel.h"

namespace {

VOID DelayTicks(LONGLONG ticks) {
  LARGE_INTEGER interval;
  // A negative interval is relative, so the delay counts from now.
  interval.QuadPart = -ticks;  // relative, 100-ns units
  KeDelayExecutionThread(KernelMode, 0, &interval);
}

USHORT Apply(USHORT value, const Step& s) {
  // Clear bits are removed before Set bits are added: 0x1234 with Clear 0x00FF and Set 0x0042
  // gives 0x1242.
  return static_cast<USHORT>((value & ~s.Clear) | s.Set);
}

}  // namespace

NTSTATUS RunProgram(CamDeviceContext* ctx, std::span<const Step> steps) {
  NTSTATUS status = STATUS_SUCCESS;
  // Starts at 0, so a kWriteLatch16 before any read writes Set alone.
  USHORT latch = 0;
  for (const Step& s : steps) {
    switch (s.Kind) {
      case StepKind::kWrite8:
        status = WriteReg8(ctx, s.Reg, static_cast<UCHAR>(s.Value));
        break;
      case StepKind::kWrite16:
        status = WriteReg16(ctx, s.Reg, s.Value);
        break;
      case StepKind::kWriteWide8:
        status = WriteWideReg8(ctx, s.Reg, static_cast<UCHAR>(s.Value));
        break;
      case StepKind::kWriteWide16:
        status = WriteWideReg16(ctx, s.Reg, s.Value);
        break;
      case StepKind::kRead8:
      case StepKind::kModify8: {
        UCHAR byte = 0;
        status = ReadReg8(ctx, s.Reg, &byte);
        // kRead8 only fills the latch; its read status stands if no later request follows.
        latch = byte;
        if (s.Kind == StepKind::kModify8)
          status = WriteReg8(ctx, s.Reg, static_cast<UCHAR>(Apply(latch, s)));
        break;
      }
      case StepKind::kModify16:
        status = ReadReg16(ctx, s.Reg, &latch);
        status = WriteReg16(ctx, s.Reg, Apply(latch, s));
        break;
      case StepKind::kModifyWide16:
        status = ReadWideReg16(ctx, s.Reg, &latch);
        // The write is skipped and the read's failure becomes the program's result.
        if (!NT_SUCCESS(status) && s.EndIfReadFails) return status;
        status = WriteWideReg16(ctx, s.Reg, Apply(latch, s));
        break;
      case StepKind::kWriteLatch16:
        status = WriteReg16(ctx, s.Reg, Apply(latch, s));
        break;
      case StepKind::kWait:
        // Milliseconds become 100-ns units: 5 ms is 50000.
        DelayTicks(static_cast<LONGLONG>(s.Value) * 10000);
        break;
      case StepKind::kWaitTicks:
        DelayTicks(s.Value);
        break;
      case StepKind::kSelectDevice:
        status = WriteBridgeReg(ctx, kBridgeRegBusAddress, static_cast<UCHAR>(s.Value));
        break;
      case StepKind::kReselect:
        // Only the low byte of SensorAddress reaches the bridge.
        status = WriteBridgeReg(ctx, kBridgeRegBusAddress, static_cast<UCHAR>(ctx->SensorAddress));
        break;
      case StepKind::kMcuVar:
        status = WriteMcuVar(ctx, s.Width, s.Driver, s.Reg, s.Value);
        break;
      case StepKind::kModeCommand:
        status = BridgeModeCommand(ctx, s.Value, s.Reg);
        break;
      case StepKind::kModifyWide8: {
        UCHAR byte = 0;
        status = ReadWideReg8(ctx, s.Reg, &byte);
        latch = byte;
        status = WriteWideReg8(ctx, s.Reg, static_cast<UCHAR>(Apply(latch, s)));
        break;
      }
      case StepKind::kVendorOut:
        status = VendorWrite(ctx, s.Width, s.Value, s.Reg);
        break;
    }
  }
  // An empty program returns STATUS_SUCCESS.
  return status;
}
