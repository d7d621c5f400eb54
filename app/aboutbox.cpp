/*
 * Builds a borderless white dialog out of labels placed at fixed pixel positions, and handles
 * every mouse action through one event filter installed on the labels. Dragging the logo moves the
 * window. Releasing the mouse over the close glyph, the name, the web page or the mail label
 * closes the box, restarts or finishes the typing of the name, or hands a URL to the desktop. Each
 * show centres the box on its owner, toggles the typing and refreshes the version line from the
 * application's version. A 10 ms timer adds one character of the name per tick.
 */
#include "aboutbox.h"

#include <QApplication>
#include <QDesktopServices>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {
const QString kName = QStringLiteral("Tavisk3");
}

QString TAboutBox::versionText(const QString& version) {
  const QStringList parts = version.split(u'.');
  int v[4] = {};
  for (int i = 0; i < 4 && i < parts.size(); ++i) v[i] = parts[i].toInt();
  return QString::asprintf("Version %d.%d.%d.%d", v[0], v[1], v[2], v[3]);
}

// Subject and body go in as query items of the mailto URL, which QUrl encodes when it is turned
// into a string.
QString TAboutBox::mailUrl() {
  QUrl url(QStringLiteral("mailto:") + QLatin1String(kSupportMail));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("Subject"), QStringLiteral("Tavisk"));
  query.addQueryItem(QStringLiteral("Body"), QStringLiteral("Hi..."));
  url.setQuery(query);
  return url.toString();
}

TAboutBox::TAboutBox(QWidget* owner) : QDialog(owner) {
  setObjectName("AboutBox");
  setWindowTitle("About");
  // With no frame there is no title bar, so the logo drag and the close glyph stand in for moving
  // and closing.
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
  setFixedSize(300, 205);
  // The dialog survives close(), so typing_ and typed_ carry over to the next show.
  setAttribute(Qt::WA_DeleteOnClose, false);
  QPalette p = palette();
  p.setColor(QPalette::Window, Qt::white);
  setPalette(p);
  // Autofill is what makes the white Window colour paint the background.
  setAutoFillBackground(true);

  auto label = [this](const char* name, const QRect& where) {
    auto* l = new QLabel(this);
    l->setObjectName(name);
    l->setGeometry(where);
    l->setCursor(Qt::PointingHandCursor);
    return l;
  };
  Logo = label("Logo", QRect(0, 0, 300, 80));
  Logo->setPixmap(QIcon(":/images/logo.svg").pixmap(QSize(300, 80)));
  // The filter turns presses, moves and releases on the logo into a window drag.
  Logo->installEventFilter(this);

  // The close glyph over the logo's dark top right corner.
  Label1 = label("Label1", QRect(274, 4, 22, 22));
  Label1->setText(QStringLiteral("\u2715"));
  QFont glyph(QStringLiteral("DejaVu Sans"), 11, QFont::Bold);
  Label1->setFont(glyph);
  Label1->setStyleSheet(QStringLiteral("color: white"));
  Label1->setAlignment(Qt::AlignCenter);
  Label1->installEventFilter(this);

  NameLabel = label("NameLabel", QRect(12, 86, 276, 34));
  QFont name(QStringLiteral("URW Bookman"));
  name.setPixelSize(24);
  name.setBold(true);
  NameLabel->setFont(name);
  NameLabel->setStyleSheet(QStringLiteral("color: teal"));
  NameLabel->installEventFilter(this);

  NoticeLabel = label("NoticeLabel", QRect(12, 122, 276, 18));
  NoticeLabel->setText(QStringLiteral("Made by the vidrel developers."));

  // Its text is set at each show, not here.
  Version = label("Version", QRect(12, 142, 276, 18));

  URLLabel = label("URLLabel", QRect(12, 162, 276, 18));
  URLLabel->setText(QLatin1String(kWebPage));
  URLLabel->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline"));
  URLLabel->installEventFilter(this);

  emaillabel = label("emaillabel", QRect(12, 182, 276, 18));
  emaillabel->setText(QLatin1String(kSupportMail));
  emaillabel->setStyleSheet(QStringLiteral("color: blue; text-decoration: underline"));
  emaillabel->installEventFilter(this);

  typer_ = new QTimer(this);
  typer_->setInterval(10);
  // Each tick shows one more character. Once typed_ reaches the name's length, the next tick stops
  // the timer.
  connect(typer_, &QTimer::timeout, this, [this] {
    if (typed_ >= kName.size()) {
      typer_->stop();
      return;
    }
    NameLabel->setText(kName.left(++typed_));
  });
}

// Alternates between typing from an empty label and showing the whole name at once. A click on the
// name during typing finishes it, and the next click starts it again.
void TAboutBox::toggleTyping() {
  typing_ = !typing_;
  if (typing_) {
    typed_ = 0;
    NameLabel->clear();
    typer_->start();
  } else {
    typer_->stop();
    NameLabel->setText(kName);
  }
}

void TAboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // A top-level owner's geometry is in screen coordinates, the same as move() uses for this
  // top-level dialog. A box with no owner stays where Qt put it.
  if (QWidget* owner = parentWidget())
    move(owner->geometry().center() - QPoint(width() / 2, height() / 2));
  // typing_ outlives closing, so every second show displays the name whole instead of typing it.
  toggleTyping();
  Version->setText(versionText(QCoreApplication::applicationVersion()));
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool TAboutBox::eventFilter(QObject* watched, QEvent* event) {
  if (watched == Logo) {
    // The cast is only used in the mouse-event branches below.
    auto pointer = [event] { return static_cast<QMouseEvent*>(event)->globalPosition().toPoint(); };
    if (event->type() == QEvent::MouseButtonPress) {
      dragging_ = true;
      dragFrom_ = pointer();
    } else if (event->type() == QEvent::MouseMove && dragging_) {
      const QPoint now = pointer();
      // Moves by the pointer's change since the last event and stores the new position, so the
      // grab point stays under the pointer.
      move(pos() + now - dragFrom_);
      dragFrom_ = now;
    } else if (event->type() == QEvent::MouseButtonRelease) {
      dragging_ = false;
    }
    // Returning false lets the logo label still receive its own events.
    return false;
  }
  // Presses pass through, so every click acts on release.
  if (event->type() != QEvent::MouseButtonRelease) return QDialog::eventFilter(watched, event);
  if (watched == Label1) {
    close();
  } else if (watched == NameLabel) {
    toggleTyping();
  } else if (watched == URLLabel) {
    QDesktopServices::openUrl(QUrl(QLatin1String(kWebPage)));
  } else if (watched == emaillabel) {
    QDesktopServices::openUrl(QUrl(mailUrl()));
  }
  // The release is consumed for each watched label.
  return true;
}
