// The driver's entry point, adapter request handler, stream control hook and camera-class
// callbacks.
#pragma once

#include "driver/device/context.h"

extern "C" NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, UNICODE_STRING* RegistryPath);

VOID AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb);
VOID StreamControlHook(PHW_STREAM_REQUEST_BLOCK Srb, PVOID DeviceContext, BOOLEAN* Completed);

NTSTATUS CamInitialize(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
NTSTATUS CamUnInitialize(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
NTSTATUS CamConfigureEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                        USBD_INTERFACE_INFORMATION* Interface,
                        USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor,
                        ULONG PipeConfigListSize, USBCAMD_Pipe_Config_Descriptor* PipeConfig,
                        USB_DEVICE_DESCRIPTOR* DeviceDescriptor);
NTSTATUS CamAllocateBandwidthEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                                ULONG* RawFrameLength, PVOID Format, ULONG StreamNumber);
NTSTATUS CamFreeBandwidthEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                            ULONG StreamNumber);
NTSTATUS CamStartCaptureEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext,
                           ULONG StreamNumber);
NTSTATUS CamStopCaptureEx(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, ULONG StreamNumber);
NTSTATUS CamSaveState(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);
NTSTATUS CamRestoreState(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);

// The raw frame length of the programmed mode; w and h are the negotiated format's size.
ULONG RawFrameLength(CamDeviceContext* ctx, LONG w, LONG h);

// Fetches the camera-class library's direct-call interface into CamInterface.
NTSTATUS QueryCamInterface(CamDeviceContext* ctx);

extern const USBCAMD_DEVICE_DATA kDeviceData;
extern const USBCAMD_DEVICE_DATA2 kDeviceData2;
