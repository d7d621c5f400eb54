#include "capturefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include "devicepreview.h"
#include "dialogs.h"
#include "jpegimage.h"
#include "media/filtergraph.h"
#include "media/samplegrabber.h"
#include "media/videowindow.h"
#include "menuentry.h"
#include "paths.h"
#include "picturefiles.h"
#include "videoform.h"

namespace {
constexpr int kIdleImage = 6;
constexpr int kRecordingImage = 9;

QString lostFramesText(uint64_t lost) {
  return lost == 1 ? QStringLiteral("1 frame lost") : QStringLiteral("%1 frames lost").arg(lost);
}
}  // namespace

CaptureFiles::CaptureFiles(TVideoForm& form) : form_(form) {}

bool CaptureFiles::recording() const {
  return TVideoForm::imageIndex(form_.VideoCaptureAction) == kRecordingImage;
}

bool CaptureFiles::writeLatest(const QString& name) {
  const media::VideoFramePtr frame = form_.SampleGrabber1->latestFrame();
  if (!frame) {
    form_.showMessage(QStringLiteral("No picture has arrived from the camera yet."));
    return false;
  }
  QString error;
  const bool ok = extensionOf(name) == QStringLiteral(".jpg")
                      ? writeJpeg(name, *frame, form_.JpegEncoder->quality(), &error)
                      : writeBmp(name, *frame, &error);
  if (!ok) form_.showMessage(error);
  return ok;
}

void CaptureFiles::setSnapshotName(const QString& name, int widthExtra) {
  form_.SnapshotFileName = name;
  form_.SnapshotFolder = folderPart(name);
  form_.SavePictureDialog.fileName = name;
  form_.setStatusPanel(1, name, widthExtra);
}

void CaptureFiles::TakeSnapActionExecute() {
  if (!form_.DeviceOpened) {
    form_.showMessage(QStringLiteral("Video capture device not selected"));
    return;
  }
  if (form_.SnapshotFileName.isEmpty()) SetFileSnapActionExecute();
  const QString name = MakeNumberedFileName(form_.SnapshotFileName);
  if (name.isEmpty()) return;
  if (!writeLatest(name)) return;
  form_.setStatusPanel(1, name, 50);
}

void CaptureFiles::TakeSnapAsActionExecute() {
  if (!form_.DeviceOpened) {
    form_.showMessage(QStringLiteral("Video capture device not selected"));
    return;
  }
  FileDialogSettings& dialog = form_.SavePictureDialog;
  dialog.initialDir = form_.SnapshotFolder;
  QString name = form_.environment().dialogs->saveFile(
      &form_, dialog, [&](int type) { dialog.defaultExt = snapshotDefaultExtension(type); });
  if (name.isEmpty()) return;
  if (extensionOf(name).isEmpty()) name += QStringLiteral(".bmp");
  setSnapshotName(name, 10);
  writeLatest(name);
}

void CaptureFiles::SetFileSnapActionExecute() {
  FileDialogSettings& dialog = form_.SavePictureDialog;
  dialog.initialDir = form_.SnapshotFolder;
  if (dialog.fileName.endsWith(QStringLiteral(".bmp"))) dialog.filterIndex = 1;
  if (dialog.fileName.endsWith(QStringLiteral(".jpg"))) dialog.filterIndex = 2;
  QString name = form_.environment().dialogs->saveFile(
      &form_, dialog, [&](int type) { dialog.defaultExt = snapshotDefaultExtension(type); });
  if (name.isEmpty()) return;
  if (extensionOf(name).isEmpty()) {
    name += QStringLiteral(".bmp");
    dialog.filterIndex = 1;
  }
  if (dialog.filterIndex == 2 || extensionOf(name) == QStringLiteral(".jpg")) {
    QString text = QString::number(dialog.tag);
    if (form_.environment().dialogs->inputText(&form_, QStringLiteral("Save Options"),
                                               QStringLiteral("JPEG Quality (1-100)"), text)) {
      bool number = false;
      int quality = text.trimmed().toInt(&number, 10);
      if (!number || quality < 1 || quality > 100) quality = 100;
      dialog.tag = quality;
    }
    form_.JpegEncoder->setQuality(dialog.tag);
  }
  setSnapshotName(name, 50);
  form_.OpenDialog.initialDir = form_.SnapshotFolder;
}

void CaptureFiles::SetFolderActionExecute() {
  const QString chosen = form_.environment().dialogs->chooseFolder(
      &form_, QStringLiteral("Select a folder!"), form_.SnapshotFolder);
  if (chosen.isEmpty() || !QFileInfo(chosen).isDir()) return;
  // The folders keep the path as chosen; only the file names built from it need the separator.
  form_.SnapshotFolder = chosen;
  form_.VideoFolder = chosen;
  form_.SavePictureDialog.initialDir = chosen;
  form_.SaveVideoDialog.initialDir = chosen;
  const QString prefix = chosen.endsWith(u'/') ? chosen : chosen + u'/';
  auto fileNamePart = [](const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash >= 0 ? path.mid(slash + 1) : path;
  };
  form_.SnapshotFileName = prefix + fileNamePart(form_.SnapshotFileName);
  form_.VideoFileName = prefix + fileNamePart(form_.VideoFileName);
  form_.SavePictureDialog.fileName = form_.SnapshotFileName;
  form_.SaveVideoDialog.fileName = form_.VideoFileName;
  form_.statusPanel(1)->setText(form_.SnapshotFileName);  // widths stay
  form_.statusPanel(2)->setText(form_.VideoFileName);
  form_.OpenDialog.initialDir = form_.SnapshotFolder;
}

