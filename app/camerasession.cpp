/*
 * Holds camera state shared by the window's parts. The defaulted constructor and destructor live
 * here so that the unique_ptr to SampleGrabber is destroyed where its type is complete.
 */
#include "camerasession.h"

#include "media/filtergraph.h"
#include "media/samplegrabber.h"

CameraSession::CameraSession() = default;
CameraSession::~CameraSession() = default;

QString CameraSession::currentFriendlyName() const {
  const int i = currentDeviceIndex_;
  // An index of -1, or one past the list, gives an empty name.
  return i >= 0 && i < deviceList_.size() ? deviceList_[i].friendlyName : QString();
}

void CameraSession::setDeviceObjects(media::KsObject* object, media::KsHandle* handle,
                                     media::VideoProcAmp* procAmp,
                                     media::CameraControl* camControl) {
  // Only stored: the session does not delete these objects.
  ksObject_ = object;
  ksHandle_ = handle;
  procAmp_ = procAmp;
  camControl_ = camControl;
}

void CameraSession::setPreview(std::unique_ptr<media::SampleGrabber> grabber,
                               media::FilterGraph* graph) {
  sampleGrabber_ = std::move(grabber);
  captureGraph_ = graph;
}

void CameraSession::endPreview() {
  // The graph is deleted first, while the grabber it may use still exists.
  delete captureGraph_;
  captureGraph_ = nullptr;
  sampleGrabber_.reset();
}

void CameraSession::clearLists() {
  // The current index and frame size are left as they are.
  mediaTypes_.clear();
  deviceList_.clear();
}
