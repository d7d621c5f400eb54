// The simulated camera: the USB bridge and the devices on its register bus, as a CameraBus.
//
// The bridge answers the vendor requests of the real one: its own registers (0 selects the bus
// address, 2 releases the bus, 15 is run control), the identification word, the status byte,
// and the register requests of the four access widths, which reach the device at the selected
// bus address. Each device has one register file per access width, so what is written reads
// back; a device with a microcontroller serves its variables through registers 0xF0 (page),
// 0xC6 (variable address) and 0xC8 (data) on page 1.
//
// Every control request is logged with its time on the clock. Faults: fail the Nth request or
// every request a filter matches, a device that stops answering, refused alternate settings,
// and unplugging. Raw frames come from a generator, one per frame interval of the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "driver/platform/usermode/camera_bus.h"
#include "driver/platform/usermode/clock.h"

namespace simcam {

// One device on the bridge's register bus.
struct BusDevice {
  bool answering = true;        // a silent device fails every request addressed to it
  bool hasMcu = false;          // serves microcontroller variables on page 1
  std::map<uint8_t, uint8_t> reg8;     // 8-bit register, 8-bit value (requests 0x02/0x03)
  std::map<uint8_t, uint16_t> reg16;   // 8-bit register, 16-bit value (0x22/0x23)
  std::map<uint16_t, uint8_t> wide8;   // 16-bit register, 8-bit value (0x32/0x33)
  std::map<uint16_t, uint16_t> wide16; // 16-bit register, 16-bit value (0x42/0x43)
  std::map<uint16_t, uint16_t> mcuVars;  // by variable address without the width bit
  uint16_t mcuAddress = 0;
  std::set<uint16_t> readOnlyWide;     // 16-bit-numbered registers that ignore writes (IDs)
};

struct Request {
  int64_t time = 0;  // clock time, 100-ns units
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint32_t length = 0;         // bytes asked for (in requests)
  std::vector<uint8_t> data;   // bytes answered (in requests)
  NTSTATUS status = STATUS_SUCCESS;
  uint8_t busAddress = 0;      // device selected when the request arrived

  bool operator==(const Request&) const = default;
};

// Fills `buffer` with raw frame number `frame`; returns the bytes produced (at most `length`).
using FrameGenerator = std::function<uint32_t(uint8_t* buffer, uint32_t length, uint64_t frame)>;

class SimCamera : public usermode::CameraBus {
 public:
  explicit SimCamera(usermode::Clock* clock);

  // ---- The camera's make-up.
  BusDevice& addDevice(uint8_t address);
  BusDevice* device(uint8_t address);
  void setBridgeId(uint16_t id);
  void setBridgeStatus(uint8_t status);
  void setBridgeRegister(uint8_t reg, uint8_t value);
  uint8_t bridgeRegister(uint8_t reg) const;
  uint8_t selectedAddress() const;
  bool streaming() const;  // run control last written 31
  void setPacketSize(uint8_t alternateSetting, uint16_t maxPacketSize);
  // The alternate settings with their maximum packet sizes; setting 0 is always there.
  std::map<uint8_t, uint16_t> packetSizes() const;
  void setFrameInterval(int64_t interval);  // 100-ns units
  void setFrameGenerator(FrameGenerator generator);

  // ---- Faults.
  // Request number `n` (1-based, counted over the whole life of the camera) fails with `status`.
  void failRequest(uint64_t n, NTSTATUS status = STATUS_DEVICE_DATA_ERROR);
  // Every request for which `match` is true fails with `status`; an empty function clears it.
  void failMatching(std::function<bool(const Request&)> match,
                    NTSTATUS status = STATUS_DEVICE_DATA_ERROR);
  void refuseAlternateSetting(uint8_t setting);
  // Every device on the register bus stops answering.
  void silenceDevices();
  // Register reads from the bus devices answer garbage (their identification included).
  void garbleReads();
  void unplug();
  void plug();
  bool plugged() const;

  // ---- What happened.
  std::vector<Request> log() const;
  void clearLog();
  uint64_t requestCount() const;
  std::vector<uint8_t> alternateSettings() const;  // settings asked for, in order
  uint64_t framesDelivered() const;

  // ---- CameraBus.
  NTSTATUS controlRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                          uint8_t* data, uint32_t* length) override;
  NTSTATUS selectAlternateSetting(uint8_t setting, uint16_t* maxPacketSize) override;
  NTSTATUS readRawFrame(uint8_t* buffer, uint32_t length, uint32_t* received) override;

 private:
  NTSTATUS serve(Request& r, uint8_t* data);
  NTSTATUS serveDevice(Request& r, uint8_t* data);
  BusDevice* selected();

  usermode::Clock* clock_;
  mutable std::mutex mutex_;
  std::map<uint8_t, BusDevice> devices_;
  std::map<uint8_t, uint8_t> bridge_;
  uint16_t bridgeId_ = 0;
  uint8_t bridgeStatus_ = 0;
  std::map<uint8_t, uint16_t> packetSizes_;
  std::set<uint8_t> refusedSettings_;
  int64_t frameInterval_ = 333333;
  int64_t nextFrame_ = -1;  // clock time the next frame is due; -1: not streaming
  FrameGenerator generator_;
  uint64_t frames_ = 0;

  std::map<uint64_t, NTSTATUS> failAt_;
  std::function<bool(const Request&)> failMatch_;
  NTSTATUS failMatchStatus_ = STATUS_DEVICE_DATA_ERROR;
  bool plugged_ = true;
  bool garbled_ = false;

  uint64_t requests_ = 0;
  std::vector<Request> log_;
  std::vector<uint8_t> settings_;
};

}  // namespace simcam
