// Apply-all's defaults: base values, the per-model rows, the fields that keep their values, and
// the converter coefficients derived from them.
#include "driver/controls/defaults.h"

#include "driver/controls/controls.h"
#include "tests/programs/program_support.h"

namespace {

using namespace programs_test;

void ApplyAllOn(Rig& rig) {
  usermode::CameraDevice::Scope scope(&rig.device);
  ASSERT_EQ(ApplyAll(rig.ctx()), STATUS_SUCCESS);
}

// The defaults step on its own: apply-all then pushes every value through the model's handler,
// which may replace it (tests/controls/settings_test.cpp covers that).
void DefaultsOn(Rig& rig) {
  usermode::CameraDevice::Scope scope(&rig.device);
  ApplyDefaults(rig.ctx());
}

// A context whose settings hold junk, so every default has to be written.
void Scramble(CamDeviceContext* ctx) {
  memset(&ctx->Settings, 0x5A, sizeof(ctx->Settings));
  ctx->JPEGQuality = 999;
  ctx->Inerpolation = 999;
  ctx->DeNoise = 999;
  ctx->CancelFrame = 7;
  ctx->Mirror = 1;
}

TEST(ApplyAllDefaults, BaseAndModelRows) {
  struct Case {
    int model;
    LONG contrast, saturation, sharpness, gamma, colour, gain, gainFlag, exposure, tline, levelAE,
        loopAE, pan, tilt;
    USHORT jpeg, inerpolation, denoise;
    ULONG again;
  };
  const Case cases[] = {
      // No row: the base values.
      {18, 0, 96, 80, 2, 1, 0, 1, 500, 0, 88, 20, 0, 0, 32, 0, 16, 0},
      {7, 0, 0, 0, 1, 0, 0, 1, 7, 127, 127, 127, 127, 127, 32, 0, 16, 0},
      {1, 80, 80, 1, 2, 1, 117, 1, 500, 0, 88, 20, 0, 0, 32, 0, 16, 0},
      {13, 0, 96, 9, 2, 1, 1591, 0, 256, 300, 75, 16, 0, 0, 32, 0, 16, 0},
      {14, 0, 96, 9, 3, 1, 440, 0, 256, 140, 75, 16, 157, 80, 32, 0, 16, 41},
      {21, 0, 96, 80, 2, 1, 0, 1, 500, 0, 88, 68, 0, 0, 4080, 1, 0, 0},
      {24, 0, 0, 96, 2, 1, 32, 1, 619, 0, 1279, 639, 0, 0, 0, 0, 0, 0},
      {27, 0, 96, 80, 3, 1, 0, 1, 300, 0, 64, 10, 0, 0, 16, 1, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "model " << c.model);
    Rig rig;
    StartAs(rig, c.model);
    CamDeviceContext* ctx = rig.ctx();
    Scramble(ctx);
    ctx->Settings.GainGreen = 33;
    DefaultsOn(rig);
    const ControlSettings& s = ctx->Settings;
    EXPECT_EQ(s.Brightness, 0);
    EXPECT_EQ(s.WhiteBalance, 0);
    EXPECT_EQ(s.WhiteBalanceFlag, 1);
    EXPECT_EQ(s.Hue, 0);
    EXPECT_EQ(s.ExposureFlag, 1);
    EXPECT_EQ(s.Zoom, 0);
    EXPECT_EQ(s.SnapShot, 0);
    EXPECT_EQ(s.SlaveMode, 0);
    EXPECT_EQ(s.Contrast, c.contrast);
    EXPECT_EQ(s.Saturation, c.saturation);
    EXPECT_EQ(s.Sharpness, c.sharpness);
    EXPECT_EQ(s.Gamma, c.gamma);
    EXPECT_EQ(s.ColorEnable, c.colour);
    EXPECT_EQ(s.Gain, c.gain);
    EXPECT_EQ(s.GainFlag, c.gainFlag);
    EXPECT_EQ(s.Exposure, c.exposure);
    EXPECT_EQ(s.TLine, c.tline);
    EXPECT_EQ(s.LevelAE, c.levelAE);
    EXPECT_EQ(s.LoopAE, c.loopAE);
    EXPECT_EQ(s.Pan, c.pan);
    EXPECT_EQ(s.Tilt, c.tilt);
    EXPECT_EQ(ctx->JPEGQuality, c.jpeg);
    EXPECT_EQ(ctx->Inerpolation, c.inerpolation);
    EXPECT_EQ(ctx->DeNoise, c.denoise);
    EXPECT_EQ(s.AGain, c.again);
    EXPECT_EQ(s.BackLightCompensation, c.model == 21 ? 4080 : 0);
    // GainGreen, CancelFrame and Mirror have no base default; only model 27 sets GainGreen.
    EXPECT_EQ(s.GainGreen, c.model == 27 ? 0 : 33);
    EXPECT_EQ(ctx->CancelFrame, 7);
    EXPECT_EQ(ctx->Mirror, 1);
  }
}

TEST(ApplyAllDefaults, CoefficientsFollowTheDefaults) {
  struct Case {
    int model;
    LONG k0, k1, k2, k3;
    int16_t m, c77, c150, c29;
  };
  const Case cases[] = {
      // Sharpness 80: s = 48, T = 56. Saturation 96: M 512, weights -77, -150, -29.
      {3, 73, 548, 402, 475, 512, -77, -150, -29},
      // Model 18 has no control handler; its Bayer picture still needs real weights.
      {18, 73, 548, 402, 475, 512, -77, -150, -29},
      // Sharpness 9: s = 119, T = 127. Saturation 96.
      {13, 32, 385, 320, 352, 512, -77, -150, -29},
      // Sharpness 96: s = 32, T = 40. Saturation 0: M 0, weights 77, 150, 29 (grey).
      {24, 102, 665, 460, 563, 0, 77, 150, 29},
  };
  for (const Case& c : cases) {
    Rig rig;
    StartAs(rig, c.model);
    ApplyAllOn(rig);
    const ConverterState& k = rig.ctx()->Converter;
    EXPECT_EQ(k.K0, c.k0) << c.model;
    EXPECT_EQ(k.K1, c.k1) << c.model;
    EXPECT_EQ(k.K2, c.k2) << c.model;
    EXPECT_EQ(k.K3, c.k3) << c.model;
    EXPECT_EQ(k.M, c.m) << c.model;
    EXPECT_EQ(k.c77, c.c77) << c.model;
    EXPECT_EQ(k.c150, c.c150) << c.model;
    EXPECT_EQ(k.c29, c.c29) << c.model;
  }
}

}  // namespace
