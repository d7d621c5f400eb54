// The about box: a borderless 300 x 205 window over the main window, the program's name typed
// out letter by letter, its version, and the product's web page and support address.
#pragma once

#include <QDialog>
#include <QPoint>

class QLabel;
class QTimer;

class TAboutBox : public QDialog {
 public:
  explicit TAboutBox(QWidget* owner);

  static constexpr const char* kWebPage = "https://vidrel.example.org/tavisk3";
  static constexpr const char* kSupportMail = "support@vidrel.example.org";

  QLabel* Logo = nullptr;
  QLabel* Label1 = nullptr;  // the close glyph
  QLabel* NameLabel = nullptr;
  QLabel* NoticeLabel = nullptr;
  QLabel* Version = nullptr;
  QLabel* URLLabel = nullptr;
  QLabel* emaillabel = nullptr;

  bool typing() const { return typing_; }
  // "Version 1.2.3.4" of the program's version (missing parts are 0).
  static QString versionText(const QString& version);
  // The support address with its subject and body, as the mail program gets it.
  static QString mailUrl();

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void toggleTyping();

  QTimer* typer_ = nullptr;
  bool typing_ = false;
  int typed_ = 0;
  bool dragging_ = false;
  QPoint dragFrom_;
};
