// Frame start, the raw-frame hand-off and the converter table.
#pragma once

#include "driver/device/context.h"

// The converter table's slots; ConverterIndex holds one. Slots that differ only by "Curve" hold
// the same converter: the curve slot is chosen when Gamma is set.
enum ConverterSlot : USHORT {
  kNoConverter = 0,  // formats no converter serves: refuses every frame
  kUnusedSlot = 1,   // never chosen: refuses every frame
  kBayerColour = 2,
  kBayerColourCurve = 3,
  kBayerGrey = 4,  // Bayer shown as grey
  kBayerGreyCurve = 5,
  kSubsampled = 6,
  kSubsampledCurve = 7,  // with the tone curve
  kAnalogueYuv = 8,      // analogue video, packed YUV with the quad view
  kAnalogueRgb = 9,
  kAnalogueWideGrey = 10,
  kInterlacedCcd = 11,
  kPassThroughClipped = 12,    // clipped to the frame buffer
  kPassThroughFormatted = 13,  // pictures the camera formats itself
  kPassThroughRaw = 14,        // the raw length
  kConverterSlots = 15
};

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
