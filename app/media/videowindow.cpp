#include "media/videowindow.h"

namespace media {

VideoWindow::VideoWindow(QWidget* parent) : QWidget(parent) {
  setAutoFillBackground(true);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::black);
  setPalette(p);
}

void VideoWindow::setKeepAspectRatio(bool keep) {
  if (keep == keepAspectRatio_) return;
  keepAspectRatio_ = keep;
  update();
}

}  // namespace media
