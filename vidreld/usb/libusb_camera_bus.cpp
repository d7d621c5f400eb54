/*
 * Drives one claimed camera interface through libusb: control requests go straight out, while
 * video runs on a set of transfers that the event-thread callback resubmits and feeds into a
 * FrameAssembler. readRawFrame starts or restarts that stream when none runs, the endpoint halted
 * or the asked length changed, then waits on changed_ for a frame, a halt, removal or no transfer
 * left in flight. mutex_ guards what callers share with the callback, readMutex_ serialises stream
 * starts and stops, and device calls sit inside a UsbContext::Exclusive that is never taken while
 * mutex_ is held. Removal latches removed_ for good.
 */
#include "vidreld/usb/libusb_camera_bus.h"

#include <libusb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vidreld::usb {

namespace {

constexpr unsigned kControlTimeoutMs = 1000;
constexpr int kTransfers = 4;                   // kept in flight while streaming
constexpr uint32_t kBulkTransferBytes = 65536;  // rounded down to whole packets

// Maps libusb's negative error codes to NTSTATUS; any code not listed becomes STATUS_UNSUCCESSFUL.
NTSTATUS StatusOf(int error) {
  switch (error) {
    case LIBUSB_ERROR_PIPE:
      return STATUS_DEVICE_DATA_ERROR;  // the device stalled the request
    case LIBUSB_ERROR_NO_DEVICE:
      return STATUS_DEVICE_NOT_CONNECTED;
    case LIBUSB_ERROR_TIMEOUT:
      return STATUS_IO_TIMEOUT;
    case LIBUSB_ERROR_BUSY:
      return STATUS_DEVICE_BUSY;
    case LIBUSB_ERROR_ACCESS:
      return STATUS_ACCESS_DENIED;
    case LIBUSB_ERROR_NO_MEM:
      return STATUS_INSUFFICIENT_RESOURCES;
    case LIBUSB_ERROR_INVALID_PARAM:
      return STATUS_INVALID_PARAMETER;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

}  // namespace

std::unique_ptr<LibusbCameraBus> LibusbCameraBus::open(std::shared_ptr<UsbContext> context,
                                                       libusb_device* device, NTSTATUS* status,
                                                       std::string* error) {
  // Read from the device before opening, so every failure message can name where it sits.
  const UsbLocation where{libusb_get_bus_number(device), libusb_get_device_address(device)};
  const std::string name = FormatLocation(where);
  auto fail = [&](int r, const std::string& what) {
    *status = StatusOf(r);
    *error = name + ": " + what;
    return nullptr;
  };
  libusb_device_descriptor descriptor{};
  if (int r = libusb_get_device_descriptor(device, &descriptor); r != 0)
    return fail(r, "no device descriptor: " + UsbErrorText(r));
  const std::string ids = FormatUsbId({descriptor.idVendor, descriptor.idProduct});

  libusb_config_descriptor* config = nullptr;
  if (int r = libusb_get_active_config_descriptor(device, &config); r != 0)
    return fail(r, "no active configuration: " + UsbErrorText(r));
  // Only the first setting of the first interface is consulted; its number is what gets claimed,
  // and -1 marks none.
  const int interfaceNumber = config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0
                                  ? config->interface[0].altsetting[0].bInterfaceNumber
                                  : -1;
  libusb_free_config_descriptor(config);
  if (interfaceNumber < 0)
    return fail(LIBUSB_ERROR_NOT_FOUND, "the configuration has no interface");

  // Held until open returns, across open, the kernel-driver check, the claim and findEndpoint.
  UsbContext::Exclusive io(*context);
  libusb_device_handle* handle = nullptr;
  if (int r = libusb_open(device, &handle); r != 0) {
    if (r == LIBUSB_ERROR_ACCESS)
      return fail(r, "no permission to open the camera (" + ids +
                         "); install the udev rule from the README for its ids, or run vidreld "
                         "as a user who may open it");
    return fail(r, "cannot open the camera (" + ids + "): " + UsbErrorText(r));
  }
  // A kernel driver holding the interface is left alone: taking the camera from it silently
  // would break whatever uses it.
  if (libusb_kernel_driver_active(handle, interfaceNumber) == 1) {
    // No bus will own the handle on this path, so it is closed here.
    libusb_close(handle);
    return fail(LIBUSB_ERROR_BUSY,
                "the camera (" + ids +
                    ") is held by a kernel driver; unbind "
                    "it (or blacklist the module) to use the camera with vidreld");
  }
  if (int r = libusb_claim_interface(handle, interfaceNumber); r != 0) {
    libusb_close(handle);
    if (r == LIBUSB_ERROR_BUSY)
      return fail(r, "the camera (" + ids + ") is in use by another program");
    return fail(r, "cannot claim the camera's interface: " + UsbErrorText(r));
  }
  // The constructor is private, so std::make_unique cannot reach it.
  std::unique_ptr<LibusbCameraBus> bus(
      new LibusbCameraBus(std::move(context), handle, interfaceNumber));
  bus->location_ = where;
  bus->id_ = {descriptor.idVendor, descriptor.idProduct};
  // The result is not checked: with no video endpoint under setting 0, address stays 0 and
  // startStream answers STATUS_INVALID_DEVICE_STATE until a setting that has one is selected.
  bus->findEndpoint(0, &bus->endpoint_);
  *status = STATUS_SUCCESS;
  return bus;
}

LibusbCameraBus::LibusbCameraBus(std::shared_ptr<UsbContext> context, libusb_device_handle* handle,
                                 int interfaceNumber)
    : context_(std::move(context)), handle_(handle), interface_(interfaceNumber) {}

LibusbCameraBus::~LibusbCameraBus() {
  {
    // readMutex_ keeps a read from starting a stream while it is torn down; it is released before
    // the Exclusive below is taken.
    std::lock_guard read(readMutex_);
    stopStream();
  }
  UsbContext::Exclusive io(*context_);
  libusb_release_interface(handle_, interface_);
  libusb_close(handle_);
}

// Latches removal and wakes waiting reads without running the removal callback; a later gone()
// then finds removed_ set and skips it.
void LibusbCameraBus::markRemoved() {
  std::lock_guard lock(mutex_);
  removed_ = true;
  changed_.notify_all();
}

bool LibusbCameraBus::removed() const {
  std::lock_guard lock(mutex_);
  return removed_;
}

void LibusbCameraBus::onRemoved(std::function<void()> callback) {
  std::lock_guard lock(mutex_);
  onRemoved_ = std::move(callback);
}

FrameCounts LibusbCameraBus::counts() const {
  std::lock_guard lock(mutex_);
  return assembler_.counts();
}

uint64_t LibusbCameraBus::failedPackets() const {
  std::lock_guard lock(mutex_);
  return failedPackets_;
}

// Runs the callback under mutex_, so the callback must not call members that lock mutex_, such as
// removed(); std::mutex is not recursive. The removed_ latch makes it run at most once.
void LibusbCameraBus::gone() {
  if (!removed_) {
    removed_ = true;
    if (onRemoved_) onRemoved_();
  }
  changed_.notify_all();
}

// Searches every interface for this interface number and setting and takes its first IN bulk or
// isochronous endpoint. found is true once the setting exists even with no such endpoint, in which
// case out stays zeroed.
bool LibusbCameraBus::findEndpoint(uint8_t setting, Endpoint* out) const {
  *out = Endpoint{};
  libusb_config_descriptor* config = nullptr;
  if (libusb_get_active_config_descriptor(libusb_get_device(handle_), &config) != 0) return false;
  bool found = false;
  for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
    const libusb_interface& iface = config->interface[i];
    for (int a = 0; a < iface.num_altsetting && !found; ++a) {
      const libusb_interface_descriptor& alt = iface.altsetting[a];
      if (alt.bInterfaceNumber != interface_ || alt.bAlternateSetting != setting) continue;
      found = true;
      for (int e = 0; e < alt.bNumEndpoints; ++e) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[e];
        const int type = ep.bmAttributes & LIBUSB_TRANSFER_TYPE_MASK;
        if ((ep.bEndpointAddress & LIBUSB_ENDPOINT_IN) == 0) continue;
        if (type != LIBUSB_TRANSFER_TYPE_BULK && type != LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) continue;
        out->address = ep.bEndpointAddress;
        out->isochronous = type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS;
        // High-bandwidth isochronous endpoints carry up to three packets per microframe.
        const uint32_t size = ep.wMaxPacketSize & 0x7FF;
        // E.g. wMaxPacketSize 0x1400 gives size 1024 and bits 11-12 equal to 2, so 3 × 1024 = 3072
        // bytes.
        out->packetSize = out->isochronous ? size * (1 + ((ep.wMaxPacketSize >> 11) & 3)) : size;
        break;
      }
    }
  }
  libusb_free_config_descriptor(config);
  return found;
}

