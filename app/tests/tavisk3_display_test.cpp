// How the window presents itself: bars, full screen and its keys, the entries offered without a
// device, status bar hints, aspect ratio beside the marker, and the about box.
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include "aboutbox.h"
#include "apptest_support.h"
#include "displaymodes.h"
#include "media/deviceenumerator.h"
#include "media/filtergraph.h"
#include "media/videowindow.h"
#include "statestore.h"
#include "streamstatus.h"
#include "tests/vidreld/host_process.h"
#include "videoform.h"

namespace {

using apptest::messageBox;
using apptest::messagesDuring;
using apptest::visibleTexts;

// Bundles the home folder, a bin folder inside it, a device enumerator reading the given runtime
// folder, and the last flag. The tests pass true where they expect a device already open once the
// form shows, and false where they open one from the Devices menu.
FormEnvironment environmentIn(const QString& home, const std::string& runtimeDir, bool first) {
  return {home, home + "/bin",
          media::createHostDeviceEnumerator(QString::fromStdString(runtimeDir)), first};
}

// Sends a single key press straight to the given widget, with no release and without going through
// focus, so the key reaches that widget even when it is not the active window.
void press(QWidget* target, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
  QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
  QApplication::sendEvent(target, &event);
}

}  // namespace

class DisplayTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before any test slot, so every form built later sees this application name.
  void initTestCase() { QApplication::setApplicationName("Tavisk3"); }
  void statusPanelHints_data();
  void statusPanelHints();
  void streamStatusTexts_data();
  void streamStatusTexts();
  void menuStoredAsHiddenComesBack();
  void deviceDependentEntries();
  void fullScreenAndBackStaysLive();
  void aboutBox();
};

// Widths 70, 300 and 200 give panel 0 the x range 0 to 69, panel 1 70 to 369 and panel 2 370 to
// 569. 570 is the sum of the widths, the first x past the last panel, and gets an empty hint. The
// trailing space of the third hint is part of the expected text.
void DisplayTest::statusPanelHints_data() {
  QTest::addColumn<int>("x");
  QTest::addColumn<QString>("hint");
  QTest::newRow("panel 0") << 10 << "Capture time";
  QTest::newRow("panel 1") << 100 << "Snapshot file name";
  QTest::newRow("panel 2") << 400 << "Video file name ";
  QTest::newRow("last pixel") << 569 << "Video file name ";
  QTest::newRow("beyond") << 570 << "";
  QTest::newRow("far beyond") << 900 << "";
}

void DisplayTest::statusPanelHints() {
  QFETCH(int, x);
  QFETCH(QString, hint);
  QCOMPARE(statusPanelHint(x, {70, 300, 200}), hint);
}

// The rate is rounded to one decimal: 29.94 becomes 29.9 and 14.96 becomes 15.0. Fields are joined
// by two spaces, and the extra text adds two more spaces and itself only when it is not empty.
void DisplayTest::streamStatusTexts_data() {
  QTest::addColumn<QString>("format");
  QTest::addColumn<QSize>("size");
  QTest::addColumn<double>("fps");
  QTest::addColumn<qulonglong>("dropped");
  QTest::addColumn<QString>("extra");
  QTest::addColumn<QString>("text");
  QTest::newRow("running") << "MJPG" << QSize(1280, 720) << 29.94 << 0ull << ""
                           << "MJPG 1280x720  29.9 fps  0 dropped";
  QTest::newRow("rounded up, losing") << "RGB24" << QSize(640, 480) << 14.96 << 12ull << ""
                                      << "RGB24 640x480  15.0 fps  12 dropped";
  QTest::newRow("nothing yet") << "UYVY" << QSize(320, 240) << 0.0 << 0ull << ""
                               << "UYVY 320x240  0.0 fps  0 dropped";
  QTest::newRow("with an extra") << "MJPG" << QSize(1920, 1080) << 30.0 << 1ull << "3 lost"
                                 << "MJPG 1920x1080  30.0 fps  1 dropped  3 lost";
}

