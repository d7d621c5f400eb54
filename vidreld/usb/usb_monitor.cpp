/*
 * Tracks which of the listed cameras are attached, and reports each arrival and departure through
 * the two callbacks. Events come from libusb hotplug notices, from departed(), or from comparing
 * device lists when hotplug is unavailable. They are queued under the mutex and handled by a
 * single worker thread. present_ records the locations already announced, so a location is
 * announced again only after it has departed. The destructor deregisters the hotplug callback,
 * stops and joins the thread, then releases device references still queued.
 */
#include "vidreld/usb/usb_monitor.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>

namespace vidreld::usb {

UsbMonitor::UsbMonitor(std::shared_ptr<UsbContext> context, std::vector<UsbId> ids, Arrived arrived,
                       Left left)
    : context_(std::move(context)),
      ids_(std::move(ids)),
      arrived_(std::move(arrived)),
      left_(std::move(left)) {}

UsbMonitor::~UsbMonitor() {
  // Deregistering first keeps new notices from posting into a monitor that is being torn down.
  if (hotplug_) libusb_hotplug_deregister_callback(context_->get(), hotplugHandle_);
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
  // Events still queued after the join were never handled, so their device references are released
  // here.
  for (Event& e : events_)
    if (e.device != nullptr) libusb_unref_device(e.device);
}

bool UsbMonitor::wanted(libusb_device* device, UsbId* id) const {
  libusb_device_descriptor d{};
  // A device whose descriptor cannot be read is treated as unwanted.
  if (libusb_get_device_descriptor(device, &d) != 0) return false;
  *id = {d.idVendor, d.idProduct};
  return std::find(ids_.begin(), ids_.end(), *id) != ids_.end();
}

void UsbMonitor::start() {
  libusb_hotplug_callback_fn notice = [](libusb_context* context, libusb_device* device,
                                         libusb_hotplug_event event, void* self) {
    return Hotplug(context, device, static_cast<int>(event), self);
  };
  // If hotplug is unsupported or registration fails, hotplug_ stays false and run() polls with
  // scan() instead.
  hotplug_ =
      libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) != 0 &&
      libusb_hotplug_register_callback(
          context_->get(),
          static_cast<libusb_hotplug_event>(LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED |
                                            LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT),
          static_cast<libusb_hotplug_flag>(0), LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
          LIBUSB_HOTPLUG_MATCH_ANY, notice, this, &hotplugHandle_) == LIBUSB_SUCCESS;
  // The initial scan runs before the thread starts, so present_ is only ever touched by one thread
  // at a time.
  scan();
  thread_ = std::thread([this] { run(); });
}

int UsbMonitor::Hotplug(libusb_context*, libusb_device* device, int event, void* self) {
  Event e;
  e.arrived = event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED;
  e.location = {libusb_get_bus_number(device), libusb_get_device_address(device)};
  // Only arrivals hold a reference, because a departure is matched by location alone; run() drops
  // the reference after handling.
  if (e.arrived) e.device = libusb_ref_device(device);
  static_cast<UsbMonitor*>(self)->post(e);
  return 0;  // stay registered
}

void UsbMonitor::departed(const UsbLocation& location) {
  Event e;
  e.location = location;
  post(e);
}

void UsbMonitor::post(Event event) {
  std::lock_guard lock(mutex_);
  events_.push_back(event);
  wake_.notify_all();
}

void UsbMonitor::run() {
  std::unique_lock lock(mutex_);
  while (!stop_) {
    if (events_.empty()) {
      // Wakes on a post or on stop, or after 500 ms, which makes polling happen twice a second.
      wake_.wait_for(lock, std::chrono::milliseconds(500));
      if (!hotplug_ && !stop_ && events_.empty()) {
        lock.unlock();
        scan();
        lock.lock();
      }
      continue;
    }
    Event e = events_.front();
    events_.pop_front();
    // The lock is released during handling so the callbacks may take time while notices keep
    // posting.
    lock.unlock();
    handle(e);
    if (e.device != nullptr) libusb_unref_device(e.device);
    lock.lock();
  }
}

void UsbMonitor::handle(Event& e) {
  // A departure for an unknown location, such as a second report of the same departure, is
  // ignored.
  auto known = std::find(present_.begin(), present_.end(), e.location);
  if (!e.arrived) {
    if (known == present_.end()) return;
    present_.erase(known);
    left_(e.location);
    return;
  }
  UsbId id;
  // A repeated arrival at a known location, or an unlisted id, is dropped.
  if (known != present_.end() || !wanted(e.device, &id)) return;
  present_.push_back(e.location);
  arrived_(e.device, e.location, id);
}

void UsbMonitor::scan() {
  libusb_device** list = nullptr;
  const ssize_t n = libusb_get_device_list(context_->get(), &list);
  if (n < 0) return;
  std::vector<UsbLocation> now;
  for (ssize_t i = 0; i < n; ++i) {
    UsbId id;
    if (!wanted(list[i], &id)) continue;
    const UsbLocation where{libusb_get_bus_number(list[i]), libusb_get_device_address(list[i])};
    now.push_back(where);
    if (std::find(present_.begin(), present_.end(), where) == present_.end()) {
      // list[i] is passed without an added reference; it stays valid because the list is freed
      // only after this loop.
      Event e{true, where, list[i]};
      handle(e);
    }
  }
  libusb_free_device_list(list, 1);
  // Iterates over a copy because handle() erases from present_.
  for (const UsbLocation& gone : std::vector<UsbLocation>(present_)) {
    if (std::find(now.begin(), now.end(), gone) == now.end()) {
      Event e{false, gone, nullptr};
      handle(e);
    }
  }
}

}  // namespace vidreld::usb
