/*
 * Keeps each action's picture index as a dynamic property beside its icon, and sizes status panels
 * to fit their text.
 */
#include "formui.h"

#include <QAction>
#include <QLabel>
#include <QStatusBar>

namespace {
constexpr char kImageIndexProperty[] = "ImageIndex";
}

int FormUi::imageIndex(const QAction* action) {
  const QVariant v = action->property(kImageIndexProperty);
  return v.isValid() ? v.toInt() : -1;
}

void FormUi::setImageIndex(QAction* action, int index) {
  action->setProperty(kImageIndexProperty, index);
  // An index outside ImageList1 is still stored but clears the icon; an action never given an
  // index reads back as -1.
  action->setIcon(index >= 0 && index < ImageList1.size() ? ImageList1[index] : QIcon());
}

void FormUi::setStatusPanel(int index, const QString& text, int widthExtra) {
  QLabel* panel = statusPanels[index];
  panel->setText(text);
  panel->setFixedWidth(StatusBar1->fontMetrics().horizontalAdvance(text) + widthExtra);
}
