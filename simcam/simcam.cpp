/*
 * Serves the simulated bridge behind the CameraBus calls. Every public method takes mutex_, and
 * the private serve(), serveDevice() and selected() run only under controlRequest(), which holds
 * it. controlRequest() logs and counts each request and runs the fault checks. serve() then
 * answers bridge requests and hands register requests to serveDevice() for the device at the
 * address in bridge register 0. readRawFrame() paces frames on the clock and fills them from the
 * generator, which is DefaultFrame unless one is set.
 */
#include "simcam/simcam.h"

#include <algorithm>
#include <cstring>

namespace simcam {

namespace {

// Vendor request codes the bridge serves.
enum : uint8_t {
  kWriteBridge = 0x0A,
  kReadBridge = 0x0B,
  // In device register requests, bit 0 is set for reads and clear for writes (serveDevice checks
  // this), and the high nibble chooses the access width.
  kWriteReg8 = 0x02,
  kReadReg8 = 0x03,
  kWriteReg16 = 0x22,
  kReadReg16 = 0x23,
  kWriteWide8 = 0x32,
  kReadWide8 = 0x33,
  kWriteWide16 = 0x42,
  kReadWide16 = 0x43,
  kReadBridgeId = 0x81,
  kBridgeMode = 0x06,
  kBridgeStatus = 0x09,
  kBridgeOutput = 0x16,
};

constexpr uint8_t kRegBusAddress = 0;
constexpr uint8_t kRegRunControl = 15;
// Run control holds this value while streaming; any other value makes readRawFrame time out.
constexpr uint8_t kRunStart = 31;
constexpr uint8_t kRegPage = 0xF0;
constexpr uint8_t kRegMcuAddress = 0xC6;
constexpr uint8_t kRegMcuData = 0xC8;

// `data` is controlRequest's two-byte scratch buffer; the answer goes both there and into the log
// entry.
void Answer8(Request& r, uint8_t* data, uint8_t v) {
  r.data = {v};
  data[0] = v;
}

// Low byte first: 0x1234 answers 34 12, or only 34 when one byte was asked for.
void Answer16(Request& r, uint8_t* data, uint16_t v, uint32_t length) {
  r.data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  data[0] = r.data[0];
  if (length >= 2) data[1] = r.data[1];
  if (length < 2) r.data.resize(1);
}

// Byte i of frame f is (i + f) mod 256, so each frame's pattern is shifted by one, and it fills
// all of `length`.
uint32_t DefaultFrame(uint8_t* buffer, uint32_t length, uint64_t frame) {
  for (uint32_t i = 0; i < length; ++i) buffer[i] = static_cast<uint8_t>(i + frame);
  return length;
}

}  // namespace

SimCamera::SimCamera(usermode::Clock* clock) : clock_(clock), generator_(DefaultFrame) {}

BusDevice& SimCamera::addDevice(uint8_t address) {
  std::lock_guard lock(mutex_);
  // operator[] creates the device on first use and returns the existing one after that. No method
  // erases devices, so the reference stays valid for the camera's life.
  return devices_[address];
}

BusDevice* SimCamera::device(uint8_t address) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(address);
  return it == devices_.end() ? nullptr : &it->second;
}

void SimCamera::setBridgeId(uint16_t id) {
  std::lock_guard lock(mutex_);
  bridgeId_ = id;
}

void SimCamera::setBridgeStatus(uint8_t status) {
  std::lock_guard lock(mutex_);
  bridgeStatus_ = status;
}

void SimCamera::setBridgeRegister(uint8_t reg, uint8_t value) {
  std::lock_guard lock(mutex_);
  bridge_[reg] = value;
}

uint8_t SimCamera::bridgeRegister(uint8_t reg) const {
  std::lock_guard lock(mutex_);
  auto it = bridge_.find(reg);
  return it == bridge_.end() ? 0 : it->second;
}

uint8_t SimCamera::selectedAddress() const { return bridgeRegister(kRegBusAddress); }

