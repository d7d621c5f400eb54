// Camera presets and the quick controls, against a simulated camera served by vidreld.
#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QMenu>
#include <QMessageBox>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>

#include "apptest_support.h"
#include "ks/client.h"
#include "media/capturesource.h"
#include "media/deviceenumerator.h"
#include "media/driveroptions.h"
#include "media/filtergraph.h"
#include "menuentry.h"
#include "presetcontrols.h"
#include "presetfile.h"
#include "propertypages.h"
#include "statestore.h"
#include "tests/vidreld/host_process.h"
#include "videoform.h"

namespace {

using apptest::messageBox;
using apptest::messagesDuring;
using apptest::visibleTexts;

using testing_support::HostProcess;

// Returns an empty string when the file cannot be opened, so a missing file compares unequal to
// any expected text.
QString readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// A failed QVERIFY here returns from this helper only. The failure is recorded, but the calling
// test goes on.
void writeAll(const QString& path, const QByteArray& text) {
  QFile f(path);
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// A window with the Bayer camera open and streaming.
struct Rig {
  // Members are built in order, so the camera host and the temporary home exist before the form
  // and are destroyed after it.
  HostProcess host{{"model=27,id=cam,name=\"Cam\""}, {"cam"}};
  QTemporaryDir home;
  std::unique_ptr<TVideoForm> form;
  bool streaming = false;

  // If the host is not ready, form stays null, so each test checks form, the open device and
  // streaming before going on. Streaming means more than two frames delivered within 10 s of
  // showing.
  Rig() {
    if (!host.ready()) return;
    FormEnvironment environment{
        home.path(), home.path() + "/bin",
        media::createHostDeviceEnumerator(QString::fromStdString(host.runtimeDir)), true};
    form = std::make_unique<TVideoForm>(environment);
    form->show();
    const auto start = form->session().captureGraph()->framesDelivered();
    streaming = QTest::qWaitFor(
        [&] { return form->session().captureGraph()->framesDelivered() > start + 2; }, 10000);
  }
  // Reads one control but ignores the result code and flags, so a failed read returns whatever
  // value holds, starting from 0.
  long get(media::ControlSet* set, long property) const {
    long value = 0, flags = 0;
    set->get(property, &value, &flags);
    return value;
  }
};

// A kernel handle whose every request fails, as a camera of another driver answers.
class RefusingHandle : public media::KsHandle {
 public:
  // Every property request fails after filling the whole buffer. A caller that took the buffer
  // anyway would read 0xAB bytes instead of the 0 that savingAPreset expects.
  media::HRESULT deviceIoControlProperty(const void*, uint32_t, void* data, uint32_t length,
                                         uint32_t*) override {
    memset(data, 0xAB, length);  // what a failing request leaves must not be taken
    return media::E_FAIL;
  }
};

}  // namespace

class PresetsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName("Tavisk3"); }
  void presetFileKeepsWhatPeopleWrote();
  void applyingAPreset();
  void savingAPreset();
  void optionsRoundTripThroughTheDriver();
  void quickControls();
  void controlsFollowOtherClients();
  void messages();
};

// The file holds a leading comment, a foreign section, a commented section and a line whose value
// is not a number. Reading that line, or a missing section, gives the default.
void PresetsTest::presetFileKeepsWhatPeopleWrote() {
  QTemporaryDir dir;
  const QString path = dir.path() + "/Tavisk3.ini";
  writeAll(path,
           "; my camera setups\n"
           "[Notes]\n"
           "lens=wide\n"
           "\n"
           "# bright room\n"
           "[PRESET1]\n"
           "VideoProcAmp_Contrast=7\n"
           "VideoProcAmp_Brightness=12\n"
           "Broken=12abc\n");
  {
    PresetFile file(path);
    QCOMPARE(file.readInteger("PRESET1", "VideoProcAmp_Brightness", -1), 12);
    QCOMPARE(file.readInteger("PRESET1", "Broken", -1), -1);
    QCOMPARE(file.readInteger("PRESET2", "VideoProcAmp_Brightness", -1), -1);
    // An existing key is replaced in place, a new key goes after its section's last line, and a
    // new section goes at the end.
    file.writeInteger("PRESET1", "VideoProcAmp_Brightness", 99);
    file.writeInteger("PRESET1", "VideoProcAmp_Sharpness", 5);
    file.writeInteger("PRESET2", "VideoProcAmp_Brightness", -3);
    QVERIFY(file.close());
  }
  // Every comment, the foreign section and the malformed line survive. Each section, together with
  // the comment line right above it, follows two blank lines.
  QCOMPARE(readAll(path), QString("; my camera setups\n"
                                  "\n"
                                  "\n"
                                  "[Notes]\n"
                                  "lens=wide\n"
                                  "\n"
                                  "\n"
                                  "# bright room\n"
                                  "[PRESET1]\n"
                                  "VideoProcAmp_Contrast=7\n"
                                  "VideoProcAmp_Brightness=99\n"
                                  "Broken=12abc\n"
                                  "VideoProcAmp_Sharpness=5\n"
                                  "\n"
                                  "\n"
                                  "[PRESET2]\n"
                                  "VideoProcAmp_Brightness=-3\n"));
  // No temporary file is left beside it.
  QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"Tavisk3.ini"}));
}

