#include "driver/core/frame_pipeline.h"

namespace {

using Converter = PCAM_PROCESS_RAW_FRAME_ROUTINE_EX;

// Slots whose converter has not landed yet refuse every frame.
NTSTATUS RefuseFrame(PDEVICE_OBJECT, PVOID, PVOID, PVOID, ULONG, PVOID, ULONG, ULONG, ULONG*, ULONG,
                     ULONG) {
  return STATUS_CANCELLED;
}

// Pass-through clipped to the frame buffer.
NTSTATUS PassThroughClipped(PDEVICE_OBJECT, PVOID, PVOID, PVOID frame, ULONG frameLength,
                            PVOID raw, ULONG rawLength, ULONG, ULONG* bytesReturned, ULONG,
                            ULONG) {
  if (rawLength == 0 || frameLength == 0) return STATUS_CANCELLED;
  memcpy(frame, raw, rawLength < frameLength ? rawLength : frameLength);
  *bytesReturned = frameLength;
  return STATUS_SUCCESS;
}

// Pass-through of pictures the camera formats itself (MJPG, UYVY, RGB). Frames are held back
// while control application reprograms the camera. A raw frame longer than the frame buffer is
// refused: a cut-off picture is a broken one.
NTSTATUS PassThroughFormatted(PDEVICE_OBJECT, PVOID context, PVOID, PVOID frame,
                              ULONG frameLength, PVOID raw, ULONG rawLength, ULONG,
                              ULONG* bytesReturned, ULONG, ULONG) {
  const auto* ctx = static_cast<const CamDeviceContext*>(context);
  const uint64_t w = static_cast<uint64_t>(ctx->Width < 0 ? -int64_t{ctx->Width} : ctx->Width);
  const uint64_t h = static_cast<uint64_t>(ctx->Height < 0 ? -int64_t{ctx->Height} : ctx->Height);
  if (rawLength == 0 || frameLength < w * h * ctx->BytesPerPixel || ctx->CancelFrame != 0 ||
      rawLength > frameLength)
    return STATUS_CANCELLED;
  memcpy(frame, raw, rawLength);
  *bytesReturned = frameLength;
  return STATUS_SUCCESS;
}

// Pass-through of the raw length; a raw frame longer than the frame buffer is refused.
NTSTATUS PassThroughRaw(PDEVICE_OBJECT, PVOID, PVOID, PVOID frame, ULONG frameLength, PVOID raw,
                        ULONG rawLength, ULONG, ULONG* bytesReturned, ULONG, ULONG) {
  if (rawLength == 0 || frameLength == 0 || rawLength > frameLength) return STATUS_CANCELLED;
  memcpy(frame, raw, rawLength);
  *bytesReturned = rawLength;
  return STATUS_SUCCESS;
}

struct ConverterSlot {
  Converter convert;
  bool needsWorkBuffers;
};

constexpr ConverterSlot kConverterTable[kConverterSlots] = {
    {RefuseFrame, false},          // 0: never chosen
    {RefuseFrame, false},          // 1: never chosen
    {RefuseFrame, true},           // 2: Bayer colour
    {RefuseFrame, true},           // 3: Bayer colour
    {RefuseFrame, true},           // 4: Bayer shown as grey
    {RefuseFrame, true},           // 5: Bayer shown as grey
    {RefuseFrame, true},           // 6: subsampled Bayer
    {RefuseFrame, true},           // 7: subsampled Bayer with tone curve
    {RefuseFrame, true},           // 8: analogue video, packed YUV
    {RefuseFrame, true},           // 9: analogue video, RGB24
    {RefuseFrame, true},           // 10: analogue video, wide grey
    {RefuseFrame, true},           // 11: interlaced CCD
    {PassThroughClipped, false},   // 12
    {PassThroughFormatted, false}, // 13
    {PassThroughRaw, false},       // 14
};

NTSTATUS HandOff(CamDeviceContext* ctx, PDEVICE_OBJECT bus, PVOID frameContext, PVOID frame,
                 ULONG frameLength, PVOID raw, ULONG rawLength, ULONG packets,
                 ULONG* bytesReturned, ULONG actualRawLength, ULONG stream) {
  const USHORT index = ctx->ConverterIndex;
  if (index >= kConverterSlots) return STATUS_CANCELLED;
  const ConverterSlot& slot = kConverterTable[index];
  // A work buffer whose allocation failed must never reach a converter.
  if (slot.needsWorkBuffers && (ctx->RawBuffer == nullptr || ctx->FieldBuffer == nullptr))
    return STATUS_CANCELLED;
  return slot.convert(bus, ctx, frameContext, frame, frameLength, raw, rawLength, packets,
                      bytesReturned, actualRawLength, stream);
}

}  // namespace

// Until the converter rule lands every format is passed through, clipped to the frame buffer.
USHORT ChooseConverter(const CamDeviceContext*) { return 12; }

bool ConverterNeedsWorkBuffers(USHORT index) {
  return index < kConverterSlots && kConverterTable[index].needsWorkBuffers;
}

VOID CamNewVideoFrameEx(PVOID, PVOID, ULONG, ULONG*) {}

NTSTATUS CamProcessRawVideoFrameEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                   PVOID FrameContext, PVOID FrameBuffer, ULONG FrameLength,
                                   PVOID RawFrameBuffer, ULONG RawFrameLength,
                                   ULONG NumberOfPackets, ULONG* BytesReturned,
                                   ULONG ActualRawFrameLength, ULONG StreamNumber) {
  if (RawFrameLength == 0 || FrameLength == 0) return STATUS_CANCELLED;
  return HandOff(static_cast<CamDeviceContext*>(DeviceContext), BusDeviceObject, FrameContext,
                 FrameBuffer, FrameLength, RawFrameBuffer, RawFrameLength, NumberOfPackets,
                 BytesReturned, ActualRawFrameLength, StreamNumber);
}

VOID CamNewVideoFrame(PVOID, PVOID) {}

NTSTATUS CamProcessRawVideoFrame(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                 PVOID FrameContext, PVOID FrameBuffer, ULONG FrameLength,
                                 PVOID RawFrameBuffer, ULONG RawFrameLength,
                                 ULONG NumberOfPackets, ULONG* BytesReturned) {
  auto* ctx = static_cast<CamDeviceContext*>(DeviceContext);
  if (ctx->Model == 27 && ctx->VideoValid == 0) return STATUS_CANCELLED;
  return HandOff(ctx, BusDeviceObject, FrameContext, FrameBuffer, FrameLength, RawFrameBuffer,
                 RawFrameLength, NumberOfPackets, BytesReturned, 0, 0);
}
