#include "driver/pipeline/frame_pipeline.h"

#include "driver/device/models.h"
#include "driver/device/vendor.h"
#include "driver/frames/analogue.h"
#include "driver/frames/bayer.h"
#include "driver/frames/ccd.h"
#include "driver/frames/grey.h"
#include "driver/frames/pixel.h"
#include "driver/frames/subsampled.h"

namespace {

// The raw-frame callback's parameters; an internal call, in the host's own convention.
using Converter = NTSTATUS (*)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                               PVOID FrameContext, PVOID FrameBuffer, ULONG FrameLength,
                               PVOID RawFrameBuffer, ULONG RawFrameLength, ULONG NumberOfPackets,
                               ULONG* BytesReturned, ULONG ActualRawFrameLength,
                               ULONG StreamNumber);

// Formats no converter serves refuse every frame.
NTSTATUS RefuseFrame(PDEVICE_OBJECT, PVOID, PVOID, PVOID, ULONG, PVOID, ULONG, ULONG, ULONG*, ULONG,
                     ULONG) {
  return STATUS_CANCELLED;
}

// Pass-through clipped to the frame buffer.
NTSTATUS PassThroughClipped(PDEVICE_OBJECT, PVOID, PVOID, PVOID frame, ULONG frameLength, PVOID raw,
                            ULONG rawLength, ULONG, ULONG* bytesReturned, ULONG, ULONG) {
  if (rawLength == 0 || frameLength == 0) return STATUS_CANCELLED;
  memcpy(frame, raw, rawLength < frameLength ? rawLength : frameLength);
  *bytesReturned = frameLength;
  return STATUS_SUCCESS;
}

