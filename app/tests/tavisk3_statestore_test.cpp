// The state store's file, and the pure rules around it: settings folder, folder part of a path,
// distinct device names.
#include <signal.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include "devicelist.h"
#include "paths.h"
#include "statestore.h"

// Each slot makes its own QTemporaryDir, so no test reads a state file another left behind; each
// _data slot supplies rows that QTest runs through the slot of the same name, once per row.
class StateStoreTest : public QObject {
  Q_OBJECT

 private slots:
  void everyTypeSurvivesARestart_data();
  void everyTypeSurvivesARestart();
  void readWithAnotherTypeGivesTheDefault();
  void unreadableFileGivesDefaults_data();
  void unreadableFileGivesDefaults();
  void restoreKeepsWhatTheFileLacks();
  void settingsFolder();
  void folderPartOfPath_data();
  void folderPartOfPath();
  void friendlyNamesMadeDistinct_data();
  void friendlyNamesMadeDistinct();
  void stateSavedWhenTheSystemEndsTheProgram_data();
  void stateSavedWhenTheSystemEndsTheProgram();
};

// The type goes into the row as an int and is cast back to StateStore::Type in the test. The
// integer rows reach both ends of the 32-bit range. The lowest is written -2147483647 - 1 because
// the literal 2147483648 is not an int, so negating it would not give an int.
void StateStoreTest::everyTypeSurvivesARestart_data() {
  QTest::addColumn<int>("type");
  QTest::addColumn<QVariant>("value");
  using T = StateStore::Type;
  QTest::newRow("true") << int(T::Boolean) << QVariant(true);
  QTest::newRow("false") << int(T::Boolean) << QVariant(false);
  QTest::newRow("zero") << int(T::Integer) << QVariant(0);
  QTest::newRow("negative") << int(T::Integer) << QVariant(-2147483647 - 1);
  QTest::newRow("large") << int(T::Integer) << QVariant(2147483647);
  QTest::newRow("empty text") << int(T::Text) << QVariant(QString());
  QTest::newRow("spaces kept") << int(T::Text) << QVariant(QString("  Show  Menu  "));
  QTest::newRow("markup and unicode")
      << int(T::Text) << QVariant(QString("/tmp/a<b>&\"c\" Ünïcödé 相机/snap.jpg"));
  // Carriage return, line feed, tab and other control characters must come back exactly, so the
  // file may neither drop them nor turn line ends into another form.
  QTest::newRow("control characters") << int(T::Text) << QVariant(QString("a\x01b\r\nc\td\x7f"));
  QTest::newRow("colour") << int(T::Color) << QVariant(QColor(0x12, 0xab, 0xef));
}

void StateStoreTest::everyTypeSurvivesARestart() {
  QFETCH(int, type);
  QFETCH(QVariant, value);
  QTemporaryDir dir;
  const QString file = dir.filePath("Tavisk3.xml");

  {
    // The store lives only in this block and the reread uses a second store, so it sees only what
    // reached the file. The extra key Other shows that writing Key left an earlier entry in place.
    StateStore store;
    store.setFileName(file);
    store.writeInteger("Other", 7);
    switch (StateStore::Type(type)) {
      case StateStore::Type::Boolean:
        store.writeBoolean("Key", value.toBool());
        break;
      case StateStore::Type::Integer:
        store.writeInteger("Key", value.toInt());
        break;
      case StateStore::Type::Text:
        store.writeText("Key", value.toString());
        break;
      case StateStore::Type::Color:
        store.writeColor("Key", value.value<QColor>());
        break;
    }
    // No explicit save: each write reaches the file at once.
  }

  StateStore reread;
  reread.setFileName(file);
  const QVariant got = reread.value("Key", StateStore::Type(type));
  // A valid QVariant is this test's sign that the key was found with the type asked for.
  QVERIFY(got.isValid());
  if (StateStore::Type(type) == StateStore::Type::Text)
    QCOMPARE(got.toString(), value.toString());  // null and empty text are one value here
  else
    QCOMPARE(got, value);
  QCOMPARE(reread.readInteger("Other", 0), 7);
}

// A key written under one type is not found when read as another, even where the text 12 or the
// integer 1 could be converted. Each read gives the caller's default, just as a key never written
// does.
void StateStoreTest::readWithAnotherTypeGivesTheDefault() {
  QTemporaryDir dir;
  StateStore store;
  store.setFileName(dir.filePath("Tavisk3.xml"));
  store.writeText("Number", "12");
  store.writeInteger("Flag", 1);
  QCOMPARE(store.readInteger("Number", 5), 5);
  QCOMPARE(store.readBoolean("Flag", false), false);
  QCOMPARE(store.readText("Missing", "x"), QString("x"));
}