NTSTATUS LibusbCameraBus::controlRequest(uint8_t requestType, uint8_t request, uint16_t value,
                                         uint16_t index, uint8_t* data, uint32_t* length) {
  const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
  const uint32_t asked = in && length != nullptr ? *length : 0;
  if (length != nullptr) *length = 0;
  // libusb takes a 16-bit length, hence the 65535 ceiling. An OUT request sends no data stage:
  // data goes as null with length 0.
  if (in && (data == nullptr || asked == 0 || asked > 0xFFFF)) return STATUS_INVALID_PARAMETER;
  {
    std::lock_guard lock(mutex_);
    if (removed_) return STATUS_DEVICE_NOT_CONNECTED;
  }
  // Taken after mutex_ is released, as every Exclusive in this class is.
  UsbContext::Exclusive io(*context_);
  const int r =
      libusb_control_transfer(handle_, requestType, request, value, index, in ? data : nullptr,
                              static_cast<uint16_t>(asked), kControlTimeoutMs);
  if (r < 0) {
    if (r == LIBUSB_ERROR_NO_DEVICE) {
      std::lock_guard lock(mutex_);
      gone();
    }
    return StatusOf(r);
  }
  // For an IN request r is the byte count the device returned.
  if (length != nullptr) *length = in ? static_cast<uint32_t>(r) : 0;
  return STATUS_SUCCESS;
}

