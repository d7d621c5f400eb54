// The camera as the user-mode camera-class library sees it: vendor control requests on the
// default pipe, alternate settings of the video interface, and raw frames from the video pipe.
// The simulated camera implements it (simcam/), and so does the device host's bus for real
// cameras on USB (vidreld/usb/libusb_camera_bus.h), which the driver never links.
#pragma once

#include <cstdint>

#include "driver/platform/ntstatus.h"

namespace usermode {

constexpr uint8_t kRequestTypeVendorOut = 0x40;
constexpr uint8_t kRequestTypeVendorIn = 0xC0;

class CameraBus {
 public:
  virtual ~CameraBus() = default;

  // One vendor request. For an in request (requestType 0xC0) *length is the number of bytes
  // asked for on entry and the number received on return; an out request carries no data.
  virtual NTSTATUS controlRequest(uint8_t requestType, uint8_t request, uint16_t value,
                                  uint16_t index, uint8_t* data, uint32_t* length) = 0;

  // Selects an alternate setting of the video interface and reports the maximum packet size
  // of the video pipe under it.
  virtual NTSTATUS selectAlternateSetting(uint8_t setting, uint16_t* maxPacketSize) = 0;

  // Reads one raw frame of at most `length` bytes from the video pipe, waiting for it on the
  // camera's clock. *received is the number of bytes of the frame.
  virtual NTSTATUS readRawFrame(uint8_t* buffer, uint32_t length, uint32_t* received) = 0;
};

}  // namespace usermode
