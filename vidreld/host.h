// The device host: attaches the configured cameras, serves each on its own socket in the
// runtime folder, takes plug/unplug commands for simulated cameras on the control socket, and
// on SIGTERM/SIGINT closes every client (streams stop as a capture stop does, so settings are
// saved) and exits. USB cameras are attached when they appear on the bus and removed when they
// leave it (or a transfer finds them gone), through the same removal as a simulated unplug.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

 private:
  struct Slot {
    CameraConfig config;
    std::shared_ptr<Attachment> attachment;  // null while unplugged
    ks::UniqueFd listener;
    usb::UsbLocation location;  // a USB camera's, while attached
  };
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
    std::function<void()> stop;
  };

  NTSTATUS attach(Slot& slot, std::string* error);
  NTSTATUS serve(Slot& slot, std::shared_ptr<Attachment> attachment, std::string* error);
  NTSTATUS remove(const std::string& deviceId);
  std::string startUsb();
  void usbArrived(libusb_device* device, const usb::UsbLocation& where, const usb::UsbId& id);
  void usbLeft(const usb::UsbLocation& where);
  void detachSocket(Slot& slot);
  Slot* find(const std::string& deviceId);
  void acceptCamera(size_t slot, int listener);
  void acceptControl();
  void serveControl(int fd);
  void reap(bool all);
  void wake();

  HostConfig config_;
  std::mutex mutex_;  // slots
  std::vector<Slot> slots_;
  std::vector<ks::UniqueFd> retired_;  // listeners of unplugged cameras, closed by the main loop
  ks::UniqueFd control_;
  ks::UniqueFd signals_;
  ks::UniqueFd wake_;
  std::vector<Worker> workers_;  // main loop only
  std::atomic<bool> stopping_{false};
  std::shared_ptr<usb::UsbContext> usb_;
  std::shared_ptr<usb::UsbMonitor> monitor_;
};

// A listening seqpacket socket at `path`, mode 0600. A stale socket file is replaced; a live one
// (another host serving it) is an error.
ks::UniqueFd Listen(const std::string& path, std::string* error);

}  // namespace vidreld
