// The camera-class library (USBCAMD2 interface): the calls the driver makes, the two callback
// records it registers, and the direct-call interface it queries.
#pragma once

#include "driver/platform/stream.h"
#include "driver/platform/usb.h"

// ---- Callback records ------------------------------------------------------------------------

using PCAM_INITIALIZE_ROUTINE = NTSTATUS(NTAPI*)(PDEVICE_OBJECT BusDeviceObject,
                                                 PVOID DeviceContext);
using PCAM_STATE_ROUTINE = NTSTATUS(NTAPI*)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);

// Version 1.
using PCAM_PROCESS_PACKET_ROUTINE = PVOID;  // not used by this driver: always none
using PCAM_NEW_FRAME_ROUTINE = VOID(NTAPI*)(PVOID DeviceContext, PVOID FrameContext);
using PCAM_PROCESS_RAW_FRAME_ROUTINE = NTSTATUS(NTAPI*)(PDEVICE_OBJECT BusDeviceObject,
                                                        PVOID DeviceContext, PVOID FrameContext,
                                                        PVOID FrameBuffer, ULONG FrameLength,
                                                        PVOID RawFrameBuffer, ULONG RawFrameLength,
                                                        ULONG NumberOfPackets,
                                                        ULONG* BytesReturned);
using PCAM_START_CAPTURE_ROUTINE = NTSTATUS(NTAPI*)(PDEVICE_OBJECT BusDeviceObject,
                                                    PVOID DeviceContext);
using PCAM_STOP_CAPTURE_ROUTINE = NTSTATUS(NTAPI*)(PDEVICE_OBJECT BusDeviceObject,
                                                   PVOID DeviceContext);
using PCAM_CONFIGURE_ROUTINE = NTSTATUS(NTAPI*)(
    PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, USBD_INTERFACE_INFORMATION* Interface,
    USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor, LONG* DataPipeIndex,
    LONG* SyncPipeIndex);
using PCAM_ALLOCATE_BW_ROUTINE = NTSTATUS(NTAPI*)(PDEVICE_OBJECT BusDeviceObject,
                                                  PVOID DeviceContext, ULONG* RawFrameLength,
                                                  PVOID Format);
using PCAM_FREE_BW_ROUTINE = NTSTATUS(NTAPI*)(PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext);

// Version-1 callbacks. CameraDevice calls each of them except CamProcessUSBPacket, choosing this
// record only when no version-2 record is set.
struct USBCAMD_DEVICE_DATA {
  ULONG Reserved1;
  PCAM_INITIALIZE_ROUTINE CamInitialize;
  PCAM_INITIALIZE_ROUTINE CamUnInitialize;
  PCAM_PROCESS_PACKET_ROUTINE CamProcessUSBPacket;
  PCAM_NEW_FRAME_ROUTINE CamNewVideoFrame;
  PCAM_PROCESS_RAW_FRAME_ROUTINE CamProcessRawVideoFrame;
  PCAM_START_CAPTURE_ROUTINE CamStartCapture;
  PCAM_STOP_CAPTURE_ROUTINE CamStopCapture;
  PCAM_CONFIGURE_ROUTINE CamConfigure;
  PCAM_STATE_ROUTINE CamSaveState;
  PCAM_STATE_ROUTINE CamRestoreState;
  PCAM_ALLOCATE_BW_ROUTINE CamAllocateBandwidth;
  PCAM_FREE_BW_ROUTINE CamFreeBandwidth;
};

// Pipe configuration flags and the per-pipe descriptor that CamConfigureEx fills.
constexpr UCHAR USBCAMD_DATA_PIPE = 0x0001;
// Bits of PipeConfigFlags in the per-pipe descriptor below.
constexpr UCHAR USBCAMD_MULTIPLEX_PIPE = 0x0002;
constexpr UCHAR USBCAMD_SYNC_PIPE = 0x0004;
constexpr UCHAR USBCAMD_DONT_CARE_PIPE = 0x0008;

