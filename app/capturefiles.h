// Snapshots and recordings: their base paths and dialogs, numbered names, the picture files of
// the latest frame, and starting and stopping a recording with the graph rebuilt around it.
#pragma once

#include <QString>
#include <cstdint>

#include "media/videoframe.h"

class TVideoForm;

class CaptureFiles {
 public:
  explicit CaptureFiles(TVideoForm& form);

  void TakeSnapActionExecute();
  void TakeSnapAsActionExecute();
  void SetFileSnapActionExecute();
  void SetFolderActionExecute();
  void SetFileCapActionExecute();
  void VideoCaptureActionExecute();
  void MenuOpenPicClick();

  bool recording() const;
  // The graph gave up on the recording (the file could not be written): say why and go back to
  // the plain preview.
  void recordingFailed(const QString& message);

 private:
  // Writes the latest frame to `name` (JPEG for ".jpg", a bitmap otherwise); false after the
  // error was shown.
  bool writeLatest(const QString& name);
  void setSnapshotName(const QString& name, int widthExtra);
  void reapplyCheckedFormat();
  void reportRunFailure();
  // While recording: panel 2 names the file and, once frames were lost, how many.
  void showRecordingPanel();

  QString recordingName_;
  uint64_t lostShown_ = 0;
  bool panelTimerConnected_ = false;

  TVideoForm& form_;
};
