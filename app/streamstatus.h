// The status bar's stream panel: while a camera runs, its format, size, the frame rate that
// actually reaches the window and the frames lost on the way, refreshed once a second.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QSize>
#include <QString>
#include <functional>

class QLabel;
class QTimer;
class CameraSession;

// "MJPG 1280x720  29.9 fps  0 dropped"; `extra` (a recording's own count, say) follows after two
// more spaces when it is not empty.
QString streamStatusText(const QString& format, QSize size, double fps, uint64_t dropped,
                         const QString& extra = {});

class StreamStatus : public QObject {
 public:
  StreamStatus(const CameraSession& session, QLabel* panel);

  // Text appended to the panel while a camera runs; empty for none.
  void setExtra(std::function<QString()> extra) { extra_ = std::move(extra); }
  // Takes the counts since the last refresh and shows them.
  void refresh();

 private:
  const CameraSession& session_;
  QLabel* panel_;
  QTimer* timer_;
  std::function<QString()> extra_;
  QElapsedTimer clock_;
  uint64_t lastDelivered_ = 0;
};
