// The C++ half of the Windows kernel binding, on the host: the C half (kernel.c) is replaced by
// a recording stand-in, so what the driver's calls hand to the kernel side, and what they make
// of its answers, can be seen.
#include "driver/platform/winkernel/binding.h"

#include <gtest/gtest.h>

#include <map>

#include "driver/platform/kernel.h"

namespace {

// The kernel side as the tests script it.
struct FakeKernel {
  std::map<void*, size_t> blocks;  // pool blocks not yet freed
  bool buildFails = false;
  int32_t callStatus = STATUS_SUCCESS;
  int32_t finalStatus = STATUS_SUCCESS;
  uintptr_t information = 0;
  int requestsBuilt = 0;
  int requestsSent = 0;
  VidrelWkStackLocation sent{};
  int32_t sentPreset = 0;
  void* sentDevice = nullptr;
};
FakeKernel* fake;

}  // namespace

extern "C" {

void* VidrelWkAllocate(uint32_t, size_t bytes) {
  void* p = ::operator new(bytes);
  fake->blocks[p] = bytes;
  return p;
}

void VidrelWkFree(void* block) {
  ASSERT_EQ(fake->blocks.erase(block), 1u) << "freed a block that was not allocated";
  ::operator delete(block);
}

void* VidrelWkBuildRequest(uint32_t, void*) {
  if (fake->buildFails) return nullptr;
  ++fake->requestsBuilt;
  return VidrelWkAllocate(0, 8);
}

int32_t VidrelWkCallDriver(void* request, void* deviceObject, const VidrelWkStackLocation* location,
                           int32_t presetStatus, int32_t* finalStatus, uintptr_t* information) {
  ++fake->requestsSent;
  fake->sent = *location;
  fake->sentPreset = presetStatus;
  fake->sentDevice = deviceObject;
  VidrelWkFree(request);
  *finalStatus = fake->finalStatus;
  *information = fake->information;
  return fake->callStatus;
}

}  // extern "C"

namespace {

class Binding : public testing::Test {
 protected:
  void SetUp() override { fake = &kernel; }
  void TearDown() override {
    EXPECT_TRUE(kernel.blocks.empty()) << kernel.blocks.size() << " pool blocks leaked";
    fake = nullptr;
  }
  FakeKernel kernel;
  DEVICE_OBJECT* const device = reinterpret_cast<DEVICE_OBJECT*>(0x1000);
};

// The interface query as the driver sends it: every field of the stack location and the preset
// status reach the kernel's request, and the driver's status block and event tell the outcome,
// whether the call pended or not.
TEST_F(Binding, SynchronousRequestCarriesTheQueryAndReportsItsOutcome) {
  struct Case {
    int32_t callStatus, finalStatus;
  };
  const Case cases[] = {
      {STATUS_SUCCESS, STATUS_SUCCESS},
      {STATUS_PENDING, STATUS_SUCCESS},
      {STATUS_PENDING, STATUS_NOT_SUPPORTED},
      {STATUS_NOT_SUPPORTED, STATUS_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "call " << std::hex << c.callStatus << ", final " << c.finalStatus);
    kernel.callStatus = c.callStatus;
    kernel.finalStatus = c.finalStatus;
    kernel.information = 72;
    INTERFACE iface{};
    KEVENT event;
    IO_STATUS_BLOCK ioStatus{};
    KeInitializeEvent(&event, NotificationEvent, 0);
    EXPECT_NE(KeWaitForSingleObject(&event, Executive, KernelMode, 0, nullptr), STATUS_SUCCESS)
        << "an event nothing signalled counts as done";

    PIRP irp =
        IoBuildSynchronousFsdRequest(IRP_MJ_PNP, device, nullptr, 0, nullptr, &event, &ioStatus);
    ASSERT_NE(irp, nullptr);
    IO_STACK_LOCATION* stack = IoGetNextIrpStackLocation(irp);
    stack->MajorFunction = IRP_MJ_PNP;
    stack->MinorFunction = IRP_MN_QUERY_INTERFACE;
    stack->Parameters.QueryInterface.InterfaceType = &GUID_USBCAMD_INTERFACE;
    stack->Parameters.QueryInterface.Size = 72;
    stack->Parameters.QueryInterface.Version = 0x200;
    stack->Parameters.QueryInterface.Interface = &iface;
    stack->Parameters.QueryInterface.InterfaceSpecificData = &ioStatus;
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    EXPECT_EQ(IofCallDriver(device, irp), c.callStatus);

    EXPECT_EQ(kernel.sentDevice, device);
    EXPECT_EQ(kernel.sent.MajorFunction, IRP_MJ_PNP);
    EXPECT_EQ(kernel.sent.MinorFunction, IRP_MN_QUERY_INTERFACE);
    EXPECT_EQ(kernel.sent.InterfaceType, &GUID_USBCAMD_INTERFACE);
    EXPECT_EQ(kernel.sent.Size, 72);
    EXPECT_EQ(kernel.sent.Version, 0x200);
    EXPECT_EQ(kernel.sent.Interface, &iface);
    EXPECT_EQ(kernel.sent.InterfaceSpecificData, &ioStatus);
    EXPECT_EQ(kernel.sentPreset, STATUS_NOT_SUPPORTED);
    EXPECT_EQ(ioStatus.Status, c.finalStatus);
    EXPECT_EQ(ioStatus.Information, 72u);
    EXPECT_EQ(KeWaitForSingleObject(&event, Executive, KernelMode, 0, nullptr), STATUS_SUCCESS);
  }
  EXPECT_EQ(kernel.requestsSent, 4);
}

// A request the kernel cannot build, or one for no device, is none, and costs no memory.
TEST_F(Binding, RequestThatCannotBeBuiltIsNone) {
  KEVENT event;
  IO_STATUS_BLOCK ioStatus{};
  KeInitializeEvent(&event, NotificationEvent, 0);
  EXPECT_EQ(
      IoBuildSynchronousFsdRequest(IRP_MJ_PNP, nullptr, nullptr, 0, nullptr, &event, &ioStatus),
      nullptr);
  kernel.buildFails = true;
  EXPECT_EQ(
      IoBuildSynchronousFsdRequest(IRP_MJ_PNP, device, nullptr, 0, nullptr, &event, &ioStatus),
      nullptr);
  EXPECT_EQ(kernel.requestsBuilt, 0);
}

}  // namespace
