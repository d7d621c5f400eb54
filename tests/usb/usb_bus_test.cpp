// The libusb camera bus against an emulated USB camera, with the driver and the user-mode
// platform in this process: the camera is detected and programmed through control transfers,
// its stream negotiated and run, and every picture is exactly what the driver makes of the
// camera's raw frame of that number; a control reaches the camera. Then the faults: a stalled
// request, a refused alternate setting, short, lost and failed packets, a device that vanishes
// in a register program or while streaming; and nothing left open or growing afterwards.
#include <dirent.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "driver/core/driver.h"
#include "driver/device/context.h"
#include "driver/pipeline/frame_pipeline.h"
#include "driver/platform/usermode/camera_device.h"
#include "simcam/profiles.h"
#include "simcam/raw_output.h"
#include "simcam/sensor_response.h"
#include "tests/support/pictures.h"
#include "tests/usb/emulated_camera.h"
#include "vidreld/usb/libusb_camera_bus.h"

namespace {

using testing_support::EmulatedUsbCamera;
using vidreld::usb::LibusbCameraBus;
using vidreld::usb::UsbContext;

// The driver object is built once per process, on first call, by running DriverEntry on a zeroed
// DRIVER_OBJECT held in a function-local static; every rig and every leak-test cycle then shares
// that one object.
DRIVER_OBJECT* Driver() {
  static DRIVER_OBJECT driver = [] {
    DRIVER_OBJECT d{};
    DriverEntry(&d, nullptr);
    return d;
  }();
  return &driver;
}

// The emulated camera reached through libusb, and the driver on it.
struct UsbRig {
  // The comma expression points the options' clock at this rig's cameraClock before the options
  // are handed to the emulated camera, so the sensor renders on a virtual clock. A context that
  // cannot be made throws with libusb's message; a bus that does not open leaves bus and device
  // null and the reason in error, which the tests print.
  explicit UsbRig(EmulatedUsbCamera::Options options)
      : emulated((options.clock = &cameraClock, options)) {
    context = UsbContext::create(&error);
    if (!context) throw std::runtime_error(error);
    bus = open(&status, &error);
    if (bus) device = std::make_unique<usermode::CameraDevice>(Driver(), bus.get(), &clock);
  }

  // Walks libusb's device list and opens the first device whose descriptor shows the emulated
  // vendor and product ids; the loop stops as soon as one is open. If nothing matches, the
  // function returns null and *why keeps the "not on the bus" message; the list is freed only when
  // libusb returned one (n >= 0).
  std::unique_ptr<LibusbCameraBus> open(NTSTATUS* s, std::string* why) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context->get(), &list);
    std::unique_ptr<LibusbCameraBus> opened;
    *why = "the emulated camera is not on the bus";
    for (ssize_t i = 0; i < n && !opened; ++i) {
      // The zeroed descriptor stays zero if the read fails, and zero ids never equal the emulated
      // ones, so such a device is skipped.
      libusb_device_descriptor d{};
      libusb_get_device_descriptor(list[i], &d);
      if (d.idVendor == emulated.vendor() && d.idProduct == emulated.product())
        opened = LibusbCameraBus::open(context, list[i], s, why);
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    return opened;
  }

  CamDeviceContext* ctx() { return static_cast<CamDeviceContext*>(device->context()); }

  // Declaration order matters: both clocks are built before the emulated camera that uses one of
  // them, and members are destroyed in reverse, so the libusb context goes before the emulated
  // camera.
  usermode::VirtualClock cameraClock;  // the camera renders as fast as frames are taken
  usermode::VirtualClock clock;        // the driver's waits
  EmulatedUsbCamera emulated;
  std::shared_ptr<UsbContext> context;
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  std::string error;
  std::unique_ptr<LibusbCameraBus> bus;
  std::unique_ptr<usermode::CameraDevice> device;  // before the bus goes
  // The device is reset in the destructor's body, ahead of every member's destructor, so the
  // driver lets go of the bus while the bus and its context still exist.
  ~UsbRig() { device.reset(); }
};

