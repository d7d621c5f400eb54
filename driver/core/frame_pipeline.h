// Frame start, the raw-frame hand-off and the converter table.
#pragma once

#include "driver/core/context.h"

constexpr USHORT kConverterSlots = 15;

// The converter for ctx's model, format and colour settings.
USHORT ChooseConverter(const CamDeviceContext* ctx);

// True when the converter of `index` works in RawBuffer / FieldBuffer.
bool ConverterNeedsWorkBuffers(USHORT index);

VOID CamNewVideoFrameEx(PVOID DeviceContext, PVOID FrameContext, ULONG StreamNumber,
                        ULONG* FrameLength);
NTSTATUS CamProcessRawVideoFrameEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                   PVOID FrameContext, PVOID FrameBuffer, ULONG FrameLength,
                                   PVOID RawFrameBuffer, ULONG RawFrameLength,
                                   ULONG NumberOfPackets, ULONG* BytesReturned,
                                   ULONG ActualRawFrameLength, ULONG StreamNumber);

// First-version callbacks.
VOID CamNewVideoFrame(PVOID DeviceContext, PVOID FrameContext);
NTSTATUS CamProcessRawVideoFrame(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                 PVOID FrameContext, PVOID FrameBuffer, ULONG FrameLength,
                                 PVOID RawFrameBuffer, ULONG RawFrameLength,
                                 ULONG NumberOfPackets, ULONG* BytesReturned);
