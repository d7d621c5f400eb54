// A camera wired up in one process: the simulated camera on a virtual clock, the user-mode
// platform and the vidrel driver, driven as a client would drive it.
#pragma once

#include <memory>

#include "driver/device/context.h"
#include "driver/core/driver.h"
#include "driver/platform/usermode/camera_device.h"
#include "simcam/simcam.h"

namespace testing_support {

inline DRIVER_OBJECT* VidrelDriver() {
  static DRIVER_OBJECT driver = [] {
    DRIVER_OBJECT d{};
    DriverEntry(&d, nullptr);
    return d;
  }();
  return &driver;
}

struct Rig {
  explicit Rig(usermode::DeviceOptions options = {}) : Rig(VidrelDriver(), std::move(options)) {}
  // The same camera served by another driver object (the Windows image's).
  explicit Rig(DRIVER_OBJECT* driver, usermode::DeviceOptions options = {})
      : camera(&clock), device(driver, &camera, &clock, std::move(options)) {}

  CamDeviceContext* ctx() { return static_cast<CamDeviceContext*>(device.context()); }

  usermode::VirtualClock clock;
  simcam::SimCamera camera;
  usermode::CameraDevice device;
};

// A KS_DATAFORMAT_VIDEOINFOHEADER for a picture size, bit count, compression and interval.
inline KS_DATAFORMAT_VIDEOINFOHEADER VideoFormat(LONG width, LONG height, WORD bits,
                                                 DWORD compression, LONGLONG interval) {
  KS_DATAFORMAT_VIDEOINFOHEADER f{};
  f.DataFormat.FormatSize = sizeof(f);
  f.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
  f.DataFormat.SubFormat = compression == 0 ? KSDATAFORMAT_SUBTYPE_RGB24 : FourCCSubtype(compression);
  f.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
  KS_BITMAPINFOHEADER& b = f.VideoInfoHeader.bmiHeader;
  b.biSize = sizeof(b);
  b.biWidth = width;
  b.biHeight = height;
  b.biPlanes = 1;
  b.biBitCount = bits;
  b.biCompression = compression;
  const int64_t stride = (int64_t{bits} * (width < 0 ? -width : width) + 31) / 32 * 4;
  b.biSizeImage = static_cast<DWORD>(stride * (height < 0 ? -height : height));
  f.DataFormat.SampleSize = b.biSizeImage;
  f.VideoInfoHeader.AvgTimePerFrame = interval;
  return f;
}

}  // namespace testing_support
