// The device list of the main window: one entry per video input device, in enumeration order.
#pragma once

#include <QList>

#include "media/videodevice.h"

using DeviceList = QList<media::VideoDevice>;

// Two devices whose friendly names are equal (case-sensitive) get " i" and " j" appended, their
// indices, pair by pair in order of i and then j; later pairs compare the extended names, so of
// three equal names the third stays plain.
void makeFriendlyNamesDistinct(DeviceList& devices);