// Pass-through of pictures the camera formats itself (MJPG, UYVY, RGB). Frames are held back
// while control application reprograms the camera. A raw frame longer than the frame buffer is
// refused: a cut-off picture is a broken one.
NTSTATUS PassThroughFormatted(PDEVICE_OBJECT, PVOID context, PVOID, PVOID frame, ULONG frameLength,
                              PVOID raw, ULONG rawLength, ULONG, ULONG* bytesReturned, ULONG,
                              ULONG) {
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

using vidrel::Magnitude;

// Frames after a window move (Pan and Tilt set DropCount) are still settling: the full-frame
// converters drop them and count down, as the subsampled ones do. Without this a colour or grey
// picture would keep DropCount set until capture restarts, and every later pan or tilt would be
// ignored.
bool Settling(CamDeviceContext* ctx) {
  if (ctx->DropCount == 0) return false;
  --ctx->DropCount;
  return true;
}

// Bayer colour (kBayerColour and kBayerColourCurve): the converter reads the format, the image
// settings and the coefficients the control handlers derived, and works in RawBuffer.
NTSTATUS BayerColour(PDEVICE_OBJECT, PVOID context, PVOID, PVOID frame, ULONG frameLength,
                     PVOID raw, ULONG rawLength, ULONG, ULONG* bytesReturned, ULONG, ULONG) {
  if (Settling(static_cast<CamDeviceContext*>(context))) return STATUS_CANCELLED;
  const auto* ctx = static_cast<const CamDeviceContext*>(context);
  const ControlSettings& s = ctx->Settings;
  const ConverterState& k = ctx->Converter;
  vidrel::BayerParams p;
  p.Width = Magnitude(ctx->Width);
  p.Height = Magnitude(ctx->Height);
  p.FrameOffset = ctx->FrameOffset;
  p.BytesPerPixel = ctx->BytesPerPixel;
  p.Sharpness = s.Sharpness;
  p.Gamma = s.Gamma;
  p.Brightness = s.Brightness;
  p.Contrast = s.Contrast;
  p.IdentityCurve = ctx->Model == kModelSensor44 || ctx->Model == kModelSensor5620;
  p.WhiteBalanceOffsets = ctx->Model == kModelSensor2710 && (s.WhiteBalanceFlag & 1) != 0;
  p.GainGreen = s.GainGreen;
  p.WhiteBalance = s.WhiteBalance;
  p.Hue = s.Hue;
  p.Sharpen = vidrel::SharpenCoeffs{k.K0, k.K1, k.K2, k.K3};
  p.Saturation = vidrel::SaturationCoeffs{k.M, k.c77, k.c150, k.c29};
  return vidrel::ConvertBayerColour(p, static_cast<const uint8_t*>(raw), rawLength, ctx->RawBuffer,
                                    kRawBufferSize, static_cast<uint8_t*>(frame), frameLength,
                                    bytesReturned);
}

// Grey (kBayerGrey and kBayerGreyCurve): the Bayer sensors with colour off, and the grey sensor
// always.
NTSTATUS Grey(PDEVICE_OBJECT, PVOID context, PVOID, PVOID frame, ULONG frameLength, PVOID raw,
              ULONG rawLength, ULONG, ULONG* bytesReturned, ULONG, ULONG) {
  if (Settling(static_cast<CamDeviceContext*>(context))) return STATUS_CANCELLED;
  const auto* ctx = static_cast<const CamDeviceContext*>(context);
  const ControlSettings& s = ctx->Settings;
  const ConverterState& k = ctx->Converter;
  vidrel::GreyParams p;
  p.Width = Magnitude(ctx->Width);
  p.Height = Magnitude(ctx->Height);
  p.BytesPerPixel = ctx->BytesPerPixel;
  p.Sharpness = s.Sharpness;
  p.Gamma = s.Gamma;
  p.Brightness = s.Brightness;
  p.Contrast = s.Contrast;
  p.Sharpen = vidrel::SharpenCoeffs{k.K0, k.K1, k.K2, k.K3};
  return vidrel::ConvertGreyBayer(p, static_cast<const uint8_t*>(raw), rawLength, ctx->RawBuffer,
                                  kRawBufferSize, static_cast<uint8_t*>(frame), frameLength,
                                  bytesReturned);
}

// Subsampled Bayer (kSubsampled, and kSubsampledCurve with the tone curve); they count DropCount
// down.
template <bool kToneCurve>
NTSTATUS Subsampled(PDEVICE_OBJECT, PVOID context, PVOID, PVOID frame, ULONG frameLength, PVOID raw,
                    ULONG rawLength, ULONG, ULONG* bytesReturned, ULONG, ULONG) {
  auto* ctx = static_cast<CamDeviceContext*>(context);
  const ControlSettings& s = ctx->Settings;
  const ConverterState& k = ctx->Converter;
  vidrel::SubsampledParams p;
  p.Width = Magnitude(ctx->Width);
  p.Height = Magnitude(ctx->Height);
  p.BytesPerPixel = ctx->BytesPerPixel;
  p.ToneCurve = kToneCurve;
  p.Sharpness = s.Sharpness;
  p.Gamma = s.Gamma;
  p.Brightness = s.Brightness;
  p.Contrast = s.Contrast;
  p.ColorEnable = s.ColorEnable;
  p.Zoom = s.Zoom;
  p.PanOffset = k.PanOffset;
  p.Sharpen = vidrel::SharpenCoeffs{k.K0, k.K1, k.K2, k.K3};
  p.Saturation = vidrel::SaturationCoeffs{k.M, k.c77, k.c150, k.c29};
  return vidrel::ConvertSubsampled(p, static_cast<const uint8_t*>(raw), rawLength, ctx->RawBuffer,
                                   kRawBufferSize, static_cast<uint8_t*>(frame), frameLength,
                                   &ctx->DropCount, bytesReturned);
}

vidrel::AnalogueParams AnalogueParamsOf(const CamDeviceContext* ctx) {
  vidrel::AnalogueParams p;
  p.Width = Magnitude(ctx->Width);
  p.Height = Magnitude(ctx->Height);
  p.BytesPerPixel = ctx->BytesPerPixel;
  p.VideoValid = ctx->VideoValid != 0;
  p.InputIndex = ctx->InputIndex;
  p.DropCount = ctx->DropCount;
  p.Brightness = ctx->Settings.Brightness;
  p.DecoderBridge = ctx->DecoderBridge;
  return p;
}

vidrel::AnalogueBuffers AnalogueBuffersOf(const CamDeviceContext* ctx) {
  return {ctx->RawBuffer, kRawBufferSize, ctx->FieldBuffer, kFieldBufferSize};
}

// Analogue video (kAnalogueYuv, kAnalogueRgb, kAnalogueWideGrey): packed YUV with the quad view,
// RGB24, the wide grey picture.
NTSTATUS AnalogueYuv(PDEVICE_OBJECT, PVOID context, PVOID, PVOID frame, ULONG frameLength,
                     PVOID raw, ULONG rawLength, ULONG, ULONG* bytesReturned, ULONG, ULONG) {
  auto* ctx = static_cast<CamDeviceContext*>(context);
  return vidrel::ConvertAnalogueYuv(
      AnalogueParamsOf(ctx), AnalogueBuffersOf(ctx), static_cast<const uint8_t*>(raw), rawLength,
      static_cast<uint8_t*>(frame), frameLength, &ctx->FrameComplete, bytesReturned);
}

NTSTATUS AnalogueRgb(PDEVICE_OBJECT, PVOID context, PVOID, PVOID frame, ULONG frameLength,
                     PVOID raw, ULONG rawLength, ULONG, ULONG* bytesReturned, ULONG, ULONG) {
  const auto* ctx = static_cast<const CamDeviceContext*>(context);
  return vidrel::ConvertAnalogueRgb(AnalogueParamsOf(ctx), AnalogueBuffersOf(ctx),
                                    static_cast<const uint8_t*>(raw), rawLength,
                                    static_cast<uint8_t*>(frame), frameLength, bytesReturned);
}

NTSTATUS AnalogueWideGrey(PDEVICE_OBJECT, PVOID context, PVOID, PVOID frame, ULONG frameLength,
                          PVOID raw, ULONG rawLength, ULONG, ULONG* bytesReturned, ULONG, ULONG) {
  const auto* ctx = static_cast<const CamDeviceContext*>(context);
  return vidrel::ConvertAnalogueWideGrey(AnalogueParamsOf(ctx), AnalogueBuffersOf(ctx),
                                         static_cast<const uint8_t*>(raw), rawLength,
                                         static_cast<uint8_t*>(frame), frameLength, bytesReturned);
}

// Interlaced CCD (kInterlacedCcd): Width and Height are the sensor's field geometry
// (video_mode.cpp).
NTSTATUS InterlacedCcd(PDEVICE_OBJECT, PVOID context, PVOID, PVOID frame, ULONG frameLength,
                       PVOID raw, ULONG rawLength, ULONG, ULONG* bytesReturned, ULONG, ULONG) {
  const auto* ctx = static_cast<const CamDeviceContext*>(context);
  vidrel::CcdParams p;
  p.Width = Magnitude(ctx->Width);
  p.Height = Magnitude(ctx->Height);
  p.BytesPerPixel = ctx->BytesPerPixel;
  p.Exposure = ctx->Settings.Exposure;
  p.Brightness = ctx->Settings.Brightness;
  p.Contrast = ctx->Settings.Contrast;
  return vidrel::ConvertInterlacedCcd(p, static_cast<const uint8_t*>(raw), rawLength,
                                      ctx->RawBuffer, kRawBufferSize, static_cast<uint8_t*>(frame),
                                      frameLength, bytesReturned);
}

struct ConverterEntry {
  Converter convert;
  bool needsWorkBuffers;
};

constexpr ConverterEntry kConverterTable[] = {
    {RefuseFrame, false},           // kNoConverter
    {RefuseFrame, false},           // kUnusedSlot
    {BayerColour, true},            // kBayerColour
    {BayerColour, true},            // kBayerColourCurve
    {Grey, true},                   // kBayerGrey
    {Grey, true},                   // kBayerGreyCurve
    {Subsampled<false>, true},      // kSubsampled
    {Subsampled<true>, true},       // kSubsampledCurve
    {AnalogueYuv, true},            // kAnalogueYuv
    {AnalogueRgb, true},            // kAnalogueRgb
    {AnalogueWideGrey, true},       // kAnalogueWideGrey
    {InterlacedCcd, true},          // kInterlacedCcd
    {PassThroughClipped, false},    // kPassThroughClipped
    {PassThroughFormatted, false},  // kPassThroughFormatted
    {PassThroughRaw, false},        // kPassThroughRaw
};
static_assert(std::size(kConverterTable) == kConverterSlots);

NTSTATUS HandOff(CamDeviceContext* ctx, PDEVICE_OBJECT bus, PVOID frameContext, PVOID frame,
                 ULONG frameLength, PVOID raw, ULONG rawLength, ULONG packets, ULONG* bytesReturned,
                 ULONG actualRawLength, ULONG stream) {
  const USHORT index = ctx->ConverterIndex;
  if (index >= kConverterSlots) return STATUS_CANCELLED;
  const ConverterEntry& slot = kConverterTable[index];
  // A work buffer whose allocation failed must never reach a converter.
  if (slot.needsWorkBuffers && (ctx->RawBuffer == nullptr || ctx->FieldBuffer == nullptr))
    return STATUS_CANCELLED;
  return slot.convert(bus, ctx, frameContext, frame, frameLength, raw, rawLength, packets,
                      bytesReturned, actualRawLength, stream);
}

// ---- The converter rules (device/models.h names each model's): the slot for the negotiated
// format and the colour settings, kNoConverter when none serves it.

bool ColourOn(const CamDeviceContext* ctx) {
  return ctx->Settings.ColorEnable != 0;
}
bool CurveOn(const CamDeviceContext* ctx) {
  return ctx->Settings.Gamma != 0;
}
ConverterSlot BayerSlot(const CamDeviceContext* ctx, bool curveSlot) {
  if (ColourOn(ctx)) return curveSlot ? kBayerColourCurve : kBayerColour;
  return curveSlot ? kBayerGreyCurve : kBayerGrey;
}
ConverterSlot SubsampledSlot(bool curveSlot) {
  return curveSlot ? kSubsampledCurve : kSubsampled;
}
bool SubsampledWidth320(const CamDeviceContext* ctx) {
  const uint32_t w = Magnitude(ctx->Width);
  return w == 320 || w == 640;
}

USHORT NoConverterRule(const CamDeviceContext*) {
  return kNoConverter;
}
USHORT PassThroughClippedRule(const CamDeviceContext*) {
  return kPassThroughClipped;
}
USHORT DecoderRule(const CamDeviceContext* ctx) {
  if (Magnitude(ctx->Width) > 1000 && ctx->Compression != kFourCCUYVY) return kAnalogueWideGrey;
  if (ctx->BitCount == 16) return kAnalogueYuv;
  if (ctx->BitCount == 24) return kAnalogueRgb;
  return kNoConverter;
}
USHORT BayerRule(const CamDeviceContext* ctx) {
  return BayerSlot(ctx, false);
}
USHORT BayerCurveRule(const CamDeviceContext* ctx) {
  return BayerSlot(ctx, CurveOn(ctx));
}
USHORT BayerOrUyvyRule(const CamDeviceContext* ctx) {
  // The camera's own UYVY (2 bytes per pixel) is passed through: the Bayer and grey converters
  // write 3-byte pixels and would not fit its frame buffer.
  if (ctx->Compression == kFourCCUYVY) return kPassThroughFormatted;
  return BayerSlot(ctx, false);
}
USHORT Subsampled256Rule(const CamDeviceContext* ctx) {
  const uint32_t w = Magnitude(ctx->Width);
  if (w == 256 || w == 512) return SubsampledSlot(CurveOn(ctx));
  return BayerSlot(ctx, CurveOn(ctx));
}
USHORT Subsampled320CurveRule(const CamDeviceContext* ctx) {
  if (SubsampledWidth320(ctx)) return SubsampledSlot(CurveOn(ctx));
  return BayerSlot(ctx, CurveOn(ctx));
}
USHORT Subsampled320Rule(const CamDeviceContext* ctx) {
  if (SubsampledWidth320(ctx)) return kSubsampled;
  return BayerSlot(ctx, false);
}
USHORT CcdRule(const CamDeviceContext* ctx) {
  return ctx->BitCount == 24 ? kInterlacedCcd : kPassThroughRaw;
}
USHORT McuRule(const CamDeviceContext* ctx) {
  if (ctx->Compression == kFourCCMJPG || ctx->Compression == kFourCCUYVY || ctx->Compression == 0)
    return kPassThroughFormatted;
  return kNoConverter;
}
USHORT FormattedRule(const CamDeviceContext*) {
  return kPassThroughFormatted;
}
USHORT GreyRule(const CamDeviceContext* ctx) {
  return CurveOn(ctx) ? kBayerGreyCurve : kBayerGrey;
}

// Indexed by ConverterRule.
constexpr USHORT (*kConverterRules[])(const CamDeviceContext*) = {
    NoConverterRule,         // kNone
    PassThroughClippedRule,  // kPassThroughClipped
    DecoderRule,             // kDecoder
    BayerRule,               // kBayer
    BayerCurveRule,          // kBayerCurve
    BayerOrUyvyRule,         // kBayerOrUyvy
    Subsampled256Rule,       // kSubsampled256
    Subsampled320CurveRule,  // kSubsampled320Curve
    Subsampled320Rule,       // kSubsampled320
    CcdRule,                 // kCcd
    McuRule,                 // kMcu
    FormattedRule,           // kFormatted
    GreyRule,                // kGrey
};
static_assert(std::size(kConverterRules) == Index(ConverterRule::kCount));

}  // namespace