NTSTATUS LibusbCameraBus::selectAlternateSetting(uint8_t setting, uint16_t* maxPacketSize) {
  std::lock_guard read(readMutex_);
  // Changing the setting ends its stream, so transfers are cancelled and freed first.
  stopStream();
  {
    std::lock_guard lock(mutex_);
    if (removed_) return STATUS_DEVICE_NOT_CONNECTED;
  }
  Endpoint endpoint;
  // Looked up before switching, so an unknown setting leaves the device untouched and endpoint_ is
  // replaced only on success.
  if (!findEndpoint(setting, &endpoint)) return STATUS_INVALID_PARAMETER;
  UsbContext::Exclusive io(*context_);
  const int r = libusb_set_interface_alt_setting(handle_, interface_, setting);
  if (r != 0) {
    std::lock_guard lock(mutex_);
    if (r == LIBUSB_ERROR_NO_DEVICE) {
      gone();
      return STATUS_DEVICE_NOT_CONNECTED;
    }
    // The host controller refuses a setting whose bandwidth it cannot give.
    return r == LIBUSB_ERROR_NOT_FOUND ? STATUS_INVALID_PARAMETER : STATUS_INSUFFICIENT_RESOURCES;
  }
  std::lock_guard lock(mutex_);
  endpoint_ = endpoint;
  // Narrowed to 16 bits; e.g. 3072 fits.
  if (maxPacketSize != nullptr) *maxPacketSize = static_cast<uint16_t>(endpoint.packetSize);
  return STATUS_SUCCESS;
}

