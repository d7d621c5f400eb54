// How the main window presents itself: full-screen video, the aspect ratio, the entries offered
// without a device, its keys, the status bar hints and the about box. The part owns the actions
// of full screen, aspect ratio and the about box.
#pragma once

#include <QList>
#include <QObject>
#include <QString>

class CameraSession;
class QAction;
class QKeyEvent;
class QWidget;
class StatusPanels;
class VideoView;

// The hint of the status bar panel under x (pixels from the bar's left edge), given the panels'
// widths: "Capture time", "Snapshot file name", "Video file name "; empty beyond the last.
QString statusPanelHint(int x, const QList<int>& widths);

class DisplayModes : public QObject {
  Q_OBJECT

 public:
  struct Ui {
    QAction* AboutAction = nullptr;
    QAction* KeepAspectRatioAction = nullptr;
    QAction* FullScreenAction = nullptr;
  };

  // `window` parents the actions and the about box, and takes the keys back from the full-screen
  // video; `panels` are the ones whose hints are shown.
  DisplayModes(QWidget* window, VideoView& video, StatusPanels& panels,
               const CameraSession& session);

  const Ui& ui() const { return ui_; }
  // The menu entries offered only while a device is open, and the scale entries that stay
  // hidden; the window's menus hold them.
  void setDeviceDependentEntries(const QList<QAction*>& entries,
                                 const QList<QAction*>& hiddenScale);

  void FullScreenActionExecute();
  bool fullScreen() const { return fullScreen_; }
  void KeepAspectRatioActionExecute();
  // The graph was built with the standard renderer, which cannot keep the aspect ratio, or the
  // mixing one.
  void rendererChosen(bool standard);
  void MenuFileClick();
  bool FormKeyDown(QKeyEvent* event);
  bool FormKeyPress(QKeyEvent* event);
  // A tooltip is asked for over the status bar at x: its panel's hint.
  QString ApplicationEvents1ShowHint(int x) const;
  void AboutActionExecute();

 signals:
  // Escape was pressed in the window: a recording stops.
  void escapePressed();

 private:
  QWidget* window_;
  VideoView& video_;
  StatusPanels& panels_;
  Ui ui_;
  QList<QAction*> deviceDependent_;
  QList<QAction*> hiddenScale_;
  const CameraSession& session_;
  bool fullScreen_ = false;
};
