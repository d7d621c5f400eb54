#include "media/deviceenumerator.h"

namespace media {

namespace {

class SystemDeviceEnumerator final : public DeviceEnumerator {
 public:
  QList<VideoDevice> videoInputDevices() const override { return {}; }
};

}  // namespace

std::unique_ptr<DeviceEnumerator> createSystemDeviceEnumerator() {
  return std::make_unique<SystemDeviceEnumerator>();
}

}  // namespace media