bool SimCamera::streaming() const { return bridgeRegister(kRegRunControl) == kRunStart; }

void SimCamera::setPacketSize(uint8_t alternateSetting, uint16_t maxPacketSize) {
  std::lock_guard lock(mutex_);
  packetSizes_[alternateSetting] = maxPacketSize;
}

std::map<uint8_t, uint16_t> SimCamera::packetSizes() const {
  std::lock_guard lock(mutex_);
  std::map<uint8_t, uint16_t> sizes = packetSizes_;
  // emplace leaves a packet size already set for setting 0 as it is.
  sizes.emplace(0, 512);  // what selectAlternateSetting reports for a setting not set
  return sizes;
}

void SimCamera::setFrameInterval(int64_t interval) {
  std::lock_guard lock(mutex_);
  frameInterval_ = interval;
  nextFrame_ = -1;
}

void SimCamera::setFrameGenerator(FrameGenerator generator) {
  std::lock_guard lock(mutex_);
  generator_ = generator ? std::move(generator) : FrameGenerator(DefaultFrame);
}

void SimCamera::failRequest(uint64_t n, NTSTATUS status) {
  std::lock_guard lock(mutex_);
  // n is compared against requests_ after it is incremented, so n = 1 is the first request, and
  // failed requests count too.
  failAt_[n] = status;
}

void SimCamera::failMatching(std::function<bool(const Request&)> match, NTSTATUS status) {
  std::lock_guard lock(mutex_);
  failMatch_ = std::move(match);
  failMatchStatus_ = status;
}

void SimCamera::refuseAlternateSetting(uint8_t setting) {
  std::lock_guard lock(mutex_);
  refusedSettings_.insert(setting);
}

void SimCamera::garbleReads() {
  std::lock_guard lock(mutex_);
  garbled_ = true;
}

void SimCamera::silenceDevices() {
  std::lock_guard lock(mutex_);
  for (auto& [address, device] : devices_) device.answering = false;
}

void SimCamera::unplug() {
  std::lock_guard lock(mutex_);
  plugged_ = false;
}

void SimCamera::plug() {
  std::lock_guard lock(mutex_);
  plugged_ = true;
}

bool SimCamera::plugged() const {
  std::lock_guard lock(mutex_);
  return plugged_;
}

std::vector<Request> SimCamera::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

void SimCamera::clearLog() {
  std::lock_guard lock(mutex_);
  log_.clear();
}

uint64_t SimCamera::requestCount() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<uint8_t> SimCamera::alternateSettings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

uint64_t SimCamera::framesDelivered() const {
  std::lock_guard lock(mutex_);
  return frames_;
}

BusDevice* SimCamera::selected() {
  // Callers hold mutex_. operator[] reads an unset register 0 as address 0, and a device that
  // stopped answering counts as absent.
  auto it = devices_.find(bridge_[kRegBusAddress]);
  return it == devices_.end() || !it->second.answering ? nullptr : &it->second;
}

