/*
 * Parses and formats USB ids and locations and runs the libusb event loop on its own thread. run
 * and Exclusive share io_: the event thread holds it for each round of up to 200 ms, while
 * waiting_, guarded by waitMutex_, keeps it from starting another round as long as an Exclusive
 * waits or holds io_. The destructor stops and joins the thread before libusb_exit.
 */
#include "vidreld/usb/usb_context.h"

#include <libusb.h>
#include <pthread.h>
#include <time.h>

#include <charconv>
#include <cstdio>

namespace vidreld::usb {

// Takes one to four hex digits on each side of the first colon, e.g. "04b4:1004". from_chars must
// consume each side whole, so "04b4:10x4" or a second colon fails, and out is written only on
// success.
bool ParseUsbId(const std::string& text, UsbId& out) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 4 || text.size() - colon - 1 == 0 ||
      text.size() - colon - 1 > 4)
    return false;
  auto hex = [](const char* first, const char* last, uint16_t& value) {
    auto [p, ec] = std::from_chars(first, last, value, 16);
    return ec == std::errc() && p == last;
  };
  UsbId id;
  const char* s = text.data();
  if (!hex(s, s + colon, id.vendor) || !hex(s + colon + 1, s + text.size(), id.product))
    return false;
  out = id;
  return true;
}

std::string FormatUsbId(const UsbId& id) {
  char text[16];
  snprintf(text, sizeof(text), "%04x:%04x", id.vendor, id.product);
  return text;
}

std::string FormatLocation(const UsbLocation& location) {
  char text[24];
  snprintf(text, sizeof(text), "usb %03u-%03u", location.bus, location.address);
  return text;
}

std::string UsbErrorText(int error) {
  switch (error) {
    case LIBUSB_ERROR_ACCESS:
      return "permission denied";
    case LIBUSB_ERROR_BUSY:
      return "in use by another program or a kernel driver";
    case LIBUSB_ERROR_NO_DEVICE:
      return "the device is gone";
    case LIBUSB_ERROR_NOT_FOUND:
      return "not found";
    case LIBUSB_ERROR_PIPE:
      return "the device stalled the request";
    case LIBUSB_ERROR_TIMEOUT:
      return "timed out";
    default:
      return libusb_strerror(static_cast<libusb_error>(error));
  }
}

std::shared_ptr<UsbContext> UsbContext::create(std::string* error) {
  libusb_context* context = nullptr;
  const int r = libusb_init(&context);
  if (r != 0) {
    *error = "libusb cannot start: " + UsbErrorText(r);
    return nullptr;
  }
  return std::shared_ptr<UsbContext>(new UsbContext(context));
}

UsbContext::UsbContext(libusb_context* context) : context_(context) {
  thread_ = std::thread([this] { run(); });
}

UsbContext::~UsbContext() {
  {
    std::lock_guard lock(waitMutex_);
    // Set under waitMutex_ so the thread's wait predicate cannot miss it; the interrupt below ends
    // a round already under way.
    stop_ = true;
  }
  turn_.notify_all();
  libusb_interrupt_event_handler(context_);
  thread_.join();
  libusb_exit(context_);
}

double UsbContext::eventThreadCpuSeconds() const {
  clockid_t clock;
  timespec t{};
  // native_handle is not const, hence the cast; any failure reports 0 seconds.
  if (pthread_getcpuclockid(const_cast<std::thread&>(thread_).native_handle(), &clock) != 0 ||
      clock_gettime(clock, &t) != 0)
    return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void UsbContext::run() {
  while (!stop_) {
    {
      std::unique_lock lock(waitMutex_);
      // Waits here while any Exclusive wants io_, so that caller gets it between rounds.
      turn_.wait(lock, [&] { return waiting_ == 0 || stop_; });
    }
    std::lock_guard io(io_);
    timeval tv{0, 200000};
    libusb_handle_events_timeout_completed(context_, &tv, nullptr);
  }
}

UsbContext::Exclusive::Exclusive(UsbContext& context) : context_(context) {
  // A callback already runs inside the round that holds io_; locking again would deadlock.
  if (context.onEventThread()) return;
  {
    std::lock_guard lock(context.waitMutex_);
    // Counted before the interrupt, so the interrupted round is followed by a wait rather than a
    // new round.
    ++context.waiting_;
  }
  // Ends the event thread's round now rather than at its timeout.
  libusb_interrupt_event_handler(context.context_);
  context.io_.lock();
  held_ = true;
}

UsbContext::Exclusive::~Exclusive() {
  if (!held_) return;
  context_.io_.unlock();
  {
    std::lock_guard lock(context_.waitMutex_);
    --context_.waiting_;
  }
  // Wakes the event thread once the last Exclusive has left waiting_.
  context_.turn_.notify_all();
}

}  // namespace vidreld::usb
