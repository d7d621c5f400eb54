#include "displaymodes.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>

#include "aboutbox.h"
#include "media/filtergraph.h"
#include "media/videowindow.h"
#include "videoform.h"

QString statusPanelHint(int x, const QList<int>& widths) {
  static const char* const kHints[] = {"Capture time", "Snapshot file name", "Video file name "};
  int left = 0;
  for (int i = 0; i < widths.size() && i < 3; ++i) {
    if (x >= left && x < left + widths[i]) return QString::fromLatin1(kHints[i]);
    left += widths[i];
  }
  return {};
}

DisplayModes::DisplayModes(TVideoForm& form) : form_(form) {}

void DisplayModes::FullScreenActionExecute() {
  media::VideoWindow* video = form_.VideoWindow1;
  if (!fullScreen_) {
    // The video window leaves the panel and covers the whole screen on its own.
    form_.VideoPanel->layout()->removeWidget(video);
    video->setParent(nullptr);
    video->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    video->setWindowTitle(form_.windowTitle());
    QScreen* screen = form_.screen() ? form_.screen() : QGuiApplication::primaryScreen();
    video->setGeometry(screen->geometry());
    video->showFullScreen();
    video->activateWindow();
    fullScreen_ = true;
  } else {
    video->hide();
    // One step from window to child: Qt then lets the full-screen window go. Dropping the window
    // flag first, while still without a parent, left the widget a hidden window of its own that
    // took every later repaint, so the panel showed the last full-screen picture for good.
    video->setParent(form_.VideoPanel, Qt::Widget);
    static_cast<QGridLayout*>(form_.VideoPanel->layout())->addWidget(video, 0, 0);
    video->setVisible(form_.DeviceOpened || form_.CaptureGraph1->source());
    fullScreen_ = false;
  }
}

void DisplayModes::KeepAspectRatioActionExecute() {
  form_.VideoWindow1->setKeepAspectRatio(form_.KeepAspectRatioAction->isChecked());
}

void DisplayModes::MenuFileClick() {
  const bool opened = form_.DeviceOpened;
  for (QAction* entry : form_.deviceDependentEntries()) entry->setVisible(opened);
  // Without a device the hidden scale entries are hidden too; with one they keep their state.
  if (!opened)
    for (QAction* entry : form_.hiddenScaleEntries()) entry->setVisible(false);
}

bool DisplayModes::FormKeyDown(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() & Qt::AltModifier) {
    if (fullScreen_) {
      form_.activateWindow();
    } else {
      form_.FullScreenAction->trigger();
    }
    return true;
  }
  // Esc goes on to the key press as well, which stops a recording.
  if (event->key() == Qt::Key_Escape && fullScreen_) {
    FullScreenActionExecute();
    form_.activateWindow();
  }
  return false;
}

bool DisplayModes::FormKeyPress(QKeyEvent* event) {
  if (event->text() != QStringLiteral("\x1b")) return false;
  if (TVideoForm::imageIndex(form_.VideoCaptureAction) == 9) form_.VideoCaptureAction->trigger();
  return true;
}

QString DisplayModes::ApplicationEvents1ShowHint(int x) const {
  QList<int> widths;
  for (int i = 0; i < TVideoForm::kStatusPanelCount; ++i)
    widths.append(form_.statusPanel(i)->width());
  return statusPanelHint(x, widths);
}

void DisplayModes::AboutActionExecute() {
  TAboutBox box(&form_);
  box.exec();
}
