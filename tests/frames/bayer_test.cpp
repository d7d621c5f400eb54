/*
 * Checks the fast Bayer colour converter against the step-by-step reference byte for byte, and
 * against pixel values worked out by hand. Convert and Reference run each converter into exactly
 * sized, pre-filled buffers, and ExpectSameAsReference compares status, byte count and every frame
 * byte. MakeParams turns a Settings row into BayerParams through the coefficient helpers.
 * RandomFrame draws noisy or ramped raw frames from a seeded generator, so every run repeats
 * exactly. The hand-worked tests pin down the black border, column mirroring, edge-directed green,
 * the tone and saturation steps, independence from stale buffers, and the refusal cases.
 */
#include "driver/frames/bayer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "driver/frames/tone.h"
#include "tests/frames/bayer_reference.h"

namespace vidrel {
namespace {

using testing::ReferenceBayerColour;

// Puts every setting that changes the output into the failure message, so a mismatch found deep
// inside the loops can be reproduced from the log alone.
std::string Describe(const BayerParams& p, uint32_t rawLength) {
  return std::to_string(p.Width) + "x" + std::to_string(p.Height) +
         " offset " + std::to_string(p.FrameOffset) + " bpp " + std::to_string(p.BytesPerPixel) +
         " raw " + std::to_string(rawLength) + " sharp " + std::to_string(p.Sharpness) +
         " K " + std::to_string(p.Sharpen.K0) + "/" + std::to_string(p.Sharpen.K1) +
         " sat M " + std::to_string(p.Saturation.M) + " gamma " + std::to_string(p.Gamma) +
         (p.IdentityCurve ? " identity" : "") + " B " + std::to_string(p.Brightness) + " C " +
         std::to_string(p.Contrast) + (p.WhiteBalanceOffsets ? " wb" : "");
}

// Runs the converter with buffers sized exactly (so the sanitizer sees any overrun) and a frame
// buffer pre-filled with `fill`, which must not show through.
struct Result {
  NTSTATUS status;
  uint32_t bytesReturned;
  std::vector<uint8_t> frame;
};

// The work buffer is sized by BayerWorkSize and filled with workFill, so a test can vary what
// stale work data looks like; the frame holds W x H x BytesPerPixel bytes of fill.
Result Convert(const BayerParams& p, const std::vector<uint8_t>& raw, uint8_t fill = 0xC3,
            uint8_t workFill = 0x7E) {
  std::vector<uint8_t> work(BayerWorkSize(p), workFill);
  // bytesReturned starts at 0xFFFFFFFF, so a converter that never writes it cannot agree with one
  // that does.
  Result run{STATUS_SUCCESS, 0xFFFFFFFF,
          std::vector<uint8_t>(size_t{p.Width} * p.Height * p.BytesPerPixel, fill)};
  run.status = ConvertBayerColour(p, raw.data(), static_cast<uint32_t>(raw.size()), work.data(),
                                  work.size(), run.frame.data(),
                                  static_cast<uint32_t>(run.frame.size()), &run.bytesReturned);
  return run;
}

// Same frame buffer as Convert, but no work buffer, because the reference takes none.
Result Reference(const BayerParams& p, const std::vector<uint8_t>& raw, uint8_t fill = 0xC3) {
  Result run{STATUS_SUCCESS, 0xFFFFFFFF,
          std::vector<uint8_t>(size_t{p.Width} * p.Height * p.BytesPerPixel, fill)};
  run.status = ReferenceBayerColour(p, raw.data(), static_cast<uint32_t>(raw.size()),
                                    run.frame.data(), static_cast<uint32_t>(run.frame.size()),
                                    &run.bytesReturned);
  return run;
}

// Stops at the first differing byte, so a systematic error gives one message instead of thousands.
void ExpectSameAsReference(const BayerParams& p, const std::vector<uint8_t>& raw) {
  const Result fast = Convert(p, raw);
  const Result ref = Reference(p, raw);
  ASSERT_EQ(fast.status, ref.status) << Describe(p, raw.size());
  // When both refuse, only the status has to agree; frame contents are not compared.
  if (ref.status != STATUS_SUCCESS) return;
  ASSERT_EQ(fast.bytesReturned, ref.bytesReturned);
  for (size_t i = 0; i < ref.frame.size(); ++i) {
    // Byte i belongs to pixel i / bpp. For example, with 3-byte pixels and width 8, i = 29 is
    // pixel 9: row 1, column 1, byte 2.
    const size_t pixel = i / p.BytesPerPixel;
    ASSERT_EQ(fast.frame[i], ref.frame[i])
        << Describe(p, raw.size()) << " at row " << pixel / p.Width << " column "
        << pixel % p.Width << " byte " << i % p.BytesPerPixel;
  }
}

std::vector<uint8_t> RandomFrame(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> raw(n);
  // Half noise, half smooth ramps with noise, so both gradient directions and the clamps occur.
  const bool smooth = rng() & 1;
  uint32_t base = rng() & 0xFF;
  for (size_t i = 0; i < n; ++i) {
    // In the smooth case the value rises by one every three samples, plus 0 to 15 of noise, and
    // wraps at 256. For example, base 250 at i = 12 gives 254 + noise, which can wrap to a small
    // value.
    raw[i] = smooth ? static_cast<uint8_t>(base + i / 3 + (rng() & 15)) : static_cast<uint8_t>(rng());
  }
  return raw;
}

// One row of the converter's adjustable settings, in the order MakeParams reads them.
struct Settings {
  int32_t sharpness, saturation, gamma;
  bool identity;
  int32_t brightness, contrast;
  bool wb;
};

BayerParams MakeParams(uint32_t w, uint32_t h, int32_t offset, uint32_t bpp, const Settings& s) {
  BayerParams p;
  p.Width = w;
  p.Height = h;
  p.FrameOffset = offset;
  p.BytesPerPixel = bpp;
  p.Sharpness = s.sharpness;
  // Sharpen and Saturation come from the raw settings through the same functions that
  // coefficients_test pins down.
  p.Sharpen = SharpnessCoefficients(s.sharpness);
  p.Saturation = SaturationCoefficients(s.saturation);
  p.Gamma = s.gamma;
  p.IdentityCurve = s.identity;
  p.Brightness = s.brightness;
  p.Contrast = s.contrast;
  p.WhiteBalanceOffsets = s.wb;
  // Fixed for every test. ToneSettingsCases shows that GainGreen only reaches the output when
  // WhiteBalanceOffsets is set.
  p.GainGreen = 20;
  p.WhiteBalance = -35;
  p.Hue = 600;
  return p;
}

// Every combination of the settings on small frames, at each start offset.
TEST(BayerColour, MatchesReferenceForEverySettingCombination) {
  std::mt19937 rng(1);
  const int32_t sharpness[] = {0, 80, 128, 200};
  const int32_t saturation[] = {48, 96, 0, 255};
  const int32_t gamma[] = {0, 2, 5, 40};
  const struct { int32_t b, c; } tone[] = {{0, 0}, {40, -30}, {-90, 128}};
  for (uint32_t w : {8u, 12u}) {
    // h = w - 1 gives the odd heights 7 and 11.
    const uint32_t h = w - 1;
    for (int32_t offset : {0, -1, static_cast<int32_t>(w)}) {
      // Each offset runs the full product of settings: 4 x 4 x 4 x 2 x 3 x 2 = 768 frames, so 2
      // widths x 3 offsets make 4608 conversions.
      for (int32_t sh : sharpness) for (int32_t sat : saturation) for (int32_t g : gamma)
      for (bool identity : {false, true}) for (auto bc : tone) for (bool wb : {false, true}) {
        const Settings s{sh, sat, g, identity, bc.b, bc.c, wb};
        const BayerParams p = MakeParams(w, h, offset, 3, s);
        ExpectSameAsReference(p, RandomFrame(rng, size_t{w} * h));
        // Ends the whole nest after the first fatal mismatch instead of running the rest.
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

// Random settings over many sizes (tiny, odd heights, odd widths that are refused, catalogue
// sizes), raw frames of exactly W x H and longer ones, and 4-byte pixels; with the kernels the
// processor offers and with the baseline ones alone.
class BayerColourKernels : public ::testing::TestWithParam<bool> {};

TEST_P(BayerColourKernels, MatchesReferenceOnRandomFramesAndSizes) {
  std::mt19937 rng(2);
  const struct { uint32_t w, h; } sizes[] = {
      {2, 2},   {6, 4},   {7, 5},   {6, 6},    {8, 6},    {8, 7},     {10, 9},  {14, 14},
      {16, 11}, {34, 21}, {33, 20}, {64, 48},  {130, 67}, {160, 120}, {320, 240},
  };
  for (const auto& size : sizes) {
    for (int i = 0; i < 24; ++i) {
      // Sharpness is 0 a third of the time, and brightness and contrast are each 0 a fifth of the
      // time, so settings that switch a step off still turn up often; gamma stays below 8.
      const Settings s{static_cast<int32_t>(rng() % 3 == 0 ? 0 : rng() % 256),
                       static_cast<int32_t>(rng() % 256),
                       static_cast<int32_t>(rng() % 8),
                       rng() % 4 == 0,
                       static_cast<int32_t>(rng() % 5 == 0 ? 0 : int(rng() % 301) - 150),
                       static_cast<int32_t>(rng() % 5 == 0 ? 0 : int(rng() % 301) - 150),
                       rng() % 3 == 0};
      const int32_t offsets[] = {0, -1, static_cast<int32_t>(size.w)};
      // Offsets cycle with i % 3 and 4-byte pixels come when i % 4 == 3. Over 24 runs, each size
      // therefore meets every offset with both pixel widths.
      BayerParams p = MakeParams(size.w, size.h, offsets[i % 3], (i % 4 == 3) ? 4 : 3, s);
      // True limits the converter to the baseline kernels; false lets it choose among those the
      // processor offers.
      p.BaselineOnly = GetParam();
      // Even runs append W + 5 raw bytes, so both converters are compared on over-long raw frames
      // as well as exact ones.
      const size_t extra = (i % 2) ? 0 : size.w + 5;
      ExpectSameAsReference(p, RandomFrame(rng, size_t{size.w} * size.h + extra));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

// Names the two instances Best and Baseline in test output.
INSTANTIATE_TEST_SUITE_P(Kernels, BayerColourKernels, ::testing::Values(false, true),
                         [](const auto& run) { return run.param ? "Baseline" : "Best"; });

// Frames too large for the caches take the streaming-store path; a row length of 3 x 1938 bytes
// (6 modulo 16) puts the rows at every alignment.
TEST(BayerColour, LargeFramesMatchReference) {
  std::mt19937 rng(6);
  for (int32_t saturation : {96, 60}) {  // M a whole multiple of 256, and not
    const BayerParams p =
        MakeParams(1938, 1444, -1, 3, Settings{80, saturation, 2, false, 10, 20, false});
    ExpectSameAsReference(p, RandomFrame(rng, size_t{1938} * 1444));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// ---------------------------------------------------------------------------------------------
// Worked cases, computed by hand.

BayerParams Plain(uint32_t w, uint32_t h) {
  // Neutral settings: no sharpening, saturation 48 (M 256 with zero weights), gamma 0, no tone
  // change and no white-balance offsets. The worked tests rely on a flat input passing through
  // unchanged.
  return MakeParams(w, h, 0, 3, Settings{0, 48, 0, false, 0, 0, false});
}

// Compared in blue, green, red order, the order of the frame's bytes.
struct Pixel {
  int b, g, r;
  bool operator==(const Pixel&) const = default;
};

// Reads only the first three bytes of output pixel (r, x), so the fourth byte of a 4-byte pixel is
// ignored.
Pixel At(const Result& run, const BayerParams& p, uint32_t r, uint32_t x) {
  const uint8_t* px = &run.frame[(size_t{r} * p.Width + x) * p.BytesPerPixel];
  return {px[0], px[1], px[2]};
}

// gtest uses this overload to print a Pixel in failure messages.
void PrintTo(const Pixel& px, std::ostream* os) {
  *os << "(b " << px.b << ", g " << px.g << ", r " << px.r << ")";
}

// Builds a raw frame from the picture wanted in output coordinates (columns are mirrored).
std::vector<uint8_t> FromOutput(uint32_t w, uint32_t h, auto value) {
  std::vector<uint8_t> raw(size_t{w} * h);
  for (uint32_t r = 0; r < h; ++r)
    for (uint32_t x = 0; x < w; ++x) raw[r * w + (w - 1 - x)] = static_cast<uint8_t>(value(r, x));
  return raw;
}

TEST(BayerColour, UniformGreyKeepsItsValueInsideTheBorder) {
  const BayerParams p = Plain(10, 8);
  const Result run = Convert(p, std::vector<uint8_t>(80, 100));
  ASSERT_EQ(run.status, STATUS_SUCCESS);
  // 10 x 8 pixels x 3 bytes = 240.
  EXPECT_EQ(run.bytesReturned, 240u);
  for (uint32_t r = 0; r < 8; ++r) {
    for (uint32_t x = 0; x < 10; ++x) {
      // A 3-pixel black border covers every side, so in a 10 x 8 picture only rows 3-4 and columns
      // 3-6 keep the grey.
      const bool border = r < 3 || r >= 5 || x < 3 || x >= 7;
      const int v = border ? 0 : 100;
      EXPECT_EQ(At(run, p, r, x), (Pixel{v, v, v})) << "r " << r << " x " << x;
    }
  }
}

TEST(BayerColour, BrighterLeftHalfComesOutOnTheRightOfEachRow) {
  const BayerParams p = Plain(16, 8);
  std::vector<uint8_t> raw(16 * 8);
  // Raw columns 0-7 are 200 and 8-15 are 50. After mirroring, output columns 8-15 are bright; the
  // checked columns stay at least two away from the step.
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = (i % 16) < 8 ? 200 : 50;
  const Result run = Convert(p, raw);
  ASSERT_EQ(run.status, STATUS_SUCCESS);
  for (uint32_t r = 3; r < 5; ++r) {
    EXPECT_EQ(At(run, p, r, 3), (Pixel{50, 50, 50})) << "row " << r;
    EXPECT_EQ(At(run, p, r, 5), (Pixel{50, 50, 50})) << "row " << r;
    EXPECT_EQ(At(run, p, r, 10), (Pixel{200, 200, 200})) << "row " << r;
    EXPECT_EQ(At(run, p, r, 12), (Pixel{200, 200, 200})) << "row " << r;
  }
}

TEST(BayerColour, GreenFollowsTheFlatterDirectionAtAnEdge) {
  // A vertical edge between output columns 5 and 6. At the blue pixel (4, 5) the blue values
  // change left to right (h = |(50 + 200) / 2 - 50| = 75) but not up and down (v = 0), so green
  // is the mean of the pixels above and below (50), not of those beside it ((50 + 200) / 2).
  const BayerParams p = Plain(12, 10);
  // Output columns 0-5 are 50 and 6-11 are 200, built through FromOutput so the edge lands where
  // the comments place it.
  const Result run = Convert(p, FromOutput(12, 10, [](int, int x) { return x <= 5 ? 50 : 200; }));
  ASSERT_EQ(run.status, STATUS_SUCCESS);
  EXPECT_EQ(At(run, p, 4, 5).g, 50);
  EXPECT_EQ(At(run, p, 4, 5).b, 50);
  // On the bright side the red pixel (5, 6) sees red 50 two columns left and 200 two right
  // (h = 75, v = 0): green from above and below is 200, where the pair beside it would give 125.
  EXPECT_EQ(At(run, p, 5, 6).g, 200);
}

TEST(BayerColour, ToneSettingsCases) {
  // Each case sets the curve, the white-balance bit, Gamma and GainGreen on a flat 128 frame and
  // checks the interior 2 x 4 block. Curve 3's value is read from kToneCurves instead of written
  // out.
  struct Case {
    const char* what;
    bool identity, wb;
    int32_t gamma, gainGreen;
    Pixel expected;
  } cases[] = {
      {"curve 3", false, false, 3, 0, {kToneCurves[3][128], kToneCurves[3][128],
                                       kToneCurves[3][128]}},
      {"identity curve ignores Gamma", true, false, 3, 0, {128, 128, 128}},
      {"white-balance bit clear", false, false, 0, 20, {128, 128, 128}},
      // Green samples become 148; blue = 148 + ((128 - 148) * 2 >> 1) = 128, red alike.
      {"white-balance bit set", false, true, 0, 20, {128, 148, 128}},
  };
  for (const Case& c : cases) {
    BayerParams p = Plain(10, 8);
    p.IdentityCurve = c.identity;
    p.WhiteBalanceOffsets = c.wb;
    p.Gamma = c.gamma;
    p.GainGreen = c.gainGreen;
    // WhiteBalance and Hue are zeroed, so only GainGreen enters the arithmetic of the
    // white-balance case.
    p.WhiteBalance = p.Hue = 0;
    const Result run = Convert(p, std::vector<uint8_t>(80, 128));
    ASSERT_EQ(run.status, STATUS_SUCCESS) << c.what;
    for (uint32_t r = 3; r < 5; ++r)
      for (uint32_t x = 3; x < 7; ++x) EXPECT_EQ(At(run, p, r, x), c.expected) << c.what;
  }
}

TEST(BayerColour, SaturationSpreadsColoursAwayFromGrey) {
  // A flat colour (blue 100, green 120, red 140) at S = 96 (M 512, weights -77, -150, -29):
  // blue = (100 * 483 - 120 * 150 - 140 * 77 + 128) >> 8 = 76,
  // green = (120 * 362 - 100 * 29 - 140 * 77 + 128) >> 8 = 116,
  // red = (140 * 435 - 100 * 29 - 120 * 150 + 128) >> 8 = 156.
  BayerParams p = Plain(10, 8);
  p.Saturation = SaturationCoefficients(96);
  const Result run = Convert(p, FromOutput(10, 8, [](int r, int x) {
                            // Even rows alternate green 120 and blue 100; odd rows alternate red
                            // 140 and green 120. Every 2 x 2 tile therefore holds the same flat
                            // colour.
                            return (r % 2) == (x % 2) ? 120 : (r % 2) == 0 ? 100 : 140;
                          }));
  ASSERT_EQ(run.status, STATUS_SUCCESS);
  EXPECT_EQ(At(run, p, 4, 4), (Pixel{76, 116, 156}));
  // Pixel (0, 0) lies in the border and stays black at any saturation.
  EXPECT_EQ(At(run, p, 0, 0), (Pixel{0, 0, 0}));
}

TEST(BayerColour, IdentitySharpeningEqualsNoSharpening) {
  std::mt19937 rng(3);
  BayerParams off = Plain(20, 14);
  // Gamma 2 makes the tone stage non-trivial in both runs.
  off.Gamma = 2;
  BayerParams identity = off;
  identity.Sharpness = 1;
  // Sharpening is switched on with SharpenCoeffs{}, and the frame must equal the one with
  // sharpening off.
  identity.Sharpen = SharpenCoeffs{};
  const std::vector<uint8_t> raw = RandomFrame(rng, 20 * 14);
  EXPECT_EQ(Convert(off, raw).frame, Convert(identity, raw).frame);
}

TEST(BayerColour, OutputDependsOnTheCurrentFrameOnly) {
  // With FrameOffset = W the last source row lies past the raw frame, and with -1 the first
  // sample lies before it: whatever the work buffer held must not show.
  std::mt19937 rng(4);
  for (int32_t offset : {-1, 0, 16}) {
    for (int32_t sharpness : {0, 80}) {
      BayerParams p = MakeParams(16, 12, offset, 3, Settings{sharpness, 96, 2, false, 0, 0, false});
      const std::vector<uint8_t> raw = RandomFrame(rng, 16 * 12);
      // The work and frame buffers are filled with 0x00 in one run and 0xFF in the other;
      // identical frames show that neither buffer's previous contents reach the output.
      const Result a = Convert(p, raw, 0x00, 0x00);
      const Result b = Convert(p, raw, 0xFF, 0xFF);
      ASSERT_EQ(a.status, STATUS_SUCCESS);
      EXPECT_EQ(a.frame, b.frame) << "offset " << offset << " sharpness " << sharpness;
    }
  }
}

TEST(BayerColour, FourBytePixelsLeaveTheFourthByteAlone) {
  std::mt19937 rng(5);
  BayerParams p = Plain(12, 9);
  p.BytesPerPixel = 4;
  const Result run = Convert(p, RandomFrame(rng, 12 * 9), 0xA5);
  ASSERT_EQ(run.status, STATUS_SUCCESS);
  // Byte 3 of every 4-byte pixel must still hold the 0xA5 fill.
  for (size_t i = 3; i < run.frame.size(); i += 4) ASSERT_EQ(run.frame[i], 0xA5) << i;
}

TEST(BayerColour, RefusesWhatItCannotConvert) {
  const BayerParams good = Plain(10, 8);
  const std::vector<uint8_t> raw(80, 100);
  std::vector<uint8_t> work(BayerWorkSize(good));
  std::vector<uint8_t> frame(240, 0x11);
  struct Case {
    const char* what;
    BayerParams p;
    uint32_t rawLength, frameLength;
    size_t workLength;
  };
  auto with = [&](auto change) {
    BayerParams p = good;
    change(p);
    return p;
  };
  // Each case changes exactly one thing from a valid 10 x 8 call. The sharpening case gets 80
  // extra work bytes, so K1 = 70000, outside int16, is the only cause of the refusal.
  const Case cases[] = {
      {"empty raw frame", good, 0, 240, work.size()},
      {"raw frame shorter than W x H", good, 79, 240, work.size()},
      {"frame buffer one byte short", good, 80, 239, work.size()},
      {"work buffer too small", good, 80, 240, work.size() - 1},
      {"two bytes per pixel", with([](BayerParams& p) { p.BytesPerPixel = 2; }), 80, 240,
       work.size()},
      {"odd width", with([](BayerParams& p) { p.Width = 9; }), 80, 240, work.size()},
      {"zero height", with([](BayerParams& p) { p.Height = 0; }), 80, 240, work.size()},
      {"sharpening weight beyond 16 bits",
       with([](BayerParams& p) { p.Sharpness = 1, p.Sharpen.K1 = 70000; }), 80, 240,
       work.size() + 80},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bigWork(c.workLength);
    uint32_t returned = 7;
    EXPECT_EQ(ConvertBayerColour(c.p, raw.data(), c.rawLength, bigWork.data(), c.workLength,
                                 frame.data(), c.frameLength, &returned),
              STATUS_CANCELLED)
        << c.what;
    // A refusal must leave bytesReturned at 7 and the frame at its 0x11 fill.
    EXPECT_EQ(returned, 7u) << c.what;
    EXPECT_EQ(frame, std::vector<uint8_t>(240, 0x11)) << c.what;
  }
}

TEST(BayerColour, TinyPicturesAreAllBorder) {
  // A 3-pixel border on each side leaves no interior unless both sides exceed 6. In 6 x 4, 4 x 7
  // and 8 x 6 at least one side does not, so every byte must be 0.
  for (auto [w, h] : {std::pair{6u, 4u}, std::pair{4u, 7u}, std::pair{8u, 6u}}) {
    const BayerParams p = Plain(w, h);
    const Result run = Convert(p, std::vector<uint8_t>(w * h, 200));
    ASSERT_EQ(run.status, STATUS_SUCCESS);
    EXPECT_EQ(run.frame, std::vector<uint8_t>(w * h * 3, 0)) << w << "x" << h;
  }
}

}  // namespace
}  // namespace vidrel