void DisplayTest::streamStatusTexts() {
  QFETCH(QString, format);
  QFETCH(QSize, size);
  QFETCH(double, fps);
  QFETCH(qulonglong, dropped);
  QFETCH(QString, extra);
  QFETCH(QString, text);
  QCOMPARE(streamStatusText(format, size, fps, dropped, extra), text);
}

// The inner block writes MenuVisible as false and ends the store before the form exists, so the
// form starts from that stored state.
void DisplayTest::menuStoredAsHiddenComesBack() {
  QTemporaryDir home;
  {
    // Creates the Tavisk3 folder under the temporary home that holds the state file.
    QDir().mkpath(home.path() + "/Tavisk3");
    StateStore s;
    s.setFileName(home.path() + "/Tavisk3/Tavisk3.xml");
    s.writeBoolean("MenuVisible", false);
  }
  QTemporaryDir runtime;
  TVideoForm form(environmentIn(home.path(), runtime.path().toStdString(), false));
  form.show();
  QVERIFY(widgets(form).MainMenu1->isHidden());
  // With the menu hidden, the popup entry named PopupHidenMenu offers to show it. Triggering it
  // restores the main menu, and the Display menu's entry switches back to its hide text.
  auto* toggle = widgets(form).PopupMenu1->findChild<QAction*>("PopupHidenMenu");
  QCOMPARE(toggle->text(), QString("Show Menu"));
  toggle->trigger();
  QVERIFY(!widgets(form).MainMenu1->isHidden());
  QCOMPARE(widgets(form).HidenMenuAction->text(), QString("Hiden Menu"));
  // Esc while windowed and not recording changes nothing.
  press(&form, Qt::Key_Escape, Qt::NoModifier, "\x1b");
  QVERIFY(!form.displayModes().fullScreen());
  QCOMPARE(TVideoForm::imageIndex(widgets(form).VideoCaptureAction), 6);
}

