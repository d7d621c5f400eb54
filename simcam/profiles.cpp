#include "simcam/profiles.h"

#include <array>
#include <cassert>

#include "simcam/raw_output.h"
#include "simcam/sensor_response.h"

namespace simcam {
namespace {

// Bus addresses of the parts.
constexpr uint8_t kDecoder = 74;
constexpr uint8_t kBridgeDecoder = 25;

DeviceProfile Reg8Device(uint8_t address, std::map<uint8_t, uint8_t> regs) {
  DeviceProfile d;
  d.address = address;
  d.reg8 = std::move(regs);
  return d;
}

DeviceProfile Reg16Device(uint8_t address, uint16_t id, bool hasMcu = false) {
  DeviceProfile d;
  d.address = address;
  d.reg16[0x00] = id;
  d.hasMcu = hasMcu;
  return d;
}

DeviceProfile Wide16Device(uint8_t address, uint16_t reg, uint16_t id) {
  DeviceProfile d;
  d.address = address;
  d.wide16[reg] = id;
  d.readOnlyWide = {reg};
  return d;
}

DeviceProfile Wide8Device(uint8_t address, uint8_t id, uint8_t revision) {
  DeviceProfile d;
  d.address = address;
  d.wide8[0x300A] = id;
  d.wide8[0x300B] = revision;
  d.readOnlyWide = {0x300A, 0x300B};
  return d;
}

// A camera of the bridge identifier family: the decoder behind the bridge answers 0x20 and the
// bridge names the model in the high byte of its identification word.
ModelProfile BridgeFamily(int model) {
  ModelProfile p{model, "bridge decoder", {Reg8Device(kBridgeDecoder, {{0x00, 0x20}})}, 0};
  p.bridgeId = static_cast<uint16_t>(model << 8 | 0x01);
  return p;
}

// The sensor at address 96 with product and version registers 0x0A and 0x0B.
ModelProfile Sensor96(int model, uint8_t product, uint8_t version) {
  return {model, "sensor at 96", {Reg8Device(96, {{0x0A, product}, {0x0B, version}})}, 0};
}

std::array<ModelProfile, kModelProfiles> BuildProfiles() {
  return {{
      BridgeFamily(0),
      // The status register reports a locked signal (bit 7) until a test drops it.
      {1, "analogue video decoder", {Reg8Device(kDecoder, {{0x00, 0x11}, {0x1F, 0x80}})}, 0},
      {2, "sensor at 66", {Reg8Device(66, {{0x2F, 0x44}})}, 0},
      Sensor96(3, 0x96, 0xC2),
      Sensor96(4, 0x96, 0x41),
      Sensor96(5, 0x36, 0x10),
      Sensor96(6, 0x36, 0x20),
      BridgeFamily(7),
      Sensor96(8, 0x96, 0xB1),
      Sensor96(9, 0x56, 0x11),
      Sensor96(10, 0x56, 0x21),
      BridgeFamily(11),
      BridgeFamily(12),
      {13, "sensor at 186", {Reg16Device(186, 0x1621)}, 0},
      // Identifies on page 0, which the second probe at 186 selects.
      {14, "sensor with microcontroller", {Reg16Device(186, 0x1519, true)}, 0},
      {15, "sensor at 186", {Reg16Device(186, 0x1801)}, 0},
      BridgeFamily(16),
      BridgeFamily(17),
      {18, "sensor at 236", {Reg8Device(236, {{0x00, 0x31}, {0x01, 0x30}})}, 0},
      {19, "sensor at 32", {Wide16Device(32, 0x3000, 0x2C01)}, 0},
      {20, "sensor at 186", {Reg16Device(186, 0x129E)}, 0},
      {21, "sensor at 108", {Wide8Device(108, 0x88, 0x10)}, 0},
      {22, "sensor at 120", {Wide16Device(120, 0x300A, 0x5642)}, 0},
      {23, "sensor at 109", {Wide16Device(109, 0x300A, 0x5651)}, 0},
      {24, "sensor at 32", {Wide16Device(32, 0x3000, 0x2400)}, 0},
      BridgeFamily(25),
      {26, "sensor at 185", {Reg8Device(185, {{0x80, 0x51}, {0x81, 0x46}})}, 0},
      {27, "sensor at 108", {Wide8Device(108, 0x27, 0x10)}, 0},
  }};
}

}  // namespace

const ModelProfile& Profile(int model) {
  static const std::array<ModelProfile, kModelProfiles> profiles = BuildProfiles();
  assert(model >= 0 && model < kModelProfiles);
  return profiles[static_cast<size_t>(model)];
}

void ApplyProfile(SimCamera& camera, const ModelProfile& profile) {
  for (const DeviceProfile& d : profile.devices) {
    BusDevice& device = camera.addDevice(d.address);
    device.hasMcu = d.hasMcu;
    device.readOnlyWide = d.readOnlyWide;
    for (const auto& [reg, value] : d.reg8) device.reg8[reg] = value;
    for (const auto& [reg, value] : d.reg16) device.reg16[reg] = value;
    for (const auto& [reg, value] : d.wide8) device.wide8[reg] = value;
    for (const auto& [reg, value] : d.wide16) device.wide16[reg] = value;
  }
  camera.setBridgeId(profile.bridgeId);
  // The model's own raw output, answering its control registers; models without one keep the
  // camera's test pattern.
  camera.setFrameGenerator(
      WithSensorResponse(camera, profile.model, MakeRawOutput(camera, profile.model)));
}

}  // namespace simcam
