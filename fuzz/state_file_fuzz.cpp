// The application's state file: any bytes give a store whose reads fall back where the file
// does not hold a value of the asked type, and what it writes reads back the same.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <cstdint>
#include <cstdlib>

#include "fuzz/qt_folder.h"
#include "statestore.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = fuzzing::Folder() + "/state.xml";
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) abort();
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  StateStore store;
  store.setFileName(path);
  const bool b = store.readBoolean("Marker", false);
  const int i = store.readInteger("FormatIndex", -7);
  const QString t = store.readText("DeviceName", "none");
  const QColor c = store.readColor("MarkerColor", Qt::red);
  store.writeInteger("FormatIndex", i);
  if (!store.flush()) abort();

  StateStore again;
  again.setFileName(path);
  if (again.readBoolean("Marker", false) != b || again.readInteger("FormatIndex", -7) != i ||
      again.readText("DeviceName", "none") != t || again.readColor("MarkerColor", Qt::red) != c)
    abort();  // what was written does not read back
  return 0;
}
