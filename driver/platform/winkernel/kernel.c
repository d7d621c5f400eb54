/* The C half of the Windows kernel binding: the kernel, Stream Class and camera-class library
 * calls behind binding.h, written against the cross compiler's own ddk headers. */
#include <ntddk.h>
#include <strmini.h>
#include <usb.h>
#include <usbcamdi.h>

#include "driver/platform/winkernel/binding.h"

/* Pool tag "Vdrl" as pool tools print it: the first letter in the lowest byte. */
#define VIDREL_POOL_TAG ((ULONG)'V' | (ULONG)'d' << 8 | (ULONG)'r' << 16 | (ULONG)'l' << 24)

/* Non-paged pool is executable before Windows 8; from Windows 8 on the driver asks for the
 * no-execute kind, which the kernel's code-integrity rules expect. Decided on first use: the
 * answer is the same for every caller, so two first callers at once write the same value. */
static POOL_TYPE NonPagedPoolType(void) {
  /* Both statics start at zero, and known is set only after type has been written. Example:
     RtlGetVersion reports 6.1 and gives NonPagedPool, while 6.2 or 10.0 give NonPagedPoolNx. If
     RtlGetVersion fails, the plain NonPagedPool is used. */
  static LONG known;
  static POOL_TYPE type;
  if (!known) {
    RTL_OSVERSIONINFOW version;
    RtlZeroMemory(&version, sizeof(version));
    /* RtlGetVersion reads the size member to learn which record it was given, so it is set on the
       zeroed record first. */
    version.dwOSVersionInfoSize = sizeof(version);
    const BOOLEAN win8 = NT_SUCCESS(RtlGetVersion(&version)) &&
                         (version.dwMajorVersion > 6 ||
                          (version.dwMajorVersion == 6 && version.dwMinorVersion >= 2));
    type = win8 ? NonPagedPoolNx : NonPagedPool;
    known = 1;
  }
  return type;
}

void* VidrelWkAllocate(uint32_t poolType, size_t bytes) {
  /* Only a request for NonPagedPool is redirected to the kind chosen for this Windows version;
     other pool types pass through unchanged. Every block carries the same tag that VidrelWkFree
     gives back. */
  const POOL_TYPE type = poolType == NonPagedPool ? NonPagedPoolType() : (POOL_TYPE)poolType;
  return ExAllocatePoolWithTag(type, bytes, VIDREL_POOL_TAG);
}

void VidrelWkFree(void* block) {
  /* A null block is accepted and does nothing. */
  if (block != NULL) ExFreePoolWithTag(block, VIDREL_POOL_TAG);
}

int32_t VidrelWkDelay(uint8_t waitMode, uint8_t alertable, int64_t* interval) {
  /* The 64-bit interval is passed in place as a LARGE_INTEGER. A negative value counts from now, a
     positive one is an absolute time. */
  return KeDelayExecutionThread((KPROCESSOR_MODE)waitMode, alertable, (PLARGE_INTEGER)interval);
}

int32_t VidrelWkGetVersion(void* versionInformation) {
  RTL_OSVERSIONINFOW* version = (RTL_OSVERSIONINFOW*)versionInformation;
  /* The size is set here so that callers on the C++ side need not know the record's layout. */
  version->dwOSVersionInfoSize = sizeof(*version);
  return RtlGetVersion(version);
}

/* The kernel's request with the event and status block it completes into. */
struct SystemRequest {
  /* The event and the status block live in pool memory, not in the caller's frame. They must stay
     valid until the request completes, which VidrelWkCallDriver waits for before freeing the
     block. */
  KEVENT event;
  IO_STATUS_BLOCK ioStatus;
  PIRP irp;
};

