// Frames and properties through vidreld: a simulated camera running unpaced (frame interval 0)
// in a vidreld child process, a client in this one (the ks client library, and vidrelsrc in a
// GStreamer pipeline). Reports frames per second and CPU time per
// frame on both sides, and the median and 99th percentile of a property get and a control set;
// and a stream at 30 fps beside clients flooding the camera with control sets.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <condition_variable>
#include <mutex>

#include "ks/client.h"
#include "tests/vidreld/host_process.h"
#ifdef VIDREL_BENCH_GST
#include <gst/gst.h>
#endif
#ifdef VIDREL_BENCH_PIPEWIRE
#include "tests/pipewire/pw_session.h"
#endif

namespace {

using Clock = std::chrono::steady_clock;

double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string f;
  double utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stod(f);
    if (i == 15) {
      stime = std::stod(f);
      break;
    }
  }
  return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double SelfCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec +
         u.ru_stime.tv_usec / 1e6;
}

// The data range of the given size and compression (0: RGB24) among the pin's; null if none.
const std::vector<uint8_t>* FindRange(const std::vector<std::vector<uint8_t>>& ranges, int width,
                                      int height, uint32_t compression) {
  const std::vector<uint8_t>* range = nullptr;
  for (const auto& r : ranges) {
    KS_DATARANGE_VIDEO v;
    if (r.size() < sizeof(v)) continue;
    memcpy(&v, r.data(), sizeof(v));
    const auto& b = v.VideoInfoHeader.bmiHeader;
    if (b.biWidth == width && b.biHeight == height && b.biCompression == compression) range = &r;
  }
  return range;
}

