// Enumeration of the video input devices.
#pragma once

#include <QList>
#include <memory>

#include "media/videodevice.h"

namespace media {

class DeviceEnumerator {
 public:
  virtual ~DeviceEnumerator() = default;

  // The video input devices present now, in a stable order: the same devices
  // come back in the same order as long as none is added or removed.
  virtual QList<VideoDevice> videoInputDevices() const = 0;
};

// The enumerator of the running system. It does not reach the device host yet
// and so finds no device.
std::unique_ptr<DeviceEnumerator> createSystemDeviceEnumerator();

}  // namespace media
