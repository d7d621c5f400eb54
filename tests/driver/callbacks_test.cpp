// The device's life through the camera-class callbacks and the adapter requests, on the
// simulated camera.
#include <gtest/gtest.h>

#include <vector>

#include "driver/pipeline/frame_pipeline.h"
#include "driver/device/vendor.h"
#include "driver/platform/usermode/pool.h"
#include "simcam/profiles.h"
#include "tests/support/harness.h"

namespace {

// Model 0: no initialization program, no mode registers, pictures passed through, so these
// tests see the spine's own requests only.
struct Rig : testing_support::Rig {
  // The profile is applied but the device is not started, so each test can change the camera or
  // the pool before calling start.
  explicit Rig(usermode::DeviceOptions options = {}) : testing_support::Rig(std::move(options)) {
    simcam::ApplyProfile(camera, 0);
  }
};
using testing_support::VideoFormat;

// A stride-4 table of two formats: three rates each, entry 0 empty.
constexpr FrameRateEntry kTable[] = {
    {0, 0},       {1, 666666},  {2, 333328}, {3, 166666},
    {1, 2659574}, {2, 1333333}, {3, 666666},
};

// Swaps the context's frame-rate table for kTable: 7 entries, stride 4. base selects which entries
// the search reads; base 1 reads entries 1..3, and base 4 reads entries 4..6.
void UseTable(CamDeviceContext* ctx, ULONG base = 1) {
  ctx->FrameRateTable = kTable;
  ctx->FrameRateTableLength = sizeof(kTable) / sizeof(kTable[0]);
  ctx->FrameRateStride = 4;
  ctx->FrameRateBase = base;
}

// Clears the injected pool fault on scope exit, including when an ASSERT leaves the test early.
struct PoolFaultGuard {
  ~PoolFaultGuard() { usermode::setPoolFault(nullptr); }
};

TEST(Callbacks, StartConfiguresTheInterfaceAndInitializes) {
  struct Case {
    uint32_t osMajor;
    ULONG transferSize;
  };
  // Of these versions, only major 10 gets the smaller maximum transfer size for pipe 1.
  for (const Case c : {Case{10, 4193280}, Case{6, 7996800}, Case{5, 7996800}, Case{11, 7996800}}) {
    usermode::DeviceOptions options;
    options.osMajorVersion = c.osMajor;
    Rig rig(options);
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    CamDeviceContext* ctx = rig.ctx();
    ASSERT_NE(ctx->InterfaceInfo, nullptr);
    EXPECT_EQ(ctx->InterfaceInfo->AlternateSetting, 0);
    EXPECT_EQ(ctx->InterfaceInfo->Pipes[1].MaximumPacketSize, 512);
    EXPECT_EQ(ctx->InterfaceInfo->Pipes[1].MaximumTransferSize, c.transferSize) << c.osMajor;
    EXPECT_EQ(ctx->StreamCount, 1u);
    EXPECT_NE(ctx->RawBuffer, nullptr);
    EXPECT_NE(ctx->FieldBuffer, nullptr);
    // Start leaves a tone curve pending, while no stream is open yet.
    EXPECT_EQ(ctx->ToneCurvePending, 1u);
    EXPECT_EQ(ctx->StreamOpened, 0);
    EXPECT_NE(ctx->ClassDeviceObject, nullptr);
    EXPECT_NE(ctx->PhysicalDeviceObject, nullptr);
    EXPECT_EQ(ctx->CamInterface.Interface.Version, USBCAMD_VERSION_200);
    // Two pins are described (capture, then still), but only one stream is reported.
    EXPECT_EQ(ctx->StreamInfo[0].Name, &PINNAME_VIDEO_CAPTURE);
    EXPECT_EQ(ctx->StreamInfo[1].Name, &PINNAME_VIDEO_STILL);
    EXPECT_EQ(ctx->StreamInfo[0].DataFlow, KSPIN_DATAFLOW_OUT);
    EXPECT_EQ(ctx->StreamInfo[0].NumStreamPropArrayEntries, 2u);
    EXPECT_EQ(rig.device.streamCount(), 1u);
    EXPECT_EQ(rig.device.uncompletedRequests(), 0u);
    EXPECT_EQ(rig.device.duplicateCompletions(), 0u);
  }
}

TEST(Callbacks, DevicePropertyTableHasTheFourSetsInOrder) {
  Rig rig;
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  uint32_t count = 0;
  const KSPROPERTY_SET* sets = rig.device.propertySets(&count);
  ASSERT_EQ(count, 4u);
  EXPECT_EQ(*sets[0].Set, PROPSETID_VIDCAP_REQADD);
  EXPECT_EQ(*sets[1].Set, PROPSETID_VIDCAP_VIDEOPROCAMP);
  EXPECT_EQ(*sets[2].Set, PROPSETID_VIDCAP_CAMERACONTROL);
  EXPECT_EQ(*sets[3].Set, PROPSETID_VIDCAP_VIDEOCONTROL);
}

TEST(Callbacks, PipeConfigurationListAndAbsentInterface) {
  Rig rig;
  CamDeviceContext* ctx = rig.ctx();
  // uint64_t storage keeps the interface block 8-byte aligned, and the extra element covers a size
  // that is not a multiple of 8.
  std::vector<uint64_t> storage(UsbInterfaceInformationSize(2) / 8 + 1, 0);
  auto* iface = reinterpret_cast<USBD_INTERFACE_INFORMATION*>(storage.data());
  iface->Length = UsbInterfaceInformationSize(2);
  iface->NumberOfPipes = 2;
  iface->AlternateSetting = 3;
  // Every field starts at 9, so a field still holding 9 afterwards was not written.
  USBCAMD_Pipe_Config_Descriptor pipes[3] = {{9, 9}, {9, 9}, {9, 9}};
  // The call resets the interface's alternate setting to 0 and fills all three descriptors. Pipe 1
  // is multiplexed for stream association 3; pipes 0 and 2 are don't-care, including pipe 2, which
  // lies beyond the interface's two pipes.
  ASSERT_EQ(CamConfigureEx(nullptr, ctx, iface, nullptr, 3, pipes, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(iface->AlternateSetting, 0);
  EXPECT_EQ(pipes[0].StreamAssociation, 0u);
  EXPECT_EQ(pipes[0].PipeConfigFlags, USBCAMD_DONT_CARE_PIPE);
  EXPECT_EQ(pipes[1].StreamAssociation, 3u);
  EXPECT_EQ(pipes[1].PipeConfigFlags, USBCAMD_MULTIPLEX_PIPE);
  EXPECT_EQ(pipes[2].PipeConfigFlags, USBCAMD_DONT_CARE_PIPE);
  ASSERT_NE(ctx->InterfaceInfo, nullptr);

  // No interface: the copy is dropped.
  EXPECT_EQ(CamConfigureEx(nullptr, ctx, nullptr, nullptr, 0, nullptr, nullptr), STATUS_SUCCESS);
  EXPECT_EQ(ctx->InterfaceInfo, nullptr);

  // An interface without the video pipe, or shorter than its pipe count claims, is refused.
  iface->NumberOfPipes = 1;
  EXPECT_EQ(CamConfigureEx(nullptr, ctx, iface, nullptr, 0, nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
  // Three pipes claimed against a Length that covers only two would read past the block.
  iface->NumberOfPipes = 3;
  EXPECT_EQ(CamConfigureEx(nullptr, ctx, iface, nullptr, 0, nullptr, nullptr),
            STATUS_INVALID_PARAMETER);
}

TEST(Callbacks, PoolExhaustion) {
  PoolFaultGuard guard;
  {
    // The interface copy cannot be made: the device does not start.
    Rig rig;
    // The predicate fails only allocations of exactly the given size, so each block below starves
    // one allocation.
    usermode::setPoolFault([](size_t n) { return n == UsbInterfaceInformationSize(2); });
    EXPECT_EQ(rig.device.start(), STATUS_INSUFFICIENT_RESOURCES);
    usermode::setPoolFault(nullptr);
  }
  {
    // The interface query block cannot be had.
    Rig rig;
    usermode::setPoolFault([](size_t n) { return n == sizeof(USBCAMD_INTERFACE); });
    EXPECT_EQ(rig.device.start(), STATUS_INSUFFICIENT_RESOURCES);
    usermode::setPoolFault(nullptr);
  }
  {
    // A query request that cannot be built: no interface, but initialization completes.
    Rig rig;
    // Only the query request fails: start still succeeds, but no camera interface is recorded and
    // its version stays 0.
    usermode::setPoolFault([](size_t n) { return n == sizeof(IRP); });
    EXPECT_EQ(rig.device.start(), STATUS_SUCCESS);
    usermode::setPoolFault(nullptr);
    EXPECT_EQ(rig.ctx()->CamInterface.Interface.Version, 0);
  }
  {
    // The work buffers are left empty and never reach a converter.
    Rig rig;
    // Only the raw buffer fails to allocate; the field buffer is still allocated.
    usermode::setPoolFault([](size_t n) { return n == kRawBufferSize; });
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    usermode::setPoolFault(nullptr);
    CamDeviceContext* ctx = rig.ctx();
    EXPECT_EQ(ctx->RawBuffer, nullptr);
    EXPECT_NE(ctx->FieldBuffer, nullptr);
    std::vector<uint8_t> raw(64, 1), frame(64 * 3);
    for (USHORT index = 2; index <= 11; ++index) {
      // The loop first asserts that each converter in 2..11 needs the work buffers, so every
      // converter it runs is one the missing raw buffer must stop with STATUS_CANCELLED.
      ASSERT_TRUE(ConverterNeedsWorkBuffers(index));
      ctx->ConverterIndex = index;
      ULONG returned = 0;
      EXPECT_EQ(CamProcessRawVideoFrameEx(nullptr, ctx, nullptr, frame.data(), frame.size(),
                                          raw.data(), raw.size(), 0, &returned, raw.size(), 0),
                STATUS_CANCELLED)
          << index;
    }
  }
}

TEST(Callbacks, TeardownFreesEveryOwnedBlock) {
  const size_t before = usermode::outstandingPoolBlocks();
  {
    Rig rig;
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    // Start holds 3 pool blocks beyond the count taken before it.
    EXPECT_EQ(usermode::outstandingPoolBlocks(), before + 3);
    ASSERT_EQ(rig.device.stop(), STATUS_SUCCESS);
    // Stop frees the raw buffer and the interface copy and clears both pointers.
    EXPECT_EQ(rig.ctx()->RawBuffer, nullptr);
    EXPECT_EQ(rig.ctx()->InterfaceInfo, nullptr);
  }
  // Once the rig is destroyed, the count is back where it started.
  EXPECT_EQ(usermode::outstandingPoolBlocks(), before);
  {
    // Nothing answers: the fallback model's initialization fails and the device does not start,
    // but what CamInitialize allocated is freed.
    testing_support::Rig bare;
    EXPECT_EQ(bare.device.start(), STATUS_DEVICE_DATA_ERROR);
    EXPECT_EQ(bare.ctx()->RawBuffer, nullptr);
    EXPECT_EQ(usermode::outstandingPoolBlocks(), before);
  }
}

// Bandwidth allocation for stream 0 through the callback, with the test table.
struct RateCase {
  ULONG base;
  LONGLONG interval;
  NTSTATUS status;
  ULONG index;
};

// The search picks the fastest entry whose interval is no shorter than the request. For example,
// with base 1, 666666 matches entry 1 exactly, and 100000 is shorter than every entry, so entry 3
// is taken.
TEST(Callbacks, FrameRateSearchPicksTheFastestRateNotFasterThanAsked) {
  const RateCase cases[] = {
      {1, 333333, STATUS_SUCCESS, 2},             // 333328 in the table: low bits masked
      {1, 333320, STATUS_SUCCESS, 2},
      {1, 333344, STATUS_SUCCESS, 1},             // just slower than 333328 after masking
      {1, 100000, STATUS_SUCCESS, 3},             // faster than every entry: the fastest
      {1, 666666, STATUS_SUCCESS, 1},
      {1, 700000, STATUS_INVALID_PARAMETER, 0},   // slower than every entry
      {1, 9, STATUS_INVALID_PARAMETER, 0},        // below 10
      {1, 0x100000005LL, STATUS_INVALID_PARAMETER, 0},  // low 32 bits below 10
      {4, 1000000, STATUS_SUCCESS, 5},            // the second format's entries
      {4, 2659574, STATUS_SUCCESS, 4},
      {0, 1, STATUS_INVALID_PARAMETER, 0},
      {0, 12, STATUS_SUCCESS, 2},                 // before any intersection: entries 0..2, never 0
      {6, 100000, STATUS_SUCCESS, 6},             // the search never reads past the table
  };
  for (const RateCase& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    CamDeviceContext* ctx = rig.ctx();
    UseTable(ctx, c.base);
    auto format = VideoFormat(640, 480, 24, 0, c.interval);
    // 99 is not a valid result, so a failure must be seen to reset the output to 0.
    ULONG raw = 99;
    EXPECT_EQ(CamAllocateBandwidthEx(nullptr, ctx, &raw, &format, 0), c.status)
        << "base " << c.base << " interval " << c.interval;
    if (c.status == STATUS_SUCCESS) {
      EXPECT_EQ(ctx->FrameRateIndex, c.index) << "interval " << c.interval;
      EXPECT_EQ(ctx->RateReduced, 0);
      // The selected alternate setting is that of the chosen entry; index 2 selects setting 2, for
      // example.
      EXPECT_EQ(rig.camera.alternateSettings().back(), kTable[c.index].AlternateSetting);
    } else {
      EXPECT_EQ(raw, 0u);
    }
  }
}

TEST(Callbacks, RefusedAlternateSettingsFallBackToSlowerRates) {
  Rig rig;
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  CamDeviceContext* ctx = rig.ctx();
  UseTable(ctx);
  // The request for 166666 wants entry 3 (setting 3). When that is refused, the next slower entry
  // (setting 2) is used and the reduction is flagged.
  rig.camera.refuseAlternateSetting(3);
  auto format = VideoFormat(640, 480, 24, 0, 166666);
  ULONG raw = 0;
  ASSERT_EQ(CamAllocateBandwidthEx(nullptr, ctx, &raw, &format, 0), STATUS_SUCCESS);
  EXPECT_EQ(ctx->FrameRateIndex, 2u);
  EXPECT_EQ(ctx->RateReduced, 1);

  rig.camera.refuseAlternateSetting(2);
  rig.camera.refuseAlternateSetting(1);
  // With settings 3, 2 and 1 all refused, allocation fails. The last three selects show the
  // settings were tried in that order.
  EXPECT_EQ(CamAllocateBandwidthEx(nullptr, ctx, &raw, &format, 0), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(ctx->RateReduced, 1);
  const std::vector<uint8_t> settings = rig.camera.alternateSettings();
  const std::vector<uint8_t> tried(settings.end() - 3, settings.end());
  EXPECT_EQ(tried, (std::vector<uint8_t>{3, 2, 1}));
}

TEST(Callbacks, ZeroPacketSizeSkipsTheRestOfTheAllocation) {
  Rig rig;
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  CamDeviceContext* ctx = rig.ctx();
  UseTable(ctx);
  // 333333 selects entry 2, whose alternate setting now reports a packet size of 0.
  rig.camera.setPacketSize(2, 0);
  ctx->ConverterIndex = 7;
  auto format = VideoFormat(640, 480, 24, 0, 333333);
  ULONG raw = 5;
  EXPECT_EQ(CamAllocateBandwidthEx(nullptr, ctx, &raw, &format, 0), STATUS_SUCCESS);
  // A zero packet size returns a raw size of 0 and skips the converter choice, but the mode has
  // already been programmed.
  EXPECT_EQ(raw, 0u);
  EXPECT_EQ(ctx->ConverterIndex, 7);  // the converter choice did not run
  EXPECT_EQ(ctx->Width, 640);         // the mode was programmed
}

TEST(Callbacks, OtherStreamsAndBadFormats) {
  Rig rig;
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  // The log is cleared after start, so only requests made by the stream-1 calls below would appear
  // in it.
  rig.camera.clearLog();
  CamDeviceContext* ctx = rig.ctx();
  ctx->Width = 640;
  ctx->Height = -480;
  const size_t selects = rig.camera.alternateSettings().size();
  ULONG raw = 0;
  EXPECT_EQ(CamAllocateBandwidthEx(nullptr, ctx, &raw, nullptr, 1), STATUS_SUCCESS);
  // For stream 1 the raw size is width times the height's magnitude, 640 * 480, even with the
  // height stored as -480.
  EXPECT_EQ(raw, 640u * 480u);
  EXPECT_EQ(CamFreeBandwidthEx(nullptr, ctx, 1), STATUS_SUCCESS);
  EXPECT_EQ(CamStartCaptureEx(nullptr, ctx, 1), STATUS_SUCCESS);
  EXPECT_EQ(CamStopCaptureEx(nullptr, ctx, 1), STATUS_SUCCESS);
  // The stream-1 calls select no alternate setting and send nothing to the camera.
  EXPECT_EQ(rig.camera.alternateSettings().size(), selects);
  EXPECT_TRUE(rig.camera.log().empty());

  // Stream 0 needs a format, and a context without a frame-rate table cannot allocate bandwidth
  // either.
  EXPECT_EQ(CamAllocateBandwidthEx(nullptr, ctx, &raw, nullptr, 0), STATUS_INVALID_PARAMETER);
  auto format = VideoFormat(640, 480, 24, 0, 333333);
  ctx->FrameRateTable = nullptr;
  EXPECT_EQ(CamAllocateBandwidthEx(nullptr, ctx, &raw, &format, 0), STATUS_INVALID_PARAMETER)
      << "no frame-rate table";
}

TEST(Callbacks, CaptureStartStopAndFreeBandwidth) {
  Rig rig;
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  CamDeviceContext* ctx = rig.ctx();
  // Both counters start nonzero, so the start capture below is seen to reset them.
  ctx->FrameComplete = 1;
  ctx->DropCount = 4;
  EXPECT_EQ(CamStartCaptureEx(nullptr, ctx, 0), STATUS_SUCCESS);
  EXPECT_EQ(ctx->FrameComplete, 0u);
  EXPECT_EQ(ctx->DropCount, 0);
  EXPECT_TRUE(rig.camera.streaming());
  EXPECT_EQ(CamStopCaptureEx(nullptr, ctx, 0), 1);  // the settings routine reports 1
  EXPECT_EQ(rig.camera.bridgeRegister(15), 29);

  // Any camera request with request code 0x0A now fails with a timeout, and starting capture
  // returns that status.
  rig.camera.failMatching([](const simcam::Request& r) { return r.request == 0x0A; },
                          STATUS_IO_TIMEOUT);
  EXPECT_EQ(CamStartCaptureEx(nullptr, ctx, 0), STATUS_IO_TIMEOUT);

  // With a nonzero setting recorded, freeing bandwidth must select alternate setting 0.
  ctx->InterfaceInfo->AlternateSetting = 2;
  EXPECT_EQ(CamFreeBandwidthEx(nullptr, ctx, 0), STATUS_SUCCESS);
  EXPECT_EQ(rig.camera.alternateSettings().back(), 0);
}

// One raw-length case: the model, the programmed mode, the format's size, its compression, and the
// expected length.
struct LengthCase {
  ULONG model;
  LONG width, height;  // as programmed
  LONG w, h;           // the format's
  ULONG compression;
  ULONG length;
};

// Lengths follow each model's own rule. Model 0 at 1280 x 1024 gives 1310720, one byte per pixel.
// Model 14 with UYVY at 800 x 600 gives 960000, two bytes per pixel. Model 3 takes the height's
// magnitude, so 640 x -480 gives 307200. Model 40 gets 0.
TEST(Callbacks, RawFrameLengthForEveryModel) {
  const ULONG U = kFourCCUYVY, M = kFourCCMJPG;
  const LengthCase cases[] = {
      {0, 1280, 1024, 1280, 1024, 0, 1310720},   {2, 640, 480, 640, 480, 0, 307200},
      {13, 2048, 1536, 2048, 1536, 0, 3145728},  {27, 1920, 1080, 1920, 1080, 0, 2073600},
      {19, 3664, 2748, 3664, 2748, 0, 10068672}, {20, 1280, 1024, 1280, 1024, 0, 1310720},
      {1, 720, 576, 720, 576, U, 414720},        {1, 720, 480, 720, 480, 0, 345600},
      {1, 720, 240, 720, 240, U, 345600},        {1, 1440, 960, 1440, 960, 0, 342720},
      {1, 1440, 1152, 1440, 1152, 0, 414720},    {5, 1024, 768, 1024, 768, 0, 786432},
      {6, 2048, 1536, 2048, 1536, 0, 3145728},   {5, 512, 384, 512, 384, 0, 393216},
      {6, 256, 192, 256, 192, 0, 196608},        {5, 1024, 190, 1024, 190, 0, 194560},
      {6, 960, 720, 960, 720, 0, 0},             {7, 739, 573, 740, 576, 0, 424926},
      {17, 493, 573, 492, 576, 0, 282900},       {7, 739, 285, 740, 288, 0, 424926},
      {9, 640, 480, 640, 480, 0, 614400},        {10, 320, 240, 320, 240, 0, 307200},
      {10, 1280, 720, 1280, 720, 0, 921600},     {14, 800, 600, 800, 600, U, 960000},
      {14, 640, 480, 640, 480, M, 48000},        {14, 1600, 1200, 1600, 1200, M, 192000},
      {14, 640, 480, 640, 480, 0, 614400},       {14, 1280, 720, 1280, 720, 0, 48000},
      {18, 640, 480, 640, 480, U, 614400},       {18, 640, 480, 640, 480, 0, 307200},
      {24, 800, 600, 800, 600, 0, 481600},       {24, 640, 480, 640, 480, 0, 307200},
      {26, 640, 480, 640, 480, 0, 153600},       {11, 640, 480, 640, 480, 0, 0},
      {12, 640, 480, 640, 480, 0, 0},            {16, 640, 480, 640, 480, 0, 0},
      {25, 640, 480, 640, 480, 0, 0},            {3, 640, -480, 640, -480, 0, 307200},
      {4, 800, 600, 800, 600, 0, 480000},        {8, 1280, 1024, 1280, 1024, 0, 1310720},
      {15, 2584, 1454, 2584, 1454, 0, 3757136},  {21, 800, 600, 800, 600, 0, 480000},
      {22, 1920, 1080, 1920, 1080, 0, 2073600},  {23, 1280, 720, 1280, 720, 0, 921600},
      {40, 640, 480, 640, 480, 0, 0},
  };
  for (const LengthCase& c : cases) {
    // The rig is not started; RawFrameLength reads only the context fields set here.
    Rig rig;
    CamDeviceContext* ctx = rig.ctx();
    ctx->Model = c.model;
    ctx->Width = c.width;
    ctx->Height = c.height;
    ctx->Compression = c.compression;
    EXPECT_EQ(RawFrameLength(ctx, c.w, c.h), c.length)
        << "model " << c.model << " " << c.w << "x" << c.h;
    if (c.model == 14) {
      // On model 14 the length computation also sets VideoValid.
      EXPECT_EQ(ctx->VideoValid, 1u);
    }
  }
}

}  // namespace
