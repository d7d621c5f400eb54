// The device's lock with the vidrel driver on a simulated camera whose clock holds every wait
// until the test lets it go: a get is answered while a set waits for the camera to settle, and
// everything that needs the camera (another set, a get that reads a register) comes after the
// set, so the camera sees each request whole.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/controls/reqadd.h"
#include "driver/device/models.h"
#include "simcam/profiles.h"
#include "tests/support/harness.h"

namespace {

using namespace std::chrono_literals;

// A virtual clock whose waits, while the gate is closed, last until it opens.
class GateClock : public usermode::Clock {
 public:
  int64_t now() const override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void sleep(int64_t duration) override {
    std::unique_lock lock(mutex_);
    ++sleeping_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    --sleeping_;
    if (duration > 0) now_ += duration;
  }
  void setOpen(bool open) {
    {
      std::lock_guard lock(mutex_);
      open_ = open;
    }
    changed_.notify_all();
  }
  bool someoneSleeps(std::chrono::seconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return sleeping_ > 0; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int64_t now_ = 0;
  int sleeping_ = 0;
  bool open_ = true;
};

struct GatedCamera {
  GatedCamera() : camera(&clock), device(testing_support::VidrelDriver(), &camera, &clock) {
    simcam::ApplyProfile(camera, kModelSensor1519);
  }
  GateClock clock;
  simcam::SimCamera camera;
  usermode::CameraDevice device;
};

KSPROPERTY_VIDEOPROCAMP_S ProcAmp(ULONG id, ULONG flags, LONG value = 0) {
  KSPROPERTY_VIDEOPROCAMP_S r{};
  r.Property = {PROPSETID_VIDCAP_VIDEOPROCAMP, id, flags};
  r.Value = value;
  r.Flags = KSPROPERTY_VIDEOPROCAMP_FLAGS_MANUAL;
  return r;
}

NTSTATUS Send(usermode::CameraDevice& device, KSPROPERTY_VIDEOPROCAMP_S r) {
  KSPROPERTY_VIDEOPROCAMP_S data = r;
  uint32_t returned = 0;
  return device.property(&r, sizeof(r), &data, sizeof(data), &returned);
}

NTSTATUS ReadRegister(usermode::CameraDevice& device) {
  ReqAddRecord r{};
  r.Property = {PROPSETID_VIDCAP_REQADD, KSPROPERTY_REQADD_REGISTER, KSPROPERTY_TYPE_GET};
  ReqAddRecord answer = r;
  uint32_t returned = 0;
  return device.property(&r, sizeof(r), &answer, sizeof(answer), &returned);
}

// The requests the camera saw, without their times (the gated clock stands still meanwhile).
std::vector<std::tuple<uint8_t, uint16_t, uint16_t>> Requests(const simcam::SimCamera& camera) {
  std::vector<std::tuple<uint8_t, uint16_t, uint16_t>> out;
  for (const simcam::Request& r : camera.log()) out.emplace_back(r.request, r.value, r.index);
  return out;
}

TEST(DeviceLock, AGetIsAnsweredWhileASetWaitsAndTheCameraSeesEveryRequestWhole) {
  GatedCamera gated;
  ASSERT_EQ(gated.device.start(), STATUS_SUCCESS);
  gated.camera.clearLog();

  // Brightness rewrites the camera's tone curve, then waits for it to settle.
  gated.clock.setOpen(false);
  auto set = std::async(std::launch::async, [&] {
    return Send(gated.device, ProcAmp(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_SET, 20));
  });
  ASSERT_TRUE(gated.clock.someoneSleeps(10s));

  // A get of what the driver keeps is answered now, with the value the set stored.
  auto get = std::async(std::launch::async, [&] {
    KSPROPERTY_VIDEOPROCAMP_S r = ProcAmp(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_GET);
    KSPROPERTY_VIDEOPROCAMP_S data = r;
    uint32_t returned = 0;
    const NTSTATUS status = gated.device.property(&r, sizeof(r), &data, sizeof(data), &returned);
    return std::make_pair(status, data.Value);
  });
  const bool answered = get.wait_for(10s) == std::future_status::ready;
  // Requests that need the camera: a set, and a get that reads a sensor register.
  auto register_ = std::async(std::launch::async, [&] { return ReadRegister(gated.device); });
  auto contrast = std::async(std::launch::async, [&] {
    return Send(gated.device, ProcAmp(KSPROPERTY_VIDEOPROCAMP_CONTRAST, KSPROPERTY_TYPE_SET, 30));
  });
  std::this_thread::sleep_for(50ms);  // room to come in too early, were they let in
  EXPECT_NE(register_.wait_for(0s), std::future_status::ready);
  EXPECT_NE(contrast.wait_for(0s), std::future_status::ready);
  gated.clock.setOpen(true);
  ASSERT_TRUE(answered) << "the get waited for the set";
  EXPECT_EQ(get.get(), std::make_pair(STATUS_SUCCESS, LONG{20}));
  EXPECT_EQ(set.get(), STATUS_SUCCESS);
  EXPECT_EQ(register_.get(), STATUS_SUCCESS);
  EXPECT_EQ(contrast.get(), STATUS_SUCCESS);

  // The same requests one after another gave the camera the same requests. The register get
  // goes before the contrast set when it was waiting first (a reader goes ahead of waiting
  // requests); on a slow machine it may have come in after.
  auto serially = [](bool registerFirst) {
    GatedCamera serial;
    EXPECT_EQ(serial.device.start(), STATUS_SUCCESS);
    serial.camera.clearLog();
    Send(serial.device, ProcAmp(KSPROPERTY_VIDEOPROCAMP_BRIGHTNESS, KSPROPERTY_TYPE_SET, 20));
    if (registerFirst) ReadRegister(serial.device);
    Send(serial.device, ProcAmp(KSPROPERTY_VIDEOPROCAMP_CONTRAST, KSPROPERTY_TYPE_SET, 30));
    if (!registerFirst) ReadRegister(serial.device);
    return Requests(serial.camera);
  };
  const auto seen = Requests(gated.camera);
  EXPECT_TRUE(seen == serially(true) || seen == serially(false));
}

// A client that sends gets as fast as they are answered does not keep a set waiting: readers go
// ahead of a waiting request a few at a time, then it has its turn.
TEST(DeviceLock, ReadersPassAWaitingRequestAFewAtATime) {
  usermode::DeviceLock lock;
  std::string order;  // written by whoever holds the device
  auto until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 10000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    return done();
  };
  lock.lockForRead();
  std::thread set([&] {
    lock.lock();
    order += 'S';
    lock.unlock();
  });
  ASSERT_TRUE(until([&] { return lock.requestsWaiting() == 1; }));
  constexpr int kGets = usermode::DeviceLock::kReaderPasses + 3;
  std::vector<std::thread> gets;
  for (int i = 0; i < kGets; ++i)
    gets.emplace_back([&] {
      lock.lockForRead();
      order += 'G';
      lock.unlockRead();
    });
  ASSERT_TRUE(until([&] { return lock.readersWaiting() == kGets; }));
  lock.unlockRead();
  set.join();
  for (auto& g : gets) g.join();
  EXPECT_EQ(order, std::string(usermode::DeviceLock::kReaderPasses, 'G') + 'S' +
                       std::string(kGets - usermode::DeviceLock::kReaderPasses, 'G'));
}

}  // namespace
