// The main window from start to end: built-in state, stored state, settings folder, devices at
// first show, and the menus that share actions.
#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <functional>

#include "apptest_support.h"
#include "capturefiles.h"
#include "jpegimage.h"
#include "markeroverlay.h"
#include "media/deviceenumerator.h"
#include "media/videowindow.h"
#include "menuentry.h"
#include "presetcontrols.h"
#include "statestore.h"
#include "videoform.h"

namespace {

using apptest::messageBox;
using apptest::messagesDuring;
using apptest::visibleTexts;

// Hands the form a fixed device list, so each test decides which devices exist without any
// hardware.
class FixedDevices : public media::DeviceEnumerator {
 public:
  explicit FixedDevices(QList<media::VideoDevice> devices) : devices_(std::move(devices)) {}
  QList<media::VideoDevice> videoInputDevices() const override { return devices_; }

 private:
  QList<media::VideoDevice> devices_;
};

// A per-user configuration location of its own for each test.
struct Home {
  // Each test declares its Home before the form, so the form is destroyed first. Its save at the
  // end of the run then lands in the folder before QTemporaryDir removes it.
  QTemporaryDir dir;
  QString settingsFolder() const { return dir.path() + "/Tavisk3"; }
  QString stateFile() const { return settingsFolder() + "/Tavisk3.xml"; }

  // The three fields are the configuration location, the executable folder and the device
  // enumerator, in the order that noConfigurationLocationUsesTheExecutableFolder fills them. Here
  // dir/bin is only a name, and with a location given the settings go to dir/Tavisk3.
  FormEnvironment environment(QList<media::VideoDevice> devices = {}) const {
    return {dir.path(), dir.path() + "/bin", std::make_shared<FixedDevices>(std::move(devices))};
  }

  // Writes into the state file what a previous run would have left there.
  StateStore store() const {
    // The folder is made here, as a previous run would have made it, because a StateStore writes
    // to its file at each write.
    QDir().mkpath(settingsFolder());
    StateStore s;
    s.setFileName(stateFile());
    return s;
  }
};

// Tests end with this check, so a start-up or device error left as an open dialog fails them.
bool noMessageBox() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (qobject_cast<QMessageBox*>(w)) return false;
  return true;
}

}  // namespace

// Each test builds TVideoForm from its own Home and a FixedDevices list, so nothing comes from the
// user's real settings or cameras.
class VideoFormTest : public QObject {
  Q_OBJECT

 private slots:
  void firstRunShowsTheBuiltInWindow();
  void menuBarStoredAsHidden();
  void jpegQualityKeptInRange_data();
  void jpegQualityKeptInRange();
  void storedStateSurvivesARestart();
  void corruptStateFileLeavesBuiltInValues();
  void noConfigurationLocationUsesTheExecutableFolder();
  void storedDeviceIsOpenedAtFirstShow_data();
  void storedDeviceIsOpenedAtFirstShow();
  void menuEntriesFollowTheirActions();
};

// The built-in height leaves out the menu bar, so the window comes out taller by the bar's hinted
// height while the bar is shown. Panel 0 is 70 wide, and panels 1 and 2 are 50 while empty; 50 is
// the margin added to a panel's text width in storedStateSurvivesARestart.
void VideoFormTest::firstRunShowsTheBuiltInWindow() {
  Home home;
  TVideoForm form(home.environment());
  form.show();

  QCOMPARE(form.windowTitle(), QString("Tavisk3"));
  QCOMPARE(form.size(), QSize(1035, 555 + widgets(form).MainMenu1->sizeHint().height()));
  QVERIFY(widgets(form).MainMenu1->isVisible());
  QVERIFY(widgets(form).ToolBar->isVisible());
  QVERIFY(widgets(form).StatusBar1->isVisible());
  QCOMPARE(widgets(form).HidenMenuAction->text(), QString("Hiden Menu"));
  QVERIFY(!form.session().deviceOpened());
  QCOMPARE(form.session().deviceCount(), 0);
  QVERIFY(form.session().deviceList().isEmpty());
  QVERIFY(widgets(form).VideoWindow1->isHidden());
  QCOMPARE(form.statusPanel(0)->width(), 70);
  for (int i : {1, 2}) {
    QVERIFY(form.statusPanel(i)->text().isEmpty());
    QCOMPARE(form.statusPanel(i)->width(), 50);
  }
  // Quality 80 is the built-in value, used only when no tag is stored; an out-of-range stored tag
  // gives 100 instead.
  QCOMPARE(form.captureFiles().settings().jpegEncoder()->quality(), 80);
  QCOMPARE(form.presetControls().presetFileName(), home.settingsFolder() + "/Tavisk3.ini");
  // The Devices menu holds only its own entries.
  QCOMPARE(visibleTexts(widgets(form).MenuDevices),
           QStringList({"-", "Preview/Stop", "-", "Video Capture Filter", "Video Capture Pin", "-",
                        "Presets  1", "Save Presets 1", "Presets  2", "Save Presets 2"}));
  QVERIFY(noMessageBox());
}

