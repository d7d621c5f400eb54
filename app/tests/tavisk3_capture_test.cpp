// Snapshots and recordings from real (simulated) cameras: numbered names, the file dialogs and
// prompts, picture files read back by an independent decoder, AVI files read back by ffprobe,
// and recordings that survive a killed app, a killed device host and an unplugged camera.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <deque>
#include <functional>
#include <optional>

#include "apptest_support.h"
#include "capturefiles.h"
#include "dialogs.h"
#include "jpegimage.h"
#include "markeroverlay.h"
#include "media/deviceenumerator.h"
#include "media/filtergraph.h"
#include "media/samplegrabber.h"
#include "menuentry.h"
#include "picturefiles.h"
#include "simcam/scene.h"
#include "statestore.h"
#include "tests/vidreld/host_process.h"
#include "videoform.h"

namespace {

using apptest::messageBox;
using apptest::messagesDuring;
using apptest::visibleTexts;

using testing_support::HostProcess;

// Answers given in advance; a dialog with no answer left is cancelled.
class ScriptedDialogs : public Dialogs {
 public:
  struct File {
    QString path;  // empty: cancelled
    int type = 0;  // the file type chosen, 0: as the dialog had it
  };
  std::deque<File> files;
  std::deque<std::optional<QString>> texts;  // nullopt: cancelled
  std::deque<QString> folders;
  QStringList asked;  // captions and prompts, in order

  QString saveFile(QWidget*, FileDialogSettings& s,
                   const std::function<void(int)>& typeChanged) override {
    asked.append(s.title);
    if (files.empty()) return {};
    File f = files.front();
    files.pop_front();
    if (f.type) {
      s.filterIndex = f.type;
      if (typeChanged) typeChanged(f.type);
    }
    return f.path;
  }
  QString openFile(QWidget*, FileDialogSettings& s) override {
    asked.append(s.title);
    return {};
  }
  QString chooseFolder(QWidget*, const QString& title, const QString&) override {
    asked.append(title);
    if (folders.empty()) return {};
    const QString f = folders.front();
    folders.pop_front();
    return f;
  }
  bool inputText(QWidget*, const QString& caption, const QString& prompt, QString& text) override {
    asked.append(caption + "|" + prompt + "|" + text);
    if (texts.empty()) return false;
    const auto answer = texts.front();
    texts.pop_front();
    if (!answer) return false;
    text = *answer;
    return true;
  }
  bool chooseColor(QWidget*, const QString& title, QColor&) override {
    asked.append(title);
    return false;
  }
};

std::string camera(int model, const std::string& id) {
  return "model=" + std::to_string(model) + ",id=" + id + ",name=\"Cam\"";
}

// A window with a camera open in its first format of `subType`.
struct Rig {
  HostProcess host;
  QTemporaryDir home;
  QTemporaryDir files;
  std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
  std::unique_ptr<TVideoForm> form;

  // `ownDialogs` stands in for the scripted answers (Qt's own dialogs, for instance).
  Rig(int model, const QString& subType, std::shared_ptr<Dialogs> ownDialogs = {})
      : host({camera(model, "cam")}, {"cam"}) {
    if (!host.ready()) return;
    auto enumerator = media::createHostDeviceEnumerator(QString::fromStdString(host.runtimeDir));
    int index = -1;
    {
      auto source = media::CaptureSource::bind(enumerator->videoInputDevices().value(0));
      if (!source) return;
      const auto types = source->mediaTypes();
      for (int i = 0; i < types.size() && index < 0; ++i)
        if (types[i].subType == subType && types[i].width <= 1280) index = i;
    }
    QDir().mkpath(home.path() + "/Tavisk3");
    StateStore store;
    store.setFileName(home.path() + "/Tavisk3/Tavisk3.xml");
    store.writeText("CurrentNameDevice1", "@device:vidrel:cam");
    store.writeInteger("CurrentFormat1", index);
    FormEnvironment environment{home.path(), home.path() + "/bin", std::move(enumerator), false,
                                ownDialogs ? ownDialogs : dialogs};
    form = std::make_unique<TVideoForm>(environment);
    form->show();
  }

