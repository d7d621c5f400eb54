// Shared pieces of the register-program tests: a started camera of a model, and the request log
// reduced to what a program sends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "driver/camera/camera.h"
#include "driver/device/vendor.h"
#include "simcam/profiles.h"
#include "tests/support/harness.h"

namespace programs_test {

using testing_support::Rig;

// Detection and the initialization program have run; the log is cleared.
inline void StartAs(Rig& rig, int model) {
  simcam::ApplyProfile(rig.camera, model);
  ASSERT_EQ(rig.device.start(), STATUS_SUCCESS) << "model " << model;
  ASSERT_EQ(rig.ctx()->Model, ULONG(model));
  rig.camera.clearLog();
}

inline bool IsRegisterWrite(uint8_t request) {
  return request == kReqWriteReg8 || request == kReqWriteReg16 || request == kReqWriteWideReg8 ||
         request == kReqWriteWideReg16;
}
inline bool IsRegisterRead(uint8_t request) {
  return request == kReqReadReg8 || request == kReqReadReg16 || request == kReqReadWideReg8 ||
         request == kReqReadWideReg16;
}

// One request as a program sees it: a write of `value` to `reg`, a read of `reg`, or a bridge
// request; `time` in milliseconds on the virtual clock from the first request.
struct Sent {
  uint8_t request;
  uint16_t reg;
  uint16_t value;
  int64_t timeMs;
  bool operator==(const Sent&) const = default;
};

inline std::vector<Sent> SentSince(const std::vector<simcam::Request>& log, int64_t start) {
  std::vector<Sent> out;
  for (const simcam::Request& r : log)
    out.push_back({r.request, r.index, r.value, (r.time - start) / usermode::kMillisecond});
  return out;
}

inline std::string Describe(const std::vector<Sent>& list) {
  std::ostringstream s;
  for (size_t i = 0; i < list.size(); ++i)
    s << i << ": req 0x" << std::hex << int(list[i].request) << " reg 0x" << list[i].reg
      << " value 0x" << list[i].value << std::dec << " at " << list[i].timeMs << " ms\n";
  return s.str();
}

// Register writes only, as (request, register, value).
struct Write {
  uint8_t request;
  uint16_t reg;
  uint16_t value;
  bool operator==(const Write&) const = default;
};

inline std::vector<Write> Writes(const std::vector<simcam::Request>& log) {
  std::vector<Write> out;
  for (const simcam::Request& r : log)
    if (IsRegisterWrite(r.request)) out.push_back({r.request, r.index, r.value});
  return out;
}

}  // namespace programs_test
