// The grey, subsampled, interlaced-CCD and analogue-video converters, each at the largest size
// it serves, beside the closest OpenCV conversion on the same frames in the same run:
//
//   grey (slots 4, 5) and CCD (slot 11)   cvtColor GRAY2BGR
//   subsampled (slots 6, 7)               cvtColor BayerBG2BGR at the picture's size
//   analogue UYVY and RGB (slots 8, 9)    cvtColor YUV2BGR_UYVY
//   analogue wide grey (slot 10)          cvtColor GRAY2BGR
//
// and, for the grey converter at its default settings, the same steps in OpenCV.
//
//   build/default/bench/bench_converters
//
// Items are output pixels. An analogue picture takes two raw frames (its two fields); both
// calls are timed.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "driver/frames/analogue.h"
#include "driver/frames/ccd.h"
#include "driver/frames/coefficients.h"
#include "driver/frames/grey.h"
#include "driver/frames/subsampled.h"
#include "driver/frames/tone.h"

namespace {

constexpr size_t kRawBufferSize = 40274688;  // the driver's RawBuffer
constexpr size_t kFieldBufferSize = 829440;  // and FieldBuffer

std::vector<uint8_t> MakeFrame(size_t n, int w) {
  std::vector<uint8_t> raw(n);
  std::mt19937 rng(7);
  for (size_t i = 0; i < n; ++i)
    raw[i] = static_cast<uint8_t>((i % w) * 255 / w + (i / w) % 64 + (rng() & 31));
  return raw;
}

void SetCounters(benchmark::State& state, int64_t pixels) {
  state.SetItemsProcessed(state.iterations() * pixels);
}

template <typename Convert>
void Loop(benchmark::State& state, Convert convert, uint8_t* frame, int64_t pixels) {
  for (auto _ : state) {
    if (!convert()) state.SkipWithError("refused");
    benchmark::DoNotOptimize(frame);
    benchmark::ClobberMemory();
  }
  SetCounters(state, pixels);
}

// Settings: 0 plain (no filter, identity tone), 1 the defaults (Sharpness 80, Gamma 2,
// Saturation 96).
void BM_Grey(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const bool defaults = state.range(2) != 0;
  vidrel::GreyParams p;
  p.Width = w, p.Height = h;
  p.Sharpness = defaults ? 80 : 0;
  p.Sharpen = vidrel::SharpnessCoefficients(p.Sharpness);
  p.Gamma = defaults ? 2 : 0;
  const std::vector<uint8_t> raw = MakeFrame(size_t(w) * h, w);
  std::vector<uint8_t> work(kRawBufferSize), frame(size_t(w) * h * 3);
  uint32_t returned = 0;
  Loop(
      state,
      [&] {
        return vidrel::ConvertGreyBayer(p, raw.data(), uint32_t(raw.size()), work.data(),
                                        work.size(), frame.data(), uint32_t(frame.size()),
                                        &returned) == STATUS_SUCCESS;
      },
      frame.data(), int64_t{w} * h);
}

// Settings as for the grey converter, and 2: the filter alone, 3: the saturation step alone.
void BM_Subsampled(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int settings = static_cast<int>(state.range(2));
  const bool defaults = settings == 1;
  vidrel::SubsampledParams p;
  p.Width = w, p.Height = h, p.ToneCurve = defaults;
  p.Sharpness = defaults || settings == 2 ? 80 : 0;
  p.Sharpen = vidrel::SharpnessCoefficients(p.Sharpness);
  p.Saturation = vidrel::SaturationCoefficients(defaults || settings == 3 ? 96 : 48);
  p.Gamma = defaults ? 2 : 0;
  const int s = w == 256 || w == 320 ? 4 : 2;
  const std::vector<uint8_t> raw = MakeFrame(size_t(w) * s * h, w * s);
  std::vector<uint8_t> work(kRawBufferSize), frame(size_t(w) * h * 3);
  uint32_t returned = 0;
  uint16_t drop = 0;
  Loop(
      state,
      [&] {
        return vidrel::ConvertSubsampled(p, raw.data(), uint32_t(raw.size()), work.data(),
                                         work.size(), frame.data(), uint32_t(frame.size()), &drop,
                                         &returned) == STATUS_SUCCESS;
      },
      frame.data(), int64_t{w} * h);
}

void BM_Ccd(benchmark::State& state) {
  vidrel::CcdParams p;
  p.Width = 739, p.Height = 573, p.Exposure = static_cast<int32_t>(state.range(0));
  const std::vector<uint8_t> raw = MakeFrame(739 * 575 + 1, 739);
  std::vector<uint8_t> work(kRawBufferSize), frame(740 * 576 * 3);
  uint32_t returned = 0;
  Loop(
      state,
      [&] {
        return vidrel::ConvertInterlacedCcd(p, raw.data(), uint32_t(raw.size()), work.data(),
                                            work.size(), frame.data(), uint32_t(frame.size()),
                                            &returned) == STATUS_SUCCESS;
      },
      frame.data(), 740 * 576);
}

// slot: 8 (UYVY), 9 (RGB24), 10 (wide grey).
void BM_Analogue(benchmark::State& state) {
  const int slot = static_cast<int>(state.range(0));
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  vidrel::AnalogueParams p;
  p.Width = w, p.Height = h, p.BytesPerPixel = slot == 8 ? 2 : 3;
  std::vector<uint8_t> upper = MakeFrame(414720, 1440), lower = MakeFrame(414720, 1440);
  const uint8_t marker[4] = {0x00, 0x80, 0x47, 0x02};
  memcpy(upper.data(), marker, 4);
  std::vector<uint8_t> work(kRawBufferSize), fields(kFieldBufferSize);
  std::vector<uint8_t> frame(size_t(w) * h * p.BytesPerPixel);
  const vidrel::AnalogueBuffers b{work.data(), work.size(), fields.data(), fields.size()};
  uint32_t returned = 0, complete = 0;
  const uint32_t m = uint32_t(frame.size());
  auto field = [&](const std::vector<uint8_t>& f) {
    switch (slot) {
      case 8:
        return vidrel::ConvertAnalogueYuv(p, b, f.data(), 414720, frame.data(), m, &complete,
                                          &returned);
      case 9:
        return vidrel::ConvertAnalogueRgb(p, b, f.data(), 414720, frame.data(), m, &returned);
      default:
        return vidrel::ConvertAnalogueWideGrey(p, b, f.data(), 414720, frame.data(), m, &returned);
    }
  };
  Loop(
      state,
      [&] {
        field(upper);
        return field(lower) == STATUS_SUCCESS;
      },
      frame.data(), int64_t{w} * h);
}

void BM_OpenCv(benchmark::State& state) {
  const int code = static_cast<int>(state.range(0));
  const int w = static_cast<int>(state.range(1)), h = static_cast<int>(state.range(2));
  const int type = code == cv::COLOR_YUV2BGR_UYVY ? CV_8UC2 : CV_8UC1;
  std::vector<uint8_t> raw = MakeFrame(size_t(w) * h * (type == CV_8UC2 ? 2 : 1), w);
  const cv::Mat src(h, w, type, raw.data());
  cv::Mat bgr(h, w, CV_8UC3);
  // The picture's pages are touched before timing (the converters' frames are, being zeroed
  // vectors): a large fresh picture otherwise puts its page faults into the first iterations,
  // which are all there are when a run is short.
  bgr = 0;
  for (auto _ : state) {
    cv::cvtColor(src, bgr, code);
    benchmark::DoNotOptimize(bgr.data);
    benchmark::ClobberMemory();
  }
  SetCounters(state, int64_t{w} * h);
}

// The grey converter's steps at the default settings done by OpenCV: the cross-shaped
// sharpening filter with the same weights (saturated to 8 bits), the tone curve as a table, and
// the grey expansion. Beside BM_Grey with defaults, for the same work; the mirror is left out.
void BM_OpenCvGreySteps(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const vidrel::SharpenCoeffs k = vidrel::SharpnessCoefficients(80);
  const float c = static_cast<float>(k.K1) / 256, e = -static_cast<float>(k.K0) / 256;
  const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 0, e, 0, e, c, e, 0, e, 0);
  cv::Mat table(1, 256, CV_8U);
  for (int v = 0; v < 256; ++v) table.at<uint8_t>(v) = vidrel::kToneCurves[2][v];
  std::vector<uint8_t> raw = MakeFrame(size_t(w) * h, w);
  const cv::Mat src(h, w, CV_8UC1, raw.data());
  cv::Mat filtered(h, w, CV_8UC1), toned(h, w, CV_8UC1), bgr(h, w, CV_8UC3);
  filtered = 0, toned = 0, bgr = 0;  // their pages touched before timing, as in BM_OpenCv
  for (auto _ : state) {
    cv::filter2D(src, filtered, CV_8U, kernel);
    cv::LUT(filtered, table, toned);
    cv::cvtColor(toned, bgr, cv::COLOR_GRAY2BGR);
    benchmark::DoNotOptimize(bgr.data);
    benchmark::ClobberMemory();
  }
  SetCounters(state, int64_t{w} * h);
}

