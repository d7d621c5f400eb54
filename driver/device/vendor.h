// The bridge's vendor-command channel: every register access to the bridge or to the device
// behind it is one vendor control request on the default pipe. Each operation returns the
// status of the last request it issued. Reads clear their output first, so a failed or silent
// read yields 0.
#pragma once

#include "driver/device/context.h"

// Request codes.
enum VendorRequest : UCHAR {
  kReqReadBridgeId = 0x81,
  kReqWriteBridge = 0x0A,
  kReqReadBridge = 0x0B,
  kReqWriteReg8 = 0x02,
  kReqReadReg8 = 0x03,
  kReqWriteReg16 = 0x22,
  kReqReadReg16 = 0x23,
  kReqWriteWideReg8 = 0x32,
  kReqReadWideReg8 = 0x33,
  kReqWriteWideReg16 = 0x42,
  kReqReadWideReg16 = 0x43,
  kReqBridgeMode = 0x06,
  kReqBridgeStatus = 0x09,
  kReqBridgeOutput = 0x16,
};

// Bridge registers.
constexpr USHORT kBridgeRegBusAddress = 0;
constexpr USHORT kBridgeRegRelease = 2;
constexpr USHORT kBridgeRegRunControl = 15;

// Values of the run-control register.
constexpr UCHAR kRunControlReset1 = 1;
constexpr UCHAR kRunControlReset3 = 3;
constexpr UCHAR kRunControlReleased = 21;
constexpr UCHAR kRunControlStart = 31;
constexpr UCHAR kRunControlStop = 29;

// Microcontroller variable access registers (sensor page 1).
constexpr USHORT kRegPage = 0xF0;
constexpr USHORT kRegMcuAddress = 0xC6;
constexpr USHORT kRegMcuData = 0xC8;

// One out request with no data stage, and one in request of `length` bytes (1 or 2) into
// `buffer`, which is cleared first.
NTSTATUS VendorWrite(CamDeviceContext* ctx, UCHAR request, USHORT value, USHORT index);
NTSTATUS VendorRead(CamDeviceContext* ctx, UCHAR request, USHORT value, USHORT index, UCHAR* buffer,
                    ULONG length);

NTSTATUS WriteBridgeReg(CamDeviceContext* ctx, USHORT reg, UCHAR value);
// `length` is the number of bytes the request asks for (1, or 2 where a caller needs it).
NTSTATUS ReadBridgeReg(CamDeviceContext* ctx, USHORT reg, UCHAR* value, ULONG length = 1);
NTSTATUS SelectSensor(CamDeviceContext* ctx, USHORT address);
NTSTATUS ResetBridge(CamDeviceContext* ctx);

NTSTATUS WriteReg8(CamDeviceContext* ctx, USHORT reg, UCHAR value);
NTSTATUS ReadReg8(CamDeviceContext* ctx, USHORT reg, UCHAR* value);
NTSTATUS WriteReg16(CamDeviceContext* ctx, USHORT reg, USHORT value);
NTSTATUS ReadReg16(CamDeviceContext* ctx, USHORT reg, USHORT* value);
NTSTATUS WriteWideReg8(CamDeviceContext* ctx, USHORT reg, UCHAR value);
NTSTATUS ReadWideReg8(CamDeviceContext* ctx, USHORT reg, UCHAR* value);
NTSTATUS WriteWideReg16(CamDeviceContext* ctx, USHORT reg, USHORT value);
NTSTATUS ReadWideReg16(CamDeviceContext* ctx, USHORT reg, USHORT* value);
NTSTATUS ReadBridgeId(CamDeviceContext* ctx, USHORT* id);

NTSTATUS BridgeModeCommand(CamDeviceContext* ctx, USHORT value, USHORT index);
NTSTATUS ReadBridgeStatus(CamDeviceContext* ctx, UCHAR* value);
NTSTATUS BridgeOutputCommand(CamDeviceContext* ctx, USHORT data, USHORT index);

// The 16-bit address of a microcontroller variable: bit 15 marks an 8-bit variable; driver 255
// takes the offset as a physical address, any other driver 0x2000 + driver * 256 + offset.
constexpr USHORT McuVarAddress(ULONG width, ULONG driver, ULONG offset) {
  const ULONG widthBit = width == 8 ? 0x8000u : 0u;
  const ULONG base = driver == 255 ? offset : 0x2000u + driver * 256u + offset;
  return static_cast<USHORT>(base + widthBit);
}

NTSTATUS WriteMcuVar(CamDeviceContext* ctx, ULONG width, ULONG driver, ULONG offset, USHORT data);
NTSTATUS ReadMcuVar(CamDeviceContext* ctx, ULONG width, ULONG driver, ULONG offset, USHORT* value);