// Each row is a file that yields no values. In cut short, the first element, MenuVisible false, is
// complete before the break, yet the test expects the default true: a file that fails anywhere
// gives nothing, not the entries read up to the fault. Foreign root holds a sound entry under
// another root element; bad value holds text that is neither a boolean nor an integer.
void StateStoreTest::unreadableFileGivesDefaults_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<bool>("exists");
  QTest::newRow("missing") << QByteArray() << false;
  QTest::newRow("empty") << QByteArray() << true;
  // The length 12 is given because the bytes begin with a zero, which would end a C string at
  // once.
  QTest::newRow("not xml") << QByteArray("\x00\xff garbage \x01", 12) << true;
  QTest::newRow("cut short") << QByteArray(
                                    "<?xml version=\"1.0\"?><Tavisk3State><Value "
                                    "name=\"MenuVisible\" type=\"boolean\">false"
                                    "</Value><Value name=\"Left\" type=\"integer\">3")
                             << true;
  QTest::newRow("foreign root") << QByteArray(
                                       "<?xml version=\"1.0\"?><CONFIG><Value name=\"MenuVisible\" "
                                       "type=\"boolean\">false</Value>"
                                       "</CONFIG>")
                                << true;
  QTest::newRow("bad value")
      << QByteArray(
             "<?xml version=\"1.0\"?><Tavisk3State><Value name=\"MenuVisible\" "
             "type=\"boolean\">maybe"
             "</Value><Value name=\"Left\" type=\"integer\">12abc</Value></Tavisk3State>")
      << true;
}

// Only rows with exists write a file; in the missing row the store starts with no file at all.
void StateStoreTest::unreadableFileGivesDefaults() {
  QFETCH(QByteArray, content);
  QFETCH(bool, exists);
  QTemporaryDir dir;
  const QString file = dir.filePath("Tavisk3.xml");
  if (exists) {
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(content);
  }
  StateStore store;
  store.setFileName(file);
  QCOMPARE(store.readBoolean("MenuVisible", true), true);
  QCOMPARE(store.readInteger("Left", -1), -1);

  // The next write replaces the damaged file with a sound one.
  store.writeInteger("CurrentFormat1", 3);
  StateStore reread;
  reread.setFileName(file);
  QCOMPARE(reread.readInteger("CurrentFormat1", 0), 3);
}

void StateStoreTest::restoreKeepsWhatTheFileLacks() {
  QTemporaryDir dir;
  StateStore store;
  store.setFileName(dir.filePath("Tavisk3.xml"));
  store.writeInteger("A", 4);
  store.writeText("B", "stored");

  int a = 1, b = 2;
  QString c = "built-in";
  // Each Property gives a key, the type it must have in the file, a getter and a setter over a
  // local variable, and restore is checked only through what the setters leave. C is absent from
  // the file, so its built-in text must stay.
  const StateStore::Property properties[] = {
      {"A", StateStore::Type::Integer, [&] { return QVariant(a); },
       [&](const QVariant& v) { a = v.toInt(); }},
      {"B", StateStore::Type::Integer, [&] { return QVariant(b); },
       [&](const QVariant& v) { b = v.toInt(); }},
      {"C", StateStore::Type::Text, [&] { return QVariant(c); },
       [&](const QVariant& v) { c = v.toString(); }},
  };
  store.restore(properties);
  QCOMPARE(a, 4);
  QCOMPARE(b, 2);  // stored as text, read as integer: not taken
  QCOMPARE(c, QString("built-in"));
}

// With a configuration location, the result is that location plus /Tavisk3, and the folder is
// created even though config/deeper does not exist yet; the second argument plays no part. With an
// empty location the second argument is used with any trailing slash removed, so dir/ and dir both
// give dir.
void StateStoreTest::settingsFolder() {
  QTemporaryDir dir;
  const QString config = dir.filePath("config/deeper");
  QCOMPARE(locateSettingsFolder(config, "/unused"), config + "/Tavisk3");
  QVERIFY(QFileInfo(config + "/Tavisk3").isDir());

  QCOMPARE(locateSettingsFolder(QString(), dir.path() + "/"), dir.path());
  QCOMPARE(locateSettingsFolder(QString(), dir.path()), dir.path());
}

// The folder part is everything up to and including the last slash, and empty when there is none.
// For example, /home/u/pics/snap.bmp gives /home/u/pics/, /snap gives /, and a path already ending
// in a slash comes back whole.
void StateStoreTest::folderPartOfPath_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("folder");
  QTest::newRow("empty") << ""
                         << "";
  QTest::newRow("bare name") << "snap.bmp"
                             << "";
  QTest::newRow("absolute") << "/home/u/pics/snap.bmp"
                            << "/home/u/pics/";
  QTest::newRow("root") << "/snap"
                        << "/";
  QTest::newRow("folder only") << "/home/u/"
                               << "/home/u/";
}

