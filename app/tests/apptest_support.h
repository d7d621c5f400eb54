// Helpers the window tests share: message boxes read and closed as they open, menu texts, and the
// window's widgets and state file, which it keeps to itself.
#pragma once

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "capturefiles.h"
#include "devicepreview.h"
#include "displaymodes.h"
#include "markeroverlay.h"
#include "presetcontrols.h"
#include "videoarea.h"
#include "videoform.h"

// The window's widgets and those of its parts, gathered under the names the user sees them by.
struct FormWidgets : TVideoForm::Ui,
                     DevicePreview::Ui,
                     CaptureFiles::Ui,
                     PresetControls::Ui,
                     MarkerOverlay::Ui,
                     DisplayModes::Ui {
  QScrollArea* ScrollBox1 = nullptr;
  QWidget* VideoPanel = nullptr;
  QLabel* Image1 = nullptr;
  media::VideoWindow* VideoWindow1 = nullptr;
};

class TVideoFormInspector {
 public:
  static FormWidgets widgets(TVideoForm& form) {
    FormWidgets w;
    static_cast<TVideoForm::Ui&>(w) = form.ui_;
    static_cast<DevicePreview::Ui&>(w) = form.devicePreview().ui();
    static_cast<CaptureFiles::Ui&>(w) = form.captureFiles().ui();
    static_cast<PresetControls::Ui&>(w) = form.presetControls().ui();
    static_cast<MarkerOverlay::Ui&>(w) = form.markerOverlay().ui();
    static_cast<DisplayModes::Ui&>(w) = form.displayModes().ui();
    w.ScrollBox1 = form.videoArea_.scrollBox();
    w.VideoPanel = form.videoArea_.videoPanel();
    w.Image1 = form.videoArea_.image();
    w.VideoWindow1 = form.videoArea_.videoWindow();
    return w;
  }
  static StateStore& stateStore(TVideoForm& form) { return form.XMLPropStorage; }
};

inline FormWidgets widgets(TVideoForm& form) {
  return TVideoFormInspector::widgets(form);
}
inline StateStore& stateStore(TVideoForm& form) {
  return TVideoFormInspector::stateStore(form);
}

namespace apptest {

// The message box on screen, if any.
inline QMessageBox* messageBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) return box;
  return nullptr;
}

// Runs `action`; every message box that opens meanwhile is read and closed. Their texts, in order.
inline QStringList messagesDuring(const std::function<void()>& action) {
  QStringList texts;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    if (QMessageBox* box = messageBox()) {
      texts.append(box->text());
      box->close();
    }
  });
  timer.start();
  action();
  return texts;
}

// The visible entries of a menu, separators as "-".
inline QStringList visibleTexts(const QMenu* menu) {
  QStringList texts;
  for (const QAction* a : menu->actions())
    if (a->isVisible()) texts.append(a->isSeparator() ? "-" : a->text());
  return texts;
}

}  // namespace apptest
