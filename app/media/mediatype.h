// A picture format offered by a capture pin, with the description text the window's format
// menu is made from.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstdint>

namespace media {

struct MediaType {
  QString description;
  QString subType;          // "RGB24", "UYVY", "MJPG", or the four characters of another code
  bool videoInfo = false;   // described by a VIDEOINFOHEADER
  bool videoInfo2 = false;  // described by a VIDEOINFOHEADER2
  int width = 0;            // biWidth
  int height = 0;           // biHeight
  int bitCount = 0;
  uint32_t compression = 0;     // biCompression
  int64_t avgTimePerFrame = 0;  // 100-ns units
  // The pin's data range this type was made from; opaque above the media layer.
  QByteArray range;
};

using MediaTypeList = QList<MediaType>;

// "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 640X480, 24 bits".
QString describeMediaType(const MediaType& type);

// The compression part of a description: RGB, RLE8, RLE4, BITFIELDS or the FOURCC characters.
QString compressionName(uint32_t compression);

// The format menu's caption of a description: the major and sub type and the format's kind
// dropped, "YUY2 640X480, 16 bits" for a 640 x 480 YUY2 format.
QString formatCaption(const QString& description);

}  // namespace media
