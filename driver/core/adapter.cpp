/*
 * Routes Stream-class adapter requests for a USBCAMD-based camera: DriverEntry registers
 * AdapterReceivePacket with the camera-class library, and each request is then either handled here
 * or passed back to the library through HandOn. Stream-info, open-stream and initialize requests
 * are checked and partly filled here before the library finishes them. Property, data-intersection
 * and initialization-complete requests are answered and completed here. Opened streams get
 * StreamControlHook, which answers format requests and leaves the rest to the library.
 * QueryCamInterface copies the library's direct-call interface into the context, and the hook
 * checks its Version before calling SetVideoFormat.
 */
#include "driver/controls/controls.h"
#include "driver/core/driver.h"
#include "driver/formats/negotiation.h"
#include "driver/platform/kernel.h"

namespace {

// Passed to USBCAMD_DriverEntry as the per-frame context size.
constexpr ULONG kFrameContextSize = 4;
// Handed to USBCAMD_InitializeNewInterface together with kDeviceData2 when the device is
// initialized.
constexpr ULONG kCamControlFlags =
    USBCAMD_CamControlFlag_AssociatedFormat | USBCAMD_CamControlFlag_EnableDeviceEvents;

// With NeedsCompletion zero, the library only returns the device context and leaves the request
// alone, so state can be read before deciding who handles the request.
CamDeviceContext* ContextOf(PHW_STREAM_REQUEST_BLOCK srb) {
  return static_cast<CamDeviceContext*>(USBCAMD_AdapterReceivePacket(srb, nullptr, nullptr, 0));
}

// With NeedsCompletion nonzero, the library processes and completes the request using the
// version-1 callbacks in kDeviceData, so callers must not complete it again.
VOID HandOn(PHW_STREAM_REQUEST_BLOCK srb) {
  USBCAMD_AdapterReceivePacket(srb, &kDeviceData, nullptr, 1);
}

// Completes an adapter request that was answered here; srb->Status must already be set.
VOID Complete(PHW_STREAM_REQUEST_BLOCK srb) {
  StreamClassDeviceNotification(DeviceRequestComplete, srb->HwDeviceExtension, srb);
}

VOID NTAPI IgnoreDataPacket(PHW_STREAM_REQUEST_BLOCK) {}

const KS_DATAFORMAT_VIDEOINFOHEADER* VideoFormat(const KSDATAFORMAT* format) {
  return reinterpret_cast<const KS_DATAFORMAT_VIDEOINFOHEADER*>(format);
}

VOID GetStreamInfo(PHW_STREAM_REQUEST_BLOCK srb) {
  CamDeviceContext* ctx = ContextOf(srb);
  HW_STREAM_DESCRIPTOR* descriptor = srb->CommandData.StreamBuffer;
  if (descriptor == nullptr) {
    srb->Status = STATUS_INVALID_PARAMETER;
    Complete(srb);
    return;
  }
  HW_STREAM_HEADER& header = descriptor->StreamHeader;
  // At most two stream descriptions are reported, so a StreamCount of 3 reports 2; they are copied
  // into the consecutive descriptors that follow the header.
  const ULONG count = ctx->StreamCount <= 2 ? ctx->StreamCount : 2;
  header.NumberOfStreams = count;
  HW_STREAM_INFORMATION* infos = &descriptor->StreamInfo;
  for (ULONG i = 0; i < count; ++i) infos[i] = ctx->StreamInfo[i];
  header.DevicePropertiesArray = GetDeviceProperties(&header.NumDevPropArrayEntries);
  HandOn(srb);
}

VOID OpenStream(PHW_STREAM_REQUEST_BLOCK srb) {
  CamDeviceContext* ctx = ContextOf(srb);
  PHW_STREAM_OBJECT stream = srb->StreamObject;
  if (stream == nullptr) {
    srb->Status = STATUS_INVALID_PARAMETER;
    Complete(srb);
    return;
  }
  // Both handlers are set before the format check, so a refused open still leaves them installed
  // on the stream object.
  stream->ReceiveDataPacket = IgnoreDataPacket;
  stream->ReceiveControlPacket = StreamControlHook;
  // A format that CheckVideoFormat rejects for this stream number never reaches the library.
  if (!CheckVideoFormat(ctx, VideoFormat(srb->CommandData.OpenFormat), stream->StreamNumber)) {
    srb->Status = STATUS_INVALID_PARAMETER;
    Complete(srb);
    return;
  }
  HandOn(srb);
  // StreamOpened is set only when the library reported success for the open.
  if (NT_SUCCESS(srb->Status)) ctx->StreamOpened = 1;
}

VOID InitializeDevice(PHW_STREAM_REQUEST_BLOCK srb) {
  CamDeviceContext* ctx = ContextOf(srb);
  const PORT_CONFIGURATION_INFORMATION* config = srb->CommandData.ConfigInfo;
  if (config == nullptr) {
    srb->Status = STATUS_INVALID_PARAMETER;
    Complete(srb);
    return;
  }
  ctx->ClassDeviceObject = config->ClassDeviceObject;
  // RealPhysicalDeviceObject is used when the port supplies one; otherwise PhysicalDeviceObject is
  // used.
  ctx->PhysicalDeviceObject = config->RealPhysicalDeviceObject != nullptr
                                  ? config->RealPhysicalDeviceObject
                                  : config->PhysicalDeviceObject;
  // This registers the version-2 callbacks, while requests forwarded later by HandOn still name
  // kDeviceData.
  USBCAMD_InitializeNewInterface(ctx, const_cast<USBCAMD_DEVICE_DATA2*>(&kDeviceData2),
                                 USBCAMD_VERSION_200, kCamControlFlags);
  HandOn(srb);
}

}  // namespace

