// One client connection to one camera: the requests of a kernel-streaming filter answered by
// the camera's CameraDevice, and the capture pin this client holds with its frame buffers.
//
// A connection has no thread of its own: the host's main loop watches every socket and hands a
// connection with messages waiting to its camera's worker, which serves the camera's clients in
// turn, one request of each per round: a client that sends without waiting for its replies has
// one request in the worker's line at most, and the rest wait in its own socket. Requests that
// only read go to the camera's read worker instead, and those of a client holding a pin to its
// stream worker, so neither waits behind the sets of the camera's other clients. Each open pin has
// a streaming thread that reads frames from the driver straight into the client's shared memory
// (the converter writes into the mapped buffer) and sends completions. Nothing the host sends ever
// waits for a client: a client whose socket queue is full is dropped.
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

// The driver object every camera attached from now on is served by: the native driver's unless
// a loaded Windows image's is given here (before any camera attaches).
DRIVER_OBJECT* VidrelDriverObject();
void ServeWithDriver(DRIVER_OBJECT* driver);

// Runs posted tasks one after another on a thread of its own.
class Executor {
 public:
  Executor();
  ~Executor();  // stop() and join()
  void post(std::function<void()> task);
  // No task starts after the ones already posted; join() then returns once they have run.
  void stop();
  void join();

 private:
  void loop();
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

// A client connection of the host: served on an executor when its socket has messages.
class Connection {
 public:
  enum class Served {
    kIdle,  // nothing more waiting: watch the socket again
    kMore,  // there may be more: another turn, behind the worker's other clients
    kOver,  // the connection is over
  };
  virtual ~Connection() = default;
  virtual int fd() const = 0;
  // Serves some of the messages that have arrived (a camera session one, so that the camera's
  // clients take turns one request each).
  virtual Served serve() = 0;
  // Ends the connection's business (pins close as at a capture stop). Safe to call twice, and
  // from another thread than a turn under way.
  virtual void finish() {}
  // Holds a capture pin: served on its camera's stream worker, so that queueing a buffer never
  // waits behind the property work of the camera's other clients.
  virtual bool streaming() const { return false; }
  // What waits in the socket: nothing yet, a request that only reads (ks::OnlyReads: served
  // on the camera's read worker, ahead of the property work of its other clients), or anything
  // else (another request, the end of the connection).
  enum class Next { kNothing, kReads, kOther };
  virtual Next next() const { return Next::kOther; }
  // Wakes the connection into ending: its socket reads the end of the stream.
  void interrupt() const;
};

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
  bool removed() const { return removed_.load(); }
  // Marks the camera gone and tells every session, at once: from here on every request answers
  // STATUS_DEVICE_REMOVED, the one under way too. Takes no lock of the device or the bus, so a
  // fault may call it from the middle of the camera's request; unplug() follows.
  void announceRemoval();
  // Unplugs the camera: every session hears of it at once (announceRemoval()), the bus is cut,
  // then the driver gets the surprise removal.
  void unplug();
  // Sends `message` to every session of the camera but `except`, never waiting: a session whose
  // queue is full is dropped, as for any event.
  void broadcast(const Session* except, const std::vector<uint8_t>& message);
  bool plugged();
  // The model the driver serves: the configured one of a simulated camera, the detected one of
  // a real camera (asked once: the answer does not change, and a listing then never waits for
  // a long request on the camera).
  uint32_t model();
  simcam::SimCamera* simulated() { return simulated_.get(); }

  const CameraConfig config;
  const std::string source;  // "simulated" or where the camera sits on its bus
  usermode::SteadyClock clock;

 private:
  std::atomic<int64_t> detectedModel_{-1};  // -1 until the driver answered
  std::unique_ptr<simcam::SimCamera> simulated_;
  std::unique_ptr<usermode::CameraBus> bus_;
  std::function<void()> cut_;

 public:
  usermode::CameraDevice device;
  // Last: their threads end before the device and the camera go. `executor` serves the camera's
  // clients in turn; `streamExecutor` those that hold a pin, whose buffers must go back to the
  // camera at once (frames take the device ahead of waiting requests; see DeviceLock);
  // `readExecutor` the requests that only read, which may be served while a set waits for the
  // camera to settle.
  Executor executor;
  Executor streamExecutor;
  Executor readExecutor;

 private:
  std::vector<std::shared_ptr<Session>> liveSessions();

  std::mutex mutex_;
  std::atomic<bool> removed_{false};
  bool unplugged_ = false;  // the bus cut and the driver told
  std::vector<std::weak_ptr<Session>> sessions_;
};

class Session : public Connection {
 public:
  Session(ks::UniqueFd fd, std::shared_ptr<Attachment> attachment);
  ~Session() override;

  int fd() const override { return fd_.get(); }
  Served serve() override;
  void finish() override;  // closes the pins
  bool streaming() const override { return holdsPin_.load(); }
  Next next() const override;
  void sendRemoved();
  // Sends an event, never waiting (a client whose queue is full is dropped).
  bool send(const std::vector<uint8_t>& message);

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

  void handle(const ks::Header& header, ks::Reader& in, std::vector<ks::UniqueFd>& fds,
              bool fdsTruncated);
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

  ks::UniqueFd fd_;
  ks::Datagram datagram_;
  std::shared_ptr<Attachment> attachment_;
  usermode::CameraDevice& device_;
  std::mutex sendMutex_;
  std::unique_ptr<Pin> pins_[2];
  std::atomic<bool> holdsPin_{false};
  // A turn and finish() exclude each other: a client may move between its camera's workers.
  std::mutex serveMutex_;
};

}  // namespace vidreld
