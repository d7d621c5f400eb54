// vidreld across processes: listing, negotiation, streaming into shared memory, the capture pin
// held by one client, unplug/replug, and shutdown on SIGTERM.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>

#include "driver/platform/usermode/registry_store.h"
#include "host_process.h"
#include "ks/client.h"

namespace {

using testing_support::HostProcess;
using testing_support::StartStreaming;

constexpr int kWait = 10000;  // ms; only a guard against a hang, never a pass/fail timing

TEST(VidreldHost, ListsNegotiatesAndStreamsPicturesIntoSharedMemory) {
  HostProcess host({"model=27,id=bayer", "model=14,id=mjpg,name=\"Desk Camera\""}, {"bayer", "mjpg"});
  ASSERT_TRUE(host.ready());

  // The folder and the sockets are private.
  struct stat st{};
  ASSERT_EQ(stat(host.runtimeDir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(host.socket("mjpg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const auto cameras = ks::ListCameras(host.runtimeDir);
  ASSERT_EQ(cameras.size(), 2u);
  EXPECT_EQ(cameras[0].info.deviceId, "bayer");
  EXPECT_EQ(cameras[0].info.model, 27u);
  EXPECT_EQ(cameras[1].info.deviceId, "mjpg");
  EXPECT_EQ(cameras[1].info.friendlyName, "Desk Camera");
  EXPECT_EQ(cameras[1].info.displayName, "vidrel:mjpg");
  EXPECT_EQ(cameras[1].info.model, 14u);
  EXPECT_EQ(cameras[1].info.streamCount, 1u);

  // The MJPG/UYVY camera's first format is UYVY, which the driver passes through as the camera
  // sends it.
  auto device = ks::Device::open(cameras[1].socketPath);
  ASSERT_TRUE(device);
  const uint32_t size = StartStreaming(*device);
  ASSERT_GT(size, 0u);

  std::vector<uint8_t> first;
  uint64_t lastNumber = 0;
  for (int n = 0; n < 6; ++n) {
    ks::Completion c;
    ASSERT_TRUE(device->waitFrame(c, kWait)) << "frame " << n;
    ASSERT_EQ(c.status, STATUS_SUCCESS) << ks::StatusName(c.status);
    EXPECT_GT(c.bytesReturned, 0u);
    EXPECT_LE(c.bytesReturned, size);
    if (n > 0) {
      EXPECT_GT(c.frameNumber, lastNumber);
    }
    lastNumber = c.frameNumber;
    const uint8_t* picture = device->buffer(0, c.index)->data();
    if (n == 0) {
      first.assign(picture, picture + c.bytesReturned);
      EXPECT_TRUE(std::any_of(first.begin(), first.end(), [](uint8_t b) { return b != 0; }))
          << "the picture is black";
    } else if (n == 5) {
      // The scene moves: a later picture differs from the first.
      EXPECT_FALSE(std::equal(first.begin(), first.end(), picture));
    }
    ASSERT_EQ(device->queueBuffer(0, c.index), STATUS_SUCCESS);
  }
  EXPECT_EQ(device->setState(0, KSSTATE_STOP), STATUS_SUCCESS);
  EXPECT_EQ(device->closePin(0), STATUS_SUCCESS);
}

TEST(VidreldHost, OneClientHoldsThePinOthersStillReachProperties) {
  HostProcess host({"model=14,id=cam"}, {"cam"});
  ASSERT_TRUE(host.ready());
  auto first = ks::Device::open(host.socket("cam"));
  auto second = ks::Device::open(host.socket("cam"));
  ASSERT_TRUE(first && second);
  ASSERT_GT(StartStreaming(*first), 0u);

  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  std::vector<std::vector<uint8_t>> ranges;
  ASSERT_EQ(second->dataRanges(0, ranges), STATUS_SUCCESS);
  uint32_t returned = 0;
  ASSERT_EQ(second->dataIntersection(0, ranges[0].data(), static_cast<uint32_t>(ranges[0].size()),
                                     &format, sizeof(format), &returned),
            STATUS_SUCCESS);
  EXPECT_EQ(second->openPin(0, &format, returned), STATUS_DEVICE_BUSY);
  // The pin it does not hold is not its to drive.
  EXPECT_EQ(second->setState(0, KSSTATE_STOP), STATUS_INVALID_DEVICE_STATE);

  // Property requests go on while the first client streams: basic support of a VideoProcAmp
  // control gets the driver's own answer.
  KSPROPERTY request = ks::PropertyHeader(PROPSETID_VIDCAP_VIDEOPROCAMP, 0, KSPROPERTY_TYPE_BASICSUPPORT);
  uint8_t answer[256];
  uint32_t answered = 0;
  const NTSTATUS status = second->property(&request, sizeof(request), answer, sizeof(answer), &answered);
  EXPECT_NE(status, STATUS_DEVICE_BUSY);
  EXPECT_NE(status, ks::kStatusConnectionLost);
  ks::Completion c;
  EXPECT_TRUE(first->waitFrame(c, kWait));

  // Once the holder lets go, the pin is free.
  ASSERT_EQ(first->closePin(0), STATUS_SUCCESS);
  EXPECT_EQ(second->openPin(0, &format, returned), STATUS_SUCCESS);
}

// A successful set reaches the camera's other clients as PropertyChanged (the header as sent
// and the value), never the setter; a refused set and a get reach nobody.
TEST(VidreldHost, OtherClientsFollowAControlSet) {
  HostProcess host({"model=27,id=cam"}, {"cam"});
  ASSERT_TRUE(host.ready());
  auto setter = ks::Device::open(host.socket("cam"));
  auto follower = ks::Device::open(host.socket("cam"));
  ASSERT_TRUE(setter && follower);
  struct Seen {
    GUID set;
    ULONG id;
    ULONG flags;
    std::vector<uint8_t> data;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Seen> followerSaw;
  int setterSaw = 0;
  follower->onPropertyChanged([&](const KSPROPERTY& p, std::span<const uint8_t> data) {
    std::lock_guard lock(mutex);
    followerSaw.push_back({p.Set, p.Id, p.Flags, {data.begin(), data.end()}});
    changed.notify_all();
  });
  setter->onPropertyChanged([&](const KSPROPERTY&, std::span<const uint8_t>) {
    std::lock_guard lock(mutex);
    ++setterSaw;
  });

  auto property = [&](ULONG flags, LONG value) {
    KSPROPERTY_VIDEOPROCAMP_S r{};
    r.Property = ks::PropertyHeader(PROPSETID_VIDCAP_VIDEOPROCAMP,
                                    KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, flags);
    r.Value = value;
    r.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
    KSPROPERTY_VIDEOPROCAMP_S data = r;
    uint32_t returned = 0;
    return setter->property(&r, sizeof(r), &data, sizeof(data), &returned);
  };
  EXPECT_EQ(property(KSPROPERTY_TYPE_SET, 100000), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(property(KSPROPERTY_TYPE_GET, 0), STATUS_SUCCESS);
  ASSERT_EQ(property(KSPROPERTY_TYPE_SET, 23), STATUS_SUCCESS);
  {
    // An event for the setter would have come before its reply.
    std::lock_guard lock(mutex);
    EXPECT_EQ(setterSaw, 0);
  }
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, std::chrono::milliseconds(kWait),
                               [&] { return !followerSaw.empty(); }));
  ASSERT_EQ(followerSaw.size(), 1u) << "only the successful set";
  const Seen& seen = followerSaw[0];
  EXPECT_EQ(memcmp(&seen.set, &PROPSETID_VIDCAP_VIDEOPROCAMP, sizeof(GUID)), 0);
  EXPECT_EQ(seen.id, static_cast<ULONG>(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS));
  EXPECT_EQ(seen.flags, static_cast<ULONG>(KSPROPERTY_TYPE_SET));
  KSPROPERTY_VIDEOPROCAMP_S value{};
  ASSERT_EQ(seen.data.size(), sizeof(value));
  memcpy(&value, seen.data.data(), sizeof(value));
  EXPECT_EQ(value.Value, 23);
  EXPECT_EQ(value.Flags, static_cast<ULONG>(KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL));
}

TEST(VidreldHost, UnplugWhileStreamingReachesTheClientAndReplugKeepsTheId) {
  HostProcess host({"model=14,id=cam"}, {"cam"});
  ASSERT_TRUE(host.ready());
  auto device = ks::Device::open(host.socket("cam"));
  ASSERT_TRUE(device);
  ASSERT_GT(StartStreaming(*device), 0u);
  ks::Completion c;
  ASSERT_TRUE(device->waitFrame(c, kWait));
  ASSERT_EQ(device->queueBuffer(0, c.index), STATUS_SUCCESS);

  auto control = ks::Control::open(host.runtimeDir);
  ASSERT_TRUE(control);
  const auto before = std::chrono::steady_clock::now();
  std::thread unplug([&] { EXPECT_EQ(control->unplug("cam"), STATUS_SUCCESS); });
  ASSERT_TRUE(device->waitRemoved(kWait));
  const auto latency = std::chrono::steady_clock::now() - before;
  unplug.join();
  RecordProperty("removal_event_us",
                 std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(latency).count()));

  // The buffers still queued come back with the removal; new requests get it too.
  bool sawRemoved = false;
  while (device->waitFrame(c, 2000))
    if (c.status == STATUS_DEVICE_REMOVED) sawRemoved = true;
  EXPECT_TRUE(sawRemoved);
  EXPECT_EQ(device->queueBuffer(0, 0), STATUS_DEVICE_REMOVED);
  EXPECT_TRUE(ks::ListCameras(host.runtimeDir).empty());
  std::vector<ks::Slot> slots;
  ASSERT_EQ(control->list(slots), STATUS_SUCCESS);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_FALSE(slots[0].plugged);
  EXPECT_EQ(control->unplug("cam"), STATUS_INVALID_DEVICE_STATE);
  EXPECT_EQ(control->unplug("nobody"), STATUS_NO_SUCH_DEVICE);

  ASSERT_EQ(control->plug("cam"), STATUS_SUCCESS);
  const auto cameras = ks::ListCameras(host.runtimeDir);
  ASSERT_EQ(cameras.size(), 1u);
  EXPECT_EQ(cameras[0].info.deviceId, "cam");
  auto again = ks::Device::open(cameras[0].socketPath);
  ASSERT_TRUE(again);
  ASSERT_GT(StartStreaming(*again), 0u);
  ASSERT_TRUE(again->waitFrame(c, kWait));
  EXPECT_EQ(c.status, STATUS_SUCCESS);
}

TEST(VidreldHost, SigtermWhileStreamingExitsCleanlyWithACompleteSettingsFile) {
  HostProcess host({"model=14,id=cam"}, {"cam"});
  ASSERT_TRUE(host.ready());
  const std::string keyFile = host.stateDir + "/cam.reg";
  auto device = ks::Device::open(host.socket("cam"));
  ASSERT_TRUE(device);
  ASSERT_GT(StartStreaming(*device), 0u);
  ks::Completion c;
  ASSERT_TRUE(device->waitFrame(c, kWait));

  const int status = host.terminate(SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << "vidreld ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(std::filesystem::exists(host.socket("cam")));

  // The stop saved the driver's settings: the key file is whole (no leftover temporary file,
  // and what it holds reads back).
  for (const auto& entry : std::filesystem::directory_iterator(host.stateDir))
    EXPECT_EQ(entry.path().extension(), ".reg") << entry.path();
  ASSERT_TRUE(std::filesystem::exists(keyFile));
  usermode::RegistryStore store(keyFile);
  for (const char* name : {"Brightness", "Gamma", "Pan", "Tilt", "AGain", "Mirror"})
    EXPECT_TRUE(store.get("Settings", name).has_value()) << name;
  const auto gamma = store.get("Settings", "Gamma");
  ASSERT_TRUE(gamma.has_value());
  EXPECT_EQ(gamma->data, (std::vector<uint8_t>{3, 0, 0, 0}));  // model 14's default
}

}  // namespace
