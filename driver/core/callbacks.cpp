/*
 * Implements the camera-class callbacks that USBCAMD calls for this camera, in a version-1 table
 * whose bodies act as stream 0 and a version-2 table whose Ex forms take a stream number.
 * Configuration keeps a private copy of the video interface in InterfaceInfo. Bandwidth allocation
 * later uses that copy to pick an alternate setting from the context's frame-rate table, program
 * the mode, size the raw frame and choose a converter. RawFrameLength picks a per-model raw-length
 * rule through the model's RawLength index. For streams other than 0, the bandwidth, start and
 * stop calls do no device work, and the raw length is the programmed width times height.
 */
#include "driver/camera/camera.h"
#include "driver/controls/controls.h"
#include "driver/core/driver.h"
#include "driver/pipeline/frame_pipeline.h"
#include "driver/formats/stream_info.h"
#include "driver/device/models.h"
#include "driver/device/vendor.h"
#include "driver/frames/pixel.h"
#include "driver/platform/kernel.h"

namespace {

constexpr ULONG kPipe1PacketSize = 512;
// Used instead of kPipe1TransferSize when QueryOsClass returns 3.
constexpr ULONG kPipe1TransferSizeOs10 = 4193280;
constexpr ULONG kPipe1TransferSize = 7996800;

// Copied into the library's pipe list by ConfigureInterface: pipe 0 is left to the library, and
// pipe 1 is multiplexed with the still stream.
constexpr USBCAMD_Pipe_Config_Descriptor kPipeConfig[] = {
    {0, USBCAMD_DONT_CARE_PIPE},
    {USBCAMD_VIDEO_STILL_STREAM, USBCAMD_MULTIPLEX_PIPE},
};

CamDeviceContext* Ctx(PVOID p) { return static_cast<CamDeviceContext*>(p); }

// Frees a pool block and nulls its owner, so repeated calls, including from CamUnInitialize, never
// free the same block twice.
template <typename T>
VOID FreeOwned(T*& block) {
  if (block != nullptr) {
    ExFreePool(block);
    block = nullptr;
  }
}

using vidrel::Magnitude;

NTSTATUS ConfigureInterface(CamDeviceContext* ctx, USBD_INTERFACE_INFORMATION* iface,
                            ULONG pipeConfigListSize, USBCAMD_Pipe_Config_Descriptor* pipeConfig) {
  // A null interface drops the saved copy and succeeds.
  if (iface == nullptr) {
    FreeOwned(ctx->InterfaceInfo);
    return STATUS_SUCCESS;
  }
  // The camera's video interface has the control-side pipe 0 and the bulk video pipe 1.
  if (iface->NumberOfPipes < 2 || iface->Length < UsbInterfaceInformationSize(iface->NumberOfPipes))
    return STATUS_INVALID_PARAMETER;

  // The old copy is freed before the new allocation, so a failed allocation leaves InterfaceInfo
  // null, and AllocateBandwidth then returns STATUS_INSUFFICIENT_RESOURCES.
  FreeOwned(ctx->InterfaceInfo);
  auto* copy = static_cast<USBD_INTERFACE_INFORMATION*>(ExAllocatePool(NonPagedPool, iface->Length));
  if (copy == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

  // The caller's interface is edited in place before copying, so the library and the saved copy
  // agree on alternate setting 0 and on pipe 1's sizes.
  iface->AlternateSetting = 0;
  iface->Pipes[1].MaximumPacketSize = kPipe1PacketSize;
  iface->Pipes[1].MaximumTransferSize =
      QueryOsClass() == 3 ? kPipe1TransferSizeOs10 : kPipe1TransferSize;
  memcpy(copy, iface, iface->Length);
  ctx->InterfaceInfo = copy;

  ctx->StreamCount = 1;
  for (ULONG i = 0; pipeConfig != nullptr && i < pipeConfigListSize; ++i) {
    // Pipes beyond the camera's two are left to the library.
    pipeConfig[i] = i < 2 ? kPipeConfig[i] : USBCAMD_Pipe_Config_Descriptor{0, USBCAMD_DONT_CARE_PIPE};
  }
  return STATUS_SUCCESS;
}

NTSTATUS AllocateBandwidth(CamDeviceContext* ctx, ULONG* rawFrameLength, PVOID format) {
  *rawFrameLength = 0;
  const auto* fmt = static_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format);
  if (fmt == nullptr) return STATUS_INVALID_PARAMETER;
  const KS_BITMAPINFOHEADER& bmi = fmt->VideoInfoHeader.bmiHeader;
  // These fields are stored before any check, so a rejected format still changes them; 24 bits
  // gives 3 bytes per pixel.
  ctx->BitCount = bmi.biBitCount;
  ctx->BytesPerPixel = static_cast<USHORT>(bmi.biBitCount / 8);
  ctx->Compression = bmi.biCompression;

  const LONGLONG interval = fmt->VideoInfoHeader.AvgTimePerFrame;
  if (static_cast<ULONG>(interval) < 10) return STATUS_INVALID_PARAMETER;

  // Search the format's entries from the fastest down for the fastest rate that is not faster
  // than requested. The low four bits are masked so that 333333 matches a table's 333328.
  constexpr LONGLONG kMask = 0x0FFFFFFFFFFFFFF0;
  const LONGLONG wanted = interval & kMask;
  if (ctx->FrameRateTable == nullptr || ctx->FrameRateTableLength == 0 || ctx->FrameRateStride < 2)
    return STATUS_INVALID_PARAMETER;
  // The candidates run from FrameRateBase to FrameRateBase + FrameRateStride - 2, clipped to the
  // table. With base 4, stride 5 and 20 entries, entries 7, 6, 5 and 4 are tried in that order,
  // and the first whose masked interval is at least the wanted one wins.
  const ULONG first = ctx->FrameRateBase;
  const uint64_t lastWanted = uint64_t{first} + ctx->FrameRateStride - 2;
  // Entry 0 is never selected, and nothing past the table is read.
  const LONG lowest = first == 0 ? 1 : static_cast<LONG>(first);
  const uint64_t lastEntry = ctx->FrameRateTableLength - 1u;
  const LONG last = static_cast<LONG>(lastWanted < lastEntry ? lastWanted : lastEntry);
  LONG index = -1;
  for (LONG i = last; i >= lowest; --i) {
    if ((ctx->FrameRateTable[i].FrameInterval & kMask) >= wanted) {
      index = i;
      break;
    }
  }
  if (index < 0) return STATUS_INVALID_PARAMETER;

  // When an alternate setting cannot be selected, the next lower entry is tried and RateReduced is
  // set. Going below the lowest candidate fails the allocation.
  ctx->RateReduced = 0;
  if (ctx->InterfaceInfo == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  for (;; --index) {
    if (index < lowest) return STATUS_INSUFFICIENT_RESOURCES;
    ctx->InterfaceInfo->AlternateSetting = ctx->FrameRateTable[index].AlternateSetting;
    if (NT_SUCCESS(USBCAMD_SelectAlternateInterface(ctx, ctx->InterfaceInfo))) break;
    ctx->RateReduced = 1;
  }

  ctx->FrameRateIndex = static_cast<ULONG>(index);
  const NTSTATUS modeStatus =
      ProgramVideoMode(ctx, bmi.biWidth, bmi.biHeight, bmi.biBitCount);
  if (!NT_SUCCESS(modeStatus)) return modeStatus;
  // A zero packet size on pipe 1 returns the mode's success status here, leaving the raw length at
  // 0.
  if (ctx->InterfaceInfo->Pipes[1].MaximumPacketSize == 0) return modeStatus;

  *rawFrameLength = RawFrameLength(ctx, bmi.biWidth, bmi.biHeight);

  // The converter is chosen whatever ApplyAll returns, and ApplyAll's status is what the caller
  // sees.
  const NTSTATUS status = ApplyAll(ctx);
  ctx->ConverterIndex = ChooseConverter(ctx);
  return status;
}

NTSTATUS FreeBandwidth(CamDeviceContext* ctx) {
  if (ctx->InterfaceInfo == nullptr) return STATUS_SUCCESS;
  // Alternate setting 0 gives the bandwidth back; with no saved interface there is nothing to
  // release.
  ctx->InterfaceInfo->AlternateSetting = 0;
  return USBCAMD_SelectAlternateInterface(ctx, ctx->InterfaceInfo);
}

NTSTATUS StartCapture(CamDeviceContext* ctx) {
  // The frame counters are reset before the start write, and CaptureRunning is set only if that
  // write succeeded.
  ctx->FrameComplete = 0;
  ctx->DropCount = 0;
  const NTSTATUS status = WriteBridgeReg(ctx, kBridgeRegRunControl, kRunControlStart);
  ctx->CaptureRunning = NT_SUCCESS(status) ? 1 : 0;
  return status;
}

NTSTATUS StopCapture(CamDeviceContext* ctx) {
  // The status of the stop write is ignored; the result comes from SaveSettings.
  WriteBridgeReg(ctx, kBridgeRegRunControl, kRunControlStop);
  ctx->CaptureRunning = 0;
  return SaveSettings(ctx);
}

// First-version bodies: the stream-0 behaviour of the version-2 callbacks.
NTSTATUS NTAPI CamConfigure(PDEVICE_OBJECT, PVOID DeviceContext,
                            USBD_INTERFACE_INFORMATION* Interface, USB_CONFIGURATION_DESCRIPTOR*,
                            LONG* DataPipeIndex, LONG* SyncPipeIndex) {
  // Version-1 callers pass no pipe list; pipe 1 is reported as the data pipe and pipe 0 as the
  // sync pipe.
  const NTSTATUS status = ConfigureInterface(Ctx(DeviceContext), Interface, 0, nullptr);
  if (DataPipeIndex != nullptr) *DataPipeIndex = 1;
  if (SyncPipeIndex != nullptr) *SyncPipeIndex = 0;
  return status;
}
NTSTATUS NTAPI CamAllocateBandwidth(PDEVICE_OBJECT, PVOID DeviceContext, ULONG* RawFrameLength,
                                    PVOID Format) {
  return AllocateBandwidth(Ctx(DeviceContext), RawFrameLength, Format);
}
NTSTATUS NTAPI CamFreeBandwidth(PDEVICE_OBJECT, PVOID DeviceContext) {
  return FreeBandwidth(Ctx(DeviceContext));
}
NTSTATUS NTAPI CamStartCapture(PDEVICE_OBJECT, PVOID DeviceContext) {
  return StartCapture(Ctx(DeviceContext));
}
NTSTATUS NTAPI CamStopCapture(PDEVICE_OBJECT, PVOID DeviceContext) {
  return StopCapture(Ctx(DeviceContext));
}

// ---- The raw-length rules (device/models.h names each model's). W and H are the programmed
// mode's size, fw and fh the negotiated format's.

struct RawSize {
  uint64_t W, H, fw, fh;
};

uint64_t NoRawLength(CamDeviceContext*, const RawSize&) {
  return 0;
}
uint64_t PictureLength(CamDeviceContext*, const RawSize& s) {
  return s.W * s.H;
}
uint64_t DecoderLength(CamDeviceContext*, const RawSize& s) {
  // Selected by the format height: fh 480 gives 345600, fh 960 gives 342720, and any other height,
  // such as 600, gives 414720.
  return (s.fh == 240 || s.fh == 480) ? 345600 : s.fh == 960 ? 342720 : 414720;
}
uint64_t Subsampled1024Length(CamDeviceContext*, const RawSize& s) {
  if (s.W == 1024 || s.W == 2048) return s.W * s.H;
  // Widths 512 and 256 are sized as 1024-byte rows, so 512 by 384 gives 393216; any other width
  // gives 0.
  return (s.W == 512 || s.W == 256) ? s.H * 1024 : 0;
}
uint64_t CcdLength(CamDeviceContext*, const RawSize& s) {
  // With fw other than 740, a W of 768 gives 768 * 574 - 82 = 440750; a product below 82 gives 0.
  return s.fw == 740 ? s.W * 575 + 1 : (s.W * 574 >= 82 ? s.W * 574 - 82 : 0);
}
uint64_t Subsampled1280Length(CamDeviceContext*, const RawSize& s) {
  // Widths 640 and 320 use 1280-byte rows, so 640 by 480 gives 614400.
  return (s.W == 640 || s.W == 320) ? s.H * 1280 : s.W * s.H;
}
uint64_t McuLength(CamDeviceContext* ctx, const RawSize& s) {
  // This is the only rule with a side effect: it sets VideoValid, which CamProcessRawVideoFrame
  // checks for model 27 before passing frames on.
  ctx->VideoValid = 1;
  if (ctx->Compression == kFourCCUYVY) return s.W * s.H * 2;
  if (ctx->Compression == kFourCCMJPG) return s.W <= 800 ? 48000 : 192000;
  return s.W <= 800 ? s.W * s.H * 2 : 48000;
}
uint64_t BayerOrUyvyLength(CamDeviceContext* ctx, const RawSize& s) {
  return ctx->Compression == kFourCCUYVY ? s.W * s.H * 2 : s.W * s.H;
}
uint64_t GreyStatusRowsLength(CamDeviceContext*, const RawSize& s) {
  // Width 800 adds two rows, so 800 by 600 gives 800 * 602 = 481600.
  return s.W == 800 ? s.W * (s.H + 2) : s.W * s.H;
}
uint64_t HalfPictureLength(CamDeviceContext*, const RawSize& s) {
  return s.W * s.H / 2;
}

// Indexed by RawLengthRule.
constexpr uint64_t (*kRawLengthRules[])(CamDeviceContext*, const RawSize&) = {
    NoRawLength,           // kNone
    PictureLength,         // kPicture
    DecoderLength,         // kDecoder
    Subsampled1024Length,  // kSubsampled1024
    CcdLength,             // kCcd
    Subsampled1280Length,  // kSubsampled1280
    McuLength,             // kMcu
    BayerOrUyvyLength,     // kBayerOrUyvy
    GreyStatusRowsLength,  // kGreyStatusRows
    HalfPictureLength,     // kHalfPicture
};
// Entries must follow RawLengthRule's order; this assert catches a count mismatch but not a
// reordering.
static_assert(std::size(kRawLengthRules) == Index(RawLengthRule::kCount));

}  // namespace

NTSTATUS NTAPI CamInitialize(PDEVICE_OBJECT, PVOID DeviceContext) {
  CamDeviceContext* ctx = Ctx(DeviceContext);
  ctx->RawBuffer = nullptr;
  ctx->FieldBuffer = nullptr;
  ctx->RateReduced = 0;
  InstallStreamInfo(ctx);
  // The converter table is constant data (frame_pipeline.cpp): nothing to install per device.
  ctx->StreamOpened = 0;
  ctx->ToneCurvePending = 1;

  DetectCamera(ctx);
  // DetectCamera's result is not checked; the callback returns RunInitProgram's status.
  const NTSTATUS status = RunInitProgram(ctx);

  // A failed allocation leaves the buffer empty; converters that need it then refuse frames.
  ctx->RawBuffer = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, kRawBufferSize));
  ctx->FieldBuffer = static_cast<UCHAR*>(ExAllocatePool(NonPagedPool, kFieldBufferSize));

  // On failure only the interface copy is released; the work buffers stay until CamUnInitialize.
  if (!NT_SUCCESS(status)) FreeOwned(ctx->InterfaceInfo);
  return status;
}