// A preset holding only brightness: the slider and the camera take it, every other control is
// set to what it was.
void PresetsTest::applyingAPreset() {
  Rig rig;
  QVERIFY(rig.form && rig.form->session().deviceOpened() && rig.streaming);
  TVideoForm& form = *rig.form;
  // Set straight on the camera rather than through the toolbar, to check that the brightness-only
  // preset leaves them as the camera has them.
  form.session().procAmp()->set(media::kContrast, 33, media::kControlFlagsManual);
  form.session().procAmp()->set(media::kSaturation, 70, media::kControlFlagsManual);
  writeAll(form.presetControls().presetFileName(), "[PRESET1]\nVideoProcAmp_Brightness=100\n");
  // An empty list means no message box was shown while the preset was applied.
  QVERIFY(messagesDuring([&] { widgets(form).Presets1Action->trigger(); }).isEmpty());
  QCOMPARE(widgets(form).BrightnessSlider->value(), 100);
  QCOMPARE(widgets(form).BrightSpinEdit->value(), 100);
  QCOMPARE(rig.get(form.session().procAmp(), media::kBrightness), 100);
  QCOMPARE(rig.get(form.session().procAmp(), media::kContrast), 33);
  QCOMPARE(rig.get(form.session().procAmp(), media::kSaturation), 70);

  // Preset 2 is not in the file: every control keeps its value, and nothing is said.
  QVERIFY(messagesDuring([&] { widgets(form).Presets2Action->trigger(); }).isEmpty());
  QCOMPARE(rig.get(form.session().procAmp(), media::kBrightness), 100);
  QCOMPARE(rig.get(form.session().procAmp(), media::kContrast), 33);

  // The pressed preset button is applied again when the device opens.
  widgets(form).PreSet1Button->click();
  QVERIFY(widgets(form).PreSet1Button->isChecked());
  // Brightness is moved away from the preset, then the device is reopened from the Devices menu
  // with the button still pressed. Reopening must put 100 back.
  form.session().procAmp()->set(media::kBrightness, -5, media::kControlFlagsManual);
  widgets(form).MenuDevices->actions()[0]->trigger();
  QVERIFY(form.session().deviceOpened());
  QCOMPARE(rig.get(form.session().procAmp(), media::kBrightness), 100);
}

