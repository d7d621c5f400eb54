#include "displaymodes.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QStatusBar>

#include "aboutbox.h"
#include "camerasession.h"
#include "formui.h"
#include "media/filtergraph.h"
#include "media/videowindow.h"

QString statusPanelHint(int x, const QList<int>& widths) {
  static const char* const kHints[] = {"Capture time", "Snapshot file name", "Video file name "};
  int left = 0;
  for (int i = 0; i < widths.size() && i < 3; ++i) {
    if (x >= left && x < left + widths[i]) return QString::fromLatin1(kHints[i]);
    left += widths[i];
  }
  return {};
}

DisplayModes::DisplayModes(FormUi& ui, const CameraSession& session) : ui_(ui), session_(session) {}

void DisplayModes::FullScreenActionExecute() {
  media::VideoWindow* video = ui_.VideoWindow1;
  if (!fullScreen_) {
    // The video window leaves the panel and covers the whole screen on its own.
    ui_.VideoPanel->layout()->removeWidget(video);
    video->setParent(nullptr);
    video->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    video->setWindowTitle(ui_.window->windowTitle());
    QScreen* screen =
        ui_.window->screen() ? ui_.window->screen() : QGuiApplication::primaryScreen();
    video->setGeometry(screen->geometry());
    video->showFullScreen();
    video->activateWindow();
    fullScreen_ = true;
  } else {
    video->hide();
    // One step from window to child: Qt then lets the full-screen window go. Dropping the window
    // flag first, while still without a parent, left the widget a hidden window of its own that
    // took every later repaint, so the panel showed the last full-screen picture for good.
    video->setParent(ui_.VideoPanel, Qt::Widget);
    static_cast<QGridLayout*>(ui_.VideoPanel->layout())->addWidget(video, 0, 0);
    video->setVisible(session_.DeviceOpened || session_.CaptureGraph1->source());
    fullScreen_ = false;
  }
}

void DisplayModes::KeepAspectRatioActionExecute() {
  ui_.VideoWindow1->setKeepAspectRatio(ui_.KeepAspectRatioAction->isChecked());
}

void DisplayModes::MenuFileClick() {
  const bool opened = session_.DeviceOpened;
  for (QAction* entry : ui_.deviceDependent) entry->setVisible(opened);
  // Without a device the hidden scale entries are hidden too; with one they keep their state.
  if (!opened)
    for (QAction* entry : ui_.hiddenScale) entry->setVisible(false);
}

bool DisplayModes::FormKeyDown(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() & Qt::AltModifier) {
    if (fullScreen_) {
      ui_.window->activateWindow();
    } else {
      ui_.FullScreenAction->trigger();
    }
    return true;
  }
  // Esc goes on to the key press as well, which stops a recording.
  if (event->key() == Qt::Key_Escape && fullScreen_) {
    FullScreenActionExecute();
    ui_.window->activateWindow();
  }
  return false;
}

bool DisplayModes::FormKeyPress(QKeyEvent* event) {
  if (event->text() != QStringLiteral("\x1b")) return false;
  if (FormUi::imageIndex(ui_.VideoCaptureAction) == 9) ui_.VideoCaptureAction->trigger();
  return true;
}

QString DisplayModes::ApplicationEvents1ShowHint(int x) const {
  QList<int> widths;
  for (int i = 0; i < FormUi::kStatusPanelCount; ++i) widths.append(ui_.statusPanel(i)->width());
  return statusPanelHint(x, widths);
}

void DisplayModes::AboutActionExecute() {
  TAboutBox box(ui_.window);
  box.exec();
}