NTSTATUS NTAPI CamUnInitialize(PDEVICE_OBJECT, PVOID DeviceContext) {
  CamDeviceContext* ctx = Ctx(DeviceContext);
  // FreeOwned nulls each pointer, so a repeated call frees nothing twice.
  FreeOwned(ctx->RawBuffer);
  FreeOwned(ctx->FieldBuffer);
  FreeOwned(ctx->InterfaceInfo);
  return STATUS_SUCCESS;
}

NTSTATUS NTAPI CamConfigureEx(PDEVICE_OBJECT, PVOID DeviceContext,
                              USBD_INTERFACE_INFORMATION* Interface, USB_CONFIGURATION_DESCRIPTOR*,
                              ULONG PipeConfigListSize, USBCAMD_Pipe_Config_Descriptor* PipeConfig,
                              USB_DEVICE_DESCRIPTOR*) {
  return ConfigureInterface(Ctx(DeviceContext), Interface, PipeConfigListSize, PipeConfig);
}

NTSTATUS NTAPI CamAllocateBandwidthEx(PDEVICE_OBJECT, PVOID DeviceContext, ULONG* RawFrameLength,
                                      PVOID Format, ULONG StreamNumber) {
  CamDeviceContext* ctx = Ctx(DeviceContext);
  // Streams other than 0 allocate no bandwidth: a 640 by 480 mode reports 307200, and a product
  // above 32 bits reports 0.
  if (StreamNumber != 0) {
    const uint64_t length = uint64_t{Magnitude(ctx->Width)} * Magnitude(ctx->Height);
    *RawFrameLength = length <= 0xFFFFFFFFu ? static_cast<ULONG>(length) : 0;
    return STATUS_SUCCESS;
  }
  return AllocateBandwidth(ctx, RawFrameLength, Format);
}

