// The camera the window works with: the device list, the open device, the format it streams in,
// and the preview graph with its sample grabber. The window's parts share this one object
// instead of reaching into each other for it; what changes it says so at the call.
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

  // Display name and friendly name of each video input device; the display name is the one
  // stored to find the device again.
  const ::DeviceList& deviceList() const { return deviceList_; }
  void setDeviceList(::DeviceList list) { deviceList_ = std::move(list); }
  // How many device entries the device menu holds.
  int deviceCount() const { return deviceCount_; }
  void setDeviceCount(int count) { deviceCount_ = count; }
  // The friendly name of the current device; empty when the index names none.
  QString currentFriendlyName() const;

  bool deviceOpened() const { return deviceOpened_; }
  void setDeviceOpened(bool opened) { deviceOpened_ = opened; }
  const QString& currentDeviceName() const { return currentDeviceName_; }
  void setCurrentDeviceName(const QString& name) { currentDeviceName_ = name; }
  int currentDeviceIndex() const { return currentDeviceIndex_; }
  void setCurrentDeviceIndex(int index) { currentDeviceIndex_ = index; }

  // The open device's formats, the one chosen last and the size it streams in.
  const media::MediaTypeList& mediaTypes() const { return mediaTypes_; }
  void setMediaTypes(media::MediaTypeList types) { mediaTypes_ = std::move(types); }
  int currentFormatIndex() const { return currentFormatIndex_; }
  void setCurrentFormatIndex(int index) { currentFormatIndex_ = index; }
  int frameWidth() const { return frameWidth_; }
  int frameHeight() const { return frameHeight_; }
  void setFrameSize(int width, int height) {
    frameWidth_ = width;
    frameHeight_ = height;
  }

  // The open device's kernel object and handle, and its control sets; null while none is open.
  media::KsObject* ksObject() const { return ksObject_; }
  media::KsHandle* ksHandle() const { return ksHandle_; }
  media::VideoProcAmp* procAmp() const { return procAmp_; }
  media::CameraControl* camControl() const { return camControl_; }
  void setDeviceObjects(media::KsObject* object, media::KsHandle* handle,
                        media::VideoProcAmp* procAmp, media::CameraControl* camControl);
  // A handle or control set of its own in place of the device's (one that refuses, say).
  void setKsHandle(media::KsHandle* handle) { ksHandle_ = handle; }
  void setProcAmp(media::VideoProcAmp* procAmp) { procAmp_ = procAmp; }

  // The preview graph and its sample grabber; the graph is a child of the window, which ends it
  // before the grabber goes.
  media::SampleGrabber* sampleGrabber() const { return sampleGrabber_.get(); }
  media::FilterGraph* captureGraph() const { return captureGraph_; }
  void setPreview(std::unique_ptr<media::SampleGrabber> grabber, media::FilterGraph* graph);
  // Deletes the graph, then the grabber.
  void endPreview();

  // Forgets the device list and the open device's formats.
  void clearLists();

 private:
  ::DeviceList deviceList_;
  int deviceCount_ = 0;
  bool deviceOpened_ = false;
  QString currentDeviceName_;
  int currentDeviceIndex_ = 0;
  media::MediaTypeList mediaTypes_;
  int currentFormatIndex_ = 0;
  int frameWidth_ = 0;
  int frameHeight_ = 0;
  media::KsObject* ksObject_ = nullptr;
  media::KsHandle* ksHandle_ = nullptr;
  media::VideoProcAmp* procAmp_ = nullptr;
  media::CameraControl* camControl_ = nullptr;
  std::unique_ptr<media::SampleGrabber> sampleGrabber_;
  media::FilterGraph* captureGraph_ = nullptr;
};
