#include "driver/frames/tone.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vidrel {
namespace {

TEST(ToneCurves, EveryEntryRoundsLikePow) {
  const double gammas[kToneCurveCount] = {1.0, 0.70, 0.57, 0.45, 0.40, 0.35};
  for (int t = 0; t < kToneCurveCount; ++t) {
    for (int x = 0; x < 256; ++x) {
      const long expected = std::lround(255.0 * std::pow(x / 255.0, gammas[t]));
      ASSERT_EQ(kToneCurves[t][x], expected) << "curve " << t << " x " << x;
    }
  }
}

TEST(ToneCurves, GammaAboveFiveKeepsTheStrongestCurve) {
  EXPECT_EQ(ToneCurveIndex(0), 0);
  EXPECT_EQ(ToneCurveIndex(5), 5);
  EXPECT_EQ(ToneCurveIndex(6), 5);
  EXPECT_EQ(ToneCurveIndex(127), 5);
  EXPECT_EQ(ToneCurveIndex(-1), 0);
}

TEST(ToneAdjust, Cases) {
  struct Case {
    int v, brightness, contrast, offset, expected;
  } cases[] = {
      {0, 0, 0, 0, 0},       {77, 0, 0, 0, 77},      {255, 0, 0, 0, 255},  // neutral
      {64, 0, 128, 0, 0},    {200, 0, 128, 0, 255},                        // contrast clamps
      {128, 0, 64, 0, 128},  {100, 0, -64, 0, 114},                        // pivot 128; flatter
      {100, 20, 0, 0, 120},  {100, -120, 0, 0, 0},                         // brightness, clamp
      {3, 0, -1, 0, 3},      // (-1 * 3) >> 7 is -1: arithmetic shift
      {128, 0, 0, 20, 148},  {128, 0, 0, -200, 0}, {128, 10, 0, 200, 255},  // offset in clamp
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToneAdjust(c.v, c.brightness, c.contrast, c.offset), c.expected)
        << "v " << c.v << " B " << c.brightness << " C " << c.contrast << " off " << c.offset;
  }
}

TEST(ToneAdjust, BrightnessFirstScalesTheBrightenedValue) {
  // t = 100 + 28 = 128 sits on the pivot: contrast changes nothing.
  EXPECT_EQ(ToneAdjustBrightnessFirst(100, 28, 64), 128);
  // Brightness after contrast would give 100 + 50 - 64 + 28 = 114 instead.
  EXPECT_EQ(ToneAdjust(100, 28, 64), 114);
  EXPECT_EQ(ToneAdjustBrightnessFirst(10, -20, 0), 0);
  EXPECT_EQ(ToneAdjustBrightnessFirst(250, 10, 0), 255);
  EXPECT_EQ(ToneAdjustBrightnessFirst(100, 0, 0), 100);
}

// The whole picture at once, or a band of rows [first, last) of it (the converters that write
// a large picture draw its border a few rows at a time): only those rows' border changes.
TEST(BlackBorder, ClearsRowsAndColumnsOnly) {
  const uint32_t w = 9, h = 8, b = 2;
  const struct {
    uint32_t first, last;
  } bands[] = {{0, h}, {0, 1}, {1, 4}, {2, 3}, {3, 7}, {5, 8}, {6, 8}, {4, 4}};
  for (uint32_t bpp : {3u, 4u})
    for (const auto band : bands) {
      std::vector<uint8_t> pic(w * h * bpp, 0x5A);
      DrawBlackBorderRows(pic.data(), w, h, bpp, b, band.first, band.last);
      for (uint32_t r = 0; r < h; ++r) {
        for (uint32_t x = 0; x < w; ++x) {
          const bool border =
              r >= band.first && r < band.last && (r < b || r >= h - b || x < b || x >= w - b);
          for (uint32_t c = 0; c < bpp; ++c) {
            const uint8_t expected = (border && c < 3) ? 0 : 0x5A;
            ASSERT_EQ(pic[(r * w + x) * bpp + c], expected)
                << "bpp " << bpp << " rows " << band.first << ".." << band.last << " r " << r
                << " x " << x << " c " << c;
          }
        }
      }
    }
}

}  // namespace
}  // namespace vidrel
