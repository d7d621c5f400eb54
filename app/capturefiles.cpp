/*
 * Creates the snapshot, file, folder and capture actions from a table and connects each one to its
 * handler. The handlers read and write CaptureSettings and report problems through the message
 * signal. A snapshot writes the grabber's latest frame to a numbered file name, as a JPEG or a
 * bitmap. A recording rebuilds the session's filter graph for capture and later back to plain
 * preview, emitting formatDue in between so the window can reapply the format. Whether a recording
 * runs is read only from the capture action's picture index, so setting the idle picture is what
 * ends the recording state. Timer1, started with the recording, refreshes panel 2 with the count
 * of lost frames.
 */
#include "capturefiles.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include "actionkit.h"
#include "camerasession.h"
#include "media/filtergraph.h"
#include "media/samplegrabber.h"
#include "media/videowindow.h"
#include "menuentry.h"
#include "paths.h"
#include "picturefiles.h"
#include "statuspanels.h"
#include "videoview.h"

namespace {
// Indexes into the action kit's picture list: the idle and recording pictures of the capture
// action.
constexpr int kIdleImage = 6;
constexpr int kRecordingImage = 9;

using Ui = CaptureFiles::Ui;
// Each row names the Ui member to fill and the action's data; the trailing numbers are picture
// indexes.
const ActionRow<Ui> kActions[] = {
    {&Ui::SetFolderAction, {"SetFolderAction", "Folder...", "", "Alt+P"}},
    {&Ui::SetFileSnapAction, {"SetFileSnapAction", "File (bmp,jpg)...", "", "Alt+F"}},
    {&Ui::SetFileCapAction, {"SetFileCapAction", "File (avi)...", "", "Alt+A"}},
    {&Ui::TakeSnapAction, {"TakeSnapAction", "Take Snap", "Take Snap", "Alt+C", 7}},
    {&Ui::TakeSnapAsAction, {"TakeSnapAsAction", "Take Snap As...", "Take Snap As...", "Alt+K", 8}},
    {&Ui::VideoCaptureAction, {"VideoCaptureAction", "Video Capture", "Video Capture", "Alt+R", 6}},
};

QString lostFramesText(uint64_t lost) {
  // 1 gives "1 frame lost", 3 gives "3 frames lost".
  return lost == 1 ? QStringLiteral("1 frame lost") : QStringLiteral("%1 frames lost").arg(lost);
}
}  // namespace

CaptureFiles::CaptureFiles(QWidget* window, VideoView& video, StatusPanels& panels,
                           CameraSession& session, std::shared_ptr<Dialogs> dialogs)
    : window_(window),
      video_(video),
      panels_(panels),
      session_(session),
      dialogs_(std::move(dialogs)) {
  createActions(ui_, kActions, window);
  // Binds an action's triggered signal to a member handler; the checked argument is ignored.
  auto on = [this](QAction* action, void (CaptureFiles::*handler)()) {
    connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  };
  on(ui_.TakeSnapAction, &CaptureFiles::TakeSnapActionExecute);
  on(ui_.TakeSnapAsAction, &CaptureFiles::TakeSnapAsActionExecute);
  on(ui_.SetFileSnapAction, &CaptureFiles::SetFileSnapActionExecute);
  on(ui_.SetFolderAction, &CaptureFiles::SetFolderActionExecute);
  on(ui_.SetFileCapAction, &CaptureFiles::SetFileCapActionExecute);
  on(ui_.VideoCaptureAction, &CaptureFiles::VideoCaptureActionExecute);

  ui_.Timer1 = new QTimer(window);
  ui_.Timer1->setObjectName("Timer1");
  ui_.Timer1->setInterval(1);

  settings_.savePictureDialog().title = "Snapshot file name";
  settings_.savePictureDialog().defaultExt = ".bmp";
  settings_.savePictureDialog().filter =
      "Bitmaps (*.bmp)|*.bmp|JPEG Images (*.jpg)|*.jpg|All (*.bmp;*.jpg)|*.bmp;*.jpg";
  // Filter 2 is the JPEG entry (SetFileSnapActionExecute uses 1 for .bmp and 2 for .jpg). The tag
  // holds the JPEG quality, 80 by default, that the quality prompt offers.
  settings_.savePictureDialog().filterIndex = 2;
  settings_.savePictureDialog().tag = 80;

  settings_.saveVideoDialog().title = "Videocapture file name";
  settings_.saveVideoDialog().filter = "AVI Files (*.avi)|*.avi";

  settings_.openDialog().title = "Open picture file";
  settings_.openDialog().filter =
      "All pictures (*.bmp;*.jpg;*.jpeg;*.png)|*.bmp;*.jpg;*.jpeg;*.png|Bitmaps (*.bmp)|*.bmp|"
      "JPEG Images (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG Images (*.png)|*.png";
}

