// Faults a person or a test can give a simulated camera, from its description
// ("fault=unplug-at-request:40") or at run time through the control socket ("vidrelctl fault").
//
//   fail-request:N[:STATUS]  the camera's Nth request from now fails (STATUS in hex, default
//                            0xC000009C, a device data error)
//   unplug-at-request:N      the Nth request from now finds the camera gone: it is unplugged
//                            there, in the middle of whatever program or control set sent it
//   silent                   the devices on the camera's register bus stop answering
//   garbage-id               register reads of the bus devices (their identification
//                            included) answer garbage
//   refuse-alternate:S       the bridge refuses alternate setting S
//
// A fault lives as long as the camera it was given to: a replug brings a sound camera.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "driver/platform/ntstatus.h"
#include "simcam/simcam.h"

namespace vidreld {

struct Fault {
  enum class Kind { FailRequest, UnplugAtRequest, Silent, GarbageId, RefuseAlternate };
  Kind kind = Kind::FailRequest;
  uint64_t count = 0;  // the request, counted from when the fault is given (1: the next one)
  NTSTATUS status = STATUS_DEVICE_DATA_ERROR;
  uint8_t setting = 0;
};

// False with `error` set when `faultText` is not one of the forms above.
bool ParseFault(const std::string& faultText, Fault& out, std::string& error);

// Gives `camera` the fault. `unplug` is called (from the camera's request path, with the
// camera's lock held: it must only hand the unplug on) when an unplug fault is reached.
void ApplyFault(simcam::SimCamera& camera, const Fault& fault, std::function<void()> unplug);

}  // namespace vidreld