void CaptureFiles::SetFileCapActionExecute() {
  FileDialogSettings& dialog = form_.SaveVideoDialog;
  dialog.initialDir = form_.VideoFolder;
  QString name = form_.environment().dialogs->saveFile(&form_, dialog, {});
  if (name.isEmpty()) return;
  if (extensionOf(name).isEmpty()) name += QStringLiteral(".avi");
  form_.VideoFileName = name;
  form_.VideoFolder = folderPart(name);
  dialog.fileName = name;
  form_.setStatusPanel(2, name, 10);
}

void CaptureFiles::reapplyCheckedFormat() {
  media::CaptureSource* source = form_.CaptureGraph1->source();
  if (!source) return;
  const QList<QAction*> entries = form_.SetFormatMenu->actions();
  for (qsizetype i = entries.size() - 1; i >= 0; --i) {
    const int t = tag(entries[i]);
    if (entries[i]->isChecked() && t >= 0 && t < form_.MediaTypeList.size())
      source->setFormat(form_.MediaTypeList[t]);
  }
}

void CaptureFiles::reportRunFailure() {
  const int i = form_.CurrentDeviceIndex;
  const QString name =
      i >= 0 && i < form_.DeviceList.size() ? form_.DeviceList[i].friendlyName : QString();
  form_.showMessage(QStringLiteral("Video capture error ") + name + QStringLiteral("\n\r") +
                    QStringLiteral("the device may have been opened in another program!"));
}

void CaptureFiles::showRecordingPanel() {
  const uint64_t lost = form_.CaptureGraph1->framesLost();
  if (lost == lostShown_) return;
  lostShown_ = lost;
  form_.setStatusPanel(2, recordingName_ + QStringLiteral("  (") + lostFramesText(lost) + u')', 50);
}

void CaptureFiles::VideoCaptureActionExecute() {
  if (!form_.DeviceOpened) {
    form_.showMessage(QStringLiteral("Video capture device not selected"));
    return;
  }
  if (form_.VideoFileName.isEmpty()) {
    SetFileCapActionExecute();
    if (form_.VideoFileName.isEmpty()) return;
  }
  media::FilterGraph& graph = *form_.CaptureGraph1;
  if (recording()) {
    form_.Timer1->stop();
    graph.stop();
    graph.deactivate();
    graph.stop();
    graph.activate();
    graph.disconnect();
    graph.clear();
    form_.setImageIndex(form_.VideoCaptureAction, kIdleImage);
    form_.VideoCaptureAction->setToolTip(QStringLiteral("Start video capture") +
                                         QStringLiteral(" (Alt-R)"));
    reapplyCheckedFormat();
    graph.clear();
    graph.renderPreview();
    if (media::FAILED(graph.run())) reportRunFailure();
    // The file is finished: say what it is missing.
    if (const uint64_t lost = graph.framesLost(); lost > 0) {
      showRecordingPanel();
      form_.showMessage(
          QStringLiteral("The recording %1 lost %2 of its %3 frames: the computer did not keep "
                         "up with the camera. They are empty frames in the file, so the others "
                         "keep their times.")
              .arg(recordingName_)
              .arg(lost)
              .arg(lost + graph.framesRecorded()));
    }
    return;
  }
  graph.stop();
  graph.activate();
  graph.disconnect();
  graph.clear();
  form_.setImageIndex(form_.VideoCaptureAction, kRecordingImage);
  form_.VideoCaptureAction->setToolTip(QStringLiteral("Stop video capture") +
                                       QStringLiteral(" (ESC)"));
  reapplyCheckedFormat();
  const QString name = MakeNumberedFileName(form_.VideoFileName);
  graph.setOutputFileName(name);
  if (graph.source()) {
    graph.renderPreview(false);
    graph.renderCapture();
  }
  form_.setStatusPanel(2, name, 50);
  recordingName_ = name;
  lostShown_ = 0;
  if (!panelTimerConnected_) {
    // Timer1 shows the recording's time; the lost frames come with it.
    QObject::connect(form_.Timer1, &QTimer::timeout, &form_, [this] {
      if (recording()) showRecordingPanel();
    });
    panelTimerConnected_ = true;
  }
  if (media::FAILED(graph.run())) reportRunFailure();
  form_.Timer1->start();
}

void CaptureFiles::recordingFailed(const QString& message) {
  form_.showMessage(message);
  if (recording()) VideoCaptureActionExecute();
}

void CaptureFiles::MenuOpenPicClick() {
  const QString name = form_.environment().dialogs->openFile(&form_, form_.OpenDialog);
  if (name.isEmpty()) return;
  form_.VideoWindow1->hide();
  form_.Image1->setPixmap(QPixmap(name));
  form_.Image1->show();
}
