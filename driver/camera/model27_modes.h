// Model 27's mode tables: a register list per picture size, the tail every mode ends with, and
// the frame-timing registers per size and rate step. All WriteWideReg8.
#pragma once

#include <array>
#include <span>

#include "driver/camera/mode_registers.h"
#include "driver/camera/program.h"

namespace model27 {

// The sensor's array is 1952 x 1092; sizes up to 1920 x 1080 are windows on it, smaller ones are
// windows scaled down by the sensor's output scaler.
struct SizeRow {
  USHORT Width, Height;
  USHORT WindowX, WindowY, WindowWidth, WindowHeight;
  USHORT LineLength;                 // HTS
  UCHAR Readout;                     // 0x3818: mirror, flip and vertical subsampling
  UCHAR Analog;                      // 0x3621: horizontal skip in the analogue chain
  USHORT Band50, Band60;             // banding filter steps
  UCHAR MaxBands50, MaxBands60;
  UCHAR MaxExposureHigh, MaxExposureLow;
  std::span<const Step> Extra;       // scaler and statistics window settings
};

// Scaler on, statistics window fitted to the output.
constexpr Step kScaled640[] = {
    WriteWide8(0x5001, 0x4F), WriteWide8(0x5680, 0x00), WriteWide8(0x5681, 0x00),
    WriteWide8(0x5682, 0x02), WriteWide8(0x5683, 0x80), WriteWide8(0x5684, 0x00),
    WriteWide8(0x5685, 0x00), WriteWide8(0x5686, 0x01), WriteWide8(0x5687, 0xE0),
    WriteWide8(0x5688, 0x11), WriteWide8(0x460C, 0x22),
};
constexpr Step kScaled800[] = {
    WriteWide8(0x5001, 0x4F), WriteWide8(0x5680, 0x00), WriteWide8(0x5681, 0x00),
    WriteWide8(0x5682, 0x03), WriteWide8(0x5683, 0x20), WriteWide8(0x5684, 0x00),
    WriteWide8(0x5685, 0x00), WriteWide8(0x5686, 0x02), WriteWide8(0x5687, 0x58),
    WriteWide8(0x5688, 0x11), WriteWide8(0x460C, 0x22),
};
constexpr Step kScaled720p[] = {
    WriteWide8(0x5001, 0x4F), WriteWide8(0x5682, 0x05), WriteWide8(0x5683, 0x00),
    WriteWide8(0x5686, 0x02), WriteWide8(0x5687, 0xD0), WriteWide8(0x460C, 0x22),
};
constexpr Step kCropped960[] = {
    WriteWide8(0x5001, 0x4E), WriteWide8(0x5682, 0x05), WriteWide8(0x5683, 0x00),
    WriteWide8(0x460C, 0x20),
};
constexpr Step kCropped1080[] = {WriteWide8(0x5001, 0x4E), WriteWide8(0x460C, 0x20)};

constexpr SizeRow kSizes[] = {
    {640, 480, 256, 12, 1440, 1080, 2420, 0x80, 0x04, 0x00A4, 0x0089, 6, 7, 0x02, 0x20,
     kScaled640},
    {800, 600, 256, 12, 1440, 1080, 2420, 0x80, 0x04, 0x00A4, 0x0089, 6, 7, 0x02, 0x80,
     kScaled800},
    {1280, 720, 16, 12, 1920, 1080, 2420, 0x80, 0x04, 0x00B8, 0x0099, 4, 5, 0x03, 0x00,
     kScaled720p},
    {1280, 960, 336, 72, 1280, 960, 2420, 0x80, 0x04, 0x00B8, 0x0099, 5, 6, 0x03, 0xD0,
     kCropped960},
    {1440, 1080, 256, 12, 1440, 1080, 2420, 0x80, 0x04, 0x00B8, 0x0099, 5, 6, 0x04, 0x40,
     kCropped1080},
    {1920, 1080, 16, 12, 1920, 1080, 2420, 0x80, 0x04, 0x00B8, 0x0099, 5, 6, 0x04, 0x40, {}},
};

constexpr size_t kBaseWrites = 27;

// Appends the size list of `row`: window, output size, line length, readout, banding, limits.
template <size_t N>
constexpr void AddSize(StepList<N>& p, const SizeRow& r) {
  using namespace mode_registers;
  auto hi = [](USHORT v) { return static_cast<USHORT>(v >> 8); };
  auto lo = [](USHORT v) { return static_cast<USHORT>(v & 0xFF); };
  p.Add(WriteWide8(0x3800, hi(r.WindowX))).Add(WriteWide8(0x3801, lo(r.WindowX)));
  p.Add(WriteWide8(0x3802, hi(r.WindowY))).Add(WriteWide8(0x3803, lo(r.WindowY)));
  p.Add(WriteWide8(0x3804, hi(r.WindowWidth))).Add(WriteWide8(0x3805, lo(r.WindowWidth)));
  p.Add(WriteWide8(0x3806, hi(r.WindowHeight))).Add(WriteWide8(0x3807, lo(r.WindowHeight)));
  p.Add(WriteWide8(kModel27WidthHigh, hi(r.Width))).Add(WriteWide8(kModel27WidthLow, lo(r.Width)));
  p.Add(WriteWide8(kModel27HeightHigh, hi(r.Height)))
      .Add(WriteWide8(kModel27HeightLow, lo(r.Height)));
  p.Add(WriteWide8(0x380C, hi(r.LineLength))).Add(WriteWide8(0x380D, lo(r.LineLength)));
  p.Add(WriteWide8(0x3810, 0x10)).Add(WriteWide8(0x3818, r.Readout));
  p.Add(WriteWide8(0x3621, r.Analog));
  p.Add(WriteWide8(0x3A08, hi(r.Band50))).Add(WriteWide8(0x3A09, lo(r.Band50)));
  p.Add(WriteWide8(0x3A0A, hi(r.Band60))).Add(WriteWide8(0x3A0B, lo(r.Band60)));
  p.Add(WriteWide8(0x3A0E, r.MaxBands50)).Add(WriteWide8(0x3A0D, r.MaxBands60));
  p.Add(WriteWide8(0x3A02, r.MaxExposureHigh)).Add(WriteWide8(0x3A03, r.MaxExposureLow));
  p.Add(WriteWide8(0x3A14, r.MaxExposureHigh)).Add(WriteWide8(0x3A15, r.MaxExposureLow));
  p.Add(r.Extra);
}

constexpr size_t SizeWrites(const SizeRow& r) { return kBaseWrites + r.Extra.size(); }
constexpr bool SizeListsInRange() {
  for (const SizeRow& r : kSizes)
    if (SizeWrites(r) < 27 || SizeWrites(r) > 38) return false;
  return true;
}
static_assert(SizeListsInRange());

// Every mode ends with the image pipeline, exposure and white-balance set-up, 100 ms to settle,
// and the sensor out of standby.
constexpr Step kTail[] = {
    WriteWide8(0x3503, 0x00), WriteWide8(0x3A00, 0x78), WriteWide8(0x3A18, 0x00),
    WriteWide8(0x3A19, 0xF8), WriteWide8(0x5000, 0x5F), WriteWide8(0x5180, 0x02),
    WriteWide8(0x5181, 0x02), WriteWide8(0x3406, 0x00), WriteWide8(0x4000, 0x05),
    WriteWide8(0x4001, 0x02), WriteWide8(0x4002, 0x45), WriteWide8(0x401D, 0x02),
    WriteWide8(0x4201, 0x00), WriteWide8(0x4202, 0x00), WriteWide8(0x4708, 0x01),
    WriteWide8(0x300E, 0x1A), WriteWide8(0x3030, 0x0B),
    WaitMs(100),
    WriteWide8(0x3008, 0x02),
};
static_assert(std::size(kTail) == 17 + 1 + 1);

// PLL multiplier 0x3011 and vertical total 0x380E (high) / 0x380F (low), by size and rate step.
struct Timing {
  UCHAR Pll, TotalHigh, TotalLow;
};
constexpr Timing kRates[std::size(kSizes)][4] = {
    {{7, 5, 54}, {7, 3, 26}, {7, 2, 16}, {14, 1, 248}},      // 640 x 480
    {{7, 6, 84}, {7, 3, 42}, {9, 2, 168}, {14, 2, 112}},     // 800 x 600
    {{7, 4, 58}, {10, 3, 4}, {12, 2, 255}, {14, 2, 235}},    // 1280 x 720
    {{7, 4, 120}, {10, 4, 60}, {12, 3, 244}, {14, 3, 216}},  // 1280 x 960
    {{8, 4, 235}, {10, 4, 160}, {12, 4, 80}, {15, 4, 80}},   // 1440 x 1080
    {{8, 4, 136}, {9, 4, 80}, {10, 4, 80}, {11, 4, 80}},     // 1920 x 1080
};

}  // namespace model27
