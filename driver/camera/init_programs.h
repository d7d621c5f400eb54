// What the initialization programs share with the video-mode programs.
#pragma once

#include "driver/device/context.h"

// Model 10's start-up waits for its sensor to echo register 17; a sensor that never does makes
// initialization fail with STATUS_IO_TIMEOUT after this many rounds (about 30 ms each).
constexpr ULONG kModel10StartupTries = 10;

// Model 15's sensor array and where a centred window of a given size starts on it.
constexpr USHORT kModel15ArrayWidth = 2592;
constexpr USHORT kModel15ArrayHeight = 1944;
constexpr USHORT kModel15FirstColumn = 16;
constexpr USHORT kModel15FirstRow = 54;
constexpr USHORT Model15ColumnStart(USHORT windowWidth) {
  return static_cast<USHORT>((kModel15FirstColumn + (kModel15ArrayWidth - windowWidth) / 2) & ~1);
}
constexpr USHORT Model15RowStart(USHORT windowHeight) {
  return static_cast<USHORT>((kModel15FirstRow + (kModel15ArrayHeight - windowHeight) / 2) & ~1);
}
