// A picture format offered by a capture pin.
#pragma once

#include <QList>
#include <QString>

namespace media {

struct MediaType {
  QString description;
  int width = 0;
  int height = 0;
};

using MediaTypeList = QList<MediaType>;

}  // namespace media
