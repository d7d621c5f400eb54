// vidreld with --usb on the emulated camera, across processes as a client sees it: the camera
// is found by its ids, detected and served; vidrelctl says where it sits; pictures stream into
// shared memory and a control is set. Pulling the cable reaches the client as removal, and
// plugging it in again serves it again under the same id. A camera someone else holds gets a
// clear message and the host goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>

#include "ks/client.h"
#include "tests/usb/emulated_camera.h"
#include "tests/vidreld/host_process.h"

namespace {

using testing_support::EmulatedUsbCamera;
using testing_support::HostProcess;

constexpr int kWait = 10000;  // ms; only a guard against a hang

std::string UsbArgument() {
  char ids[64];
  snprintf(ids, sizeof(ids), "%04x:%04x,id=cam", testing_support::kEmulatedVendor,
           testing_support::kEmulatedProduct);
  return ids;
}

std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), p) != nullptr) out += buffer;
    pclose(p);
  }
  return out;
}

std::string Source(const std::string& runtimeDir) {
  auto control = ks::Control::open(runtimeDir);
  std::vector<ks::Slot> slots;
  if (!control || !NT_SUCCESS(control->list(slots)) || slots.size() != 1) return "?";
  return slots[0].source + (slots[0].plugged ? "" : " (unplugged)");
}

// Negotiates the first format, gives the pin three buffers and runs it.
bool StartStreaming(ks::Device& device) {
  std::vector<std::vector<uint8_t>> ranges;
  if (device.dataRanges(0, ranges) != STATUS_SUCCESS || ranges.empty()) return false;
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  uint32_t returned = 0;
  if (device.dataIntersection(0, ranges[0].data(), uint32_t(ranges[0].size()), &format,
                              sizeof(format), &returned) != STATUS_SUCCESS ||
      device.openPin(0, &format, returned) != STATUS_SUCCESS)
    return false;
  for (uint32_t i = 0; i < 3; ++i)
    if (device.addBuffer(0, i, format.VideoInfoHeader.bmiHeader.biSizeImage) != STATUS_SUCCESS ||
        device.queueBuffer(0, i) != STATUS_SUCCESS)
      return false;
  return device.setState(0, KSSTATE_RUN) == STATUS_SUCCESS;
}

class UsbVidreld : public testing::TestWithParam<int> {};