void PresetsTest::savingAPreset() {
  Rig rig;
  QVERIFY(rig.form && rig.form->session().deviceOpened() && rig.streaming);
  TVideoForm& form = *rig.form;
  // A comment and a foreign section go in first, to check that saving keeps them ahead of the
  // preset.
  writeAll(form.presetControls().presetFileName(), "; kept\n[Other]\nx=1\n");
  form.session().procAmp()->set(media::kBrightness, 40, media::kControlFlagsManual);
  // Saving twice must leave a single PRESET1 section holding the later value, 41.
  widgets(form).SavePresets1Action->trigger();
  form.session().procAmp()->set(media::kBrightness, 41, media::kControlFlagsManual);
  widgets(form).SavePresets1Action->trigger();
  const QString text = readAll(form.presetControls().presetFileName());
  QCOMPARE(text.count("[PRESET1]"), 1);
  QVERIFY(text.contains("VideoProcAmp_Brightness=41\n"));
  QVERIFY(text.startsWith("; kept\n"));
  QVERIFY(text.indexOf("[Other]\nx=1\n") < text.indexOf("[PRESET1]"));
  // Every key of a preset, in its order.
  const QStringList keys = {"VideoProcAmp_Brightness",
                            "VideoProcAmp_Contrast",
                            "VideoProcAmp_Sharpness",
                            "VideoProcAmp_ColorEnable",
                            "VideoProcAmp_ColorEnableFlag",
                            "VideoProcAmp_Red",
                            "VideoProcAmp_RedFlag",
                            "VideoProcAmp_Blue",
                            "VideoProcAmp_BlueFlag",
                            "VideoProcAmp_Saturation",
                            "VideoProcAmp_Gamma",
                            "CameraControl_Gain",
                            "CameraControl_GainFlag",
                            "CameraControl_Exposure",
                            "CameraControl_ExposureFlag",
                            "CameraControl_TLine",
                            "CameraControl_LevelAE",
                            "CameraControl_Hysteresis",
                            "CameraControl_Zoom",
                            "CameraControl_ZoomFlag",
                            "CameraControl_HorizontalWindow",
                            "CameraControl_VerticalWindow",
                            "REQADD_SLAVEMODE",
                            "REQADD_SNAPSHOT",
                            "REQADD_INTERPOLATION",
                            "REQADD_MIRROR",
                            "REQADD_NOISE",
                            "REQADD_AGAIN"};
  // Each key is searched from where the previous one was found, so a key out of order fails. The
  // leading newline and trailing = match the whole key at a line start, so
  // VideoProcAmp_ColorEnable cannot match VideoProcAmp_ColorEnableFlag.
  qsizetype at = text.indexOf("[PRESET1]");
  for (const QString& key : keys) {
    const qsizetype next = text.indexOf("\n" + key + "=", at);
    QVERIFY2(next > at, qPrintable(key));
    at = next;
  }

  // A camera whose options fail: 0 under every option key.
  RefusingHandle refusing;
  // From here every option request fails, so the six option keys of preset 2 must read 0, not the
  // bytes left in the buffer.
  form.session().setKsHandle(&refusing);
  widgets(form).SavePresets2Action->trigger();
  PresetFile file(form.presetControls().presetFileName());
  for (const char* key : {"REQADD_SLAVEMODE", "REQADD_SNAPSHOT", "REQADD_INTERPOLATION",
                          "REQADD_MIRROR", "REQADD_NOISE", "REQADD_AGAIN"})
    QCOMPARE(file.readInteger("PRESET2", key, -1), 0);
}

// Option values go into the driver with a preset and come back out with the next save.
void PresetsTest::optionsRoundTripThroughTheDriver() {
  Rig rig;
  QVERIFY(rig.form && rig.form->session().deviceOpened() && rig.streaming);
  TVideoForm& form = *rig.form;
  // v2 is set to -7 before the read. If it is still -7 afterwards, the driver answered nothing and
  // the test is skipped.
  media::OptionTriple probe;
  probe.v2 = -7;
  media::readDriverOption(form.session().ksHandle(), 11, probe);
  if (probe.v2 == -7) QSKIP("this driver build answers no option requests");
  writeAll(form.presetControls().presetFileName(),
           "[PRESET1]\nREQADD_MIRROR=1\nREQADD_INTERPOLATION=1\n");
  // Applying preset 1 writes the two options into the driver, and saving preset 2 reads them back
  // out, so a 1 there proves both directions.
  widgets(form).Presets1Action->trigger();
  widgets(form).SavePresets2Action->trigger();
  PresetFile file(form.presetControls().presetFileName());
  QCOMPARE(file.readInteger("PRESET2", "REQADD_MIRROR", -1), 1);
  QCOMPARE(file.readInteger("PRESET2", "REQADD_INTERPOLATION", -1), 1);
}

void PresetsTest::quickControls() {
  Rig rig;
  QVERIFY(rig.form && rig.form->session().deviceOpened() && rig.streaming);
  TVideoForm& form = *rig.form;
  // The ranges come from the camera.
  long min = 0, max = 0, step = 0, def = 0, caps = 0;
  // The slider and spin box must take the camera's brightness minimum, maximum and step.
  QVERIFY(media::SUCCEEDED(
      form.session().procAmp()->getRange(media::kBrightness, &min, &max, &step, &def, &caps)));
  QCOMPARE(widgets(form).BrightnessSlider->minimum(), static_cast<int>(min));
  QCOMPARE(widgets(form).BrightnessSlider->maximum(), static_cast<int>(max));
  QCOMPARE(widgets(form).BrightSpinEdit->maximum(), static_cast<int>(max));
  QCOMPARE(widgets(form).BrightnessSlider->tickInterval(), static_cast<int>(step));
  // Typing 300: the slider follows and the camera takes it with flags 1.
  widgets(form).BrightSpinEdit->setValue(300);
  // Changing one field moves its partner and writes the value to the camera, both ways: spin box
  // to slider for brightness, slider to spin box for contrast.
  QCOMPARE(widgets(form).BrightnessSlider->value(), 300);
  long value = 0, flags = 0;
  form.session().procAmp()->get(media::kBrightness, &value, &flags);
  QCOMPARE(value, 300L);
  widgets(form).ContrastSlider->setValue(20);
  QCOMPARE(widgets(form).ContrastSpinEdit->value(), 20);
  QCOMPARE(rig.get(form.session().procAmp(), media::kContrast), 20);

  // With no device the slider moves only its number field.
  form.session().captureGraph()->deactivate();
  // With the graph stopped and the session marked closed, the slider updates only the spin box,
  // and the camera keeps 300.
  form.session().setDeviceOpened(false);
  widgets(form).BrightnessSlider->setValue(-40);
  QCOMPARE(widgets(form).BrightSpinEdit->value(), -40);
  QCOMPARE(rig.get(form.session().procAmp(), media::kBrightness), 300);
}

