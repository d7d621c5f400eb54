// Kernel services the driver calls: pool memory, relative delays, the OS version, the device
// registry key and synchronous requests down the device stack. A build without the Windows
// kernel supplies them (driver/platform/usermode).
#pragma once

#include "driver/platform/guid.h"

// Declared only: the driver handles device and driver objects through pointers, so their layout is
// left to whichever build supplies these services.
struct DEVICE_OBJECT;
struct DRIVER_OBJECT;
using PDEVICE_OBJECT = DEVICE_OBJECT*;
using PDRIVER_OBJECT = DRIVER_OBJECT*;

// ---- Pool ------------------------------------------------------------------------------------

enum POOL_TYPE : ULONG { NonPagedPool = 0, PagedPool = 1 };

PVOID NTAPI ExAllocatePool(POOL_TYPE PoolType, size_t NumberOfBytes);
VOID NTAPI ExFreePool(PVOID P);

// ---- Waits -----------------------------------------------------------------------------------

enum KPROCESSOR_MODE : UCHAR { KernelMode = 0, UserMode = 1 };

// A negative interval is relative, in 100-ns units.
NTSTATUS NTAPI KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                      LARGE_INTEGER* Interval);

// A single flag stands for the event's state; KeInitializeEvent sets it up, and
// KeWaitForSingleObject takes the event through PVOID.
struct KEVENT {
  int32_t Signaled;
};
enum EVENT_TYPE : ULONG { NotificationEvent = 0, SynchronizationEvent = 1 };
enum KWAIT_REASON : ULONG { Executive = 0 };

VOID NTAPI KeInitializeEvent(KEVENT* Event, EVENT_TYPE Type, BOOLEAN State);
// As in the kernel API, a negative Timeout is relative in 100-ns units, and a null one waits with
// no limit.
NTSTATUS NTAPI KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason,
                                     KPROCESSOR_MODE WaitMode, BOOLEAN Alertable,
                                     LARGE_INTEGER* Timeout);

// ---- OS version ------------------------------------------------------------------------------

struct RTL_OSVERSIONINFOW {
  // The caller sets this to sizeof(RTL_OSVERSIONINFOW) before calling RtlGetVersion.
  ULONG dwOSVersionInfoSize;
  ULONG dwMajorVersion;
  ULONG dwMinorVersion;
  ULONG dwBuildNumber;
  ULONG dwPlatformId;
  WCHAR szCSDVersion[128];
};

NTSTATUS NTAPI RtlGetVersion(RTL_OSVERSIONINFOW* VersionInformation);

// ---- Synchronous requests down the device stack ---------------------------------------------

constexpr UCHAR IRP_MJ_PNP = 0x1B;
// Sent as MinorFunction with IRP_MJ_PNP as the major code; the QueryInterface parameters then
// describe the interface asked for.
constexpr UCHAR IRP_MN_QUERY_INTERFACE = 0x08;

struct IO_STATUS_BLOCK {
  NTSTATUS Status;
  uintptr_t Information;
};

// Header that every queried interface starts with; Size and Version tell the lower driver how
// large a structure the caller supplied.
struct INTERFACE {
  USHORT Size;
  USHORT Version;
  PVOID Context;
  VOID(NTAPI* InterfaceReference)(PVOID Context);
  VOID(NTAPI* InterfaceDereference)(PVOID Context);
};
// Two USHORTs, 4 bytes of padding, then three 8-byte pointers make 32, so this check holds only
// where pointers are 8 bytes.
static_assert(sizeof(INTERFACE) == 32);

struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  // Only the query-interface arm of the union is declared.
  union {
    struct {
      const GUID* InterfaceType;
      USHORT Size;
      USHORT Version;
      INTERFACE* Interface;
      PVOID InterfaceSpecificData;
    } QueryInterface;
  } Parameters;
};

struct IRP {
  IO_STATUS_BLOCK IoStatus;
  // Each IRP has one stack location: IoGetNextIrpStackLocation returns this member, so what the
  // caller fills in is what IofCallDriver's target reads.
  IO_STACK_LOCATION Stack;  // the location the next driver down receives
  KEVENT* UserEvent;
  IO_STATUS_BLOCK* UserIosb;
  PVOID UserBuffer;
};
using PIRP = IRP*;

