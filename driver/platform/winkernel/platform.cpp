// The driver's platform operations for the Windows kernel: each one forwards to the C half of
// the binding (kernel.c) through binding.h. Records whose layout is the kernel's (LARGE_INTEGER,
// UNICODE_STRING, OBJECT_ATTRIBUTES, the key value records, the version record, the Stream
// Class and camera-class records) pass through as they are; layout_check.cpp holds them to
// the kernel's headers. The synchronous request is request.cpp.
#include "driver/platform/kernel.h"
#include "driver/platform/stream.h"
#include "driver/platform/usbcamd.h"
#include "driver/platform/winkernel/binding.h"

// Forwards the pool type and byte count unchanged to the binding's allocator. request.cpp calls
// the same VidrelWkAllocate directly and treats a null result as failure.
PVOID ExAllocatePool(POOL_TYPE PoolType, size_t NumberOfBytes) {
  return VidrelWkAllocate(PoolType, NumberOfBytes);
}

// Releases memory taken through VidrelWkAllocate. request.cpp frees its request blocks with the
// same VidrelWkFree call, so both paths share one allocator.
VOID ExFreePool(PVOID P) {
  VidrelWkFree(P);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                LARGE_INTEGER* Interval) {
  // The binding receives only the 64-bit count, so a null Interval is refused here, before
  // QuadPart is read.
  if (Interval == nullptr) return STATUS_INVALID_PARAMETER;
  // Only the address of QuadPart crosses into the C half, so it sees a plain signed 64-bit count.
  // The value is unchanged, so the kernel's convention still holds: a negative interval is
  // relative time in 100-nanosecond units.
  return VidrelWkDelay(WaitMode, Alertable, &Interval->QuadPart);
}

NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* VersionInformation) {
  // A null record is refused here rather than passed down for the binding to fill.
  if (VersionInformation == nullptr) return STATUS_INVALID_PARAMETER;
  return VidrelWkGetVersion(VersionInformation);
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                 ACCESS_MASK DesiredAccess, HANDLE* DevInstRegKey) {
  // The handle written through DevInstRegKey is a kernel key handle. ZwClose below is the matching
  // release.
  return VidrelWkOpenDeviceKey(DeviceObject, DevInstKeyType, DesiredAccess, DevInstRegKey);
}

NTSTATUS ZwCreateKey(HANDLE* KeyHandle, ACCESS_MASK DesiredAccess,
                     OBJECT_ATTRIBUTES* ObjectAttributes, ULONG TitleIndex,
                     const UNICODE_STRING* Class, ULONG CreateOptions, ULONG* Disposition) {
  // OBJECT_ATTRIBUTES and the class string keep the kernel's layout, so their pointers pass
  // straight through with no copy or conversion.
  return VidrelWkCreateKey(KeyHandle, DesiredAccess, ObjectAttributes, TitleIndex, Class,
                           CreateOptions, Disposition);
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandle, const UNICODE_STRING* ValueName,
                         KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                         PVOID KeyValueInformation, ULONG Length, ULONG* ResultLength) {
  // KeyValueInformationClass picks which kernel key value record is written into
  // KeyValueInformation. Length is the caller's buffer size, and ResultLength is forwarded for the
  // binding to report through.
  return VidrelWkQueryValue(KeyHandle, ValueName, KeyValueInformationClass, KeyValueInformation,
                            Length, ResultLength);
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandle, const UNICODE_STRING* ValueName, ULONG TitleIndex,
                       ULONG Type, const VOID* Data, ULONG DataSize) {
  // Data and DataSize are passed as given; Type is the registry value type and is not checked
  // here.
  return VidrelWkSetValue(KeyHandle, ValueName, TitleIndex, Type, Data, DataSize);
}

NTSTATUS ZwClose(HANDLE Handle) {
  return VidrelWkClose(Handle);
}

VOID StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType,
                                   PVOID HwDeviceExtension, PHW_STREAM_REQUEST_BLOCK Srb) {
  // Every notification type goes to the same binding entry, together with the type, so the C half
  // chooses what each one means.
  VidrelWkDeviceRequestComplete(NotificationType, HwDeviceExtension, Srb);
}

VOID StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType,
                                   PHW_STREAM_OBJECT StreamObject, PHW_STREAM_REQUEST_BLOCK Srb) {
  VidrelWkStreamRequestComplete(NotificationType, StreamObject, Srb);
}

// The handler is cast to a plain void(*)(void*) because the C signature in binding.h does not name
// the request block type.
ULONG USBCAMD_DriverEntry(PVOID Context1, PVOID Context2, ULONG DeviceContextSize,
                          ULONG FrameContextSize, PHW_RECEIVE_DEVICE_SRB ReceivePacket) {
  // The library calls the handler with the kernel's request block, the same record.
  return VidrelWkCamDriverEntry(Context1, Context2, DeviceContextSize, FrameContextSize,
                                reinterpret_cast<void (*)(void*)>(ReceivePacket));
}

PVOID USBCAMD_AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb,
                                   const USBCAMD_DEVICE_DATA* DeviceData,
                                   PDEVICE_OBJECT* DeviceObject, BOOLEAN NeedsCompletion) {
  // PDEVICE_OBJECT* is a pointer to a pointer, so it is reinterpreted as void** for the C
  // signature.
  return VidrelWkCamAdapterReceivePacket(Srb, DeviceData, reinterpret_cast<void**>(DeviceObject),
                                         NeedsCompletion);
}

// const PVOID makes the pointer itself const, not the data it points to, so DeviceData passes as
// an ordinary void*.
ULONG USBCAMD_InitializeNewInterface(PVOID DeviceContext, const PVOID DeviceData, ULONG Version,
                                     ULONG CamControlFlag) {
  return VidrelWkCamInitializeNewInterface(DeviceContext, DeviceData, Version, CamControlFlag);
}

NTSTATUS USBCAMD_ControlVendorCommand(PVOID DeviceContext, UCHAR Request, USHORT Value,
                                      USHORT Index, PVOID Buffer, ULONG* BufferLength,
                                      BOOLEAN GetData, PCOMMAND_COMPLETE_FUNCTION CommandComplete,
                                      PVOID CommandContext) {
  // BufferLength is passed by address and CommandComplete is cast to the binding's callback type.
  // The callback and CommandContext reach the C half together.
  return VidrelWkCamVendorCommand(
      DeviceContext, Request, Value, Index, Buffer, BufferLength, GetData,
      reinterpret_cast<VidrelWkCommandComplete>(CommandComplete), CommandContext);
}

NTSTATUS USBCAMD_SelectAlternateInterface(PVOID DeviceContext,
                                          USBD_INTERFACE_INFORMATION* RequestInterface) {
  // The USB interface record is passed as is, in the kernel's layout.
  return VidrelWkCamSelectAlternateInterface(DeviceContext, RequestInterface);
}