void CaptureFiles::addOpenEntries(QMenu* menu) {
  ui_.MenuOpenPic = menu->addAction("Open snapshot");
  ui_.MenuOpenPic->setObjectName("MenuOpenPic");
  ui_.MenuOpenPic->setShortcut(QKeySequence("Alt+O"));
  connect(ui_.MenuOpenPic, &QAction::triggered, this, [this] { MenuOpenPicClick(); });
  ui_.MenuOpenVideo = menu->addAction("Open video");
  ui_.MenuOpenVideo->setObjectName("MenuOpenVideo");
  ui_.MenuOpenVideo->setShortcut(QKeySequence("Alt+V"));
  QAction* openSeparator = menu->addSeparator();
  for (QAction* a : {ui_.MenuOpenPic, ui_.MenuOpenVideo, openSeparator}) {
    // Widget-scoped, hidden and disabled, these entries never fire from the keyboard.
    a->setShortcutContext(Qt::WidgetShortcut);
    a->setVisible(false);
    a->setEnabled(false);
  }
}

bool CaptureFiles::recording() const {
  // The action's picture is the only record of the recording state.
  return imageIndex(ui_.VideoCaptureAction) == kRecordingImage;
}

bool CaptureFiles::writeLatest(const QString& name) {
  // Dereferences the session's grabber, so a preview must have been set up.
  const media::VideoFramePtr frame = session_.sampleGrabber()->latestFrame();
  if (!frame) {
    emit message(QStringLiteral("No picture has arrived from the camera yet."));
    return false;
  }
  QString error;
  // Only a ".jpg" extension, as extensionOf returns it, picks JPEG at the encoder's current
  // quality; anything else is written as a bitmap.
  const bool ok = extensionOf(name) == QStringLiteral(".jpg")
                      ? writeJpeg(name, *frame, settings_.jpegEncoder()->quality(), &error)
                      : writeBmp(name, *frame, &error);
  if (!ok) emit message(error);
  return ok;
}

void CaptureFiles::setSnapshotName(const QString& name, int widthExtra) {
  settings_.setSnapshotFileName(name);
  settings_.setSnapshotFolder(folderPart(name));
  settings_.savePictureDialog().fileName = name;
  panels_.show(1, name, widthExtra);
}

void CaptureFiles::TakeSnapActionExecute() {
  if (!session_.deviceOpened()) {
    emit message(QStringLiteral("Video capture device not selected"));
    return;
  }
  // With no base name yet the user is asked first. An empty numbered name then ends the command
  // without writing.
  if (settings_.snapshotFileName().isEmpty()) SetFileSnapActionExecute();
  const QString name = MakeNumberedFileName(settings_.snapshotFileName());
  if (name.isEmpty()) return;
  if (!writeLatest(name)) return;
  // The width extra of 50 here and 10 in TakeSnapAs changes how much room panel 1 gets beyond the
  // name.
  panels_.show(1, name, 50);
}

void CaptureFiles::TakeSnapAsActionExecute() {
  if (!session_.deviceOpened()) {
    emit message(QStringLiteral("Video capture device not selected"));
    return;
  }
  FileDialogSettings& dialog = settings_.savePictureDialog();
  dialog.initialDir = settings_.snapshotFolder();
  QString name = dialogs_->saveFile(
      window_, dialog, [&](int type) { dialog.defaultExt = snapshotDefaultExtension(type); });
  if (name.isEmpty()) return;
  // A name typed without an extension gets ".bmp".
  if (extensionOf(name).isEmpty()) name += QStringLiteral(".bmp");
  setSnapshotName(name, 10);
  writeLatest(name);
}