// Given an Event and IoStatusBlock, the caller can wait on the event after IofCallDriver and then
// read the request's result.
PIRP NTAPI IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject,
                                        PVOID Buffer, ULONG Length, LARGE_INTEGER* StartingOffset,
                                        KEVENT* Event, IO_STATUS_BLOCK* IoStatusBlock);
inline IO_STACK_LOCATION* IoGetNextIrpStackLocation(PIRP Irp) { return &Irp->Stack; }
NTSTATUS NTAPI IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);

// ---- Registry --------------------------------------------------------------------------------

constexpr ULONG PLUGPLAY_REGKEY_DEVICE = 1;
constexpr ULONG PLUGPLAY_REGKEY_DRIVER = 2;
constexpr ACCESS_MASK KEY_ALL_ACCESS = 0xF003F;
constexpr ACCESS_MASK KEY_READ = 0x20019;
constexpr ULONG OBJ_CASE_INSENSITIVE = 0x40;
constexpr ULONG OBJ_KERNEL_HANDLE = 0x200;
constexpr ULONG REG_OPTION_NON_VOLATILE = 0;
constexpr ULONG REG_CREATED_NEW_KEY = 1;
constexpr ULONG REG_OPENED_EXISTING_KEY = 2;
// The Type values written by ZwSetValueKey and reported in the value records.
constexpr ULONG REG_BINARY = 3;
constexpr ULONG REG_DWORD = 4;

// Filled by InitializeObjectAttributes, which also sets Length and leaves SecurityQualityOfService
// null.
struct OBJECT_ATTRIBUTES {
  ULONG Length;
  HANDLE RootDirectory;
  const UNICODE_STRING* ObjectName;
  ULONG Attributes;
  PVOID SecurityDescriptor;
  PVOID SecurityQualityOfService;
};

inline VOID InitializeObjectAttributes(OBJECT_ATTRIBUTES* p, const UNICODE_STRING* n, ULONG a,
                                       HANDLE r, PVOID s) {
  p->Length = sizeof(OBJECT_ATTRIBUTES);
  p->RootDirectory = r;
  p->ObjectName = n;
  p->Attributes = a;
  p->SecurityDescriptor = s;
  p->SecurityQualityOfService = nullptr;
}

enum KEY_VALUE_INFORMATION_CLASS : ULONG {
  KeyValueFullInformation = 1,
  KeyValuePartialInformation = 2,
};

// The value's name follows the header; its data starts DataOffset bytes from the record.
struct KEY_VALUE_FULL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  // Counted from the start of the record, not from Name: read the data at the record's address
  // plus DataOffset, never just after the name.
  ULONG DataOffset;
  ULONG DataLength;
  ULONG NameLength;  // bytes
  // One-element array standing in for a name of NameLength bytes, which is NameLength / 2
  // characters with no terminating null.
  WCHAR Name[1];
};

struct KEY_VALUE_PARTIAL_INFORMATION {
  ULONG TitleIndex;
  ULONG Type;
  ULONG DataLength;
  // Holds DataLength bytes. The buffer given to ZwQueryValueKey must cover the 12-byte header plus
  // the data, for example 12 + 4 = 16 bytes for a REG_DWORD.
  UCHAR Data[1];
};

// DevInstKeyType is PLUGPLAY_REGKEY_DEVICE or PLUGPLAY_REGKEY_DRIVER, and the handle returned is
// later closed with ZwClose.
NTSTATUS NTAPI IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType,
                                       ACCESS_MASK DesiredAccess, HANDLE* DevInstRegKey);
NTSTATUS NTAPI ZwCreateKey(HANDLE* KeyHandle, ACCESS_MASK DesiredAccess,
                           OBJECT_ATTRIBUTES* ObjectAttributes, ULONG TitleIndex,
                           const UNICODE_STRING* Class, ULONG CreateOptions, ULONG* Disposition);
// ResultLength receives the size the record needs, so a call with too small a Length can be
// repeated with a larger buffer.
NTSTATUS NTAPI ZwQueryValueKey(HANDLE KeyHandle, const UNICODE_STRING* ValueName,
                               KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                               PVOID KeyValueInformation, ULONG Length, ULONG* ResultLength);
NTSTATUS NTAPI ZwSetValueKey(HANDLE KeyHandle, const UNICODE_STRING* ValueName, ULONG TitleIndex,
                             ULONG Type, const VOID* Data, ULONG DataSize);
NTSTATUS NTAPI ZwClose(HANDLE Handle);
