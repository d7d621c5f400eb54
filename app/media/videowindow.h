// The window that shows the preview picture inside the main window.
#pragma once

#include <QWidget>

namespace media {

class VideoWindow : public QWidget {
 public:
  explicit VideoWindow(QWidget* parent = nullptr);

  // Letter-box the picture to keep its aspect ratio, or stretch it to the window.
  bool keepAspectRatio() const { return keepAspectRatio_; }
  void setKeepAspectRatio(bool keep);

 private:
  bool keepAspectRatio_ = false;
};

}  // namespace media