// A stream running in `width` x `height` of `compression` (0: RGB24).
struct Stream {
  // Takes the first data range of pin 0 whose bitmap header has this width, height and
  // compression, lets the driver intersect it into a full format, then opens the stream and sets
  // it to run. If opening fails, the run state is not tried and openStatus keeps the failure; if
  // no range matches, the test fails and openStatus stays STATUS_UNSUCCESSFUL.
  Stream(UsbRig& r, int width, int height, uint32_t compression) : rig(r) {
    for (const auto& range : rig.device->dataRanges(0)) {
      KS_DATARANGE_VIDEO v;
      // Ranges shorter than a video range cannot be read as one. memcpy copies the bytes out
      // because a range's buffer need not be aligned for KS_DATARANGE_VIDEO.
      if (range.size() < sizeof(v)) continue;
      memcpy(&v, range.data(), sizeof(v));
      const KS_BITMAPINFOHEADER& b = v.VideoInfoHeader.bmiHeader;
      if (b.biWidth != width || b.biHeight != height || b.biCompression != compression) continue;
      uint32_t returned = 0;
      EXPECT_EQ(rig.device->dataIntersection(0, range.data(), uint32_t(range.size()), &format,
                                             sizeof(format), &returned),
                STATUS_SUCCESS);
      openStatus = rig.device->openStream(0, &format, returned);
      if (NT_SUCCESS(openStatus)) openStatus = rig.device->setState(0, KSSTATE_RUN);
      // The buffer is sized from the intersected format, so each read fills one whole picture.
      frame.resize(format.VideoInfoHeader.bmiHeader.biSizeImage);
      return;
    }
    ADD_FAILURE() << "no format " << width << "x" << height;
  }
  // Runs even when the open failed; the statuses of stop and close are not checked.
  ~Stream() {
    rig.device->setState(0, KSSTATE_STOP);
    rig.device->closeStream(0);
  }
  NTSTATUS read() { return rig.device->readFrame(0, frame.data(), uint32_t(frame.size()), &info); }

  UsbRig& rig;
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  NTSTATUS openStatus = STATUS_UNSUCCESSFUL;
  std::vector<uint8_t> frame;
  usermode::FrameInfo info;
};

constexpr uint32_t kUyvy = MakeFourCC('U', 'Y', 'V', 'Y');
constexpr ULONG kManual = 2;

struct StreamCase {
  const char* name;
  int model;
  bool isochronous;
  int width, height;
  uint32_t compression;
  GUID controlSet;
  ULONG control;
  LONG value;
  int brighter;  // +1: the control brightens the picture, -1: darkens it
};

void PrintTo(const StreamCase& c, std::ostream* os) {
  *os << c.name;
}

class UsbCamera : public testing::TestWithParam<StreamCase> {};

// The picture as the client sees it, top row first.
testing_support::Picture Decode(const StreamCase& c, const std::vector<uint8_t>& frame) {
  // RGB24 frames arrive as bottom-up BGR rows and UYVY frames top-down; both decoders return the
  // picture with its top row first.
  return c.compression == kUyvy ? testing_support::FromUyvy(frame.data(), c.width, c.height)
                                : testing_support::FromBottomUpBgr(frame.data(), c.width, c.height);
}

// The average over all three channels of every pixel; for example, a picture whose every pixel is
// (30, 60, 90) gives 60.
double Mean(const testing_support::Picture& p) {
  double sum = 0;
  for (const auto& px : p.pixels) sum += px.r + px.g + px.b;
  return sum / (3.0 * static_cast<double>(p.pixels.size()));
}

