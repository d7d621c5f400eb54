// The preview graph: a capture source bound to a device, a colour converter when the camera
// delivers UYVY or MJPG, the sample grabber and the video renderer, with the operations the
// main window drives it by. Frames are read, converted, tapped and rendered on one streaming
// thread per running graph; events (device lost, error abort) reach the UI thread as signals.
//
// The device-lost signal comes twice per loss, as the platform it stands in for sends it: once
// when the device goes away, once when it comes back (the graph watches for its return).
#pragma once

#include <QObject>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "media/capturesource.h"
#include "media/hresult.h"
#include "media/videoframe.h"
#include "media/videowindow.h"

namespace media {

class Recorder;
class SampleGrabber;

enum class GraphState { Stopped, Paused, Running, Unknown };

class FilterGraph : public QObject {
  Q_OBJECT

 public:
  FilterGraph(SampleGrabber* grabber, VideoWindow* renderer, QObject* parent = nullptr);
  ~FilterGraph() override;

  // Source binding: a new capture source filter for the device, replacing the bound one.
  HRESULT bindSource(const VideoDevice& device);
  CaptureSource* source() const { return source_.get(); }
  // The renderer may leave before the graph does; frames then go nowhere.
  void setRenderer(VideoWindow* renderer);

  void activate();
  // Stops, disconnects and clears, then releases the graph; the components stay.
  void deactivate();
  bool active() const { return active_; }

  void stop();
  // Opens the capture pin in the rendered format and streams. A failure (the device held by
  // another program, gone, ...) leaves the graph stopped.
  HRESULT run();
  GraphState state() const;
  // Every connection undone: the capture pin closed, the device free for others.
  void disconnect();
  // Stop, disconnect, and the colour converter out of the graph.
  void clear();
  // Source -> (colour converter) -> sample grabber -> renderer in the source's current format;
  // without the grabber when `tap` is false (the plain preview beside a recording).
  HRESULT renderPreview(bool tap = true);

  // Recording: the AVI file the capture stream goes to, then the capture stream rendered to it.
  // The file is created when the graph runs and closed when the graph is cleared or
  // deactivated, or when the device goes away.
  HRESULT setOutputFileName(const QString& name);
  HRESULT renderCapture();
  bool recording() const { return captureRendered_; }

  // Standard or mixing renderer; false when the mixing one could not be created.
  bool setRendererMode(RendererMode mode);
  RendererMode rendererMode() const { return rendererMode_; }

  // What rendering built: the format the pin streams and whether a converter sits behind it.
  bool rendered() const { return rendered_; }
  bool converterInserted() const { return converter_ != Converter::None; }
  // Time of the latest frame since the graph ran, in 100-ns units.
  int64_t streamPosition() const { return position_.load(); }
  uint64_t framesDelivered() const { return delivered_.load(); }
  // The format the capture pin streams in, as rendering found it.
  const MediaType& streamFormat() const { return streamFormat_; }
  // Frames lost since the graph last ran: those the driver reported refusing, and those that
  // reached the graph but could not be decoded.
  uint64_t framesDropped() const { return dropped_.load(); }
  // Frames written to the latest recording, and frames it lost (the camera's stream skipped
  // them, or the file's queue was full); the lost ones are empty frames in the file.
  uint64_t framesRecorded() const;
  uint64_t framesLost() const;
  // The recording under way (null when none): tests hold its writer.
  Recorder* recorder() const { return recorder_.get(); }
  // How much memory a recording's queue may take (tests make it small).
  void setRecordingQueueBytes(size_t bytes) { queueBytes_ = bytes; }

 signals:
  void deviceLost();
  void errorAbort(media::HRESULT result);
  // A recording could not be created or written (disk full, ...); it has ended.
  void recordingFailed(const QString& message);

 private:
  enum class Converter { None, Uyvy, Mjpg };
  void streamLoop();
  void startWatching();
  void watch();
  void reportLost();

  SampleGrabber* grabber_;
  std::atomic<VideoWindow*> renderer_;
  RendererMode rendererMode_ = RendererMode::Mixing;
  std::unique_ptr<CaptureSource> source_;

  bool active_ = false;
  bool rendered_ = false;
  bool pinOpen_ = false;
  GraphState state_ = GraphState::Stopped;
  Converter converter_ = Converter::None;
  std::vector<uint8_t> format_;
  MediaType streamFormat_;
  int width_ = 0, height_ = 0;
  uint32_t bufferSize_ = 0;

  bool tap_ = true;
  QString outputFileName_;
  bool captureRendered_ = false;
  std::unique_ptr<Recorder> recorder_;
  size_t queueBytes_ = size_t{128} << 20;
  int64_t interval_ = 0;
  int codec_ = 0;  // AviFormat::Codec of the pin's format

  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> streaming_{false};
  std::atomic<int64_t> position_{0};
  std::atomic<uint64_t> delivered_{0};
  std::atomic<uint64_t> dropped_{0};
  uint64_t recorded_ = 0;
  uint64_t lost_ = 0;

  // Loss and return of the bound device.
  QTimer watchTimer_;
  enum class Watch { Present, Lost } watchState_ = Watch::Present;
};

}  // namespace media