void StateStoreTest::folderPartOfPath() {
  QFETCH(QString, path);
  QFETCH(QString, folder);
  QCOMPARE(folderPart(path), folder);
}

// Traced from the rows: when a name has an equal one later in the list, both get a space and their
// list position, and later names are compared with the renamed ones. Three Cams give Cam 0 and Cam
// 1, after which the third Cam is alone and stays. In the last row Cam, Cam become Cam 0, Cam 1,
// which now equals the third name, so those two become Cam 1 1 and Cam 1 2. Comparison is case
// sensitive.
void StateStoreTest::friendlyNamesMadeDistinct_data() {
  QTest::addColumn<QStringList>("names");
  QTest::addColumn<QStringList>("expected");
  QTest::newRow("all different") << QStringList{"A", "B"} << QStringList{"A", "B"};
  QTest::newRow("two equal") << QStringList{"Cam", "Cam"} << QStringList{"Cam 0", "Cam 1"};
  QTest::newRow("three equal") << QStringList{"Cam", "Cam", "Cam"}
                               << QStringList{"Cam 0", "Cam 1", "Cam"};
  QTest::newRow("case differs") << QStringList{"cam", "Cam"} << QStringList{"cam", "Cam"};
  QTest::newRow("apart") << QStringList{"X", "Cam", "Y", "Cam"}
                         << QStringList{"X", "Cam 1", "Y", "Cam 3"};
  QTest::newRow("suffix meets a name")
      << QStringList{"Cam", "Cam", "Cam 1"} << QStringList{"Cam 0", "Cam 1 1", "Cam 1 2"};
}

void StateStoreTest::friendlyNamesMadeDistinct() {
  QFETCH(QStringList, names);
  QFETCH(QStringList, expected);
  DeviceList devices;
  for (qsizetype i = 0; i < names.size(); ++i)
    devices.append({QString("dev%1=x").arg(i), names[i]});

  makeFriendlyNamesDistinct(devices);
  QStringList friendly;
  for (const media::VideoDevice& d : devices) friendly.append(d.friendlyName);
  QCOMPARE(friendly, expected);
  QCOMPARE(devices.first().displayName, QString("dev0=x"));
}

void StateStoreTest::stateSavedWhenTheSystemEndsTheProgram_data() {
  QTest::addColumn<int>("signal");
  QTest::newRow("SIGTERM") << SIGTERM;
  QTest::newRow("SIGINT") << SIGINT;
  QTest::newRow("SIGHUP") << SIGHUP;
}

// The program itself, ended by a signal, leaves the state file as a closed window does: every
// stored value, the window's size as it was given.
void StateStoreTest::stateSavedWhenTheSystemEndsTheProgram() {
  // The real program runs with its configuration folder in a temporary place and on the offscreen
  // platform, so no display is needed. The -qwindowgeometry option gives it a 700 by 500 window,
  // which the state file must then hold as Width and Height.
  QFETCH(int, signal);
  QTemporaryDir config, runtime;
  QProcess app;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_CONFIG_HOME", config.path());
  environment.insert("QT_QPA_PLATFORM", "offscreen");
  app.setProcessEnvironment(environment);
  app.start(TAVISK3_PATH, {"--runtime-dir", runtime.path(), "-qwindowgeometry", "700x500+20+30"});
  QVERIFY(app.waitForStarted());
  // The settings folder is made while the window is built, after the signals are caught.
  const QString settings = config.path() + "/Tavisk3";
  QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(settings).isDir(), 20000);
  kill(static_cast<pid_t>(app.processId()), signal);
  QVERIFY(app.waitForFinished(20000));
  // QProcess reports CrashExit for a process ended by a signal. NormalExit therefore shows the
  // program caught the signal and left through its own ending, where the state is written.
  QCOMPARE(app.exitStatus(), QProcess::NormalExit);

  StateStore store;
  store.setFileName(settings + "/Tavisk3.xml");
  QCOMPARE(store.readInteger("Width", 0), 700);
  QCOMPARE(store.readInteger("Height", 0), 500);
  for (const char* key : {"ToolBar.Visible", "StatusBar1.Visible", "MenuVisible"})
    QVERIFY2(store.value(key, StateStore::Type::Boolean).isValid(), key);
  QVERIFY(store.value("SavePictureDialog.Tag", StateStore::Type::Integer).isValid());
}

QTEST_GUILESS_MAIN(StateStoreTest)
#include "tavisk3_statestore_test.moc"
