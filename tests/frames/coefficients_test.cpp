/*
 * Pins SharpnessCoefficients and SaturationCoefficients to hand-computed values, including the
 * case where the sharpness term wraps and the cases where division truncates. It also checks that
 * IsNeutral accepts saturation 48 and rejects 96.
 */
#include "driver/frames/coefficients.h"

#include <gtest/gtest.h>

namespace vidrel {
namespace {

TEST(SharpnessCoefficients, Cases) {
  struct Case {
    int v, k0, k1, k2, k3;
  } cases[] = {
      {0, 0, 256, 256, 256},     // off: identity
      {72, 64, 512, 384, 448},   // s = 56, T = 64
      {80, 73, 548, 402, 475},   // default: s = 48, T = 56
      {128, 512, 2304, 1280, 1792},  // s = 0: strongest
      {129, 0, 256, 256, 256},   // s wraps to 65535: K0 truncates to 0
      {255, 0, 256, 256, 256},   // s = 65409
  };
  // Each coefficient is checked separately, so a failure names which of K0-K3 differs and for
  // which input.
  for (const Case& c : cases) {
    const SharpenCoeffs k = SharpnessCoefficients(c.v);
    EXPECT_EQ(k.K0, c.k0) << "v " << c.v;
    EXPECT_EQ(k.K1, c.k1) << "v " << c.v;
    EXPECT_EQ(k.K2, c.k2) << "v " << c.v;
    EXPECT_EQ(k.K3, c.k3) << "v " << c.v;
  }
}

TEST(SaturationCoefficients, Cases) {
  struct Case {
    int s, m, c77, c150, c29;
  } cases[] = {
      {48, 256, 0, 0, 0},         // neutral
      {96, 512, -77, -150, -29},  // default
      {0, 0, 77, 150, 29},        // grey: the luma weights
      {50, 266, -3, -6, -1},      // truncation: 3850/48 = 80, 7500/48 = 156, 1450/48 = 30
      {255, 1360, -332, -646, -125},
  };
  for (const Case& c : cases) {
    const SaturationCoeffs k = SaturationCoefficients(c.s);
    EXPECT_EQ(k.M, c.m) << "S " << c.s;
    // c77, c150 and c29 are each compared against the sign and truncation shown in the table.
    EXPECT_EQ(k.c77, c.c77) << "S " << c.s;
    EXPECT_EQ(k.c150, c.c150) << "S " << c.s;
    EXPECT_EQ(k.c29, c.c29) << "S " << c.s;
  }
  EXPECT_TRUE(IsNeutral(SaturationCoefficients(48)));
  EXPECT_FALSE(IsNeutral(SaturationCoefficients(96)));
}

}  // namespace
}  // namespace vidrel
