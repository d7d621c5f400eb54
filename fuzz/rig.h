// A started camera of each model on a virtual clock, kept for the life of the fuzzer: requests
// arrive at a device that has been through whatever the inputs before did to it.
#pragma once

#include <array>
#include <memory>

#include "driver/core/driver.h"
#include "driver/platform/usermode/camera_device.h"
#include "simcam/profiles.h"
#include "simcam/simcam.h"
#include "fuzz/input.h"

namespace fuzzing {

struct Camera {
  explicit Camera(int model)
      : camera(&clock), device(Driver(), &camera, &clock, usermode::DeviceOptions{}) {
    simcam::ApplyProfile(camera, model);
    started = NT_SUCCESS(device.start());
  }
  static DRIVER_OBJECT* Driver() {
    static DRIVER_OBJECT driver = [] {
      DRIVER_OBJECT d{};
      DriverEntry(&d, nullptr);
      return d;
    }();
    return &driver;
  }

  usermode::VirtualClock clock;
  simcam::SimCamera camera;
  usermode::CameraDevice device;
  bool started = false;
};

// The camera of model `byte % 28`, started on first use.
inline Camera& CameraOf(uint8_t byte) {
  static std::array<std::unique_ptr<Camera>, 28> cameras;
  auto& c = cameras[byte % 28];
  if (!c) c = std::make_unique<Camera>(byte % 28);
  return *c;
}

}  // namespace fuzzing
