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
#include <QtEndian>
#include <algorithm>
#include <deque>
#include <functional>
#include <optional>

#include "apptest_support.h"
#include "capturefiles.h"
#include "dialogs.h"
#include "jpegimage.h"
#include "ksmedia/formats.h"
#include "markeroverlay.h"
#include "media/deviceenumerator.h"
#include "media/filtergraph.h"
#include "media/recorder.h"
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
    if (!form || !form->session().deviceOpened()) return false;
    const uint64_t start = form->session().captureGraph()->framesDelivered();
    return QTest::qWaitFor(
        [&] { return form->session().captureGraph()->framesDelivered() >= start + frames; }, 10000);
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

// An AVI file as its headers and index tell it: the frame counts, and each video chunk of the
// 'movi' list (empty ones too) in order, with the index's sizes beside them.
struct AviFile {
  bool ok = false;
  uint32_t totalFrames = 0;  // avih
  uint32_t length = 0;       // strh of the video stream
  QList<QByteArray> chunks;  // '00dc'/'00db' in the 'movi' list
  QList<uint32_t> indexSizes;

  qsizetype pictures() const {
    return std::count_if(chunks.begin(), chunks.end(),
                         [](const QByteArray& c) { return !c.isEmpty(); });
  }
  QList<int> emptySlots() const {
    QList<int> empty;
    for (int i = 0; i < chunks.size(); ++i)
      if (chunks[i].isEmpty()) empty.append(i);
    return empty;
  }
};

AviFile readAvi(const QString& path) {
  QFile f(path);
  AviFile avi;
  if (!f.open(QIODevice::ReadOnly)) return avi;
  const QByteArray d = f.readAll();
  auto u32 = [&](qsizetype at) {
    return at + 4 <= d.size() ? qFromLittleEndian<quint32>(d.constData() + at) : 0u;
  };
  std::function<void(qsizetype, qsizetype, bool)> walk = [&](qsizetype at, qsizetype end,
                                                             bool movi) {
    while (at + 8 <= end) {
      const QByteArray id = d.mid(at, 4);
      const qsizetype size = u32(at + 4);
      if (id == "LIST") {
        walk(at + 12, std::min(at + 8 + size, end), d.mid(at + 8, 4) == "movi");
      } else if (movi && (id.endsWith("dc") || id.endsWith("db"))) {
        avi.chunks.append(d.mid(at + 8, size));
      } else if (id == "avih") {
        avi.totalFrames = u32(at + 8 + 16);
      } else if (id == "strh" && d.mid(at + 8, 4) == "vids") {
        avi.length = u32(at + 8 + 32);
      } else if (id == "idx1") {
        for (qsizetype e = at + 8; e + 16 <= at + 8 + size; e += 16)
          avi.indexSizes.append(u32(e + 12));
      }
      at += 8 + size + (size & 1);
    }
  };
  if (d.startsWith("RIFF") && d.mid(8, 4) == "AVI ") {
    walk(12, d.size(), false);
    avi.ok = true;
  }
  return avi;
}

// ffprobe's frame counts: the header's and the frames it reads.
QPair<QString, QString> probeCounts(const QString& path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                      "stream=nb_frames,nb_read_frames", "-of", "default=nw=1", path});
  p.waitForFinished(60000);
  QMap<QString, QString> out;
  for (const QString& line : QString::fromUtf8(p.readAllStandardOutput()).split('\n')) {
    const qsizetype eq = line.indexOf('=');
    if (eq > 0) out[line.left(eq)] = line.mid(eq + 1).trimmed();
  }
  return {out.value("nb_frames"), out.value("nb_read_frames")};
}

