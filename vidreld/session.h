// One client connection to one camera: the requests of a kernel-streaming filter answered by
// the camera's CameraDevice, and the capture pin this client holds with its frame buffers.
//
// Each open pin has a streaming thread that reads frames from the driver straight into the
// client's shared memory (the converter writes into the mapped buffer) and sends completions.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/platform/usermode/camera_device.h"
#include "ks/protocol.h"
#include "ks/transport.h"
#include "simcam/simcam.h"
#include "vidreld/config.h"

namespace vidreld {

class Session;

// A camera while it is plugged in, with its driver instance: a simulated one, or one on a real
// bus. Sessions keep it alive after an unplug; a replug makes a new one.
class Attachment {
 public:
  // A simulated camera of the configured model.
  Attachment(const CameraConfig& config, const std::string& registryPath);
  // A camera on another bus, found at `source` ("usb 001-004"); `cut` makes the bus fail every
  // request and read from then on, as an unplugged camera does.
  Attachment(const CameraConfig& config, const std::string& registryPath,
             std::unique_ptr<usermode::CameraBus> bus, std::string source,
             std::function<void()> cut);
  ~Attachment();
  NTSTATUS start() { return device.start(); }

  // Adds a session to tell about removal; false when the camera is already gone.
  bool addSession(const std::shared_ptr<Session>& session);
  // Unplugs the camera: every session hears of it at once, then the driver gets the surprise
  // removal.
  void unplug();
  bool plugged();
  // The model the driver serves: the configured one of a simulated camera, the detected one of
  // a real camera.
  uint32_t model();
  simcam::SimCamera* simulated() { return simulated_.get(); }

  const CameraConfig config;
  const std::string source;  // "simulated" or where the camera sits on its bus
  usermode::SteadyClock clock;

 private:
  std::unique_ptr<simcam::SimCamera> simulated_;
  std::unique_ptr<usermode::CameraBus> bus_;
  std::function<void()> cut_;

 public:
  usermode::CameraDevice device;

 private:
  std::mutex mutex_;
  bool removed_ = false;
  std::vector<std::weak_ptr<Session>> sessions_;
};

class Session {
 public:
  Session(ks::UniqueFd fd, std::shared_ptr<Attachment> attachment);
  ~Session();

  // Serves requests until the client goes or shutdown() is called; then closes its pins.
  void run();
  void shutdown();
  void sendRemoved();

 private:
  struct Buffer {
    void* map = nullptr;
    size_t size = 0;
    bool busy = false;  // queued or being filled
  };
  struct Pin {
    uint32_t stream = 0;
    Buffer buffers[ks::kMaxBuffers];
    std::deque<uint32_t> queue;
    bool running = false;
    bool quit = false;
    bool removed = false;  // the camera went away: buffers complete at once
    std::mutex mutex;
    std::condition_variable wake;
    std::thread thread;
  };

  void handle(const ks::Header& header, ks::Reader& in, std::vector<ks::UniqueFd>& fds);
  NTSTATUS property(ks::Reader& in, ks::Writer& out);
  NTSTATUS dataRanges(ks::Reader& in, ks::Writer& out);
  NTSTATUS dataIntersection(ks::Reader& in, ks::Writer& out);
  NTSTATUS openPin(ks::Reader& in);
  NTSTATUS formatRequest(ks::Msg type, ks::Reader& in);
  NTSTATUS setState(ks::Reader& in);
  NTSTATUS addBuffer(ks::Reader& in, std::vector<ks::UniqueFd>& fds);
  NTSTATUS queueBuffer(ks::Reader& in);
  NTSTATUS closePin(ks::Reader& in);
  Pin* ownedPin(uint32_t stream);
  void closePin(Pin& pin);
  void stream(Pin& pin);
  void complete(Pin& pin, uint32_t index, NTSTATUS status, const usermode::FrameInfo& info);
  bool send(const std::vector<uint8_t>& message);

  ks::UniqueFd fd_;
  std::shared_ptr<Attachment> attachment_;
  usermode::CameraDevice& device_;
  std::mutex sendMutex_;
  std::unique_ptr<Pin> pins_[2];
};

}  // namespace vidreld
