// The main window's video area: a scroll box with a panel that holds the video window and, in its
// place when no camera runs or a picture file is opened, an image.
#pragma once

#include <QSize>

#include "videoview.h"

class QLabel;
class QScrollArea;
class QWidget;

namespace media {
class VideoWindow;
}

// The 1:1 layout of the video panel in the video area: the panel takes the frame's size; the
// spare room of each dimension is split evenly into its two margins, none when there is none.
struct OneToOneLayout {
  QSize panel;
  int marginX = 0;
  int marginY = 0;
};
OneToOneLayout layoutOneToOne(QSize area, QSize frame);

class VideoArea : public VideoView {
 public:
  // The widgets are made by create(), when the window lays itself out.
  explicit VideoArea(QWidget* window) : window_(window) {}

  // Makes the area's widgets; the scroll box is then the window's to place.
  QScrollArea* create();

  QScrollArea* scrollBox() const { return ScrollBox1; }
  QWidget* videoPanel() const { return VideoPanel; }
  QLabel* image() const { return Image1; }
  // Null once destroyVideoWindow() has run.
  media::VideoWindow* videoWindow() const { return VideoWindow1; }
  // The video window goes first when the window closes, before the graph that draws into it.
  void destroyVideoWindow();

  void showVideo() override;
  void showPicture(const QPixmap& picture) override;
  void fitToArea() override;
  void showOneToOne(const QSize& frame) override;
  void setKeepAspectRatio(bool keep) override;
  void showVideoFullScreen() override;
  void returnFromFullScreen(bool visible) override;

 private:
  QWidget* window_;
  QScrollArea* ScrollBox1 = nullptr;
  QWidget* VideoPanel = nullptr;
  QLabel* Image1 = nullptr;
  media::VideoWindow* VideoWindow1 = nullptr;
};
