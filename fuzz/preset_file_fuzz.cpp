// The preset file: any bytes load (values that are not decimal integers read as the fallback),
// and a write keeps what was there and reads back.
#include <QFile>
#include <cstdint>
#include <cstdlib>

#include "fuzz/qt_folder.h"
#include "presetfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString path = fuzzing::Folder() + "/presets.ini";
  {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) abort();
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  int brightness, contrast;
  {
    PresetFile presets(path);
    brightness = presets.readInteger("PRESET1", "Brightness", -100000);
    contrast = presets.readInteger("PRESET2", "Contrast", -100000);
    presets.writeInteger("PRESET2", "Gain", 42);
    if (!presets.close()) abort();
  }
  PresetFile again(path);
  if (again.readInteger("PRESET2", "Gain", 0) != 42 ||
      again.readInteger("PRESET1", "Brightness", -100000) != brightness ||
      again.readInteger("PRESET2", "Contrast", -100000) != contrast)
    abort();  // the write lost or changed a value
  return 0;
}
