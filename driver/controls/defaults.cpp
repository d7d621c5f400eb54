/*
 * Fills ControlSettings and the context fields that mirror settings in two passes: fixed base
 * values first, then the model's row of defaults, whose blank cells leave the base value. The row
 * is picked through kDefaults by the DefaultsId that the model's own table names, so several
 * models can share one row. Last, the converter's sharpening and saturation coefficients are
 * derived from the final Sharpness and Saturation, so they match what a stream starts with.
 */
#include "driver/controls/defaults.h"

#include <cstdint>

#include "driver/device/models.h"
#include "driver/frames/coefficients.h"

namespace {

// INT32_MIN can never be a real default, because a row cell holding it is read as blank.
constexpr LONG kKeep = INT32_MIN;  // a blank cell: the base value stays

// One row of per-model defaults; kKeep leaves the base value.
struct ModelDefaults {
  // Rows below fill these fields by position, so this order must match the column comment and
  // every row; moving a field shifts values into the wrong controls.
  LONG Contrast, Saturation, Sharpness, Gamma, ColorEnable, Gain, GainFlag, BackLight, Exposure,
      TLine, LevelAE, LoopAE, Pan, Tilt, JPEGQuality, Inerpolation, DeNoise, AGain, GainGreen;
};

constexpr LONG K = kKeep;
//                                 Con Sat Shp Gam Col  Gain GF  BLC   Exp  TL   LAE   LpAE Pan
//                                 Tilt JPEGQ Intp DN AGain GGreen
constexpr ModelDefaults kCcd = {K, 0, 0, 1, 0, K, K, K, 7, 127, 127, 127, 127,
                                127, K, K, K, K, K};
constexpr ModelDefaults kDecoder = {80, 80, 1, 2, 1, 117, K, K, 500, 0, 88, 20, 0,
                                    0, K, K, K, K, K};
constexpr ModelDefaults kSensor8 = {0, 96, 80, 2, 1, 0, K, K, 500, 0, 88, 20, 0,
                                    0, K, K, K, K, K};
constexpr ModelDefaults kSensor16 = {0, 96, 9, 2, 1, 1591, 0, K, 256, 300, 75, 16, 0,
                                     0, K, K, K, K, K};
constexpr ModelDefaults kModel14 = {0, 96, 9, 3, 1, 440, 0, K, 256, 140, 75, 16, 157,
                                    80, 32, K, 16, 41, K};
constexpr ModelDefaults kModel21 = {0, 96, 80, 2, 1, 0, 1, 4080, 500, 0, 88, 68, 0,
                                    0, 4080, 1, 0, K, K};
constexpr ModelDefaults kModel22 = {0, 96, 9, 2, 1, 1591, 0, 0, 256, 300, 75, 16, 0,
                                    0, 32, 0, 16, K, K};
constexpr ModelDefaults kModel24 = {0, 0, 96, 2, 1, 32, 1, K, 619, 0, 1279, 639, 0,
                                    0, 0, K, 0, K, K};
constexpr ModelDefaults kModel27 = {0, 96, 80, 3, 1, 0, 1, K, 300, 0, 64, 10, 0,
                                    0, 16, 1, 0, K, 0};
// Every cell is blank, so a model naming this row starts streams with the base values alone.
constexpr ModelDefaults kNone = {K, K, K, K, K, K, K, K, K, K, K, K, K, K, K, K, K, K, K};

// Indexed by DefaultsId; a model's row (device/models.h) names its defaults.
constexpr const ModelDefaults* kDefaults[] = {
    &kNone, &kCcd, &kDecoder, &kSensor8, &kSensor16, &kModel14, &kModel21, &kModel22, &kModel24,
    &kModel27,
};
// Adding a DefaultsId without a row here stops the build instead of indexing past the table.
static_assert(std::size(kDefaults) == Index(DefaultsId::kCount));

template <typename T>
void Take(T& field, LONG value) {
  // Converts to the field's type: Take(s.Gain, 1591) stores 1591, while Take(s.Gain, K) leaves the
  // base 0.
  if (value != kKeep) field = static_cast<T>(value);
}

}  // namespace

VOID ApplyDefaults(CamDeviceContext* ctx) {
  ControlSettings& s = ctx->Settings;
  s.Brightness = 0;
  s.Contrast = 0;
  s.WhiteBalance = 0;
  s.WhiteBalanceFlag = 1;
  s.BackLightCompensation = 0;
  s.Saturation = 96;
  s.Sharpness = 80;
  s.Hue = 0;
  s.Gamma = 2;
  s.ColorEnable = 1;
  s.AGain = 0;
  s.Gain = 0;
  s.GainFlag = 1;
  s.Exposure = 500;
  s.ExposureFlag = 1;
  s.Zoom = 0;
  s.TLine = 0;
  s.LevelAE = 88;
  s.LoopAE = 20;
  s.Pan = 0;
  s.Tilt = 0;
  ctx->JPEGQuality = 32;
  ctx->Inerpolation = 0;
  ctx->DeNoise = 16;
  s.SnapShot = 0;
  s.SlaveMode = 0;

  // A model with kModel14 ends with Sharpness 9, Gamma 3, Gain 440 and Pan 157, while Brightness,
  // Hue, WhiteBalance and Zoom keep their base values, since no row has a column for them.
  const ModelDefaults& d = *kDefaults[Index(ModelOf(ctx->Model).Defaults)];
  Take(s.Contrast, d.Contrast);
  Take(s.Saturation, d.Saturation);
  Take(s.Sharpness, d.Sharpness);
  Take(s.Gamma, d.Gamma);
  Take(s.ColorEnable, d.ColorEnable);
  Take(s.Gain, d.Gain);
  Take(s.GainFlag, d.GainFlag);
  Take(s.BackLightCompensation, d.BackLight);
  Take(s.Exposure, d.Exposure);
  Take(s.TLine, d.TLine);
  Take(s.LevelAE, d.LevelAE);
  Take(s.LoopAE, d.LoopAE);
  Take(s.Pan, d.Pan);
  Take(s.Tilt, d.Tilt);
  Take(ctx->JPEGQuality, d.JPEGQuality);
  Take(ctx->Inerpolation, d.Inerpolation);
  Take(ctx->DeNoise, d.DeNoise);
  Take(s.AGain, d.AGain);
  Take(s.GainGreen, d.GainGreen);

  // Every model gets coefficients from its defaults, also those whose control handlers never
  // derive them: zero weights would turn a Bayer picture black.
  const vidrel::SharpenCoeffs k = vidrel::SharpnessCoefficients(s.Sharpness);
  // These are derived after the overlay, so the coefficients follow the model's value: with
  // kModel14 they come from Sharpness 9, not the base 80.
  ctx->Converter.K0 = k.K0;
  ctx->Converter.K1 = k.K1;
  ctx->Converter.K2 = k.K2;
  ctx->Converter.K3 = k.K3;
  const vidrel::SaturationCoeffs c = vidrel::SaturationCoefficients(s.Saturation);
  ctx->Converter.M = c.M;
  ctx->Converter.c77 = c.c77;
  ctx->Converter.c150 = c.c150;
  ctx->Converter.c29 = c.c29;
}