  bool streaming(uint64_t frames = 3) {
    if (!form || !form->DeviceOpened) return false;
    const uint64_t start = form->CaptureGraph1->framesDelivered();
    return QTest::qWaitFor([&] { return form->CaptureGraph1->framesDelivered() >= start + frames; },
                           10000);
  }
  QString file(const QString& name) const { return files.path() + "/" + name; }
};

// ffprobe's view of a video file: key=value lines.
QMap<QString, QString> probe(const QString& path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                      "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of",
                      "default=nw=1", path});
  p.waitForFinished(60000);
  QMap<QString, QString> out;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (eq > 0) out[line.left(eq)] = line.mid(eq + 1).trimmed();
  }
  return out;
}

// The scene's bars in a top-down picture: each bar's middle has its colour.
bool showsTheBars(const QImage& image, int tolerance) {
  const simcam::Scene scene(image.width(), image.height());
  for (int bar = 0; bar < simcam::Scene::kBars; ++bar) {
    const simcam::Rect r = scene.barRect(bar);
    const QColor c = image.pixelColor(r.x + r.width / 2, r.y + r.height / 2);
    const simcam::Rgb want = simcam::Scene::barColour(bar);
    if (std::abs(c.red() - want.r) > tolerance || std::abs(c.green() - want.g) > tolerance ||
        std::abs(c.blue() - want.b) > tolerance) {
      qWarning("bar %d: %d %d %d, want %d %d %d", bar, c.red(), c.green(), c.blue(), want.r, want.g,
               want.b);
      return false;
    }
  }
  return true;
}

}  // namespace

class CaptureTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setApplicationName("Tavisk3"); }
  void numberedNames();
  void snapshots();
  void snapshotFolderAndQuality();
  void firstSnapshotIsWhatItsDialogShows();
  void recordings_data();
  void recordings();
  void noVideoNameRecordsNothing();
  void recordingSurvivesAKilledApp();
  void recordingSurvivesTheCameraGoing_data();
  void recordingSurvivesTheCameraGoing();
  void fullDiskEndsTheRecording();
};

void CaptureTest::numberedNames() {
  QTemporaryDir dir;
  const QString base = dir.path() + "/snap.bmp";
  QCOMPARE(MakeNumberedFileName(base), dir.path() + "/snap0000.bmp");
  for (const char* taken : {"snap0000.bmp", "snap0001.bmp", "snap0003.bmp"}) {
    QFile f(dir.path() + "/" + taken);
    QVERIFY(f.open(QIODevice::WriteOnly));
  }
  QCOMPARE(MakeNumberedFileName(base), dir.path() + "/snap0002.bmp");
  QCOMPARE(MakeNumberedFileName(dir.path() + "/snap"), dir.path() + "/snap0000");
  QCOMPARE(MakeNumberedFileName(dir.path() + "/my.pics/shot"), dir.path() + "/my.pics/shot0000");
  QCOMPARE(MakeNumberedFileName(QString()), QString());
  QCOMPARE(extensionOf("/a/b.c/d"), QString());
  QCOMPARE(extensionOf("/a/b.jpg"), QString(".jpg"));
}

