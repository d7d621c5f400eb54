// The marker: its settings and their prompts, the frame tap that draws it, and the capture time
// shown while recording.
#pragma once

#include <cstdint>
#include <memory>

#include "dialogs.h"
#include "marker.h"

class CameraSession;
class QAction;
struct FormUi;

class MarkerOverlay {
 public:
  MarkerOverlay(FormUi& ui, const CameraSession& session, std::shared_ptr<Dialogs> dialogs);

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
  MarkerSettings settings() const { return shared_.load(); }

 private:
  void askNumber(const char* caption, const char* prompt, QAction* item, int notANumber,
                 int minimum, int maximum, int outOfRange);

  FormUi& ui_;
  const CameraSession& session_;
  std::shared_ptr<Dialogs> dialogs_;
  ColorDialogSettings colorDialog_;
  SharedMarkerSettings shared_;
  int width_ = 0, height_ = 0;
};
