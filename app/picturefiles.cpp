/*
 * Chooses numbered file names and writes frames as BMP or JPEG files. Both writers go through
 * QSaveFile, so output replaces the target path only when commit succeeds. The JPEG writer encodes
 * the whole picture into a memory buffer first and opens the file only once encoding has
 * succeeded.
 */
#include "picturefiles.h"

// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <QFileInfo>
#include <QSaveFile>
#include <csetjmp>
#include <vector>

QString extensionOf(const QString& path) {
  // Either separator ends the folder part, and a dot counts only after it: "dir.v2/file" has no
  // extension, "a/b.tar.gz" gives ".gz".
  const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
  const qsizetype dot = path.lastIndexOf(u'.');
  return dot > slash ? path.mid(dot) : QString();
}

QString MakeNumberedFileName(const QString& base) {
  if (base.isEmpty()) return {};
  const QString ext = extensionOf(base);
  const QString stem = base.left(base.size() - ext.size());
  for (int n = 0; n <= 0xFFFF; ++n) {
    const QString candidate =
        stem +
        (n < 10000 ? QStringLiteral("%1").arg(n, 4, 10, QLatin1Char('0')) : QString::number(n)) +
        ext;
    if (!QFileInfo::exists(candidate)) return candidate;
  }
  return {};
}

QString snapshotDefaultExtension(int filterIndex) {
  // Index 2 gives jpg; 1, 3 and any other index give bmp.
  return filterIndex == 2 ? QStringLiteral("jpg") : QStringLiteral("bmp");
}

namespace {

bool commit(QSaveFile& file, const QString& path, QString* error) {
  // commit renames the temporary file over the target; on failure the target stays as it was.
  if (file.commit()) return true;
  if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
  return false;
}

// Little-endian stores, the byte order of the bitmap header fields.
void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

bool writeBmp(const QString& path, const media::VideoFrame& frame, QString* error) {
  // The pixel bytes go out exactly as held, stride * height of them, so the frame's stride is the
  // bitmap's row size.
  const uint32_t image = static_cast<uint32_t>(frame.stride * frame.height);
  // The rest of the header starts zeroed, which leaves compression at offset 30 as uncompressed
  // and the colour counts at 46 and 50 at zero.
  uint8_t header[54] = {'B', 'M'};
  // The file size is the 54-byte header (14 file + 40 info) plus pixels: 640x480 with a 1920-byte
  // stride gives 54 + 921600 = 921654.
  put32(header + 2, 54 + image);
  put32(header + 10, 54);
  put32(header + 14, 40);
  put32(header + 18, static_cast<uint32_t>(frame.width));
  put32(header + 22, static_cast<uint32_t>(frame.height));  // positive: bottom-up rows
  put16(header + 26, 1);
  put16(header + 28, 24);
  put32(header + 34, image);
  put32(header + 38, 2835);  // 72 dpi
  put32(header + 42, 2835);
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) {
    if (error) *error = QStringLiteral("Cannot create %1: %2").arg(path, file.errorString());
    return false;
  }
  // A failed write makes commit fail, which then leaves the target untouched.
  file.write(reinterpret_cast<const char*>(header), sizeof(header));
  file.write(reinterpret_cast<const char*>(frame.data.data()), image);
  return commit(file, path, error);
}

namespace {

// The error manager comes first, so libjpeg's pointer to it also points at the whole struct, which
// jpegFailed uses to reach jump.
struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

// Replaces libjpeg's default error exit, which ends the process, with a jump back into writeJpeg.
void jpegFailed(j_common_ptr info) {
  longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

}  // namespace

bool writeJpeg(const QString& path, const media::VideoFrame& frame, int quality, QString* error) {
  jpeg_compress_struct c{};
  JpegError failure{};
  c.err = jpeg_std_error(&failure.manager);
  failure.manager.error_exit = jpegFailed;
  unsigned char* out = nullptr;
  unsigned long size = 0;
  // Any libjpeg error after this point lands here: the compressor and any memory buffer are
  // released and no file is touched.
  if (setjmp(failure.jump) != 0) {
    jpeg_destroy_compress(&c);
    free(out);
    if (error) *error = QStringLiteral("Cannot encode %1 as JPEG").arg(path);
    return false;
  }
  jpeg_create_compress(&c);
  // libjpeg allocates out and grows it as needed; size holds the encoded length once compression
  // finishes.
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(frame.width);
  c.image_height = static_cast<JDIMENSION>(frame.height);
  c.input_components = 3;
  // JCS_EXT_BGR lets libjpeg read the frame's blue, green, red bytes as they are, so no row is
  // reordered.
  c.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&c);
  // 0 becomes 1 and 150 becomes 100.
  jpeg_set_quality(&c, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    // The frame's last row is the picture's top.
    JSAMPROW row =
        const_cast<uint8_t*>(frame.data.data()) +
        static_cast<size_t>(frame.height - 1 - static_cast<int>(c.next_scanline)) * frame.stride;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  QSaveFile file(path);
  const bool opened = file.open(QIODevice::WriteOnly);
  if (opened) file.write(reinterpret_cast<const char*>(out), static_cast<qint64>(size));
  // The buffer is freed whether or not the file opened.
  free(out);
  if (!opened) {
    if (error) *error = QStringLiteral("Cannot create %1: %2").arg(path, file.errorString());
    return false;
  }
  return commit(file, path, error);
}
