// A private temporary folder for the application-file fuzzers, made once and kept for the run.
#pragma once

#include <QString>
#include <QTemporaryDir>
#include <cstdlib>

namespace fuzzing {

inline const QString& Folder() {
  static QTemporaryDir dir;
  if (!dir.isValid()) abort();
  static const QString path = dir.path();
  return path;
}

}  // namespace fuzzing
