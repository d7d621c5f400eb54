// The camera-class library's calls, bound to the device that owns the context.
#include "driver/platform/usbcamd.h"

#include "driver/platform/usermode/camera_device.h"

using usermode::CameraDevice;

// Stores the two sizes and the receive routine on the driver object, where the rest of the driver
// reads them. The second context is accepted but ignored. A null driver object or a null routine
// returns STATUS_INVALID_PARAMETER as a ULONG before anything is written, so a failed call leaves
// the driver object untouched.
ULONG USBCAMD_DriverEntry(PVOID Context1, PVOID, ULONG DeviceContextSize, ULONG FrameContextSize,
                          PHW_RECEIVE_DEVICE_SRB ReceivePacket) {
  auto* driver = static_cast<DRIVER_OBJECT*>(Context1);
  if (driver == nullptr || ReceivePacket == nullptr) return static_cast<ULONG>(STATUS_INVALID_PARAMETER);
  driver->DeviceContextSize = DeviceContextSize;
  driver->FrameContextSize = FrameContextSize;
  driver->ReceivePacket = ReceivePacket;
  return STATUS_SUCCESS;
}

PVOID USBCAMD_AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb,
                                   const USBCAMD_DEVICE_DATA* DeviceData,
                                   PDEVICE_OBJECT* DeviceObject, BOOLEAN NeedsCompletion) {
  // The device is found through the request's device extension. When no device owns that context,
  // the result is null and the library does no work for this packet.
  CameraDevice* device = CameraDevice::fromContext(Srb->HwDeviceExtension);
  if (device == nullptr) return nullptr;
  // The out-parameter is optional. When it is given, it is always cleared, because this binding
  // returns no lower device object.
  if (DeviceObject != nullptr) *DeviceObject = nullptr;
  return device->receivePacket(Srb, DeviceData, NeedsCompletion != 0);
}

ULONG USBCAMD_InitializeNewInterface(PVOID DeviceContext, const PVOID DeviceData, ULONG Version,
                                     ULONG) {
  CameraDevice* device = CameraDevice::fromContext(DeviceContext);
  // Only the USBCAMD_VERSION_200 interface is accepted. Any other version returns 0 and leaves the
  // device uninitialized. On success the accepted version itself is returned, and the control
  // flags are ignored.
  if (device == nullptr || Version != USBCAMD_VERSION_200) return 0;
  device->initializeNewInterface(static_cast<const USBCAMD_DEVICE_DATA2*>(DeviceData));
  return USBCAMD_VERSION_200;
}

NTSTATUS USBCAMD_ControlVendorCommand(PVOID DeviceContext, UCHAR Request, USHORT Value,
                                      USHORT Index, PVOID Buffer, ULONG* BufferLength,
                                      BOOLEAN GetData, PCOMMAND_COMPLETE_FUNCTION, PVOID) {
  CameraDevice* device = CameraDevice::fromContext(DeviceContext);
  if (device == nullptr) return STATUS_INVALID_PARAMETER;
  // The completion routine and its context are dropped. The command's outcome reaches the caller
  // only through this return value and the updated BufferLength.
  return device->vendorCommand(Request, Value, Index, Buffer, BufferLength, GetData != 0);
}

NTSTATUS USBCAMD_SelectAlternateInterface(PVOID DeviceContext,
                                          USBD_INTERFACE_INFORMATION* RequestInterface) {
  CameraDevice* device = CameraDevice::fromContext(DeviceContext);
  if (device == nullptr) return STATUS_INVALID_PARAMETER;
  return device->selectAlternateInterface(RequestInterface);
}

// The notification type is ignored: every device notification that carries a request is treated as
// a completion of that request.
VOID StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE,
                                   PVOID HwDeviceExtension, PHW_STREAM_REQUEST_BLOCK Srb) {
  CameraDevice* device = CameraDevice::fromContext(HwDeviceExtension);
  if (device != nullptr && Srb != nullptr) device->noteCompletion(Srb);
}

VOID StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE,
                                   PHW_STREAM_OBJECT StreamObject, PHW_STREAM_REQUEST_BLOCK Srb) {
  // The stream object is checked before it is used, because the device is reached only through its
  // HwDeviceExtension.
  if (StreamObject == nullptr || Srb == nullptr) return;
  CameraDevice* device = CameraDevice::fromContext(StreamObject->HwDeviceExtension);
  if (device != nullptr) device->noteCompletion(Srb);
}