// Take Snap asks for the name first; numbered names skip what exists; Take Snap As writes
// exactly the name given; the files decode to the camera's picture.
void CaptureTest::snapshots() {
  Rig rig(14, "UYVY");
  QVERIFY(rig.streaming());
  TVideoForm& form = *rig.form;
  rig.dialogs->files.push_back({rig.file("snap.bmp"), 1});
  QFile taken(rig.file("snap0001.bmp"));
  QVERIFY(taken.open(QIODevice::WriteOnly));
  taken.close();

  form.TakeSnapAction->trigger();  // snap0000.bmp, after the dialog
  QCOMPARE(form.SnapshotFileName, rig.file("snap.bmp"));
  form.TakeSnapAction->trigger();
  QVERIFY(QFileInfo::exists(rig.file("snap0000.bmp")));
  QCOMPARE(form.statusPanel(1)->text(), rig.file("snap0002.bmp"));
  QImage bmp(rig.file("snap0002.bmp"), "BMP");
  QCOMPARE(bmp.size(), QSize(form.FrameWidth, form.FrameHeight));
  QVERIFY(showsTheBars(bmp, 8));

  // A base without an extension gives bitmaps without one.
  form.SnapshotFileName = rig.file("plain");
  form.TakeSnapAction->trigger();
  QVERIFY(!QImage(rig.file("plain0000"), "BMP").isNull());

  // Take Snap As: x becomes x.bmp; x.jpg is a JPEG at the current quality.
  rig.dialogs->files.push_back({rig.file("x")});
  form.TakeSnapAsAction->trigger();
  QVERIFY(!QImage(rig.file("x.bmp"), "BMP").isNull());
  QCOMPARE(form.SnapshotFileName, rig.file("x.bmp"));
  form.JpegEncoder->setQuality(95);
  rig.dialogs->files.push_back({rig.file("x.jpg")});
  form.TakeSnapAsAction->trigger();
  QImage jpeg(rig.file("x.jpg"), "JPG");
  QCOMPARE(jpeg.size(), QSize(form.FrameWidth, form.FrameHeight));
  QVERIFY(showsTheBars(jpeg, 16));
  form.JpegEncoder->setQuality(5);
  rig.dialogs->files.push_back({rig.file("small.jpg")});
  form.TakeSnapAsAction->trigger();
  QVERIFY(QFileInfo(rig.file("small.jpg")).size() < QFileInfo(rig.file("x.jpg")).size() / 2);

  // The crosshair is in the snapshot: the centre takes the marker's colour.
  form.Marker1Action->trigger();
  QVERIFY(form.MarkerButton->isChecked());
  QVERIFY(rig.streaming());
  rig.dialogs->files.push_back({rig.file("marked.bmp")});
  form.TakeSnapAsAction->trigger();
  const QImage marked(rig.file("marked.bmp"), "BMP");
  QCOMPARE(marked.pixelColor(form.FrameWidth / 2, form.FrameHeight / 2 + 20), QColor(0, 255, 255));

  // Without a device neither takes a picture.
  form.CaptureGraph1->deactivate();
  form.DeviceOpened = false;
  const QStringList texts = messagesDuring([&] {
    form.TakeSnapAction->trigger();
    form.TakeSnapAsAction->trigger();
    form.VideoCaptureAction->trigger();
  });
  QCOMPARE(texts, QStringList(3, "Video capture device not selected"));
}

void CaptureTest::snapshotFolderAndQuality() {
  Rig rig(14, "MJPG");
  QVERIFY(rig.streaming());
  TVideoForm& form = *rig.form;
  // A folder before any name: the snapshot is the folder's file 0000, a bitmap.
  rig.dialogs->folders.push_back(rig.files.path());
  form.SetFolderAction->trigger();
  QCOMPARE(form.SnapshotFileName, rig.files.path() + "/");
  QCOMPARE(form.VideoFileName, rig.files.path() + "/");
  // The folders themselves are kept as chosen.
  QCOMPARE(form.SnapshotFolder, rig.files.path());
  QCOMPARE(form.VideoFolder, rig.files.path());
  QCOMPARE(form.SavePictureDialog.initialDir, rig.files.path());
  form.TakeSnapAction->trigger();
  QVERIFY(!QImage(rig.file("0000"), "BMP").isNull());
  // A folder chosen with its separator (as an older run stored it) gives the same names.
  rig.dialogs->folders.push_back(rig.files.path() + "/");
  form.SetFolderAction->trigger();
  QCOMPARE(form.SnapshotFileName, rig.files.path() + "/");

  // The JPEG quality prompt: "abc" and "0" give 100, a number in range stays, cancel keeps.
  struct Case {
    std::optional<QString> answer;
    int quality;
  };
  form.SavePictureDialog.tag = 80;
  for (const Case& c :
       {Case{"abc", 100}, Case{"55", 55}, Case{"0", 100}, Case{"70", 70}, Case{std::nullopt, 70}}) {
    rig.dialogs->files.push_back({rig.file("q.jpg"), 2});
    rig.dialogs->texts.push_back(c.answer);
    form.SetFileSnapAction->trigger();
    QCOMPARE(form.SavePictureDialog.tag, c.quality);
    QCOMPARE(form.JpegEncoder->quality(), c.quality);
  }
  QVERIFY(rig.dialogs->asked.contains("Save Options|JPEG Quality (1-100)|70"));
  // A bitmap name asks for no quality.
  const auto before = rig.dialogs->asked.size();
  rig.dialogs->files.push_back({rig.file("b"), 1});
  form.SetFileSnapAction->trigger();
  QCOMPARE(form.SnapshotFileName, rig.file("b.bmp"));
  QCOMPARE(rig.dialogs->asked.size(), before + 1);

  // Marker prompts: "abc" gives the built-in values.
  for (int i = 0; i < 3; ++i) rig.dialogs->texts.push_back(QString("abc"));
  form.SetSizeMarkerAction->trigger();
  form.SetThicknessMarkerAction->trigger();
  form.markerOverlay().SetDistanceMarkerActionExecute();  // its entry is hidden
  QCOMPARE(tag(form.MenuMarkerSize), 35);
  QCOMPARE(tag(form.MenuMarkerDepth), 3);
  QCOMPARE(tag(form.MenuMarkerLen), 4);
  rig.dialogs->texts.push_back(QString("50"));
  form.SetThicknessMarkerAction->trigger();
  QCOMPARE(form.markerOverlay().settings().thickness, 1);
}

