#include "videoarea.h"

#include <QGridLayout>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "media/videowindow.h"

namespace {
const QColor kVideoAreaColor(28, 95, 122);
}

OneToOneLayout layoutOneToOne(QSize area, QSize frame) {
  OneToOneLayout l;
  l.panel = frame;
  const int spareX = area.width() - frame.width();
  const int spareY = area.height() - frame.height();
  l.marginX = spareX > 0 ? spareX / 2 : 0;
  l.marginY = spareY > 0 ? spareY / 2 : 0;
  return l;
}

QScrollArea* VideoArea::create() {
  ScrollBox1 = new QScrollArea(window_);
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  ScrollBox1->setWidgetResizable(true);
  ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ScrollBox1->horizontalScrollBar()->setSingleStep(16);
  ScrollBox1->verticalScrollBar()->setSingleStep(6);
  QPalette areaPalette = ScrollBox1->palette();
  areaPalette.setColor(QPalette::Window, kVideoAreaColor);
  ScrollBox1->setPalette(areaPalette);
  ScrollBox1->setAutoFillBackground(true);
  ScrollBox1->viewport()->setPalette(areaPalette);
  ScrollBox1->viewport()->setAutoFillBackground(true);

  // The panel takes the area's colour, so the area shows around the placeholder.
  VideoPanel = new QWidget;
  VideoPanel->setObjectName("VideoPanel");
  VideoPanel->setPalette(areaPalette);
  VideoPanel->setAutoFillBackground(true);
  auto* layout = new QGridLayout(VideoPanel);
  layout->setContentsMargins(0, 0, 0, 0);

  Image1 = new QLabel(VideoPanel);
  Image1->setObjectName("Image1");
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setPixmap(QIcon(":/images/placeholder.svg").pixmap(QSize(160, 120)));
  layout->addWidget(Image1, 0, 0);

  VideoWindow1 = new media::VideoWindow(VideoPanel);
  VideoWindow1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  VideoWindow1->setObjectName("VideoWindow1");
  VideoWindow1->hide();  // until a device is opened
  layout->addWidget(VideoWindow1, 0, 0);

  ScrollBox1->setWidget(VideoPanel);
  return ScrollBox1;
}

void VideoArea::destroyVideoWindow() {
  delete VideoWindow1;
  VideoWindow1 = nullptr;
}

void VideoArea::showVideo() {
  VideoWindow1->show();
  Image1->hide();
}

void VideoArea::showPicture(const QPixmap& picture) {
  VideoWindow1->hide();
  Image1->setPixmap(picture);
  Image1->show();
}

void VideoArea::fitToArea() {
  ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  VideoPanel->setMinimumSize(0, 0);
  VideoPanel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  ScrollBox1->setWidgetResizable(true);
  VideoPanel->resize(ScrollBox1->viewport()->size());
}

void VideoArea::showOneToOne(const QSize& frame) {
  // The panel keeps the frame's size; the area centres it, which puts half the spare room on
  // either side, and offers scroll bars where the frame is the larger.
  const OneToOneLayout l = layoutOneToOne(ScrollBox1->maximumViewportSize(), frame);
  ScrollBox1->setWidgetResizable(false);
  ScrollBox1->setAlignment(Qt::AlignCenter);
  VideoPanel->setFixedSize(l.panel.expandedTo(QSize(1, 1)));
}

void VideoArea::setKeepAspectRatio(bool keep) {
  VideoWindow1->setKeepAspectRatio(keep);
}

void VideoArea::showVideoFullScreen() {
  media::VideoWindow* video = VideoWindow1;
  VideoPanel->layout()->removeWidget(video);
  video->setParent(nullptr);
  video->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  video->setWindowTitle(window_->windowTitle());
  QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen();
  video->setGeometry(screen->geometry());
  video->showFullScreen();
  video->activateWindow();
}

void VideoArea::returnFromFullScreen(bool visible) {
  media::VideoWindow* video = VideoWindow1;
  video->hide();
  // One step from window to child: Qt then lets the full-screen window go. Dropping the window
  // flag first, while still without a parent, left the widget a hidden window of its own that
  // took every later repaint, so the panel showed the last full-screen picture for good.
  video->setParent(VideoPanel, Qt::Widget);
  static_cast<QGridLayout*>(VideoPanel->layout())->addWidget(video, 0, 0);
  video->setVisible(visible);
}
