// Frame start, the raw-frame hand-off and the converter table.
#pragma once

#include "driver/device/context.h"

constexpr USHORT kConverterSlots = 15;

// The slot of formats no converter serves: it refuses every frame.
constexpr USHORT kNoConverter = 0;

// Model 1's video decoder.
constexpr USHORT kDecoderRegInput = 0x02;   // low two bits select the input
constexpr USHORT kDecoderRegStatus = 0x1F;  // bit 7: signal locked
constexpr UCHAR kDecoderSignalLocked = 0x80;
constexpr USHORT kQuadInputs = 4;
constexpr USHORT kDecoderPollInterval = 20;  // frame starts skipped between two polls

// The converter for ctx's model, format and colour settings; kNoConverter when none serves it.
USHORT ChooseConverter(const CamDeviceContext* ctx);

// True when the converter of `index` works in RawBuffer / FieldBuffer.
bool ConverterNeedsWorkBuffers(USHORT index);

VOID NTAPI CamNewVideoFrameEx(PVOID DeviceContext, PVOID FrameContext, ULONG StreamNumber,
                              ULONG* FrameLength);
NTSTATUS NTAPI CamProcessRawVideoFrameEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                         PVOID FrameContext, PVOID FrameBuffer, ULONG FrameLength,
                                         PVOID RawFrameBuffer, ULONG RawFrameLength,
                                         ULONG NumberOfPackets, ULONG* BytesReturned,
                                         ULONG ActualRawFrameLength, ULONG StreamNumber);

// First-version callbacks.
VOID NTAPI CamNewVideoFrame(PVOID DeviceContext, PVOID FrameContext);
NTSTATUS NTAPI CamProcessRawVideoFrame(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                       PVOID FrameContext, PVOID FrameBuffer, ULONG FrameLength,
                                       PVOID RawFrameBuffer, ULONG RawFrameLength,
                                       ULONG NumberOfPackets, ULONG* BytesReturned);
