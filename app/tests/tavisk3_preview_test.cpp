// The window with real cameras: vidreld on a private runtime folder serves simulated cameras,
// and the window lists, opens, streams, loses and finds them again through its media layer.
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>

#include "apptest_support.h"
#include "devicepreview.h"
#include "media/capturesource.h"
#include "media/deviceenumerator.h"
#include "media/filtergraph.h"
#include "media/samplegrabber.h"
#include "media/videowindow.h"
#include "menuentry.h"
#include "propertypages.h"
#include "statestore.h"
#include "tests/support/pictures.h"
#include "tests/vidreld/host_process.h"
#include "videoarea.h"
#include "videoform.h"

namespace {

using apptest::messageBox;
using apptest::messagesDuring;
using apptest::visibleTexts;

using testing_support::HostProcess;

// A camera description for vidreld's command line.
std::string camera(int model, const std::string& id, const std::string& name) {
  // Builds one camera argument, e.g. camera(27, "cam-a", "Same Camera") gives
  // model=27,id=cam-a,name="Same Camera"; the name is put in quotes so a name with spaces stays
  // one value.
  return "model=" + std::to_string(model) + ",id=" + id + ",name=\"" + name + "\"";
}

// A private temporary home for one test: each test makes its own Home, so settings written by one
// test are never read by another, and the folder goes away with the object.
struct Home {
  QTemporaryDir dir;
  QString settingsFolder() const { return dir.path() + "/Tavisk3"; }
  // The form gets the temporary folder, its bin subfolder, and an enumerator over the given
  // runtime folder, so it lists only the cameras that folder's vidreld serves.
  FormEnvironment environment(const std::string& runtimeDir) const {
    return {dir.path(), dir.path() + "/bin",
            media::createHostDeviceEnumerator(QString::fromStdString(runtimeDir))};
  }
  // Makes the settings folder first, then points a store at Tavisk3.xml inside it; tests write
  // values here before the form exists, so the form finds them when it starts.
  StateStore store() const {
    QDir().mkpath(settingsFolder());
    StateStore s;
    s.setFileName(settingsFolder() + "/Tavisk3.xml");
    return s;
  }
};

// Counts from the frames already delivered, so the call can be repeated after any change to check
// that streaming goes on; it waits up to 10 s for count more frames and returns false if they do
// not come.
bool framesArrive(TVideoForm& form, uint64_t count = 3) {
  const uint64_t start = form.session().captureGraph()->framesDelivered();
  return QTest::qWaitFor(
      [&] { return form.session().captureGraph()->framesDelivered() >= start + count; }, 10000);
}

}  // namespace

// Qt Test runs these private slots in order, each _data slot feeding rows to the test of the same
// name, and every test starts its own vidreld host and form.
class PreviewTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before any test.
  void initTestCase() { QApplication::setApplicationName("Tavisk3"); }
  void equalNamesAreMadeDistinct();
  void storedDeviceAndFormatAreOpened_data();
  void storedDeviceAndFormatAreOpened();
  void noCameraOpensNothing();
  void rendererSwitchFollowsKeepAspectRatio();
  void oneToOneLayout_data();
  void oneToOneLayout();
  void grabberSeesBottomUpRgb24_data();
  void grabberSeesBottomUpRgb24();
  void unplugAndReplug();
  void hostKilledAndRestarted();
  void graphAbortShowsTheResult();
  void cameraInUseIsReported();
  void formatMenuAppliesAndStoresTheFormat();
  void switchedCameraBringsItsOwnSize();
  void propertyPages();
};

