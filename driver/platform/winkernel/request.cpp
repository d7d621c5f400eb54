// The synchronous request down the device stack, for the Windows kernel.
//
// The driver's KEVENT and IRP are its own small models, not the kernel's objects, so the request
// is translated: IoBuildSynchronousFsdRequest hands the driver a block holding its IRP model next
// to the kernel's request, IofCallDriver copies the stack location the driver filled and the
// preset status into the kernel's request, sends it and waits for it, then reports the final
// status in the driver's status block and marks the driver's event signalled, so the driver's
// own wait finds it done.
#include "driver/platform/kernel.h"
#include "driver/platform/winkernel/binding.h"

namespace {

// The block behind a PIRP of this binding. The driver's model comes first: the PIRP the driver
// holds is the block's address.
struct PendingRequest {
  IRP irp;
  void* system;  // the kernel's request, from VidrelWkBuildRequest
};

}  // namespace

VOID KeInitializeEvent(KEVENT* Event, EVENT_TYPE, BOOLEAN State) {
  Event->Signaled = State;
}

// Every request this binding sends has finished before IofCallDriver returns, and its event is
// then signalled; an event no request signalled would never be, so it is refused rather than
// waited on forever.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN,
                               LARGE_INTEGER*) {
  const auto* event = static_cast<const KEVENT*>(Object);
  return event != nullptr && event->Signaled != 0 ? STATUS_SUCCESS : STATUS_INVALID_PARAMETER;
}

PIRP IoBuildSynchronousFsdRequest(ULONG MajorFunction, PDEVICE_OBJECT DeviceObject, PVOID, ULONG,
                                  LARGE_INTEGER*, KEVENT* Event, IO_STATUS_BLOCK* IoStatusBlock) {
  if (DeviceObject == nullptr) return nullptr;
  auto* request =
      static_cast<PendingRequest*>(VidrelWkAllocate(NonPagedPool, sizeof(PendingRequest)));
  if (request == nullptr) return nullptr;
  memset(request, 0, sizeof(PendingRequest));
  request->system = VidrelWkBuildRequest(MajorFunction, DeviceObject);
  if (request->system == nullptr) {
    VidrelWkFree(request);
    return nullptr;
  }
  request->irp.Stack.MajorFunction = static_cast<UCHAR>(MajorFunction);
  request->irp.UserEvent = Event;
  request->irp.UserIosb = IoStatusBlock;
  return &request->irp;
}

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  if (Irp == nullptr) return STATUS_INVALID_PARAMETER;
  auto* request = reinterpret_cast<PendingRequest*>(Irp);
  const IO_STACK_LOCATION& stack = Irp->Stack;
  const VidrelWkStackLocation location{
      stack.MajorFunction,
      stack.MinorFunction,
      stack.Parameters.QueryInterface.InterfaceType,
      stack.Parameters.QueryInterface.Size,
      stack.Parameters.QueryInterface.Version,
      stack.Parameters.QueryInterface.Interface,
      stack.Parameters.QueryInterface.InterfaceSpecificData,
  };
  int32_t finalStatus = STATUS_UNSUCCESSFUL;
  uintptr_t information = 0;
  const NTSTATUS status = VidrelWkCallDriver(request->system, DeviceObject, &location,
                                             Irp->IoStatus.Status, &finalStatus, &information);
  if (Irp->UserIosb != nullptr) {
    Irp->UserIosb->Status = finalStatus;
    Irp->UserIosb->Information = information;
  }
  if (Irp->UserEvent != nullptr) Irp->UserEvent->Signaled = 1;
  VidrelWkFree(request);
  return status;
}