TEST_P(UsbCamera, DetectsNegotiatesStreamsTheSceneAndTakesAControl) {
  const StreamCase& c = GetParam();
  UsbRig rig({.model = c.model, .isochronous = c.isochronous});
  ASSERT_TRUE(rig.bus) << rig.error;
  ASSERT_EQ(rig.device->start(), STATUS_SUCCESS);
  EXPECT_EQ(rig.ctx()->Model, static_cast<ULONG>(c.model)) << "detected through control transfers";
  Stream s(rig, c.width, c.height, c.compression);
  ASSERT_EQ(s.openStatus, STATUS_SUCCESS);
  EXPECT_TRUE(rig.emulated.camera().streaming());

  // Each picture is the driver's conversion of the camera's raw frame of the number it shows.
  const simcam::Scene scene(c.width, c.height);
  const simcam::CameraMode mode{
      c.width, c.height,
      c.compression == kUyvy ? simcam::RawLayout::kUyvy : simcam::RawLayout::kBayer};
  auto renderer = simcam::MakeRenderer(c.model, mode);
  ASSERT_TRUE(renderer);
  // The reference render below has to use the same raw length the driver asks the bus for, so the
  // two are checked to be equal first.
  const uint32_t rawLength = rig.device->rawFrameLength();
  ASSERT_EQ(rawLength, simcam::RequestedLength(c.model, mode));
  // The first device in the model's profile is the sensor; its current registers decide how
  // ApplySensorResponse shapes each reference frame.
  const simcam::BusDevice* sensor =
      rig.emulated.camera().device(simcam::Profile(c.model).devices.front().address);
  int last = -1;
  double before = 0;
  // For each frame: the counter drawn in the scene must rise, so no frame is repeated; the
  // camera's raw frame for that counter is rendered again and put through the sensor response; and
  // the driver's own conversion of it must match the delivered picture byte for byte, bytesUsed
  // included.
  for (int n = 0; n < 3; ++n) {
    ASSERT_EQ(s.read(), STATUS_SUCCESS)
        << "frame " << n << " sent " << rig.emulated.framesSent() << " complete "
        << rig.bus->counts().complete << " incomplete " << rig.bus->counts().incomplete
        << " overlong " << rig.bus->counts().overlong << " damaged " << rig.bus->counts().damaged;
    const testing_support::Picture picture = Decode(c, s.frame);
    const int counter = testing_support::ReadCounter(picture, scene);
    EXPECT_GT(counter, last) << "frame " << n;
    last = counter;
    std::vector<uint8_t> raw(rawLength), want(s.frame.size());
    renderer->render(uint64_t(counter), raw.data(), rawLength);
    simcam::ApplySensorResponse(c.model, *sensor, mode, raw.data(), rawLength);
    ULONG bytes = 0;
    ASSERT_EQ(
        CamProcessRawVideoFrameEx(nullptr, rig.ctx(), nullptr, want.data(), ULONG(want.size()),
                                  raw.data(), rawLength, 0, &bytes, rawLength, 0),
        STATUS_SUCCESS);
    EXPECT_EQ(s.info.bytesUsed, bytes);
    EXPECT_TRUE(want == s.frame) << "frame " << n << " (counter " << counter
                                 << ") differs from the driver's picture of the camera's frame";
    // After the loop this holds the third frame's mean, the baseline for the control check.
    before = Mean(picture);
  }

  // A control goes to the camera as vendor requests, and the pictures follow it.
  KSPROPERTY_VIDEOPROCAMP_S r{};
  r.Property = {c.controlSet, c.control, KSPROPERTY_TYPE_SET};
  r.Value = c.value;
  r.Flags = kManual;
  uint32_t returned = 0;
  // Taking the request count first shows that the property set reached the camera as at least one
  // control request.
  const uint64_t requests = rig.emulated.camera().requestCount();
  ASSERT_EQ(rig.device->property(&r, sizeof(r), &r, sizeof(r), &returned), STATUS_SUCCESS);
  EXPECT_GT(rig.emulated.camera().requestCount(), requests);
  double after = 0;
  for (int n = 0; n < 3; ++n) {  // frames already on their way show the old setting
    ASSERT_EQ(s.read(), STATUS_SUCCESS);
    after = Mean(Decode(c, s.frame));
  }
  // The control must shift the mean by more than 10 in its direction, so a small drift does not
  // count as a change.
  if (c.brighter > 0) {
    EXPECT_GT(after, before + 10);
  } else {
    EXPECT_LT(after, before - 10);
  }
  // A run with no injected faults must lose no frame to a short, lost or failed packet.
  EXPECT_EQ(rig.bus->counts().incomplete + rig.bus->counts().damaged, 0u);
}

