// Snapshot and recording file names, and the picture files a snapshot becomes.
#pragma once

#include <QString>

#include "media/videoframe.h"

// The first name stem + "0000" + ext, stem + "0001" + ext, ... that is not an existing file
// (four digits up to 9999, then as many as needed); empty for an empty base or when all 65536
// numbers are taken. ext is the base's extension from the last "." of its file name.
QString MakeNumberedFileName(const QString& base);

// The extension of a path's file name, dot included; empty when it has none.
QString extensionOf(const QString& path);

// The default extension of the snapshot dialog's file types (1 bitmap, 2 JPEG, 3 all).
QString snapshotDefaultExtension(int filterIndex);

// A 24-bit uncompressed Windows bitmap of the frame (rows bottom-up, as the frame holds them).
// Writes a temporary file and renames it, so a failure leaves no half file. False with `error`
// set on failure.
bool writeBmp(const QString& path, const media::VideoFrame& frame, QString* error);
// A baseline colour JPEG at `quality` (1..100).
bool writeJpeg(const QString& path, const media::VideoFrame& frame, int quality, QString* error);