// The File, Display and context menus without and with a device; full screen with its keys;
// aspect and crosshair each on their own.
void DisplayTest::deviceDependentEntries() {
  // Starts a helper process serving one simulated camera with id cam. ready() must hold before its
  // runtime folder is used.
  testing_support::HostProcess host({"model=14,id=cam,name=\"Cam\""}, {"cam"});
  QVERIFY(host.ready());
  QTemporaryDir home;
  TVideoForm form(environmentIn(home.path(), host.runtimeDir, false));
  form.show();
  QVERIFY(!form.session().deviceOpened());
  // Called before each read of the File menu, because which entries show depends on whether a
  // device is open. Separators appear as "-" in the lists.
  form.displayModes().MenuFileClick();
  QCOMPARE(visibleTexts(widgets(form).MenuFile),
           QStringList({"Folder...", "-", "File (bmp,jpg)...", "File (avi)...", "-", "Exit", "-",
                        "About Tavisk3"}));
  QCOMPARE(visibleTexts(widgets(form).MenuDisplay),
           QStringList({"Hiden ToolBar", "Hiden StatusBar", "Hiden Menu"}));
  QCOMPARE(visibleTexts(widgets(form).PopupMenu1),
           QStringList(
               {"Video Capture", "Hiden ToolBar", "Hiden StatusBar", "Hiden Menu", "-", "Exit"}));

  // The Devices menu's first entry opens the host's camera. The lists below then gain the capture,
  // snapshot and display entries that need a device.
  widgets(form).MenuDevices->actions()[0]->trigger();
  QVERIFY(form.session().deviceOpened());
  form.displayModes().MenuFileClick();
  QCOMPARE(visibleTexts(widgets(form).MenuFile),
           QStringList({"Folder...", "-", "File (bmp,jpg)...", "Take Snap", "Take Snap As...", "-",
                        "File (avi)...", "Video Capture", "-", "Exit", "-", "About Tavisk3"}));
  QCOMPARE(visibleTexts(widgets(form).MenuDisplay),
           QStringList({"Marker (crosshair)", "...Color", "...Size", "...Thickness", "-",
                        "Hiden ToolBar", "Hiden StatusBar", "Hiden Menu", "-",
                        "Standard Video Renderer ", "Video Mixing Renderer ", "Keep Aspect Ratio",
                        "-", "Fit to window", "1:1", "Full Screen"}));
  // The popup shows all 19 of its entries once a device is open.
  QCOMPARE(visibleTexts(widgets(form).PopupMenu1).size(), 19 - 0);  // everything

  // Aspect and crosshair are independent.
  widgets(form).KeepAspectRatioAction->trigger();
  QVERIFY(widgets(form).KeepAspectRatioAction->isChecked() &&
          widgets(form).VideoWindow1->keepAspectRatio());
  QVERIFY(!widgets(form).Marker1Action->isChecked());
  widgets(form).Marker1Action->trigger();
  QVERIFY(widgets(form).KeepAspectRatioAction->isChecked() &&
          widgets(form).Marker1Action->isChecked());
  // The marker button follows the marker action's checked state.
  QVERIFY(widgets(form).MarkerButton->isChecked());
  widgets(form).KeepAspectRatioAction->trigger();
  QVERIFY(!widgets(form).VideoWindow1->keepAspectRatio() &&
          widgets(form).Marker1Action->isChecked());

  // Full screen: Alt+Enter enters it and, in it, stays; Esc leaves it.
  press(&form, Qt::Key_Return, Qt::AltModifier);
  QVERIFY(form.displayModes().fullScreen());
  // Full screen makes the video widget a top-level window of its own.
  QVERIFY(widgets(form).VideoWindow1->isWindow());
  // Sent again to that window, Alt+Enter does not toggle back. Only Esc, below, returns the widget
  // into VideoPanel as a visible child.
  press(widgets(form).VideoWindow1, Qt::Key_Return, Qt::AltModifier);
  QVERIFY(form.displayModes().fullScreen());
  press(widgets(form).VideoWindow1, Qt::Key_Escape, Qt::NoModifier, "\x1b");
  QVERIFY(!form.displayModes().fullScreen());
  QVERIFY(!widgets(form).VideoWindow1->isWindow());
  QCOMPARE(widgets(form).VideoWindow1->parentWidget(), widgets(form).VideoPanel);
  QVERIFY(widgets(form).VideoWindow1->isVisible());
  // The Full Screen action toggles the same mode both ways.
  widgets(form).FullScreenAction->trigger();
  QVERIFY(form.displayModes().fullScreen());
  widgets(form).FullScreenAction->trigger();
  QVERIFY(!form.displayModes().fullScreen());
  // Frames still reach the window put back.
  const auto shown = widgets(form).VideoWindow1->framesPresented();
  // Counts frames from the return and waits up to 5000 ms for more than two new ones, so a window
  // that stopped drawing after the return fails.
  QVERIFY(QTest::qWaitFor([&] { return widgets(form).VideoWindow1->framesPresented() > shown + 2; },
                          5000));
}