// The form is never closed here. Leaving the block destroys it, and that alone must save
// MenuVisible as true after the toggle.
void VideoFormTest::menuBarStoredAsHidden() {
  Home home;
  home.store().writeBoolean("MenuVisible", false);
  {
    TVideoForm form(home.environment());
    form.show();
    QVERIFY(widgets(form).MainMenu1->isHidden());
    QCOMPARE(widgets(form).HidenMenuAction->text(), QString("Show Menu"));
    // The context menu's toggle reads the same and brings the bar back; the end of the run
    // stores what the user left.
    QAction* toggle = widgets(form).PopupMenu1->findChild<QAction*>("PopupHidenMenu");
    QCOMPARE(toggle->text(), QString("Show Menu"));
    toggle->trigger();
    QVERIFY(widgets(form).MainMenu1->isVisible());
    QCOMPARE(toggle->text(), QString("Hiden Menu"));
  }
  QVERIFY(home.store().readBoolean("MenuVisible", false));
}

// A stored tag is used only from 1 to 100. The values 0, 101 and -7 all give 100, not the nearest
// bound and not the built-in 80.
void VideoFormTest::jpegQualityKeptInRange_data() {
  QTest::addColumn<int>("stored");
  QTest::addColumn<int>("used");
  QTest::newRow("0") << 0 << 100;
  QTest::newRow("1") << 1 << 1;
  QTest::newRow("100") << 100 << 100;
  QTest::newRow("101") << 101 << 100;
  QTest::newRow("negative") << -7 << 100;
}

// The dialog's tag and the encoder's quality must agree, so one stored value drives both.
void VideoFormTest::jpegQualityKeptInRange() {
  QFETCH(int, stored);
  QFETCH(int, used);
  Home home;
  home.store().writeInteger("SavePictureDialog.Tag", stored);
  TVideoForm form(home.environment());
  form.show();
  QCOMPARE(form.captureFiles().settings().savePictureDialog().tag, used);
  QCOMPARE(form.captureFiles().settings().jpegEncoder()->quality(), used);
}

