// The media layer's pure parts: the colour converters and the media type texts.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <QTest>
#include <random>
#include <vector>

#include "media/colorconverter.h"
#include "media/mediatype.h"
#include "tests/support/jpeg_encode.h"

class MediaTest : public QObject {
  Q_OBJECT

 private slots:
  void uyvyFastRowsMatchTheReference();
  void uyvyKnownColours();
  void mjpgDecodesBottomUpBgr();
  void mjpgRefusesWhatItCannotShow();
  void formatCaptions_data();
  void formatCaptions();
};

// Uses even widths from 2 to 1922, with one and three rows. Both outputs start filled with 0xEE,
// so padding or any byte written by only one converter shows up as a difference.
void MediaTest::uyvyFastRowsMatchTheReference() {
  std::mt19937 random(1);
  for (int width : {2, 6, 8, 10, 16, 18, 62, 640, 642, 1922}) {
    for (int height : {1, 3}) {
      std::vector<uint8_t> src(static_cast<size_t>(width) * 2 * height);
      for (auto& b : src) b = static_cast<uint8_t>(random());
      const size_t size = media::rgb24Stride(width) * height;
      std::vector<uint8_t> fast(size, 0xEE), reference(size, 0xEE);
      media::uyvyToRgb24(src.data(), width, height, fast.data());
      media::uyvyToRgb24Reference(src.data(), width, height, reference.data());
      QVERIFY2(fast == reference, qPrintable(QStringLiteral("%1 x %2").arg(width).arg(height)));
    }
  }
}

// Studio-range white, black, red; rows land bottom-up, padding untouched.
void MediaTest::uyvyKnownColours() {
  // Source bytes run U, Y, V, Y, with two pixels sharing one U and V. Neutral 128 with Y 235 and
  // 16 gives white and black; the second row holds two red pixels.
  const uint8_t src[] = {128, 235, 128, 16,   // white, black
                         90,  81,  240, 81};  // red, red (second row)
  // Width 2 needs six bytes per row, padded to the stride, so two 0xEE bytes end each row. Output
  // pixels are blue, green, red, and the last source row comes first.
  std::vector<uint8_t> dst(media::rgb24Stride(2) * 2, 0xEE);
  media::uyvyToRgb24(src, 2, 2, dst.data());
  const std::vector<uint8_t> want = {0,   0,   255, 0, 0, 255, 0xEE, 0xEE,   // bottom: red
                                     255, 255, 255, 0, 0, 0,   0xEE, 0xEE};  // top: white, black
  QCOMPARE(dst, want);
}

void MediaTest::mjpgDecodesBottomUpBgr() {
  const int w = 48, h = 32;
  // Source pixels are red, green, blue, top row first.
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      p[0] = y < h / 2 ? 200 : 20;  // red above, dark below
      p[1] = 60;
      p[2] = x < w / 2 ? 30 : 220;  // blue on the right
    }
  const auto jpeg = testing_support::EncodeJpeg(rgb, w, h, 95);
  std::vector<uint8_t> out(media::rgb24Stride(w) * h);
  media::MjpegDecoder decoder;
  // Decoding the same frame twice checks that state kept in the decoder does not spoil the next
  // frame.
  for (int round = 0; round < 2; ++round) {  // the decoder is kept between frames
    QVERIFY(decoder.decode(jpeg.data(), jpeg.size(), w, h, out.data()));
    // Maps a top-down (x, y) to the bottom-up output row.
    auto at = [&](int x, int y) { return &out[(h - 1 - y) * media::rgb24Stride(w) + x * 3]; };
    // Takes one point deep inside each quadrant, away from the colour edges at x = 24 and y = 16
    // where lossy compression blurs. p[2 - c] compares the output's blue, green, red with the
    // source's red, green, blue, within 6.
    for (auto [x, y] : {std::pair{4, 4}, {40, 4}, {4, 28}, {40, 28}}) {
      const uint8_t* p = at(x, y);
      const uint8_t* want = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      for (int c = 0; c < 3; ++c)
        QVERIFY2(std::abs(p[2 - c] - want[c]) <= 6,
                 qPrintable(QStringLiteral("%1,%2").arg(x).arg(y)));
    }
  }
}