// Model 27 is run over bulk and over isochronous transfers in RGB24, with an exposure of 150 that
// darkens the picture; model 14 is run in UYVY, with a brightness of 40 that brightens it.
INSTANTIATE_TEST_SUITE_P(
    Models, UsbCamera,
    testing::Values(StreamCase{"BayerBulk", 27, false, 640, 480, 0, PROPSETID_VIDCAP_CAMERACONTROL,
                               KSPROPERTY_CAMERACONTROL_EXPOSURE, 150, -1},
                    StreamCase{"BayerIsochronous", 27, true, 640, 480, 0,
                               PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE,
                               150, -1},
                    StreamCase{"Model14Uyvy", 14, false, 640, 480, kUyvy,
                               PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                               40, +1}),
    [](const testing::TestParamInfo<StreamCase>& p) { return std::string(p.param.name); });

// ---- Faults ---------------------------------------------------------------------------------

constexpr uint8_t kReadBridgeId = 0x81;

TEST(UsbFaults, AStalledRequestFailsAloneAndTheNextOneWorks) {
  UsbRig rig({.model = 27});
  ASSERT_TRUE(rig.bus) << rig.error;
  // Every request with this request number now fails and comes back stalled; an empty matcher at
  // the reset below ends that.
  rig.emulated.camera().failMatching(
      [](const simcam::Request& r) { return r.request == kReadBridgeId; });
  uint8_t id[2] = {0xEE, 0xEE};
  uint32_t length = 2;
  // A stall reports a data error and no bytes, and it is not taken as a removal: the same request
  // works once the matcher is cleared.
  EXPECT_EQ(rig.bus->controlRequest(0xC0, kReadBridgeId, 0, 0, id, &length),
            STATUS_DEVICE_DATA_ERROR);
  EXPECT_EQ(length, 0u);
  rig.emulated.camera().failMatching({});
  length = 2;
  ASSERT_EQ(rig.bus->controlRequest(0xC0, kReadBridgeId, 0, 0, id, &length), STATUS_SUCCESS);
  EXPECT_EQ(length, 2u);
  // The two bytes read back are taken low byte first; for example, 0x34 then 0x12 give 0x1234.
  EXPECT_EQ(id[0] | id[1] << 8, simcam::Profile(27).bridgeId);
  EXPECT_FALSE(rig.bus->removed());
}

TEST(UsbFaults, ARefusedAlternateSettingFailsTheStreamNotTheCamera) {
  UsbRig rig({.model = 27});
  ASSERT_TRUE(rig.bus) << rig.error;
  ASSERT_EQ(rig.device->start(), STATUS_SUCCESS);
  uint16_t packet = 0;
  // Alternate setting 0 is refused, so selecting it fails with STATUS_INSUFFICIENT_RESOURCES, and
  // opening a stream fails with that same status.
  rig.emulated.camera().refuseAlternateSetting(0);
  EXPECT_EQ(rig.bus->selectAlternateSetting(0, &packet), STATUS_INSUFFICIENT_RESOURCES);
  {
    Stream s(rig, 640, 480, 0);
    EXPECT_EQ(s.openStatus, STATUS_INSUFFICIENT_RESOURCES);
  }
  // The camera still answers.
  uint8_t id[2] = {};
  uint32_t length = 2;
  EXPECT_EQ(rig.bus->controlRequest(0xC0, kReadBridgeId, 0, 0, id, &length), STATUS_SUCCESS);
}