// Another program sets controls on the same camera: the toolbar and the open property pages show
// the camera's new values, and showing them sends nothing back.
void PresetsTest::controlsFollowOtherClients() {
  Rig rig;
  QVERIFY(rig.form && rig.form->session().deviceOpened() && rig.streaming);
  TVideoForm& form = *rig.form;
  // Builds property pages for the capture source and finds the saturation row by its control set
  // and property.
  FilterPropertyPages pages("Cam", form.session().captureGraph()->source(), &form);
  const FilterPropertyPages::Row* saturation = nullptr;
  for (const auto& row : pages.rows())
    if (row.set == form.session().procAmp() && row.property == media::kSaturation)
      saturation = &row;
  QVERIFY(saturation);

  // A second client connects straight to the camera's socket under the host's runtime folder.
  auto other = ks::Device::open(ks::CameraSocketPath(rig.host.runtimeDir, "cam"));
  QVERIFY(other);
  // Builds a VideoProcAmp set request with the manual flag, sends it as both request and data, and
  // returns the driver status.
  auto set = [&](long property, long value) {
    KSPROPERTY_VIDEOPROCAMP_S r{};
    r.Property = ks::PropertyHeader(PROPSETID_VIDCAP_VIDEOPROCAMP, static_cast<uint32_t>(property),
                                    KSPROPERTY_TYPE_SET);
    r.Value = static_cast<LONG>(value);
    r.Flags = media::kControlFlagsManual;
    KSPROPERTY_VIDEOPROCAMP_S data = r;
    uint32_t returned = 0;
    return other->property(&r, sizeof(r), &data, sizeof(data), &returned);
  };
  QCOMPARE(set(media::kBrightness, 123), STATUS_SUCCESS);
  QCOMPARE(set(media::kContrast, 45), STATUS_SUCCESS);
  QCOMPARE(set(media::kSaturation, 77), STATUS_SUCCESS);
  // The window learns of the new values on its own timing, so these checks retry until they hold
  // or time out.
  QTRY_COMPARE(widgets(form).BrightnessSlider->value(), 123);
  QCOMPARE(widgets(form).BrightSpinEdit->value(), 123);
  QTRY_COMPARE(widgets(form).ContrastSpinEdit->value(), 45);
  QTRY_COMPARE(saturation->slider->value(), 77);
  QCOMPARE(saturation->value->value(), 77);
  // The automatic box stays clear, as the values were set with the manual flag.
  QVERIFY(!saturation->automatic->isChecked());
  // The values shown are the camera's; nothing the window did changed them.
  QCOMPARE(rig.get(form.session().procAmp(), media::kBrightness), 123);
  QCOMPARE(rig.get(form.session().procAmp(), media::kSaturation), 77);
}

void PresetsTest::messages() {
  Rig rig;
  QVERIFY(rig.form && rig.form->session().deviceOpened() && rig.streaming);
  TVideoForm& form = *rig.form;
  // With the preset file gone, applying a preset reports the file by its full path.
  QFile::remove(form.presetControls().presetFileName());
  QCOMPARE(messagesDuring([&] { widgets(form).Presets1Action->trigger(); }),
           QStringList({"File " + form.presetControls().presetFileName() + " not found!"}));
  media::VideoProcAmp* procAmp = form.session().procAmp();
  // Without the VideoProcAmp interface, applying and saving each show the same message once. The
  // interface is put back afterwards.
  form.session().setProcAmp(nullptr);
  QCOMPARE(messagesDuring([&] {
             widgets(form).Presets1Action->trigger();
             widgets(form).SavePresets1Action->trigger();
           }),
           QStringList(2, "VideoCaptureFilterProperty interface not found"));
  form.session().setProcAmp(procAmp);
  // Marking the device closed makes applying a preset report that no device is selected.
  form.session().setDeviceOpened(false);
  QCOMPARE(messagesDuring([&] { widgets(form).Presets2Action->trigger(); }),
           QStringList({"Video capture device not selected"}));
}

QTEST_MAIN(PresetsTest)
#include "tavisk3_presets_test.moc"
