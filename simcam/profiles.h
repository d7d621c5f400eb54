// Camera models as the simulated camera plays them: per model, the devices on the bridge's
// register bus with the identification values detection reads, and the bridge identification
// word. Each profile is plain data; a model's register behaviour and raw output belong here too.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "simcam/simcam.h"

namespace simcam {

// One device on the register bus and the register values it starts with.
struct DeviceProfile {
  uint8_t address = 0;
  std::map<uint8_t, uint8_t> reg8;
  std::map<uint8_t, uint16_t> reg16;
  std::map<uint16_t, uint8_t> wide8;
  std::map<uint16_t, uint16_t> wide16;
  std::set<uint16_t> readOnlyWide;  // identification registers: writes are ignored
  bool hasMcu = false;
};

struct ModelProfile {
  int model = 0;
  const char* part = "";  // what sits behind the bridge, for messages
  std::vector<DeviceProfile> devices;
  uint16_t bridgeId = 0;  // identification word (high byte: the family's identifier)
};

constexpr int kModelProfiles = 28;

// The profile of `model` (0 to 27).
const ModelProfile& Profile(int model);

// Adds the profile's devices and bridge identification to `camera` and makes it deliver the
// model's raw output (raw_output.h).
void ApplyProfile(SimCamera& camera, const ModelProfile& profile);
inline void ApplyProfile(SimCamera& camera, int model) {
  ApplyProfile(camera, Profile(model));
}

}  // namespace simcam