// Three cameras with one name: the session keeps them apart by their ids, while the menu captions
// expected are "Same Camera 0", "Same Camera 1" and plain "Same Camera".
void PreviewTest::equalNamesAreMadeDistinct() {
  HostProcess host({camera(27, "cam-a", "Same Camera"), camera(14, "cam-b", "Same Camera"),
                    camera(27, "cam-c", "Same Camera")},
                   {"cam-a", "cam-b", "cam-c"});
  // The host must be serving before the form is built, or the enumerator could list nothing.
  QVERIFY(host.ready());
  Home home;
  TVideoForm form(home.environment(host.runtimeDir));
  form.show();
  QCOMPARE(form.session().deviceCount(), 3);
  QStringList names, captions;
  for (const auto& d : form.session().deviceList()) names.append(d.displayName);
  QCOMPARE(names,
           QStringList({"@device:vidrel:cam-a", "@device:vidrel:cam-b", "@device:vidrel:cam-c"}));
  // The first three menu actions are the device entries.
  for (QAction* a : widgets(form).MenuDevices->actions().mid(0, 3)) captions.append(a->text());
  QCOMPARE(captions, QStringList({"Same Camera 0", "Same Camera 1", "Same Camera"}));
  // With no stored device and openFirstDevice left unset, listing opens nothing.
  QVERIFY(!form.session().deviceOpened());

  // A camera plugged in later shows when the menu opens.
  auto control = ks::Control::open(host.runtimeDir);
  // A control connection to the host lets the test unplug and plug cameras while the form runs.
  QVERIFY(control);
  QCOMPARE(control->unplug("cam-b"), STATUS_SUCCESS);
  // Waits until cam-b's socket file is gone, so the next enumeration cannot still find it.
  QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(QString::fromStdString(host.socket("cam-b"))), 5000);
  // Opening the menu enumerates again; the count only drops to two after this call.
  form.devicePreview().MenuDevicesClick();
  QCOMPARE(form.session().deviceCount(), 2);
  // After cam-b goes, cam-c is the entry at index 1 and its caption reads "Same Camera 1".
  QCOMPARE(widgets(form).MenuDevices->actions()[1]->text(), QString("Same Camera 1"));
}

// Each row gives the stored format index and the one expected to run: 1 runs as 1, and 40, beyond
// the camera's list, falls back to 0.
void PreviewTest::storedDeviceAndFormatAreOpened_data() {
  QTest::addColumn<int>("stored");
  QTest::addColumn<int>("applied");
  QTest::newRow("second format") << 1 << 1;
  QTest::newRow("beyond the list") << 40 << 0;
}

// The stored name picks mjpg, the second camera, and the stored index picks its format.
void PreviewTest::storedDeviceAndFormatAreOpened() {
  QFETCH(int, stored);
  QFETCH(int, applied);
  HostProcess host({camera(27, "bayer", "Bayer"), camera(14, "mjpg", "Mjpg")}, {"bayer", "mjpg"});
  QVERIFY(host.ready());
  Home home;
  {
    // The braces end this store's lifetime before the form is made.
    StateStore s = home.store();
    s.writeText("CurrentNameDevice1", "@device:vidrel:mjpg");
    s.writeInteger("CurrentFormat1", stored);
  }
  TVideoForm form(home.environment(host.runtimeDir));
  // messagesDuring collects the texts of messages shown while show() runs; none are expected.
  QStringList messages = messagesDuring([&] { form.show(); });
  QVERIFY2(messages.isEmpty(), qPrintable(messages.join('|')));
  QVERIFY(form.session().deviceOpened());
  QCOMPARE(form.session().currentDeviceIndex(), 1);
  QVERIFY(widgets(form).MenuDevices->actions()[1]->isChecked());
  // An opened device has all four of these handles.
  QVERIFY(form.session().ksObject() && form.session().ksHandle() && form.session().procAmp() &&
          form.session().camControl());

  const QList<QAction*> formats = widgets(form).SetFormatMenu->actions();
  QCOMPARE(formats.size(), form.session().mediaTypes().size());
  QVERIFY(formats.size() > 1);
  // Each entry's tag is compared with the applied index, so only the applied entry may be checked.
  for (QAction* f : formats) QCOMPARE(f->isChecked(), tag(f) == applied);
  const media::MediaType& type = form.session().mediaTypes()[applied];
  QCOMPARE(formats[applied]->text(), media::formatCaption(type.description));
  QCOMPARE(QSize(form.session().frameWidth(), form.session().frameHeight()),
           QSize(type.width, type.height));
  media::MediaType current;
  // Reads the format back from the graph's source, so the camera itself runs it and not just the
  // menu.
  QVERIFY(media::SUCCEEDED(form.session().captureGraph()->source()->getFormat(&current)));
  QCOMPARE(current.description, type.description);

  QCOMPARE(form.session().captureGraph()->state(), media::GraphState::Running);
  QVERIFY(framesArrive(form));
  QVERIFY(widgets(form).VideoWindow1->isVisible());
  // QTRY keeps polling until the window has drawn a frame.
  QTRY_VERIFY(!widgets(form).VideoWindow1->picture().isNull());
  // Closing while frames stream.
  form.close();
}

