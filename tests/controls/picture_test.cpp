// Controls seen in the delivered picture: a client's sets reach the camera's registers or the
// converter, and the frames that follow change the way the control says.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <vector>

#include "driver/controls/controls.h"
#include "simcam/profiles.h"
#include "tests/support/harness.h"

namespace {

using testing_support::Rig;

struct Streaming : Rig {
  // Streams the format of `width` x `height` with `compression` (0: RGB24).
  Streaming(int model, LONG width, LONG height, DWORD compression) {
    simcam::ApplyProfile(camera, model);
    EXPECT_EQ(device.start(), STATUS_SUCCESS);
    for (const auto& r : device.dataRanges(0)) {
      KS_DATARANGE_VIDEO v;
      if (r.size() < sizeof(v)) continue;
      memcpy(&v, r.data(), sizeof(v));
      const KS_BITMAPINFOHEADER& b = v.VideoInfoHeader.bmiHeader;
      if (b.biWidth != width || b.biHeight != height || b.biCompression != compression) continue;
      KS_DATAFORMAT_VIDEOINFOHEADER format{};
      uint32_t returned = 0;
      EXPECT_EQ(device.dataIntersection(0, r.data(), r.size(), &format, sizeof(format), &returned),
                STATUS_SUCCESS);
      EXPECT_EQ(device.openStream(0, &format, returned), STATUS_SUCCESS);
      EXPECT_EQ(device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
      frame.resize(format.VideoInfoHeader.bmiHeader.biSizeImage);
      return;
    }
    ADD_FAILURE() << "no format " << width << "x" << height;
  }

  ~Streaming() { device.setState(0, KSSTATE_STOP); }

  NTSTATUS set(const GUID& set, ULONG id, LONG value, ULONG flags) {
    KSPROPERTY_VIDEOPROCAMP_S r{};
    r.Property = {set, id, KSPROPERTY_TYPE_SET};
    r.Value = value;
    r.Flags = flags;
    uint32_t returned = 0;
    return device.property(&r, sizeof(r), &r, sizeof(r), &returned);
  }

  // The mean of every `step`-th byte from `first` of the next delivered frame.
  double mean(size_t first = 0, size_t step = 1) {
    usermode::FrameInfo info;
    if (frame.empty() || device.readFrame(0, frame.data(), frame.size(), &info) != STATUS_SUCCESS)
      return -1;
    double sum = 0;
    size_t n = 0;
    for (size_t i = first; i < info.bytesUsed; i += step, ++n) sum += frame[i];
    return n ? sum / n : -1;
  }

  std::vector<uint8_t> frame;
};

constexpr ULONG kAuto = 1, kManual = 2;

TEST(PictureFollowsControls, BayerSensorGainExposureAndBrightness) {
  Streaming cam(27, 640, 480, 0);
  const double plain = cam.mean();
  ASSERT_GT(plain, 0);
  // Only the counter and the moving square change between frames.
  EXPECT_NEAR(cam.mean(), plain, 2.0);

  // Manual gain code 0x13 is 1.19 x 2: the raw samples double (the bright bars clip).
  ASSERT_EQ(cam.set(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN, 18, kManual),
            STATUS_SUCCESS);
  const double gained = cam.mean();
  EXPECT_GT(gained, plain + 15);
  ASSERT_EQ(cam.set(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN, 0, kAuto),
            STATUS_SUCCESS);
  EXPECT_NEAR(cam.mean(), plain, 2.0);

  // Half the sensor's own exposure darkens it.
  ASSERT_EQ(
      cam.set(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, 150, kManual),
      STATUS_SUCCESS);
  EXPECT_LT(cam.mean(), plain - 15);
  ASSERT_EQ(cam.set(PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE, 150, kAuto),
            STATUS_SUCCESS);

  // Brightness is the converter's.
  ASSERT_EQ(cam.set(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 60, kManual),
            STATUS_SUCCESS);
  EXPECT_GT(cam.mean(), plain + 20);
}

TEST(PictureFollowsControls, Model14ToneCurve) {
  Streaming cam(14, 640, 480, MakeFourCC('U', 'Y', 'V', 'Y'));
  const double luma = cam.mean(1, 2);
  ASSERT_GT(luma, 0);
  // The factory curve written back leaves the picture as it was.
  ASSERT_EQ(cam.set(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAMMA, 3, kManual),
            STATUS_SUCCESS);
  cam.ctx()->ToneCurvePending = 1;
  ASSERT_EQ(cam.set(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 0, kManual),
            STATUS_SUCCESS);
  EXPECT_NEAR(cam.mean(1, 2), luma, 2.0);

  ASSERT_EQ(cam.set(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 40, kManual),
            STATUS_SUCCESS);
  const double brighter = cam.mean(1, 2);
  EXPECT_GT(brighter, luma + 20);
  // A flatter curve lowers the mid tones.
  ASSERT_EQ(cam.set(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAMMA, 0, kManual),
            STATUS_SUCCESS);
  EXPECT_LT(cam.mean(1, 2), brighter - 10);
}

}  // namespace
