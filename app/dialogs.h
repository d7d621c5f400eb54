// The dialogs the window asks its user through: file, folder, colour and number prompts. The
// program uses Qt's; tests give their own answers.
#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

// The settings a file dialog keeps between uses.
struct FileDialogSettings {
  QString title;
  QString defaultExt;
  // Filter in "description|patterns|description|patterns" form.
  QString filter;
  int filterIndex = 1;
  QString fileName;
  QString initialDir;
  int tag = 0;
};

struct ColorDialogSettings {
  QString title;
  QColor color;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // A save dialog on `settings` (title, filter, filter index, default extension, folder, file
  // name). Returns the chosen path, empty when cancelled; the chosen type is left in
  // settings.filterIndex (1-based). `typeChanged` runs when the user picks another type.
  virtual QString saveFile(QWidget* parent, FileDialogSettings& settings,
                           const std::function<void(int)>& typeChanged) = 0;
  virtual QString openFile(QWidget* parent, FileDialogSettings& settings) = 0;
  // A folder; empty when cancelled.
  virtual QString chooseFolder(QWidget* parent, const QString& title, const QString& start) = 0;
  // A single-line input box; false when cancelled.
  virtual bool inputText(QWidget* parent, const QString& caption, const QString& prompt,
                         QString& text) = 0;
  // The colour dialog on `color`; false when cancelled.
  virtual bool chooseColor(QWidget* parent, const QString& title, QColor& color) = 0;
};

std::shared_ptr<Dialogs> createQtDialogs();
