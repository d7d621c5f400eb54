/*
 * Holds the window's display-mode actions: full screen, toggled through VideoView with a local
 * flag; keep-aspect-ratio, passed to the view and enabled only for the mixing renderer; and the
 * device-dependent File menu entries, shown according to the session. It also handles Alt+Enter
 * and Escape. The session is only read, and the status-panel hint maps a mouse x to one of the
 * first three panels.
 */
#include "displaymodes.h"

#include <QAction>
#include <QKeyEvent>
#include <QLabel>

#include "aboutbox.h"
#include "actionkit.h"
#include "camerasession.h"
#include "media/filtergraph.h"
#include "statuspanels.h"
#include "videoview.h"

namespace {

using Ui = DisplayModes::Ui;
const ActionRow<Ui> kActions[] = {
    {&Ui::AboutAction, {"AboutAction", "About Tavisk3", "", ""}},
    {&Ui::KeepAspectRatioAction, {"KeepAspectRatioAction", "Keep Aspect Ratio", "", "", -1, true}},
    {&Ui::FullScreenAction, {"FullScreenAction", "Full Screen", "Full Screen", "F5", 4}},
};

}  // namespace

// Panels run left to right from x 0. With widths [100, 200, 150], x 250 falls in the second
// panel's range of 100 to 299 and gives "Snapshot file name"; an x past the first three panels, or
// a negative x, gives an empty string.
QString statusPanelHint(int x, const QList<int>& widths) {
  static const char* const kHints[] = {"Capture time", "Snapshot file name", "Video file name "};
  int left = 0;
  for (int i = 0; i < widths.size() && i < 3; ++i) {
    if (x >= left && x < left + widths[i]) return QString::fromLatin1(kHints[i]);
    left += widths[i];
  }
  return {};
}

DisplayModes::DisplayModes(QWidget* window, VideoView& video, StatusPanels& panels,
                           const CameraSession& session)
    : window_(window), video_(video), panels_(panels), session_(session) {
  createActions(ui_, kActions, window);
  connect(ui_.FullScreenAction, &QAction::triggered, this, [this] { FullScreenActionExecute(); });
  connect(ui_.KeepAspectRatioAction, &QAction::triggered, this,
          [this] { KeepAspectRatioActionExecute(); });
  connect(ui_.AboutAction, &QAction::triggered, this, [this] { AboutActionExecute(); });
}

void DisplayModes::setDeviceDependentEntries(const QList<QAction*>& entries,
                                             const QList<QAction*>& hiddenScale) {
  deviceDependent_ = entries;
  hiddenScale_ = hiddenScale;
}

void DisplayModes::FullScreenActionExecute() {
  if (!fullScreen_) {
    video_.showVideoFullScreen();
    fullScreen_ = true;
  } else {
    // The returning view is told whether there is video to show: an opened device or a graph with
    // a bound source.
    video_.returnFromFullScreen(session_.deviceOpened() || session_.captureGraph()->source());
    fullScreen_ = false;
  }
}

void DisplayModes::KeepAspectRatioActionExecute() {
  video_.setKeepAspectRatio(ui_.KeepAspectRatioAction->isChecked());
}

void DisplayModes::rendererChosen(bool standard) {
  ui_.KeepAspectRatioAction->setEnabled(!standard);
}

void DisplayModes::MenuFileClick() {
  const bool opened = session_.deviceOpened();
  for (QAction* entry : deviceDependent_) entry->setVisible(opened);
  // Without a device the hidden scale entries are hidden too; with one they keep their state.
  if (!opened)
    for (QAction* entry : hiddenScale_) entry->setVisible(false);
}

bool DisplayModes::FormKeyDown(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  // Alt+Enter enters full screen through the action, or only activates the window when already in
  // full screen; either way the key is consumed.
  if (enter && event->modifiers() & Qt::AltModifier) {
    if (fullScreen_) {
      window_->activateWindow();
    } else {
      ui_.FullScreenAction->trigger();
    }
    return true;
  }
  // Esc goes on to the key press as well, which stops a recording.
  if (event->key() == Qt::Key_Escape && fullScreen_) {
    FullScreenActionExecute();
    window_->activateWindow();
  }
  return false;
}

bool DisplayModes::FormKeyPress(QKeyEvent* event) {
  // Only a key press whose text is the Escape character is consumed and announced through
  // escapePressed.
  if (event->text() != QStringLiteral("\x1b")) return false;
  emit escapePressed();
  return true;
}

QString DisplayModes::ApplicationEvents1ShowHint(int x) const {
  QList<int> widths;
  // Each panel's width is read at the moment of the query, so the hint follows panels resized
  // since startup.
  for (int i = 0; i < StatusPanels::kCount; ++i) widths.append(panels_.panel(i)->width());
  return statusPanelHint(x, widths);
}

void DisplayModes::AboutActionExecute() {
  TAboutBox box(window_);
  box.exec();
}
