// Time for the user-mode platform, in 100-ns units. Every delay of the driver and every frame
// time of a camera goes through a Clock: the steady clock in a service, the virtual clock in
// tests, where waiting advances time without sleeping.
#pragma once

#include <atomic>
#include <cstdint>

namespace usermode {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now() const = 0;
  virtual void sleep(int64_t duration) = 0;
};

class SteadyClock : public Clock {
 public:
  int64_t now() const override;
  void sleep(int64_t duration) override;
};

class VirtualClock : public Clock {
 public:
  int64_t now() const override { return now_.load(); }
  void sleep(int64_t duration) override {
    if (duration > 0) now_.fetch_add(duration);
  }
  void advance(int64_t duration) { sleep(duration); }

 private:
  std::atomic<int64_t> now_{0};
};

// 100-ns units.
constexpr int64_t kMillisecond = 10000;
constexpr int64_t kSecond = 10000000;

}  // namespace usermode
