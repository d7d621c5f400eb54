// The driver's entry point, adapter request handler, stream control hook and camera-class
// callbacks.
#pragma once

#include "driver/device/context.h"

// Registers the adapter handler and the context sizes with the camera-class library.
extern "C" NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT DriverObject, UNICODE_STRING* RegistryPath);

// Completes some adapter requests itself and forwards the rest to the library.
VOID NTAPI AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb);
// Answers format requests on an open stream. Completed is set nonzero when the request was
// completed here and zero when the library must handle it.
VOID NTAPI StreamControlHook(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, BOOLEAN* Completed);

NTSTATUS NTAPI CamInitialize(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
NTSTATUS NTAPI CamUnInitialize(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
NTSTATUS NTAPI CamConfigureEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                              USBD_INTERFACE_INFORMATION* Interface,
                              USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor,
                              ULONG PipeConfigListSize, USBCAMD_Pipe_Config_Descriptor* PipeConfig,
                              USB_DEVICE_DESCRIPTOR* DeviceDescriptor);
// For stream 0 it selects bandwidth and programs the mode; other streams only report a raw length.
NTSTATUS NTAPI CamAllocateBandwidthEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                      ULONG* RawFrameLength, PVOID Format, ULONG StreamNumber);
NTSTATUS NTAPI CamFreeBandwidthEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                  ULONG StreamNumber);
NTSTATUS NTAPI CamStartCaptureEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                 ULONG StreamNumber);
NTSTATUS NTAPI CamStopCaptureEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                ULONG StreamNumber);
// Does nothing and reports success.
NTSTATUS NTAPI CamSaveState(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
// Reprograms the camera from the values kept in the context.
NTSTATUS NTAPI CamRestoreState(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);

// The raw frame length of the programmed mode; w and h are the negotiated format's size.
ULONG RawFrameLength(CamDeviceContext* ctx, LONG w, LONG h);

// Fetches the camera-class library's direct-call interface into CamInterface.
NTSTATUS QueryCamInterface(CamDeviceContext* ctx);

// Version-1 callbacks, named on every request the adapter forwards to the library.
extern const USBCAMD_DEVICE_DATA kDeviceData;
// Version-2 callbacks, registered when the device is initialized.
extern const USBCAMD_DEVICE_DATA2 kDeviceData2;
