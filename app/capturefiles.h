// Snapshots and recordings: their base paths and dialogs, numbered names, the picture files of
// the latest frame, and starting and stopping a recording with the graph rebuilt around it.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "dialogs.h"
#include "jpegimage.h"
#include "media/videoframe.h"

class CameraSession;
struct FormUi;

// Where snapshots and recordings go, and the dialogs that choose it; the window stores the
// dialogs' names between runs.
struct CaptureSettings {
  QString SnapshotFileName;
  QString SnapshotFolder;
  QString VideoFileName;
  QString VideoFolder;
  FileDialogSettings SavePictureDialog;
  FileDialogSettings SaveVideoDialog;
  FileDialogSettings OpenDialog;
  std::unique_ptr<JpegImage> JpegEncoder;
};

class CaptureFiles : public QObject {
  Q_OBJECT

 public:
  CaptureFiles(FormUi& ui, CameraSession& session, std::shared_ptr<Dialogs> dialogs);

  CaptureSettings& settings() { return settings_; }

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
  void recordingFailed(const QString& text);

 signals:
  // For the window to show, modally, before the handler goes on.
  void message(const QString& text);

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

  FormUi& ui_;
  CameraSession& session_;
  std::shared_ptr<Dialogs> dialogs_;
  CaptureSettings settings_;
};