// A small JPEG picture of the scene, as the encoder of the snapshots writes it.
QByteArray sceneJpeg(const QString& folder, int width = 32, int height = 24) {
  media::VideoFrame frame;
  frame.width = width;
  frame.height = height;
  frame.stride = (width * 3 + 3) & ~3;
  frame.data.assign(frame.stride * height, 0);
  for (size_t i = 0; i < frame.data.size(); ++i) frame.data[i] = static_cast<uint8_t>(i * 7);
  const QString path = folder + "/scene.jpg";
  QFile f(path);
  if (!writeJpeg(path, frame, 80, nullptr) || !f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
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
  void lostFramesAreEmptyFramesInTheFile();
  void mjpegFrameLength();
  void lostFramesAreShown();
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

  widgets(form).TakeSnapAction->trigger();  // snap0000.bmp, after the dialog
  QCOMPARE(form.captureFiles().settings().snapshotFileName(), rig.file("snap.bmp"));
  widgets(form).TakeSnapAction->trigger();
  QVERIFY(QFileInfo::exists(rig.file("snap0000.bmp")));
  QCOMPARE(form.statusPanel(1)->text(), rig.file("snap0002.bmp"));
  QImage bmp(rig.file("snap0002.bmp"), "BMP");
  QCOMPARE(bmp.size(), QSize(form.session().frameWidth(), form.session().frameHeight()));
  QVERIFY(showsTheBars(bmp, 8));

  // A base without an extension gives bitmaps without one.
  form.captureFiles().settings().setSnapshotFileName(rig.file("plain"));
  widgets(form).TakeSnapAction->trigger();
  QVERIFY(!QImage(rig.file("plain0000"), "BMP").isNull());

  // Take Snap As: x becomes x.bmp; x.jpg is a JPEG at the current quality.
  rig.dialogs->files.push_back({rig.file("x")});
  widgets(form).TakeSnapAsAction->trigger();
  QVERIFY(!QImage(rig.file("x.bmp"), "BMP").isNull());
  QCOMPARE(form.captureFiles().settings().snapshotFileName(), rig.file("x.bmp"));
  form.captureFiles().settings().jpegEncoder()->setQuality(95);
  rig.dialogs->files.push_back({rig.file("x.jpg")});
  widgets(form).TakeSnapAsAction->trigger();
  QImage jpeg(rig.file("x.jpg"), "JPG");
  QCOMPARE(jpeg.size(), QSize(form.session().frameWidth(), form.session().frameHeight()));
  QVERIFY(showsTheBars(jpeg, 16));
  form.captureFiles().settings().jpegEncoder()->setQuality(5);
  rig.dialogs->files.push_back({rig.file("small.jpg")});
  widgets(form).TakeSnapAsAction->trigger();
  QVERIFY(QFileInfo(rig.file("small.jpg")).size() < QFileInfo(rig.file("x.jpg")).size() / 2);

  // The crosshair is in the snapshot: the centre takes the marker's colour.
  widgets(form).Marker1Action->trigger();
  QVERIFY(widgets(form).MarkerButton->isChecked());
  QVERIFY(rig.streaming());
  rig.dialogs->files.push_back({rig.file("marked.bmp")});
  widgets(form).TakeSnapAsAction->trigger();
  const QImage marked(rig.file("marked.bmp"), "BMP");
  QCOMPARE(
      marked.pixelColor(form.session().frameWidth() / 2, form.session().frameHeight() / 2 + 20),
      QColor(0, 255, 255));

  // Without a device neither takes a picture.
  form.session().captureGraph()->deactivate();
  form.session().setDeviceOpened(false);
  const QStringList texts = messagesDuring([&] {
    widgets(form).TakeSnapAction->trigger();
    widgets(form).TakeSnapAsAction->trigger();
    widgets(form).VideoCaptureAction->trigger();
  });
  QCOMPARE(texts, QStringList(3, "Video capture device not selected"));
}

void CaptureTest::snapshotFolderAndQuality() {
  Rig rig(14, "MJPG");
  QVERIFY(rig.streaming());
  TVideoForm& form = *rig.form;
  // A folder before any name: the snapshot is the folder's file 0000, a bitmap.
  rig.dialogs->folders.push_back(rig.files.path());
  widgets(form).SetFolderAction->trigger();
  QCOMPARE(form.captureFiles().settings().snapshotFileName(), rig.files.path() + "/");
  QCOMPARE(form.captureFiles().settings().videoFileName(), rig.files.path() + "/");
  // The folders themselves are kept as chosen.
  QCOMPARE(form.captureFiles().settings().snapshotFolder(), rig.files.path());
  QCOMPARE(form.captureFiles().settings().videoFolder(), rig.files.path());
  QCOMPARE(form.captureFiles().settings().savePictureDialog().initialDir, rig.files.path());
  widgets(form).TakeSnapAction->trigger();
  QVERIFY(!QImage(rig.file("0000"), "BMP").isNull());
  // A folder chosen with its separator (as an older run stored it) gives the same names.
  rig.dialogs->folders.push_back(rig.files.path() + "/");
  widgets(form).SetFolderAction->trigger();
  QCOMPARE(form.captureFiles().settings().snapshotFileName(), rig.files.path() + "/");

  // The JPEG quality prompt: "abc" and "0" give 100, a number in range stays, cancel keeps.
  struct Case {
    std::optional<QString> answer;
    int quality;
  };
  form.captureFiles().settings().savePictureDialog().tag = 80;
  for (const Case& c :
       {Case{"abc", 100}, Case{"55", 55}, Case{"0", 100}, Case{"70", 70}, Case{std::nullopt, 70}}) {
    rig.dialogs->files.push_back({rig.file("q.jpg"), 2});
    rig.dialogs->texts.push_back(c.answer);
    widgets(form).SetFileSnapAction->trigger();
    QCOMPARE(form.captureFiles().settings().savePictureDialog().tag, c.quality);
    QCOMPARE(form.captureFiles().settings().jpegEncoder()->quality(), c.quality);
  }
  QVERIFY(rig.dialogs->asked.contains("Save Options|JPEG Quality (1-100)|70"));
  // A bitmap name asks for no quality.
  const auto before = rig.dialogs->asked.size();
  rig.dialogs->files.push_back({rig.file("b"), 1});
  widgets(form).SetFileSnapAction->trigger();
  QCOMPARE(form.captureFiles().settings().snapshotFileName(), rig.file("b.bmp"));
  QCOMPARE(rig.dialogs->asked.size(), before + 1);

  // Marker prompts: "abc" gives the built-in values.
  for (int i = 0; i < 3; ++i) rig.dialogs->texts.push_back(QString("abc"));
  widgets(form).SetSizeMarkerAction->trigger();
  widgets(form).SetThicknessMarkerAction->trigger();
  form.markerOverlay().SetDistanceMarkerActionExecute();  // its entry is hidden
  QCOMPARE(tag(widgets(form).MenuMarkerSize), 35);
  QCOMPARE(tag(widgets(form).MenuMarkerDepth), 3);
  QCOMPARE(tag(widgets(form).MenuMarkerLen), 4);
  rig.dialogs->texts.push_back(QString("50"));
  widgets(form).SetThicknessMarkerAction->trigger();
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
  QCOMPARE(form.captureFiles().settings().snapshotFileName(), rig.file("snap.jpg"));
  QCOMPARE(QDir(rig.files.path()).entryList(QDir::Files), QStringList({"snap0000.jpg"}));
  QFile written(rig.file("snap0000.jpg"));
  QVERIFY(written.open(QIODevice::ReadOnly));
  QVERIFY(written.read(2) == QByteArray("\xff\xd8"));
  QCOMPARE(form.captureFiles().settings().jpegEncoder()->quality(), 90);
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
  widgets(form).VideoCaptureAction->trigger();  // asks for the name first: rec.avi
  QCOMPARE(form.captureFiles().settings().videoFileName(), rig.file("rec.avi"));
  QCOMPARE(TVideoForm::imageIndex(widgets(form).VideoCaptureAction), 9);
  QCOMPARE(widgets(form).VideoCaptureAction->toolTip(), QString("Stop video capture (ESC)"));
  QCOMPARE(form.statusPanel(2)->text(), rig.file("rec0000.avi"));
  QVERIFY(widgets(form).Timer1->isActive());
  QVERIFY(QTest::qWaitFor([&] { return form.session().captureGraph()->framesRecorded() >= 12; },
                          10000));
  QTRY_VERIFY(form.statusPanel(0)->text().startsWith("0:0:"));
  media::MediaType format;
  QVERIFY(media::SUCCEEDED(form.session().captureGraph()->source()->getFormat(&format)));
  // A busy machine may lose a frame; stopping then says so.
  messagesDuring([&] { widgets(form).VideoCaptureAction->trigger(); });
  const uint64_t written = form.session().captureGraph()->framesRecorded();
  QCOMPARE(TVideoForm::imageIndex(widgets(form).VideoCaptureAction), 6);
  QCOMPARE(widgets(form).VideoCaptureAction->toolTip(), QString("Start video capture (Alt-R)"));
  QVERIFY(!widgets(form).Timer1->isActive());
  QVERIFY(!form.statusPanel(0)->text().isEmpty());  // keeps its last time
  QVERIFY(rig.streaming());

  const auto info = probe(rig.file("rec0000.avi"));
  QCOMPARE(info.value("codec_name"), codec);
  QCOMPARE(info.value("width").toInt(), format.width);
  QCOMPARE(info.value("height").toInt(), format.height);
  QCOMPARE(info.value("r_frame_rate"), QStringLiteral("10000000/%1").arg(format.avgTimePerFrame));
  QCOMPARE(info.value("nb_read_frames").toULongLong(), written);
  // The headers count what is read; an MJPG frame is its picture, not the camera's buffer.
  const AviFile avi = readAvi(rig.file("rec0000.avi"));
  QCOMPARE(uint64_t(avi.pictures()), written);
  QCOMPARE(uint64_t(avi.totalFrames), written);
  if (subType == "MJPG") {
    for (const QByteArray& packet : avi.chunks) {
      if (packet.isEmpty()) continue;  // a lost frame
      QVERIFY(packet.endsWith("\xff\xd9"));
      QCOMPARE(ksmedia::JpegLength(reinterpret_cast<const uint8_t*>(packet.constData()),
                                       size_t(packet.size())),
               size_t(packet.size()));
    }
  }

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
  widgets(form).VideoCaptureAction->trigger();
  QCOMPARE(form.statusPanel(2)->text(), rig.file("rec0001.avi"));
  messagesDuring([&] { widgets(form).VideoCaptureAction->trigger(); });
}

void CaptureTest::noVideoNameRecordsNothing() {
  Rig rig(14, "UYVY");
  QVERIFY(rig.streaming());
  widgets(*rig.form).VideoCaptureAction->trigger();  // the dialog is cancelled
  QCOMPARE(rig.dialogs->asked, QStringList({"Videocapture file name"}));
  QCOMPARE(TVideoForm::imageIndex(widgets(*rig.form).VideoCaptureAction), 6);
  QVERIFY(QDir(rig.files.path()).isEmpty());
}

// Frames the recording lost are empty chunks in their slots, each with its index entry, and
// the headers count the frames with a picture: ffprobe's header count, the frames it reads and
// the chunks in the file all agree, and every frame keeps its time.
void CaptureTest::lostFramesAreEmptyFramesInTheFile() {
  struct Frame {
    double time;  // in frame intervals, as the host stamped it
    int slot;     // where it belongs
  };
  struct Case {
    const char* name;
    media::AviFormat::Codec codec;
    std::vector<Frame> frames;
    int holdAt;     // the writer is held from this frame on (-1: never)
    int releaseAt;  // and released before this one (-1: at the end)
    QList<int> empty;
  };
  using Codec = media::AviFormat::Codec;
  const Case cases[] = {
      {"the camera's stream skipped frames",
       Codec::Rgb24,
       {{0, 0}, {1, 1}, {2, 2}, {5, 5}, {6.2, 6}, {7.8, 8}, {9, 9}},
       -1,
       -1,
       {3, 4, 7}},
      {"late and early stamps keep one slot each",
       Codec::Rgb24,
       {{0, 0}, {0.6, 1}, {1.4, 2}, {3, 3}},
       -1,
       -1,
       {}},
      // Stamped when the host began to wait, late: the next frame comes too soon after it.
      {"a late stamp is not a lost frame",
       Codec::Uyvy,
       {{0, 0}, {1.84, 1}, {2.1, 2}, {3.1, 3}, {5.1, 5}},
       -1,
       -1,
       {4}},
      {"the writer's queue was full",
       Codec::Rgb24,
       {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}},
       0,
       5,
       {2, 3, 4}},
      {"lost at the end", Codec::Uyvy, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}, 0, -1, {2, 3}},
      {"MJPG frames", Codec::Mjpg, {{0, 0}, {1, 1}, {3, 3}, {4, 4}}, -1, -1, {2}},
  };
  QTemporaryDir dir;
  const QByteArray jpeg = sceneJpeg(dir.path());
  QVERIFY(!jpeg.isEmpty());
  for (const Case& c : cases) {
    const QString path = dir.path() + "/" + c.name + ".avi";
    media::AviFormat format;
    format.codec = c.codec;
    format.width = c.codec == Codec::Mjpg ? 32 : 8;
    format.height = c.codec == Codec::Mjpg ? 24 : 6;
    format.interval = 400000;
    const size_t frameBytes = c.codec == Codec::Rgb24  ? 8 * 6 * 3
                              : c.codec == Codec::Uyvy ? 8 * 6 * 2
                                                       : 4096;
    QString error;
    // A queue of two frames where the writer is held, else of a second's frames.
    const bool held = c.holdAt >= 0;
    auto recorder =
        media::Recorder::create(path, format, frameBytes, &error, held ? 1 : size_t{1} << 20);
    QVERIFY2(recorder, qPrintable(error));
    QCOMPARE(recorder->queueCapacity(), held ? size_t{2} : size_t{25});
    for (int i = 0; i < static_cast<int>(c.frames.size()); ++i) {
      if (i == c.holdAt) recorder->holdWriter(true);
      if (i == c.releaseAt) {
        recorder->holdWriter(false);
        // The frames that filled the queue while it was held.
        QTRY_COMPARE(recorder->framesWritten(), uint64_t(recorder->queueCapacity()));
      }
      // A picture that names its slot.
      std::vector<uint8_t> frame(frameBytes, static_cast<uint8_t>(c.frames[i].slot));
      if (c.codec == Codec::Mjpg) {
        std::fill(frame.begin(), frame.end(), 0);  // the rest of the buffer
        std::copy(jpeg.begin(), jpeg.end(), frame.begin());
      }
      QVERIFY(recorder->push(frame.data(), frame.size(),
                             static_cast<int64_t>(c.frames[i].time * format.interval), &error));
    }
    QVERIFY2(recorder->finish(&error), qPrintable(error));
    QCOMPARE(recorder->framesLost(), uint64_t(c.empty.size()));

    const AviFile avi = readAvi(path);
    QVERIFY2(avi.ok, c.name);
    QCOMPARE(avi.emptySlots(), c.empty);
    QCOMPARE(avi.indexSizes.size(), avi.chunks.size());
    for (int i = 0; i < avi.chunks.size(); ++i) {
      QCOMPARE(avi.indexSizes[i], uint32_t(avi.chunks[i].size()));
      if (avi.chunks[i].isEmpty()) continue;
      if (c.codec == Codec::Mjpg)
        QCOMPARE(avi.chunks[i], jpeg);
      else
        QCOMPARE(int(uint8_t(avi.chunks[i][0])), i);  // each picture in its own slot
    }
    const auto pictures = uint32_t(avi.pictures());
    QCOMPARE(pictures, uint32_t(recorder->framesWritten()));
    QCOMPARE(avi.totalFrames, pictures);
    QCOMPARE(avi.length, pictures);
    const auto [headerCount, readCount] = probeCounts(path);
    QCOMPARE(headerCount, QString::number(pictures));
    QCOMPARE(readCount, QString::number(pictures));
  }
}

