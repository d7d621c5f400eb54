/*
 * Lists the cameras a device host serves from a runtime folder, asking ks::ListCameras again on
 * each call. Each entry becomes a VideoDevice built from a display name derived from the device
 * id, the friendly name and the socket path. The system enumerator is this with the host's default
 * folder.
 */
#include "media/deviceenumerator.h"

#include "ks/client.h"
#include "ks/transport.h"

namespace media {

namespace {

class HostDeviceEnumerator final : public DeviceEnumerator {
 public:
  explicit HostDeviceEnumerator(QString runtimeDir) : runtimeDir_(std::move(runtimeDir)) {}

  QList<VideoDevice> videoInputDevices() const override {
    QList<VideoDevice> devices;
    // The list order is the order ks::ListCameras returns.
    for (const ks::CameraEntry& c : ks::ListCameras(runtimeDir_.toStdString()))
      devices.append({displayNameOf(QString::fromStdString(c.info.deviceId)),
                      QString::fromStdString(c.info.friendlyName),
                      QString::fromStdString(c.socketPath)});
    return devices;
  }

 private:
  QString runtimeDir_;
};

}  // namespace

std::unique_ptr<DeviceEnumerator> createHostDeviceEnumerator(const QString& runtimeDir) {
  return std::make_unique<HostDeviceEnumerator>(runtimeDir);
}

QString defaultRuntimeDir() {
  return QString::fromStdString(ks::DefaultRuntimeDir());
}

std::unique_ptr<DeviceEnumerator> createSystemDeviceEnumerator() {
  return createHostDeviceEnumerator(defaultRuntimeDir());
}

// The id is appended as it stands, with no escaping.
QString displayNameOf(const QString& deviceId) {
  return QStringLiteral("@device:vidrel:") + deviceId;
}

}  // namespace media