void* VidrelWkBuildRequest(uint32_t majorFunction, void* deviceObject) {
  /* This goes through VidrelWkAllocate with NonPagedPool, so the block gets the no-execute pool on
     Windows 8 and later. */
  struct SystemRequest* request =
      (struct SystemRequest*)VidrelWkAllocate(NonPagedPool, sizeof(*request));
  if (request == NULL) return NULL;
  /* The block is zeroed first, so ioStatus starts at zero until the request completes into it. */
  RtlZeroMemory(request, sizeof(*request));
  KeInitializeEvent(&request->event, NotificationEvent, FALSE);
  /* The request has no buffer, length or offset. The I/O manager signals request->event and fills
     request->ioStatus when it completes the request. */
  request->irp = IoBuildSynchronousFsdRequest(majorFunction, (PDEVICE_OBJECT)deviceObject, NULL, 0,
                                              NULL, &request->event, &request->ioStatus);
  /* If the kernel cannot build the request, the block is freed here. The caller then sees one
     failure value, null, and owns nothing. */
  if (request->irp == NULL) {
    VidrelWkFree(request);
    return NULL;
  }
  return request;
}

int32_t VidrelWkCallDriver(void* request, void* deviceObject,
                           const struct VidrelWkStackLocation* location, int32_t presetStatus,
                           int32_t* finalStatus, uintptr_t* information) {
  struct SystemRequest* system = (struct SystemRequest*)request;
  /* The parameters are written into the next stack location, the one the target driver reads. Only
     the QueryInterface member of the parameter union is filled, alongside the major and minor
     codes. */
  PIO_STACK_LOCATION stack = IoGetNextIrpStackLocation(system->irp);
  stack->MajorFunction = location->MajorFunction;
  stack->MinorFunction = location->MinorFunction;
  stack->Parameters.QueryInterface.InterfaceType = (const GUID*)location->InterfaceType;
  stack->Parameters.QueryInterface.Size = location->Size;
  stack->Parameters.QueryInterface.Version = location->Version;
  stack->Parameters.QueryInterface.Interface = (PINTERFACE)location->Interface;
  stack->Parameters.QueryInterface.InterfaceSpecificData = location->InterfaceSpecificData;
  /* The preset status stays in the request when no lower driver handles it. This lets the caller
     choose the result of an unanswered request. */
  system->irp->IoStatus.Status = presetStatus;

  /* The returned status is the immediate one from IoCallDriver and may be STATUS_PENDING. The
     completed outcome is what lands in finalStatus and information after the wait. */
  const NTSTATUS status = IoCallDriver((PDEVICE_OBJECT)deviceObject, system->irp);
  /* The I/O manager signals the event when it completes the request, pending or not; after the
   * wait it has also freed the request, and the block can go. */
  KeWaitForSingleObject(&system->event, Executive, KernelMode, FALSE, NULL);
  *finalStatus = system->ioStatus.Status;
  *information = system->ioStatus.Information;
  /* The block is freed only after both results have been copied out of its status block. */
  VidrelWkFree(system);
  return status;
}

int32_t VidrelWkOpenDeviceKey(void* deviceObject, uint32_t keyType, uint32_t access, void** key) {
  /* The kernel writes the opened key handle through key; the key type and access are passed
     straight through. */
  return IoOpenDeviceRegistryKey((PDEVICE_OBJECT)deviceObject, keyType, access, (PHANDLE)key);
}

int32_t VidrelWkCreateKey(void** key, uint32_t access, void* objectAttributes, uint32_t titleIndex,
                          const void* keyClass, uint32_t options, uint32_t* disposition) {
  /* All parameters pass through with pointer casts only, and the disposition pointer is filled by
     the kernel. */
  return ZwCreateKey((PHANDLE)key, access, (POBJECT_ATTRIBUTES)objectAttributes, titleIndex,
                     (PUNICODE_STRING)keyClass, options, (PULONG)disposition);
}