// An MJPG frame's picture ends at its end-of-image marker, found by walking the markers.
void CaptureTest::mjpegFrameLength() {
  QTemporaryDir dir;
  const QByteArray jpeg = sceneJpeg(dir.path());
  QVERIFY(jpeg.endsWith("\xff\xd9"));
  // An application segment that holds the end marker's bytes, ahead of the real end.
  QByteArray tricky =
      jpeg.left(2) + QByteArray("\xff\xe1\x00\x06\xff\xd9\x00\x00", 8) + jpeg.mid(2);
  const QByteArray zeros(1000, '\0');
  struct Case {
    const char* name;
    QByteArray buffer;
    size_t length;
  };
  const Case cases[] = {
      {"a picture and the buffer's rest", jpeg + zeros, size_t(jpeg.size())},
      {"a picture that fills its buffer", jpeg, size_t(jpeg.size())},
      {"the end marker's bytes in a segment", tricky + zeros, size_t(tricky.size())},
      {"a picture cut short", jpeg.left(jpeg.size() - 40) + zeros, size_t(jpeg.size() - 40 + 1000)},
      {"no picture", zeros, size_t(zeros.size())},
      {"only a start marker", QByteArray("\xff\xd8\xff", 3), 3},
  };
  for (const Case& c : cases)
    QVERIFY2(ksmedia::JpegLength(reinterpret_cast<const uint8_t*>(c.buffer.constData()),
                                     size_t(c.buffer.size())) == c.length,
             c.name);
}

