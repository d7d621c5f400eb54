/*
 * The steady clock in 100-ns units, read from and sleeping on std::chrono::steady_clock.
 */
#include "driver/platform/usermode/clock.h"

#include <chrono>
#include <thread>

namespace usermode {

int64_t SteadyClock::now() const {
  const auto t = std::chrono::steady_clock::now().time_since_epoch();
  // Division truncates: 1,234 ns gives 12 units.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t).count() / 100;
}

void SteadyClock::sleep(int64_t duration) {
  if (duration > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(duration * 100));
}

}  // namespace usermode
