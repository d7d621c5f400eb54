// One libusb context for the host, with the thread that runs its events: transfer completions
// and hotplug notices arrive there.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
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
  // CPU time the event thread has used, in seconds (for measurements).
  double eventThreadCpuSeconds() const;
  bool onEventThread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  explicit UsbContext(libusb_context* context);
  void run();

  libusb_context* context_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A libusb error as words, for messages.
std::string UsbErrorText(int error);

}  // namespace vidreld::usb