// A recording that loses frames says so while it runs (panel 2) and when it ends, and its file
// holds the lost ones as empty frames: the writer is held until its queue has overflowed.
void CaptureTest::lostFramesAreShown() {
  Rig rig(14, "UYVY");
  QVERIFY(rig.streaming());
  TVideoForm& form = *rig.form;
  media::FilterGraph& graph = *form.session().captureGraph();
  graph.setRecordingQueueBytes(1);  // two frames
  form.captureFiles().settings().setVideoFileName(rig.file("lossy.avi"));
  widgets(form).VideoCaptureAction->trigger();
  QVERIFY(QTest::qWaitFor([&] { return graph.framesRecorded() >= 3; }, 10000));
  QVERIFY(graph.recorder());
  graph.recorder()->holdWriter(true);
  QVERIFY(rig.streaming(6));
  QVERIFY(graph.framesLost() >= 3);
  QTRY_VERIFY(form.statusPanel(2)->text().startsWith(rig.file("lossy0000.avi") + "  ("));
  QVERIFY(form.statusPanel(2)->text().endsWith(" frames lost)"));
  graph.recorder()->holdWriter(false);
  const uint64_t held = graph.framesRecorded();
  QVERIFY(QTest::qWaitFor([&] { return graph.framesRecorded() >= held + 5; }, 10000));
  const QStringList messages = messagesDuring([&] { widgets(form).VideoCaptureAction->trigger(); });
  const uint64_t lost = graph.framesLost(), written = graph.framesRecorded();
  QCOMPARE(messages.size(), 1);
  QVERIFY2(messages[0].startsWith(QStringLiteral("The recording %1 lost %2 of its %3 frames")
                                      .arg(rig.file("lossy0000.avi"))
                                      .arg(lost)
                                      .arg(lost + written)),
           qPrintable(messages[0]));

  const AviFile avi = readAvi(rig.file("lossy0000.avi"));
  QCOMPARE(uint64_t(avi.emptySlots().size()), lost);
  QCOMPARE(uint64_t(avi.pictures()), written);
  QCOMPARE(uint64_t(avi.totalFrames), written);
  const auto [headerCount, readCount] = probeCounts(rig.file("lossy0000.avi"));
  QCOMPARE(headerCount, QString::number(written));
  QCOMPARE(readCount, QString::number(written));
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
