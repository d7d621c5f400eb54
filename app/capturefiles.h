// Snapshots and recordings: their base paths and dialogs, numbered names, the picture files of
// the latest frame, and starting and stopping a recording with the graph rebuilt around it. The
// part owns the actions of these commands, the File menu's open entries and the recording's
// timer.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <memory>

#include "dialogs.h"
#include "jpegimage.h"
#include "media/videoframe.h"

class CameraSession;
class QAction;
class QMenu;
class QTimer;
class QWidget;
class StatusPanels;
class VideoView;

// Where snapshots and recordings go, and the dialogs that choose it; the window stores the
// dialogs' names between runs.
class CaptureSettings {
 public:
  const QString& snapshotFileName() const { return snapshotFileName_; }
  void setSnapshotFileName(const QString& name) { snapshotFileName_ = name; }
  const QString& snapshotFolder() const { return snapshotFolder_; }
  void setSnapshotFolder(const QString& folder) { snapshotFolder_ = folder; }
  const QString& videoFileName() const { return videoFileName_; }
  void setVideoFileName(const QString& name) { videoFileName_ = name; }
  const QString& videoFolder() const { return videoFolder_; }
  void setVideoFolder(const QString& folder) { videoFolder_ = folder; }

  // The dialogs' settings, which the dialogs themselves change as the user chooses.
  FileDialogSettings& savePictureDialog() { return savePictureDialog_; }
  FileDialogSettings& saveVideoDialog() { return saveVideoDialog_; }
  FileDialogSettings& openDialog() { return openDialog_; }

  // Null before the window is created and after it is destroyed.
  JpegImage* jpegEncoder() const { return jpegEncoder_.get(); }
  void setJpegEncoder(std::unique_ptr<JpegImage> encoder) { jpegEncoder_ = std::move(encoder); }

 private:
  QString snapshotFileName_;
  QString snapshotFolder_;
  QString videoFileName_;
  QString videoFolder_;
  FileDialogSettings savePictureDialog_;
  FileDialogSettings saveVideoDialog_;
  FileDialogSettings openDialog_;
  std::unique_ptr<JpegImage> jpegEncoder_;
};

class CaptureFiles : public QObject {
  Q_OBJECT

 public:
  struct Ui {
    QAction* SetFolderAction = nullptr;
    QAction* SetFileSnapAction = nullptr;
    QAction* SetFileCapAction = nullptr;
    QAction* TakeSnapAction = nullptr;
    QAction* TakeSnapAsAction = nullptr;
    QAction* VideoCaptureAction = nullptr;
    QAction* MenuOpenPic = nullptr;
    QAction* MenuOpenVideo = nullptr;
    // Ticks while recording: the capture time in the first panel.
    QTimer* Timer1 = nullptr;
  };

  // `window` parents the actions and the dialogs; snapshot and video names show in `panels`, an
  // opened picture in `video`.
  CaptureFiles(QWidget* window, VideoView& video, StatusPanels& panels, CameraSession& session,
               std::shared_ptr<Dialogs> dialogs);

  const Ui& ui() const { return ui_; }
  // The open entries, with the separator after them, at the end of `menu`; hidden and disabled,
  // they keep only their names and shortcuts.
  void addOpenEntries(QMenu* menu);

  CaptureSettings& settings() { return settings_; }

  void TakeSnapActionExecute();
  void TakeSnapAsActionExecute();
  void SetFileSnapActionExecute();
  void SetFolderActionExecute();
  void SetFileCapActionExecute();
  void VideoCaptureActionExecute();
  void MenuOpenPicClick();
  // At show: the names the dialogs were stored with become the snapshot and video names, with
  // their folders, and show in the status panels; a stored JPEG quality outside 1..100 is 100.
  void takeStoredNames();

  bool recording() const;
  // The graph gave up on the recording (the file could not be written): say why and go back to
  // the plain preview.
  void recordingFailed(const QString& text);
  // Escape stops a recording.
  void stopRecording();
  // The device went away: the recording's timer stops and the action no longer shows a recording;
  // nor does it when the device comes back and is opened afresh.
  void deviceLost();
  void deviceReturned();

 signals:
  // For the window to show, modally, before the handler goes on.
  void message(const QString& text);
  // The graph is rebuilt around a recording: the checked format is to go to the source again.
  void formatDue();

 private:
  // Writes the latest frame to `name` (JPEG for ".jpg", a bitmap otherwise); false after the
  // error was shown.
  bool writeLatest(const QString& name);
  void setSnapshotName(const QString& name, int widthExtra);
  void reportRunFailure();
  // While recording: panel 2 names the file and, once frames were lost, how many.
  void showRecordingPanel();

  QString recordingName_;
  uint64_t lostShown_ = 0;
  bool panelTimerConnected_ = false;

  QWidget* window_;
  VideoView& video_;
  StatusPanels& panels_;
  Ui ui_;
  CameraSession& session_;
  std::shared_ptr<Dialogs> dialogs_;
  CaptureSettings settings_;
};