NTSTATUS SimCamera::controlRequest(uint8_t requestType, uint8_t request, uint16_t value,
                                   uint16_t index, uint8_t* data, uint32_t* length) {
  std::lock_guard lock(mutex_);
  const bool in = requestType == usermode::kRequestTypeVendorIn;
  Request r;
  r.time = clock_->now();
  r.requestType = requestType;
  r.request = request;
  r.value = value;
  r.index = index;
  r.length = in && length != nullptr ? *length : 0;
  // This is taken before serve(), so a write to register 0 is logged with the address it replaces.
  r.busAddress = bridge_[kRegBusAddress];
  ++requests_;

  NTSTATUS status = STATUS_SUCCESS;
  // Faults are checked in this order, so unplugging beats a scheduled failure, and a scheduled or
  // matched failure beats the argument checks.
  if (!plugged_) {
    status = STATUS_DEVICE_NOT_CONNECTED;
  } else if (auto it = failAt_.find(requests_); it != failAt_.end()) {
    status = it->second;
  } else if (failMatch_ && failMatch_(r)) {
    status = failMatchStatus_;
  } else if (requestType != usermode::kRequestTypeVendorIn &&
             requestType != usermode::kRequestTypeVendorOut) {
    status = STATUS_INVALID_PARAMETER;
  } else if (in && (data == nullptr || length == nullptr || *length == 0)) {
    status = STATUS_INVALID_PARAMETER;
  } else {
    // Answers are at most two bytes; they reach `data` only on success and are cut to *length.
    uint8_t answer[2] = {0, 0};
    status = serve(r, answer);
    // Low nibble 3 covers the four device read widths (0x03, 0x23, 0x33, 0x43) but no bridge read;
    // the log sees the garbled bytes too.
    if (garbled_ && in && NT_SUCCESS(status) && (r.request & 0x0F) == kReadReg8) {
      for (uint8_t& b : answer) b ^= 0xA5;
      for (uint8_t& b : r.data) b ^= 0xA5;
    }
    if (in && NT_SUCCESS(status)) memcpy(data, answer, std::min<size_t>(r.data.size(), *length));
  }
  if (!NT_SUCCESS(status)) r.data.clear();
  if (length != nullptr) *length = in ? static_cast<uint32_t>(r.data.size()) : 0;
  r.status = status;
  log_.push_back(r);
  return status;
}

NTSTATUS SimCamera::serve(Request& r, uint8_t* data) {
  const bool in = r.requestType == usermode::kRequestTypeVendorIn;
  switch (r.request) {
    case kWriteBridge:
      if (in) return STATUS_INVALID_PARAMETER;
      bridge_[static_cast<uint8_t>(r.index)] = static_cast<uint8_t>(r.value);
      // Starting or stopping the stream restarts the frame beat.
      if (r.index == kRegRunControl) nextFrame_ = -1;
      return STATUS_SUCCESS;
    case kReadBridge: {
      if (!in) return STATUS_INVALID_PARAMETER;
      const uint8_t reg = static_cast<uint8_t>(r.index);
      uint8_t v = bridge_[reg];
      // The bus address reads back only while a device answers there.
      if (reg == kRegBusAddress && selected() == nullptr) v = v == 0 ? 0xFF : 0;
      Answer8(r, data, v);
      return STATUS_SUCCESS;
    }
    case kReadBridgeId:
      if (!in) return STATUS_INVALID_PARAMETER;
      Answer16(r, data, bridgeId_, r.length);
      return STATUS_SUCCESS;
    case kBridgeStatus:
      if (!in) return STATUS_INVALID_PARAMETER;
      Answer8(r, data, bridgeStatus_);
      return STATUS_SUCCESS;
    case kBridgeMode:
    case kBridgeOutput:
      return in ? STATUS_INVALID_PARAMETER : STATUS_SUCCESS;
    default:
      return serveDevice(r, data);
  }
}

