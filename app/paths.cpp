/*
 * Builds the settings folder from the configuration location or else the executable folder,
 * creating it; folderPart cuts a path after its last slash.
 */
#include "paths.h"

#include <QDir>

QString locateSettingsFolder(const QString& configLocation, const QString& executableFolder) {
  QString folder;
  if (!configLocation.isEmpty()) {
    folder = configLocation + QStringLiteral("/Tavisk3");
  } else {
    folder = executableFolder;
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
  }
  QDir().mkpath(folder);
  return folder;
}

QString folderPart(const QString& path) {
  const auto slash = path.lastIndexOf(u'/');
  // "a/b/c.ini" gives "a/b/".
  return slash < 0 ? QString() : path.left(slash + 1);
}
