// The cost of the USB layer: frames through the libusb camera bus from an emulated USB camera
// (umockdev), beside the same frames from the simulated camera on its own bus. Both cameras
// run unpaced on a virtual clock, so each case goes as fast as the path lets it.
//
// Counters: fps; host_cpu_ms_per_frame, the host's side per frame: the thread that reads frames
// (the driver's conversion included) and, on the USB path, libusb's event thread (both also do
// the client half of umockdev's ioctl round trips, which stand in for the kernel's usbfs);
// cpu_ms_per_frame, the whole process, the camera included (the simulated camera renders its
// scene in the reading thread; the emulated one renders on its own thread and answers usbdevfs
// on umockdev's).
//
// Run with umockdev's preload library: umockdev-wrapper build/default/bench/bench_usb
#include <benchmark/benchmark.h>
#include <libusb.h>
#include <sys/resource.h>
#include <time.h>

#include <cstring>
#include <memory>

#include "driver/core/driver.h"
#include "driver/platform/usermode/camera_device.h"
#include "simcam/profiles.h"
#include "tests/usb/emulated_camera.h"
#include "vidreld/usb/libusb_camera_bus.h"

namespace {

using testing_support::EmulatedUsbCamera;

DRIVER_OBJECT* Driver() {
  static DRIVER_OBJECT driver = [] {
    DRIVER_OBJECT d{};
    DriverEntry(&d, nullptr);
    return d;
  }();
  return &driver;
}

double ProcessCpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

double ThreadCpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

enum class Path { kSimulated, kUsbBulk, kUsbIsochronous };

// Runs `width` x `height` of `compression` (0: RGB24) and reads frames.
void Frames(benchmark::State& state, Path path, int model, int width, int height,
            uint32_t compression) {
  usermode::VirtualClock cameraClock, driverClock;
  std::unique_ptr<simcam::SimCamera> simulated;
  std::unique_ptr<EmulatedUsbCamera> emulated;
  std::shared_ptr<vidreld::usb::UsbContext> context;
  std::unique_ptr<vidreld::usb::LibusbCameraBus> usb;
  usermode::CameraBus* bus = nullptr;
  if (path == Path::kSimulated) {
    simulated = std::make_unique<simcam::SimCamera>(&cameraClock);
    simcam::ApplyProfile(*simulated, model);
    simulated->setFrameInterval(0);
    bus = simulated.get();
  } else {
    const char* preload = getenv("LD_PRELOAD");
    if (preload == nullptr || strstr(preload, "umockdev-preload") == nullptr)
      return state.SkipWithError("run under umockdev-wrapper for the USB path");
    emulated = std::make_unique<EmulatedUsbCamera>(EmulatedUsbCamera::Options{
        .model = model, .isochronous = path == Path::kUsbIsochronous, .clock = &cameraClock});
    emulated->camera().setFrameInterval(0);
    std::string error;
    context = vidreld::usb::UsbContext::create(&error);
    if (!context) return state.SkipWithError(error.c_str());
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context->get(), &list);
    for (ssize_t i = 0; i < n && !usb; ++i) {
      libusb_device_descriptor d{};
      libusb_get_device_descriptor(list[i], &d);
      NTSTATUS status;
      if (d.idVendor == emulated->vendor() && d.idProduct == emulated->product())
        usb = vidreld::usb::LibusbCameraBus::open(context, list[i], &status, &error);
    }
    if (n >= 0) libusb_free_device_list(list, 1);
    if (!usb) return state.SkipWithError(error.c_str());
    bus = usb.get();
  }
  usermode::CameraDevice device(Driver(), bus, &driverClock);
  if (const NTSTATUS s = device.start(); s != STATUS_SUCCESS) {
    const std::string why = "the camera did not start: status " + std::to_string(uint32_t(s));
    return state.SkipWithError(why.c_str());
  }
  std::vector<uint8_t> frame;
  for (const auto& range : device.dataRanges(0)) {
    KS_DATARANGE_VIDEO v;
    if (range.size() < sizeof(v)) continue;
    memcpy(&v, range.data(), sizeof(v));
    const auto& b = v.VideoInfoHeader.bmiHeader;
    if (b.biWidth != width || b.biHeight != height || b.biCompression != compression) continue;
    KS_DATAFORMAT_VIDEOINFOHEADER format{};
    uint32_t returned = 0;
    device.dataIntersection(0, range.data(), uint32_t(range.size()), &format, sizeof(format),
                            &returned);
    if (device.openStream(0, &format, returned) != STATUS_SUCCESS ||
        device.setState(0, KSSTATE_RUN) != STATUS_SUCCESS)
      return state.SkipWithError("the stream did not start");
    frame.resize(format.VideoInfoHeader.bmiHeader.biSizeImage);
    break;
  }
  if (frame.empty()) return state.SkipWithError("no such format");
  usermode::FrameInfo info;
  for (int i = 0; i < 3; ++i) device.readFrame(0, frame.data(), uint32_t(frame.size()), &info);

  auto events = [&] { return context ? context->eventThreadCpuSeconds() : 0.0; };
  const double process = ProcessCpu(), reader = ThreadCpu(), event = events();
  int64_t frames = 0;
  for (auto _ : state) {
    if (device.readFrame(0, frame.data(), uint32_t(frame.size()), &info) != STATUS_SUCCESS)
      return state.SkipWithError("a frame failed");
    ++frames;
  }
  const double n = static_cast<double>(frames);
  state.counters["fps"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["cpu_ms_per_frame"] = (ProcessCpu() - process) * 1e3 / n;
  state.counters["host_cpu_ms_per_frame"] = (ThreadCpu() - reader + events() - event) * 1e3 / n;
  device.setState(0, KSSTATE_STOP);
  device.closeStream(0);
  device.stop();
}

constexpr uint32_t kUyvy = MakeFourCC('U', 'Y', 'V', 'Y');

void BM_Bayer640(benchmark::State& state) {
  Frames(state, static_cast<Path>(state.range(0)), 27, 640, 480, 0);
}
void BM_Uyvy640(benchmark::State& state) {
  Frames(state, static_cast<Path>(state.range(0)), 14, 640, 480, kUyvy);
}
void BM_Bayer1080p(benchmark::State& state) {
  Frames(state, static_cast<Path>(state.range(0)), 27, 1920, 1080, 0);
}

// Argument: 0 the simulated bus, 1 USB bulk, 2 USB isochronous.
BENCHMARK(BM_Bayer640)->DenseRange(0, 2)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Uyvy640)->DenseRange(0, 1)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Bayer1080p)
    ->DenseRange(0, 1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2);

}  // namespace

BENCHMARK_MAIN();
