// Settings across host processes: controls and options set through vidreld come back after the
// host restarts (values and camera registers), a damaged key file is logged and costs only its
// values, and killing the host at any moment of a start/stop loop never leaves a torn key file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "driver/platform/usermode/registry_store.h"
#include "host_process.h"
#include "ks/client.h"

namespace {

using testing_support::HostProcess;

constexpr int kWait = 10000;  // ms; a guard against a hang only

// vidrelctl with `args` against the host's folders; stdout only.
std::string VidrelctlOut(const HostProcess& host, const std::string& args, int* exitStatus = nullptr) {
  const std::string command = std::string(VIDRELCTL_PATH) + " --runtime-dir " + host.runtimeDir +
                              " --state-dir " + host.stateDir + " " + args + " 2>/dev/null";
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  char buffer[512];
  while (fgets(buffer, sizeof(buffer), p) != nullptr) out += buffer;
  const int status = pclose(p);
  if (exitStatus != nullptr) *exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

// Opens the capture pin on the first format and runs it: capture starts, apply-all runs.
bool StartCapture(ks::Device& device) {
  std::vector<std::vector<uint8_t>> ranges;
  if (device.dataRanges(0, ranges) != STATUS_SUCCESS || ranges.empty()) return false;
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  uint32_t returned = 0;
  if (device.dataIntersection(0, ranges[0].data(), static_cast<uint32_t>(ranges[0].size()), &format,
                              sizeof(format), &returned) != STATUS_SUCCESS)
    return false;
  return device.openPin(0, &format, returned) == STATUS_SUCCESS &&
         device.setState(0, KSSTATE_RUN) == STATUS_SUCCESS;
}

// Stops capture (the driver saves its settings) and closes the pin.
bool StopCapture(ks::Device& device) {
  const bool stopped = device.setState(0, KSSTATE_STOP) == STATUS_SUCCESS;
  return device.closePin(0) == STATUS_SUCCESS && stopped;
}

NTSTATUS SetControl(ks::Device& device, const GUID& set, ULONG id, LONG value, ULONG flags) {
  KSPROPERTY_VIDEOPROCAMP_S r{};
  r.Property = ks::PropertyHeader(set, id, KSPROPERTY_TYPE_SET);
  r.Value = value;
  r.Flags = flags;
  KSPROPERTY_VIDEOPROCAMP_S data = r;
  uint32_t returned = 0;
  return device.property(&r, sizeof(r), &data, sizeof(data), &returned);
}

KSPROPERTY_VIDEOPROCAMP_S GetControl(ks::Device& device, const GUID& set, ULONG id) {
  KSPROPERTY_VIDEOPROCAMP_S r{};
  r.Property = ks::PropertyHeader(set, id, KSPROPERTY_TYPE_GET);
  KSPROPERTY_VIDEOPROCAMP_S data = r;
  uint32_t returned = 0;
  EXPECT_EQ(device.property(&r, sizeof(r), &data, sizeof(data), &returned), STATUS_SUCCESS);
  return data;
}

std::unique_ptr<ks::Device> Open(HostProcess& host, const std::string& id) {
  if (!host.ready()) return nullptr;
  return ks::Device::open(host.socket(id));
}

// The first whitespace-separated words of the line of `out` that starts with `name`.
std::vector<std::string> Row(const std::string& out, const std::string& name) {
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    if (!row.empty() && row[0] == name) return row;
  }
  return {};
}

TEST(SettingsAcrossRestarts, ControlsAndOptionsComeBackWithTheirRegisters) {
  HostProcess host({"model=27,id=cam"}, {"cam"});
  {
    auto device = Open(host, "cam");
    ASSERT_TRUE(device);
    ASSERT_TRUE(StartCapture(*device));
    const GUID& procAmp = PROPSETID_VIDCAP_VIDEOPROCAMP;
    const GUID& camera = PROPSETID_VIDCAP_CAMERACONTROL;
    ASSERT_EQ(SetControl(*device, procAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, 50, 2),
              STATUS_SUCCESS);
    ASSERT_EQ(SetControl(*device, camera, KSPROPERTY_CAMERACONTROL_EXPOSURE, 200, 2),
              STATUS_SUCCESS);
    // Options by name and by number, from another client while this one captures.
    int status = -1;
    EXPECT_EQ(VidrelctlOut(host, "-d cam option set mirror 1", &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(VidrelctlOut(host, "-d cam option set 2 9", &status), "");
    EXPECT_EQ(status, 0);
    EXPECT_EQ(VidrelctlOut(host, "-d cam option set 300 1", &status), "");
    EXPECT_EQ(status, 2);  // not an option: refused before anything is sent
    ASSERT_TRUE(StopCapture(*device));
  }
  host.terminate();
  host.start();

  auto device = Open(host, "cam");
  ASSERT_TRUE(device);
  ASSERT_TRUE(StartCapture(*device));
  EXPECT_EQ(
      GetControl(*device, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS).Value,
      50);
  const auto exposure =
      GetControl(*device, PROPSETID_VIDCAP_CAMERACONTROL, KSPROPERTY_CAMERACONTROL_EXPOSURE);
  EXPECT_EQ(exposure.Value, 200);
  EXPECT_EQ(exposure.Flags, static_cast<ULONG>(KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL));

  // The camera of the new process holds them too (sensor at 0x6C, 16-bit registers, 8-bit
  // values): the mirror bit, manual exposure, and 200 as exposure lines.
  EXPECT_EQ(VidrelctlOut(host, "-d cam option get mirror"), "mirror (11): 1\n");
  EXPECT_EQ(VidrelctlOut(host, "-d cam option get 2"), "noise (2): 9\n");
  const std::string mirror = VidrelctlOut(host, "-d cam reg get 0x206c 0x3818");
  ASSERT_EQ(mirror.rfind("reg 0x206c 0x3818: ", 0), 0u) << mirror;
  EXPECT_EQ(std::stoi(mirror.substr(19)) & 0x40, 0x40) << mirror;
  EXPECT_EQ(VidrelctlOut(host, "-d cam reg get 0x206c 0x3503"), "reg 0x206c 0x3503: 1 (0x1)\n");
  EXPECT_EQ(VidrelctlOut(host, "-d cam reg get 0x206c 0x3501"), "reg 0x206c 0x3501: 6 (0x6)\n");
  EXPECT_EQ(VidrelctlOut(host, "-d cam reg get 0x206c 0x3502"), "reg 0x206c 0x3502: 64 (0x40)\n");

  // Stored beside live: the stored file is the one the first host wrote.
  int status = -1;
  const std::string table = VidrelctlOut(host, "settings cam", &status);
  EXPECT_EQ(status, 0) << table;
  EXPECT_EQ(Row(table, "Brightness"), (std::vector<std::string>{"Brightness", "50", "50"}))
      << table;
  EXPECT_EQ(Row(table, "ExposureFlag"), (std::vector<std::string>{"ExposureFlag", "0", "0"}));
  EXPECT_EQ(Row(table, "Mirror"), (std::vector<std::string>{"Mirror", "1", "1"}));
  EXPECT_EQ(Row(table, "DeNoise"), (std::vector<std::string>{"DeNoise", "9", "9"}));
  ASSERT_TRUE(StopCapture(*device));
}

// Under a umask that takes every permission the key file is still written readable by its
// owner (0600, like the folders' 0700), so the next start finds the settings.
TEST(SettingsAcrossRestarts, AStrictUmaskStillLeavesAReadableKeyFile) {
  HostProcess host({"model=27,id=cam"}, {"cam"}, {.umask = 0777});
  {
    auto device = Open(host, "cam");
    ASSERT_TRUE(device);
    ASSERT_TRUE(StartCapture(*device));
    ASSERT_EQ(SetControl(*device, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS,
                         37, 2),
              STATUS_SUCCESS);
    ASSERT_TRUE(StopCapture(*device));
  }
  struct stat st {};
  ASSERT_EQ(stat((host.stateDir + "/cam.reg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  host.terminate();
  host.start();
  auto device = Open(host, "cam");
  ASSERT_TRUE(device);
  ASSERT_TRUE(StartCapture(*device));
  EXPECT_EQ(
      GetControl(*device, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS).Value,
      37);
  ASSERT_TRUE(StopCapture(*device));
}

TEST(SettingsAcrossRestarts, ADamagedKeyFileIsLoggedAndCostsOnlyItsValues) {
  HostProcess host({"model=27,id=cam"}, {"cam"}, {.launch = false, .captureLog = true});
  std::filesystem::create_directories(host.stateDir);
  {
    std::ofstream out(host.stateDir + "/cam.reg", std::ios::binary);
    out << "[Settings]\nBrightness=dword:00000014\nGamma=dword:zz\x01\x02\nMirror=dword:0000";
  }
  host.start();
  auto device = Open(host, "cam");
  ASSERT_TRUE(device);
  ASSERT_TRUE(StartCapture(*device));
  EXPECT_EQ(
      GetControl(*device, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS).Value,
      20);
  EXPECT_EQ(GetControl(*device, PROPSETID_VIDCAP_VIDEOPROCAMP, KSPROPERTY_VIDEOPROCAMP_GAMMA).Value,
            3);  // model 27's default
  ASSERT_TRUE(StopCapture(*device));
  const std::string log = host.log();
  EXPECT_NE(log.find("vidreld: camera cam: key file " + host.stateDir + "/cam.reg: "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("truncated"), std::string::npos) << log;

  // The stop wrote a whole file again.
  usermode::RegistryStore store(host.stateDir + "/cam.reg");
  EXPECT_TRUE(store.loadProblem().empty()) << store.loadProblem();
  EXPECT_TRUE(store.get("Settings", "Mirror").has_value());
}

// Rounds of start, set, stop; now and then the host is killed at a random moment near the stop.
// After each kill the key file must be one whole save: every value present, all from one round,
// and that round the last one confirmed or the one in flight.
TEST(SettingsAcrossRestarts, KillingTheHostNeverLeavesATornKeyFile) {
  // Model 2's programs hold no waits: a round takes a few tens of milliseconds.
  HostProcess host({"model=2,id=cam,interval=10000000"}, {"cam"});
  const std::string keyFile = host.stateDir + "/cam.reg";
  std::mt19937 random(12);
  auto device = Open(host, "cam");
  ASSERT_TRUE(device);

  int confirmed = 0;  // the last round whose stop reported success
  int kills = 0;
  auto checkFile = [&](int inFlight) {
    usermode::RegistryStore store(keyFile);
    ASSERT_TRUE(store.loadProblem().empty()) << store.loadProblem();
    auto value = [&](const char* name) -> int64_t {
      const auto v = store.get("Settings", name);
      if (!v || v->data.size() != 4) return -1;
      return v->data[0] | v->data[1] << 8 | v->data[2] << 16 | int64_t{v->data[3]} << 24;
    };
    const int64_t round = value("Brightness");
    if (confirmed == 0 && round == -1) return;  // killed before the first save
    // What the file holds is where the next host starts from.
    const int found = static_cast<int>(round);
    EXPECT_TRUE(round == confirmed || round == inFlight)
        << "brightness " << round << ", confirmed " << confirmed << ", stop sent " << inFlight;
    EXPECT_EQ(value("Contrast"), round % 500) << "round " << round;
    EXPECT_EQ(value("Saturation"), round % 256) << "round " << round;
    for (const char* name : {"Sharpness", "Gamma", "Exposure", "Mirror", "Inerpolation"})
      EXPECT_NE(value(name), -1) << name;
    confirmed = found;
  };

  constexpr int kRounds = 300;
  int sent = 0;              // the last round whose stop was sent
  bool killPending = false;  // a kill was sent to the host now running
  for (int round = 1; round <= kRounds && !testing::Test::HasFatalFailure(); ++round) {
    if (!device) {
      host.start();
      device = Open(host, "cam");
      ASSERT_TRUE(device) << "round " << round;
    }
    std::thread killer;
    if (random() % 8 == 0 && !killPending) {
      const pid_t pid = host.pid();
      const int delayUs = static_cast<int>(random() % 3000);
      killPending = true;
      killer = std::thread([pid, delayUs] {
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        kill(pid, SIGKILL);
      });
    }
    bool ok = StartCapture(*device);
    const GUID& procAmp = PROPSETID_VIDCAP_VIDEOPROCAMP;
    ok = ok && SetControl(*device, procAmp, KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, round, 2) == 0;
    ok = ok && SetControl(*device, procAmp, KSPROPERTY_VIDEOPROCAMP_CONTRAST, round % 500, 2) == 0;
    ok =
        ok && SetControl(*device, procAmp, KSPROPERTY_VIDEOPROCAMP_SATURATION, round % 256, 2) == 0;
    if (ok) sent = round;
    ok = ok && StopCapture(*device);
    if (killer.joinable()) killer.join();
    if (ok) confirmed = round;
    if (!ok || !host.alive()) {
      ASSERT_TRUE(killPending) << "round " << round << " failed without a kill";
      ++kills;
      killPending = false;
      device.reset();
      host.terminate(SIGKILL);  // reaps it; it was dying already
      checkFile(sent);
    }
  }
  device.reset();
  host.terminate();
  checkFile(confirmed);
  EXPECT_GT(kills, 5);
}

}  // namespace
