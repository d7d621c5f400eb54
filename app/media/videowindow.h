// The video renderer shown inside the main window. Two renderers share it: the standard one
// stretches the picture to the window with the nearest pixel; the mixing one scales smoothly
// and can keep the picture's aspect ratio (black bars beside or above it). Frames arrive on the
// streaming thread, are scaled there, and reach the screen with one blit on the UI thread.
#pragma once

#include <QImage>
#include <QWidget>
#include <atomic>
#include <mutex>

#include "media/videoframe.h"

namespace media {

enum class RendererMode { Standard, Mixing };

class VideoWindow : public QWidget {
 public:
  explicit VideoWindow(QWidget* parent = nullptr);

  // Letter-box the picture to keep its aspect ratio (mixing renderer only), or stretch it.
  bool keepAspectRatio() const { return keepAspectRatio_; }
  void setKeepAspectRatio(bool keep);

  // Chooses the renderer. The mixing renderer cannot be created when the environment variable
  // TAVISK3_NO_MIXING_RENDERER is set (for displays where smooth scaling costs too much); the
  // standard one is used then and false returned.
  bool setRendererMode(RendererMode mode);
  RendererMode rendererMode() const { return mode_; }

  // Streaming thread: the next picture to show. Thread-safe.
  void present(const VideoFramePtr& frame);
  // Back to an empty (black) window.
  void clearPicture();

  // What the window shows now, at its on-screen size, and where; for tests and tools.
  QImage picture() const;
  QRect pictureRect() const;
  uint64_t framesPresented() const { return presented_.load(); }

  // The rectangle a picture of `frame` size takes in a window of `window` size.
  static QRect targetRect(QSize frame, QSize window, bool keepAspect);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void scheduleUpdate();

  std::atomic<bool> keepAspectRatio_{false};
  std::atomic<RendererMode> mode_{RendererMode::Mixing};
  std::atomic<int> targetWidth_{0};
  std::atomic<int> targetHeight_{0};
  std::atomic<uint64_t> presented_{0};

  // Streaming thread only: the full-size picture the smooth scaler starts from, kept between
  // frames so that no frame allocates it anew.
  QImage full_;

  mutable std::mutex mutex_;
  QImage image_;  // scaled picture, RGB32
  QRect rect_;
  bool updatePending_ = false;
};

}  // namespace media
