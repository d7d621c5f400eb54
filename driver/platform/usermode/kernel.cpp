// Kernel services for the user-mode platform: pool, delays on the device's clock, the OS
// version, synchronous requests to the device object, and the device registry key.
#include "driver/platform/kernel.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "driver/platform/usermode/camera_device.h"
#include "driver/platform/usermode/pool.h"

using usermode::CameraDevice;

namespace {

// poolFault is read and replaced only under poolFaultMutex. poolBlocks counts successful
// allocations minus frees of non-null blocks, across all threads.
std::mutex poolFaultMutex;
std::function<bool(size_t)> poolFault;
std::atomic<size_t> poolBlocks{0};

// Used by delays made while no CameraDevice is current; constructed on first use.
usermode::Clock& FallbackClock() {
  static usermode::SteadyClock clock;
  return clock;
}

constexpr uint32_t kKeyMagic = 0x4B455931;  // "KEY1"

// The HANDLE given out for registry keys: `magic` marks a handle made here, `store` is the
// device's RegistryStore, and `path` names the key inside it ("" for the driver key).
struct KeyHandle {
  uint32_t magic;
  usermode::RegistryStore* store;
  std::string path;
};

// Refuses null and any handle whose first field is not the magic, including those ZwClose has
// cleared.
KeyHandle* Key(HANDLE h) {
  auto* key = static_cast<KeyHandle*>(h);
  return key != nullptr && key->magic == kKeyMagic ? key : nullptr;
}

// Registry names are plain ASCII here; anything else is refused.
bool Narrow(const UNICODE_STRING* s, std::string* out) {
  // Length is in bytes and must be even; a zero length with no buffer yields an empty name.
  if (s == nullptr || (s->Length != 0 && s->Buffer == nullptr) || s->Length % 2 != 0) return false;
  out->clear();
  for (USHORT i = 0; i < s->Length / 2; ++i) {
    const WCHAR c = s->Buffer[i];
    // Refuses NUL and anything above 0x7E, so L"Gain" becomes "Gain" and non-ASCII names fail.
    if (c == 0 || c > 0x7E) return false;
    out->push_back(static_cast<char>(c));
  }
  return true;
}

}  // namespace

namespace usermode {

void setPoolFault(std::function<bool(size_t)> fail) {
  std::lock_guard lock(poolFaultMutex);
  poolFault = std::move(fail);
}

bool PoolRequestRefused(size_t size) {
  std::lock_guard lock(poolFaultMutex);
  // An empty function injects no fault. The fault function runs under the non-recursive mutex, so
  // it must not call setPoolFault.
  return poolFault && poolFault(size);
}

size_t outstandingPoolBlocks() { return poolBlocks.load(); }

}  // namespace usermode

PVOID ExAllocatePool(POOL_TYPE, size_t NumberOfBytes) {
  if (usermode::PoolRequestRefused(NumberOfBytes)) return nullptr;
  // A zero-byte request still gets a distinct non-null block, so it is counted and freed like any
  // other.
  PVOID p = malloc(NumberOfBytes == 0 ? 1 : NumberOfBytes);
  if (p != nullptr) ++poolBlocks;
  return p;
}

VOID ExFreePool(PVOID P) {
  if (P == nullptr) return;
  // Only non-null frees decrement, matching the increments made only for successful allocations.
  --poolBlocks;
  free(P);
}

NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE, BOOLEAN, LARGE_INTEGER* Interval) {
  if (Interval == nullptr) return STATUS_INVALID_PARAMETER;
  CameraDevice* device = CameraDevice::current();
  usermode::Clock& clock = device != nullptr ? device->clock() : FallbackClock();
  // A negative interval is a relative duration and is negated; a non-negative one is an absolute
  // time on the clock. Example: -10000 waits 10000; 50000 with now at 20000 waits 30000.
  const int64_t duration =
      Interval->QuadPart < 0 ? -Interval->QuadPart : Interval->QuadPart - clock.now();
  // With a current device the wait goes through the device, on its clock; otherwise the fallback
  // clock sleeps.
  if (device != nullptr) {
    device->delay(duration);
  } else {
    clock.sleep(duration);
  }
  return STATUS_SUCCESS;
}

VOID KeInitializeEvent(KEVENT* Event, EVENT_TYPE, BOOLEAN State) { Event->Signaled = State; }

NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               LARGE_INTEGER*) {
  // Requests to the user-mode device object complete before IofCallDriver returns.
  return Object != nullptr ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

NTSTATUS RtlGetVersion(RTL_OSVERSIONINFOW* info) {
  if (info == nullptr) return STATUS_INVALID_PARAMETER;
  CameraDevice* device = CameraDevice::current();
  info->dwMajorVersion = device != nullptr ? device->osMajorVersion() : 10;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 0;
  info->dwPlatformId = 2;
  info->szCSDVersion[0] = 0;
  return STATUS_SUCCESS;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID, ULONG,
                                  LARGE_INTEGER*, KEVENT* Event, IO_STATUS_BLOCK* IoStatusBlock) {
  if (DeviceObject == nullptr) return nullptr;
  // Taken from the pool so it counts as an outstanding block and a pool fault can refuse it;
  // IofCallDriver frees it, and the zeroing leaves IoStatus.Information at 0.
  auto* irp = static_cast<PIRP>(ExAllocatePool(NonPagedPool, sizeof(IRP)));
  if (irp == nullptr) return nullptr;
  memset(irp, 0, sizeof(IRP));
  irp->Stack.MajorFunction = static_cast<UCHAR>(MajorFunction);
  irp->UserEvent = Event;
  irp->UserIosb = IoStatusBlock;
  return irp;
}

// Completes the request synchronously: the owner handles it, then the caller's status block and
// event are filled and the IRP is freed. Callers must not touch Irp afterwards. Without an owner
// the status is STATUS_INVALID_DEVICE_REQUEST, but the IRP is still completed and freed.
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (Irp == nullptr) return STATUS_INVALID_PARAMETER;
  NTSTATUS status = STATUS_INVALID_DEVICE_REQUEST;
  if (DeviceObject != nullptr && DeviceObject->Owner != nullptr)
    status = DeviceObject->Owner->callDriver(Irp);
  if (Irp->UserIosb != nullptr) {
    Irp->UserIosb->Status = status;
    Irp->UserIosb->Information = Irp->IoStatus.Information;
  }
  if (Irp->UserEvent != nullptr) Irp->UserEvent->Signaled = 1;
  ExFreePool(Irp);
  return status;
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK,
                                 HANDLE* DevInstRegKey) {
  if (DeviceObject == nullptr || DeviceObject->Owner == nullptr || DevInstRegKey == nullptr)
    return STATUS_INVALID_PARAMETER;
  if (DevInstKeyType != PLUGPLAY_REGKEY_DRIVER && DevInstKeyType != PLUGPLAY_REGKEY_DEVICE)
    return STATUS_INVALID_PARAMETER;
  // The driver key is the store's root and the device key its "Device Parameters" subkey. Each
  // handle takes a hold on the store, which ZwClose releases.
  auto* key = new KeyHandle{kKeyMagic, &DeviceObject->Owner->registry(),
                            DevInstKeyType == PLUGPLAY_REGKEY_DRIVER ? "" : "Device Parameters"};
  key->store->hold();
  *DevInstRegKey = key;
  return STATUS_SUCCESS;
}