// No host runs on this empty runtime folder, so both the stored name and openFirstDevice find
// nothing.
void PreviewTest::noCameraOpensNothing() {
  QTemporaryDir runtime;
  Home home;
  // The stored device name refers to a camera that no host serves.
  home.store().writeText("CurrentNameDevice1", "@device:vidrel:gone");
  FormEnvironment environment = home.environment(runtime.path().toStdString());
  environment.openFirstDevice = true;
  TVideoForm form(environment);
  const QStringList messages = messagesDuring([&] {
    form.show();
    // Opening the menu enumerates again and still finds nothing, and still shows no message.
    form.devicePreview().MenuDevicesClick();
  });
  QVERIFY(messages.isEmpty());
  QVERIFY(!form.session().deviceOpened());
  QCOMPARE(form.session().deviceCount(), 0);
  QVERIFY(widgets(form).VideoWindow1->isHidden());
  // The device menu then holds only a "-" entry.
  QCOMPARE(visibleTexts(widgets(form).MenuDevices), QStringList({"-"}));
}

void PreviewTest::rendererSwitchFollowsKeepAspectRatio() {
  HostProcess host({camera(27, "bayer", "Bayer")}, {"bayer"});
  QVERIFY(host.ready());
  Home home;
  FormEnvironment environment = home.environment(host.runtimeDir);
  // openFirstDevice opens the only camera without a stored name.
  environment.openFirstDevice = true;
  TVideoForm form(environment);
  form.show();
  QVERIFY(form.session().deviceOpened());
  QVERIFY(framesArrive(form));

  // With the standard renderer, keep-aspect-ratio is disabled; it is enabled again only in mixing
  // mode.
  widgets(form).VRMOffAction->trigger();
  QVERIFY(widgets(form).VRMOffAction->isChecked() && !widgets(form).VRMOnAction->isChecked());
  QVERIFY(!widgets(form).KeepAspectRatioAction->isEnabled());
  QCOMPARE(widgets(form).VideoWindow1->rendererMode(), media::RendererMode::Standard);
  // Frames must keep coming after each renderer switch.
  QVERIFY(framesArrive(form));

  widgets(form).VRMOnAction->trigger();
  QVERIFY(widgets(form).VRMOnAction->isChecked() && !widgets(form).VRMOffAction->isChecked());
  QVERIFY(widgets(form).KeepAspectRatioAction->isEnabled());
  QCOMPARE(widgets(form).VideoWindow1->rendererMode(), media::RendererMode::Mixing);
  QVERIFY(framesArrive(form));

  // The mixing renderer keeps the picture's shape when asked: 1920 x 1080 in a tall window
  // is letter-boxed above and below.
  widgets(form).VideoWindow1->setKeepAspectRatio(true);
  // Waiting for frames lets the window draw at least once with the new setting before its
  // rectangle is read.
  QVERIFY(framesArrive(form));
  // The rectangle shown must equal targetRect for the frame size, the window size and keep-aspect
  // true.
  const QRect shown = widgets(form).VideoWindow1->pictureRect();
  const QSize window = widgets(form).VideoWindow1->size();
  QCOMPARE(shown,
           media::VideoWindow::targetRect(
               QSize(form.session().frameWidth(), form.session().frameHeight()), window, true));

  // Preview/Stop stops the stream and starts it again.
  widgets(form).PreviewAction->trigger();
  // Each trigger toggles the graph: first to Stopped, then back to Running.
  QCOMPARE(form.session().captureGraph()->state(), media::GraphState::Stopped);
  widgets(form).PreviewAction->trigger();
  QCOMPARE(form.session().captureGraph()->state(), media::GraphState::Running);
  QVERIFY(framesArrive(form));
}

// Margins split the spare room in two: 1000-640=360 gives 180 and 500-480=20 gives 10; a larger
// frame gives 0, not negative; 641-320=321 gives 160 and 481-240=241 gives 120, halves rounded
// down.
void PreviewTest::oneToOneLayout_data() {
  QTest::addColumn<QSize>("area");
  QTest::addColumn<QSize>("frame");
  QTest::addColumn<int>("marginX");
  QTest::addColumn<int>("marginY");
  QTest::newRow("room on both sides") << QSize(1000, 500) << QSize(640, 480) << 180 << 10;
  QTest::newRow("frame larger") << QSize(600, 400) << QSize(640, 480) << 0 << 0;
  QTest::newRow("odd spare") << QSize(641, 481) << QSize(320, 240) << 160 << 120;
  QTest::newRow("exact") << QSize(640, 480) << QSize(640, 480) << 0 << 0;
}

