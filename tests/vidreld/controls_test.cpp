// Controls end to end: vidrelctl against vidreld's default cameras, as the README shows it, and
// a brightness set that a streaming client sees in its frames.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "host_process.h"
#include "ks/client.h"

namespace {

using testing_support::HostProcess;
using testing_support::Ran;
using testing_support::Vidrelctl;

// Upper bound for each waitFrame; a normal run never reaches it.
constexpr int kWait = 10000;  // ms; a guard against a hang only

// The same two cameras as vidreld's defaults (models 27 and 14), under fixed ids.
HostProcess DefaultCameras() {
  return HostProcess({"model=27,id=sim-bayer", "model=14,id=sim-mjpg"}, {"sim-bayer", "sim-mjpg"});
}

// Each line is matched as a substring. The trailing space makes a value end there, so "max 768"
// cannot match "max 7680". Both cameras must announce the same table.
TEST(VidrelctlControls, ListsTheAnnouncedRangesStepsAndDefaults) {
  HostProcess host = DefaultCameras();
  ASSERT_TRUE(host.ready());
  const char* expected[] = {
      "brightness    min -767 max 768 step 1 default 0 ",
      "contrast      min -127 max 768 step 1 default 0 ",
      "hue           min -511 max 1535 step 1 default 0 ",
      "saturation    min 0 max 255 step 1 default 96 ",
      "sharpness     min 0 max 255 step 1 default 72 ",
      "gamma         min 0 max 127 step 1 default 2 ",
      "colorenable   min -32767 max 32768 step 1 default 1 ",
      "whitebalance  min -511 max 1535 step 1 default 0 ",
      "backlight     min 0 max 4095 step 1 default 0 ",
      "gain          min 0 max 511 step 1 default 0 ",
      "pan           min 0 max 2047 step 1 default 0 ",
      "tilt          min 0 max 2047 step 1 default 0 ",
      "roll          min 0 max 65535 step 1 default 20 ",
      "zoom          min 0 max 3 step 1 default 0 ",
      "exposure      min 0 max 131071 step 1 default 500 ",
      "iris          min 0 max 4095 step 1 default 0 ",
      "focus         min 0 max 65535 step 1 default 88 ",
  };
  for (const char* camera : {"sim-bayer", "sim-mjpg"}) {
    const Ran r = Vidrelctl(host, std::string("-d ") + camera + " controls");
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* line : expected)
      EXPECT_NE(r.out.find(line), std::string::npos) << camera << ": no '" << line << "' in\n"
                                                     << r.out;
  }
}

TEST(VidrelctlControls, ReadmeExamplesWorkAsPrinted) {
  HostProcess host = DefaultCameras();
  ASSERT_TRUE(host.ready());
  // The mode word is kept with the value: manual here, auto for exposure below, and get prints it
  // back in parentheses.
  Ran r = Vidrelctl(host, "-d sim-bayer set brightness=10 manual");
  EXPECT_EQ(r.status, 0) << r.out;
  r = Vidrelctl(host, "-d sim-bayer get brightness");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "brightness: 10 (manual)\n");
  r = Vidrelctl(host, "-d sim-bayer set exposure=100 auto");
  EXPECT_EQ(r.status, 0) << r.out;
  r = Vidrelctl(host, "-d sim-bayer get exposure");
  EXPECT_EQ(r.out, "exposure: 100 (auto)\n");
  // A value the camera refuses is reported with the driver's status.
  r = Vidrelctl(host, "-d sim-bayer set pan=100");
  // Status 1 marks the camera's refusal, kept apart from a command-line mistake.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("STATUS_INVALID_PARAMETER"), std::string::npos) << r.out;
}

TEST(VidrelctlControls, BrightnessChangesTheDeliveredPicture) {
  HostProcess host = DefaultCameras();
  ASSERT_TRUE(host.ready());
  // Opens pin 0 in the format intersected from the first data range, with two buffers, and runs it
  // as a client would.
  auto device = ks::Device::open(host.socket("sim-bayer"));
  ASSERT_TRUE(device);
  std::vector<std::vector<uint8_t>> ranges;
  ASSERT_EQ(device->dataRanges(0, ranges), STATUS_SUCCESS);
  ASSERT_FALSE(ranges.empty());
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  uint32_t returned = 0;
  ASSERT_EQ(device->dataIntersection(0, ranges[0].data(), static_cast<uint32_t>(ranges[0].size()),
                                     &format, sizeof(format), &returned),
            STATUS_SUCCESS);
  ASSERT_EQ(device->openPin(0, &format, returned), STATUS_SUCCESS);
  // biSizeImage sizes each buffer to hold one whole picture.
  const uint32_t size = format.VideoInfoHeader.bmiHeader.biSizeImage;
  for (uint32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(device->addBuffer(0, i, size), STATUS_SUCCESS);
    ASSERT_EQ(device->queueBuffer(0, i), STATUS_SUCCESS);
  }
  // Both buffers are queued before RUN, so the first frames have somewhere to land.
  ASSERT_EQ(device->setState(0, KSSTATE_RUN), STATUS_SUCCESS);

  // The mean of the next `frames` frames' last one; frames converted before a set may still be
  // queued, so the last of a few is the one that shows it.
  auto mean = [&](int frames) {
    // -1 marks a failure: a timeout, a bad status or an empty frame. ASSERT_GT(before, 0) catches
    // it.
    double result = -1;
    for (int n = 0; n < frames; ++n) {
      ks::Completion c;
      if (!device->waitFrame(c, kWait) || c.status != STATUS_SUCCESS) return -1.0;
      const uint8_t* data = device->buffer(0, c.index)->data();
      double sum = 0;
      for (uint32_t i = 0; i < c.bytesReturned; ++i) sum += data[i];
      // The mean byte value, e.g. bytes 10, 20 and 30 give 20; only the last frame's mean is kept.
      result = c.bytesReturned ? sum / c.bytesReturned : -1;
      // Requeuing lets the buffer come back; with only two buffers, skipping this would stall
      // after two frames.
      device->queueBuffer(0, c.index);
    }
    return result;
  };
  const double before = mean(2);
  ASSERT_GT(before, 0);
  const Ran r = Vidrelctl(host, "-d sim-bayer set brightness=120");
  ASSERT_EQ(r.status, 0) << r.out;
  // Four frames rather than two, to get past frames already converted before the set.
  const double after = mean(4);
  // Going from the default 0 to 120 must raise the mean by more than 30.
  EXPECT_GT(after, before + 30) << "before " << before << ", after " << after;
  // Stops the stream and closes the pin before the device and host go away.
  device->setState(0, KSSTATE_STOP);
  device->closePin(0);
}

}  // namespace
