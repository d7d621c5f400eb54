// Settings that come back: the 29 values saved under "Settings" of the device's key when capture
// stops, and apply-all at stream start and restore: defaults, the stored values over them, and
// every control and option pushed to the camera with out-of-range values replaced.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "driver/controls/controls.h"
#include "simcam/profiles.h"
#include "tests/support/harness.h"

namespace {

using testing_support::Rig;

// Reads a value under "Settings" as a little-endian DWORD and records a failure, tagged with the
// name, when the value is absent. The caller gets 0xDEADBEEF back, so an expected-value comparison
// on a missing value fails as well.
uint32_t Dword(const usermode::RegistryStore& store, const char* name) {
  const auto v = store.get("Settings", name);
  EXPECT_TRUE(v.has_value()) << name;
  // A value that is not REG_DWORD or not exactly 4 bytes also yields 0xDEADBEEF, so a 2-byte
  // REG_BINARY is never read as a partial number.
  if (!v || v->type != REG_DWORD || v->data.size() != 4) return 0xDEADBEEF;
  // The top byte is widened to uint32_t before its 24-bit shift, so a byte of 0x80 or more is not
  // shifted into the sign of the promoted int. For example, bytes {0xFB, 0xFF, 0xFF, 0xFF} give
  // 0xFFFFFFFB.
  return v->data[0] | v->data[1] << 8 | v->data[2] << 16 | static_cast<uint32_t>(v->data[3]) << 24;
}

TEST(SaveSettings, StoppingCaptureWritesEveryValue) {
  // The process id keeps concurrent runs from sharing one file, and any file left by an earlier
  // run is removed first.
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("vidrel-settings-" + std::to_string(getpid()) + ".reg"))
                               .string();
  std::filesystem::remove(path);
  {
    usermode::DeviceOptions options;
    options.registryPath = path;
    // The rig lives only in this block, so the store below opens the file after the rig is gone.
    Rig rig(options);
    // The expected values further down are model 14's defaults, so this profile fixes them.
    simcam::ApplyProfile(rig.camera, 14);
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    const auto ranges = rig.device.dataRanges(0);
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    uint32_t returned = 0;
    // The capture pin is negotiated from its first range and opened with the format the
    // intersection returned, as a client would do it.
    ASSERT_EQ(rig.device.dataIntersection(0, ranges[0].data(), ranges[0].size(), &format,
                                          sizeof(format), &returned),
              STATUS_SUCCESS);
    ASSERT_EQ(rig.device.openStream(0, &format, returned), STATUS_SUCCESS);
    ASSERT_EQ(rig.device.setState(0, KSSTATE_RUN), STATUS_SUCCESS);
    // Brightness is a signed field; -5 should come back from the store as its 32-bit two's
    // complement, 0xFFFFFFFB.
    rig.ctx()->Settings.Brightness = -5;  // as a client's set would leave it
    // Stopping capture is what triggers the save; nothing else in this block writes the store.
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
  // These names are only checked for presence, through Dword's own expectation, not for value.
  // With the seven above they make 29.
  for (const char* name : {"Contrast",
                           "Saturation",
                           "Sharpness",
                           "WhiteBalance",
                           "WhiteBalanceFlag",
                           "Gain",
                           "GainFlag",
                           "ColorEnable",
                           "BackLightCompensation",
                           "GainGreen",
                           "Hue",
                           "ExposureFlag",
                           "Zoom",
                           "TLine",
                           "LevelAE",
                           "LoopAE",
                           "Inerpolation",
                           "SnapShot",
                           "SlaveMode",
                           "JPEGQuality",
                           "CancelFrame",
                           "Mirror"})
    Dword(store, name);
  // The file is removed again so repeated runs start from an empty store.
  std::filesystem::remove(path);
}

// SaveSettings opens the device's key through PhysicalDeviceObject. Clearing that field makes the
// open fail, and the save must then leave no "Settings" key behind.
TEST(SaveSettings, AKeyThatCannotBeOpenedWritesNothing) {
  Rig rig;
  simcam::ApplyProfile(rig.camera, 14);
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  CamDeviceContext* ctx = rig.ctx();
  PDEVICE_OBJECT pdo = ctx->PhysicalDeviceObject;
  ctx->PhysicalDeviceObject = nullptr;
  EXPECT_FALSE(NT_SUCCESS(SaveSettings(ctx)));
  EXPECT_FALSE(rig.device.registry().hasKey("Settings"));
  // Once the object is back, the same context saves normally. Mirror, the last of the 29 names,
  // proves the write reached the end.
  ctx->PhysicalDeviceObject = pdo;
  EXPECT_EQ(SaveSettings(ctx), 1);  // the routine reports 1 once it has written
  EXPECT_TRUE(rig.device.registry().get("Settings", "Mirror").has_value());
}

// All 29 names a save is expected to write; the apply-all cases check that each one exists after
// their save.
constexpr const char* kStoredNames[] = {"Brightness",
                                        "Contrast",
                                        "Saturation",
                                        "Sharpness",
                                        "WhiteBalance",
                                        "WhiteBalanceFlag",
                                        "Gain",
                                        "GainFlag",
                                        "ColorEnable",
                                        "Gamma",
                                        "BackLightCompensation",
                                        "GainGreen",
                                        "Hue",
                                        "Exposure",
                                        "ExposureFlag",
                                        "Zoom",
                                        "Pan",
                                        "Tilt",
                                        "TLine",
                                        "LevelAE",
                                        "LoopAE",
                                        "Inerpolation",
                                        "DeNoise",
                                        "AGain",
                                        "SnapShot",
                                        "SlaveMode",
                                        "JPEGQuality",
                                        "CancelFrame",
                                        "Mirror"};

// Builds a REG_DWORD value byte by byte, little-endian, the inverse of Dword. For example, -40
// becomes 0xFFFFFFD8, stored as {0xD8, 0xFF, 0xFF, 0xFF}, and 0x10001 is stored as {1, 0, 1, 0}.
usermode::RegistryValue DwordValue(uint32_t v) {
  return {REG_DWORD,
          {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
           static_cast<uint8_t>(v >> 24)}};
}

// One apply-all scenario: a profile, values written to the store before ApplyAll, checks on the
// context and camera, and the values the following save must write.
struct StoredCase {
  // Shown in the scoped trace, so a failure names its case.
  const char* what;
  int model;
  // An empty list leaves the key holding only what start itself wrote, if anything.
  std::vector<std::pair<const char*, usermode::RegistryValue>> stored;
  std::function<void(Rig&)> check;                      // after apply-all
  std::vector<std::pair<const char*, uint32_t>> saved;  // by the next save
};

TEST(ApplyAll, StoredValuesOverDefaultsWithOutOfRangeReplaced) {
  const StoredCase cases[] = {
      {"an empty store starts model 14 from its defaults; the next save writes all 29",
       14,
       {},
       [](Rig& rig) {
         // With nothing stored, the context keeps the profile's defaults, the same values the
         // first test found in the saved file.
         const ControlSettings& s = rig.ctx()->Settings;
         EXPECT_EQ(s.Gamma, 3);
         EXPECT_EQ(s.Pan, 157);
         EXPECT_EQ(s.Tilt, 80);
         EXPECT_EQ(s.AGain, 41u);
         EXPECT_EQ(s.Exposure, 256);
       },
       {{"Gamma", 3}, {"Pan", 157}, {"Tilt", 80}, {"AGain", 41}, {"Exposure", 256}}},
      {"brightness 900 is applied as 0 and saved as 0",
       9,
       {{"Brightness", DwordValue(900)}},
       [](Rig& rig) { EXPECT_EQ(rig.ctx()->Settings.Brightness, 0); },
       {{"Brightness", 0}}},
      {"a model without a handler keeps what was loaded",
       18,
       {{"Brightness", DwordValue(900)}},
       [](Rig& rig) { EXPECT_EQ(rig.ctx()->Settings.Brightness, 900); },
       {{"Brightness", 900}}},
      {"a stored value in range is applied as stored",
       9,
       {{"Brightness", DwordValue(static_cast<uint32_t>(-40))}, {"Saturation", DwordValue(10)}},
       [](Rig& rig) {
         // In-range values pass through unchanged, including a negative brightness stored as
         // 0xFFFFFFD8.
         EXPECT_EQ(rig.ctx()->Settings.Brightness, -40);
         EXPECT_EQ(rig.ctx()->Settings.Saturation, 10);
       },
       {{"Brightness", static_cast<uint32_t>(-40)}, {"Saturation", 10}}},
      {"JPEG quality 0 is out of 1..127: 32, also in the camera",
       14,
       {{"JPEGQuality", DwordValue(0)}},
       [](Rig& rig) {
         // 0 is below the accepted 1..127, so both the context and the value pushed to the camera
         // become 32. The camera variable reads back as 32 | 0x80, which is 160.
         EXPECT_EQ(rig.ctx()->JPEGQuality, 32);
         EXPECT_EQ(rig.camera.device(186)->mcuVars[0x290C], 32 | 0x80);
       },
       {{"JPEGQuality", 32}}},
      {"model 21 starts with JPEG quality 4080, pushed as 32",
       21,
       {},
       [](Rig& rig) { EXPECT_EQ(rig.ctx()->JPEGQuality, 32); },
       {{"JPEGQuality", 32}}},
      {"interpolation 300 is applied as 0",
       9,
       {{"Inerpolation", DwordValue(300)}},
       [](Rig& rig) { EXPECT_EQ(rig.ctx()->Inerpolation, 0); },
       {{"Inerpolation", 0}}},
      {"white-balance flag 0 with 100: manual white balance 100",
       9,
       {{"WhiteBalanceFlag", DwordValue(0)}, {"WhiteBalance", DwordValue(100)}},
       [](Rig& rig) {
         // Flag 0 with a balance of 100 keeps both as stored, and the camera register receives 100
         // | 0x80.
         EXPECT_EQ(rig.ctx()->Settings.WhiteBalance, 100);
         EXPECT_EQ(rig.ctx()->Settings.WhiteBalanceFlag, 0);
         EXPECT_EQ(rig.camera.device(0x60)->reg8[0x01], 100 | 0x80);  // the manual balance
       },
       {{"WhiteBalance", 100}, {"WhiteBalanceFlag", 0}}},
      {"gain 600 is out of range: 0, automatic",
       9,
       {{"Gain", DwordValue(600)}, {"GainFlag", DwordValue(0)}},
       [](Rig& rig) {
         // An out-of-range gain is replaced by 0, and the stored flag of 0 is overridden to 1.
         EXPECT_EQ(rig.ctx()->Settings.Gain, 0);
         EXPECT_EQ(rig.ctx()->Settings.GainFlag, 1);
       },
       {{"Gain", 0}, {"GainFlag", 1}}},
      {"model 2's contrast carries the stored gain flag: manual gain is written",
       2,
       {{"Contrast", DwordValue(50)}, {"GainFlag", DwordValue(0)}},
       [](Rig& rig) {
         // On model 2 the contrast push depends on the gain flag; with the flag at 0, the value 50
         // is written to register 0 of device 66.
         EXPECT_EQ(rig.ctx()->Settings.GainFlag, 0);
         EXPECT_EQ(rig.camera.device(66)->reg8[0x00], 50);
       },
       {{"Contrast", 50}, {"GainFlag", 0}}},
      {"a missing noise value keeps model 14's default, whatever interpolation holds",
       14,
       {{"Inerpolation", DwordValue(5)}},
       [](Rig& rig) {
         // DeNoise is absent from the store, so it keeps the profile's value. The stored
         // interpolation of 5 does not change it.
         EXPECT_EQ(rig.ctx()->DeNoise, 16);
         EXPECT_EQ(rig.ctx()->Inerpolation, 5);
       },
       {{"DeNoise", 16}, {"Inerpolation", 5}}},
      {"and model 24's",
       24,
       {{"Inerpolation", DwordValue(5)}},
       [](Rig& rig) { EXPECT_EQ(rig.ctx()->DeNoise, 0); },
       {{"DeNoise", 0}}},
      {"a value that is not 4 bytes is missing; a 16-bit field takes the low half",
       27,
       {{"Gamma", {REG_BINARY, {9, 0}}}, {"Mirror", DwordValue(0x10001)}},
       [](Rig& rig) {
         // The 2-byte REG_BINARY Gamma counts as absent, so the model's default stays. The 4-byte
         // Mirror 0x10001 is cut to its low 16 bits, giving 1.
         EXPECT_EQ(rig.ctx()->Settings.Gamma, 3);  // model 27's default
         EXPECT_EQ(rig.ctx()->Mirror, 1);
         // The loaded mirror is also pushed to the camera, which the test sees as bit 0x40 of that
         // register.
         EXPECT_EQ(rig.camera.device(108)->wide8[0x3818] & 0x40, 0x40);
       },
       {{"Gamma", 3}, {"Mirror", 1}}},
      {"frames to cancel are loaded, not pushed",
       1,
       {{"CancelFrame", DwordValue(4)}},
       [](Rig& rig) { EXPECT_EQ(rig.ctx()->CancelFrame, 4); },
       {{"CancelFrame", 4}}},
  };
  // Each case gets a fresh rig, so no stored value or register state leaks from one case into the
  // next.
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model << ": " << c.what);
    Rig rig;
    simcam::ApplyProfile(rig.camera, c.model);
    ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
    // The values are written after start, so the ApplyAll call below is what reads them.
    for (const auto& [name, value] : c.stored) rig.device.registry().set("Settings", name, value);
    {
      // ApplyAll and SaveSettings are called directly on the context rather than through a device
      // request, so each call runs inside a CameraDevice::Scope for this rig's device.
      usermode::CameraDevice::Scope scope(&rig.device);
      EXPECT_EQ(ApplyAll(rig.ctx()), STATUS_SUCCESS);
    }
    c.check(rig);
    {
      usermode::CameraDevice::Scope scope(&rig.device);
      EXPECT_EQ(SaveSettings(rig.ctx()), 1);
    }
    // Every one of the 29 names must exist after the save, whatever the case stored; only the
    // names in c.saved are compared by value.
    for (const char* name : kStoredNames) Dword(rig.device.registry(), name);
    for (const auto& [name, value] : c.saved)
      EXPECT_EQ(Dword(rig.device.registry(), name), value) << name;
  }
}