// StreamAssociation values; VIDEO_STILL_STREAM is both bits, 0x1 | 0x2 = 0x3.
constexpr ULONG USBCAMD_VIDEO_STREAM = 0x1;
constexpr ULONG USBCAMD_STILL_STREAM = 0x2;
constexpr ULONG USBCAMD_VIDEO_STILL_STREAM = USBCAMD_VIDEO_STREAM | USBCAMD_STILL_STREAM;

// Two bytes per pipe: the library hands the driver an array of these.
struct USBCAMD_Pipe_Config_Descriptor {
  // StreamAssociation holds one of the USBCAMD_*_STREAM values and PipeConfigFlags the pipe bits;
  // startDevice passes a zeroed array with one entry per pipe.
  UCHAR StreamAssociation;
  UCHAR PipeConfigFlags;
};
static_assert(sizeof(USBCAMD_Pipe_Config_Descriptor) == 2);

// Version 2.
using PCAM_PROCESS_PACKET_ROUTINE_EX = PVOID;  // not used by this driver: always none
using PCAM_NEW_FRAME_ROUTINE_EX = VOID(NTAPI*)(PVOID DeviceContext, PVOID FrameContext,
                                               ULONG StreamNumber, ULONG* FrameLength);
using PCAM_PROCESS_RAW_FRAME_ROUTINE_EX = NTSTATUS(NTAPI*)(
    PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, PVOID FrameContext, PVOID FrameBuffer,
    ULONG FrameLength, PVOID RawFrameBuffer, ULONG RawFrameLength, ULONG NumberOfPackets,
    ULONG* BytesReturned, ULONG ActualRawFrameLength, ULONG StreamNumber);
using PCAM_START_CAPTURE_ROUTINE_EX = NTSTATUS(NTAPI*)(PDEVICE_OBJECT BusDeviceObject,
                                                       PVOID DeviceContext, ULONG StreamNumber);
using PCAM_STOP_CAPTURE_ROUTINE_EX = NTSTATUS(NTAPI*)(PDEVICE_OBJECT BusDeviceObject,
                                                      PVOID DeviceContext, ULONG StreamNumber);
using PCAM_CONFIGURE_ROUTINE_EX = NTSTATUS(NTAPI*)(
    PDEVICE_OBJECT BusDeviceObject, PVOID DeviceContext, USBD_INTERFACE_INFORMATION* Interface,
    USB_CONFIGURATION_DESCRIPTOR* ConfigurationDescriptor, ULONG PipeConfigListSize,
    USBCAMD_Pipe_Config_Descriptor* PipeConfig, USB_DEVICE_DESCRIPTOR* DeviceDescriptor);
using PCAM_ALLOCATE_BW_ROUTINE_EX = NTSTATUS(NTAPI*)(PDEVICE_OBJECT BusDeviceObject,
                                                     PVOID DeviceContext, ULONG* RawFrameLength,
                                                     PVOID Format, ULONG StreamNumber);
using PCAM_FREE_BW_ROUTINE_EX = NTSTATUS(NTAPI*)(PDEVICE_OBJECT BusDeviceObject,
                                                 PVOID DeviceContext, ULONG StreamNumber);

// The same order of slots as version 1, but the capture, bandwidth and frame routines take a
// StreamNumber; when set, CameraDevice prefers this record to version 1.
struct USBCAMD_DEVICE_DATA2 {
  ULONG Reserved1;
  PCAM_INITIALIZE_ROUTINE CamInitialize;
  PCAM_INITIALIZE_ROUTINE CamUnInitialize;
  PCAM_PROCESS_PACKET_ROUTINE_EX CamProcessUSBPacketEx;
  PCAM_NEW_FRAME_ROUTINE_EX CamNewVideoFrameEx;
  PCAM_PROCESS_RAW_FRAME_ROUTINE_EX CamProcessRawVideoFrameEx;
  PCAM_START_CAPTURE_ROUTINE_EX CamStartCaptureEx;
  PCAM_STOP_CAPTURE_ROUTINE_EX CamStopCaptureEx;
  PCAM_CONFIGURE_ROUTINE_EX CamConfigureEx;
  PCAM_STATE_ROUTINE CamSaveState;
  PCAM_STATE_ROUTINE CamRestoreState;
  PCAM_ALLOCATE_BW_ROUTINE_EX CamAllocateBandwidthEx;
  PCAM_FREE_BW_ROUTINE_EX CamFreeBandwidthEx;
};

