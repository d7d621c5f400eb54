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

// The cameras the device host serves in `runtimeDir`, ordered by device id. Each call looks
// again, so cameras plugged in or removed since the last call are seen.
std::unique_ptr<DeviceEnumerator> createHostDeviceEnumerator(const QString& runtimeDir);

// The device host's runtime folder of this user ($XDG_RUNTIME_DIR/vidrel, else /tmp/vidrel-UID).
QString defaultRuntimeDir();

// The enumerator of the running system: the device host of this user.
std::unique_ptr<DeviceEnumerator> createSystemDeviceEnumerator();

// The display name of a device id: "@device:vidrel:<id>".
QString displayNameOf(const QString& deviceId);

}  // namespace media