// Alt+C on a fresh state, with Qt's own dialogs: the type the snapshot dialog opens with is the
// one its default suffix, the quality question and the written file follow.
void CaptureTest::firstSnapshotIsWhatItsDialogShows() {
  Rig rig(14, "UYVY", createQtDialogs());
  QVERIFY(rig.streaming());
  TVideoForm& form = *rig.form;
  QString filter, suffix, prompt;
  QTimer answer;
  answer.setInterval(10);
  QObject::connect(&answer, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* files = qobject_cast<QFileDialog*>(modal); files && filter.isEmpty()) {
      filter = files->selectedNameFilter();
      suffix = files->defaultSuffix();
      files->setDirectory(rig.files.path());
      auto* name = files->findChild<QLineEdit*>("fileNameEdit");
      QVERIFY(name);
      name->setText("snap");
      QTest::keyClick(name, Qt::Key_Return);
    } else if (auto* input = qobject_cast<QInputDialog*>(modal); input && prompt.isEmpty()) {
      prompt = input->labelText();
      input->setTextValue("90");
      input->accept();
    }
  });
  answer.start();
  QTest::keyClick(&form, Qt::Key_C, Qt::AltModifier);
  answer.stop();

  QCOMPARE(filter, QString("JPEG Images (*.jpg)"));
  QCOMPARE(suffix, QString("jpg"));
  QCOMPARE(prompt, QString("JPEG Quality (1-100)"));
  QCOMPARE(form.SnapshotFileName, rig.file("snap.jpg"));
  QCOMPARE(QDir(rig.files.path()).entryList(QDir::Files), QStringList({"snap0000.jpg"}));
  QFile written(rig.file("snap0000.jpg"));
  QVERIFY(written.open(QIODevice::ReadOnly));
  QVERIFY(written.read(2) == QByteArray("\xff\xd8"));
  QCOMPARE(form.JpegEncoder->quality(), 90);
}

void CaptureTest::recordings_data() {
  QTest::addColumn<int>("model");
  QTest::addColumn<QString>("subType");
  QTest::addColumn<QString>("codec");
  QTest::newRow("UYVY") << 14 << "UYVY"
                        << "rawvideo";
  QTest::newRow("MJPG") << 14 << "MJPG"
                        << "mjpeg";
  QTest::newRow("RGB24") << 27 << "RGB24"
                         << "rawvideo";
}