void PreviewTest::oneToOneLayout() {
  QFETCH(QSize, area);
  QFETCH(QSize, frame);
  QFETCH(int, marginX);
  QFETCH(int, marginY);
  // A pure layout function, checked without a camera; the panel always takes the frame's size,
  // even when it exceeds the area.
  const OneToOneLayout l = layoutOneToOne(area, frame);
  QCOMPARE(l.panel, frame);
  QCOMPARE(l.marginX, marginX);
  QCOMPARE(l.marginY, marginY);
}

// One row for each subtype the grabber is checked against.
void PreviewTest::grabberSeesBottomUpRgb24_data() {
  QTest::addColumn<QString>("subType");
  QTest::newRow("UYVY") << "UYVY";
  QTest::newRow("MJPG") << "MJPG";
  QTest::newRow("RGB24") << "RGB24";
}

// Whatever the camera delivers, the grabber sees RGB24, bottom row first, showing the scene's
// colour bars; the 1:1 mode lays the panel out at the frame's size.
void PreviewTest::grabberSeesBottomUpRgb24() {
  QFETCH(QString, subType);
  // The RGB24 row uses model 27, the other rows model 14.
  HostProcess host({camera(subType == "RGB24" ? 27 : 14, "cam", "Cam")}, {"cam"});
  QVERIFY(host.ready());
  Home home;
  // The first format of that kind.
  int index = -1;
  {
    // Binds straight to the camera's socket to list its formats before the form exists; the block
    // ends the source's lifetime before the form opens the same camera.
    auto source = media::CaptureSource::bind({"", "", QString::fromStdString(host.socket("cam"))});
    QVERIFY(source);
    const media::MediaTypeList types = source->mediaTypes();
    // The index < 0 test stops the loop at the first format of the wanted subtype.
    for (int i = 0; i < types.size() && index < 0; ++i)
      if (types[i].subType == subType) index = i;
  }
  // Fails here if the camera offers no format of that subtype.
  QVERIFY(index >= 0);
  {
    StateStore s = home.store();
    s.writeText("CurrentNameDevice1", "@device:vidrel:cam");
    s.writeInteger("CurrentFormat1", index);
  }
  TVideoForm form(home.environment(host.runtimeDir));
  // A 1200 x 900 window leaves room for the 1:1 layout checked at the end.
  form.resize(1200, 900);
  form.show();
  QVERIFY(form.session().deviceOpened());
  // A converter sits in the graph for every subtype but RGB24.
  QCOMPARE(form.session().captureGraph()->converterInserted(), subType != "RGB24");

  int seen = 0;
  QSize size;
  int length = 0;
  // The handler records the count, size and byte length of each sample the grabber passes on.
  form.session().sampleGrabber()->setHandler(
      [&](double, uint8_t*, int bytes, int width, int height) {
        ++seen;
        size = QSize(width, height);
        length = bytes;
      });
  QVERIFY(framesArrive(form, 5));
  // Cleared before reading the results, so the handler, which writes to these locals by reference,
  // no longer runs once the test is done with them.
  form.session().sampleGrabber()->setHandler(nullptr);
  QVERIFY(seen >= 5);
  QCOMPARE(size, QSize(form.session().frameWidth(), form.session().frameHeight()));
  // RGB24 has three bytes a pixel and no row padding, e.g. 640 x 480 gives 640 * 3 * 480 = 921600
  // bytes.
  QCOMPARE(length, form.session().frameWidth() * 3 * form.session().frameHeight());

  // The last frame the grabber kept, used to check the picture's colours.
  const media::VideoFramePtr frame = form.session().sampleGrabber()->latestFrame();
  QVERIFY(frame);
  const auto picture =
      testing_support::FromBottomUpBgr(frame->data.data(), frame->width, frame->height);
  // FromBottomUpBgr reads rows of width * 3 bytes; every width here is a multiple of four.
  QCOMPARE(frame->stride, static_cast<size_t>(frame->width) * 3);
  // A scene built at the frame's size gives the bar rectangles and colours to compare with.
  const simcam::Scene scene(frame->width, frame->height);
  // UYVY and MJPG pictures are the scene's colours; the Bayer camera's own tone settings
  // brighten them, so there each bar only has to show the right channels.
  const double tolerance = subType == "MJPG" ? 12 : 6;
  for (int bar = 0; bar < simcam::Scene::kBars; ++bar) {
    // The mean colour over Inner of the bar's rectangle.
    const auto m = testing_support::Mean(picture, testing_support::Inner(scene.barRect(bar)));
    const simcam::Rgb want = simcam::Scene::barColour(bar);
    // For RGB24 a channel counts as on above 40 and must match whether the wanted value is above
    // 0; otherwise the mean must lie within the tolerance.
    auto near = [&](double got, int wanted) {
      return subType == "RGB24" ? (got > 40) == (wanted > 0) : std::abs(got - wanted) <= tolerance;
    };
    // On failure the message gives the bar number, the measured means and the wanted colour.
    QVERIFY2(near(m.r, want.r) && near(m.g, want.g) && near(m.b, want.b),
             qPrintable(QStringLiteral("bar %1: %2 %3 %4, want %5 %6 %7")
                            .arg(bar)
                            .arg(m.r)
                            .arg(m.g)
                            .arg(m.b)
                            .arg(want.r)
                            .arg(want.g)
                            .arg(want.b)));
  }

  // 1:1: the panel takes the frame's size, centred where there is room.
  widgets(form).SetScale11Action->trigger();
  // In 1:1 the panel takes the frame's size at once.
  QCOMPARE(widgets(form).VideoPanel->size(),
           QSize(form.session().frameWidth(), form.session().frameHeight()));
  // The viewport size the scroll box could offer is the area handed to layoutOneToOne for the
  // expected margins.
  const QSize area = widgets(form).ScrollBox1->maximumViewportSize();
  const OneToOneLayout l =
      layoutOneToOne(area, QSize(form.session().frameWidth(), form.session().frameHeight()));
  // QTRY, since the panel's position can settle only after later layout events.
  QTRY_COMPARE(widgets(form).VideoPanel->pos(), QPoint(l.marginX, l.marginY));
  widgets(form).SetScaleOffAction->trigger();
  // Scale off makes the panel fill the viewport again.
  QTRY_COMPARE(widgets(form).VideoPanel->size(), widgets(form).ScrollBox1->viewport()->size());
}

