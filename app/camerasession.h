// The camera the window works with: the device list, the open device, the format it streams in,
// and the preview graph with its sample grabber. The window's parts share this one object
// instead of reaching into each other for it.
#pragma once

#include <QString>
#include <memory>

#include "devicelist.h"
#include "media/controls.h"
#include "media/mediatype.h"

namespace media {
class FilterGraph;
class SampleGrabber;
}  // namespace media

class CameraSession {
 public:
  CameraSession();
  ~CameraSession();

  // The friendly name of the current device; empty when the index names none.
  QString currentFriendlyName() const;

  bool DeviceOpened = false;
  // Display name and friendly name of each video input device; the display name is the one
  // stored to find the device again.
  ::DeviceList DeviceList;
  int DeviceCount = 0;
  QString CurrentDeviceName;
  int CurrentDeviceIndex = 0;
  int CurrentFormatIndex = 0;
  media::MediaTypeList MediaTypeList;
  int FrameWidth = 0;
  int FrameHeight = 0;
  // The open device's kernel object and handle, and its control sets; null while none is open.
  media::KsObject* KsObject = nullptr;
  media::KsHandle* KsHandle = nullptr;
  media::VideoProcAmp* ProcAmp = nullptr;
  media::CameraControl* CamControl = nullptr;

  // The preview graph and its sample grabber; the graph is a child of the window, which ends it
  // before the grabber goes.
  std::unique_ptr<media::SampleGrabber> SampleGrabber1;
  media::FilterGraph* CaptureGraph1 = nullptr;
};
