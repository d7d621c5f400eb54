// Faults through the whole stack, across processes: simulated camera faults given in the camera
// description or through the control socket, the host killed while a client streams, a client
// that never reads, a thousand idle connections, running out of descriptors, and hostile or
// unusual files and folders at start-up. The client never hangs and the camera comes back on
// replug.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host_process.h"
#include "ks/client.h"

namespace {

using testing_support::HostProcess;
using testing_support::StartStreaming;
using testing_support::Vidrelctl;

constexpr int kWait = 10000;  // ms; a guard against a hang only

// A field of /proc/<pid>/status ("VmRSS", "Threads") as a number (kB for sizes).
long ProcStatus(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// Processor time the process has used, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long user = 0, system = 0;
  fields >> user >> system;
  return user + system;
}

bool Streams(ks::Device& device, int frames) {
  for (int n = 0; n < frames; ++n) {
    ks::Completion c;
    if (!device.waitFrame(c, kWait) || c.status != STATUS_SUCCESS) return false;
    if (device.queueBuffer(0, c.index) != STATUS_SUCCESS) return false;
  }
  return true;
}

NTSTATUS SetControl(ks::Device& device, const GUID& set, ULONG id, LONG value) {
  KSPROPERTY_VIDEOPROCAMP_S r{};
  r.Property = ks::PropertyHeader(set, id, KSPROPERTY_TYPE_SET);
  r.Value = value;
  r.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  KSPROPERTY_VIDEOPROCAMP_S data = r;
  uint32_t returned = 0;
  return device.property(&r, sizeof(r), &data, sizeof(data), &returned);
}

NTSTATUS GetControl(ks::Device& device, const GUID& set, ULONG id, LONG* value) {
  KSPROPERTY_VIDEOPROCAMP_S r{};
  r.Property = ks::PropertyHeader(set, id, KSPROPERTY_TYPE_GET);
  KSPROPERTY_VIDEOPROCAMP_S data = r;
  uint32_t returned = 0;
  const NTSTATUS status = device.property(&r, sizeof(r), &data, sizeof(data), &returned);
  *value = data.Value;
  return status;
}

// Faults in the camera description act on the first attachment: a camera that cannot start
// stays unplugged (the host serves on) and a plug brings a sound one.
TEST(VidreldFaults, DescriptionFaultsAtStartAndRecoveryOnReplug) {
  struct Case {
    const char* fault;
    bool starts;  // the camera comes up despite the fault
  };
  const Case cases[] = {
      {"silent", false},
      {"garbage-id", false},
      {"unplug-at-request:20", false},
      {"fail-request:5", true},  // one failed write in a program is tolerated
      {"refuse-alternate:1", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    HostProcess host({std::string("model=27,id=cam,fault=") + c.fault, "model=14,id=other"},
                     {"other"}, {.captureLog = true});
    ASSERT_TRUE(host.ready()) << host.log();
    const auto cameras = ks::ListCameras(host.runtimeDir);
    EXPECT_EQ(cameras.size(), c.starts ? 2u : 1u);
    if (!c.starts) {
      EXPECT_NE(host.log().find("camera cam: device start failed"), std::string::npos) << host.log();
      EXPECT_NE(Vidrelctl(host, "list").out.find("(unplugged)"), std::string::npos);
      EXPECT_EQ(ks::Control::open(host.runtimeDir)->plug("cam"), STATUS_SUCCESS);
    }
    auto device = ks::Device::open(host.socket("cam"));
    ASSERT_TRUE(device);
    ASSERT_GT(StartStreaming(*device), 0u);
    EXPECT_TRUE(Streams(*device, 3));
  }
}

// Faults given at run time: a control set that meets an unplug tells its client the device is
// removed and the streaming client hears of the removal; both recover on replug. A bad fault
// or an unknown camera is refused.
TEST(VidreldFaults, UnplugDuringAControlSetWhileAnotherClientStreams) {
  HostProcess host({"model=27,id=cam"}, {"cam"});
  ASSERT_TRUE(host.ready());
  auto streaming = ks::Device::open(host.socket("cam"));
  ASSERT_TRUE(streaming);
  ASSERT_GT(StartStreaming(*streaming), 0u);
  ASSERT_TRUE(Streams(*streaming, 2));

  EXPECT_NE(Vidrelctl(host, "fault cam bogus").status, 0);
  EXPECT_NE(Vidrelctl(host, "fault nobody silent").status, 0);
  ASSERT_EQ(Vidrelctl(host, "fault cam unplug-at-request:1").status, 0);
  const auto set = Vidrelctl(host, "-d cam set gain=100");
  EXPECT_NE(set.status, 0);
  EXPECT_NE(set.out.find("STATUS_DEVICE_REMOVED"), std::string::npos) << set.out;
  EXPECT_TRUE(streaming->waitRemoved(kWait));
  ks::Completion c;
  while (streaming->waitFrame(c, kWait)) {
  }
  EXPECT_TRUE(streaming->removed());

  ASSERT_EQ(Vidrelctl(host, "plug cam").status, 0);
  auto again = ks::Device::open(host.socket("cam"));
  ASSERT_TRUE(again);
  ASSERT_GT(StartStreaming(*again), 0u);
  EXPECT_TRUE(Streams(*again, 3));
  EXPECT_EQ(Vidrelctl(host, "-d cam set gain=100").status, 0);
}

// The request that meets the unplug is told so, whatever the driver made of the failed
// request: a set the driver would answer with success after a tolerated write failure answers
// STATUS_DEVICE_REMOVED, and the client has the DeviceRemoved event before that reply.
TEST(VidreldFaults, TheRequestThatMeetsAnUnplugAnswersDeviceRemoved) {
  struct Case {
    const char* what;
    ULONG set;  // 0: VideoProcAmp, 1: CameraControl
    ULONG id;
    LONG value;
  };
  const Case cases[] = {
      {"gain 51 manual", 0, KSPROPERTY_VIDEOPROCAMP_GAIN, 51},
      {"gain 100 manual", 0, KSPROPERTY_VIDEOPROCAMP_GAIN, 100},
      {"exposure 100 manual", 1, KSPROPERTY_CAMERACONTROL_EXPOSURE, 100},
  };
  HostProcess host({"model=27,id=cam"}, {"cam"});
  ASSERT_TRUE(host.ready());
  auto control = ks::Control::open(host.runtimeDir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto device = ks::Device::open(host.socket("cam"));
    ASSERT_TRUE(device);
    ASSERT_EQ(control->injectFault("cam", "unplug-at-request:1"), STATUS_SUCCESS);
    KSPROPERTY_VIDEOPROCAMP_S r{};
    r.Property = ks::PropertyHeader(
        c.set == 0 ? PROPSETID_VIDCAP_VIDEOPROCAMP : PROPSETID_VIDCAP_CAMERACONTROL, c.id,
        KSPROPERTY_TYPE_SET);
    r.Value = c.value;
    r.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    KSPROPERTY_VIDEOPROCAMP_S data = r;
    uint32_t returned = 0;
    EXPECT_EQ(device->property(&r, sizeof(r), &data, sizeof(data), &returned),
              STATUS_DEVICE_REMOVED);
    EXPECT_TRUE(device->removed()) << "the removal event comes before the reply";
    EXPECT_TRUE(device->waitRemoved(kWait));
    // The camera comes back sound.
    for (int i = 0; i < 400 && control->plug("cam") != STATUS_SUCCESS; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(host.ready());
  }
}

// Faults given at run time reach the camera that serves, while a client streams and another
// sets controls. What a client sees is the driver's status rule: a set answers the status of
// its last bus request (a manual gain set on model 27 is four: the read and write of the AEC
// register, then two gain registers), a get answers the stored value without the bus, and the
// frame path does not use the register bus, so frames go on.
TEST(VidreldFaults, RuntimeFaultsReachClientsAsTheDriverReportsThem) {
  constexpr NTSTATUS kIoError = static_cast<NTSTATUS>(0xC0000185u);
  struct Case {
    const char* fault;
    NTSTATUS gainSet;      // the first manual gain set after the fault
    bool registerChanged;  // a raw register read answers another value than before
  };
  const Case cases[] = {
      {"silent", STATUS_DEVICE_DATA_ERROR, true},  // a failed read answers 0
      {"garbage-id", STATUS_SUCCESS, true},
      {"fail-request:4:0xC0000185", kIoError, false},        // the set's last request
      {"fail-request:1:0xC0000185", STATUS_SUCCESS, false},  // an earlier one: not reported
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    HostProcess host({"model=27,id=cam"}, {"cam"});
    ASSERT_TRUE(host.ready());
    auto streaming = ks::Device::open(host.socket("cam"));
    auto setting = ks::Device::open(host.socket("cam"));
    ASSERT_TRUE(streaming && setting);
    ASSERT_GT(StartStreaming(*streaming), 0u);
    ASSERT_TRUE(Streams(*streaming, 2));
    const std::string soundRegister = Vidrelctl(host, "-d cam reg get 0x206c 0x3818").out;

    ASSERT_EQ(ks::Control::open(host.runtimeDir)->injectFault("cam", c.fault), STATUS_SUCCESS);
    EXPECT_EQ(SetControl(*setting, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN, 40),
              c.gainSet);
    // The driver keeps the value it was given, whatever the bus answered.
    LONG value = 0;
    EXPECT_EQ(
        GetControl(*setting, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAIN, &value),
        STATUS_SUCCESS);
    EXPECT_EQ(value, 40);
    // Brightness is the converter's: no bus request, no failure.
    EXPECT_EQ(
        SetControl(*setting, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 10),
        STATUS_SUCCESS);
    const std::string faultyRegister = Vidrelctl(host, "-d cam reg get 0x206c 0x3818").out;
    EXPECT_EQ(faultyRegister != soundRegister, c.registerChanged)
        << soundRegister << " / " << faultyRegister;
    EXPECT_TRUE(Streams(*streaming, 3)) << "frames go on";
  }
}

// The host killed outright: a streaming client and a waiting request end at once with the lost
// connection, never hang.
TEST(VidreldFaults, HostKilledWhileStreaming) {
  HostProcess host({"model=14,id=cam"}, {"cam"});
  ASSERT_TRUE(host.ready());
  auto device = ks::Device::open(host.socket("cam"));
  ASSERT_TRUE(device);
  ASSERT_GT(StartStreaming(*device), 0u);
  ASSERT_TRUE(Streams(*device, 2));
  host.terminate(SIGKILL);
  ks::Completion c;
  while (device->waitFrame(c, kWait)) {
  }
  EXPECT_FALSE(device->connected());
  EXPECT_EQ(device->setState(0, KSSTATE_STOP), ks::kStatusConnectionLost);
}

// A client that sends without ever reading fills its queue and is dropped; a thousand idle
// connections cost neither a thread nor a buffer each. Meanwhile a second client streams, an
// unplug is answered and reaches it, and SIGTERM ends the host.
TEST(VidreldFaults, ThousandConnectionsAndAClientThatNeverReads) {
  HostProcess host({"model=14,id=cam"}, {"cam"});
  ASSERT_TRUE(host.ready());
  auto streaming = ks::Device::open(host.socket("cam"));
  ASSERT_TRUE(streaming);
  ASSERT_GT(StartStreaming(*streaming), 0u);
  ASSERT_TRUE(Streams(*streaming, 2));
  const long rssBefore = ProcStatus(host.pid(), "VmRSS");

  std::vector<ks::UniqueFd> idle;
  for (int i = 0; i < 1000; ++i) {
    idle.push_back(ks::Connect(host.socket("cam")));
    ASSERT_TRUE(idle.back()) << i;
  }
  // The flood: DeviceInfo requests, never a read, until the host hangs up on it.
  ks::Writer info(static_cast<uint16_t>(ks::Msg::DeviceInfo), 1);
  const auto& message = info.finish();
  auto flood = [&](int fd) {
    int sent = 0;
    while (sent < 50000) {
      if (::send(fd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
        ++sent;
        continue;
      }
      if (errno != EAGAIN) break;  // hung up on
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, kWait) <= 0) break;
    }
    return sent;
  };
  ks::UniqueFd flooding = ks::Connect(host.socket("cam"));
  EXPECT_GT(flood(flooding.get()), 1000);
  ASSERT_TRUE(Streams(*streaming, 10)) << "the other client streams on";

  // Each idle connection costs far less than a thread stack or a receive buffer.
  const long rssAfter = ProcStatus(host.pid(), "VmRSS");
  EXPECT_LT(rssAfter - rssBefore, 16 * 1024) << "kB for 1000 connections";
  EXPECT_LT(ProcStatus(host.pid(), "Threads"), 16);

  // The flooding client was dropped: what was queued for it, then the end.
  ks::Datagram d;
  int r;
  while ((r = ks::ReceiveDatagram(flooding.get(), d, kWait)) > 0) {
  }
  EXPECT_EQ(r, 0);

  // A second one, still connected and full at the unplug and the shutdown.
  ks::UniqueFd flooding2 = ks::Connect(host.socket("cam"));
  for (int i = 0; i < 200; ++i)
    if (::send(flooding2.get(), message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) break;
  ASSERT_EQ(ks::Control::open(host.runtimeDir)->unplug("cam"), STATUS_SUCCESS);
  EXPECT_TRUE(streaming->waitRemoved(kWait));
  EXPECT_TRUE(host.terminateWithin(kWait)) << "SIGTERM with a flood and 1000 clients connected";
}

// Out of descriptors: new connections are turned away without spinning, clients already
// connected are served, and once descriptors free up new ones are served again.
TEST(VidreldFaults, DescriptorLimitShedsConnectionsWithoutSpinning) {
  HostProcess host({"model=14,id=cam"}, {"cam"}, {.captureLog = true, .fileLimit = 64});
  ASSERT_TRUE(host.ready()) << host.log();
  auto served = ks::Device::open(host.socket("cam"));
  ASSERT_TRUE(served);
  std::vector<ks::UniqueFd> extra;
  for (int i = 0; i < 100; ++i) extra.push_back(ks::Connect(host.socket("cam")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = CpuTicks(host.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(CpuTicks(host.pid()) - before, 30) << "ticks in an idle second at the limit";
  EXPECT_NE(host.log().find("out of file descriptors"), std::string::npos) << host.log();
  std::vector<std::vector<uint8_t>> ranges;
  EXPECT_EQ(served->dataRanges(0, ranges), STATUS_SUCCESS);
  extra.clear();
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (int i = 0; i < 100 && status != STATUS_SUCCESS; ++i) {
    if (ks::Device::open(host.socket("cam"), &status)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, STATUS_SUCCESS);
}

// Out of descriptors while clients pass descriptors: each AddBuffer brings a memfd that a
// worker receives, and it may take the very descriptor the main loop gave up to turn a
// connection away. Whoever took it, the main loop gets its reserve back, never spins at the
// limit, and serves new connections again once descriptors free up.
TEST(VidreldFaults, DescriptorsPassedAtTheLimitNeverCostTheReserve) {
  const std::vector<std::string> ids = {"a", "b", "c"};
  HostProcess host({"model=14,id=a", "model=14,id=b", "model=14,id=c"}, ids,
                   {.captureLog = true, .fileLimit = 48});
  ASSERT_TRUE(host.ready()) << host.log();
  // The connections ready() made may still hold descriptors of a host this close to its limit,
  // and a connection beyond the limit is turned away: the first clients try until they are in.
  auto open = [&](const std::string& id) {
    std::unique_ptr<ks::Device> device;
    for (int i = 0; i < 200 && !device; ++i) {
      device = ks::Device::open(host.socket(id));
      if (!device) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return device;
  };
  auto served = open("a");
  ASSERT_TRUE(served);
  std::vector<std::unique_ptr<ks::Device>> passing;
  for (const std::string& id : ids)
    for (int i = 0; i < 2; ++i) passing.push_back(open(id));
  for (const auto& d : passing) ASSERT_TRUE(d);
  std::vector<ks::UniqueFd> idle;
  for (int i = 0; i < 60; ++i) idle.push_back(ks::Connect(host.socket("a")));

  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (const auto& d : passing)
    threads.emplace_back([&stop, device = d.get()] {
      auto memory = ks::SharedBuffer::create(4096);
      while (!stop) {
        ks::Writer w(static_cast<uint16_t>(ks::Msg::AddBuffer));
        w.u32(0).u32(0).u64(4096);
        if (device->call(w, nullptr, memory->fd()) == ks::kStatusConnectionLost) break;
      }
    });
  // Connections turned away one after another: the reserve is given up again and again.
  threads.emplace_back([&] {
    while (!stop) ks::Connect(host.socket("b"));
  });
  std::this_thread::sleep_for(std::chrono::seconds(4));
  stop = true;
  for (auto& t : threads) t.join();

  // At the limit with connections waiting: the host idles.
  std::vector<ks::UniqueFd> waiting;
  for (int i = 0; i < 5; ++i) waiting.push_back(ks::Connect(host.socket("c")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long before = CpuTicks(host.pid());
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_LT(CpuTicks(host.pid()) - before, 30) << "ticks in an idle second at the limit";
  std::vector<std::vector<uint8_t>> ranges;
  EXPECT_EQ(served->dataRanges(0, ranges), STATUS_SUCCESS);

  // Descriptors free up: new connections are served again.
  idle.clear();
  waiting.clear();
  passing.clear();
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (int i = 0; i < 200 && status != STATUS_SUCCESS; ++i) {
    if (ks::Device::open(host.socket("c"), &status)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, STATUS_SUCCESS);
}

// The reserve given up to turn a connection away cannot always be had back at once: another
// thread (a worker receiving a client's descriptors) may take the number it freed. Then the
// listeners rest until a descriptor frees up, and the host takes the reserve back and turns
// waiting connections away again. A preloaded library makes /dev/null, which the reserve
// is, unopenable while a flag file exists: the taken number, made certain.
TEST(VidreldFaults, TheReserveComesBackWhenItCouldNotBeReopenedAtOnce) {
  char folder[] = "/tmp/vidrel-spare-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string flag = std::string(folder) + "/taken";
  const char* asan = getenv("ASAN_OPTIONS");
  const std::string asanBefore = asan != nullptr ? asan : "";
  setenv("LD_PRELOAD", VIDREL_NO_SPARE_SHIM, 1);
  setenv("VIDREL_TEST_NO_SPARE", flag.c_str(), 1);
  // The sanitizer build wants its runtime first; the shim is the one library before it.
  setenv("ASAN_OPTIONS", (asanBefore + (asanBefore.empty() ? "" : ":") +
                          "verify_asan_link_order=0").c_str(), 1);
  HostProcess host({"model=14,id=cam"}, {"cam"}, {.captureLog = true, .fileLimit = 64});
  unsetenv("LD_PRELOAD");
  unsetenv("VIDREL_TEST_NO_SPARE");
  if (asan != nullptr) setenv("ASAN_OPTIONS", asanBefore.c_str(), 1);
  else unsetenv("ASAN_OPTIONS");
  ASSERT_TRUE(host.ready()) << host.log();
  auto served = ks::Device::open(host.socket("cam"));
  ASSERT_TRUE(served);

  // The number is taken from now on: the next connection turned away costs the reserve.
  std::ofstream(flag).put('\n');
  std::vector<ks::UniqueFd> clients;
  for (int i = 0; i < 100; ++i) clients.push_back(ks::Connect(host.socket("cam")));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ks::UniqueFd waiting = ks::Connect(host.socket("cam"));
  ASSERT_TRUE(waiting);

  // A descriptor frees up: the reserve comes back and the waiting connection is turned away
  // (the end of the stream, not a hang).
  ASSERT_EQ(unlink(flag.c_str()), 0);
  pollfd p{waiting.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, kWait), 1) << "the waiting connection was never answered\n" << host.log();
  char byte;
  EXPECT_EQ(recv(waiting.get(), &byte, 1, 0), 0);
  std::vector<std::vector<uint8_t>> ranges;
  EXPECT_EQ(served->dataRanges(0, ranges), STATUS_SUCCESS);

  // Clients leave: new ones are served again.
  clients.clear();
  waiting = ks::UniqueFd();
  NTSTATUS status = STATUS_UNSUCCESSFUL;
  for (int i = 0; i < 200 && status != STATUS_SUCCESS; ++i) {
    if (ks::Device::open(host.socket("cam"), &status)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(status, STATUS_SUCCESS);
  rmdir(folder);
}

// Start-up with a strict umask and missing parent folders, and a FIFO where the key file should
// be: the host starts, folders are private and usable, nothing blocks, SIGTERM works.
TEST(VidreldFaults, StrictUmaskMissingFoldersAndAFifoKeyFile) {
  {
    HostProcess host({"model=14,id=cam"}, {"cam"}, {.stateSubdir = "a/b/state", .umask = 0777});
    ASSERT_TRUE(host.ready());
    // Every folder the host made is 0700, the missing parents too (as root a 000 folder would
    // still work, so the modes are checked, not only the start).
    const std::string state = host.stateDir;
    for (const std::string& folder : {state, state.substr(0, state.rfind('/')),
                                      state.substr(0, state.rfind("/b/state"))}) {
      struct stat st{};
      ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
      EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
    }
    EXPECT_TRUE(host.terminateWithin(kWait));
  }
  HostProcess host({"model=14,id=cam"}, {"cam"}, {.launch = false, .captureLog = true});
  std::filesystem::create_directories(host.stateDir);
  ASSERT_EQ(mkfifo((host.stateDir + "/cam.reg").c_str(), 0600), 0);
  host.start();
  ASSERT_TRUE(host.ready()) << host.log();
  EXPECT_NE(host.log().find("not a regular file"), std::string::npos) << host.log();
  EXPECT_TRUE(host.terminateWithin(kWait));
}

}  // namespace