// The stored name opens the second camera, index 1, so replugging must bring back that same entry.
void PreviewTest::unplugAndReplug() {
  HostProcess host({camera(27, "first", "First"), camera(14, "second", "Second")},
                   {"first", "second"});
  QVERIFY(host.ready());
  Home home;
  home.store().writeText("CurrentNameDevice1", "@device:vidrel:second");
  TVideoForm form(home.environment(host.runtimeDir));
  form.show();
  QVERIFY(form.session().deviceOpened());
  QVERIFY(framesArrive(form));

  auto control = ks::Control::open(host.runtimeDir);
  QVERIFY(control);
  QStringList texts;
  // Starts true, so the check below fails unless the watcher really ran while the message was up.
  bool openedDuringMessage = true;
  // A 5 ms timer polls for the message box and acts once while it is shown: it records the text,
  // notes whether the device is still open, and plugs the camera back.
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (texts.isEmpty() && messageBox()) {
      texts.append(messageBox()->text());
      openedDuringMessage = form.session().deviceOpened();
      control->plug("second");
    }
  });
  watch.start();
  // Unplugged only after the watcher runs, so the first message cannot be missed.
  QCOMPARE(control->unplug("second"), STATUS_SUCCESS);
  QTRY_VERIFY_WITH_TIMEOUT(!texts.isEmpty(), 10000);
  // The message puts "\n\r" between the device name and the request.
  QCOMPARE(texts.first(), QString("Lost connection with device Second\n\rSelect a new device"));
  QVERIFY(!openedDuringMessage);
  // The device came back: the message went and the same device runs again.
  QTRY_VERIFY_WITH_TIMEOUT(form.session().deviceOpened() && !messageBox(), 10000);
  watch.stop();
  // The same entry and name as before the unplug.
  QCOMPARE(form.session().currentDeviceIndex(), 1);
  QCOMPARE(form.session().currentDeviceName(), QString("@device:vidrel:second"));
  QVERIFY(framesArrive(form));
}

