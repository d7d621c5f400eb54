// Adapter requests and the stream control hook, driven through the user-mode Stream Class as a
// client would drive them.
#include <gtest/gtest.h>

#include <vector>

#include "driver/core/frame_pipeline.h"
#include "tests/support/harness.h"

namespace {

using testing_support::Rig;
using testing_support::VideoFormat;

constexpr FrameRateEntry kTable[] = {{0, 0}, {0, 666666}, {0, 333333}, {0, 166666}};

struct Started : Rig {
  explicit Started(usermode::DeviceOptions options = {}) : Rig(std::move(options)) {
    EXPECT_EQ(device.start(), STATUS_SUCCESS);
    ctx()->FrameRateTable = kTable;
    ctx()->FrameRateTableLength = 4;
    ctx()->FrameRateStride = 4;
    ctx()->FrameRateBase = 1;
  }
};

TEST(Adapter, OpenStreamChecksTheFormat) {
  Started rig;
  auto good = VideoFormat(640, 480, 24, 0, 333333);

  // A data format too short to be a video format fails the check.
  KSDATAFORMAT bare = good.DataFormat;
  bare.FormatSize = sizeof(bare);
  EXPECT_EQ(rig.device.openStream(0, &bare, sizeof(bare)), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(rig.ctx()->StreamOpened, 0);

  // Only the capture pin exists while one stream is reported.
  EXPECT_EQ(rig.device.openStream(1, &good, sizeof(good)), STATUS_INVALID_PARAMETER);

  ASSERT_EQ(rig.device.openStream(0, &good, sizeof(good)), STATUS_SUCCESS);
  EXPECT_EQ(rig.ctx()->StreamOpened, 1);
  EXPECT_EQ(rig.device.openStream(0, &good, sizeof(good)), STATUS_DEVICE_BUSY);
  EXPECT_EQ(rig.device.uncompletedRequests(), 0u);
  EXPECT_EQ(rig.device.duplicateCompletions(), 0u);
}

TEST(Adapter, RequestBuffersShorterThanTheirRecordsAreRefused) {
  Started rig;
  auto good = VideoFormat(640, 480, 24, 0, 333333);
  // The format claims more bytes than the caller passed.
  EXPECT_EQ(rig.device.openStream(0, &good, sizeof(good) - 8), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(rig.device.openStream(0, &good, 10), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(rig.device.openStream(0, nullptr, sizeof(good)), STATUS_INVALID_PARAMETER);
  uint8_t out[200];
  uint32_t returned = 0;
  EXPECT_EQ(rig.device.dataIntersection(0, &good, 40, out, sizeof(out), &returned),
            STATUS_INVALID_PARAMETER);
  KSPROPERTY prop{PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET};
  EXPECT_EQ(rig.device.property(&prop, 16, out, 40, &returned), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(rig.device.property(nullptr, 24, out, 40, &returned), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(rig.device.setState(0, static_cast<KSSTATE>(7)), STATUS_INVALID_PARAMETER);
}

TEST(Adapter, ProposeAndSetFormat) {
  for (const bool directInterface : {true, false}) {
    usermode::DeviceOptions options;
    options.offerDirectInterface = directInterface;
    Started rig(options);
    auto open = VideoFormat(640, 480, 24, 0, 333333);
    ASSERT_EQ(rig.device.openStream(0, &open, sizeof(open)), STATUS_SUCCESS);

    KSDATAFORMAT bare = open.DataFormat;
    bare.FormatSize = sizeof(bare);
    EXPECT_EQ(rig.device.proposeFormat(0, &bare, sizeof(bare)), STATUS_NO_MATCH);
    EXPECT_EQ(rig.device.setFormat(0, &bare, sizeof(bare)), STATUS_NO_MATCH);

    auto other = VideoFormat(320, 240, 24, 0, 333333);
    EXPECT_EQ(rig.device.proposeFormat(0, &other, sizeof(other)), STATUS_SUCCESS);
    EXPECT_EQ(rig.device.setFormat(0, &other, sizeof(other)), STATUS_SUCCESS);

    // The library adopts a new format only through the direct-call interface.
    ASSERT_EQ(rig.device.setState(0, KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ(rig.ctx()->Width, directInterface ? 320 : 640);
    EXPECT_EQ(rig.device.uncompletedRequests(), 0u);
    EXPECT_EQ(rig.device.duplicateCompletions(), 0u);
  }
}

TEST(Adapter, StreamControlHookLeavesOtherRequestsToTheLibrary) {
  Started rig;
  HW_STREAM_OBJECT stream{};
  stream.HwDeviceExtension = rig.ctx();
  HW_STREAM_REQUEST_BLOCK srb{};
  srb.StreamObject = &stream;
  srb.Command = SRB_GET_DATA_FORMAT;
  BOOLEAN completed = 0;
  StreamControlHook(&srb, rig.ctx(), &completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(srb.Status, STATUS_NOT_IMPLEMENTED);

  srb.Command = SRB_SET_STREAM_STATE;
  StreamControlHook(&srb, rig.ctx(), &completed);
  EXPECT_FALSE(completed);

  srb.Command = SRB_PROPOSE_DATA_FORMAT;
  srb.CommandData.OpenFormat = nullptr;  // a missing format does not fit
  StreamControlHook(&srb, rig.ctx(), &completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(srb.Status, STATUS_NO_MATCH);
}

TEST(Adapter, IntersectionAndPropertiesReachTheDriver) {
  Started rig;
  auto range = VideoFormat(640, 480, 24, 0, 333333);
  uint8_t out[200];
  uint32_t returned = 0;
  EXPECT_FALSE(NT_SUCCESS(rig.device.dataIntersection(0, &range, sizeof(range), out, sizeof(out),
                                                      &returned)));
  EXPECT_EQ(rig.device.dataIntersection(3, &range, sizeof(range), out, sizeof(out), &returned),
            STATUS_INVALID_PARAMETER);
  KSPROPERTY prop{GUID{1, 2, 3, {4}}, 0, KSPROPERTY_TYPE_GET};
  EXPECT_EQ(rig.device.property(&prop, sizeof(prop), out, 40, &returned), STATUS_NOT_FOUND);
  EXPECT_EQ(rig.device.uncompletedRequests(), 0u);
}

TEST(Adapter, StreamingDeliversFramesAtTheRequestedInterval) {
  Started rig;
  rig.camera.setFrameInterval(333333);
  auto format = VideoFormat(64, 48, 24, 0, 333333);
  ASSERT_EQ(rig.device.openStream(0, &format, sizeof(format)), STATUS_SUCCESS);
  ASSERT_EQ(rig.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_TRUE(rig.camera.streaming());
  EXPECT_EQ(rig.ctx()->FrameRateIndex, 2u);
  EXPECT_EQ(rig.device.rawFrameLength(), 64u * 48u);

  std::vector<uint8_t> frame(64 * 48 * 3, 0xEE);
  int64_t last = -1;
  for (int i = 0; i < 3; ++i) {
    usermode::FrameInfo info;
    ASSERT_EQ(rig.device.readFrame(0, frame.data(), frame.size(), &info), STATUS_SUCCESS);
    EXPECT_EQ(info.frameNumber, static_cast<uint64_t>(i));
    EXPECT_EQ(info.bytesUsed, frame.size());  // the pass-through reports the frame length
    EXPECT_EQ(frame[5], static_cast<uint8_t>(5 + i));  // the camera's raw bytes
    EXPECT_EQ(frame[64 * 48], 0xEE);                    // nothing past the raw frame
    if (last >= 0) {
      EXPECT_EQ(info.timestamp - last, 333333);
    }
    last = info.timestamp;
  }
  ASSERT_EQ(rig.device.setState(0, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(rig.camera.bridgeRegister(15), 29);
  EXPECT_EQ(rig.camera.alternateSettings().back(), 0);
  usermode::FrameInfo info;
  EXPECT_EQ(rig.device.readFrame(0, frame.data(), frame.size(), &info),
            STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(rig.device.closeStream(0), STATUS_SUCCESS);
}

TEST(Adapter, RefusedFramesAreDroppedAndAReadGivesUp) {
  usermode::DeviceOptions options;
  options.maxDroppedFrames = 5;
  Started rig(options);
  auto format = VideoFormat(64, 48, 24, 0, 333333);
  ASSERT_EQ(rig.device.openStream(0, &format, sizeof(format)), STATUS_SUCCESS);
  ASSERT_EQ(rig.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
  rig.ctx()->ConverterIndex = 1;  // never chosen: refuses every frame
  std::vector<uint8_t> frame(64 * 48 * 3);
  usermode::FrameInfo info;
  EXPECT_EQ(rig.device.readFrame(0, frame.data(), frame.size(), &info), STATUS_IO_TIMEOUT);
  EXPECT_EQ(rig.camera.framesDelivered(), 6u);
}

TEST(Adapter, SurpriseRemovalWaitsOneSecondAndCompletesOnce) {
  Started rig;
  auto format = VideoFormat(64, 48, 24, 0, 333333);
  ASSERT_EQ(rig.device.openStream(0, &format, sizeof(format)), STATUS_SUCCESS);
  ASSERT_EQ(rig.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
  rig.camera.unplug();
  const int64_t before = rig.clock.now();
  EXPECT_EQ(rig.device.surpriseRemoval(), STATUS_SUCCESS);
  EXPECT_EQ(rig.clock.now() - before, usermode::kSecond);
  EXPECT_EQ(rig.device.duplicateCompletions(), 0u);
  EXPECT_EQ(rig.device.uncompletedRequests(), 0u);
  EXPECT_TRUE(rig.device.removed());

  std::vector<uint8_t> frame(64 * 48 * 3);
  usermode::FrameInfo info;
  EXPECT_EQ(rig.device.readFrame(0, frame.data(), frame.size(), &info), STATUS_DEVICE_REMOVED);
  KSPROPERTY prop{PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET};
  uint32_t returned;
  uint8_t out[40];
  EXPECT_EQ(rig.device.property(&prop, sizeof(prop), out, sizeof(out), &returned),
            STATUS_DEVICE_REMOVED);
  EXPECT_EQ(rig.device.surpriseRemoval(), STATUS_DEVICE_REMOVED);
  EXPECT_EQ(rig.device.closeStream(0), STATUS_SUCCESS);
}

TEST(Adapter, PowerCycleRestoresTheState) {
  Started rig;
  rig.ctx()->Width = 320;
  rig.ctx()->Height = 240;
  rig.ctx()->BitCount = 24;
  rig.ctx()->ConverterIndex = 0;
  EXPECT_EQ(rig.device.setPowerState(PowerDeviceD3), STATUS_SUCCESS);
  EXPECT_EQ(rig.device.setPowerState(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(rig.ctx()->ConverterIndex, ChooseConverter(rig.ctx()));
  EXPECT_EQ(rig.ctx()->BytesPerPixel, 3);
}

}  // namespace