void VideoFormTest::storedStateSurvivesARestart() {
  Home home;
  // The snapshot name keeps its two spaces, which the restored status panel must show unchanged.
  const QString snapshot = "/home/user/Pictures/cam/snap  .jpg";
  const QString video = "/home/user/Videos/run.avi";
  {
    TVideoForm form(home.environment());
    form.show();
    // Position and size are set after show, and the restored form must have them before its own
    // show, as the first two checks after the restart require.
    form.move(30, 40);
    form.resize(700, 400);
    form.markerOverlay().colorDialog().color = QColor(0x80, 0x00, 0x80);
    widgets(form).Marker1Action->trigger();
    // Marker2Action is set with setChecked rather than triggered, since it is one of the actions
    // kept out of every menu; its stored Checked value must follow it all the same.
    widgets(form).Marker2Action->setChecked(true);
    setTag(widgets(form).MenuMarkerSize, 60);
    setTag(widgets(form).MenuMarkerDepth, 7);
    setTag(widgets(form).MenuMarkerLen, 150);
    form.captureFiles().settings().savePictureDialog().fileName = snapshot;
    form.captureFiles().settings().savePictureDialog().tag = 42;
    form.captureFiles().settings().saveVideoDialog().fileName = video;
    // Each trigger turns a setting away from its built-in value, so a restore that fell back to
    // defaults would fail the checks below.
    widgets(form).HidenToolBarAction->trigger();
    widgets(form).HidenStatusBarAction->trigger();
    widgets(form).KeepAspectRatioAction->trigger();
    widgets(form).VRMOffAction->trigger();
    widgets(form).SetScale11Action->trigger();
    form.close();
  }
  {
    // Every entry is in the file with its own type.
    const StateStore store = home.store();
    using T = StateStore::Type;
    // VRMOnAction and the untouched scale entries are listed too: each member of a group has its
    // own Checked value in the file.
    const std::pair<const char*, T> entries[] = {
        {"Left", T::Integer},
        {"Top", T::Integer},
        {"Width", T::Integer},
        {"Height", T::Integer},
        {"ColorDialog1.Color", T::Color},
        {"Marker1Action.Checked", T::Boolean},
        {"Marker2Action.Checked", T::Boolean},
        {"MenuMarkerSize.Tag", T::Integer},
        {"MenuMarkerDepth.Tag", T::Integer},
        {"MenuMarkerLen.Tag", T::Integer},
        {"SavePictureDialog.FileName", T::Text},
        {"SavePictureDialog.Tag", T::Integer},
        {"SaveVideoDialog.FileName", T::Text},
        {"ToolBar.Visible", T::Boolean},
        {"HidenToolBarAction.Caption", T::Text},
        {"StatusBar1.Visible", T::Boolean},
        {"HidenStatusBarAction.Caption", T::Text},
        {"KeepAspectRatioAction.Checked", T::Boolean},
        {"VRMOffAction.Checked", T::Boolean},
        {"VRMOnAction.Checked", T::Boolean},
        {"SetScaleOffAction.Checked", T::Boolean},
        {"SetScale11Action.Checked", T::Boolean},
        {"SetScale12Action.Checked", T::Boolean},
        {"SetScale14Action.Checked", T::Boolean},
        {"MenuVisible", T::Boolean},
    };
    for (const auto& [name, type] : entries) QVERIFY2(store.value(name, type).isValid(), name);
  }

  TVideoForm form(home.environment());
  QCOMPARE(form.pos(), QPoint(30, 40));
  QCOMPARE(form.size(), QSize(700, 400));
  form.show();
  QCOMPARE(form.markerOverlay().colorDialog().color, QColor(0x80, 0x00, 0x80));
  QVERIFY(widgets(form).Marker1Action->isChecked());
  // MarkerButton was never touched; the toolbar button follows Marker1Action's restored state.
  QVERIFY(widgets(form).MarkerButton->isChecked());
  QVERIFY(widgets(form).Marker2Action->isChecked());
  QCOMPARE(tag(widgets(form).MenuMarkerSize), 60);
  QCOMPARE(tag(widgets(form).MenuMarkerDepth), 7);
  QCOMPARE(tag(widgets(form).MenuMarkerLen), 150);
  QCOMPARE(form.captureFiles().settings().savePictureDialog().fileName, snapshot);
  // Each folder comes from the folder part of its stored file name, and the picture and open
  // dialogs both start in the snapshot folder.
  QCOMPARE(form.captureFiles().settings().snapshotFolder(), QString("/home/user/Pictures/cam/"));
  QCOMPARE(form.captureFiles().settings().savePictureDialog().initialDir,
           form.captureFiles().settings().snapshotFolder());
  QCOMPARE(form.captureFiles().settings().openDialog().initialDir,
           form.captureFiles().settings().snapshotFolder());
  QCOMPARE(form.captureFiles().settings().jpegEncoder()->quality(), 42);
  QCOMPARE(form.captureFiles().settings().saveVideoDialog().fileName, video);
  QCOMPARE(form.captureFiles().settings().videoFolder(), QString("/home/user/Videos/"));
  QVERIFY(widgets(form).ToolBar->isHidden());
  QCOMPARE(widgets(form).HidenToolBarAction->text(), QString("Show ToolBar"));
  QVERIFY(widgets(form).StatusBar1->isHidden());
  QCOMPARE(widgets(form).HidenStatusBarAction->text(), QString("Show StatusBar"));
  QVERIFY(widgets(form).KeepAspectRatioAction->isChecked());
  QVERIFY(widgets(form).VideoWindow1->keepAspectRatio());
  QCOMPARE(widgets(form).RendererGroup->checkedAction(), widgets(form).VRMOffAction);
  QCOMPARE(widgets(form).ScaleGroup->checkedAction(), widgets(form).SetScale11Action);
  QCOMPARE(form.statusPanel(1)->text(), snapshot);
  QCOMPARE(form.statusPanel(1)->width(),
           widgets(form).StatusBar1->fontMetrics().horizontalAdvance(snapshot) + 50);
  QCOMPARE(form.statusPanel(2)->text(), video);
}