NTSTATUS SimCamera::serveDevice(Request& r, uint8_t* data) {
  const bool in = r.requestType == usermode::kRequestTypeVendorIn;
  BusDevice* dev = selected();
  switch (r.request) {
    case kWriteReg8: case kReadReg8: case kWriteReg16: case kReadReg16: case kWriteWide8:
    case kReadWide8: case kWriteWide16: case kReadWide16:
      break;
    default:
      return STATUS_NOT_SUPPORTED;
  }
  // Odd codes read and even codes write; the direction must match before the device is looked at.
  if ((r.request & 1) != static_cast<uint8_t>(in)) return STATUS_INVALID_PARAMETER;
  if (dev == nullptr) return STATUS_DEVICE_DATA_ERROR;

  const uint8_t reg = static_cast<uint8_t>(r.index);
  const bool mcuPage = dev->hasMcu && dev->reg16[kRegPage] == 1;
  switch (r.request) {
    case kWriteReg8:
      dev->reg8[reg] = static_cast<uint8_t>(r.value);
      break;
    case kReadReg8:
      Answer8(r, data, dev->reg8[reg]);
      break;
    case kWriteReg16:
      if (mcuPage && reg == kRegMcuAddress) {
        dev->mcuAddress = r.value;
      } else if (mcuPage && reg == kRegMcuData) {
        // Bit 15 of the variable address marks an 8-bit variable: the value is cut to its low
        // byte, and both widths share the entry stored without bit 15.
        const bool narrow = (dev->mcuAddress & 0x8000) != 0;
        dev->mcuVars[dev->mcuAddress & 0x7FFF] = narrow ? (r.value & 0xFF) : r.value;
      }
      dev->reg16[reg] = r.value;
      break;
    case kReadReg16: {
      uint16_t v = dev->reg16[reg];
      if (mcuPage && reg == kRegMcuData) v = dev->mcuVars[dev->mcuAddress & 0x7FFF];
      Answer16(r, data, v, r.length);
      break;
    }
    case kWriteWide8:
      if (dev->readOnlyWide.count(r.index) == 0) dev->wide8[r.index] = static_cast<uint8_t>(r.value);
      break;
    case kReadWide8:
      Answer8(r, data, dev->wide8[r.index]);
      break;
    case kWriteWide16:
      if (dev->readOnlyWide.count(r.index) == 0) dev->wide16[r.index] = r.value;
      break;
    case kReadWide16:
      Answer16(r, data, dev->wide16[r.index], r.length);
      break;
  }
  return STATUS_SUCCESS;
}

NTSTATUS SimCamera::selectAlternateSetting(uint8_t setting, uint16_t* maxPacketSize) {
  std::lock_guard lock(mutex_);
  // Every setting asked for is recorded, even a refused one or one asked for while unplugged.
  settings_.push_back(setting);
  if (!plugged_) return STATUS_DEVICE_NOT_CONNECTED;
  if (refusedSettings_.count(setting) != 0) return STATUS_INSUFFICIENT_RESOURCES;
  auto it = packetSizes_.find(setting);
  if (maxPacketSize != nullptr) *maxPacketSize = it == packetSizes_.end() ? 512 : it->second;
  return STATUS_SUCCESS;
}

NTSTATUS SimCamera::readRawFrame(uint8_t* buffer, uint32_t length, uint32_t* received) {
  int64_t wait;
  {
    std::lock_guard lock(mutex_);
    *received = 0;
    if (!plugged_) return STATUS_DEVICE_NOT_CONNECTED;
    // Frames leave the sensor on a fixed beat: the next one is due one interval after the last,
    // however long the reader took in between. A reader that fell behind by more than a frame
    // gets the next frame one interval from now.
    const int64_t now = clock_->now();
    // With an interval of 333333 and now at 1000000 after a restart, the frame is due at 1333333
    // and the next at 1666666. A read arriving at 2100000 is more than an interval late and resets
    // the due time to 2433333.
    if (nextFrame_ < 0 || now - nextFrame_ > frameInterval_) nextFrame_ = now + frameInterval_;
    wait = nextFrame_ - now;
    nextFrame_ += frameInterval_;
  }
  // Sleeps without the lock so control requests, and an unplug, can arrive during the wait; this
  // is why plugged_ is checked a second time.
  clock_->sleep(wait);
  std::lock_guard lock(mutex_);
  if (!plugged_) return STATUS_DEVICE_NOT_CONNECTED;
  // A camera that is not streaming sends nothing.
  if (bridge_[kRegRunControl] != kRunStart) {
    nextFrame_ = -1;
    return STATUS_IO_TIMEOUT;
  }
  // A zero-length read skips the generator, but the frame number still advances. The count
  // reported is capped at length whatever the generator returns.
  const uint32_t n = length == 0 ? 0 : generator_(buffer, length, frames_);
  *received = std::min(n, length);
  ++frames_;
  return STATUS_SUCCESS;
}

}  // namespace simcam
