// The device host: attaches the configured cameras, serves each on its own socket in the
// runtime folder, takes plug/unplug commands for simulated cameras on the control socket, and
// on SIGTERM/SIGINT closes every client (streams stop as a capture stop does, so settings are
// saved) and exits. USB cameras are attached when they appear on the bus and removed when they
// leave it (or a transfer finds them gone), through the same removal as a simulated unplug.
//
// One main loop watches the signals, the listening sockets and every client socket; a client
// with messages waiting is served on a worker: for a camera client one of its camera's (the
// stream worker while it holds a pin, the read worker for a request that only reads, otherwise
// the camera's worker), the control worker for a control client. An idle connection costs a
// socket and a few hundred bytes.
// Out of descriptors, a spare one (the reserve) is given up to accept and close a new
// connection; when another thread takes the freed number first, the listeners rest until the
// reserve can be opened again, so the loop never wakes for the same pending connection.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/platform/usermode/image/kernel_image.h"
#include "ks/transport.h"
#include "vidreld/config.h"
#include "vidreld/session.h"
#include "vidreld/usb/usb_context.h"
#include "vidreld/usb/usb_monitor.h"

struct libusb_device;

namespace vidreld {

class Host {
 public:
  explicit Host(HostConfig config);
  ~Host();

  // Folders, cameras and sockets. Returns an error message, empty on success.
  std::string start();
  // Serves until SIGTERM or SIGINT (which the caller has blocked), then shuts down.
  void run();

  NTSTATUS plug(const std::string& deviceId);
  NTSTATUS unplug(const std::string& deviceId);
  // Gives a plugged simulated camera a fault (see faults.h); STATUS_INVALID_PARAMETER for a
  // fault that does not parse.
  NTSTATUS injectFault(const std::string& deviceId, const std::string& faultText);

 private:
  struct Slot {
    CameraConfig config;
    std::shared_ptr<Attachment> attachment;  // null while unplugged
    ks::UniqueFd listener;
    bool attachedBefore = false;  // the description's faults go to the first attachment only
    usb::UsbLocation location;  // a USB camera's, while attached
  };
  // A client connection and the worker that serves it. Only the main loop adds and removes
  // clients; a worker marks its client finished as the last thing it does with it.
  struct Client {
    std::shared_ptr<Connection> connection;
    Executor* executor = nullptr;
    Executor* streamExecutor = nullptr;  // a camera client's while it holds a pin
    Executor* readExecutor = nullptr;    // a camera client's for requests that only read
    uint64_t key = 0;
    std::atomic<bool> finished{false};
    // Held by a worker while it hands the client back to the main loop (its socket watched
    // again), and taken by the main loop before it queues the next turn: what the last worker
    // did with the client then comes before whatever the next one, possibly another, does.
    std::mutex handingBack;
  };
  class ControlConnection;

  NTSTATUS attach(Slot& slot, std::string* error);
  void applyFault(const std::shared_ptr<Attachment>& attachment, const Fault& fault);
  NTSTATUS serve(Slot& slot, std::shared_ptr<Attachment> attachment, std::string* error);
  // Removes the camera's attachment; with `only`, that attachment only (not one plugged since).
  NTSTATUS remove(const std::string& deviceId, const Attachment* only = nullptr);
  std::string startUsb();
  void usbArrived(libusb_device* device, const usb::UsbLocation& where, const usb::UsbId& id);
  void usbLeft(const usb::UsbLocation& where);
  Slot* find(const std::string& deviceId);
  ks::UniqueFd accept(int listener);
  void acceptCamera(size_t slot);
  void acceptControl();
  void addClient(std::shared_ptr<Connection> connection, Executor* executor,
                 Executor* streamExecutor = nullptr, Executor* readExecutor = nullptr);
  static Executor* executorFor(const Client* client,
                               Connection::Next next = Connection::Next::kOther);
  void queueTurn(Client* client);
  void handBack(Client* client);
  void serveClient(Client* client);
  void serveTurn(Client* client);
  void watchListeners(bool on);
  void reap();
  void shutdownClients();
  void wake();

  HostConfig config_;
  // The Windows image serving the cameras (--driver-image); outlives every attachment.
  std::unique_ptr<usermode::KernelImage> image_;
  std::mutex mutex_;  // slots
  std::vector<Slot> slots_;
  ks::UniqueFd control_;
  ks::UniqueFd signals_;
  ks::UniqueFd wake_;
  ks::UniqueFd epoll_;
  ks::UniqueFd reserveFd_;  // given up to turn connections away when descriptors run out
  bool toldFdLimit_ = false;
  bool outOfDescriptors_ = false;  // an accept failed for want of one (main loop only)
  bool listenersResting_ = false;  // no reserve to turn connections away with: not watched
  std::map<uint64_t, std::unique_ptr<Client>> clients_;  // main loop only
  uint64_t nextKey_ = 16;  // keys of clients; those below 16 are the fixed sockets
  std::unique_ptr<Executor> controlExecutor_;
  std::atomic<bool> stopping_{false};
  std::shared_ptr<usb::UsbContext> usb_;
  std::shared_ptr<usb::UsbMonitor> monitor_;
};

// A listening seqpacket socket at `path`, mode 0600. A stale socket file is replaced; a live one
// (another host serving it) is an error.
ks::UniqueFd Listen(const std::string& path, std::string* error);

}  // namespace vidreld
