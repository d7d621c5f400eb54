/*
 * Appends list indices to colliding friendly names, so the menu entries built from those names
 * differ.
 */
#include "devicelist.h"

void makeFriendlyNamesDistinct(DeviceList& devices) {
  const auto count = devices.size();
  for (qsizetype i = 0; i < count; ++i) {
    for (qsizetype j = i + 1; j < count; ++j) {
      if (devices[i].friendlyName != devices[j].friendlyName) continue;
      devices[i].friendlyName += u' ' + QString::number(i);
      devices[j].friendlyName += u' ' + QString::number(j);
    }
  }
}