// A recording holds every frame written, at the format's size and rate, in the camera's own
// coding; the preview runs on during it and the tap comes back after.
void CaptureTest::recordings() {
  QFETCH(int, model);
  QFETCH(QString, subType);
  QFETCH(QString, codec);
  Rig rig(model, subType);
  QVERIFY(rig.streaming());
  TVideoForm& form = *rig.form;
  rig.dialogs->files.push_back({rig.file("rec")});
  form.VideoCaptureAction->trigger();  // asks for the name first: rec.avi
  QCOMPARE(form.VideoFileName, rig.file("rec.avi"));
  QCOMPARE(TVideoForm::imageIndex(form.VideoCaptureAction), 9);
  QCOMPARE(form.VideoCaptureAction->toolTip(), QString("Stop video capture (ESC)"));
  QCOMPARE(form.statusPanel(2)->text(), rig.file("rec0000.avi"));
  QVERIFY(form.Timer1->isActive());
  QVERIFY(QTest::qWaitFor([&] { return form.CaptureGraph1->framesRecorded() >= 12; }, 10000));
  QTRY_VERIFY(form.statusPanel(0)->text().startsWith("0:0:"));
  media::MediaType format;
  QVERIFY(media::SUCCEEDED(form.CaptureGraph1->source()->getFormat(&format)));
  form.VideoCaptureAction->trigger();
  const uint64_t written = form.CaptureGraph1->framesRecorded();
  QCOMPARE(TVideoForm::imageIndex(form.VideoCaptureAction), 6);
  QCOMPARE(form.VideoCaptureAction->toolTip(), QString("Start video capture (Alt-R)"));
  QVERIFY(!form.Timer1->isActive());
  QVERIFY(!form.statusPanel(0)->text().isEmpty());  // keeps its last time
  QVERIFY(rig.streaming());

  const auto info = probe(rig.file("rec0000.avi"));
  QCOMPARE(info.value("codec_name"), codec);
  QCOMPARE(info.value("width").toInt(), format.width);
  QCOMPARE(info.value("height").toInt(), format.height);
  QCOMPARE(info.value("r_frame_rate"), QStringLiteral("10000000/%1").arg(format.avgTimePerFrame));
  QCOMPARE(info.value("nb_read_frames").toULongLong(), written);

  // The first frame decodes upright with the scene's bars (the Bayer camera's own tones aside).
  if (subType != "RGB24") {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", rig.file("rec0000.avi"), "-frames:v", "1", "-y",
                            rig.file("first.png")});
    QVERIFY(ffmpeg.waitForFinished(60000));
    QVERIFY(showsTheBars(QImage(rig.file("first.png")), subType == "MJPG" ? 16 : 8));
  } else {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-i", rig.file("rec0000.avi"), "-frames:v", "1", "-y",
                            rig.file("first.png")});
    QVERIFY(ffmpeg.waitForFinished(60000));
    const QImage first(rig.file("first.png"));
    const simcam::Scene scene(first.width(), first.height());
    // Upright: the yellow bar is at the top, where the scene has it, not the gradient.
    const simcam::Rect yellow = scene.barRect(1);
    const QColor c = first.pixelColor(yellow.x + yellow.width / 2, yellow.y + yellow.height / 2);
    QVERIFY2(c.red() > 120 && c.green() > 120 && c.blue() < 60, qPrintable(c.name()));
  }
  // The next recording takes the next number.
  form.VideoCaptureAction->trigger();
  QCOMPARE(form.statusPanel(2)->text(), rig.file("rec0001.avi"));
  form.VideoCaptureAction->trigger();
}

void CaptureTest::noVideoNameRecordsNothing() {
  Rig rig(14, "UYVY");
  QVERIFY(rig.streaming());
  rig.form->VideoCaptureAction->trigger();  // the dialog is cancelled
  QCOMPARE(rig.dialogs->asked, QStringList({"Videocapture file name"}));
  QCOMPARE(TVideoForm::imageIndex(rig.form->VideoCaptureAction), 6);
  QVERIFY(QDir(rig.files.path()).isEmpty());
}

namespace {

// The probe's "frames N" lines, with the time each arrived.
struct ProbeRun {
  QProcess process;
  QList<QPair<qint64, quint64>> counts;
  QElapsedTimer clock;
  QString failure;