// The stored values are changed and the camera register is cleared while the device runs. The
// D3-to-D0 cycle must then reload the store into the context and push the mirror back to the
// camera.
TEST(ApplyAll, RestoreAfterAPowerTransitionBringsBackTheStoredValues) {
  Rig rig;
  simcam::ApplyProfile(rig.camera, 27);
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  rig.device.registry().set("Settings", "Brightness", DwordValue(40));
  rig.device.registry().set("Settings", "Mirror", DwordValue(1));
  // Zeroing the register beforehand means the 0x40 bit checked below can only come from the
  // restore.
  rig.camera.device(108)->wide8[0x3818] = 0;
  ASSERT_EQ(rig.device.setPowerState(PowerDeviceD3), STATUS_SUCCESS);
  ASSERT_EQ(rig.device.setPowerState(PowerDeviceD0), STATUS_SUCCESS);
  EXPECT_EQ(rig.ctx()->Settings.Brightness, 40);
  EXPECT_EQ(rig.camera.device(108)->wide8[0x3818] & 0x40, 0x40);
}

// LoadSettings reports 0 and leaves the context untouched when the key cannot be opened. It
// reports 1 once it has read the stored values over the context.
TEST(LoadSettings, AKeyThatCannotBeOpenedChangesNothing) {
  Rig rig;
  simcam::ApplyProfile(rig.camera, 9);
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS);
  rig.device.registry().set("Settings", "Brightness", DwordValue(40));
  CamDeviceContext* ctx = rig.ctx();
  usermode::CameraDevice::Scope scope(&rig.device);
  PDEVICE_OBJECT pdo = ctx->PhysicalDeviceObject;
  ctx->PhysicalDeviceObject = nullptr;
  // 7 differs from both the default and the stored 40, so an unwanted load would show.
  ctx->Settings.Brightness = 7;
  EXPECT_EQ(LoadSettings(ctx), 0);
  EXPECT_EQ(ctx->Settings.Brightness, 7);
  ctx->PhysicalDeviceObject = pdo;
  EXPECT_EQ(LoadSettings(ctx), 1);
  EXPECT_EQ(ctx->Settings.Brightness, 40);
}

}  // namespace
