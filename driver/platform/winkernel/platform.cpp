// The driver's platform operations for the Windows kernel: each one forwards to the C half of
// the binding (kernel.c) through binding.h. Records whose layout is the kernel's (LARGE_INTEGER,
// UNICODE_STRING, OBJECT_ATTRIBUTES, the key value records, the version record, the Stream
// Class and camera-class records) pass through as they are; layout_check.cpp holds them to
// the kernel's headers.
//
// The driver's KEVENT and IRP are its own small models, not the kernel's objects, so the
// synchronous request is translated: IoBuildSynchronousFsdRequest hands the driver a block
// holding its IRP model next to the kernel's request, IofCallDriver copies the stack location
// the driver filled into the kernel's request, sends it and waits for it, then reports the
// final status in the driver's status block and marks the driver's event signalled, so the
// driver's own wait finds it done.
#include "driver/platform/kernel.h"
#include "driver/platform/stream.h"
#include "driver/platform/usbcamd.h"
#include "driver/platform/winkernel/binding.h"

namespace {

// The block behind a PIRP of this binding. The driver's model comes first: the PIRP the driver
// holds is the block's address.
struct PendingRequest {
  IRP irp;
  void* system;  // the kernel's request, from VidrelWkBuildRequest
};

}  // namespace

PVOID ExAllocatePool(POOL_TYPE PoolType, size_t NumberOfBytes) {
  return VidrelWkAllocate(PoolType, NumberOfBytes);
}

VOID ExFreePool(PVOID P) {
  VidrelWkFree(P);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                LARGE_INTEGER* Interval) {
  if (Interval == nullptr) return STATUS_INVALID_PARAMETER;
  return VidrelWkDelay(WaitMode, Alertable, &Interval->QuadPart);
}

VOID KeInitializeEvent(KEVENT* Event, EVENT_TYPE, BOOLEAN State) {
  Event->Signaled = State;
}

// Every request this binding sends has finished before IofCallDriver returns, and its event is
// then signalled; an event no request signalled would never be, so it is refused rather than
// waited on forever.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               LARGE_INTEGER*) {
  const auto* event = static_cast<const KEVENT*>(Object);
  return event != nullptr && event->Signaled != 0 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* VersionInformation) {
  if (VersionInformation == nullptr) return STATUS_INVALID_PARAMETER;
  return VidrelWkGetVersion(VersionInformation);
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID, ULONG,
                                  LARGE_INTEGER*, KEVENT* Event, IO_STATUS_BLOCK* IoStatusBlock) {
  if (DeviceObject == nullptr) return nullptr;
  auto* request =
      static_cast<PendingRequest*>(VidrelWkAllocate(NonPagedPool, sizeof(PendingRequest)));
  if (request == nullptr) return nullptr;
  memset(request, 0, sizeof(PendingRequest));
  request->system = VidrelWkBuildRequest(MajorFunction, DeviceObject);
  if (request->system == nullptr) {
    VidrelWkFree(request);
    return nullptr;
  }
  request->irp.Stack.MajorFunction = static_cast<UCHAR>(MajorFunction);
  request->irp.UserEvent = Event;
  request->irp.UserIosb = IoStatusBlock;
  return &request->irp;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (Irp == nullptr) return STATUS_INVALID_PARAMETER;
  auto* request = reinterpret_cast<PendingRequest*>(Irp);
  const IO_STACK_LOCATION& stack = Irp->Stack;
  const VidrelWkStackLocation location{
      stack.MajorFunction,
      stack.MinorFunction,
      stack.Parameters.QueryInterface.InterfaceType,
      stack.Parameters.QueryInterface.Size,
      stack.Parameters.QueryInterface.Version,
      stack.Parameters.QueryInterface.Interface,
      stack.Parameters.QueryInterface.InterfaceSpecificData,
  };
  int32_t finalStatus = STATUS_UNSUCCESSFUL;
  uintptr_t information = 0;
  const NTSTATUS status = VidrelWkCallDriver(request->system, DeviceObject, &location,
                                             Irp->IoStatus.Status, &finalStatus, &information);
  if (Irp->UserIosb != nullptr) {
    Irp->UserIosb->Status = finalStatus;
    Irp->UserIosb->Information = information;
  }
  if (Irp->UserEvent != nullptr) Irp->UserEvent->Signaled = 1;
  VidrelWkFree(request);
  return status;
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, HANDLE* DevInstRegKey) {
  return VidrelWkOpenDeviceKey(DeviceObject, DevInstKeyType, DesiredAccess, DevInstRegKey);
}