// Streams the camera's format of the given size and compression (0: RGB24).
void Stream(benchmark::State& state, const char* camera, int width, int height,
            uint32_t compression) {
  testing_support::HostProcess host({camera}, {"cam"});
  if (!host.ready()) return state.SkipWithError("vidreld did not start");
  auto device = ks::Device::open(host.socket("cam"));
  std::vector<std::vector<uint8_t>> ranges;
  device->dataRanges(0, ranges);
  const std::vector<uint8_t>* range = FindRange(ranges, width, height, compression);
  if (range == nullptr) return state.SkipWithError("the camera offers no such format");
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  uint32_t returned = 0;
  if (!NT_SUCCESS(device->dataIntersection(0, range->data(), static_cast<uint32_t>(range->size()),
                                           &format, sizeof(format), &returned)) ||
      !NT_SUCCESS(device->openPin(0, &format, returned)))
    return state.SkipWithError("negotiation failed");
  const uint32_t size = format.VideoInfoHeader.bmiHeader.biSizeImage;
  for (uint32_t i = 0; i < 4; ++i) {
    device->addBuffer(0, i, size);
    device->queueBuffer(0, i);
  }
  device->setState(0, KSSTATE_RUN);
  ks::Completion c;
  if (!device->waitFrame(c, 15000) || !NT_SUCCESS(c.status))
    return state.SkipWithError(("no frame: " + ks::StatusName(c.status)).c_str());
  device->queueBuffer(0, c.index);

  const double hostStart = ProcessCpuSeconds(host.pid());
  const double selfStart = SelfCpuSeconds();
  const auto start = Clock::now();
  int64_t frames = 0, failed = 0;
  for (auto _ : state) {
    if (!device->waitFrame(c, 15000)) {
      state.SkipWithError("frame timeout");
      break;
    }
    if (!NT_SUCCESS(c.status)) ++failed;
    benchmark::DoNotOptimize(device->buffer(0, c.index)->data()[size / 2]);
    device->queueBuffer(0, c.index);
    ++frames;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const double hostCpu = ProcessCpuSeconds(host.pid()) - hostStart;
  const double selfCpu = SelfCpuSeconds() - selfStart;
  state.counters["fps"] = frames / wall;
  state.counters["host_cpu_ms_per_frame"] = frames ? hostCpu * 1e3 / frames : 0;
  state.counters["client_cpu_ms_per_frame"] = frames ? selfCpu * 1e3 / frames : 0;
  state.counters["cores"] = (hostCpu + selfCpu) / wall;
  state.counters["failed"] = static_cast<double>(failed);
  device->closePin(0);
}

void BM_Rgb24_1920x1080(benchmark::State& state) {
  Stream(state, "model=27,id=cam,interval=0", 1920, 1080, 0);
}
BENCHMARK(BM_Rgb24_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

void BM_Rgb24_640x480(benchmark::State& state) {
  Stream(state, "model=27,id=cam,interval=0", 640, 480, 0);
}
BENCHMARK(BM_Rgb24_640x480)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1000);

#ifdef VIDREL_BENCH_GST
void InitGst() {
  static const bool initialised = [] {
    setenv("GST_PLUGIN_PATH", GST_VIDREL_PLUGIN_DIR, 1);
    setenv("GST_REGISTRY", GST_VIDREL_REGISTRY, 1);
    gst_init(nullptr, nullptr);
    return true;
  }();
  (void)initialised;
}

// Plays `description` (ending in a fakesink named "sink") and counts its frames, one per
// iteration; reports frames per second, and the CPU time per frame of this process ("client")
// and of each of `processes`.
void CountFrames(benchmark::State& state, const std::string& description,
                 const std::vector<std::pair<std::string, pid_t>>& processes) {
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  if (pipeline == nullptr) return state.SkipWithError("no pipeline");
  struct Count {
    std::mutex mutex;
    std::condition_variable arrived;
    int64_t frames = 0;
  } count;
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, Count* c) {
                     std::lock_guard<std::mutex> lock(c->mutex);
                     ++c->frames;
                     c->arrived.notify_one();
                   }),
                   &count);
  gst_object_unref(sink);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  auto waitFor = [&](int64_t n) {
    std::unique_lock<std::mutex> lock(count.mutex);
    return count.arrived.wait_for(lock, std::chrono::seconds(15), [&] { return count.frames >= n; });
  };
  if (!waitFor(1)) {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return state.SkipWithError("no frame");
  }
  int64_t first;
  {
    std::lock_guard<std::mutex> lock(count.mutex);
    first = count.frames;
  }
  std::vector<double> starts;
  for (const auto& [name, pid] : processes) starts.push_back(ProcessCpuSeconds(pid));
  const double selfStart = SelfCpuSeconds();
  const auto start = Clock::now();
  int64_t frames = 0;
  for (auto _ : state) {
    if (!waitFor(first + frames + 1)) {
      state.SkipWithError("frame timeout");
      break;
    }
    ++frames;
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  double cores = 0;
  for (size_t i = 0; i < processes.size(); ++i) {
    const double cpu = ProcessCpuSeconds(processes[i].second) - starts[i];
    state.counters[processes[i].first + "_cpu_ms_per_frame"] = frames ? cpu * 1e3 / frames : 0;
    cores += cpu / wall;
  }
  const double selfCpu = SelfCpuSeconds() - selfStart;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  state.counters["fps"] = frames / wall;
  state.counters["client_cpu_ms_per_frame"] = frames ? selfCpu * 1e3 / frames : 0;
  state.counters["cores"] = cores + selfCpu / wall;
}

// The same streams through vidrelsrc into a fakesink in this process: the frame's one copy (the
// driver's bottom-up rows turned over into a buffer of the pool) and GStreamer's own work.
void StreamThroughGst(benchmark::State& state, const char* camera, int width, int height) {
  InitGst();
  testing_support::HostProcess::Options options;
  options.runtimeSubdir = "vidrel";
  testing_support::HostProcess host({camera}, {"cam"}, options);
  if (!host.ready()) return state.SkipWithError("vidreld did not start");
  setenv("XDG_RUNTIME_DIR", host.baseDir().c_str(), 1);
  CountFrames(state,
              "vidrelsrc device=cam ! video/x-raw,width=" + std::to_string(width) +
                  ",height=" + std::to_string(height) +
                  " ! fakesink name=sink sync=false signal-handoffs=true",
              {{"host", host.pid()}});
}

