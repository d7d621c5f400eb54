/*
 * Turns the camera-class library's vendor control command into typed register accessors for the
 * bridge, the device behind it and that device's microcontroller variables. Writes carry the value
 * in the request's value field with no data stage, while reads go through VendorRead into a
 * cleared buffer. The plain 8-bit and 16-bit register forms send only the low byte of the register
 * number, and the wide forms send it whole. SelectSensor records SensorAddress in the context, and
 * ResetBridge later writes that stored address back to the bridge.
 */
#include "driver/device/vendor.h"

#include "driver/platform/kernel.h"

namespace {

void Delay100Ms() {
  LARGE_INTEGER interval;
  // The negative value makes the wait relative to now rather than an absolute time.
  interval.QuadPart = -1000000;  // 100 ms
  KeDelayExecutionThread(KernelMode, 0, &interval);
}

}  // namespace

// The length stays 0 and the direction argument is 0, so nothing is sent or received beyond the
// setup packet that carries value and index.
NTSTATUS VendorWrite(CamDeviceContext* ctx, UCHAR request, USHORT value, USHORT index) {
  ULONG length = 0;
  return USBCAMD_ControlVendorCommand(ctx, request, value, index, nullptr, &length, 0, nullptr,
                                      nullptr);
}

// transferred starts at the requested length and is passed by address, so the library can report
// the count it moved; the direction argument of 1 asks for data from the device.
NTSTATUS VendorRead(CamDeviceContext* ctx, UCHAR request, USHORT value, USHORT index, UCHAR* buffer,
                    ULONG length) {
  memset(buffer, 0, length);
  ULONG transferred = length;
  return USBCAMD_ControlVendorCommand(ctx, request, value, index, buffer, &transferred, 1, nullptr,
                                      nullptr);
}

namespace {

NTSTATUS Read8(CamDeviceContext* ctx, UCHAR request, USHORT index, UCHAR* value) {
  return VendorRead(ctx, request, 0, index, value, 1);
}

// The two bytes are combined little-endian: received bytes {0x34, 0x12} give 0x1234. The value is
// stored whatever the status.
NTSTATUS Read16(CamDeviceContext* ctx, UCHAR request, USHORT index, USHORT* value) {
  UCHAR bytes[2];
  const NTSTATUS status = VendorRead(ctx, request, 0, index, bytes, 2);
  *value = static_cast<USHORT>(bytes[0] | bytes[1] << 8);
  return status;
}

}  // namespace

NTSTATUS WriteBridgeReg(CamDeviceContext* ctx, USHORT reg, UCHAR value) {
  return VendorWrite(ctx, kReqWriteBridge, value, reg);
}

NTSTATUS ReadBridgeReg(CamDeviceContext* ctx, USHORT reg, UCHAR* value, ULONG length) {
  UCHAR bytes[2];
  // Asks for two bytes only when length is at least 2, otherwise one; either way only the first
  // byte reaches value.
  const ULONG n = length >= 2 ? 2 : 1;
  const NTSTATUS status = VendorRead(ctx, kReqReadBridge, 0, reg, bytes, n);
  *value = bytes[0];
  return status;
}

NTSTATUS SelectSensor(CamDeviceContext* ctx, USHORT address) {
  NTSTATUS status = WriteBridgeReg(ctx, kBridgeRegBusAddress, static_cast<UCHAR>(address));
  if (!NT_SUCCESS(status)) return status;
  // Stored after a successful write but before the read-back, so ResetBridge reuses this address
  // even when the echo read fails; only the read's status is returned.
  ctx->SensorAddress = address;
  UCHAR echo;
  return ReadBridgeReg(ctx, kBridgeRegBusAddress, &echo);
}