TEST_P(UsbVidreld, ServesTheCameraStreamsTakesAControlAndFollowsTheCable) {
  const int model = GetParam();
  EmulatedUsbCamera emulated({.model = model});
  HostProcess host({}, {"cam"}, {.captureLog = true, .arguments = {"--usb", UsbArgument()}});
  ASSERT_TRUE(host.ready()) << host.log();

  auto cameras = ks::ListCameras(host.runtimeDir);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].info.model, static_cast<uint32_t>(model)) << "detected over USB";
  EXPECT_EQ(Source(host.runtimeDir), "usb 001-002");
  const std::string listed =
      Output(std::string(VIDRELCTL_PATH) + " --runtime-dir " + host.runtimeDir + " list");
  EXPECT_NE(listed.find("usb 001-002"), std::string::npos) << listed;

  auto device = ks::Device::open(cameras[0].socketPath);
  ASSERT_TRUE(device);
  ASSERT_TRUE(StartStreaming(*device));
  std::vector<uint8_t> first;
  for (int n = 0; n < 5; ++n) {
    ks::Completion c;
    ASSERT_TRUE(device->waitFrame(c, kWait)) << "frame " << n << "\n" << host.log();
    ASSERT_EQ(c.status, STATUS_SUCCESS) << ks::StatusName(c.status);
    const uint8_t* picture = device->buffer(0, c.index)->data();
    if (n == 0) {
      first.assign(picture, picture + c.bytesReturned);
      EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](uint8_t b) { return b != 0; }));
    } else if (n == 4) {
      EXPECT_FALSE(std::equal(first.begin(), first.end(), picture)) << "the scene does not move";
    }
    ASSERT_EQ(device->queueBuffer(0, c.index), STATUS_SUCCESS);
  }

  // A control, set and read back while the pictures stream.
  KSPROPERTY_VIDEOPROCAMP_S r{};
  r.Property = ks::PropertyHeader(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                                  KSPROPERTY_TYPE_SET);
  r.Value = 40;
  r.Flags = 2;  // manual
  uint32_t returned = 0;
  ASSERT_EQ(device->property(&r, sizeof(r), &r, sizeof(r), &returned), STATUS_SUCCESS);
  r.Property.Flags = KSPROPERTY_TYPE_GET;
  r.Value = 0;
  ASSERT_EQ(device->property(&r, sizeof(r), &r, sizeof(r), &returned), STATUS_SUCCESS);
  EXPECT_EQ(r.Value, 40);

  // The cable comes out mid-stream.
  emulated.unplug();
  ASSERT_TRUE(device->waitRemoved(kWait)) << host.log();
  // Buffers still out come back (how depends on where each was when the cable went); new
  // ones are refused as removed.
  ks::Completion c;
  while (device->waitFrame(c, 2000)) {
  }
  EXPECT_EQ(device->queueBuffer(0, 0), STATUS_DEVICE_REMOVED);
  EXPECT_TRUE(ks::ListCameras(host.runtimeDir).empty());
  EXPECT_EQ(Source(host.runtimeDir), "usb " + std::string(UsbArgument(), 0, 9) + " (unplugged)");

  // And goes back in: the same id, at the bus's next address.
  emulated.plug();
  ASSERT_TRUE(host.ready()) << host.log() << "vidreld wait status " << host.terminate();
  EXPECT_EQ(Source(host.runtimeDir), "usb 001-003");
  cameras = ks::ListCameras(host.runtimeDir);
  ASSERT_EQ(cameras.size(), 1u);
  auto again = ks::Device::open(cameras[0].socketPath);
  ASSERT_TRUE(again);
  ASSERT_TRUE(StartStreaming(*again));
  ASSERT_TRUE(again->waitFrame(c, kWait)) << host.log();
  EXPECT_EQ(c.status, STATUS_SUCCESS) << ks::StatusName(c.status);

  // Shutting down with the camera streaming is clean.
  again.reset();
  const int status = host.terminate();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wait status " << status << "\n"
                                                             << host.log();
}

INSTANTIATE_TEST_SUITE_P(Models, UsbVidreld, testing::Values(27, 14),
                         [](const testing::TestParamInfo<int>& p) {
                           return "model" + std::to_string(p.param);
                         });

struct Held {
  const char* name;
  std::string kernelDriver;
  bool claimedElsewhere;
  const char* message;
};

void PrintTo(const Held& h, std::ostream* os) {
  *os << h.name;
}

class HeldCamera : public testing::TestWithParam<Held> {};

TEST_P(HeldCamera, GetsAClearMessageAndTheHostGoesOn) {
  const Held& h = GetParam();
  EmulatedUsbCamera emulated(
      {.model = 14, .kernelDriver = h.kernelDriver, .claimedElsewhere = h.claimedElsewhere});
  HostProcess host({"model=27,id=sim"}, {"sim"},
                   {.captureLog = true, .arguments = {"--usb", UsbArgument()}});
  ASSERT_TRUE(host.ready()) << host.log();
  // The simulated camera may be served before the USB one is looked at.
  std::string log = host.log();
  for (int i = 0; i < kWait / 20 && log.find(h.message) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = host.log();
  }
  EXPECT_NE(log.find(h.message), std::string::npos) << log;
  EXPECT_TRUE(host.alive());
  const auto cameras = ks::ListCameras(host.runtimeDir);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].info.deviceId, "sim");
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldCamera,
    testing::Values(Held{"KernelDriver", "uvcvideo", false, "held by a kernel driver"},
                    Held{"AnotherProgram", "", true, "in use by another program"}),
    [](const testing::TestParamInfo<Held>& p) { return std::string(p.param.name); });

}  // namespace
