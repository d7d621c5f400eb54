/*
 * Turns frames into screen pictures on the streaming thread and paints them on the UI thread.
 * present reads the window size from atomics that resizeEvent sets, and scales the frame with a
 * nearest-pixel pass, plus a smooth pass in the mixing renderer when sizes differ. It then swaps
 * the result into image_ and rect_ under mutex_. scheduleUpdate queues at most one repaint at a
 * time, and paintEvent copies image_ and rect_ under the same mutex and blits them with black
 * bars.
 */
#include "media/videowindow.h"

#include <QPainter>
#include <QResizeEvent>
#include <vector>

namespace media {

namespace {

// Nearest-pixel scaling of a bottom-up BGR24 frame into a top-down RGB32 image; at equal sizes
// this is a plain conversion.
void scaleNearest(const VideoFrame& frame, QImage& out) {
  const int dw = out.width(), dh = out.height();
  // columns holds each output column's byte offset into a source row: a 640-wide frame drawn 320
  // wide maps x = 5 to source pixel 10, byte 30.
  std::vector<int> columns(static_cast<size_t>(dw));
  for (int x = 0; x < dw; ++x)
    columns[x] = static_cast<int>(static_cast<int64_t>(x) * frame.width / dw) * 3;
  for (int y = 0; y < dh; ++y) {
    // Rows are sampled the same way and read bottom up, since the frame's first row is the
    // picture's bottom; the 64-bit products keep x * width from overflowing int.
    const int sy = static_cast<int>(static_cast<int64_t>(y) * frame.height / dh);
    const uint8_t* src =
        frame.data.data() + static_cast<size_t>(frame.height - 1 - sy) * frame.stride;
    auto* dst = reinterpret_cast<uint32_t*>(out.scanLine(y));
    // With equal widths the column table is skipped and the row is walked three bytes at a time.
    if (dw == frame.width) {
      for (int x = 0; x < dw; ++x, src += 3)
        dst[x] = 0xFF000000u | uint32_t{src[2]} << 16 | uint32_t{src[1]} << 8 | src[0];
    } else {
      for (int x = 0; x < dw; ++x) {
        const uint8_t* p = src + columns[x];
        dst[x] = 0xFF000000u | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
      }
    }
  }
}

}  // namespace

VideoWindow::VideoWindow(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(false);
  // paintEvent covers every pixel with either picture or black, so Qt need not clear the
  // background first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
}

void VideoWindow::setKeepAspectRatio(bool keep) {
  if (keep == keepAspectRatio_) return;
  keepAspectRatio_ = keep;
  update();
}

bool VideoWindow::setRendererMode(RendererMode mode) {
  // qEnvironmentVariableIsEmpty is also true for a variable set to an empty value, so only a
  // non-empty value disables mixing; the standard renderer is always granted.
  const bool available =
      mode != RendererMode::Mixing || qEnvironmentVariableIsEmpty("TAVISK3_NO_MIXING_RENDERER");
  mode_ = available ? mode : RendererMode::Standard;
  update();
  return available;
}

QRect VideoWindow::targetRect(QSize frame, QSize window, bool keepAspect) {
  // Stretching, or any empty size, fills the whole window; otherwise a 640x480 frame in an 800x400
  // window fits to about 533x400 and is centred at x about 133, y 0.
  if (!keepAspect || frame.isEmpty() || window.isEmpty()) return QRect(QPoint(0, 0), window);
  const QSize fitted = frame.scaled(window, Qt::KeepAspectRatio);
  return QRect(
      QPoint((window.width() - fitted.width()) / 2, (window.height() - fitted.height()) / 2),
      fitted);
}

void VideoWindow::present(const VideoFramePtr& frame) {
  if (!frame || frame->width <= 0 || frame->height <= 0) return;
  // The size comes from resizeEvent through atomics, so this thread never queries the widget;
  // before the first resize it is empty and frames are dropped.
  const QSize window(targetWidth_.load(), targetHeight_.load());
  if (window.isEmpty()) return;
  const bool mixing = mode_ == RendererMode::Mixing;
  const QRect rect =
      targetRect(QSize(frame->width, frame->height), window, mixing && keepAspectRatio_);
  QImage image;
  // The standard renderer, or a picture needing no resize, takes one nearest-pixel pass at the
  // final size; otherwise the frame is converted at full size into full_ and then scaled smoothly.
  if (!mixing || rect.size() == QSize(frame->width, frame->height)) {
    image = QImage(rect.size(), QImage::Format_RGB32);
    scaleNearest(*frame, image);
  } else {
    if (full_.size() != QSize(frame->width, frame->height))
      full_ = QImage(frame->width, frame->height, QImage::Format_RGB32);
    scaleNearest(*frame, full_);
    image = full_.scaled(rect.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  {
    // Image and rectangle change together, so paintEvent never pairs one frame's picture with
    // another frame's rectangle.
    std::lock_guard lock(mutex_);
    image_ = std::move(image);
    rect_ = rect;
  }
  ++presented_;
  scheduleUpdate();
}

void VideoWindow::clearPicture() {
  {
    std::lock_guard lock(mutex_);
    image_ = QImage();
    rect_ = QRect();
  }
  scheduleUpdate();
}

void VideoWindow::scheduleUpdate() {
  {
    std::lock_guard lock(mutex_);
    // Coalesces repaints: while one queued update is pending, further frames only replace image_,
    // and the next paint shows the newest.
    if (updatePending_) return;
    updatePending_ = true;
  }
  // Queued to the UI thread; dropped if the window is gone by then.
  QMetaObject::invokeMethod(
      this,
      [this] {
        {
          std::lock_guard lock(mutex_);
          // Cleared before update() so that a frame presented from here on queues a new call.
          updatePending_ = false;
        }
        update();
      },
      Qt::QueuedConnection);
}

QImage VideoWindow::picture() const {
  std::lock_guard lock(mutex_);
  return image_;
}

QRect VideoWindow::pictureRect() const {
  std::lock_guard lock(mutex_);
  return rect_;
}

void VideoWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QImage image;
  QRect rect;
  {
    std::lock_guard lock(mutex_);
    image = image_;  // shared, not copied
    rect = rect_;
  }
  // No picture yet, or cleared: the whole window goes black.
  if (image.isNull()) {
    painter.fillRect(this->rect(), Qt::black);
    return;
  }
  // Bars around the picture; a picture scaled for an older size is stretched until the next
  // frame arrives at the new one.
  const QRect target = image.size() == rect.size() && this->rect().contains(rect)
                           ? rect
                           : targetRect(image.size(), size(), rect.size() != size());
  // rect_ is used only while it still lies inside the window; after the window shrank the old
  // picture is refitted to the current size. The bars are the window area that the target leaves
  // uncovered.
  const QRegion bars = QRegion(this->rect()).subtracted(target);
  for (const QRect& r : bars) painter.fillRect(r, Qt::black);
  painter.drawImage(target, image);
}

void VideoWindow::resizeEvent(QResizeEvent* event) {
  // Stored for present on the streaming thread; the current picture stays until a frame is scaled
  // to the new size.
  targetWidth_ = event->size().width();
  targetHeight_ = event->size().height();
  QWidget::resizeEvent(event);
}

}  // namespace media