NTSTATUS LibusbCameraBus::readRawFrame(uint8_t* buffer, uint32_t length, uint32_t* received) {
  *received = 0;
  std::lock_guard read(readMutex_);
  // One deadline for the whole call, restarts included.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(frameTimeoutMs_);
  for (;;) {
    bool restart, halted;
    {
      std::lock_guard lock(mutex_);
      if (removed_) return STATUS_DEVICE_NOT_CONNECTED;
      halted = halted_;
      restart = !streaming_ || halted || assembler_.length() != length;
    }
    if (restart) {
      stopStream();
      if (halted) {
        UsbContext::Exclusive io(*context_);
        // Only a vanished device is acted on; any other result still proceeds to startStream.
        const int r = libusb_clear_halt(handle_, endpoint_.address);
        if (r == LIBUSB_ERROR_NO_DEVICE) {
          std::lock_guard lock(mutex_);
          gone();
          return STATUS_DEVICE_NOT_CONNECTED;
        }
      }
      if (NTSTATUS s = startStream(length); !NT_SUCCESS(s)) return s;
    }
    std::unique_lock lock(mutex_);
    // inFlight_ reaching 0 means no transfer remains to deliver a frame.
    const bool woke = changed_.wait_until(lock, deadline, [&] {
      return removed_ || halted_ || assembler_.ready() || inFlight_ == 0;
    });
    if (removed_) return STATUS_DEVICE_NOT_CONNECTED;
    if (assembler_.ready()) {
      assembler_.take(frame_);  // a swap: the copy runs without the lock
      lock.unlock();
      // buffer must hold length bytes; the restart check keeps the assembler's length equal to it.
      memcpy(buffer, frame_.data(), length);
      *received = length;
      return STATUS_SUCCESS;
    }
    // The deadline passed with no frame, halt or removal.
    if (!woke) return STATUS_IO_TIMEOUT;
    // Stalled, or every transfer failed to go out again: start over.
    halted_ = halted_ || inFlight_ == 0;
  }
}

// Builds up to kTransfers transfers; an allocation failure just leaves fewer. Iso buffers hold 32
// packets (3072-byte packets give 98304 bytes); bulk buffers are whole packets, e.g. 65536 / 1000
// × 1000 = 65000, or a single packet when one exceeds 65536.
NTSTATUS LibusbCameraBus::startStream(uint32_t length) {
  std::unique_lock lock(mutex_);
  if (endpoint_.address == 0 || endpoint_.packetSize == 0) return STATUS_INVALID_DEVICE_STATE;
  if (length == 0) return STATUS_INVALID_PARAMETER;
  assembler_.reset(length);
  halted_ = false;
  const uint32_t packet = endpoint_.packetSize;
  for (int i = 0; i < kTransfers; ++i) {
    libusb_transfer* t =
        libusb_alloc_transfer(endpoint_.isochronous ? LibusbCameraBus::kIsoPacketsPerTransfer : 0);
    if (t == nullptr) break;
    if (endpoint_.isochronous) {
      const uint32_t size = packet * LibusbCameraBus::kIsoPacketsPerTransfer;
      auto* data = static_cast<uint8_t*>(malloc(size));  // libusb frees it with the transfer
      libusb_fill_iso_transfer(t, handle_, endpoint_.address, data, static_cast<int>(size),
                               LibusbCameraBus::kIsoPacketsPerTransfer, TransferDone, this, 0);
      libusb_set_iso_packet_lengths(t, packet);
    } else {
      const uint32_t size = kBulkTransferBytes / packet * packet;
      auto* data = static_cast<uint8_t*>(malloc(size > 0 ? size : packet));
      libusb_fill_bulk_transfer(t, handle_, endpoint_.address, data,
                                static_cast<int>(size > 0 ? size : packet), TransferDone, this, 0);
    }
    t->flags = LIBUSB_TRANSFER_FREE_BUFFER;
    transfers_.push_back(t);
  }
  streaming_ = true;
  const std::vector<libusb_transfer*> transfers = transfers_;
  inFlight_ += static_cast<int>(transfers.size());  // before a callback can count one down
  lock.unlock();
  // Submitted with mutex_ released: callbacks lock it, and each one submitted uncounts itself on
  // failure.
  int error = 0;
  {
    UsbContext::Exclusive io(*context_);
    for (libusb_transfer* t : transfers) {
      if (const int r = libusb_submit_transfer(t); r != 0) {
        error = r;
        std::lock_guard relock(mutex_);
        --inFlight_;
      }
    }
  }
  lock.lock();
  // One transfer in flight is enough to stream.
  if (inFlight_ > 0) return STATUS_SUCCESS;
  if (error == LIBUSB_ERROR_NO_DEVICE) gone();
  lock.unlock();
  stopStream();
  // No error but nothing in flight means no transfer could be allocated.
  return error != 0 ? StatusOf(error) : STATUS_INSUFFICIENT_RESOURCES;
}

