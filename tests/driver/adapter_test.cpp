// Adapter requests and the stream control hook, driven through the user-mode Stream Class as a
// client would drive them.
#include <gtest/gtest.h>

#include <vector>

#include "driver/pipeline/frame_pipeline.h"
#include "simcam/profiles.h"
#include "tests/support/harness.h"

namespace {

using testing_support::Rig;
using testing_support::VideoFormat;

// Model 0 passes its pictures through (converter 12), so a frame reaches the client as the
// camera's raw bytes. Its formats: RGB24 740 x 576 and 740 x 288.
struct Started : Rig {
  // The profile is applied before start so that detection finds model 0. A failure here is only
  // recorded with EXPECT, since the constructor cannot abort the test.
  explicit Started(usermode::DeviceOptions options = {}) : Rig(std::move(options)) {
    simcam::ApplyProfile(camera, 0);
    EXPECT_EQ(device.start(), STATUS_SUCCESS);
    EXPECT_EQ(ctx()->Model, 0u);
  }

  // Negotiates the pin's format `position` as a client does and opens the pin with it.
  NTSTATUS openNegotiated(uint32_t position) {
    // Positions past the pin's ranges fail at once, without a request to the device.
    const auto ranges = device.dataRanges(0);
    if (position >= ranges.size()) return STATUS_INVALID_PARAMETER;
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    uint32_t returned = 0;
    // The open uses the length the intersection returned, not sizeof(format).
    NTSTATUS status = device.dataIntersection(0, ranges[position].data(), ranges[position].size(),
                                              &format, sizeof(format), &returned);
    if (!NT_SUCCESS(status)) return status;
    return device.openStream(0, &format, returned);
  }
};

TEST(Adapter, OpenStreamChecksTheFormat) {
  Started rig;
  auto good = VideoFormat(740, 576, 24, 0, 400000);

  // A data format too short to be a video format fails the check.
  KSDATAFORMAT bare = good.DataFormat;
  // A FormatSize of just the KSDATAFORMAT header leaves no room for the video info header, so the
  // open is refused.
  bare.FormatSize = sizeof(bare);
  EXPECT_EQ(rig.device.openStream(0, &bare, sizeof(bare)), STATUS_INVALID_PARAMETER);
  // A refused open must not count as an open stream.
  EXPECT_EQ(rig.ctx()->StreamOpened, 0);

  // Only the capture pin exists while one stream is reported.
  EXPECT_EQ(rig.device.openStream(1, &good, sizeof(good)), STATUS_INVALID_PARAMETER);

  // A second open while the first stays open is refused as busy.
  ASSERT_EQ(rig.device.openStream(0, &good, sizeof(good)), STATUS_SUCCESS);
  EXPECT_EQ(rig.ctx()->StreamOpened, 1);
  EXPECT_EQ(rig.device.openStream(0, &good, sizeof(good)), STATUS_DEVICE_BUSY);
  // Each request issued so far must have been completed exactly once.
  EXPECT_EQ(rig.device.uncompletedRequests(), 0u);
  EXPECT_EQ(rig.device.duplicateCompletions(), 0u);
}

TEST(Adapter, RequestBuffersShorterThanTheirRecordsAreRefused) {
  Started rig;
  auto good = VideoFormat(740, 576, 24, 0, 400000);
  // The format claims more bytes than the caller passed.
  EXPECT_EQ(rig.device.openStream(0, &good, sizeof(good) - 8), STATUS_INVALID_PARAMETER);
  // 10 bytes is shorter than the KSDATAFORMAT header itself.
  EXPECT_EQ(rig.device.openStream(0, &good, 10), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(rig.device.openStream(0, nullptr, sizeof(good)), STATUS_INVALID_PARAMETER);
  uint8_t out[200];
  uint32_t returned = 0;
  // 40 bytes of range is less than the video format it holds.
  EXPECT_EQ(rig.device.dataIntersection(0, &good, 40, out, sizeof(out), &returned),
            STATUS_INVALID_PARAMETER);
  KSPROPERTY prop{PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET};
  // 16 bytes cannot hold a KSPROPERTY, which is a 16-byte GUID followed by two ULONGs (24 bytes).
  EXPECT_EQ(rig.device.property(&prop, 16, out, 40, &returned), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(rig.device.property(nullptr, 24, out, 40, &returned), STATUS_INVALID_PARAMETER);
  // 7 lies outside the KSSTATE values, which run from STOP to RUN.
  EXPECT_EQ(rig.device.setState(0, static_cast<KSSTATE>(7)), STATUS_INVALID_PARAMETER);
}

TEST(Adapter, ProposeAndSetFormat) {
  // Both paths are run, because only the adoption of the new format differs between them.
  for (const bool directInterface : {true, false}) {
    usermode::DeviceOptions options;
    options.offerDirectInterface = directInterface;
    Started rig(options);
    auto open = VideoFormat(740, 576, 24, 0, 400000);
    ASSERT_EQ(rig.device.openStream(0, &open, sizeof(open)), STATUS_SUCCESS);

    KSDATAFORMAT bare = open.DataFormat;
    bare.FormatSize = sizeof(bare);
    // A format with no video header fits neither a proposal nor a set.
    EXPECT_EQ(rig.device.proposeFormat(0, &bare, sizeof(bare)), STATUS_NO_MATCH);
    EXPECT_EQ(rig.device.setFormat(0, &bare, sizeof(bare)), STATUS_NO_MATCH);

    auto other = VideoFormat(740, 288, 24, 0, 400000);
    // 740 x 288 is one of model 0's two formats, so the proposal and the set are both accepted.
    EXPECT_EQ(rig.device.proposeFormat(0, &other, sizeof(other)), STATUS_SUCCESS);
    EXPECT_EQ(rig.device.setFormat(0, &other, sizeof(other)), STATUS_SUCCESS);

    // The library adopts a new format only through the direct-call interface.
    ASSERT_EQ(rig.device.setState(0, KSSTATE_PAUSE), STATUS_SUCCESS);
    // Pausing shows whether the set reached the driver: the height is 288 with the direct-call
    // interface and stays 576 without it.
    EXPECT_EQ(rig.ctx()->Height, directInterface ? 288 : 576);
    EXPECT_EQ(rig.device.uncompletedRequests(), 0u);
    EXPECT_EQ(rig.device.duplicateCompletions(), 0u);
  }
}

TEST(Adapter, StreamControlHookLeavesOtherRequestsToTheLibrary) {
  Started rig;
  // A stream object on the stack, pointing at the context through HwDeviceExtension, is enough for
  // the hook.
  HW_STREAM_OBJECT stream{};
  stream.HwDeviceExtension = rig.ctx();
  HW_STREAM_REQUEST_BLOCK srb{};
  srb.StreamObject = &stream;
  srb.Command = SRB_GET_DATA_FORMAT;
  BOOLEAN completed = 0;
  // The hook answers a data-format query itself, completing it as not implemented.
  StreamControlHook(&srb, rig.ctx(), &completed);
  EXPECT_TRUE(completed);
  EXPECT_EQ(srb.Status, STATUS_NOT_IMPLEMENTED);

  srb.Command = SRB_SET_STREAM_STATE;
  StreamControlHook(&srb, rig.ctx(), &completed);
  // A stream-state request is left uncompleted, so the library handles it.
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
  // Model 0 offers no 640 x 480 range, so the intersection fails.
  EXPECT_FALSE(NT_SUCCESS(rig.device.dataIntersection(0, &range, sizeof(range), out, sizeof(out),
                                                      &returned)));
  // Only stream indices the device reports are accepted.
  EXPECT_EQ(rig.device.dataIntersection(3, &range, sizeof(range), out, sizeof(out), &returned),
            STATUS_INVALID_PARAMETER);
  // A property set the driver does not list comes back as not found, not as invalid.
  KSPROPERTY prop{GUID{1, 2, 3, {4}}, 0, KSPROPERTY_TYPE_GET};
  EXPECT_EQ(rig.device.property(&prop, sizeof(prop), out, 40, &returned), STATUS_NOT_FOUND);
  EXPECT_EQ(rig.device.uncompletedRequests(), 0u);
}

TEST(Adapter, StreamingDeliversFramesAtTheRequestedInterval) {
  Started rig;
  // The simulated camera paces its frames at 333333, which the timestamp spacing below must match.
  rig.camera.setFrameInterval(333333);
  ASSERT_EQ(rig.openNegotiated(1), STATUS_SUCCESS);  // 740 x 288, the fastest rate
  ASSERT_EQ(rig.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
  EXPECT_TRUE(rig.camera.streaming());
  EXPECT_EQ(rig.ctx()->ConverterIndex, 12);
  // The frame-rate search ends on entry 4 of model 0's table for this format and interval.
  EXPECT_EQ(rig.ctx()->FrameRateIndex, 4u);
  // The camera sends 740 * 288 = 213120 bytes, one per pixel, which is a third of the 639360-byte
  // RGB24 buffer.
  EXPECT_EQ(rig.device.rawFrameLength(), 740u * 288u);

  // The buffer is filled with 0xEE so that any byte the read does not write keeps that value.
  std::vector<uint8_t> frame(740 * 288 * 3, 0xEE);
  int64_t last = -1;
  for (int i = 0; i < 3; ++i) {
    usermode::FrameInfo info;
    ASSERT_EQ(rig.device.readFrame(0, frame.data(), frame.size(), &info), STATUS_SUCCESS);
    // Frame numbers start at 0 and rise by one per read.
    EXPECT_EQ(info.frameNumber, static_cast<uint64_t>(i));
    EXPECT_EQ(info.bytesUsed, frame.size());  // the pass-through reports the frame length
    EXPECT_EQ(frame[5], static_cast<uint8_t>(5 + i));  // the camera's raw bytes
    EXPECT_EQ(frame[740 * 288], 0xEE);                  // nothing past the raw frame
    if (last >= 0) {
      // Timestamps come from the simulated clock, so the spacing equals the interval exactly.
      EXPECT_EQ(info.timestamp - last, 333333);
    }
    last = info.timestamp;
  }
  ASSERT_EQ(rig.device.setState(0, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(rig.camera.bridgeRegister(15), 29);
  // Stopping selects alternate setting 0 again.
  EXPECT_EQ(rig.camera.alternateSettings().back(), 0);
  usermode::FrameInfo info;
  // After STOP a read fails as the wrong state instead of waiting for a frame.
  EXPECT_EQ(rig.device.readFrame(0, frame.data(), frame.size(), &info),
            STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(rig.device.closeStream(0), STATUS_SUCCESS);
}

TEST(Adapter, RefusedFramesAreDroppedAndAReadGivesUp) {
  usermode::DeviceOptions options;
  // The limit is 5 dropped frames, so the read below gives up on the sixth refusal.
  options.maxDroppedFrames = 5;
  Started rig(options);
  ASSERT_EQ(rig.openNegotiated(1), STATUS_SUCCESS);
  ASSERT_EQ(rig.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
  rig.ctx()->ConverterIndex = 1;  // never chosen: refuses every frame
  std::vector<uint8_t> frame(740 * 288 * 3);
  usermode::FrameInfo info;
  EXPECT_EQ(rig.device.readFrame(0, frame.data(), frame.size(), &info), STATUS_IO_TIMEOUT);
  // Five drops and then one more refusal: the camera delivered 6 frames before the read returned
  // STATUS_IO_TIMEOUT.
  EXPECT_EQ(rig.camera.framesDelivered(), 6u);
}

TEST(Adapter, SurpriseRemovalWaitsOneSecondAndCompletesOnce) {
  Started rig;
  ASSERT_EQ(rig.openNegotiated(1), STATUS_SUCCESS);
  ASSERT_EQ(rig.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
  // Removal arrives while the stream runs and a frame may be pending.
  rig.camera.unplug();
  const int64_t before = rig.clock.now();
  EXPECT_EQ(rig.device.surpriseRemoval(), STATUS_SUCCESS);
  // The wait runs on the simulated clock and must last exactly one kSecond.
  EXPECT_EQ(rig.clock.now() - before, usermode::kSecond);
  EXPECT_EQ(rig.device.duplicateCompletions(), 0u);
  EXPECT_EQ(rig.device.uncompletedRequests(), 0u);
  EXPECT_TRUE(rig.device.removed());

  std::vector<uint8_t> frame(740 * 288 * 3);
  usermode::FrameInfo info;
  // After removal, reads and property requests fail as removed, and a second removal reports the
  // same status.
  EXPECT_EQ(rig.device.readFrame(0, frame.data(), frame.size(), &info), STATUS_DEVICE_REMOVED);
  KSPROPERTY prop{PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET};
  uint32_t returned;
  uint8_t out[40];
  EXPECT_EQ(rig.device.property(&prop, sizeof(prop), out, sizeof(out), &returned),
            STATUS_DEVICE_REMOVED);
  EXPECT_EQ(rig.device.surpriseRemoval(), STATUS_DEVICE_REMOVED);
  // Closing the stream still succeeds, so the pin can be torn down after removal.
  EXPECT_EQ(rig.device.closeStream(0), STATUS_SUCCESS);
}

TEST(Adapter, PowerCycleRestoresTheState) {
  Started rig;
  // The context is left in a state that does not match the stream. After the power cycle, the
  // converter must be chosen again and the bytes per pixel recomputed, 24 / 8 = 3.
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