// F5, then Esc: the window shows the live picture again, filling the video area, and its keys
// still work.
void DisplayTest::fullScreenAndBackStaysLive() {
  testing_support::HostProcess host({"model=27,id=cam,name=\"Cam\""}, {"cam"});
  QVERIFY(host.ready());
  QTemporaryDir home;
  // With true, the device is expected open once the window is exposed, without using a menu.
  TVideoForm form(environmentIn(home.path(), host.runtimeDir, true));
  form.show();
  QVERIFY(QTest::qWaitForWindowExposed(&form));
  QVERIFY(form.session().deviceOpened());
  media::VideoWindow* video = widgets(form).VideoWindow1;
  // The live picture fills the widget when its drawn rectangle equals the widget's own rectangle.
  const auto fills = [video] { return video->pictureRect() == video->rect(); };
  QTRY_VERIFY(fills());

  // Warnings are collected through a static pointer because the handler must be a captureless
  // lambda to convert to QtMessageHandler. The old handler is put back before the final checks, so
  // this local list is not reached after the function returns.
  QStringList warnings;
  static QStringList* sink = nullptr;
  sink = &warnings;
  const QtMessageHandler previous = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& text) { sink->append(text); });

  // Runs two rounds, so leaving full screen must leave the widget able to enter it again.
  for (int round = 0; round < 2; ++round) {
    QTest::keyClick(&form, Qt::Key_F5);
    QVERIFY(form.displayModes().fullScreen());
    // In full screen the widget is its own window, so exposure is awaited on it. Then its picture
    // must grow to the new size.
    QVERIFY(QTest::qWaitForWindowExposed(video));
    QTRY_COMPARE(video->pictureRect().size(), video->size());
    QTest::keyClick(video, Qt::Key_Escape);
    QVERIFY(!form.displayModes().fullScreen());
    QCOMPARE(video->parentWidget(), widgets(form).VideoPanel);
    // It draws on the main window's surface again, with no window of its own left over: on a
    // display, repaints went to that hidden window and the panel kept the full-screen picture.
    QVERIFY(!video->windowHandle());
    QTRY_VERIFY(fills());
    const auto shown = video->framesPresented();
    QTRY_VERIFY(video->framesPresented() > shown + 2);
  }

  // F1 is the window's fit-to-window key, and only that.
  QSignalSpy fit(widgets(form).SetScaleOffAction, &QAction::triggered);
  QTest::keyClick(&form, Qt::Key_F1);
  qInstallMessageHandler(previous);
  QCOMPARE(fit.size(), 1);
  QVERIFY2(warnings.filter("Ambiguous").isEmpty(), qPrintable(warnings.join('\n')));
}

void DisplayTest::aboutBox() {
  // A version with fewer than four parts is padded with zeros: 3.1 becomes 3.1.0.0.
  QCOMPARE(TAboutBox::versionText("1.2.3.4"), QString("Version 1.2.3.4"));
  QCOMPARE(TAboutBox::versionText("3.1"), QString("Version 3.1.0.0"));
  QVERIFY(TAboutBox::mailUrl().startsWith("mailto:support@"));
  QVERIFY(TAboutBox::mailUrl().contains("Subject=Tavisk"));
  QVERIFY(TAboutBox::mailUrl().contains("Body=Hi..."));

  QWidget owner;
  owner.resize(800, 600);
  // Set before the box is built, since the box's Version label is expected to show this value.
  QCoreApplication::setApplicationVersion("1.0.0.0");
  TAboutBox box(&owner);
  box.show();
  QCOMPARE(box.size(), QSize(300, 205));
  QVERIFY(box.windowFlags() & Qt::FramelessWindowHint);
  QCOMPARE(box.windowTitle(), QString("About"));
  QCOMPARE(box.Version->text(), QString("Version 1.0.0.0"));
  // The name is typed in over time, so the label is polled until it reads Tavisk3. Each click on
  // it toggles typing off and then on.
  QVERIFY(box.typing());
  QTRY_COMPARE(box.NameLabel->text(), QString("Tavisk3"));
  QTest::mouseClick(box.NameLabel, Qt::LeftButton);
  QVERIFY(!box.typing());
  QTest::mouseClick(box.NameLabel, Qt::LeftButton);
  QVERIFY(box.typing());
  // Dragging the logo moves the box.
  const QPoint before = box.pos();
  // Press at (10,10), then move to (30,25) with the left button held, so the box must move by
  // (20,15). The move event is built by hand so that its buttons field carries the held left
  // button.
  QTest::mousePress(box.Logo, Qt::LeftButton, {}, QPoint(10, 10));
  QMouseEvent move(QEvent::MouseMove, QPointF(30, 25), box.Logo->mapToGlobal(QPointF(30, 25)),
                   Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(box.Logo, &move);
  QTest::mouseRelease(box.Logo, Qt::LeftButton, {}, QPoint(30, 25));
  QCOMPARE(box.pos(), before + QPoint(20, 15));
  // A click on Label1 closes the box.
  QTest::mouseClick(box.Label1, Qt::LeftButton);
  QVERIFY(!box.isVisible());
}

QTEST_MAIN(DisplayTest)
#include "tavisk3_display_test.moc"
