// The window's video area as the parts see it: the live video or a picture in its place, the
// scale it is shown at, and the video taken to the whole screen and back. The parts act on the
// area only through this, so that they need not know the widgets it is made of.
#pragma once

class QPixmap;
class QSize;

class VideoView {
 public:
  // The live video takes the place of a picture shown before.
  virtual void showVideo() = 0;
  // A picture file takes the place of the video.
  virtual void showPicture(const QPixmap& picture) = 0;

  // The video fills the area, whatever the frame's size.
  virtual void fitToArea() = 0;
  // The video at the frame's own size, centred, with scroll bars where the frame is the larger.
  virtual void showOneToOne(const QSize& frame) = 0;
  virtual void setKeepAspectRatio(bool keep) = 0;

  // The video leaves the area and covers the window's screen on its own.
  virtual void showVideoFullScreen() = 0;
  // Back into the area, shown or not.
  virtual void returnFromFullScreen(bool visible) = 0;

 protected:
  ~VideoView() = default;
};
