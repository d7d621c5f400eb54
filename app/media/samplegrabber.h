// The sample grabber: sees every preview frame as RGB24 (bottom row first) on the streaming
// thread, where its handler may draw into the frame in place, and keeps the latest frame for
// whoever wants a copy (snapshots).
#pragma once

#include <QSize>
#include <functional>
#include <mutex>

#include "media/videoframe.h"

namespace media {

class SampleGrabber {
 public:
  // (sample time in seconds, buffer, buffer length, width, height). Runs on the streaming
  // thread; the buffer is the frame itself.
  using Handler = std::function<void(double, uint8_t*, int, int, int)>;

  // Takes effect from the next frame on; returns once no frame is in the old handler.
  void setHandler(Handler handler);

  // The frame as the handler left it; null before the first frame.
  VideoFramePtr latestFrame() const;
  void clearLatest();

  // Streaming thread: hands one frame through the handler and keeps it as the latest.
  void deliver(const std::shared_ptr<VideoFrame>& frame);
  // Streaming thread, while the grabber is out of the graph (recording): the frame is kept as
  // the latest, untouched by the handler.
  void keep(const std::shared_ptr<VideoFrame>& frame);

 private:
  mutable std::mutex handlerMutex_;
  Handler handler_;
  mutable std::mutex latestMutex_;
  VideoFramePtr latest_;
};

}  // namespace media