USHORT ChooseConverter(const CamDeviceContext* ctx) {
  const ConverterRule rule = ModelOf(ctx->Model).Converter;
  return kConverterRules[Index(rule)](ctx);
}

bool ConverterNeedsWorkBuffers(USHORT index) {
  return index < kConverterSlots && kConverterTable[index].needsWorkBuffers;
}

// Only the analogue video camera (model 1) does anything at frame start. In the quad view
// (wide packed-YUV picture) it reads the decoder's lock bit on every frame and, once the frames
// to drop have gone, moves on to the next input when there is no signal or the current input's
// picture is complete; its other formats poll the lock bit on every 21st frame start.
// Register failures are ignored: a failed read leaves 0, which reads as no signal.
VOID NTAPI CamNewVideoFrameEx(PVOID DeviceContext, PVOID, ULONG, ULONG*) {
  auto* ctx = static_cast<CamDeviceContext*>(DeviceContext);
  if (ctx->Model != kModelDecoder) return;
  UCHAR status[2] = {0, 0};
  auto pollSignal = [&] {
    VendorRead(ctx, kReqReadReg8, 0, kDecoderRegStatus, status, 2);
    ctx->VideoValid = (status[0] & kDecoderSignalLocked) != 0 ? 1 : 0;
  };

  if (Magnitude(ctx->Width) > 1000 && ctx->BytesPerPixel == 2) {
    pollSignal();
    if (ctx->DropCount > 0) {
      --ctx->DropCount;
      return;
    }
    if (ctx->VideoValid != 0 && ctx->FrameComplete == 0) return;
    ctx->InputIndex = ctx->InputIndex + 1 >= kQuadInputs ? 0 : ctx->InputIndex + 1;
    ctx->DropCount = static_cast<USHORT>(2 * ctx->CancelFrame);
    ReadReg8(ctx, kDecoderRegInput, &status[0]);
    WriteReg8(ctx, kDecoderRegInput, static_cast<UCHAR>((status[0] & 0xFC) + ctx->InputIndex));
    return;
  }

  if (ctx->InputPoll > 0) {
    --ctx->InputPoll;
    return;
  }
  ctx->InputPoll = kDecoderPollInterval;
  pollSignal();
}

