// One video input device as the media layer names it.
#pragma once

#include <QString>

namespace media {

struct VideoDevice {
  // Unique, stable name of the device (its address on the device host);
  // the application stores it to find the same device again.
  QString displayName;
  // Name for people; several devices may share it.
  QString friendlyName;
};

}  // namespace media