// The library allocates a CamDeviceContext per device and dispatches adapter requests to
// AdapterReceivePacket.
extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject, UNICODE_STRING* RegistryPath) {
  return static_cast<NTSTATUS>(USBCAMD_DriverEntry(DriverObject, RegistryPath,
                                                   sizeof(CamDeviceContext), kFrameContextSize,
                                                   AdapterReceivePacket));
}

VOID NTAPI AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK srb) {
  switch (srb->Command) {
    case SRB_GET_STREAM_INFO:
      GetStreamInfo(srb);
      break;
    case SRB_OPEN_STREAM:
      OpenStream(srb);
      break;
    case SRB_GET_DEVICE_PROPERTY:
    case SRB_SET_DEVICE_PROPERTY: {
      CamDeviceContext* ctx = ContextOf(srb);
      // Both the property info and its property must be present; in either case the request is
      // completed here and never forwarded.
      if (srb->CommandData.PropertyInfo == nullptr ||
          srb->CommandData.PropertyInfo->Property == nullptr) {
        srb->Status = STATUS_INVALID_PARAMETER;
      } else {
        HandleDevicePropertyRequest(srb->Command == SRB_SET_DEVICE_PROPERTY, ctx, srb);
      }
      Complete(srb);
      break;
    }
    case SRB_INITIALIZE_DEVICE:
      InitializeDevice(srb);
      break;
    case SRB_GET_DATA_INTERSECTION: {
      CamDeviceContext* ctx = ContextOf(srb);
      srb->Status = srb->CommandData.IntersectInfo == nullptr
                        ? STATUS_INVALID_PARAMETER
                        : IntersectDataRange(ctx, srb);
      Complete(srb);
      break;
    }
    case SRB_INITIALIZATION_COMPLETE:
      // The status is success unless the pool allocation inside QueryCamInterface fails.
      srb->Status = QueryCamInterface(ContextOf(srb));
      Complete(srb);
      break;
    case SRB_SURPRISE_REMOVAL: {
      LARGE_INTEGER oneSecond;
      // A negative value is a relative time in 100-nanosecond units, so this waits one second
      // before the library handles the removal.
      oneSecond.QuadPart = -10000000;
      KeDelayExecutionThread(KernelMode, 0, &oneSecond);
      // The library processes and completes the request; a second completion from here would
      // complete it twice.
      HandOn(srb);
      break;
    }
    // Every command not listed above goes to the library.
    default:
      HandOn(srb);
      break;
  }
}