TEST(UsbFaults, ShortLostAndFailedPacketsCostOnlyTheirFrames) {
  using Fault = EmulatedUsbCamera::VideoFault;
  for (bool iso : {false, true}) {
    SCOPED_TRACE(iso ? "isochronous" : "bulk");
    UsbRig rig({.model = 27, .isochronous = iso});
    ASSERT_TRUE(rig.bus) << rig.error;
    ASSERT_EQ(rig.device->start(), STATUS_SUCCESS);
    Stream s(rig, 640, 480, 0);
    ASSERT_EQ(s.openStatus, STATUS_SUCCESS);
    // Faults go two frames ahead of those already sent, so they land on frames the driver has yet
    // to read. Spacing them two apart leaves a whole frame between any two faults.
    const uint64_t first = rig.emulated.framesSent() + 2;  // past the frames already queued
    rig.emulated.addVideoFault(first, Fault::kCutShort);
    rig.emulated.addVideoFault(first + 2, Fault::kLostPacket);
    rig.emulated.addVideoFault(first + 4, Fault::kFailed);
    const simcam::Scene scene(640, 480);
    int last = -1;
    // Reads until seven frames past the first fault have been sent, so all three faults have gone
    // out. Each frame that is delivered must still carry a rising counter.
    while (rig.emulated.framesSent() < first + 7) {
      ASSERT_EQ(s.read(), STATUS_SUCCESS);
      const int counter = testing_support::ReadCounter(
          testing_support::FromBottomUpBgr(s.frame.data(), 640, 480), scene);
      EXPECT_GT(counter, last);
      last = counter;
    }
    const auto counts = rig.bus->counts();
    EXPECT_GE(counts.incomplete, 2u) << "a frame cut short and one with a packet lost";
    EXPECT_GE(counts.damaged, 1u) << "a frame with a failed packet";
    EXPECT_GE(rig.bus->failedPackets(), 1u);
  }
}

TEST(UsbFaults, ACameraVanishingInARegisterProgramFailsItsStart) {
  UsbRig rig({.model = 14});
  ASSERT_TRUE(rig.bus) << rig.error;
  // The node vanishes at control request number 12, counted over the camera's life, so the
  // register program that start() runs breaks off. From then on the bus reports removal and every
  // request fails as not connected; unplug() at the end sends the remove uevent.
  rig.emulated.vanishAfterRequests(12);
  const NTSTATUS status = rig.device->start();
  EXPECT_FALSE(NT_SUCCESS(status));
  EXPECT_TRUE(rig.bus->removed());
  uint8_t id[2] = {};
  uint32_t length = 2;
  EXPECT_EQ(rig.bus->controlRequest(0xC0, kReadBridgeId, 0, 0, id, &length),
            STATUS_DEVICE_NOT_CONNECTED);
  rig.emulated.unplug();
}

TEST(UsbFaults, UnplugWhileStreamingEndsTheReadWithRemoval) {
  UsbRig rig({.model = 27});
  ASSERT_TRUE(rig.bus) << rig.error;
  ASSERT_EQ(rig.device->start(), STATUS_SUCCESS);
  Stream s(rig, 640, 480, 0);
  ASSERT_EQ(s.openStatus, STATUS_SUCCESS);
  ASSERT_EQ(s.read(), STATUS_SUCCESS);
  // The unplug lands about 20 ms into the loop of reads; at most 1000 reads are tried, and either
  // disconnect status is accepted.
  std::thread unplug([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    rig.emulated.unplug();
  });
  NTSTATUS status = STATUS_SUCCESS;
  for (int n = 0; n < 1000 && status == STATUS_SUCCESS; ++n) status = s.read();
  unplug.join();
  EXPECT_TRUE(status == STATUS_DEVICE_NOT_CONNECTED || status == STATUS_DEVICE_REMOVED)
      << std::hex << status;
  EXPECT_TRUE(rig.bus->removed());
}