NTSTATUS ZwCreateKey(HANDLE* KeyHandleOut, ACCESS_MASK, OBJECT_ATTRIBUTES* ObjectAttributes, ULONG,
                     const UNICODE_STRING*, ULONG, ULONG* Disposition) {
  if (KeyHandleOut == nullptr || ObjectAttributes == nullptr) return STATUS_INVALID_PARAMETER;
  // Names are resolved only relative to a key handle made here; an empty name is refused.
  KeyHandle* root = Key(ObjectAttributes->RootDirectory);
  std::string name;
  if (root == nullptr || !Narrow(ObjectAttributes->ObjectName, &name) || name.empty())
    return STATUS_INVALID_PARAMETER;
  // Example: root "Device Parameters" with name "Settings" gives "Device Parameters\Settings".
  const std::string path = root->path.empty() ? name : root->path + "\\" + name;
  // Checked before createKey so the disposition reports whether the key existed beforehand.
  const bool existed = root->store->hasKey(path);
  root->store->createKey(path);
  if (Disposition != nullptr) *Disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
  root->store->hold();
  *KeyHandleOut = new KeyHandle{kKeyMagic, root->store, path};
  return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey(HANDLE KeyHandleIn, const UNICODE_STRING* ValueName,
                         KEY_VALUE_INFORMATION_CLASS InformationClass, PVOID Information,
                         ULONG Length, ULONG* ResultLength) {
  KeyHandle* key = Key(KeyHandleIn);
  std::string name;
  if (key == nullptr || ResultLength == nullptr || !Narrow(ValueName, &name))
    return STATUS_INVALID_PARAMETER;
  if (InformationClass != KeyValuePartialInformation && InformationClass != KeyValueFullInformation)
    return STATUS_INVALID_PARAMETER;
  const auto value = key->store->get(key->path, name);
  if (!value) return STATUS_OBJECT_NAME_NOT_FOUND;
  const ULONG dataLength = static_cast<ULONG>(value->data.size());

  if (InformationClass == KeyValuePartialInformation) {
    // ResultLength is always set to the full size. A buffer smaller than the header gets nothing
    // and STATUS_BUFFER_TOO_SMALL; one holding the header but not the data gets the header filled
    // and STATUS_BUFFER_OVERFLOW.
    constexpr ULONG kHeader = offsetof(KEY_VALUE_PARTIAL_INFORMATION, Data);
    const ULONG needed = kHeader + dataLength;
    *ResultLength = needed;
    if (Length < kHeader || Information == nullptr) return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<KEY_VALUE_PARTIAL_INFORMATION*>(Information);
    out->TitleIndex = 0;
    out->Type = value->type;
    out->DataLength = dataLength;
    if (Length < needed) return STATUS_BUFFER_OVERFLOW;
    if (dataLength != 0) memcpy(out->Data, value->data.data(), dataLength);
    return STATUS_SUCCESS;
  }

  // The name as asked for, then the data at the next 8-byte boundary.
  constexpr ULONG kHeader = offsetof(KEY_VALUE_FULL_INFORMATION, Name);
  const ULONG nameLength = ValueName->Length;
  // Rounds header plus name up to 8: a header and name of 28 bytes put the data at 32.
  const ULONG dataOffset = (kHeader + nameLength + 7) & ~7u;
  const ULONG needed = dataOffset + dataLength;
  *ResultLength = needed;
  if (Length < kHeader || Information == nullptr) return STATUS_BUFFER_TOO_SMALL;
  auto* out = static_cast<KEY_VALUE_FULL_INFORMATION*>(Information);
  out->TitleIndex = 0;
  out->Type = value->type;
  out->DataOffset = dataOffset;
  out->DataLength = dataLength;
  out->NameLength = nameLength;
  if (Length < needed) return STATUS_BUFFER_OVERFLOW;
  auto* bytes = static_cast<UCHAR*>(Information);
  // The name is copied as the caller's UTF-16 bytes, unterminated; NameLength counts bytes.
  if (nameLength != 0) memcpy(bytes + kHeader, ValueName->Buffer, nameLength);
  if (dataLength != 0) memcpy(bytes + dataOffset, value->data.data(), dataLength);
  return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey(HANDLE KeyHandleIn, const UNICODE_STRING* ValueName, ULONG, ULONG Type,
                       const VOID* Data, ULONG DataSize) {
  KeyHandle* key = Key(KeyHandleIn);
  std::string name;
  // Null data is accepted only with size zero, which stores an empty value.
  if (key == nullptr || !Narrow(ValueName, &name) || (Data == nullptr && DataSize != 0))
    return STATUS_INVALID_PARAMETER;
  usermode::RegistryValue value;
  value.type = Type;
  value.data.assign(static_cast<const uint8_t*>(Data), static_cast<const uint8_t*>(Data) + DataSize);
  // While any handle holds the store, set only marks it dirty and succeeds. The file is written
  // when the last handle is released.
  return key->store->set(key->path, name, std::move(value)) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

NTSTATUS ZwClose(HANDLE Handle) {
  KeyHandle* key = Key(Handle);
  if (key == nullptr) return STATUS_INVALID_PARAMETER;
  // Clearing the magic makes Key() refuse this handle from here on.
  key->magic = 0;
  // The last handle closed writes what was set through any of them, in one step.
  key->store->release();
  delete key;
  return STATUS_SUCCESS;
}
