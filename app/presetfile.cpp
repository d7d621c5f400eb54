/*
 * Keeps the preset file as a SimpleIni document in memory behind the `Data` struct, so SimpleIni
 * stays out of the header. The constructor loads the whole file once, and reads and writes then
 * work only on that copy. `close()` turns the document back into text and puts it on disk through
 * QSaveFile, but only after a write has marked it changed. The destructor calls `close()` with no
 * error pointer, so a failure there goes unreported.
 */
#include "presetfile.h"

// Keys and values are bytes as written (the file is ASCII); no wide-character conversion.
#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include <QFile>
#include <QSaveFile>
#include <string>

struct PresetFile::Data {
  CSimpleIniA ini{false, false, false};  // plain bytes, one value per key, comments kept
};

PresetFile::PresetFile(const QString& path) : d_(std::make_unique<Data>()), path_(path) {
  // Without this SimpleIni writes "key = value"; turning it off keeps the file's own spacing.
  d_->ini.SetSpaces(false);  // key=value
  QFile file(path);
  // A file that cannot be opened leaves the document empty, so every read returns its fallback.
  if (file.open(QIODevice::ReadOnly)) {
    const QByteArray text = file.readAll();
    d_->ini.LoadData(text.constData(), static_cast<size_t>(text.size()));
  }
}

PresetFile::~PresetFile() {
  close();
}

int PresetFile::readInteger(const QString& section, const QString& key, int fallback) const {
  const char* value = d_->ini.GetValue(section.toUtf8().constData(), key.toUtf8().constData());
  if (!value) return fallback;
  bool ok = false;
  // Only a whole decimal number counts, after surrounding spaces are trimmed: " 42 " gives 42,
  // while "42abc" or "0x2A" gives the fallback.
  const int v = QByteArray(value).trimmed().toInt(&ok, 10);
  return ok ? v : fallback;
}

void PresetFile::writeInteger(const QString& section, const QString& key, int value) {
  d_->ini.SetValue(section.toUtf8().constData(), key.toUtf8().constData(),
                   std::to_string(value).c_str());
  changed_ = true;
}

bool PresetFile::close(QString* error) {
  if (!changed_) return true;
  // Cleared before writing, so after a failed write a later `close()` or the destructor writes
  // nothing until another write marks the document changed.
  changed_ = false;
  std::string text;
  d_->ini.Save(text);
  QSaveFile file(path_);
  // A short write also fails, and QSaveFile then drops its temporary file without commit, so the
  // old file stays as it was.
  if (!file.open(QIODevice::WriteOnly) ||
      file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !file.commit()) {
    if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path_, file.errorString());
    return false;
  }
  return true;
}