// The file breaks inside its second element, after a complete MenuVisible false. The menu bar
// still shows, so nothing from a broken file is taken, and no dialog reports it. The built-in
// values checked here are scale off, marker size 35 and colour 0,255,255.
void VideoFormTest::corruptStateFileLeavesBuiltInValues() {
  Home home;
  QDir().mkpath(home.settingsFolder());
  QFile file(home.stateFile());
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(
      "<?xml version=\"1.0\"?><Tavisk3State><Value name=\"MenuVisible\" type=\"boolean\">"
      "false</Value><Value name=\"ToolBar.Visible\" type=\"bool");
  file.close();

  TVideoForm form(home.environment());
  form.show();
  QVERIFY(widgets(form).MainMenu1->isVisible());
  QVERIFY(widgets(form).ToolBar->isVisible());
  QCOMPARE(form.size(), QSize(1035, 555 + widgets(form).MainMenu1->sizeHint().height()));
  QCOMPARE(widgets(form).ScaleGroup->checkedAction(), widgets(form).SetScaleOffAction);
  QCOMPARE(tag(widgets(form).MenuMarkerSize), 35);
  QCOMPARE(form.markerOverlay().colorDialog().color, QColor(0, 255, 255));
  QVERIFY(noMessageBox());
}

// With an empty configuration location, settings and presets go straight into the executable
// folder, with no Tavisk3 folder under it.
void VideoFormTest::noConfigurationLocationUsesTheExecutableFolder() {
  QTemporaryDir executableFolder;
  {
    TVideoForm form({QString(), executableFolder.path(),
                     std::make_shared<FixedDevices>(QList<media::VideoDevice>{})});
    QCOMPARE(form.presetControls().presetFileName(), executableFolder.path() + "/Tavisk3.ini");
    form.show();
    form.close();
  }
  StateStore store;
  store.setFileName(executableFolder.filePath("Tavisk3.xml"));
  QVERIFY(store.readBoolean("MenuVisible", false));
  QCOMPARE(store.readInteger("MenuMarkerSize.Tag", 0), 35);
  // Saved after the window was closed: the bars count as shown, though nothing is on screen.
  QVERIFY(store.readBoolean("ToolBar.Visible", false));
  QVERIFY(store.readBoolean("StatusBar1.Visible", false));
}

void VideoFormTest::storedDeviceIsOpenedAtFirstShow_data() {
  QTest::addColumn<QString>("stored");
  QTest::addColumn<int>("chosen");
  // The two cameras share one friendly name, but the stored value is the device name, so it tells
  // them apart. A stored name no longer present, like none stored, checks no entry.
  QTest::newRow("second of two equal names") << "/run/vidrel/cam1" << 1;
  QTest::newRow("first") << "/run/vidrel/cam0" << 0;
  QTest::newRow("no longer present") << "/run/vidrel/cam7" << -1;
  QTest::newRow("none stored") << "" << -1;
}

