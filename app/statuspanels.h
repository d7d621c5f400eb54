// The status bar's three text panels: capture time, snapshot file name, video file name. The
// window makes and places them; the parts that report there write through this object.
#pragma once

#include <QString>

class QLabel;
class QStatusBar;

class StatusPanels {
 public:
  static constexpr int kCount = 3;

  // The bar the panels sit in and the panels, once the window has made them.
  void attach(QStatusBar* bar, QLabel* const (&panels)[kCount]);

  QLabel* panel(int index) const { return panels_[index]; }
  // Shows `text`, the panel as wide as the text plus `widthExtra`.
  void show(int index, const QString& text, int widthExtra = 50);
  // Shows `text` in the panel's present width.
  void setText(int index, const QString& text);

 private:
  QStatusBar* bar_ = nullptr;
  QLabel* panels_[kCount] = {};
};