NTSTATUS NTAPI CamFreeBandwidthEx(PDEVICE_OBJECT, PVOID DeviceContext, ULONG StreamNumber) {
  return StreamNumber == 0 ? FreeBandwidth(Ctx(DeviceContext)) : STATUS_SUCCESS;
}

NTSTATUS NTAPI CamStartCaptureEx(PDEVICE_OBJECT, PVOID DeviceContext, ULONG StreamNumber) {
  return StreamNumber == 0 ? StartCapture(Ctx(DeviceContext)) : STATUS_SUCCESS;
}

NTSTATUS NTAPI CamStopCaptureEx(PDEVICE_OBJECT, PVOID DeviceContext, ULONG StreamNumber) {
  return StreamNumber == 0 ? StopCapture(Ctx(DeviceContext)) : STATUS_SUCCESS;
}

// Nothing is stored here; CamRestoreState rebuilds the camera state from the context.
NTSTATUS NTAPI CamSaveState(PDEVICE_OBJECT, PVOID) {
  return STATUS_SUCCESS;
}

NTSTATUS NTAPI CamRestoreState(PDEVICE_OBJECT, PVOID DeviceContext) {
  CamDeviceContext* ctx = Ctx(DeviceContext);
  // Reruns detection and the init program, then reprograms the size that ProgrammedSize reports
  // with the stored BitCount. Only ApplyAll's status is returned.
  DetectCamera(ctx);
  RunInitProgram(ctx);
  LONG width, height;
  ProgrammedSize(ctx, &width, &height);
  ProgramVideoMode(ctx, width, height, ctx->BitCount);
  const NTSTATUS status = ApplyAll(ctx);
  ctx->ConverterIndex = ChooseConverter(ctx);
  return status;
}

