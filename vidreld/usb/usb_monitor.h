// Watches the USB bus for the cameras the host was told about: announces those present at
// start, then arrivals and departures, from a thread of its own (never libusb's event thread,
// so the host may open devices and run the driver there). libusb's hotplug notices drive it
// where the platform has them; elsewhere it compares the device list twice a second.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "vidreld/usb/usb_context.h"

struct libusb_device;

namespace vidreld::usb {

class UsbMonitor {
 public:
  // `arrived` gets a device it may open during the call; `left` its location.
  using Arrived = std::function<void(libusb_device*, const UsbLocation&, const UsbId&)>;
  using Left = std::function<void(const UsbLocation&)>;

  UsbMonitor(std::shared_ptr<UsbContext> context, std::vector<UsbId> ids, Arrived arrived,
             Left left);
  ~UsbMonitor();
  UsbMonitor(const UsbMonitor&) = delete;
  UsbMonitor& operator=(const UsbMonitor&) = delete;

  // Announces the cameras present now, on the caller's thread, then starts watching.
  void start();
  // A departure found by other means (a transfer that met a missing device). Any thread.
  void departed(const UsbLocation& location);

 private:
  struct Event {
    bool arrived = false;
    UsbLocation location;
    libusb_device* device = nullptr;  // referenced while queued
  };
  static int Hotplug(struct libusb_context*, libusb_device* device, int event, void* self);
  void post(Event event);
  void run();
  void scan();  // the device list against the known one
  bool wanted(libusb_device* device, UsbId* id) const;
  void handle(Event& event);

  std::shared_ptr<UsbContext> context_;
  std::vector<UsbId> ids_;
  Arrived arrived_;
  Left left_;
  bool hotplug_ = false;
  int hotplugHandle_ = 0;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Event> events_;
  bool stop_ = false;
  std::vector<UsbLocation> present_;  // monitor thread (and start) only
  std::thread thread_;
};

}  // namespace vidreld::usb