// The version a direct-interface query must ask for before callDriver answers it.
constexpr ULONG USBCAMD_VERSION_200 = 0x200;
// Bits of the CamControlFlag argument of USBCAMD_InitializeNewInterface.
constexpr ULONG USBCAMD_CamControlFlag_NoVideoRawProcessing = 0x0001;
constexpr ULONG USBCAMD_CamControlFlag_NoStillRawProcessing = 0x0002;
constexpr ULONG USBCAMD_CamControlFlag_AssociatedFormat = 0x0004;
constexpr ULONG USBCAMD_CamControlFlag_EnableDeviceEvents = 0x0008;

// ---- Calls into the library ------------------------------------------------------------------

// The minidriver's adapter request handler.
using PHW_RECEIVE_DEVICE_SRB = VOID(NTAPI*)(PHW_STREAM_REQUEST_BLOCK Srb);

// Registers the minidriver with the library, giving the sizes of its per-device and per-frame
// contexts and its adapter request handler.
ULONG NTAPI USBCAMD_DriverEntry(PVOID Context1, PVOID Context2, ULONG DeviceContextSize,
                                ULONG FrameContextSize, PHW_RECEIVE_DEVICE_SRB ReceivePacket);

// Called from the adapter handler with the version-1 callback record; NeedsCompletion says whether
// the library should complete the request.
PVOID NTAPI USBCAMD_AdapterReceivePacket(PHW_STREAM_REQUEST_BLOCK Srb,
                                         const USBCAMD_DEVICE_DATA* DeviceData,
                                         PDEVICE_OBJECT* DeviceObject, BOOLEAN NeedsCompletion);

// Registers a callback record of the given Version, such as USBCAMD_VERSION_200 for
// USBCAMD_DEVICE_DATA2, with the control flags above.
ULONG NTAPI USBCAMD_InitializeNewInterface(PVOID DeviceContext, const PVOID DeviceData,
                                           ULONG Version, ULONG CamControlFlag);

using PCOMMAND_COMPLETE_FUNCTION = NTSTATUS(NTAPI*)(PVOID DeviceContext, PVOID Context,
                                                    NTSTATUS Status);

// A vendor request on the default pipe; GetData selects the transfer direction, and *BufferLength
// gives the length in and receives the bytes moved.
NTSTATUS NTAPI USBCAMD_ControlVendorCommand(PVOID DeviceContext, UCHAR Request, USHORT Value,
                                            USHORT Index, PVOID Buffer, ULONG* BufferLength,
                                            BOOLEAN GetData,
                                            PCOMMAND_COMPLETE_FUNCTION CommandComplete,
                                            PVOID CommandContext);

// Selects the alternate setting named in RequestInterface.
NTSTATUS NTAPI USBCAMD_SelectAlternateInterface(PVOID DeviceContext,
                                                USBD_INTERFACE_INFORMATION* RequestInterface);

// ---- Direct-call interface -------------------------------------------------------------------

struct USBCAMD_INTERFACE {
  // The generic interface header comes first; by the asserts below it fills 72 - 5 * 8 = 32 bytes,
  // which puts the third pointer at 32 + 2 * 8 = 48.
  INTERFACE Interface;
  PVOID USBCAMD_WaitOnDeviceEvent;
  PVOID USBCAMD_BulkReadWrite;
  NTSTATUS(NTAPI* USBCAMD_SetVideoFormat)(PVOID DeviceContext, PHW_STREAM_REQUEST_BLOCK Srb);
  PVOID USBCAMD_SetIsoPipeState;
  PVOID USBCAMD_CancelBulkReadWrite;
};
static_assert(sizeof(USBCAMD_INTERFACE) == 72);
static_assert(offsetof(USBCAMD_INTERFACE, USBCAMD_SetVideoFormat) == 48);
