// Stream Class records: request blocks, stream information and descriptors, the property
// descriptor and data-intersection records, the port configuration, and request completion.
// The Stream Class allocates these records and the driver reads and writes them in place, so
// each has its whole published 64-bit layout, members the driver never touches included.
#pragma once

#include "driver/platform/kernel.h"
#include "driver/platform/ks.h"

enum SRB_COMMAND : ULONG {
  SRB_READ_DATA = 0,
  SRB_WRITE_DATA = 1,
  SRB_GET_STREAM_STATE = 2,
  SRB_SET_STREAM_STATE = 3,
  SRB_SET_STREAM_PROPERTY = 4,
  SRB_GET_STREAM_PROPERTY = 5,
  SRB_OPEN_MASTER_CLOCK = 6,
  SRB_INDICATE_MASTER_CLOCK = 7,
  SRB_UNKNOWN_STREAM_COMMAND = 8,
  SRB_SET_STREAM_RATE = 9,
  SRB_PROPOSE_DATA_FORMAT = 10,
  SRB_CLOSE_MASTER_CLOCK = 11,
  SRB_PROPOSE_STREAM_RATE = 12,
  SRB_SET_DATA_FORMAT = 13,
  SRB_GET_DATA_FORMAT = 14,
  SRB_BEGIN_FLUSH = 15,
  SRB_END_FLUSH = 16,
  SRB_GET_STREAM_INFO = 0x100,
  SRB_OPEN_STREAM = 0x101,
  SRB_CLOSE_STREAM = 0x102,
  SRB_OPEN_DEVICE_INSTANCE = 0x103,
  SRB_CLOSE_DEVICE_INSTANCE = 0x104,
  SRB_GET_DEVICE_PROPERTY = 0x105,
  SRB_SET_DEVICE_PROPERTY = 0x106,
  SRB_INITIALIZE_DEVICE = 0x107,
  SRB_CHANGE_POWER_STATE = 0x108,
  SRB_UNINITIALIZE_DEVICE = 0x109,
  SRB_UNKNOWN_DEVICE_COMMAND = 0x10A,
  SRB_PAGING_OUT_DRIVER = 0x10B,
  SRB_GET_DATA_INTERSECTION = 0x10C,
  SRB_INITIALIZATION_COMPLETE = 0x10D,
  SRB_SURPRISE_REMOVAL = 0x10E,
  SRB_DEVICE_METHOD = 0x10F,
  SRB_STREAM_METHOD = 0x110,
  SRB_NOTIFY_IDLE_STATE = 0x111,
};

enum DEVICE_POWER_STATE : ULONG {
  PowerDeviceUnspecified = 0,
  PowerDeviceD0 = 1,
  PowerDeviceD1 = 2,
  PowerDeviceD2 = 3,
  PowerDeviceD3 = 4,
};

struct HW_STREAM_REQUEST_BLOCK;
struct HW_STREAM_OBJECT;
using PHW_STREAM_REQUEST_BLOCK = HW_STREAM_REQUEST_BLOCK*;
using PHW_STREAM_OBJECT = HW_STREAM_OBJECT*;

// Stream hooks. The camera-class library calls the minidriver's hooks with the device context
// and a flag the hook sets when it completed the request itself.
using PHW_RECEIVE_STREAM_DATA_SRB = VOID(NTAPI*)(PHW_STREAM_REQUEST_BLOCK Srb);
using PHW_RECEIVE_STREAM_CONTROL_SRB = VOID(NTAPI*)(PHW_STREAM_REQUEST_BLOCK Srb,
                                                    PVOID DeviceContext, BOOLEAN* Completed);

struct HW_CLOCK_OBJECT {
  PVOID HwClockFunction;
  ULONG ClockSupportFlags;
  ULONG Reserved[2];
};

struct HW_STREAM_OBJECT {
  ULONG SizeOfThisPacket;
  ULONG StreamNumber;
  PVOID HwStreamExtension;
  PHW_RECEIVE_STREAM_DATA_SRB ReceiveDataPacket;
  PHW_RECEIVE_STREAM_CONTROL_SRB ReceiveControlPacket;
  HW_CLOCK_OBJECT HwClockObject;
  BOOLEAN Dma;
  BOOLEAN Pio;
  PVOID HwDeviceExtension;
  ULONG StreamHeaderMediaSpecific;
  ULONG StreamHeaderWorkspace;
  BOOLEAN Allocator;
  PVOID HwEventRoutine;
  ULONG Reserved[2];
};

struct HW_STREAM_INFORMATION {
  ULONG NumberOfPossibleInstances;
  KSPIN_DATAFLOW DataFlow;
  BOOLEAN DataAccessible;
  ULONG NumberOfFormatArrayEntries;
  const KSDATAFORMAT* const* StreamFormatsArray;
  PVOID ClassReserved[4];
  ULONG NumStreamPropArrayEntries;
  const KSPROPERTY_SET* StreamPropertiesArray;
  ULONG NumStreamEventArrayEntries;
  const VOID* StreamEventsArray;
  const GUID* Category;
  const GUID* Name;
  ULONG MediumsCount;
  const KSPIN_MEDIUM* Mediums;
  BOOLEAN BridgeStream;
  ULONG Reserved[2];
};

