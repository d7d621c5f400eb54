// The Bayer colour converter against OpenCV's demosaicing on the same frames.
//
//   build/default/bench/bench_bayer --benchmark_filter=3664
//
// Items are pixels: the "items_per_second" column is pixels per second.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "driver/frames/bayer.h"

namespace {

// The work area handed to the converter on every call is this many bytes, allocated once per run
// outside the timed loop.
constexpr size_t kRawBufferSize = 40274688;  // the driver's RawBuffer

// A smooth scene with some texture, so the gradient test goes both ways.
std::vector<uint8_t> MakeFrame(int w, int h) {
  std::vector<uint8_t> raw(static_cast<size_t>(w) * h);
  // A fixed seed, so every benchmark and every run converts the same frame.
  std::mt19937 rng(7);
  // Each byte is a horizontal ramp (0 to 254), a vertical ramp (0 to 127) and noise (0 to 31),
  // wrapped to 8 bits. For example, the bottom-right pixel at noise 31 gives 254 + 127 + 31 = 412,
  // which wraps to 156.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      raw[static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>((x * 255 / w + y * 128 / h + (rng() & 31)) & 0xFF);
  return raw;
}

// Items are input pixels and bytes are the three-byte output pixels. At 1920 x 1080 one iteration
// counts 2073600 items and 6220800 bytes.
void SetCounters(benchmark::State& state, int w, int h) {
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(w) * h);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(w) * h * 3);
}

// The four arguments come from SizesAndSettings in the order w, h, sharp, sat. The parameters and
// coefficient tables are built once, so the loop times only the conversion.
void BM_Vidrel(benchmark::State& state, bool baselineOnly) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int sharpness = static_cast<int>(state.range(2));
  const int saturation = static_cast<int>(state.range(3));
  vidrel::BayerParams p;
  p.Width = w;
  p.Height = h;
  p.BytesPerPixel = 3;
  p.Sharpness = sharpness;
  p.Sharpen = vidrel::SharpnessCoefficients(sharpness);
  p.Saturation = vidrel::SaturationCoefficients(saturation);
  p.Gamma = 2;  // the default setting
  p.BaselineOnly = baselineOnly;
  const std::vector<uint8_t> raw = MakeFrame(w, h);
  std::vector<uint8_t> work(kRawBufferSize);
  std::vector<uint8_t> frame(static_cast<size_t>(w) * h * 3);
  // The converter writes the byte count here on every call; it is never read.
  uint32_t returned = 0;
  for (auto _ : state) {
    const NTSTATUS s = vidrel::ConvertBayerColour(
        p, raw.data(), static_cast<uint32_t>(raw.size()), work.data(), work.size(), frame.data(),
        static_cast<uint32_t>(frame.size()), &returned);
    // Any status other than success marks the whole run as skipped.
    if (s != STATUS_SUCCESS) state.SkipWithError("refused");
    benchmark::DoNotOptimize(frame.data());
    // This makes the frame's writes count as observed, so the conversion cannot be optimised away.
    benchmark::ClobberMemory();
  }
  SetCounters(state, w, h);
}

// `code` picks OpenCV's demosaicing for the BG pattern. `transform` adds a colour-matrix step
// standing in for the converter's saturation, so that step's cost is included.
void BM_OpenCvDemosaic(benchmark::State& state, int code, bool transform) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<uint8_t> raw = MakeFrame(w, h);
  const cv::Mat src(h, w, CV_8UC1, raw.data());
  cv::Mat bgr(h, w, CV_8UC3), out(h, w, CV_8UC3);
  bgr = 0, out = 0;  // pages touched before timing, not in the first (perhaps only) iterations
  // The saturation step at S = 96 as a colour matrix (rows: blue, green, red outputs).
  const cv::Matx33f m(483 / 256.f, -150 / 256.f, -77 / 256.f,  //
                      -29 / 256.f, 362 / 256.f, -77 / 256.f,   //
                      -29 / 256.f, -150 / 256.f, 435 / 256.f);
  for (auto _ : state) {
    // The destination matrices already have the right size and type, so cvtColor and transform
    // reuse them rather than allocating each iteration.
    cv::cvtColor(src, bgr, code);
    if (transform) cv::transform(bgr, out, m);
    benchmark::DoNotOptimize(out.data);
    benchmark::DoNotOptimize(bgr.data);
    benchmark::ClobberMemory();
  }
  SetCounters(state, w, h);
}

// The demosaicing is done once before the loop, so this times the matrix step alone, to set beside
// EdgeAwarePlusTransform.
void BM_OpenCvTransform(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<uint8_t> raw = MakeFrame(w, h);
  const cv::Mat src(h, w, CV_8UC1, raw.data());
  cv::Mat bgr, out(h, w, CV_8UC3);
  out = 0;  // pages touched before timing
  cv::cvtColor(src, bgr, cv::COLOR_BayerBG2BGR);
  const cv::Matx33f m(483 / 256.f, -150 / 256.f, -77 / 256.f,  //
                      -29 / 256.f, 362 / 256.f, -77 / 256.f,   //
                      -29 / 256.f, -150 / 256.f, 435 / 256.f);
  for (auto _ : state) {
    cv::transform(bgr, out, m);
    benchmark::DoNotOptimize(out.data);
    benchmark::ClobberMemory();
  }
  SetCounters(state, w, h);
}

// This registers one run per frame size, three in all.
void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h"});
  for (auto [w, h] : {std::pair{3664, 2748}, std::pair{1920, 1080}, std::pair{640, 480}})
    b->Args({w, h});
  b->Unit(benchmark::kMillisecond);
}

// This registers 3 sizes × 2 sharpness × 2 saturation values, 12 runs for each capture it is
// applied to.
void SizesAndSettings(benchmark::internal::Benchmark* b) {
  b->ArgNames({"w", "h", "sharp", "sat"});
  for (auto [w, h] : {std::pair{3664, 2748}, std::pair{1920, 1080}, std::pair{640, 480}})
    for (int sharpness : {0, 80})
      for (int saturation : {48, 96}) b->Args({w, h, sharpness, saturation});
  b->Unit(benchmark::kMillisecond);
}

// Here `baselineOnly` is false, so the converter may use its AVX2 kernels.
BENCHMARK_CAPTURE(BM_Vidrel, Best, false)->Apply(SizesAndSettings);
// The kernels every x86-64 runs (SSE2), for machines without AVX2.
BENCHMARK_CAPTURE(BM_Vidrel, Baseline, true)->Apply(SizesAndSettings);
BENCHMARK_CAPTURE(BM_OpenCvDemosaic, Bilinear, cv::COLOR_BayerBG2BGR, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_OpenCvDemosaic, EdgeAware, cv::COLOR_BayerBG2BGR_EA, false)->Apply(Sizes);
BENCHMARK_CAPTURE(BM_OpenCvDemosaic, EdgeAwarePlusTransform, cv::COLOR_BayerBG2BGR_EA, true)
    ->Apply(Sizes);
BENCHMARK(BM_OpenCvTransform)->Apply(Sizes);

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);  // one core, like the driver
  benchmark::Initialize(&argc, argv);
  // An unknown flag, such as a mistyped filter option, exits with 1 before anything runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