void LibusbCameraBus::stopStream() {
  std::unique_lock lock(mutex_);
  // With streaming_ false, callbacks stop resubmitting, so cancellation drains the set.
  streaming_ = false;
  const std::vector<libusb_transfer*> transfers = transfers_;
  lock.unlock();
  {
    UsbContext::Exclusive io(*context_);
    for (libusb_transfer* t : transfers) libusb_cancel_transfer(t);
  }
  lock.lock();
  // Every transfer comes back through the event thread, cancelled or finished.
  changed_.wait_for(lock, std::chrono::seconds(5), [&] { return inFlight_ == 0; });
  if (inFlight_ != 0) {
    // A transfer that never came back is kept rather than freed under libusb.
    fprintf(stderr, "vidreld: %s: %d video transfers did not come back\n",
            FormatLocation(location_).c_str(), inFlight_);
    return;
  }
  // Freed only once all are back, since libusb may still touch one in flight.
  for (libusb_transfer* t : transfers_) libusb_free_transfer(t);
  transfers_.clear();
}

void LibusbCameraBus::TransferDone(libusb_transfer* transfer) {
  // user_data is the bus, set when the transfer was filled.
  static_cast<LibusbCameraBus*>(transfer->user_data)->transferDone(transfer);
}

void LibusbCameraBus::transferDone(libusb_transfer* t) {
  std::lock_guard lock(mutex_);
  // Runs on the event thread under mutex_; starting from streaming_ keeps a stopped stream from
  // being resubmitted.
  bool again = streaming_;
  switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED:
      if (t->type == LIBUSB_TRANSFER_TYPE_ISOCHRONOUS) {
        for (int i = 0; i < t->num_iso_packets; ++i) {
          const libusb_iso_packet_descriptor& p = t->iso_packet_desc[i];
          if (p.status != LIBUSB_TRANSFER_COMPLETED) {
            ++failedPackets_;
            assembler_.fail();
            continue;
          }
          // Each packet is fed on its own; one shorter than packetSize closes the frame.
          assembler_.add(libusb_get_iso_packet_buffer_simple(t, static_cast<unsigned>(i)),
                         p.actual_length, p.actual_length < endpoint_.packetSize);
        }
      } else {
        const auto actual = static_cast<uint32_t>(t->actual_length);
        // A bulk transfer filled to its buffer carries the frame on into the next transfer; a
        // short one closes it.
        assembler_.add(t->buffer, actual, actual < static_cast<uint32_t>(t->length));
      }
      break;
    case LIBUSB_TRANSFER_NO_DEVICE:
      again = false;
      gone();
      break;
    case LIBUSB_TRANSFER_STALL:
      ++failedPackets_;
      assembler_.fail();
      again = false;
      halted_ = true;
      break;
    case LIBUSB_TRANSFER_CANCELLED:
      again = false;
      break;
    default:  // a failed packet: the frame it belonged to is lost
      ++failedPackets_;
      assembler_.fail();
      break;
  }
  if (again) {
    // No Exclusive here: the event thread's own round already holds io_.
    const int r = libusb_submit_transfer(t);
    if (r == LIBUSB_ERROR_NO_DEVICE) gone();
    again = r == 0;
  }
  // A transfer that is not resubmitted leaves flight, which readRawFrame and stopStream wait on.
  if (!again) --inFlight_;
  if (!again || assembler_.ready()) changed_.notify_all();
}

}  // namespace vidreld::usb
