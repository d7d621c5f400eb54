/*
 * Implements Dialogs on Qt's standard dialogs, turning the settings' pipe-separated filter into Qt
 * name filters and mapping the chosen filter back to a 1-based index. createQtDialogs hands out an
 * instance behind the interface.
 */
#include "dialogs.h"

#include <QColorDialog>
#include <QFileDialog>
#include <QInputDialog>

namespace {

// "Bitmaps (*.bmp)|*.bmp|..." to Qt's "Bitmaps (*.bmp)" list: descriptions only, which carry
// their patterns.
QStringList nameFilters(const QString& filter) {
  const QStringList parts = filter.split(u'|');
  QStringList names;
  // Items are read two at a time and a trailing unpaired item is dropped: "A (*.a)|*.a|B
  // (*.b)|*.b" gives ["A (*.a)", "B (*.b)"], while "A|*.a|B" gives ["A"].
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) names.append(parts[i]);
  return names;
}

class QtDialogs final : public Dialogs {
 public:
  QString saveFile(QWidget* parent, FileDialogSettings& s,
                   const std::function<void(int)>& typeChanged) override {
    QFileDialog dialog(parent, s.title, s.initialDir);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    const QStringList filters = nameFilters(s.filter);
    dialog.setNameFilters(filters);
    // The type the dialog opens with counts as chosen: a name typed without an extension then
    // gets the one of the type on show, and the caller reads the same type back.
    auto typeSelected = [&](int index) {
      if (typeChanged && index >= 1) typeChanged(index);
      const QString e = s.defaultExt;
      dialog.setDefaultSuffix(e.startsWith(u'.') ? e.mid(1) : e);
    };
    // An index outside 1 to filters.size() selects no filter and passes 0 to typeSelected, which
    // sets the default suffix but skips the callback; filterIndex 2 of three selects the second
    // description.
    if (s.filterIndex >= 1 && s.filterIndex <= filters.size())
      dialog.selectNameFilter(filters[s.filterIndex - 1]);
    typeSelected(s.filterIndex >= 1 && s.filterIndex <= filters.size() ? s.filterIndex : 0);
    if (!s.fileName.isEmpty()) dialog.selectFile(s.fileName);
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& f) {
      // indexOf yields -1 for an unknown filter, so the index becomes 0. The references the lambda
      // captures stay valid because the connection dies with the dialog when this call ends.
      s.filterIndex = static_cast<int>(filters.indexOf(f)) + 1;
      typeSelected(s.filterIndex);
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    s.filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
    return dialog.selectedFiles().first();
  }

  // Unlike saveFile, this does not write the chosen filter back to the settings.
  QString openFile(QWidget* parent, FileDialogSettings& s) override {
    return QFileDialog::getOpenFileName(parent, s.title, s.initialDir,
                                        nameFilters(s.filter).join(QStringLiteral(";;")));
  }

  QString chooseFolder(QWidget* parent, const QString& title, const QString& start) override {
    return QFileDialog::getExistingDirectory(parent, title, start);
  }

  bool inputText(QWidget* parent, const QString& caption, const QString& prompt,
                 QString& text) override {
    bool ok = false;
    const QString answer =
        QInputDialog::getText(parent, caption, prompt, QLineEdit::Normal, text, &ok);
    if (ok) text = answer;
    return ok;
  }

  bool chooseColor(QWidget* parent, const QString& title, QColor& color) override {
    const QColor chosen = QColorDialog::getColor(color, parent, title);
    if (!chosen.isValid()) return false;
    color = chosen;
    return true;
  }
};

}  // namespace

std::shared_ptr<Dialogs> createQtDialogs() {
  return std::make_shared<QtDialogs>();
}