void CaptureFiles::SetFileSnapActionExecute() {
  FileDialogSettings& dialog = settings_.savePictureDialog();
  dialog.initialDir = settings_.snapshotFolder();
  // Preselects the filter that matches the last name: "shot.jpg" selects 2.
  if (dialog.fileName.endsWith(QStringLiteral(".bmp"))) dialog.filterIndex = 1;
  if (dialog.fileName.endsWith(QStringLiteral(".jpg"))) dialog.filterIndex = 2;
  QString name = dialogs_->saveFile(
      window_, dialog, [&](int type) { dialog.defaultExt = snapshotDefaultExtension(type); });
  if (name.isEmpty()) return;
  if (extensionOf(name).isEmpty()) {
    name += QStringLiteral(".bmp");
    dialog.filterIndex = 1;
  }
  // JPEG applies when the JPEG filter was chosen or the name ends in ".jpg". The prompt is
  // prefilled with the stored quality. "85" becomes 85, while "0", "150" or "abc" become 100.
  // After a cancel the previous quality is applied to the encoder unchanged.
  if (dialog.filterIndex == 2 || extensionOf(name) == QStringLiteral(".jpg")) {
    QString text = QString::number(dialog.tag);
    if (dialogs_->inputText(window_, QStringLiteral("Save Options"),
                            QStringLiteral("JPEG Quality (1-100)"), text)) {
      bool number = false;
      int quality = text.trimmed().toInt(&number, 10);
      if (!number || quality < 1 || quality > 100) quality = 100;
      dialog.tag = quality;
    }
    settings_.jpegEncoder()->setQuality(dialog.tag);
  }
  setSnapshotName(name, 50);
  settings_.openDialog().initialDir = settings_.snapshotFolder();
}

void CaptureFiles::SetFolderActionExecute() {
  const QString chosen = dialogs_->chooseFolder(window_, QStringLiteral("Select a folder!"),
                                                settings_.snapshotFolder());
  // A cancel, or a path that is not an existing directory, changes nothing.
  if (chosen.isEmpty() || !QFileInfo(chosen).isDir()) return;
  // The folders keep the path as chosen; only the file names built from it need the separator.
  settings_.setSnapshotFolder(chosen);
  settings_.setVideoFolder(chosen);
  settings_.savePictureDialog().initialDir = chosen;
  settings_.saveVideoDialog().initialDir = chosen;
  // Keeps each file's name and moves it to the new folder: "/home/pics" with "/old/snap.bmp" gives
  // "/home/pics/snap.bmp".
  const QString prefix = chosen.endsWith(u'/') ? chosen : chosen + u'/';
  auto fileNamePart = [](const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash >= 0 ? path.mid(slash + 1) : path;
  };
  settings_.setSnapshotFileName(prefix + fileNamePart(settings_.snapshotFileName()));
  settings_.setVideoFileName(prefix + fileNamePart(settings_.videoFileName()));
  settings_.savePictureDialog().fileName = settings_.snapshotFileName();
  settings_.saveVideoDialog().fileName = settings_.videoFileName();
  panels_.setText(1, settings_.snapshotFileName());  // widths stay
  panels_.setText(2, settings_.videoFileName());
  settings_.openDialog().initialDir = settings_.snapshotFolder();
}

void CaptureFiles::SetFileCapActionExecute() {
  FileDialogSettings& dialog = settings_.saveVideoDialog();
  dialog.initialDir = settings_.videoFolder();
  // The video dialog has only one type, so there is no type callback.
  QString name = dialogs_->saveFile(window_, dialog, {});
  if (name.isEmpty()) return;
  if (extensionOf(name).isEmpty()) name += QStringLiteral(".avi");
  settings_.setVideoFileName(name);
  settings_.setVideoFolder(folderPart(name));
  dialog.fileName = name;
  panels_.show(2, name, 10);
}

void CaptureFiles::reportRunFailure() {
  emit message(QStringLiteral("Video capture error ") + session_.currentFriendlyName() +
               QStringLiteral("\n\r") +
               QStringLiteral("the device may have been opened in another program!"));
}

void CaptureFiles::showRecordingPanel() {
  const uint64_t lost = session_.captureGraph()->framesLost();
  // Redraws only when the count changed. Since lostShown_ starts each recording at 0, nothing is
  // redrawn until a frame is lost.
  if (lost == lostShown_) return;
  lostShown_ = lost;
  panels_.show(2, recordingName_ + QStringLiteral("  (") + lostFramesText(lost) + u')', 50);
}

