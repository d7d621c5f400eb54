/*
 * Builds the description text of a picture format and reduces it to the format menu's caption.
 * compressionName supplies the compression word inside the description, and formatCaption later
 * strips the parts a caption drops.
 */
#include "media/mediatype.h"

namespace media {

QString compressionName(uint32_t compression) {
  switch (compression) {
    case 0:
      return QStringLiteral("RGB");
    case 1:
      return QStringLiteral("RLE8");
    case 2:
      return QStringLiteral("RLE4");
    case 3:
      return QStringLiteral("BITFIELDS");
    default:
      break;
  }
  QString s;
  // Any other code is read as four characters, lowest byte first.
  for (int i = 0; i < 4; ++i) s += QChar(static_cast<char16_t>((compression >> (8 * i)) & 0xFF));
  return s;
}

QString describeMediaType(const MediaType& type) {
  QString format;
  if (type.videoInfo || type.videoInfo2) {
    // The two-string arg fills %1 and %2 together, which gives for example "VideoInfo RGB 640X480,
    // 24 bits".
    format = QStringLiteral("%1 %2 %3X%4, %5 bits")
                 .arg(type.videoInfo2 ? QStringLiteral("VideoInfo2") : QStringLiteral("VideoInfo"),
                      compressionName(type.compression))
                 .arg(type.width)
                 .arg(type.height)
                 .arg(type.bitCount);
  } else {
    format = QStringLiteral("Unknown");
  }
  return QStringLiteral("Major Type: Video - Sub Type: ") + type.subType +
         QStringLiteral(" Format: ") + format;
}

// For example, "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 640X480, 24 bits"
// becomes "RGB24 RGB 640X480, 24 bits" and then "RGB 640X480, 24 bits".
QString formatCaption(const QString& description) {
  QString s = description;
  s.remove(QStringLiteral("Major Type: Video - Sub Type:"), Qt::CaseInsensitive);
  s = s.trimmed();
  // "VideoInfo2" does not match this text, so a VideoInfo2 caption keeps "Format: VideoInfo2" and
  // loses only its sub type.
  s.remove(QStringLiteral("Format: VideoInfo "), Qt::CaseInsensitive);
  s = s.trimmed();
  const qsizetype space = s.indexOf(u' ');
  if (space >= 0) s.remove(0, space + 1);
  return s;
}

}  // namespace media