void BM_Vidrelsrc_Rgb24_1920x1080(benchmark::State& state) {
  StreamThroughGst(state, "model=27,id=cam,interval=0", 1920, 1080);
}
BENCHMARK(BM_Vidrelsrc_Rgb24_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

void BM_Vidrelsrc_Rgb24_640x480(benchmark::State& state) {
  StreamThroughGst(state, "model=27,id=cam,interval=0", 640, 480);
}
BENCHMARK(BM_Vidrelsrc_Rgb24_640x480)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1000);

#ifdef VIDREL_BENCH_PIPEWIRE
// The same streams through vidrel-pipewire to a pipewiresrc consumer in this process, in a
// private PipeWire session: the bridge copies each frame once into a PipeWire buffer, which the
// consumer maps. CPU per frame of vidreld, the bridge, the PipeWire daemon and the consumer.
// The camera runs unpaced: frames the consumer has no buffer for are dropped by the bridge, so
// vidreld's CPU per delivered frame can exceed the direct path's.
void StreamThroughPipeWire(benchmark::State& state, const char* camera, int width, int height) {
  InitGst();
  testing_support::HostProcess::Options options;
  options.runtimeSubdir = "vidrel";
  testing_support::HostProcess host({camera}, {"cam"}, options);
  if (!host.ready()) return state.SkipWithError("vidreld did not start");
  testing_support::PipeWireSession session(host.baseDir(), VIDREL_PIPEWIRE_PATH);
  if (!session.ready({"vidrel.cam"})) return state.SkipWithError("no PipeWire node");
  CountFrames(state,
              "pipewiresrc target-object=vidrel.cam ! video/x-raw,format=BGR,width=" +
                  std::to_string(width) + ",height=" + std::to_string(height) +
                  " ! fakesink name=sink sync=false signal-handoffs=true",
              {{"host", host.pid()},
               {"bridge", session.bridge().pid()},
               {"daemon", session.daemonPid()}});
}

void BM_PipeWire_Rgb24_1920x1080(benchmark::State& state) {
  StreamThroughPipeWire(state, "model=27,id=cam,interval=0", 1920, 1080);
}
BENCHMARK(BM_PipeWire_Rgb24_1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

void BM_PipeWire_Rgb24_640x480(benchmark::State& state) {
  StreamThroughPipeWire(state, "model=27,id=cam,interval=0", 640, 480);
}
BENCHMARK(BM_PipeWire_Rgb24_640x480)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1000);
#endif
#endif

// The pass-through picture of the UYVY camera, for comparison with the converter's figures.
void BM_Uyvy_1280x1024(benchmark::State& state) {
  Stream(state, "model=14,id=cam,interval=0", 1280, 1024, MakeFourCC('U', 'Y', 'V', 'Y'));
}
BENCHMARK(BM_Uyvy_1280x1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(300);

// Median and 99th percentile of round-trip times, in microseconds.
void ReportTimes(benchmark::State& state, std::vector<double>& times) {
  if (times.empty()) return;
  std::sort(times.begin(), times.end());
  state.counters["median_us"] = times[times.size() / 2];
  state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)];
}

