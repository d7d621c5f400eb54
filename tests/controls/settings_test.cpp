// Saving the settings when capture stops: the 29 values under "Settings" of the device's key.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "driver/controls/controls.h"
#include "simcam/profiles.h"
#include "tests/support/harness.h"

namespace {

using testing_support::Rig;

uint32_t Dword(const usermode::RegistryStore& store, const char* name) {
  const auto v = store.get("Settings", name);
  EXPECT_TRUE(v.has_value()) << name;
  if (!v || v->type != REG_DWORD || v->data.size() != 4) return 0xDEADBEEF;
  return v->data[0] | v->data[1] << 8 | v->data[2] << 16 | static_cast<uint32_t>(v->data[3]) << 24;
}

TEST(SaveSettings, StoppingCaptureWritesEveryValue) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("vidrel-settings-" + std::to_string(getpid()) + ".reg"))
                               .string();
  std::filesystem::remove(path);
  {
    usermode::DeviceOptions options;
    options.registryPath = path;
    Rig rig(options);
    simcam::ApplyProfile(rig.camera, 14);
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    const auto ranges = rig.device.dataRanges(0);
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    uint32_t returned = 0;
    ASSERT_EQ(rig.device.dataIntersection(0, ranges[0].data(), ranges[0].size(), &format,
                                          sizeof(format), &returned),
              STATUS_SUCCESS);
    ASSERT_EQ(rig.device.openStream(0, &format, returned), STATUS_SUCCESS);
    ASSERT_EQ(rig.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
    rig.ctx()->Settings.Brightness = -5;  // as a client's set would leave it
    ASSERT_EQ(rig.device.setState(0, KSSTATE_STOP), STATUS_SUCCESS);
  }
  usermode::RegistryStore store(path);
  // Model 14's defaults, a changed value, and a 16-bit field stored zero-extended.
  EXPECT_EQ(Dword(store, "Gamma"), 3u);
  EXPECT_EQ(Dword(store, "Pan"), 157u);
  EXPECT_EQ(Dword(store, "Tilt"), 80u);
  EXPECT_EQ(Dword(store, "AGain"), 41u);
  EXPECT_EQ(Dword(store, "Exposure"), 256u);
  EXPECT_EQ(Dword(store, "Brightness"), 0xFFFFFFFBu);
  EXPECT_EQ(Dword(store, "DeNoise"), 16u);
  for (const char* name :
       {"Contrast", "Saturation", "Sharpness", "WhiteBalance", "WhiteBalanceFlag", "Gain",
        "GainFlag", "ColorEnable", "BackLightCompensation", "GainGreen", "Hue", "ExposureFlag",
        "Zoom", "TLine", "LevelAE", "LoopAE", "Inerpolation", "SnapShot", "SlaveMode",
        "JPEGQuality", "CancelFrame", "Mirror"})
    Dword(store, name);
  std::filesystem::remove(path);
}

TEST(SaveSettings, AKeyThatCannotBeOpenedWritesNothing) {
  Rig rig;
  simcam::ApplyProfile(rig.camera, 14);
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  CamDeviceContext* ctx = rig.ctx();
  PDEVICE_OBJECT pdo = ctx->PhysicalDeviceObject;
  ctx->PhysicalDeviceObject = nullptr;
  EXPECT_FALSE(NT_SUCCESS(SaveSettings(ctx)));
  EXPECT_FALSE(rig.device.registry().hasKey("Settings"));
  ctx->PhysicalDeviceObject = pdo;
  EXPECT_EQ(SaveSettings(ctx), 1);  // the routine reports 1 once it has written
  EXPECT_TRUE(rig.device.registry().get("Settings", "Mirror").has_value());
}

}  // namespace
