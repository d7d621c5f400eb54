// How the main window presents itself: full-screen video, the bars, the aspect ratio, the
// entries offered without a device, its keys, the status bar hints and the about box.
#pragma once

#include <QList>
#include <QString>

class CameraSession;
class QKeyEvent;
struct FormUi;

// The hint of the status bar panel under x (pixels from the bar's left edge), given the panels'
// widths: "Capture time", "Snapshot file name", "Video file name "; empty beyond the last.
QString statusPanelHint(int x, const QList<int>& widths);

class DisplayModes {
 public:
  DisplayModes(FormUi& ui, const CameraSession& session);

  void FullScreenActionExecute();
  bool fullScreen() const { return fullScreen_; }
  void KeepAspectRatioActionExecute();
  void MenuFileClick();
  bool FormKeyDown(QKeyEvent* event);
  bool FormKeyPress(QKeyEvent* event);
  // A tooltip is asked for over the status bar at x: its panel's hint.
  QString ApplicationEvents1ShowHint(int x) const;
  void AboutActionExecute();

 private:
  FormUi& ui_;
  const CameraSession& session_;
  bool fullScreen_ = false;
};
