// The capture source filter bound to one device: its capture pin's media types, the pin's
// stream configuration, the camera's controls and raw property access.
#pragma once

#include <QList>
#include <QObject>
#include <memory>

#include "media/controls.h"
#include "media/hresult.h"
#include "media/mediatype.h"
#include "media/videodevice.h"

namespace media {

// Tells that another client of the camera set one of its controls, so that what shows the
// control can read it again. Emitted on the connection's reader thread: receivers living on the
// UI thread get it queued.
class ControlEvents : public QObject {
  Q_OBJECT

 signals:
  void controlChanged(bool cameraControl, long property);
};

class CaptureSource {
 public:
  // Binds to the device; null, with *hr set, when it cannot be reached.
  static std::unique_ptr<CaptureSource> bind(const VideoDevice& device, HRESULT* hr = nullptr);
  ~CaptureSource();
  CaptureSource(const CaptureSource&) = delete;
  CaptureSource& operator=(const CaptureSource&) = delete;

  const VideoDevice& device() const;
  QString friendlyName() const;

  // The media types of the capture pin, one per data range, in the pin's order.
  MediaTypeList mediaTypes();

  // Stream configuration. The type must be one of mediaTypes(); `interval` (100 ns) chooses a
  // frame interval other than the type's default.
  HRESULT setFormat(const MediaType& type, int64_t interval = 0);
  // The format the pin streams next: the one set, else the pin's first.
  HRESULT getFormat(MediaType* type);
  // Frame intervals the driver lists for a media type; the type's default when it lists none.
  QList<int64_t> frameIntervals(const MediaType& type);

  VideoProcAmp* videoProcAmp();
  CameraControl* cameraControl();
  KsObject* ksObject();
  // Controls set by the camera's other clients (VideoProcAmp and CameraControl).
  ControlEvents* controlEvents();

  // The device went away (the host reported its removal or the connection dropped).
  bool lost() const;

  class Private;
  Private* d() const { return d_.get(); }

 private:
  CaptureSource();
  std::unique_ptr<Private> d_;
};

}  // namespace media
