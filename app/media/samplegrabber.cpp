/*
 * Hands each streaming-thread frame to the optional handler under one mutex, then stores it as the
 * latest frame under another mutex, so readers of the latest frame never wait on a running
 * handler.
 */
#include "media/samplegrabber.h"

namespace media {

void SampleGrabber::setHandler(Handler handler) {
  std::lock_guard lock(handlerMutex_);
  handler_ = std::move(handler);
}

VideoFramePtr SampleGrabber::latestFrame() const {
  std::lock_guard lock(latestMutex_);
  return latest_;
}

void SampleGrabber::clearLatest() {
  std::lock_guard lock(latestMutex_);
  latest_.reset();
}

void SampleGrabber::deliver(const std::shared_ptr<VideoFrame>& frame) {
  {
    std::lock_guard lock(handlerMutex_);
    // The timestamp is in 100-ns units, so dividing by 1e7 gives seconds: 15000000 becomes 1.5.
    if (handler_)
      handler_(static_cast<double>(frame->timestamp) / 1e7, frame->data.data(),
               static_cast<int>(frame->data.size()), frame->width, frame->height);
  }
  std::lock_guard lock(latestMutex_);
  latest_ = frame;
}

void SampleGrabber::keep(const std::shared_ptr<VideoFrame>& frame) {
  std::lock_guard lock(latestMutex_);
  latest_ = frame;
}

}  // namespace media