void VideoFormTest::storedDeviceIsOpenedAtFirstShow() {
  QFETCH(QString, stored);
  QFETCH(int, chosen);
  Home home;
  if (!stored.isEmpty()) home.store().writeText("CurrentNameDevice1", stored);
  TVideoForm form(home.environment({{"/run/vidrel/cam0", "Vidrel Camera"},
                                    {"/run/vidrel/cam1", "Vidrel Camera"},
                                    {"/run/vidrel/cam2", "Analog Grabber"}}));
  // These devices exist only in the list: the chosen one cannot be bound to a source.
  const QStringList messages = messagesDuring([&] { form.show(); });
  // Exactly one message comes from opening the chosen device, naming it by its distinct friendly
  // name, such as Vidrel Camera 1.
  if (chosen < 0) {
    QVERIFY(messages.isEmpty());
  } else {
    QCOMPARE(messages, QStringList({"Cannot find a combination of intermediate filters for \r\n" +
                                    form.session().deviceList()[chosen].friendlyName}));
  }

  QCOMPARE(form.session().deviceCount(), 3);
  // The stored name stays the current one even when no device has it, as in the cam7 row.
  QCOMPARE(form.session().currentDeviceName(), stored);
  const QList<QAction*> entries = widgets(form).MenuDevices->actions().mid(0, 4);
  QStringList captions;
  for (QAction* e : entries) captions.append(e->isSeparator() ? "-" : e->text());
  // Device entries come first, captioned with the distinct names, each tagged with its index, with
  // only the chosen one checked.
  QCOMPARE(captions, QStringList({"Vidrel Camera 0", "Vidrel Camera 1", "Analog Grabber", "-"}));
  for (int i = 0; i < 3; ++i) {
    QCOMPARE(tag(entries[i]), i);
    QCOMPARE(entries[i]->isChecked(), i == chosen);
  }
  // With no device chosen the current index is 0, even though entry 0 stays unchecked.
  QCOMPARE(form.session().currentDeviceIndex(), chosen < 0 ? 0 : chosen);
  QVERIFY(noMessageBox());

  // A second show rebuilds the entries instead of adding to them.
  form.hide();
  messagesDuring([&] { form.show(); });
  // entries holds 4 actions, so 13 are expected: three device entries and ten others. A show that
  // added entries instead of rebuilding them would give 16.
  QCOMPARE(widgets(form).MenuDevices->actions().size(), entries.size() - 4 + 3 + 10);
}

void VideoFormTest::menuEntriesFollowTheirActions() {
  Home home;
  TVideoForm form(home.environment());
  form.show();

  // Without a device the context menu offers only what works without one.
  QCOMPARE(visibleTexts(widgets(form).PopupMenu1),
           QStringList(
               {"Video Capture", "Hiden ToolBar", "Hiden StatusBar", "Hiden Menu", "-", "Exit"}));
  // The File menu's hidden entries, and the toolbar still offers what a menu hides.
  auto* openPic = widgets(form).MenuFile->findChild<QAction*>("MenuOpenPic");
  QVERIFY(!openPic->isVisible() && !openPic->isEnabled());
  QVERIFY(widgets(form).ToolButtonCapPic->isVisible());

  // One toggle, three places: the Display menu, the context menu and the toolbar's own menu.
  auto* displayEntry = widgets(form).MenuDisplay->findChild<QAction*>("MenuHidenToolBar");
  // Triggering the Display menu's entry must change the shared action itself, since the context
  // menu and the toolbar's menu both show its new text.
  displayEntry->trigger();
  QVERIFY(widgets(form).ToolBar->isHidden());
  QCOMPARE(widgets(form).PopupMenu1->findChild<QAction*>("PopupHidenToolBar")->text(),
           QString("Show ToolBar"));
  QCOMPARE(widgets(form).HidenToolBarMenu->actions().first()->text(), QString("Show ToolBar"));

  // Exclusive groups through menu entries: choosing the checked entry again keeps it checked.
  auto* fit = widgets(form).MenuDisplay->findChild<QAction*>("MenuSetScaleOff");
  auto* oneToOne = widgets(form).MenuDisplay->findChild<QAction*>("MenuSetScale11");
  oneToOne->trigger();
  QVERIFY(widgets(form).SetScale11Action->isChecked() && oneToOne->isChecked());
  QVERIFY(!widgets(form).SetScaleOffAction->isChecked() && !fit->isChecked());
  // A second trigger on the checked entry must leave the group with SetScale11Action checked, not
  // with none.
  oneToOne->trigger();
  QVERIFY(widgets(form).SetScale11Action->isChecked() && oneToOne->isChecked());

  // Hidden actions stay out of every menu.
  for (const char* name : {"MenuMarker2", "MenuMarkerLen", "MenuSetScale12", "MenuSetScale14"})
    QVERIFY2(!widgets(form).MenuDisplay->findChild<QAction*>(name)->isVisible(), name);

  // Exit ends the run through the ordinary close.
  widgets(form).ExitAction->trigger();
  QVERIFY(!form.isVisible());
}

QTEST_MAIN(VideoFormTest)
#include "tavisk3_videoform_test.moc"
