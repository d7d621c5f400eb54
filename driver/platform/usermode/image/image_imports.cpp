// The imports of a kernel image, bound by name. One source of behaviour: where the Windows
// function is the platform operation the native driver calls (the camera-class library, the
// Stream Class, delays, the version, the registry), the import is that very function, declared
// in the Windows convention for both builds. Only what the kernel shapes differently from the
// native driver's platform has an adapter here: the pool with tags, the kernel's own event and
// request records, and the C library functions the kernel exports.
//
// Every import returns through a thunk that overwrites the registers the Windows convention
// lets a callee change (rcx, rdx, r8-r11, xmm0-xmm5): image code that kept a value in one of
// them across a call works on the native compiler's register choice by luck and fails here.
#include "driver/platform/usermode/image/image_imports.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <type_traits>

#include "driver/platform/kernel.h"
#include "driver/platform/usbcamd.h"
#include "driver/platform/usermode/pool.h"

namespace usermode::image {

namespace {

// ---- Registers a callee may change ----------------------------------------------------------

inline void ScrambleVolatiles() {
#if defined(__x86_64__)
  asm volatile(
      "movabs $0x5a5a5a5a5a5a5a5a, %%rcx\n\t"
      "mov %%rcx, %%rdx\n\t"
      "mov %%rcx, %%r8\n\t"
      "mov %%rcx, %%r9\n\t"
      "mov %%rcx, %%r10\n\t"
      "mov %%rcx, %%r11\n\t"
      "movq %%rcx, %%xmm0\n\t"
      "punpcklqdq %%xmm0, %%xmm0\n\t"
      "movdqa %%xmm0, %%xmm1\n\t"
      "movdqa %%xmm0, %%xmm2\n\t"
      "movdqa %%xmm0, %%xmm3\n\t"
      "movdqa %%xmm0, %%xmm4\n\t"
      "movdqa %%xmm0, %%xmm5" ::
          : "rcx", "rdx", "r8", "r9", "r10", "r11", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5");
#endif
}

template <auto F>
struct Thunk;
template <typename R, typename... A, R(NTAPI* F)(A...)>
struct Thunk<F> {
  static R NTAPI Call(A... a) {
    if constexpr (std::is_void_v<R>) {
      F(a...);
      ScrambleVolatiles();
    } else {
      R r = F(a...);
      ScrambleVolatiles();
      return r;
    }
  }
};

// ---- Misuse ---------------------------------------------------------------------------------

std::mutex faultMutex;
std::vector<std::string> misuse;

void NoteMisuse(const std::string& what) {
  std::lock_guard lock(faultMutex);
  misuse.push_back(what);
  fprintf(stderr, "kernel image: %s\n", what.c_str());
}

std::string TagText(ULONG tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(tag >> (8 * i));
    text.push_back(std::isprint(static_cast<unsigned char>(c)) ? c : '?');
  }
  return text;
}

// ---- Pool with tags ---------------------------------------------------------------------------

// Each block sits at the end of its own pages, 16-byte aligned as the kernel's pool gives it,
// with an inaccessible page on either side: a write past its end faults at once (past the
// alignment padding), one before its start when it leaves the block's first page, instead of
// corrupting a neighbour. The image allocates a few dozen blocks per camera, so pages are cheap.
struct Block {
  ULONG tag;
  size_t size;
  uint8_t* mapping;
  size_t mappingLength;
};

std::mutex poolMutex;
std::map<const void*, Block> blocks;

size_t PageSize() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

constexpr ULONG kNonPagedPoolNx = 512;

PVOID NTAPI ExAllocatePoolWithTag(ULONG poolType, size_t bytes, ULONG tag) {
  if (poolType != NonPagedPool && poolType != PagedPool && poolType != kNonPagedPoolNx) {
    NoteMisuse("pool type " + std::to_string(poolType) + " asked for with tag " + TagText(tag));
    return nullptr;
  }
  if (usermode::PoolRequestRefused(bytes)) return nullptr;
  const size_t page = PageSize();
  const size_t rounded = (std::max<size_t>(bytes, 1) + 15) & ~size_t{15};
  const size_t inner = (rounded + page - 1) / page * page;
  const size_t length = inner + 2 * page;
  void* mapping = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) return nullptr;
  auto* first = static_cast<uint8_t*>(mapping) + page;
  if (mprotect(first, inner, PROT_READ | PROT_WRITE) != 0) {
    munmap(mapping, length);
    return nullptr;
  }
  uint8_t* block = first + inner - rounded;
  std::lock_guard lock(poolMutex);
  blocks[block] = Block{tag, bytes, static_cast<uint8_t*>(mapping), length};
  return block;
}

VOID NTAPI ExFreePoolWithTag(PVOID p, ULONG tag) {
  if (p == nullptr) return;
  Block block;
  {
    std::lock_guard lock(poolMutex);
    const auto it = blocks.find(p);
    if (it == blocks.end()) {
      NoteMisuse("free of a block the pool did not give or gave back already (tag " + TagText(tag) +
                 ")");
      return;
    }
    block = it->second;
    blocks.erase(it);
  }
  if (block.tag != tag)
    NoteMisuse("block of tag " + TagText(block.tag) + " freed with tag " + TagText(tag));
  munmap(block.mapping, block.mappingLength);
}

// ---- The kernel's event and synchronous request ------------------------------------------------

// The records as the x64 kernel lays them out (values read from the kernel's headers with the
// cross compiler); the image reaches the request's next stack location itself, through
// CurrentStackLocation, so those members must be exactly there.
struct KernelEvent {
  UCHAR Type;
  UCHAR Signalling;
  UCHAR Size;
  UCHAR Reserved;
  LONG SignalState;
  void* WaitListHead[2];
};
static_assert(sizeof(KernelEvent) == 24 && offsetof(KernelEvent, SignalState) == 4);

// The parameters of a stack location are the platform's own union (the interface query's), at
// the kernel's offset.
struct KernelStackLocation {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  decltype(IO_STACK_LOCATION::Parameters) Parameters;
  PDEVICE_OBJECT DeviceObject;
  PVOID FileObject;
  PVOID CompletionRoutine;
  PVOID Context;
};
static_assert(sizeof(KernelStackLocation) == 72);
static_assert(offsetof(KernelStackLocation, Parameters.QueryInterface.InterfaceType) == 8);
static_assert(offsetof(KernelStackLocation, Parameters.QueryInterface.Size) == 16);
static_assert(offsetof(KernelStackLocation, Parameters.QueryInterface.Version) == 18);
static_assert(offsetof(KernelStackLocation, Parameters.QueryInterface.Interface) == 24);
static_assert(offsetof(KernelStackLocation, Parameters.QueryInterface.InterfaceSpecificData) == 32);
static_assert(offsetof(KernelStackLocation, DeviceObject) == 40);

struct KernelIrp {
  int16_t Type;
  USHORT Size;
  uint8_t Unused0[44];
  IO_STATUS_BLOCK IoStatus;
  UCHAR RequestorMode;
  UCHAR PendingReturned;
  int8_t StackCount;
  int8_t CurrentLocation;
  uint8_t Unused1[4];
  IO_STATUS_BLOCK* UserIosb;
  KernelEvent* UserEvent;
  uint8_t Unused2[96];
  KernelStackLocation* CurrentStackLocation;
  uint8_t Unused3[16];
};
static_assert(sizeof(KernelIrp) == 208);
static_assert(offsetof(KernelIrp, IoStatus) == 48);
static_assert(offsetof(KernelIrp, StackCount) == 66);
static_assert(offsetof(KernelIrp, UserIosb) == 72);
static_assert(offsetof(KernelIrp, UserEvent) == 80);
static_assert(offsetof(KernelIrp, CurrentStackLocation) == 184);

constexpr int16_t kIoTypeIrp = 6;
constexpr int8_t kStackCount = 2;
constexpr NTSTATUS kStatusTimeout = 0x00000102;

// A request and its stack locations in one block, as the I/O manager allocates them.
struct KernelRequest {
  KernelIrp irp;
  KernelStackLocation stack[kStackCount];
};

VOID NTAPI KeInitializeEvent(KernelEvent* event, ULONG type, BOOLEAN state) {
  *event = KernelEvent{};
  event->Type = static_cast<UCHAR>(type);
  event->Size = sizeof(KernelEvent) / sizeof(LONG);
  event->SignalState = state;
  event->WaitListHead[0] = event->WaitListHead[1] = &event->WaitListHead;
}

// Requests to the user-mode device complete before IofCallDriver returns, so an event is
// signalled by then or never: a wait that could not end is refused and reported, not hung.
NTSTATUS NTAPI KeWaitForSingleObject(PVOID object, ULONG, UCHAR, BOOLEAN, LARGE_INTEGER* timeout) {
  auto* event = static_cast<KernelEvent*>(object);
  if (event == nullptr) return STATUS_INVALID_PARAMETER;
  if (event->SignalState != 0) {
    if (event->Type == SynchronizationEvent) event->SignalState = 0;
    return STATUS_SUCCESS;
  }
  if (timeout != nullptr && timeout->QuadPart == 0) return kStatusTimeout;
  NoteMisuse("wait on an event nothing will signal");
  return STATUS_UNSUCCESSFUL;
}

KernelIrp* NTAPI IoBuildSynchronousFsdRequest(ULONG majorFunction, PDEVICE_OBJECT device, PVOID,
                                              ULONG, LARGE_INTEGER*, KernelEvent* event,
                                              IO_STATUS_BLOCK* ioStatus) {
  if (device == nullptr) return nullptr;
  auto* request = static_cast<KernelRequest*>(calloc(1, sizeof(KernelRequest)));
  if (request == nullptr) return nullptr;
  KernelIrp& irp = request->irp;
  irp.Type = kIoTypeIrp;
  irp.Size = sizeof(KernelRequest);
  irp.StackCount = kStackCount;
  irp.CurrentLocation = kStackCount + 1;
  irp.CurrentStackLocation = &request->stack[kStackCount];
  irp.UserEvent = event;
  irp.UserIosb = ioStatus;
  request->stack[kStackCount - 1].MajorFunction = static_cast<UCHAR>(majorFunction);
  return &irp;
}

// Sends the request's next stack location to the device through the platform's own request
// path, then completes the kernel's request as the I/O manager would: final status into the
// request and the caller's status block, the caller's event signalled, the request freed.
NTSTATUS NTAPI IofCallDriver(PDEVICE_OBJECT device, KernelIrp* irp) {
  if (irp == nullptr || irp->Type != kIoTypeIrp || irp->CurrentLocation <= 1) {
    NoteMisuse("a request the kernel did not build, or with no stack location left");
    return STATUS_INVALID_PARAMETER;
  }
  const KernelStackLocation& next = irp->CurrentStackLocation[-1];
  KEVENT event{};
  IO_STATUS_BLOCK status{};
  PIRP own = ::IoBuildSynchronousFsdRequest(next.MajorFunction, device, nullptr, 0, nullptr, &event,
                                            &status);
  NTSTATUS result = STATUS_INSUFFICIENT_RESOURCES;
  if (own != nullptr) {
    IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(own);
    stack->MinorFunction = next.MinorFunction;
    stack->Parameters = next.Parameters;
    own->IoStatus.Status = irp->IoStatus.Status;
    result = ::IofCallDriver(device, own);  // completes and frees the platform's request
  } else {
    status.Status = result;
  }
  irp->IoStatus = status;
  if (irp->UserIosb != nullptr) *irp->UserIosb = status;
  if (irp->UserEvent != nullptr) irp->UserEvent->SignalState = 1;
  free(reinterpret_cast<KernelRequest*>(irp));
  return result;
}

// ---- The Stream Class's notifications (variadic in the Windows headers) ---------------------

// The platform serves the request-complete notifications, whose third argument is the request;
// the others carry no request and are not used by the driver.
template <typename Type, typename Object, Type kComplete,
          VOID(NTAPI* Notify)(Type, Object, PHW_STREAM_REQUEST_BLOCK)>
VOID NTAPI Notification(ULONG type, Object object, ...) {
  if (type != kComplete) return;
  __builtin_ms_va_list args;
  __builtin_ms_va_start(args, object);
  auto* srb = __builtin_va_arg(args, PHW_STREAM_REQUEST_BLOCK);
  __builtin_ms_va_end(args);
  Notify(kComplete, object, srb);
  ScrambleVolatiles();
}

// ---- The C library functions the kernel exports -----------------------------------------------

PVOID NTAPI Memcpy(PVOID to, const VOID* from, size_t n) {
  return memcpy(to, from, n);
}
PVOID NTAPI Memmove(PVOID to, const VOID* from, size_t n) {
  return memmove(to, from, n);
}
PVOID NTAPI Memset(PVOID to, int value, size_t n) {
  return memset(to, value, n);
}
int NTAPI Memcmp(const VOID* a, const VOID* b, size_t n) {
  return memcmp(a, b, n);
}

// ---- The table ----------------------------------------------------------------------------------

struct Import {
  const char* module;
  const char* function;
  const void* address;
};

#define VIDREL_IMPORT(module, name, function)                            \
  Import {                                                               \
    module, name, reinterpret_cast<const void*>(&Thunk<&function>::Call) \
  }

const Import kImports[] = {
    VIDREL_IMPORT("ntoskrnl.exe", "ExAllocatePoolWithTag", ExAllocatePoolWithTag),
    VIDREL_IMPORT("ntoskrnl.exe", "ExFreePoolWithTag", ExFreePoolWithTag),
    VIDREL_IMPORT("ntoskrnl.exe", "KeDelayExecutionThread", ::KeDelayExecutionThread),
    VIDREL_IMPORT("ntoskrnl.exe", "KeInitializeEvent", KeInitializeEvent),
    VIDREL_IMPORT("ntoskrnl.exe", "KeWaitForSingleObject", KeWaitForSingleObject),
    VIDREL_IMPORT("ntoskrnl.exe", "RtlGetVersion", ::RtlGetVersion),
    VIDREL_IMPORT("ntoskrnl.exe", "IoBuildSynchronousFsdRequest", IoBuildSynchronousFsdRequest),
    VIDREL_IMPORT("ntoskrnl.exe", "IofCallDriver", IofCallDriver),
    VIDREL_IMPORT("ntoskrnl.exe", "IoOpenDeviceRegistryKey", ::IoOpenDeviceRegistryKey),
    VIDREL_IMPORT("ntoskrnl.exe", "ZwCreateKey", ::ZwCreateKey),
    VIDREL_IMPORT("ntoskrnl.exe", "ZwQueryValueKey", ::ZwQueryValueKey),
    VIDREL_IMPORT("ntoskrnl.exe", "ZwSetValueKey", ::ZwSetValueKey),
    VIDREL_IMPORT("ntoskrnl.exe", "ZwClose", ::ZwClose),
    VIDREL_IMPORT("ntoskrnl.exe", "memcpy", Memcpy),
    VIDREL_IMPORT("ntoskrnl.exe", "memmove", Memmove),
    VIDREL_IMPORT("ntoskrnl.exe", "memset", Memset),
    VIDREL_IMPORT("ntoskrnl.exe", "memcmp", Memcmp),
    // Variadic: their own ms_abi entries read the arguments, then scramble like the thunks.
    Import{"stream.sys", "StreamClassDeviceNotification",
           reinterpret_cast<const void*>(
               &Notification<STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE, PVOID,
                             DeviceRequestComplete, ::StreamClassDeviceNotification>)},
    Import{"stream.sys", "StreamClassStreamNotification",
           reinterpret_cast<const void*>(
               &Notification<STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE, PHW_STREAM_OBJECT,
                             StreamRequestComplete, ::StreamClassStreamNotification>)},
    VIDREL_IMPORT("usbcamd2.sys", "USBCAMD_DriverEntry", ::USBCAMD_DriverEntry),
    VIDREL_IMPORT("usbcamd2.sys", "USBCAMD_AdapterReceivePacket", ::USBCAMD_AdapterReceivePacket),
    VIDREL_IMPORT("usbcamd2.sys", "USBCAMD_InitializeNewInterface",
                  ::USBCAMD_InitializeNewInterface),
    VIDREL_IMPORT("usbcamd2.sys", "USBCAMD_ControlVendorCommand", ::USBCAMD_ControlVendorCommand),
    VIDREL_IMPORT("usbcamd2.sys", "USBCAMD_SelectAlternateInterface",
                  ::USBCAMD_SelectAlternateInterface),
};

#undef VIDREL_IMPORT

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

bool ProvidesModule(const std::string& module) {
  const std::string lower = Lower(module);
  return std::any_of(std::begin(kImports), std::end(kImports),
                     [&](const Import& i) { return lower == i.module; });
}

const void* FindImport(const std::string& module, const std::string& function) {
  const std::string lower = Lower(module);
  for (const Import& i : kImports)
    if (lower == i.module && function == i.function) return i.address;
  return nullptr;
}

ImageFaults Faults() {
  ImageFaults faults;
  {
    std::lock_guard lock(poolMutex);
    for (const auto& [address, block] : blocks)
      faults.outstandingBlocks.push_back(TagText(block.tag) + " " + std::to_string(block.size));
  }
  std::lock_guard lock(faultMutex);
  faults.misuse = misuse;
  return faults;
}

}  // namespace usermode::image
