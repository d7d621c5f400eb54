/*
 * Holds the status bar and its three labels once `attach()` gives them; `show()` and `setText()`
 * reach them by index 0 to `kCount`-1, with no range check.
 */
#include "statuspanels.h"

#include <QLabel>
#include <QStatusBar>

void StatusPanels::attach(QStatusBar* bar, QLabel* const (&panels)[kCount]) {
  bar_ = bar;
  for (int i = 0; i < kCount; ++i) panels_[i] = panels[i];
}

void StatusPanels::show(int index, const QString& text, int widthExtra) {
  QLabel* panel = panels_[index];
  panel->setText(text);
  // Measured with the status bar's font; the default extra of 50 leaves room for the panel's
  // frame.
  panel->setFixedWidth(bar_->fontMetrics().horizontalAdvance(text) + widthExtra);
}

void StatusPanels::setText(int index, const QString& text) {
  panels_[index]->setText(text);
}