NTSTATUS ResetBridge(CamDeviceContext* ctx) {
  // The run-control register is pulsed 1, 3, 1 with a 100 ms pause after the first write; any
  // failed request ends the sequence with its status.
  NTSTATUS status = WriteBridgeReg(ctx, kBridgeRegRunControl, kRunControlReset1);
  if (!NT_SUCCESS(status)) return status;
  Delay100Ms();
  status = WriteBridgeReg(ctx, kBridgeRegRunControl, kRunControlReset3);
  if (!NT_SUCCESS(status)) return status;
  status = WriteBridgeReg(ctx, kBridgeRegRunControl, kRunControlReset1);
  if (!NT_SUCCESS(status)) return status;

  const UCHAR address = static_cast<UCHAR>(ctx->SensorAddress);
  status = WriteBridgeReg(ctx, kBridgeRegBusAddress, address);
  if (!NT_SUCCESS(status)) return status;
  UCHAR echo;
  status = ReadBridgeReg(ctx, kBridgeRegBusAddress, &echo);
  if (!NT_SUCCESS(status)) return status;
  // A device that does not echo its address leaves the bridge held in reset.
  if (echo != address) return STATUS_SUCCESS;

  // Reached only on a matching echo: the release register is set, then after another 100 ms the
  // released run state is written.
  status = WriteBridgeReg(ctx, kBridgeRegRelease, 1);
  if (!NT_SUCCESS(status)) return status;
  Delay100Ms();
  return WriteBridgeReg(ctx, kBridgeRegRunControl, kRunControlReleased);
}

NTSTATUS WriteReg8(CamDeviceContext* ctx, USHORT reg, UCHAR value) {
  // Only the low byte of reg is sent, so register 0x1F0 goes out as 0xF0; the wide variants keep
  // all 16 bits.
  return VendorWrite(ctx, kReqWriteReg8, value, reg & 0xFF);
}
NTSTATUS ReadReg8(CamDeviceContext* ctx, USHORT reg, UCHAR* value) {
  return Read8(ctx, kReqReadReg8, reg & 0xFF, value);
}
NTSTATUS WriteReg16(CamDeviceContext* ctx, USHORT reg, USHORT value) {
  return VendorWrite(ctx, kReqWriteReg16, value, reg & 0xFF);
}
NTSTATUS ReadReg16(CamDeviceContext* ctx, USHORT reg, USHORT* value) {
  return Read16(ctx, kReqReadReg16, reg & 0xFF, value);
}
NTSTATUS WriteWideReg8(CamDeviceContext* ctx, USHORT reg, UCHAR value) {
  return VendorWrite(ctx, kReqWriteWideReg8, value, reg);
}
NTSTATUS ReadWideReg8(CamDeviceContext* ctx, USHORT reg, UCHAR* value) {
  return Read8(ctx, kReqReadWideReg8, reg, value);
}
NTSTATUS WriteWideReg16(CamDeviceContext* ctx, USHORT reg, USHORT value) {
  return VendorWrite(ctx, kReqWriteWideReg16, value, reg);
}
NTSTATUS ReadWideReg16(CamDeviceContext* ctx, USHORT reg, USHORT* value) {
  return Read16(ctx, kReqReadWideReg16, reg, value);
}
NTSTATUS ReadBridgeId(CamDeviceContext* ctx, USHORT* id) {
  return Read16(ctx, kReqReadBridgeId, 0, id);
}

NTSTATUS BridgeModeCommand(CamDeviceContext* ctx, USHORT value, USHORT index) {
  return VendorWrite(ctx, kReqBridgeMode, value, index);
}
NTSTATUS ReadBridgeStatus(CamDeviceContext* ctx, UCHAR* value) {
  return Read8(ctx, kReqBridgeStatus, 9, value);
}
NTSTATUS BridgeOutputCommand(CamDeviceContext* ctx, USHORT data, USHORT index) {
  return VendorWrite(ctx, kReqBridgeOutput, data, index);
}

// Saves the current page, switches to page 1 where the address and data registers live, writes the
// variable, then restores the saved page. Width 16, driver 1, offset 4 addresses 0x2104; width 8
// gives 0xA104.
NTSTATUS WriteMcuVar(CamDeviceContext* ctx, ULONG width, ULONG driver, ULONG offset, USHORT data) {
  USHORT page;
  ReadReg16(ctx, kRegPage, &page);
  WriteReg16(ctx, kRegPage, 1);
  WriteReg16(ctx, kRegMcuAddress, McuVarAddress(width, driver, offset));
  WriteReg16(ctx, kRegMcuData, data);
  return WriteReg16(ctx, kRegPage, page);
}

// Same page save, select and restore as WriteMcuVar, with the data register read while page 1 is
// selected.
NTSTATUS ReadMcuVar(CamDeviceContext* ctx, ULONG width, ULONG driver, ULONG offset,
                    USHORT* value) {
  USHORT page;
  ReadReg16(ctx, kRegPage, &page);
  WriteReg16(ctx, kRegPage, 1);
  WriteReg16(ctx, kRegMcuAddress, McuVarAddress(width, driver, offset));
  ReadReg16(ctx, kRegMcuData, value);
  return WriteReg16(ctx, kRegPage, page);
}