NTSTATUS NTAPI CamProcessRawVideoFrameEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                         PVOID FrameContext, PVOID FrameBuffer, ULONG FrameLength,
                                         PVOID RawFrameBuffer, ULONG RawFrameLength,
                                         ULONG NumberOfPackets, ULONG* BytesReturned,
                                         ULONG ActualRawFrameLength, ULONG StreamNumber) {
  if (RawFrameLength == 0 || FrameLength == 0) return STATUS_CANCELLED;
  return HandOff(static_cast<CamDeviceContext*>(DeviceContext), BusDeviceObject, FrameContext,
                 FrameBuffer, FrameLength, RawFrameBuffer, RawFrameLength, NumberOfPackets,
                 BytesReturned, ActualRawFrameLength, StreamNumber);
}

VOID NTAPI CamNewVideoFrame(PVOID, PVOID) {}

NTSTATUS NTAPI CamProcessRawVideoFrame(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                       PVOID FrameContext, PVOID FrameBuffer, ULONG FrameLength,
                                       PVOID RawFrameBuffer, ULONG RawFrameLength,
                                       ULONG NumberOfPackets, ULONG* BytesReturned) {
  auto* ctx = static_cast<CamDeviceContext*>(DeviceContext);
  if (ctx->Model == kModelSensor2710 && ctx->VideoValid == 0) return STATUS_CANCELLED;
  return HandOff(ctx, BusDeviceObject, FrameContext, FrameBuffer, FrameLength, RawFrameBuffer,
                 RawFrameLength, NumberOfPackets, BytesReturned, 0, 0);
}
