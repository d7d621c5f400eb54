// The client side of kernel streaming over vidreld's sockets: a camera (`ks::Device`) with the
// requests of a kernel-streaming filter and its capture pin, frame buffers in shared memory
// that the client owns, and the plug/unplug control of simulated cameras (`ks::Control`).
//
// A Device may be used from several threads: requests wait for their own reply, and a reader
// thread sorts replies from events (frame completions, device removal).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "driver/platform/ks.h"
#include "ks/protocol.h"
#include "ks/transport.h"

namespace ks {

// DeviceInfo, Completion (a frame done) and Slot (a camera of the control socket's list) are
// the messages' own structs, in ks/protocol.h.

// A frame buffer: a sealed memfd mapped into this process; the host maps the same pages.
class SharedBuffer {
 public:
  static std::unique_ptr<SharedBuffer> create(size_t size);
  ~SharedBuffer();
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  int fd() const { return fd_.get(); }

 private:
  SharedBuffer() = default;
  UniqueFd fd_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

class Device {
 public:
  // Connects and fetches the device information; null with *status set on failure.
  static std::unique_ptr<Device> open(const std::string& socketPath, NTSTATUS* status = nullptr);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  const DeviceInfo& info() const { return info_; }
  const std::string& path() const { return path_; }

  // A property request as the property ioctl has it: `request` starts with the 24-byte KSPROPERTY
  // header; `data` is both the value sent and the answer received (dataLength bytes).
  NTSTATUS property(const void* request, uint32_t requestLength, void* data, uint32_t dataLength,
                    uint32_t* bytesReturned);
  NTSTATUS dataRanges(uint32_t stream, std::vector<std::vector<uint8_t>>& ranges);
  NTSTATUS dataIntersection(uint32_t stream, const void* range, uint32_t rangeLength, void* format,
                            uint32_t formatLength, uint32_t* bytesReturned);
  NTSTATUS openPin(uint32_t stream, const void* format, uint32_t formatLength);
  NTSTATUS proposeFormat(uint32_t stream, const void* format, uint32_t formatLength);
  NTSTATUS setFormat(uint32_t stream, const void* format, uint32_t formatLength);
  NTSTATUS setState(uint32_t stream, KSSTATE state);
  NTSTATUS closePin(uint32_t stream);

  // Creates buffer `index` of the pin (shared memory of `size` bytes) and hands it to the host.
  NTSTATUS addBuffer(uint32_t stream, uint32_t index, size_t size);
  SharedBuffer* buffer(uint32_t stream, uint32_t index);
  // Queues a buffer for the next frame; its completion comes through waitFrame().
  NTSTATUS queueBuffer(uint32_t stream, uint32_t index);
  // Waits up to timeoutMs for a completion. False on timeout, on removal and on a lost host
  // (then removed() or !connected() says which).
  bool waitFrame(Completion& out, int timeoutMs);

  bool removed() const;
  bool connected() const;
  // Waits until the device-removed event arrived; false on timeout.
  bool waitRemoved(int timeoutMs);

  // Another client of the camera set a property: `property` is the header of its request as
  // sent (set, id, flags), `data` the value it carried. The handler is called on this device's
  // reader thread, the one that also delivers replies: it must not wait for a request of this
  // device (post the work elsewhere), and `data` is valid during the call only. Setting a
  // handler replaces the previous one (and waits for a call of it under way, so it may be
  // destroyed after; not from inside the handler); an empty function stops the calls.
  using PropertyChangedHandler =
      std::function<void(const KSPROPERTY& property, std::span<const uint8_t> data)>;
  void onPropertyChanged(PropertyChangedHandler handler);

  // Sends a request as it stands and waits for its reply payload (after the status). For tests
  // and tools that speak the protocol directly.
  NTSTATUS call(Writer& request, std::vector<uint8_t>* reply = nullptr, int passFd = -1);
  uint32_t nextSequence();

 private:
  explicit Device(UniqueFd fd, std::string path);
  void readLoop();
  NTSTATUS formatRequest(Msg type, uint32_t stream, const void* format, uint32_t formatLength);

  UniqueFd fd_;
  std::string path_;
  DeviceInfo info_;
  std::thread reader_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  uint32_t sequence_ = 0;
  std::map<uint32_t, std::vector<uint8_t>> replies_;  // by sequence: status and payload
  std::deque<Completion> completions_;
  bool removed_ = false;
  bool connected_ = true;
  std::mutex sendMutex_;
  std::map<uint64_t, std::unique_ptr<SharedBuffer>> buffers_;  // by stream << 32 | index
  std::mutex handlerMutex_;  // held while the handler runs, so that replacing it waits
  PropertyChangedHandler propertyChanged_;
};

// A camera socket found in the runtime folder.
struct CameraEntry {
  std::string socketPath;
  DeviceInfo info;
};
// The cameras served in `runtimeDir`, sorted by device id.
std::vector<CameraEntry> ListCameras(const std::string& runtimeDir);

// vidreld's control socket: plug and unplug simulated cameras.
class Control {
 public:
  static std::unique_ptr<Control> open(const std::string& runtimeDir);
  NTSTATUS list(std::vector<Slot>& slots);
  NTSTATUS plug(const std::string& deviceId);
  NTSTATUS unplug(const std::string& deviceId);
  // A simulated fault for a plugged camera ("unplug-at-request:3", see vidreld --help).
  NTSTATUS injectFault(const std::string& deviceId, const std::string& faultText);

 private:
  explicit Control(UniqueFd fd) : fd_(std::move(fd)) {}
  NTSTATUS call(Writer& request, std::vector<uint8_t>* reply);
  UniqueFd fd_;
  uint32_t sequence_ = 0;
};

// Builds a KSPROPERTY header.
KSPROPERTY PropertyHeader(const GUID& set, uint32_t id, uint32_t flags);

}  // namespace ks
