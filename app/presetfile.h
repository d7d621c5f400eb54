// The preset file: an INI file of [PRESETn] sections with integer values.
//
// Read and written with SimpleIni (Debian's libsimpleini), which keeps what a person wrote in
// the file: other sections, comments above sections and keys, and the order of sections and
// keys as loaded (new keys go to the end of their section, new sections to the end of the
// file). QSettings would rewrite the file in its own order and drop the comments. Changes are
// written when the file is closed, all at once: a temporary file renamed over the old one, so
// a crash leaves either the old file or the new one, never a torn one.
#pragma once

#include <QString>
#include <memory>

class PresetFile {
 public:
  // Loads the file if it exists; a missing file is an empty one.
  explicit PresetFile(const QString& path);
  ~PresetFile();

  // The integer under the key; `fallback` when the key is missing or its value is not a
  // decimal integer.
  int readInteger(const QString& section, const QString& key, int fallback) const;
  // Creates the section and the key as needed.
  void writeInteger(const QString& section, const QString& key, int value);
  // Writes the changes, if any; false with `error` set when the file could not be written.
  bool close(QString* error = nullptr);

 private:
  struct Data;
  std::unique_ptr<Data> d_;
  QString path_;
  bool changed_ = false;
};
