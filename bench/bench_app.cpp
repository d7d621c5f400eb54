// Tavisk3's picture path. The colour converters on their own beside OpenCV's matching
// conversions (UYVY) and plain libjpeg-turbo (MJPG) on the same 1920 x 1080 frames, and the
// whole preview (vidreld -> media layer -> sample grabber -> renderer on Qt's offscreen
// platform) showing 1920 x 1080: frames shown per second and the app's CPU per frame.
#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

#include "marker.h"
#include "media/capturesource.h"
#include "media/colorconverter.h"
#include "media/filtergraph.h"
#include "media/samplegrabber.h"
#include "media/videowindow.h"
#include "tests/support/jpeg_encode.h"
#include "tests/vidreld/host_process.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A smooth picture with some noise, as camera frames are.
std::vector<uint8_t> Picture(int channels) {
  std::vector<uint8_t> p(static_cast<size_t>(kWidth) * kHeight * channels);
  std::mt19937 random(7);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < channels; ++c)
        p[(static_cast<size_t>(y) * kWidth + x) * channels + c] =
            static_cast<uint8_t>((x * (c + 1) / 8 + y / 4 + random() % 16) & 0xFF);
  return p;
}

void BM_UyvyToRgb24_vidrel(benchmark::State& state) {
  const auto src = Picture(2);
  std::vector<uint8_t> dst(media::rgb24Stride(kWidth) * kHeight);
  for (auto _ : state) {
    media::uyvyToRgb24(src.data(), kWidth, kHeight, dst.data());
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_UyvyToRgb24_vidrel)->Unit(benchmark::kMillisecond);

// OpenCV's conversion writes top-down rows; ours writes them bottom-up in the same pass.
void BM_UyvyToBgr_OpenCV(benchmark::State& state) {
  auto src = Picture(2);
  cv::Mat in(kHeight, kWidth, CV_8UC2, src.data()), out;
  cv::setNumThreads(1);
  for (auto _ : state) {
    cv::cvtColor(in, out, cv::COLOR_YUV2BGR_UYVY);
    benchmark::DoNotOptimize(out.data);
  }
}
BENCHMARK(BM_UyvyToBgr_OpenCV)->Unit(benchmark::kMillisecond);

void BM_MjpgToRgb24_vidrel(benchmark::State& state) {
  const auto jpeg = testing_support::EncodeJpeg(Picture(3), kWidth, kHeight, 85);
  std::vector<uint8_t> dst(media::rgb24Stride(kWidth) * kHeight);
  media::MjpegDecoder decoder;
  for (auto _ : state) {
    if (!decoder.decode(jpeg.data(), jpeg.size(), kWidth, kHeight, dst.data()))
      return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_MjpgToRgb24_vidrel)->Unit(benchmark::kMillisecond);

// The baseline: libjpeg-turbo decoding to top-down RGB, a fresh decoder per frame as a plain
// program would.
void BM_Mjpg_libjpeg(benchmark::State& state) {
  const auto jpeg = testing_support::EncodeJpeg(Picture(3), kWidth, kHeight, 85);
  std::vector<uint8_t> dst(static_cast<size_t>(kWidth) * kHeight * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr error{};
    d.err = jpeg_std_error(&error);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpeg.data(), jpeg.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW row = &dst[static_cast<size_t>(d.output_scanline) * kWidth * 3];
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(dst.data());
  }
}
BENCHMARK(BM_Mjpg_libjpeg)->Unit(benchmark::kMillisecond);

// The crosshair and the bisector at their built-in settings on a 1080p frame.
void BM_Marker_1920x1080(benchmark::State& state) {
  std::vector<uint8_t> frame(media::rgb24Stride(kWidth) * kHeight);
  MarkerSettings s;
  s.crosshair = true;
  s.bisector = true;
  for (auto _ : state) {
    drawMarker(frame.data(), kWidth, kHeight, s);
    benchmark::DoNotOptimize(frame.data());
  }
}
BENCHMARK(BM_Marker_1920x1080)->Unit(benchmark::kMicrosecond);

double SelfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

// The preview of a format for a few seconds (with a recording beside it when `record`); one
// iteration is the whole run.
void Preview(benchmark::State& state, const char* camera, const char* subType, bool keepAspect,
             QSize size = QSize(kWidth, kHeight), bool record = false) {
  testing_support::HostProcess host({camera}, {"cam"});
  if (!host.ready()) return state.SkipWithError("vidreld did not start");
  media::VideoWindow window;
  window.resize(1035, 500);
  window.setKeepAspectRatio(keepAspect);
  window.show();
  media::SampleGrabber grabber;
  media::FilterGraph graph(&grabber, &window);
  graph.bindSource({"", "", QString::fromStdString(host.socket("cam"))});
  if (!graph.source()) return state.SkipWithError("cannot bind the camera");
  bool found = false;
  for (const media::MediaType& t : graph.source()->mediaTypes())
    if (!found && t.width == size.width() && t.height == size.height() && t.subType == subType)
      found = media::SUCCEEDED(graph.source()->setFormat(t, 333333));
  if (!found) return state.SkipWithError("the camera offers no such format");
  graph.activate();
  QTemporaryDir dir;
  if (record) {
    graph.setOutputFileName(dir.path() + "/bench.avi");
    graph.renderPreview(false);
    graph.renderCapture();
  } else {
    graph.renderPreview();
  }
  if (media::FAILED(graph.run())) return state.SkipWithError("the graph does not run");
  // Past the first frames before measuring.
  QElapsedTimer warm;
  warm.start();
  while (graph.framesDelivered() < 5 && warm.elapsed() < 15000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);

  for (auto _ : state) {
    const uint64_t frames0 = window.framesPresented();
    const double cpu0 = SelfCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    QEventLoop loop;
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    loop.exec();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double frames = static_cast<double>(window.framesPresented() - frames0);
    const double cpu = SelfCpuSeconds() - cpu0;
    state.counters["fps_shown"] = frames / wall;
    state.counters["app_cpu_ms_per_frame"] = frames > 0 ? cpu * 1e3 / frames : 0;
    state.counters["app_cores"] = cpu / wall;
    if (record) state.counters["recorded"] = static_cast<double>(graph.framesRecorded());
  }
  graph.deactivate();
}

void BM_Preview_Rgb24_1920x1080_paced(benchmark::State& state) {
  Preview(state, "model=27,id=cam", "RGB24", false);
}
BENCHMARK(BM_Preview_Rgb24_1920x1080_paced)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_Preview_Rgb24_1920x1080_aspect(benchmark::State& state) {
  Preview(state, "model=27,id=cam", "RGB24", true);
}
BENCHMARK(BM_Preview_Rgb24_1920x1080_aspect)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

void BM_Preview_Rgb24_1920x1080_unpaced(benchmark::State& state) {
  Preview(state, "model=27,id=cam,interval=0", "RGB24", false);
}
BENCHMARK(BM_Preview_Rgb24_1920x1080_unpaced)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Recording at 30 frames a second beside the plain preview. No camera of the family offers UYVY
// or MJPG at 1920 x 1080; their largest sizes stand in.
void BM_Record_Uyvy_1280x1024(benchmark::State& state) {
  Preview(state, "model=14,id=cam,interval=333333", "UYVY", false, QSize(1280, 1024), true);
}
BENCHMARK(BM_Record_Uyvy_1280x1024)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Record_Mjpg_1600x1200(benchmark::State& state) {
  Preview(state, "model=14,id=cam,interval=333333", "MJPG", false, QSize(1600, 1200), true);
}
BENCHMARK(BM_Record_Mjpg_1600x1200)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_Record_Rgb24_1920x1080(benchmark::State& state) {
  Preview(state, "model=27,id=cam", "RGB24", false, QSize(kWidth, kHeight), true);
}
BENCHMARK(BM_Record_Rgb24_1920x1080)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
