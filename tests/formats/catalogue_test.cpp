// The published data ranges: every field of every range, checked against the published GUID
// values and a hand-copied sample of rows.
#include "driver/formats/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The published GUIDs, written out byte for byte.
constexpr GUID kMediaTypeVideo = {
    0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kFormatVideoInfo = {
    0x05589F80, 0xC356, 0x11CE, {0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A}};
constexpr GUID kSubtypeRgb24 = {
    0xE436EB7D, 0x524F, 0x11CE, {0x9F, 0x53, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70}};
constexpr GUID kSubtypeUyvy = {
    0x59565955, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypeMjpg = {
    0x47504A4D, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};

// Walks rows 1 through kDataRangeCount, so CatalogueRange is indexed from 1. Every row must carry
// the same fixed fields, and its sizes must agree with its own bitmap header.
TEST(Catalogue, EveryRangeCarriesTheCommonFields) {
  for (ULONG row = 1; row <= kDataRangeCount; ++row) {
    SCOPED_TRACE(testing::Message() << "row " << row);
    const KS_DATARANGE_VIDEO& r = CatalogueRange(row);
    const KS_BITMAPINFOHEADER& b = r.VideoInfoHeader.bmiHeader;
    const KS_VIDEO_STREAM_CONFIG_CAPS& c = r.ConfigCaps;
    // Bytes in one frame, computed in ULONG. For row 1 this is 3664 × 2748 × 24 / 8 = 30,206,016,
    // and the same value must appear as both SampleSize and biSizeImage.
    const ULONG image = ULONG(b.biWidth) * ULONG(b.biHeight) * b.biBitCount / 8;

    // FormatSize is the same 296 for every row, whatever its subtype.
    EXPECT_EQ(r.DataRange.FormatSize, 296u);
    EXPECT_EQ(r.DataRange.Flags, 0u);
    EXPECT_EQ(r.DataRange.SampleSize, image);
    EXPECT_EQ(r.DataRange.MajorFormat, kMediaTypeVideo);
    EXPECT_EQ(r.DataRange.Specifier, kFormatVideoInfo);
    // Subtype and compression agree: RGB24 with 0, the four-character codes with their code.
    const GUID& sub = r.DataRange.SubFormat;
    // Any subtype other than RGB24 or UYVY must be MJPG, so a row with a fourth subtype fails at
    // the check below.
    if (sub == kSubtypeRgb24) {
      EXPECT_EQ(b.biCompression, 0u);
    } else if (sub == kSubtypeUyvy) {
      EXPECT_EQ(b.biCompression, MakeFourCC('U', 'Y', 'V', 'Y'));
    } else {
      EXPECT_EQ(sub, kSubtypeMjpg);
      EXPECT_EQ(b.biCompression, MakeFourCC('M', 'J', 'P', 'G'));
    }
    EXPECT_EQ(r.bFixedSizeSamples, 1);
    EXPECT_EQ(r.MemoryAllocationFlags, 0u);

    EXPECT_EQ(c.guid, kFormatVideoInfo);
    EXPECT_EQ(c.VideoStandard, 0u);
    // Every size in the caps equals the bitmap size, so each range offers exactly one frame size
    // with no cropping or scaling span.
    for (const SIZE* s : {&c.InputSize, &c.MinCroppingSize, &c.MaxCroppingSize, &c.MinOutputSize,
                          &c.MaxOutputSize}) {
      EXPECT_EQ(s->cx, b.biWidth);
      EXPECT_EQ(s->cy, b.biHeight);
    }
    // Granularities and alignments are all 1, and every stretch and shrink tap count is 0.
    for (int32_t one : {c.CropGranularityX, c.CropGranularityY, c.CropAlignX, c.CropAlignY,
                        c.OutputGranularityX, c.OutputGranularityY})
      EXPECT_EQ(one, 1);
    for (int32_t zero : {c.StretchTapsX, c.StretchTapsY, c.ShrinkTapsX, c.ShrinkTapsY})
      EXPECT_EQ(zero, 0);

    const KS_VIDEOINFOHEADER& h = r.VideoInfoHeader;
    // A value-initialised RECT is all zero; memcmp compares both rectangles against it byte for
    // byte.
    const RECT empty{};
    EXPECT_EQ(memcmp(&h.rcSource, &empty, sizeof(RECT)), 0);
    EXPECT_EQ(memcmp(&h.rcTarget, &empty, sizeof(RECT)), 0);
    // The header's bit rate is the caps' top rate, narrowed to DWORD.
    EXPECT_EQ(h.dwBitRate, DWORD(c.MaxBitsPerSecond));
    EXPECT_EQ(h.dwBitErrorRate, 0u);
    EXPECT_EQ(b.biSize, 40u);
    // Heights are positive in every row, so the image-size formula above never multiplies by a
    // negative height.
    EXPECT_GT(b.biHeight, 0);
    EXPECT_EQ(b.biPlanes, 1);
    EXPECT_EQ(b.biSizeImage, image);
    EXPECT_EQ(b.biXPelsPerMeter, 11811);
    EXPECT_EQ(b.biYPelsPerMeter, 11811);
    EXPECT_EQ(b.biClrUsed, 0u);
    EXPECT_EQ(b.biClrImportant, 0u);
  }
}

// Spot-checks hand-copied rows of each subtype, including the adjacent pairs 42 and 43, and 58 and
// 59, where the subtype changes.
TEST(Catalogue, SampleRowsHoldTheirValues) {
  struct Row {
    ULONG row;
    const GUID* sub;
    LONG w, h;
    WORD bits;
    // def, min and max are the default, shortest and longest frame intervals, in the units of
    // AvgTimePerFrame.
    LONGLONG def, min, max;
    LONG minBps, maxBps;
    BOOL temporal;
    DWORD flags;
  };
  // Columns follow Row's field order; temporal and flags are compared with bTemporalCompression
  // and StreamDescriptionFlags.
  const Row rows[] = {
      {1, &kSubtypeRgb24, 3664, 2748, 24, 5000000, 1250000, 10000000000, 238160, 1933185024, 0, 0},
      {11, &kSubtypeRgb24, 2048, 1536, 24, 1428571, 476190, 10000000, 75497472, 1585446912, 0, 0},
      {13, &kSubtypeRgb24, 1920, 1080, 24, 833333, 333333, 10000000000, 48000, 1492992000, 1, 0},
      {26, &kSubtypeRgb24, 740, 576, 24, 50000, 50000, 400000, 255744000, 2045952000, 1, 2},
      {42, &kSubtypeRgb24, 256, 192, 24, 256410, 64102, 768049, 15358976, 184025088, 0, 0},
      {43, &kSubtypeUyvy, 1500, 1124, 16, 1333333, 666666, 10000000000, 25500, 404640000, 1, 2},
      {58, &kSubtypeUyvy, 320, 240, 16, 333333, 208333, 10000000000, 960, 58982400, 1, 2},
      {59, &kSubtypeMjpg, 1600, 1200, 24, 666666, 666666, 10000000000, 44800, 691200000, 1, 2},
      {65, &kSubtypeMjpg, 320, 240, 24, 333333, 333333, 10000000000, 1600, 55296000, 1, 2},
  };
  for (const Row& e : rows) {
    SCOPED_TRACE(testing::Message() << "row " << e.row);
    const KS_DATARANGE_VIDEO& r = CatalogueRange(e.row);
    EXPECT_EQ(r.DataRange.SubFormat, *e.sub);
    EXPECT_EQ(r.VideoInfoHeader.bmiHeader.biWidth, e.w);
    EXPECT_EQ(r.VideoInfoHeader.bmiHeader.biHeight, e.h);
    EXPECT_EQ(r.VideoInfoHeader.bmiHeader.biBitCount, e.bits);
    EXPECT_EQ(r.VideoInfoHeader.AvgTimePerFrame, e.def);
    EXPECT_EQ(r.ConfigCaps.MinFrameInterval, e.min);
    EXPECT_EQ(r.ConfigCaps.MaxFrameInterval, e.max);
    EXPECT_EQ(r.ConfigCaps.MinBitsPerSecond, e.minBps);
    EXPECT_EQ(r.ConfigCaps.MaxBitsPerSecond, e.maxBps);
    EXPECT_EQ(r.bTemporalCompression, e.temporal);
    EXPECT_EQ(r.StreamDescriptionFlags, e.flags);
  }
}

}  // namespace
