// Helpers the window tests share: message boxes read and closed as they open, menu texts, and the
// window's widgets and state file, which it keeps to itself.
#pragma once

#include <QApplication>
#include <QMenu>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <functional>

#include "videoform.h"

class TVideoFormInspector {
 public:
  static FormUi& widgets(TVideoForm& form) { return form.ui_; }
  static StateStore& stateStore(TVideoForm& form) { return form.XMLPropStorage; }
};

inline FormUi& widgets(TVideoForm& form) {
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