// The device host dies under a running preview: the lost-connection message, and when a host
// serves the camera again the window takes it back.
void PreviewTest::hostKilledAndRestarted() {
  // The same watcher scheme as unplugAndReplug, but the whole host process dies.
  HostProcess host({camera(14, "cam", "Cam")}, {"cam"});
  QVERIFY(host.ready());
  Home home;
  home.store().writeText("CurrentNameDevice1", "@device:vidrel:cam");
  TVideoForm form(home.environment(host.runtimeDir));
  form.show();
  QVERIFY(form.session().deviceOpened());
  QVERIFY(framesArrive(form));

  QStringList texts;
  QTimer watch;
  watch.setInterval(5);
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (texts.isEmpty() && messageBox()) {
      texts.append(messageBox()->text());
      // Restarting the host from inside the watcher serves the camera again while the message is
      // up.
      host.start();
    }
  });
  watch.start();
  // SIGKILL leaves the host no chance to shut its cameras down.
  host.terminate(SIGKILL);
  QTRY_VERIFY_WITH_TIMEOUT(!texts.isEmpty(), 10000);
  QCOMPARE(texts.first(), QString("Lost connection with device Cam\n\rSelect a new device"));
  // A longer timeout, since the host has to start again before the device can reopen.
  QTRY_VERIFY_WITH_TIMEOUT(form.session().deviceOpened() && !messageBox(), 15000);
  watch.stop();
  QVERIFY(framesArrive(form));
}

// No camera at all: the abort is raised by emitting the graph's signal directly.
void PreviewTest::graphAbortShowsTheResult() {
  Home home;
  QTemporaryDir runtime;
  TVideoForm form(home.environment(runtime.path().toStdString()));
  form.show();
  const QStringList texts = messagesDuring([&] {
    emit form.session().captureGraph()->errorAbort(0x1F);
    // The short wait lets the signal's handling show its message inside messagesDuring.
    QTest::qWait(100);
  });
  // The code is printed in upper-case hex after "0x ", unpadded: 0x1F gives "0x 1F".
  QCOMPARE(texts, QStringList({"Error: 0x 1F during capture!"}));
  // A code with the top bit set still prints all eight hex digits.
  QCOMPARE(graphAbortMessage(static_cast<media::HRESULT>(0x80040209u)),
           QString("Error: 0x 80040209 during capture!"));
}

// Another program holds the capture pin: opening shows the message and tears the graph down.
void PreviewTest::cameraInUseIsReported() {
  // Another client opens the camera's pin first, so the form's attempt must fail.
  HostProcess host({camera(27, "busy", "Busy Camera")}, {"busy"});
  QVERIFY(host.ready());
  // Opens the device directly, reads pin 0's data ranges, intersects the first range to get a
  // concrete format, and opens pin 0 with it.
  auto other = ks::Device::open(host.socket("busy"));
  QVERIFY(other);
  std::vector<std::vector<uint8_t>> ranges;
  QCOMPARE(other->dataRanges(0, ranges), STATUS_SUCCESS);
  // Zero-initialised; dataIntersection fills it and puts the used size in returned.
  KS_DATAFORMAT_VIDEOINFOHEADER format{};
  uint32_t returned = 0;
  QCOMPARE(other->dataIntersection(0, ranges[0].data(), static_cast<uint32_t>(ranges[0].size()),
                                   &format, sizeof(format), &returned),
           STATUS_SUCCESS);
  QCOMPARE(other->openPin(0, &format, returned), STATUS_SUCCESS);

  Home home;
  home.store().writeText("CurrentNameDevice1", "@device:vidrel:busy");
  TVideoForm form(home.environment(host.runtimeDir));
  const QStringList texts = messagesDuring([&] { form.show(); });
  // The one message names the camera and the likely cause.
  QCOMPARE(texts, QStringList({"Video capture error Busy Camera\n\rthe device may have been "
                               "opened in another program!"}));
  QVERIFY(!form.session().deviceOpened());
  // A failed open leaves the graph inactive and stopped, not half built.
  QVERIFY(!form.session().captureGraph()->active());
  QCOMPARE(form.session().captureGraph()->state(), media::GraphState::Stopped);

  // Once the other program lets go, choosing the device again opens it.
  QCOMPARE(other->closePin(0), STATUS_SUCCESS);
  widgets(form).MenuDevices->actions()[0]->trigger();
  QVERIFY(form.session().deviceOpened());
  QVERIFY(framesArrive(form));
}

