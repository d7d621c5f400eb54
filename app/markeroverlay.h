// The marker: its settings and their prompts, the frame tap that draws it, and the capture time
// shown while recording. The part owns the marker's actions, its Display menu entries (whose tags
// hold the size, line width and distance) and its toolbar button.
#pragma once

#include <QList>
#include <cstdint>
#include <memory>

#include "dialogs.h"
#include "marker.h"

class CameraSession;
class QAction;
class QMenu;
class QToolButton;
class QWidget;
class StatusPanels;

class MarkerOverlay {
 public:
  struct Ui {
    // The marker entries show their state with a check mark; the marker button is pressed with
    // the first.
    QAction* Marker1Action = nullptr;
    QAction* Marker2Action = nullptr;
    QAction* SetColorMarkerAction = nullptr;
    QAction* SetSizeMarkerAction = nullptr;
    QAction* SetThicknessMarkerAction = nullptr;
    QAction* SetDistanceMarkerAction = nullptr;
    QAction* MenuMarker = nullptr;
    QAction* MenuMarker2 = nullptr;
    QAction* MenuMarkerSize = nullptr;
    QAction* MenuMarkerDepth = nullptr;
    QAction* MenuMarkerLen = nullptr;
    QToolButton* MarkerButton = nullptr;
  };

  // `window` parents the actions and the dialogs; the capture time shows in `panels`.
  MarkerOverlay(QWidget* window, StatusPanels& panels, const CameraSession& session,
                std::shared_ptr<Dialogs> dialogs);

  const Ui& ui() const { return ui_; }
  // The marker's entries at the end of `menu`, in the order of the actions; returns them.
  QList<QAction*> addMenuEntries(QMenu* menu);

  // The marker's colour and the title of the dialog that chooses it.
  ColorDialogSettings& colorDialog() { return colorDialog_; }

  // The frame tap, on the streaming thread: draws the shown marker kinds into the frame.
  void SampleGrabber1Buffer(double sampleTime, uint8_t* buffer, int length, int width, int height);

  void Marker1ActionExecute();
  void SetColorMarkerActionExecute();
  void SetSizeMarkerActionExecute();
  void SetThicknessMarkerActionExecute();
  void SetDistanceMarkerActionExecute();
  void Timer1Timer();

  // Takes the window's marker state (entries, tags, colour) for the streaming thread.
  void sync();
  // The marker button pressed as the crosshair entry is checked.
  void pressButtonWithEntry();
  MarkerSettings settings() const { return shared_.load(); }

 private:
  void askNumber(const char* caption, const char* prompt, QAction* item, int notANumber,
                 int minimum, int maximum, int outOfRange);

  QWidget* window_;
  StatusPanels& panels_;
  Ui ui_;
  const CameraSession& session_;
  std::shared_ptr<Dialogs> dialogs_;
  ColorDialogSettings colorDialog_;
  SharedMarkerSettings shared_;
  int width_ = 0, height_ = 0;
};