struct HW_STREAM_HEADER {
  ULONG NumberOfStreams;
  ULONG SizeOfHwStreamInformation;
  ULONG NumDevPropArrayEntries;
  const KSPROPERTY_SET* DevicePropertiesArray;
  ULONG NumDevEventArrayEntries;
  const VOID* DeviceEventsArray;
  const VOID* Topology;
  PVOID DeviceEventRoutine;
  LONG NumDevMethodArrayEntries;
  const VOID* DeviceMethodsArray;
};

// SRB_GET_STREAM_INFO's buffer: the header, then one information entry per stream.
struct HW_STREAM_DESCRIPTOR {
  HW_STREAM_HEADER StreamHeader;
  HW_STREAM_INFORMATION StreamInfo;  // first of StreamHeader.NumberOfStreams entries
};

struct STREAM_PROPERTY_DESCRIPTOR {
  KSPROPERTY* Property;
  ULONG PropertySetID;  // index of the set in the device property table
  PVOID PropertyInfo;
  ULONG PropertyInputSize;
  ULONG PropertyOutputSize;
};

struct STREAM_DATA_INTERSECT_INFO {
  ULONG StreamNumber;
  KSDATARANGE* DataRange;
  PVOID DataFormatBuffer;
  ULONG SizeOfDataFormatBuffer;
};

struct PORT_CONFIGURATION_INFORMATION {
  ULONG SizeOfThisPacket;
  PVOID HwDeviceExtension;
  PDEVICE_OBJECT ClassDeviceObject;
  PDEVICE_OBJECT PhysicalDeviceObject;
  ULONG SystemIoBusNumber;
  ULONG AdapterInterfaceType;
  ULONG BusInterruptLevel;
  ULONG BusInterruptVector;
  ULONG InterruptMode;
  ULONG DmaChannel;
  ULONG NumberOfAccessRanges;
  PVOID AccessRanges;
  ULONG StreamDescriptorSize;
  PIRP Irp;
  PVOID InterruptObject;
  PVOID DmaAdapterObject;
  PDEVICE_OBJECT RealPhysicalDeviceObject;
  ULONG Reserved[1];
};

// A time as a fraction: Time * Numerator / Denominator, in 100-ns units when both are 1.
struct KSTIME {
  LONGLONG Time;
  ULONG Numerator;
  ULONG Denominator;
};

// One frame buffer of a read request.
struct KSSTREAM_HEADER {
  ULONG Size;
  ULONG TypeSpecificFlags;
  KSTIME PresentationTime;
  LONGLONG Duration;
  ULONG FrameExtent;  // size of Data
  ULONG DataUsed;     // bytes delivered
  PVOID Data;
  ULONG OptionsFlags;
  ULONG Reserved;
};

constexpr ULONG SRB_HW_FLAGS_STREAM_REQUEST = 0x1;

struct HW_STREAM_REQUEST_BLOCK {
  ULONG SizeOfThisPacket;
  SRB_COMMAND Command;
  NTSTATUS Status;
  PHW_STREAM_OBJECT StreamObject;
  PVOID HwDeviceExtension;
  PVOID SRBExtension;
  union {
    KSSTREAM_HEADER* DataBufferArray;
    HW_STREAM_DESCRIPTOR* StreamBuffer;
    KSSTATE StreamState;
    STREAM_PROPERTY_DESCRIPTOR* PropertyInfo;
    KSDATAFORMAT* OpenFormat;
    PORT_CONFIGURATION_INFORMATION* ConfigInfo;
    STREAM_DATA_INTERSECT_INFO* IntersectInfo;
    DEVICE_POWER_STATE DeviceState;
    PVOID Pointer;
  } CommandData;
  ULONG NumberOfBuffers;
  ULONG TimeoutCounter;
  ULONG TimeoutOriginal;
  HW_STREAM_REQUEST_BLOCK* NextSRB;
  PIRP Irp;
  ULONG Flags;
  PVOID HwInstanceExtension;
  union {
    ULONG NumberOfBytesToTransfer;
    ULONG ActualBytesTransferred;
  };
  PVOID ScatterGatherBuffer;
  ULONG NumberOfPhysicalPages;
  ULONG NumberOfScatterGatherElements;
  ULONG Reserved[1];
};

enum STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE : ULONG { DeviceRequestComplete = 1 };
enum STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE : ULONG { StreamRequestComplete = 3 };

VOID NTAPI
StreamClassDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE NotificationType,
                              PVOID HwDeviceExtension, PHW_STREAM_REQUEST_BLOCK Srb);
VOID NTAPI
StreamClassStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE NotificationType,
                              PHW_STREAM_OBJECT StreamObject, PHW_STREAM_REQUEST_BLOCK Srb);