  void start(const std::string& socket, const QString& subType, const QString& out,
             const QString& limit = {}) {
    QStringList args = {QString::fromStdString(socket), subType, out};
    if (!limit.isEmpty()) args.append(limit);
    QObject::connect(&process, &QProcess::readyReadStandardOutput, [this] {
      while (process.canReadLine()) {
        const QString line = QString::fromUtf8(process.readLine()).trimmed();
        if (line.startsWith("frames "))
          counts.append({clock.elapsed(), line.mid(7).toULongLong()});
        else if (line.startsWith("failed "))
          failure = line.mid(7);
      }
    });
    clock.start();
    process.start(RECORD_PROBE_PATH, args);
  }
  // The frames written at least `ms` before now.
  quint64 writtenBefore(qint64 ms) const {
    quint64 n = 0;
    for (const auto& [at, count] : counts)
      if (at <= clock.elapsed() - ms) n = count;
    return n;
  }
};

}  // namespace

void CaptureTest::recordingSurvivesAKilledApp() {
  for (const QString subType : {"UYVY", "MJPG"}) {
    HostProcess host({camera(14, "cam")}, {"cam"});
    QVERIFY(host.ready());
    QTemporaryDir dir;
    const QString out = dir.path() + "/killed.avi";
    ProbeRun run;
    run.start(host.socket("cam"), subType, out);
    QVERIFY(QTest::qWaitFor([&] { return run.writtenBefore(0) >= 45; }, 15000));
    const quint64 safe = run.writtenBefore(1000);
    ::kill(static_cast<pid_t>(run.process.processId()), SIGKILL);
    QVERIFY(run.process.waitForFinished(5000));
    const auto info = probe(out);
    QVERIFY2(info.value("nb_read_frames").toULongLong() >= safe,
             qPrintable(QStringLiteral("%1: %2 frames readable, %3 written a second before")
                            .arg(subType, info.value("nb_read_frames"))
                            .arg(safe)));
    QCOMPARE(info.value("codec_name"), QString(subType == "MJPG" ? "mjpeg" : "rawvideo"));
  }
}

void CaptureTest::recordingSurvivesTheCameraGoing_data() {
  QTest::addColumn<bool>("killHost");
  QTest::newRow("vidreld killed") << true;
  QTest::newRow("camera unplugged") << false;
}

// The recording ends with the stream and its file is finished: every frame written is in it.
void CaptureTest::recordingSurvivesTheCameraGoing() {
  QFETCH(bool, killHost);
  HostProcess host({camera(14, "cam")}, {"cam"});
  QVERIFY(host.ready());
  QTemporaryDir dir;
  const QString out = dir.path() + "/lost.avi";
  ProbeRun run;
  run.start(host.socket("cam"), "UYVY", out);
  QVERIFY(QTest::qWaitFor([&] { return run.writtenBefore(0) >= 30; }, 15000));
  if (killHost) {
    host.terminate(SIGKILL);
  } else {
    auto control = ks::Control::open(host.runtimeDir);
    QVERIFY(control);
    QCOMPARE(control->unplug("cam"), STATUS_SUCCESS);
  }
  QTest::qWait(500);
  const quint64 written = run.writtenBefore(0);
  run.process.kill();
  run.process.waitForFinished(5000);
  const auto info = probe(out);
  QCOMPARE(info.value("nb_read_frames").toULongLong(), written);
}

// A disk that fills up ends the recording with a message; what was written stays readable.
void CaptureTest::fullDiskEndsTheRecording() {
  HostProcess host({camera(14, "cam")}, {"cam"});
  QVERIFY(host.ready());
  QTemporaryDir dir;
  const QString out = dir.path() + "/full.avi";
  ProbeRun run;
  run.start(host.socket("cam"), "UYVY", out, QString::number(8 << 20));
  QVERIFY(run.process.waitForFinished(30000));
  QCOMPARE(run.process.exitCode(), 3);
  QVERIFY2(run.failure.contains("stopped"), qPrintable(run.failure));
  const auto info = probe(out);
  QVERIFY(info.value("nb_read_frames").toULongLong() >= 3);
}

QTEST_MAIN(CaptureTest)
#include "tavisk3_capture_test.moc"