int32_t VidrelWkQueryValue(void* key, const void* valueName, uint32_t informationClass,
                           void* information, uint32_t length, uint32_t* resultLength) {
  /* The information class chooses the record written into information. resultLength receives the
     size needed, also when length is too small. */
  return ZwQueryValueKey((HANDLE)key, (PUNICODE_STRING)valueName,
                         (KEY_VALUE_INFORMATION_CLASS)informationClass, information, length,
                         (PULONG)resultLength);
}

int32_t VidrelWkSetValue(void* key, const void* valueName, uint32_t titleIndex, uint32_t type,
                         const void* data, uint32_t dataSize) {
  /* The data pointer loses its const only to match the kernel's prototype. */
  return ZwSetValueKey((HANDLE)key, (PUNICODE_STRING)valueName, titleIndex, type, (PVOID)data,
                       dataSize);
}

int32_t VidrelWkClose(void* key) {
  return ZwClose((HANDLE)key);
}

void VidrelWkDeviceRequestComplete(uint32_t notificationType, void* deviceExtension,
                                   void* request) {
  /* The request is passed after the device extension, followed by two null arguments and a zero. */
  StreamClassDeviceNotification((STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE)notificationType,
                                deviceExtension, (PHW_STREAM_REQUEST_BLOCK)request, NULL, NULL, 0);
}

void VidrelWkStreamRequestComplete(uint32_t notificationType, void* streamObject, void* request) {
  /* This is the stream counterpart: the stream object, not the device extension, identifies where
     the request belongs. */
  StreamClassStreamNotification((STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE)notificationType,
                                (PHW_STREAM_OBJECT)streamObject, (PHW_STREAM_REQUEST_BLOCK)request);
}

uint32_t VidrelWkCamDriverEntry(void* context1, void* context2, uint32_t deviceContextSize,
                                uint32_t frameContextSize, void (*receivePacket)(void*)) {
  /* The receive routine is passed as the library's adapter routine type. Its real signature must
     match what the library calls. */
  return USBCAMD_DriverEntry(context1, context2, deviceContextSize, frameContextSize,
                             (PADAPTER_RECEIVE_PACKET_ROUTINE)receivePacket);
}

void* VidrelWkCamAdapterReceivePacket(void* request, const void* deviceData, void** deviceObject,
                                      uint8_t needsCompletion) {
  /* The library may write a device object through deviceObject; the driver's data table is passed
     as the library's record. */
  return USBCAMD_AdapterReceivePacket((PHW_STREAM_REQUEST_BLOCK)request,
                                      (PUSBCAMD_DEVICE_DATA)deviceData,
                                      (PDEVICE_OBJECT*)deviceObject, needsCompletion);
}

uint32_t VidrelWkCamInitializeNewInterface(void* deviceContext, void* deviceData, uint32_t version,
                                           uint32_t controlFlags) {
  /* Version and control flags pass through unchecked, and the library's accepted version is
     returned as is. */
  return USBCAMD_InitializeNewInterface(deviceContext, deviceData, version, controlFlags);
}

int32_t VidrelWkCamVendorCommand(void* deviceContext, uint8_t request, uint16_t value,
                                 uint16_t index, void* buffer, uint32_t* bufferLength,
                                 uint8_t getData, VidrelWkCommandComplete commandComplete,
                                 void* commandContext) {
  /* bufferLength is both read and written by the library. The completion routine and its context
     are cast to the library's type. */
  return USBCAMD_ControlVendorCommand(deviceContext, request, value, index, buffer,
                                      (PULONG)bufferLength, getData,
                                      (PCOMMAND_COMPLETE_FUNCTION)commandComplete, commandContext);
}

int32_t VidrelWkCamSelectAlternateInterface(void* deviceContext, void* requestInterface) {
  /* The interface record is passed as the library's USBD_INTERFACE_INFORMATION, which the layout
     check holds to the kernel's. */
  return USBCAMD_SelectAlternateInterface(deviceContext,
                                          (PUSBD_INTERFACE_INFORMATION)requestInterface);
}