void MediaTest::mjpgRefusesWhatItCannotShow() {
  const int w = 16, h = 16;
  const auto jpeg = testing_support::EncodeJpeg(std::vector<uint8_t>(w * h * 3, 128), w, h, 95);
  std::vector<uint8_t> out(media::rgb24Stride(32) * 32);
  media::MjpegDecoder decoder;
  // Each refused frame must return false: a requested size that differs from the image, bytes that
  // are not JPEG, a frame cut in half, and an empty one.
  QVERIFY(!decoder.decode(jpeg.data(), jpeg.size(), 32, 32, out.data()));  // another size
  const std::vector<uint8_t> garbage(300, 0x5A);
  QVERIFY(!decoder.decode(garbage.data(), garbage.size(), w, h, out.data()));
  QVERIFY(!decoder.decode(jpeg.data(), jpeg.size() / 2, w, h, out.data()));  // cut short
  QVERIFY(!decoder.decode(jpeg.data(), 0, w, h, out.data()));
  // And it still decodes a good frame afterwards.
  QVERIFY(decoder.decode(jpeg.data(), jpeg.size(), w, h, out.data()));
}

// The caption drops the description up to "Format: VideoInfo " but keeps "Format: VideoInfo2 "
// whole. Compression 0 and 3 appear as RGB and BITFIELDS, while the sub type stays in its own
// field.
void MediaTest::formatCaptions_data() {
  QTest::addColumn<QString>("subType");
  QTest::addColumn<uint>("compression");
  QTest::addColumn<int>("bits");
  QTest::addColumn<bool>("videoInfo2");
  QTest::addColumn<QString>("description");
  QTest::addColumn<QString>("caption");
  QTest::newRow("RGB24")
      << "RGB24" << 0u << 24 << false
      << "Major Type: Video - Sub Type: RGB24 Format: VideoInfo RGB 640X480, 24 bits"
      << "RGB 640X480, 24 bits";
  QTest::newRow("YUY2")
      << "YUY2" << 0x32595559u << 16 << false
      << "Major Type: Video - Sub Type: YUY2 Format: VideoInfo YUY2 640X480, 16 bits"
      << "YUY2 640X480, 16 bits";
  QTest::newRow("MJPG")
      << "MJPG" << 0x47504A4Du << 24 << false
      << "Major Type: Video - Sub Type: MJPG Format: VideoInfo MJPG 640X480, 24 bits"
      << "MJPG 640X480, 24 bits";
  QTest::newRow("BITFIELDS") << "RGB565" << 3u << 16 << false
                             << "Major Type: Video - Sub Type: RGB565 Format: VideoInfo BITFIELDS "
                                "640X480, 16 bits"
                             << "BITFIELDS 640X480, 16 bits";
  QTest::newRow("VideoInfo2") << "UYVY" << 0x59565955u << 16 << true
                              << "Major Type: Video - Sub Type: UYVY Format: VideoInfo2 UYVY "
                                 "640X480, 16 bits"
                              << "Format: VideoInfo2 UYVY 640X480, 16 bits";
}

void MediaTest::formatCaptions() {
  QFETCH(QString, subType);
  QFETCH(uint, compression);
  QFETCH(int, bits);
  QFETCH(bool, videoInfo2);
  QFETCH(QString, description);
  QFETCH(QString, caption);
  media::MediaType t;
  t.subType = subType;
  // Exactly one of the two format flags is set per row.
  t.videoInfo = !videoInfo2;
  t.videoInfo2 = videoInfo2;
  t.width = 640;
  t.height = 480;
  t.bitCount = bits;
  t.compression = compression;
  QCOMPARE(media::describeMediaType(t), description);
  QCOMPARE(media::formatCaption(description), caption);
}

QTEST_MAIN(MediaTest)
#include "tavisk3_media_test.moc"