// A get of a VideoProcAmp control: client library, socket, host, Stream Class request path and
// driver, and back.
void BM_PropertyRoundTrip(benchmark::State& state) {
  testing_support::HostProcess host({"model=27,id=cam"}, {"cam"});
  if (!host.ready()) return state.SkipWithError("vidreld did not start");
  auto device = ks::Device::open(host.socket("cam"));
  KSPROPERTY_VIDEOPROCAMP_S request{};
  request.Property = ks::PropertyHeader(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_GET);
  std::vector<double> times;
  times.reserve(100000);
  for (auto _ : state) {
    KSPROPERTY_VIDEOPROCAMP_S data = request;
    uint32_t returned;
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(
        device->property(&request, sizeof(request), &data, sizeof(data), &returned));
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  ReportTimes(state, times);
}
BENCHMARK(BM_PropertyRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20000);

// A control set that reaches the camera: manual gain on model 27, a read-modify-write of the
// sensor's AEC register and two gain registers on the simulated camera, then the converter
// choice; client to vidreld to driver to camera and back.
void BM_ControlSetRoundTrip(benchmark::State& state) {
  testing_support::HostProcess host({"model=27,id=cam"}, {"cam"});
  if (!host.ready()) return state.SkipWithError("vidreld did not start");
  auto device = ks::Device::open(host.socket("cam"));
  KSPROPERTY_VIDEOPROCAMP_S request{};
  request.Property = ks::PropertyHeader(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN,
                                        KSPROPERTY_TYPE_SET);
  request.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  std::vector<double> times;
  times.reserve(100000);
  int64_t failed = 0;
  LONG value = 0;
  for (auto _ : state) {
    request.Value = value;
    value = (value + 1) & 0x1FF;
    KSPROPERTY_VIDEOPROCAMP_S data = request;
    uint32_t returned;
    const auto t0 = Clock::now();
    const NTSTATUS s = device->property(&request, sizeof(request), &data, sizeof(data), &returned);
    times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    if (!NT_SUCCESS(s)) ++failed;
  }
  ReportTimes(state, times);
  state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_ControlSetRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(20000);

// One client streams at the camera's own 30 fps while other clients set controls: `range(0)` of
// them, each sending brightness sets as fast as the host answers them (range(1) = 0: one set at a
// time, waiting for its reply; 1: without waiting, a reader taking the replies). A further client
// reads a control every 20 ms. range(2) is the camera: model 27 streams 1080p RGB24 and applies
// brightness in its converter (no request to the camera); model 14 streams UYVY 640 x 480 and
// programs the camera at every set. Reports the share of the frames the streamer kept, its
// largest gap between frames, and the get's median and 99th percentile.
void BM_StreamBesideControlFlood(benchmark::State& state) {
  const int flooders = static_cast<int>(state.range(0));
  const bool pipelined = state.range(1) != 0;
  const bool model14 = state.range(2) == 14;
  testing_support::HostProcess host({model14 ? "model=14,id=cam" : "model=27,id=cam"}, {"cam"});
  if (!host.ready()) return state.SkipWithError("vidreld did not start");
  auto streamer = ks::Device::open(host.socket("cam"));
  auto getter = ks::Device::open(host.socket("cam"));
  if (!streamer || !getter) return state.SkipWithError("no connection");
  std::vector<std::vector<uint8_t>> ranges;
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  uint32_t formatLength = 0;
  streamer->dataRanges(0, ranges);
  // Model 27: the 1080p RGB24 picture, the converter's longest work under the device.
  const std::vector<uint8_t>* range =
      model14 ? FindRange(ranges, 640, 480, MakeFourCC('U', 'Y', 'V', 'Y'))
              : FindRange(ranges, 1920, 1080, 0);
  if (range == nullptr ||
      !NT_SUCCESS(streamer->dataIntersection(0, range->data(), static_cast<uint32_t>(range->size()),
                                             &format, sizeof(format), &formatLength)) ||
      !NT_SUCCESS(streamer->openPin(0, &format, formatLength)))
    return state.SkipWithError("negotiation failed");
  for (uint32_t i = 0; i < 4; ++i) {
    streamer->addBuffer(0, i, format.VideoInfoHeader.bmiHeader.biSizeImage);
    streamer->queueBuffer(0, i);
  }
  streamer->setState(0, KSSTATE_RUN);
  ks::Completion c;
  if (!streamer->waitFrame(c, 15000)) return state.SkipWithError("no first frame");
  streamer->queueBuffer(0, c.index);

  KSPROPERTY_VIDEOPROCAMP_S set{};
  set.Property = ks::PropertyHeader(PROPSETID_VIDCAP_VIDEOPROCAMP,
                                    KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_SET);
  set.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  std::atomic<bool> stop{false};
  std::atomic<int64_t> sets{0};
  std::vector<std::thread> threads;
  std::vector<ks::UniqueFd> raw;
  std::vector<std::unique_ptr<ks::Device>> devices;
  for (int i = 0; i < flooders; ++i) {
    if (pipelined) {
      raw.push_back(ks::Connect(host.socket("cam")));
      const int fd = raw.back().get();
      threads.emplace_back([&, fd] {
        LONG value = 0;
        while (!stop) {
          KSPROPERTY_VIDEOPROCAMP_S r = set;
          r.Value = value++ & 63;
          ks::Writer w(static_cast<uint16_t>(ks::Msg::Property), 1);
          w.u32(sizeof(r)).u32(sizeof(r)).bytes(&r, sizeof(r)).bytes(&r, sizeof(r));
          // Never blocked in a send at the end: a full queue is tried again until the stop.
          const auto message = w.finish();
          while (!stop && !ks::SendDatagram(fd, message, -1, true)) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
      });
      threads.emplace_back([&, fd] {
        ks::Datagram d;
        for (;;) {
          const int r = ks::ReceiveDatagram(fd, d, 200);
          if (r > 0) {
            ++sets;
          } else if (r == 0 || stop) {
            break;
          }
        }
      });
    } else {
      devices.push_back(ks::Device::open(host.socket("cam")));
      ks::Device* device = devices.back().get();
      threads.emplace_back([&, device] {
        LONG value = 0;
        while (!stop) {
          KSPROPERTY_VIDEOPROCAMP_S r = set;
          r.Value = value++ & 63;
          KSPROPERTY_VIDEOPROCAMP_S data = r;
          uint32_t returned;
          if (device->property(&r, sizeof(r), &data, sizeof(data), &returned) ==
              ks::kStatusConnectionLost)
            break;
          ++sets;
        }
      });
    }
  }
  std::vector<double> gets;
  threads.emplace_back([&] {
    KSPROPERTY_VIDEOPROCAMP_S r{};
    r.Property = ks::PropertyHeader(PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_CONTRAST,
                                    KSPROPERTY_TYPE_GET);
    while (!stop) {
      KSPROPERTY_VIDEOPROCAMP_S data = r;
      uint32_t returned;
      const auto t0 = Clock::now();
      getter->property(&r, sizeof(r), &data, sizeof(data), &returned);
      gets.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  constexpr double kSeconds = 6;
  int64_t frames = 0;
  double largestGap = 0;
  const auto start = Clock::now();
  for (auto _ : state) {
    auto last = Clock::now();
    while (Clock::now() - start < std::chrono::duration<double>(kSeconds)) {
      if (!streamer->waitFrame(c, 100)) continue;
      const auto now = Clock::now();
      largestGap =
          std::max(largestGap, std::chrono::duration<double, std::milli>(now - last).count());
      last = now;
      if (NT_SUCCESS(c.status)) ++frames;
      streamer->queueBuffer(0, c.index);
    }
  }
  // The time the streamer was watched, not the time the flooders take to stop.
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  stop = true;
  for (auto& t : threads) t.join();
  state.counters["frames_kept_pct"] = 100.0 * frames / (wall * 30.0);
  state.counters["largest_gap_ms"] = largestGap;
  state.counters["sets_per_s"] = static_cast<double>(sets) / wall;
  if (!gets.empty()) {
    std::sort(gets.begin(), gets.end());
    state.counters["get_median_ms"] = gets[gets.size() / 2];
    state.counters["get_p99_ms"] = gets[std::min(gets.size() - 1, gets.size() * 99 / 100)];
    state.counters["get_max_ms"] = gets.back();
  }
  streamer->closePin(0);
}
BENCHMARK(BM_StreamBesideControlFlood)
    ->ArgNames({"clients", "pipelined", "model"})
    ->ArgsProduct({{1, 4}, {0, 1}, {27, 14}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
