// A camera on the USB bus, reached through libusb: the CameraBus of a real camera.
//
// Vendor requests go out as control transfers on the default pipe. Selecting an alternate
// setting reports the maximum packet size of the interface's video endpoint under it, bulk or
// isochronous, whichever the setting offers. Video arrives on transfers kept in flight from
// the first frame read until the next alternate setting is selected (the stream of a setting
// ends with it); the packets are assembled into raw frames of the length the driver asks for
// (frame_assembler.h), and a read returns the newest complete one.
//
// Removal: once a transfer or request finds the device gone, or the host says so, every read
// and request fails with STATUS_DEVICE_NOT_CONNECTED and the removal callback runs once (on
// libusb's event thread: it must only pass the news on).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver/platform/usermode/camera_bus.h"
#include "vidreld/usb/frame_assembler.h"
#include "vidreld/usb/usb_context.h"

struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

namespace vidreld::usb {

class LibusbCameraBus : public usermode::CameraBus {
 public:
  static constexpr int kIsoPacketsPerTransfer = 32;

  // Opens `device` and claims its first interface. A device that a kernel driver or another
  // program holds (STATUS_DEVICE_BUSY), that this user may not open (STATUS_ACCESS_DENIED) or
  // that went away gets null, the status and a message saying what to do.
  static std::unique_ptr<LibusbCameraBus> open(std::shared_ptr<UsbContext> context,
                                               libusb_device* device, NTSTATUS* status,
                                               std::string* error);
  ~LibusbCameraBus() override;
  LibusbCameraBus(const LibusbCameraBus&) = delete;
  LibusbCameraBus& operator=(const LibusbCameraBus&) = delete;

  UsbLocation location() const { return location_; }
  UsbId id() const { return id_; }

  void markRemoved();
  bool removed() const;
  void onRemoved(std::function<void()> callback);
  FrameCounts counts() const;
  uint64_t failedPackets() const;

  // How long a read waits for a complete frame before STATUS_IO_TIMEOUT.
  void setFrameTimeout(int milliseconds) { frameTimeoutMs_ = milliseconds; }

  NTSTATUS controlRequest(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                          uint8_t* data, uint32_t* length) override;
  NTSTATUS selectAlternateSetting(uint8_t setting, uint16_t* maxPacketSize) override;
  NTSTATUS readRawFrame(uint8_t* buffer, uint32_t length, uint32_t* received) override;

 private:
  struct Endpoint {
    uint8_t address = 0;  // 0: the setting has no video endpoint
    bool isochronous = false;
    uint32_t packetSize = 0;  // bytes per packet (isochronous: per service interval)
  };

  LibusbCameraBus(std::shared_ptr<UsbContext> context, libusb_device_handle* handle,
                  int interfaceNumber);
  bool findEndpoint(uint8_t setting, Endpoint* out) const;
  NTSTATUS startStream(uint32_t length);
  void stopStream();
  void gone();  // called with mutex_ held
  static void TransferDone(libusb_transfer* transfer);
  void transferDone(libusb_transfer* transfer);

  std::shared_ptr<UsbContext> context_;
  libusb_device_handle* handle_;
  int interface_;
  UsbLocation location_;
  UsbId id_;
  int frameTimeoutMs_ = 3000;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool removed_ = false;
  std::function<void()> onRemoved_;
  Endpoint endpoint_;
  bool streaming_ = false;
  bool halted_ = false;  // the bulk endpoint stalled: cleared before the next frame
  int inFlight_ = 0;
  std::vector<libusb_transfer*> transfers_;
  FrameAssembler assembler_;
  uint64_t failedPackets_ = 0;
  std::vector<uint8_t> frame_;  // the frame being handed out
  std::mutex readMutex_;        // one read, and one stream start or stop, at a time
};

}  // namespace vidreld::usb
