// Where the program keeps its files, and the path rules of its dialogs.
#pragma once

#include <QString>

// The settings folder: the per-user configuration location + "/Tavisk3"; without such a location,
// the executable's folder. The folder is created if missing; a failure is left to the writes that
// follow.
QString locateSettingsFolder(const QString& configLocation, const QString& executableFolder);

// The folder part of a path, with its trailing separator; empty when the path has none.
QString folderPart(const QString& path);
