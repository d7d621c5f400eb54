// One libusb context for the host, with the thread that runs its events: transfer completions
// and hotplug notices arrive there.
//
// Calls that reach a device node (submitting, cancelling, control transfers, interface
// requests, close) are made inside an Exclusive, which pauses the event thread between two
// rounds: one call on a node at a time. usbfs itself would not need it, but an emulated node
// (umockdev) carries one ioctl at a time per connection, and two at once lose each other. Lock
// order: an Exclusive before any lock of the caller's that transfer callbacks take.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct libusb_context;

namespace vidreld::usb {

// A camera's vendor and product id, as the user names it ("04b4:1004", hexadecimal).
struct UsbId {
  uint16_t vendor = 0;
  uint16_t product = 0;
  bool operator==(const UsbId&) const = default;
};
bool ParseUsbId(const std::string& text, UsbId& out);
std::string FormatUsbId(const UsbId& id);

// Where a device sits: bus number and device address, as lsusb shows them.
struct UsbLocation {
  uint8_t bus = 0;
  uint8_t address = 0;
  bool operator==(const UsbLocation&) const = default;
};
// "usb 001-004"
std::string FormatLocation(const UsbLocation& location);

class UsbContext {
 public:
  // Null with `error` set when libusb cannot start (no usbfs, for one).
  static std::shared_ptr<UsbContext> create(std::string* error);
  ~UsbContext();
  UsbContext(const UsbContext&) = delete;
  UsbContext& operator=(const UsbContext&) = delete;

  libusb_context* get() const { return context_; }

  class Exclusive {
   public:
    explicit Exclusive(UsbContext& context);
    ~Exclusive();
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

   private:
    UsbContext& context_;
    bool held_ = false;  // on the event thread the round itself is exclusive
  };

  // CPU time the event thread has used, in seconds (for measurements).
  double eventThreadCpuSeconds() const;
  bool onEventThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  explicit UsbContext(libusb_context* context);
  void run();

  libusb_context* context_;
  std::atomic<bool> stop_{false};
  std::mutex io_;  // held by the event thread for a round, and by an Exclusive
  std::mutex waitMutex_;
  std::condition_variable turn_;
  int waiting_ = 0;  // Exclusives wanting io_ (waitMutex_)
  std::thread thread_;
};

// A libusb error as words, for messages.
std::string UsbErrorText(int error);

}  // namespace vidreld::usb