// ---- Leaks ----------------------------------------------------------------------------------

size_t OpenFds() {
  size_t n = 0;
  // Counts the entries in /proc/self/fd, and so also counts "." and ".." and the descriptor this
  // open directory uses. Those extras are the same on every call, so comparisons between two
  // counts are not affected. If the directory cannot be opened, the count is 0.
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d) != nullptr) ++n;
    closedir(d);
  }
  return n;
}

// The open descriptors once the emulated node's side has seen its clients go (it closes its
// end of a connection on its own thread, a moment after the client does); gives up after two
// seconds and reports what is open then.
size_t SettledFds(size_t expected) {
  size_t n = OpenFds();
  // At most 100 waits of 20 ms each, the two seconds named above; the loop ends early once the
  // count is down to the expected one.
  for (int i = 0; i < 100 && n > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    n = OpenFds();
  }
  return n;
}

TEST(UsbLeaks, OpeningStreamingAndClosingLeavesNothingBehind) {
  UsbRig rig({.model = 27});
  ASSERT_TRUE(rig.bus) << rig.error;
  // One full cycle: open a bus of its own, start the driver, open a stream on the first data
  // range, read three frames, then close and stop. An ASSERT inside the lambda returns only from
  // the lambda; the failure is still recorded on the test.
  auto cycle = [&] {
    NTSTATUS status;
    std::string error;
    auto bus = rig.open(&status, &error);
    ASSERT_TRUE(bus) << error;
    usermode::CameraDevice device(Driver(), bus.get(), &rig.clock);
    ASSERT_EQ(device.start(), STATUS_SUCCESS);
    for (const auto& range : device.dataRanges(0)) {
      KS_DATAFORMAT_VIDEOINFOHEADER format{};
      uint32_t returned = 0;
      ASSERT_EQ(device.dataIntersection(0, range.data(), uint32_t(range.size()), &format,
                                        sizeof(format), &returned),
                STATUS_SUCCESS);
      ASSERT_EQ(device.openStream(0, &format, returned), STATUS_SUCCESS);
      ASSERT_EQ(device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
      std::vector<uint8_t> frame(format.VideoInfoHeader.bmiHeader.biSizeImage);
      usermode::FrameInfo info;
      for (int n = 0; n < 3; ++n)
        ASSERT_EQ(device.readFrame(0, frame.data(), uint32_t(frame.size()), &info), STATUS_SUCCESS);
      ASSERT_EQ(device.closeStream(0), STATUS_SUCCESS);
      break;
    }
    ASSERT_EQ(device.stop(), STATUS_SUCCESS);
  };
  // The rig's own bus stays closed meanwhile: only the cycles open the camera.
  rig.device.reset();
  rig.bus.reset();
  const size_t before = OpenFds();
  // The baseline is taken after one cycle, so what is allocated once per process is not counted as
  // growth.
  cycle();  // the first one settles what is made once (the driver's tables, libusb's caches)
  const size_t fds = SettledFds(before);
  // mallinfo2().uordblks is the number of bytes the allocator has handed out and not yet freed.
  // Three more cycles may raise it by less than 256 KiB.
  const size_t bytes = mallinfo2().uordblks;
  for (int i = 0; i < 3; ++i) cycle();
  EXPECT_LE(SettledFds(fds), fds) << "descriptors left open";
#if !defined(__SANITIZE_ADDRESS__)
  // (Under the address sanitizer its leak check at exit does this job.)
  EXPECT_LT(mallinfo2().uordblks, bytes + 256 * 1024) << "memory in use grew over three cycles";
#else
  (void)bytes;
#endif
}

}  // namespace