// The first form chooses a format from the menu; a second form in the same home must reopen it.
void PreviewTest::formatMenuAppliesAndStoresTheFormat() {
  HostProcess host({camera(14, "cam", "Cam")}, {"cam"});
  QVERIFY(host.ready());
  Home home;
  FormEnvironment environment = home.environment(host.runtimeDir);
  environment.openFirstDevice = true;
  {
    TVideoForm form(environment);
    form.show();
    QVERIFY(form.session().deviceOpened());
    const QList<QAction*> formats = widgets(form).SetFormatMenu->actions();
    // The test picks entry 2, so the camera must offer at least three formats.
    QVERIFY(formats.size() >= 3);
    formats[2]->trigger();
    QVERIFY(formats[2]->isChecked());
    QCOMPARE(form.session().currentFormatIndex(), 2);
    QCOMPARE(QSize(form.session().frameWidth(), form.session().frameHeight()),
             QSize(form.session().mediaTypes()[2].width, form.session().mediaTypes()[2].height));
    QVERIFY(framesArrive(form));
    // The grabbed frame's width shows the graph really streams the new format.
    QCOMPARE(form.session().sampleGrabber()->latestFrame()->width, form.session().frameWidth());
  }
  // The next run opens the same device in the same format.
  TVideoForm again(home.environment(host.runtimeDir));
  again.show();
  QVERIFY(again.session().deviceOpened());
  QCOMPARE(again.session().currentFormatIndex(), 2);
  QVERIFY(widgets(again).SetFormatMenu->actions()[2]->isChecked());
}

// From the MJPG camera at 1280 x 720 to the Bayer camera, whose formats do not reach the stored
// index: the window takes the size the Bayer camera streams, checks its format, and 1:1 draws it
// at that size.
void PreviewTest::switchedCameraBringsItsOwnSize() {
  // Starts on mjpg from the stored name; the Bayer camera is listed second.
  HostProcess host({camera(14, "mjpg", "Mjpg"), camera(27, "bayer", "Bayer")}, {"mjpg", "bayer"});
  QVERIFY(host.ready());
  Home home;
  home.store().writeText("CurrentNameDevice1", "@device:vidrel:mjpg");
  TVideoForm form(home.environment(host.runtimeDir));
  form.resize(1200, 900);
  form.show();
  QVERIFY(form.session().deviceOpened());
  QAction* large = nullptr;
  // Finds the MJPG 1280 x 720 entry by its tag; if several match, the last one wins.
  for (QAction* f : widgets(form).SetFormatMenu->actions()) {
    const media::MediaType& type = form.session().mediaTypes()[tag(f)];
    if (type.subType == "MJPG" && type.width == 1280 && type.height == 720) large = f;
  }
  QVERIFY(large);
  large->trigger();
  // The tag of that entry is the format index the window now holds.
  const int stored = tag(large);
  QVERIFY(framesArrive(form));
  // The status bar tells what the camera streams.
  QTRY_VERIFY_WITH_TIMEOUT(widgets(form).StreamPanel->text().startsWith("MJPG 1280x720  "), 5000);
  QVERIFY(widgets(form).StreamPanel->isVisible());

  // The first deviceCount menu actions are the device entries; the one whose tag maps to bayer is
  // chosen.
  for (QAction* entry : widgets(form).MenuDevices->actions().mid(0, form.session().deviceCount()))
    if (form.session().deviceList()[tag(entry)].displayName == "@device:vidrel:bayer")
      entry->trigger();
  QCOMPARE(form.session().currentDeviceName(), QString("@device:vidrel:bayer"));
  QVERIFY(form.session().deviceOpened());
  // Makes sure the held index lies beyond the Bayer camera's list.
  QVERIFY(form.session().mediaTypes().size() <= stored);
  QVERIFY(framesArrive(form));
  const media::VideoFramePtr frame = form.session().sampleGrabber()->latestFrame();
  QVERIFY(frame);
  const QSize streamed(frame->width, frame->height);
  // The form's size must match the frames that really arrive, not the held index.
  QCOMPARE(QSize(form.session().frameWidth(), form.session().frameHeight()), streamed);
  QList<QAction*> checked;
  for (QAction* f : widgets(form).SetFormatMenu->actions())
    if (f->isChecked()) checked.append(f);
  // Exactly one format entry is checked, and its size is the streamed one.
  QCOMPARE(checked.size(), 1);
  const media::MediaType& type = form.session().mediaTypes()[tag(checked[0])];
  QCOMPARE(QSize(type.width, type.height), streamed);

  QTRY_VERIFY_WITH_TIMEOUT(
      widgets(form).StreamPanel->text().startsWith(
          QString("%1 %2x%3  ").arg(type.subType).arg(type.width).arg(type.height)),
      5000);

  widgets(form).SetScale11Action->trigger();
  QCOMPARE(widgets(form).VideoPanel->size(), streamed);
  // At the streamed size in the 1200-wide window, the 1:1 panel needs no horizontal scroll bar.
  QVERIFY(!widgets(form).ScrollBox1->horizontalScrollBar()->isVisible());
}