// The largest size each converter serves: grey up to the largest Bayer picture (colour off) and
// model 24's largest, subsampled 640 x 480, CCD 740 x 576, analogue 720 x 576 and 1440 x 1152.
BENCHMARK(BM_Grey)
    ->ArgNames({"w", "h", "defaults"})
    ->Args({3664, 2748, 0})
    ->Args({3664, 2748, 1})
    ->Args({1280, 960, 0})
    ->Args({1280, 960, 1})
    // A strip of model 24's picture small enough to stay in the caches: the converter's own work
    // without the memory's (compare items per second).
    ->Args({1280, 96, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Subsampled)
    ->ArgNames({"w", "h", "defaults"})
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({640, 480, 2})
    ->Args({640, 480, 3})
    ->Args({320, 200, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ccd)->ArgNames({"exposure"})->Args({5})->Args({500})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Analogue)
    ->ArgNames({"slot", "w", "h"})
    ->Args({8, 720, 576})
    ->Args({8, 1440, 1152})
    ->Args({9, 720, 576})
    ->Args({10, 1440, 1152})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCv)
    ->ArgNames({"code", "w", "h"})
    ->Args({cv::COLOR_GRAY2BGR, 3664, 2748})
    ->Args({cv::COLOR_GRAY2BGR, 1280, 960})
    ->Args({cv::COLOR_BayerBG2BGR, 640, 480})
    ->Args({cv::COLOR_BayerBG2BGR, 320, 200})
    ->Args({cv::COLOR_GRAY2BGR, 740, 576})
    ->Args({cv::COLOR_YUV2BGR_UYVY, 720, 576})
    ->Args({cv::COLOR_YUV2BGR_UYVY, 1440, 1152})
    ->Args({cv::COLOR_GRAY2BGR, 1440, 1152})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvGreySteps)
    ->ArgNames({"w", "h"})
    ->Args({3664, 2748})
    ->Args({1280, 960})
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);  // one core, like the driver
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