void CaptureFiles::VideoCaptureActionExecute() {
  if (!session_.deviceOpened()) {
    emit message(QStringLiteral("Video capture device not selected"));
    return;
  }
  if (settings_.videoFileName().isEmpty()) {
    SetFileCapActionExecute();
    if (settings_.videoFileName().isEmpty()) return;
  }
  // Dereferences the session's graph, so a preview graph must exist.
  media::FilterGraph& graph = *session_.captureGraph();
  // Stopping: the timer stops first so no tick reads the graph while it is torn down. The graph is
  // then taken down and the idle picture set, which makes recording() false. formatDue lets the
  // window reapply the format, and only the preview is rendered and run again.
  if (recording()) {
    ui_.Timer1->stop();
    graph.stop();
    graph.deactivate();
    graph.stop();
    graph.activate();
    graph.disconnect();
    graph.clear();
    setImageIndex(ui_.VideoCaptureAction, kIdleImage);
    ui_.VideoCaptureAction->setToolTip(QStringLiteral("Start video capture") +
                                       QStringLiteral(" (Alt-R)"));
    emit formatDue();
    graph.clear();
    graph.renderPreview();
    if (media::FAILED(graph.run())) reportRunFailure();
    // The file is finished: say what it is missing.
    if (const uint64_t lost = graph.framesLost(); lost > 0) {
      showRecordingPanel();
      emit message(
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
  // From here on recording() is true.
  setImageIndex(ui_.VideoCaptureAction, kRecordingImage);
  ui_.VideoCaptureAction->setToolTip(QStringLiteral("Stop video capture") +
                                     QStringLiteral(" (ESC)"));
  emit formatDue();
  // Each recording gets a freshly numbered name from the stored base name.
  const QString name = MakeNumberedFileName(settings_.videoFileName());
  graph.setOutputFileName(name);
  // Only a graph with a source is rendered for preview and capture.
  if (graph.source()) {
    graph.renderPreview(false);
    graph.renderCapture();
  }
  panels_.show(2, name, 50);
  recordingName_ = name;
  lostShown_ = 0;
  // The timeout connection is made once; later recordings reuse it.
  if (!panelTimerConnected_) {
    // Timer1 shows the recording's time; the lost frames come with it.
    QObject::connect(ui_.Timer1, &QTimer::timeout, window_, [this] {
      if (recording()) showRecordingPanel();
    });
    panelTimerConnected_ = true;
  }
  if (media::FAILED(graph.run())) reportRunFailure();
  ui_.Timer1->start();
}

void CaptureFiles::recordingFailed(const QString& text) {
  emit message(text);
  // While recording, this takes the stopping branch of VideoCaptureActionExecute, which first
  // checks for an open device and a video name.
  if (recording()) VideoCaptureActionExecute();
}

void CaptureFiles::MenuOpenPicClick() {
  const QString name = dialogs_->openFile(window_, settings_.openDialog());
  if (name.isEmpty()) return;
  video_.showPicture(QPixmap(name));
}

void CaptureFiles::takeStoredNames() {
  settings_.setSnapshotFileName(settings_.savePictureDialog().fileName);
  settings_.setSnapshotFolder(folderPart(settings_.snapshotFileName()));
  FileDialogSettings& picture = settings_.savePictureDialog();
  // A stored quality outside 1..100, such as 0 from an empty setting, becomes 100.
  if (picture.tag < 1 || picture.tag > 100) picture.tag = 100;
  settings_.jpegEncoder()->setQuality(picture.tag);
  panels_.show(1, settings_.snapshotFileName());

  settings_.setVideoFileName(settings_.saveVideoDialog().fileName);
  settings_.setVideoFolder(folderPart(settings_.videoFileName()));
  panels_.show(2, settings_.videoFileName());

  picture.initialDir = settings_.snapshotFolder();
  settings_.openDialog().initialDir = settings_.snapshotFolder();
}

void CaptureFiles::stopRecording() {
  // Triggering the action stops the recording through its triggered connection.
  if (recording()) ui_.VideoCaptureAction->trigger();
}

void CaptureFiles::deviceLost() {
  ui_.Timer1->stop();
  // The idle picture makes recording() false without touching the graph.
  setImageIndex(ui_.VideoCaptureAction, kIdleImage);
}

void CaptureFiles::deviceReturned() {
  setImageIndex(ui_.VideoCaptureAction, kIdleImage);
}