// Runs `action` and does `onDialog` with the first dialog of type T it opens, then closes it.
template <typename T>
bool withDialog(const std::function<void()>& action, const std::function<void(T*)>& onDialog) {
  // seen limits onDialog to the first visible dialog of type T.
  bool seen = false;
  QTimer timer;
  timer.setInterval(5);
  // The timer can only fire while action() spins an event loop, such as the one of a dialog it
  // shows.
  QObject::connect(&timer, &QTimer::timeout, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* dialog = qobject_cast<T*>(w); dialog && dialog->isVisible() && !seen) {
        seen = true;
        onDialog(dialog);
        // Accepted only if onDialog did not already close it.
        if (dialog->isVisible()) dialog->accept();
      }
  });
  timer.start();
  action();
  // False if action showed no dialog of type T.
  return seen;
}

// The form is built but not yet shown, so no device is open yet.
void PreviewTest::propertyPages() {
  HostProcess host({camera(14, "cam", "Cam")}, {"cam"});
  QVERIFY(host.ready());
  Home home;
  FormEnvironment environment = home.environment(host.runtimeDir);
  environment.openFirstDevice = true;
  TVideoForm form(environment);

  // Without a device neither page opens.
  const QStringList texts = messagesDuring([&] {
    widgets(form).VideoCaptureFilterAction->trigger();
    widgets(form).VideoCapturePinAction->trigger();
  });
  QCOMPARE(texts,
           QStringList({"Video capture device not selected", "Video capture device not selected"}));

  // Showing the form opens the first camera, as openFirstDevice is set.
  form.show();
  QVERIFY(form.session().deviceOpened());
  QVERIFY(framesArrive(form));

  // The filter's pages hold a row for each control the device answers with a range.
  QVERIFY(withDialog<QDialog>([&] { widgets(form).VideoCaptureFilterAction->trigger(); },
                              [&](QDialog* dialog) {
                                auto* pages = dynamic_cast<FilterPropertyPages*>(dialog);
                                QVERIFY(pages);
                                // Two tabs, and every row's range must run from a minimum up to a
                                // maximum.
                                QCOMPARE(pages->tabs()->count(), 2);
                                for (const auto& row : pages->rows())
                                  QVERIFY(row.minimum <= row.maximum);
                              }));

  // The pin page picks another format; the graph runs in it, its entry is checked, and the
  // stored format index stays.
  const int before = form.session().currentFormatIndex();
  QVERIFY(withDialog<QDialog>([&] { widgets(form).VideoCapturePinAction->trigger(); },
                              [&](QDialog* dialog) {
                                auto* page = dynamic_cast<PinPropertyPage*>(dialog);
                                QVERIFY(page);
                                QCOMPARE(page->formats()->count(),
                                         form.session().mediaTypes().size());
                                QVERIFY(page->intervals()->count() >= 1);
                                // Picks the third format on the pin page and accepts it.
                                page->formats()->setCurrentIndex(2);
                                page->accept();
                              }));
  // The graph now runs format 2 and its menu entry is checked.
  QCOMPARE(QSize(form.session().frameWidth(), form.session().frameHeight()),
           QSize(form.session().mediaTypes()[2].width, form.session().mediaTypes()[2].height));
  QVERIFY(widgets(form).SetFormatMenu->actions()[2]->isChecked());
  // The held index and the stored CurrentFormat1, read with a default of 0, stay as they were.
  QCOMPARE(form.session().currentFormatIndex(), before);
  QCOMPARE(stateStore(form).readInteger("CurrentFormat1", 0), 0);
  QCOMPARE(form.session().captureGraph()->state(), media::GraphState::Running);
  QVERIFY(framesArrive(form));
  QCOMPARE(form.session().sampleGrabber()->latestFrame()->width, form.session().frameWidth());
}

// QTEST_MAIN supplies main, which makes the application object and runs the slots; the moc include
// is needed because the Q_OBJECT class is declared in this file.
QTEST_MAIN(PreviewTest)
#include "tavisk3_preview_test.moc"