NTSTATUS ZwCreateKey(HANDLE* KeyHandle, ACCESS_MASK DesiredAccess,
                     OBJECT_ATTRIBUTES* ObjectAttributes, ULONG TitleIndex,
                     const UNICODE_STRING* Class, ULONG CreateOptions, ULONG* Disposition) {
  return VidrelWkCreateKey(KeyHandle, DesiredAccess, ObjectAttributes, TitleIndex, Class,
                           CreateOptions, Disposition);
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, const UNICODE_STRING* ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, ULONG* ResultLength) {
  return VidrelWkQueryValue(KeyHandle, ValueName, KeyValueInformationClass, KeyValueInformation,
                            Length, ResultLength);
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, const UNICODE_STRING* ValueName, ULONG TitleIndex,
                       ULONG Type, const VOID* Data, ULONG DataSize) {
  return VidrelWkSetValue(KeyHandle, ValueName, TitleIndex, Type, Data, DataSize);
}

NTSTATUS ZwClose(HANDLE Handle) {
  return VidrelWkClose(Handle);
}

VOID StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType,
                                   PVOID HwDeviceExtension, PHW_STREAM_REQUEST_BLOCK Srb) {
  VidrelWkDeviceRequestComplete(NotificationType, HwDeviceExtension, Srb);
}

VOID StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType,
                                   PHW_STREAM_OBJECT StreamObject, PHW_STREAM_REQUEST_BLOCK Srb) {
  VidrelWkStreamRequestComplete(NotificationType, StreamObject, Srb);
}

ULONG USBCAMD_DriverEntry(PVOID Context1, PVOID Context2, ULONG DeviceContextSize,
                          ULONG FrameContextSize, PHW_RECEIVE_DEVICE_SRB ReceivePacket) {
  // The library calls the handler with the kernel's request block, the same record.
  return VidrelWkCamDriverEntry(Context1, Context2, DeviceContextSize, FrameContextSize,
                                reinterpret_cast<void (*)(void*)>(ReceivePacket));
}

PVOID USBCAMD_AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb,
                                   const USBCAMD_DEVICE_DATA* DeviceData,
                                   PDEVICE_OBJECT* DeviceObject, BOOLEAN NeedsCompletion) {
  return VidrelWkCamAdapterReceivePacket(Srb, DeviceData, reinterpret_cast<void**>(DeviceObject),
                                         NeedsCompletion);
}

ULONG USBCAMD_InitializeNewInterface(PVOID DeviceContext, const PVOID DeviceData, ULONG Version,
                                     ULONG CamControlFlag) {
  return VidrelWkCamInitializeNewInterface(DeviceContext, DeviceData, Version, CamControlFlag);
}

NTSTATUS USBCAMD_ControlVendorCommand(PVOID DeviceContext, UCHAR Request, USHORT Value,
                                      USHORT Index, PVOID Buffer, ULONG* BufferLength,
                                      BOOLEAN GetData, PCOMMAND_COMPLETE_FUNCTION CommandComplete,
                                      PVOID CommandContext) {
  return VidrelWkCamVendorCommand(
      DeviceContext, Request, Value, Index, Buffer, BufferLength, GetData,
      reinterpret_cast<VidrelWkCommandComplete>(CommandComplete), CommandContext);
}

NTSTATUS USBCAMD_SelectAlternateInterface(PVOID DeviceContext,
                                          USBD_INTERFACE_INFORMATION* RequestInterface) {
  return VidrelWkCamSelectAlternateInterface(DeviceContext, RequestInterface);
}
