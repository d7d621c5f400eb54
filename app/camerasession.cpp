#include "camerasession.h"

#include "media/samplegrabber.h"

CameraSession::CameraSession() = default;
CameraSession::~CameraSession() = default;

QString CameraSession::currentFriendlyName() const {
  const int i = CurrentDeviceIndex;
  return i >= 0 && i < DeviceList.size() ? DeviceList[i].friendlyName : QString();
}