VOID NTAPI StreamControlHook(PHW_STREAM_REQUEST_BLOCK srb, PVOID DeviceContext,
                             BOOLEAN* completed) {
  auto* ctx = static_cast<CamDeviceContext*>(DeviceContext);
  *completed = 1;
  // Completed has just been preset to nonzero; only the default branch clears it and returns
  // without completing, which leaves those commands to the library.
  srb->Status = STATUS_SUCCESS;
  // A request without a stream object is checked as stream 0.
  const ULONG streamNumber = srb->StreamObject != nullptr ? srb->StreamObject->StreamNumber : 0;
  switch (srb->Command) {
    case SRB_PROPOSE_DATA_FORMAT:
      if (!CheckVideoFormat(ctx, VideoFormat(srb->CommandData.OpenFormat), streamNumber))
        srb->Status = STATUS_NO_MATCH;
      break;
    case SRB_SET_DATA_FORMAT:
      if (!CheckVideoFormat(ctx, VideoFormat(srb->CommandData.OpenFormat), streamNumber)) {
        srb->Status = STATUS_NO_MATCH;
      } else if (ctx->CamInterface.Interface.Version != 0 &&
                 ctx->CamInterface.USBCAMD_SetVideoFormat != nullptr) {
        // QueryCamInterface zeroes Version when the library supplied no interface, so this call is
        // made only with a copied interface.
        ctx->CamInterface.USBCAMD_SetVideoFormat(ctx, srb);
      }
      break;
    case SRB_GET_DATA_FORMAT:
      srb->Status = STATUS_NOT_IMPLEMENTED;
      break;
    default:
      *completed = 0;
      return;
  }
  // Each command handled above is completed here on its stream, with the status set above.
  StreamClassStreamNotification(StreamRequestComplete, srb->StreamObject, srb);
}

NTSTATUS QueryCamInterface(CamDeviceContext* ctx) {
  constexpr ULONG kInterfaceSize = sizeof(USBCAMD_INTERFACE);
  // The block is zeroed so that a query nobody answers leaves SetIsoPipeState null.
  auto* block = static_cast<USBCAMD_INTERFACE*>(ExAllocatePool(NonPagedPool, kInterfaceSize));
  if (block == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  memset(block, 0, kInterfaceSize);

  KEVENT event;
  IO_STATUS_BLOCK ioStatus{};
  KeInitializeEvent(&event, NotificationEvent, 0);
  PIRP irp = IoBuildSynchronousFsdRequest(IRP_MJ_PNP, ctx->ClassDeviceObject, nullptr, 0, nullptr,
                                          &event, &ioStatus);
  NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
  if (irp != nullptr) {
    IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = IRP_MN_QUERY_INTERFACE;
    stack->Parameters.QueryInterface.InterfaceType = &GUID_USBCAMD_INTERFACE;
    stack->Parameters.QueryInterface.Size = kInterfaceSize;
    stack->Parameters.QueryInterface.Version = USBCAMD_VERSION_200;
    stack->Parameters.QueryInterface.Interface = &block->Interface;
    stack->Parameters.QueryInterface.InterfaceSpecificData = nullptr;
    // A PnP IRP must start with STATUS_NOT_SUPPORTED, so a driver that ignores the query leaves
    // that status in place.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    status = IofCallDriver(ctx->ClassDeviceObject, irp);
    // The event is waited on only when the IRP is pending; otherwise the returned status is
    // already final.
    if (status == STATUS_PENDING) {
      KeWaitForSingleObject(&event, Executive, KernelMode, 0, nullptr);
      status = ioStatus.Status;
    }
  }
  // Whatever the answer, the interface counts as present only when the library filled it.
  (void)status;
  if (block->USBCAMD_SetIsoPipeState != nullptr) {
    ctx->CamInterface = *block;
  } else {
    ctx->CamInterface.Interface.Version = 0;
  }
  // The context keeps its own copy of the interface, and the pool block is freed on every path
  // after allocation.
  ExFreePool(block);
  return STATUS_SUCCESS;
}
