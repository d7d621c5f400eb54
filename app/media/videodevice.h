// One video input device as the media layer names it.
#pragma once

#include <QString>

namespace media {

struct VideoDevice {
  // Unique, stable name of the device (a moniker-like name built from its device id); the
  // application stores it to find the same device again.
  QString displayName;
  // Name for people; several devices may share it.
  QString friendlyName;
  // Where the device is served (the device host's socket); empty for a device that cannot be
  // bound, such as one a test invents.
  QString address;
};

}  // namespace media
