/*
 * Drives one capture source through binding, rendering, running and stopping. renderPreview reads
 * the source's current format and picks a colour converter and a buffer size. run opens pin 0,
 * queues kBufferCount buffers, sets the pin running, creates the Recorder when capture was
 * rendered, and starts a thread running streamLoop. That thread waits for completions, feeds the
 * recorder, converts into pooled frames, requeues each buffer and hands the frame to the grabber
 * and the renderer. Its events reach the UI thread through queued invokeMethod calls that emit
 * signals. A timer polls for the device's loss and return.
 */
#include "media/filtergraph.h"

#include <QFileInfo>
#include <cstring>

#include "driver/platform/ks.h"
#include "ks/transport.h"
#include "media/capturesource_p.h"
#include "media/colorconverter.h"
#include "media/recorder.h"
#include "media/samplegrabber.h"

namespace media {

namespace {

constexpr uint32_t kBufferCount = 4;
// This is also the waitFrame timeout, so the loop sees stopping_ within about this many
// milliseconds.
constexpr int kWaitMs = 20;  // how long stopping may wait for the streaming thread
constexpr int kWatchIntervalMs = 200;

}  // namespace

FilterGraph::FilterGraph(SampleGrabber* grabber, VideoWindow* renderer, QObject* parent)
    : QObject(parent), grabber_(grabber), renderer_(renderer) {
  watchTimer_.setInterval(kWatchIntervalMs);
  connect(&watchTimer_, &QTimer::timeout, this, [this] { watch(); });
}

FilterGraph::~FilterGraph() {
  // This joins the streaming thread before any member it reads is destroyed.
  deactivate();
}

// The old source's thread is stopped and its pin closed before source_ is replaced. The watch
// state starts over at Present.
HRESULT FilterGraph::bindSource(const VideoDevice& device) {
  stop();
  disconnect();
  watchTimer_.stop();
  HRESULT hr = S_OK;
  source_ = CaptureSource::bind(device, &hr);
  watchState_ = Watch::Present;
  if (active_) startWatching();
  return hr;
}

void FilterGraph::setRenderer(VideoWindow* renderer) {
  renderer_ = renderer;
}

void FilterGraph::activate() {
  if (active_) return;
  active_ = true;
  startWatching();
}

// tap_ goes back to true, which is the tap that a later renderCapture renders with.
void FilterGraph::deactivate() {
  stop();
  disconnect();
  clear();
  tap_ = true;
  watchTimer_.stop();
  active_ = false;
}

void FilterGraph::stop() {
  if (thread_.joinable()) {
    // stopping_ is set before the join, otherwise the loop would never leave its while.
    stopping_ = true;
    thread_.join();
    stopping_ = false;
  }
  // The pin is only stopped here, not closed, so a later run only needs to set it running again.
  if (pinOpen_ && source_) source_->d()->ks->setState(0, KSSTATE_STOP);
  state_ = GraphState::Stopped;
}

GraphState FilterGraph::state() const {
  return state_;
}

void FilterGraph::disconnect() {
  // Stopping first means the thread no longer touches the pin when it is closed. Clearing
  // rendered_ makes the next run stream nothing until renderPreview is called again.
  stop();
  if (pinOpen_ && source_) source_->d()->ks->closePin(0);
  pinOpen_ = false;
  rendered_ = false;
}

void FilterGraph::clear() {
  stop();
  disconnect();
  converter_ = Converter::None;
  // The AVI multiplexer leaves the graph: the file is finished.
  if (recorder_) {
    recorder_->finish(nullptr);
    // The counts are saved before the recorder goes, so framesRecorded and framesLost still report
    // the finished file.
    recorded_ = recorder_->framesWritten();
    lost_ = recorder_->framesLost();
  }
  recorder_.reset();
  outputFileName_.clear();
  captureRendered_ = false;
}

HRESULT FilterGraph::setOutputFileName(const QString& name) {
  if (name.isEmpty()) return E_INVALIDARG;
  outputFileName_ = name;
  return S_OK;
}

HRESULT FilterGraph::renderCapture() {
  if (outputFileName_.isEmpty() || !active_ || !source_) return VFW_E_NOT_CONNECTED;
  if (!rendered_) {
    // An unrendered graph is rendered with the current tap_. The recorder itself is created later,
    // by run.
    if (const HRESULT hr = renderPreview(tap_); FAILED(hr)) return hr;
  }
  captureRendered_ = true;
  return S_OK;
}

HRESULT FilterGraph::renderPreview(bool tap) {
  if (!active_ || !source_) return VFW_E_NOT_CONNECTED;
  // tap_ is updated even when the graph is already rendered.
  tap_ = tap;
  if (rendered_) return S_OK;
  std::vector<uint8_t> format;
  MediaType type;
  if (const HRESULT hr = source_->d()->currentFormat(&format, &type); FAILED(hr)) return hr;
  KS_DATAFORMAT_VIDEOINFOHEADER f;
  memcpy(&f, format.data(), sizeof(f));
  const KS_BITMAPINFOHEADER& bmi = f.VideoInfoHeader.bmiHeader;
  // The absolute value is taken because a negative biHeight marks a top-down bitmap.
  width_ = std::abs(bmi.biWidth);
  height_ = std::abs(bmi.biHeight);
  if (width_ == 0 || height_ == 0) return E_FAIL;
  Converter converter = Converter::None;
  if (f.DataFormat.SubFormat == KSDATAFORMAT_SUBTYPE_RGB24 && bmi.biBitCount == 24) {
    // Already what the grabber takes: copied as it comes.
  } else if (f.DataFormat.SubFormat == KSDATAFORMAT_SUBTYPE_UYVY && width_ % 2 == 0) {
    converter = Converter::Uyvy;
  } else if (f.DataFormat.SubFormat == KSDATAFORMAT_SUBTYPE_MJPG) {
    converter = Converter::Mjpg;
  } else {
    // No converter in this graph turns it into RGB24 for the grabber.
    return static_cast<HRESULT>(0x80040217u);  // VFW_E_CANNOT_CONNECT
  }
  // For a 640 x 480 UYVY format the minimum is 2 * 640 * 480 = 614400 bytes. Other formats use the
  // RGB24 stride times the height.
  const uint64_t minimum = converter == Converter::Uyvy
                               ? uint64_t{2} * width_ * height_
                               : rgb24Stride(width_) * static_cast<uint64_t>(height_);
  // A zero biSizeImage falls back to the minimum. MJPG is exempt from the floor because its
  // compressed frames are smaller than the decoded picture.
  bufferSize_ = bmi.biSizeImage ? bmi.biSizeImage : static_cast<uint32_t>(minimum);
  if (converter != Converter::Mjpg && bufferSize_ < minimum)
    bufferSize_ = static_cast<uint32_t>(minimum);
  interval_ = f.VideoInfoHeader.AvgTimePerFrame;
  codec_ = static_cast<int>(converter == Converter::Uyvy   ? AviFormat::Codec::Uyvy
                            : converter == Converter::Mjpg ? AviFormat::Codec::Mjpg
                                                           : AviFormat::Codec::Rgb24);
  format_ = std::move(format);
  streamFormat_ = type;
  converter_ = converter;
  rendered_ = true;
  if (VideoWindow* r = renderer_.load()) r->setRendererMode(rendererMode_);
  return S_OK;
}

bool FilterGraph::setRendererMode(RendererMode mode) {
  rendererMode_ = mode;
  VideoWindow* r = renderer_.load();
  if (!r) return true;
  const bool created = r->setRendererMode(mode);
  // The stored mode is replaced by what the renderer actually runs, so a mixing renderer that
  // could not be created leaves the standard one recorded.
  rendererMode_ = r->rendererMode();
  return created;
}

HRESULT FilterGraph::run() {
  if (state_ == GraphState::Running) return S_OK;
  if (!active_ || !source_ || !rendered_) {
    // Nothing connected: the graph runs without streaming.
    state_ = GraphState::Running;
    return S_OK;
  }
  ks::Device& device = *source_->d()->ks;
  NTSTATUS status;
  // The pin is opened and its buffers queued only once per connection. A run after stop only sets
  // the state.
  if (!pinOpen_) {
    status = device.openPin(0, format_.data(), static_cast<uint32_t>(format_.size()));
    if (!NT_SUCCESS(status)) return HRESULT_FROM_NT(status);
    pinOpen_ = true;
    for (uint32_t i = 0; i < kBufferCount; ++i) {
      status = device.addBuffer(0, i, bufferSize_);
      if (NT_SUCCESS(status)) status = device.queueBuffer(0, i);
      if (!NT_SUCCESS(status)) {
        disconnect();
        // disconnect also cleared pinOpen_, so the next run retries opening the pin.
        rendered_ = true;  // still rendered; only the pin failed
        return HRESULT_FROM_NT(status);
      }
    }
  }
  status = device.setState(0, KSSTATE_RUN);
  if (!NT_SUCCESS(status)) {
    device.setState(0, KSSTATE_STOP);
    return HRESULT_FROM_NT(status);
  }
  // A recording is created once per capture, when the pin already runs. If creation fails, the
  // signal is queued, so it arrives after run has returned.
  if (captureRendered_ && !recorder_) {
    AviFormat f;
    f.codec = static_cast<AviFormat::Codec>(codec_);
    f.width = width_;
    f.height = height_;
    f.interval = interval_;
    QString error;
    recorded_ = 0;
    lost_ = 0;
    recorder_ = Recorder::create(outputFileName_, f, bufferSize_, &error, queueBytes_);
    if (!recorder_) {
      captureRendered_ = false;
      QMetaObject::invokeMethod(
          this, [this, error] { emit recordingFailed(error); }, Qt::QueuedConnection);
    }
  }
  // position_ and dropped_ restart for each run, while delivered_ keeps counting across runs.
  position_ = 0;
  dropped_ = 0;
  if (grabber_ && tap_) grabber_->clearLatest();
  stopping_ = false;
  streaming_ = true;
  thread_ = std::thread([this] {
    streamLoop();
    // streaming_ drops however the loop ends, and watch relies on it.
    streaming_ = false;
  });
  state_ = GraphState::Running;
  return S_OK;
}

void FilterGraph::streamLoop() {
  ks::Device& device = *source_->d()->ks;
  // These settings are copied once, so changes made while streaming take effect only at the next
  // run.
  const Converter converter = converter_;
  const int width = width_, height = height_;
  const bool tap = tap_;
  Recorder* recorder = recorder_.get();
  // A lost device ends the recording with a finished file.
  auto endRecording = [&] {
    if (recorder) recorder->finish(nullptr);
    recorder = nullptr;
  };
  const size_t stride = rgb24Stride(width);
  MjpegDecoder decoder;
  // Frames go round: one is filled while the grabber keeps the latest for snapshots.
  std::vector<std::shared_ptr<VideoFrame>> pool;
  // A frame whose only owner is the pool has been released by the grabber and the renderer, so it
  // is reused. Otherwise the pool grows by one frame.
  auto acquire = [&]() -> std::shared_ptr<VideoFrame> {
    for (auto& f : pool)
      if (f.use_count() == 1) return f;
    auto f = std::make_shared<VideoFrame>();
    f->width = width;
    f->height = height;
    f->stride = stride;
    f->data.resize(stride * height);
    pool.push_back(f);
    return f;
  };
  int64_t first = -1;
  uint64_t number = 0;
  while (!stopping_) {
    ks::Completion c;
    // After a timeout without loss, the loop goes round again to check stopping_.
    if (!device.waitFrame(c, kWaitMs)) {
      if (device.removed() || !device.connected()) {
        endRecording();
        // reportLost joins this thread on the UI thread, and that join completes because the loop
        // returns right after.
        QMetaObject::invokeMethod(
            this, [this] { reportLost(); }, Qt::QueuedConnection);
        return;
      }
      continue;
    }
    if (c.status == STATUS_DEVICE_REMOVED) {
      endRecording();
      QMetaObject::invokeMethod(
          this, [this] { reportLost(); }, Qt::QueuedConnection);
      return;
    }
    if (!NT_SUCCESS(c.status)) {
      if (c.status == STATUS_CANCELLED) continue;  // the pin is closing
      endRecording();
      const HRESULT hr = HRESULT_FROM_NT(c.status);
      QMetaObject::invokeMethod(
          this, [this, hr] { emit errorAbort(hr); }, Qt::QueuedConnection);
      return;
    }
    dropped_ += c.dropped;
    ks::SharedBuffer* buffer = device.buffer(0, c.index);
    // A completion with no matching buffer is skipped.
    if (!buffer) continue;
    const uint8_t* data = buffer->data();
    // The length is clamped to the buffer in case the driver reports more bytes than it holds.
    const size_t length = std::min<size_t>(c.bytesReturned, buffer->size());
    if (first < 0) first = c.timestamp;
    if (recorder) {
      // The capture stream: the frame as the camera delivered it, copied so that the buffer
      // goes back to the camera without waiting for the disk.
      QString error;
      // The recorder gets the bytes as delivered, before conversion. A failed push ends only the
      // recording, and the preview goes on.
      if (!recorder->push(data, length, c.timestamp - first, &error)) {
        endRecording();
        QMetaObject::invokeMethod(
            this, [this, error] { emit recordingFailed(error); }, Qt::QueuedConnection);
      }
    }
    std::shared_ptr<VideoFrame> frame = acquire();
    bool ok = true;
    switch (converter) {
      case Converter::None:
        memcpy(frame->data.data(), data, std::min(length, frame->data.size()));
        break;
      case Converter::Uyvy:
        // A short UYVY frame, for example fewer than 614400 bytes at 640 x 480, counts as dropped.
        ok = length >= size_t{2} * width * height;
        if (ok) uyvyToRgb24(data, width, height, frame->data.data());
        break;
      case Converter::Mjpg:
        ok = decoder.decode(data, length, width, height, frame->data.data());
        break;
    }
    // The driver may fill the buffer again while the frame goes on.
    device.queueBuffer(0, c.index);
    if (!ok) {
      ++dropped_;
      continue;
    }
    frame->timestamp = c.timestamp - first;
    frame->number = number++;
    position_ = frame->timestamp;
    // With tap on, the grabber is delivered the frame. Otherwise it only keeps it for snapshots.
    if (grabber_) tap ? grabber_->deliver(frame) : grabber_->keep(frame);
    // The renderer is loaded anew for each frame, so setRenderer called from the UI thread takes
    // effect at the next frame.
    if (VideoWindow* r = renderer_.load()) r->present(frame);
    ++delivered_;
  }
}

uint64_t FilterGraph::framesRecorded() const {
  // These are live counts while a recorder exists, and the values saved by clear after it is gone.
  return recorder_ ? recorder_->framesWritten() : recorded_;
}

uint64_t FilterGraph::framesLost() const {
  return recorder_ ? recorder_->framesLost() : lost_;
}

void FilterGraph::startWatching() {
  if (source_) watchTimer_.start();
}

void FilterGraph::watch() {
  if (!source_) return;
  if (watchState_ == Watch::Present) {
    // While streaming, the streaming thread notices first.
    if (source_->lost() && !streaming_) reportLost();
    return;
  }
  // Lost: back when its socket answers again.
  const QString address = source_->device().address;
  // The device is taken as back only when its path exists and a connection to it succeeds.
  if (!QFileInfo::exists(address) || !ks::Connect(address.toStdString())) return;
  watchTimer_.stop();
  watchState_ = Watch::Present;
  // The handler may rebuild the whole graph; nothing here touches it afterwards.
  emit deviceLost();
}

void FilterGraph::reportLost() {
  // The loss may be seen by both the streaming thread and watch, and only the first report counts.
  if (watchState_ == Watch::Lost) return;
  // The join leaves thread_ no longer joinable, so a later run can assign a new thread.
  if (thread_.joinable()) thread_.join();
  watchState_ = Watch::Lost;
  watchTimer_.start();
  emit deviceLost();
}

}  // namespace media