ULONG RawFrameLength(CamDeviceContext* ctx, LONG w, LONG h) {
  // Sizes are taken as magnitudes: a top-down format (negative height) describes the same frame.
  const RawSize size{Magnitude(ctx->Width), Magnitude(ctx->Height), Magnitude(w), Magnitude(h)};
  // The model's RawLength selects the rule; for example, kPicture with a 640 by 480 mode yields
  // 307200. A length above 32 bits becomes 0.
  const uint64_t length = kRawLengthRules[Index(ModelOf(ctx->Model).RawLength)](ctx, size);
  return length <= 0xFFFFFFFFu ? static_cast<ULONG>(length) : 0;
}

// Version-1 callback table, named by HandOn in adapter.cpp; the entries follow
// USBCAMD_DEVICE_DATA's field order.
const USBCAMD_DEVICE_DATA kDeviceData = {
    0,
    CamInitialize,
    CamUnInitialize,
    nullptr,
    CamNewVideoFrame,
    CamProcessRawVideoFrame,
    CamStartCapture,
    CamStopCapture,
    CamConfigure,
    CamSaveState,
    CamRestoreState,
    CamAllocateBandwidth,
    CamFreeBandwidth,
};

// Version-2 table, registered through USBCAMD_InitializeNewInterface; it shares the initialize,
// uninitialize and state callbacks with the version-1 table.
const USBCAMD_DEVICE_DATA2 kDeviceData2 = {
    0,
    CamInitialize,
    CamUnInitialize,
    nullptr,
    CamNewVideoFrameEx,
    CamProcessRawVideoFrameEx,
    CamStartCaptureEx,
    CamStopCaptureEx,
    CamConfigureEx,
    CamSaveState,
    CamRestoreState,
    CamAllocateBandwidthEx,
    CamFreeBandwidthEx,
};
