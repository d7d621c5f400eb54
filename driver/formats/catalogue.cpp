// The format catalogue as constant data. Every data range is a complete KS_DATARANGE_VIDEO
// built at compile time from one row of the range table; format lists point at those ranges;
// frame-rate tables start with the empty entry 0.
#include "driver/formats/catalogue.h"

#include <array>

#include "driver/formats/stream_info.h"
#include "driver/formats/negotiation.h"

namespace {

// Picks both the media subtype and biCompression in MakeRange: RGB24 rows take KS_BI_RGB with the
// named RGB24 subtype, the other two their FOURCC.
enum Subtype : UCHAR { kRgb24, kUyvy, kMjpg };

// One data range: picture, default/min/max frame interval (100-ns units), bits per second,
// temporal compression and stream description flags.
struct RangeRow {
  Subtype Sub;
  LONG Width;
  LONG Height;
  // Bits per pixel: 24 for the RGB24 and MJPG rows, 16 for UYVY; it feeds ImageSize and biBitCount
  // alike.
  WORD Bits;
  LONGLONG DefaultInterval;
  LONGLONG MinInterval;
  LONGLONG MaxInterval;
  LONG MinBitsPerSecond;
  LONG MaxBitsPerSecond;
  BOOL Temporal;
  DWORD StreamFlags;
};

// Written to both the horizontal and the vertical resolution of every range's bitmap header.
constexpr LONG kPixelsPerMetre = 11811;

// Multiplies before dividing, so 16-bit rows divide exactly: 640 x 480 x 24 / 8 = 921,600 bytes,
// 320 x 240 x 16 / 8 = 153,600.
constexpr ULONG ImageSize(const RangeRow& r) {
  return static_cast<ULONG>(uint64_t(r.Width) * uint64_t(r.Height) * r.Bits / 8);
}

// Input, cropping and output sizes are all pinned to the row's picture with granularity 1 and no
// stretch or shrink taps, so each range offers exactly one size.
constexpr KS_DATARANGE_VIDEO MakeRange(const RangeRow& r) {
  KS_DATARANGE_VIDEO v{};
  const ULONG fourcc = r.Sub == kUyvy ? kFourCCUYVY : r.Sub == kMjpg ? kFourCCMJPG : KS_BI_RGB;

  v.DataRange.FormatSize = sizeof(KS_DATARANGE_VIDEO);
  v.DataRange.Flags = 0;
  // SampleSize and biSizeImage both come from ImageSize, so a fixed-size sample holds exactly one
  // picture.
  v.DataRange.SampleSize = ImageSize(r);
  v.DataRange.MajorFormat = KSDATAFORMAT_TYPE_VIDEO;
  v.DataRange.SubFormat = r.Sub == kRgb24 ? KSDATAFORMAT_SUBTYPE_RGB24 : FourCCSubtype(fourcc);
  v.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_VIDEOINFO;

  v.bFixedSizeSamples = 1;
  v.bTemporalCompression = r.Temporal;
  v.StreamDescriptionFlags = r.StreamFlags;
  v.MemoryAllocationFlags = 0;

  KS_VIDEO_STREAM_CONFIG_CAPS& c = v.ConfigCaps;
  const SIZE size{r.Width, r.Height};
  c.guid = KSDATAFORMAT_SPECIFIER_VIDEOINFO;
  c.VideoStandard = 0;
  c.InputSize = size;
  c.MinCroppingSize = size;
  c.MaxCroppingSize = size;
  c.CropGranularityX = 1;
  c.CropGranularityY = 1;
  c.CropAlignX = 1;
  c.CropAlignY = 1;
  c.MinOutputSize = size;
  c.MaxOutputSize = size;
  c.OutputGranularityX = 1;
  c.OutputGranularityY = 1;
  c.StretchTapsX = 0;
  c.StretchTapsY = 0;
  c.ShrinkTapsX = 0;
  c.ShrinkTapsY = 0;
  // Only the minimum and maximum intervals bound the rate a client may ask for; the default
  // interval reaches only AvgTimePerFrame.
  c.MinFrameInterval = r.MinInterval;
  c.MaxFrameInterval = r.MaxInterval;
  c.MinBitsPerSecond = r.MinBitsPerSecond;
  c.MaxBitsPerSecond = r.MaxBitsPerSecond;

  KS_VIDEOINFOHEADER& h = v.VideoInfoHeader;
  // The header's bit rate takes the row's maximum bits per second, not its minimum.
  h.dwBitRate = static_cast<DWORD>(r.MaxBitsPerSecond);
  h.dwBitErrorRate = 0;
  h.AvgTimePerFrame = r.DefaultInterval;
  h.bmiHeader.biSize = sizeof(KS_BITMAPINFOHEADER);
  h.bmiHeader.biWidth = r.Width;
  h.bmiHeader.biHeight = r.Height;
  h.bmiHeader.biPlanes = 1;
  h.bmiHeader.biBitCount = r.Bits;
  h.bmiHeader.biCompression = fourcc;
  h.bmiHeader.biSizeImage = ImageSize(r);
  h.bmiHeader.biXPelsPerMeter = kPixelsPerMetre;
  h.bmiHeader.biYPelsPerMeter = kPixelsPerMetre;
  h.bmiHeader.biClrUsed = 0;
  h.bmiHeader.biClrImportant = 0;
  return v;
}

// The ranges, numbered from 1 in the comments; the lists below refer to them by number.
// clang-format off
constexpr RangeRow kRows[kDataRangeCount] = {
    {kRgb24, 3664, 2748, 24, 5000000, 1250000, 10000000000, 238160, 1933185024, 0, 0},  // 1
    {kRgb24, 3264, 2448, 24, 5000000, 1250000, 10000000000, 189312, 1534132224, 0, 0},  // 2
    {kRgb24, 2592, 1944, 24, 2857142, 1111111, 10000000000, 119232, 1088391168, 0, 0},  // 3
    {kRgb24, 3264, 1284, 24, 5000000, 1250000, 10000000000, 97920, 804667392, 0, 0},  // 4
    {kRgb24, 2360, 1770, 24, 1428571, 1111111, 10000000000, 99120, 902275200, 0, 0},  // 5
    {kRgb24, 2592, 1458, 24, 5000000, 666666, 10000000000, 88128, 1360488960, 0, 0},  // 6
    {kRgb24, 2584, 1454, 24, 1333333, 1111111, 10000000000, 87856, 811541376, 0, 0},  // 7
    {kRgb24, 2136, 1602, 24, 1333333, 1111111, 10000000000, 81168, 739124352, 0, 0},  // 8
    {kRgb24, 2592, 1320, 24, 1333333, 1111111, 10000000000, 80352, 739031040, 0, 0},  // 9
    {kRgb24, 1840, 1840, 24, 5000000, 1250000, 10000000000, 80960, 650035200, 0, 0},  // 10
    {kRgb24, 2048, 1536, 24, 1428571, 476190, 10000000, 75497472, 1585446912, 0, 0},  // 11
    {kRgb24, 916, 2748, 24, 1000000, 500000, 10000000000, 59540, 1208240640, 0, 0},  // 12
    {kRgb24, 1920, 1080, 24, 833333, 333333, 10000000000, 48000, 1492992000, 1, 0},  // 13
    {kRgb24, 1600, 1200, 24, 2000000, 322580, 10000000000, 44800, 1428480000, 0, 0},  // 14
    {kRgb24, 1440, 1080, 24, 500000, 333333, 10000000000, 36000, 1119744000, 0, 0},  // 15
    {kRgb24, 1280, 1024, 24, 666666, 238095, 10000000000, 30720, 1321205760, 0, 0},  // 16
    {kRgb24, 1296, 972, 24, 666666, 238095, 10000000000, 29808, 1269789696, 0, 0},  // 17
    {kRgb24, 1280, 960, 24, 416666, 333333, 10000000000, 29440, 884736000, 0, 0},  // 18
    {kRgb24, 1280, 720, 24, 312500, 250000, 10000000000, 21760, 884736000, 0, 0},  // 19
    {kRgb24, 1024, 768, 24, 1000000, 158730, 1996007, 94560256, 1189085184, 0, 0},  // 20
    {kRgb24, 960, 720, 24, 312500, 156250, 1996007, 83109120, 1061683200, 0, 0},  // 21
    {kRgb24, 1280, 480, 24, 333333, 166666, 10000000000, 14080, 884736000, 0, 0},  // 22
    {kRgb24, 1024, 510, 24, 666666, 166666, 1333333, 94003200, 752025600, 0, 0},  // 23
    {kRgb24, 864, 600, 24, 666666, 166666, 10000000000, 12096, 746496000, 0, 0},  // 24
    {kRgb24, 800, 600, 24, 333333, 166666, 10000000000, 11200, 691200000, 0, 0},  // 25
    {kRgb24, 740, 576, 24, 50000, 50000, 400000, 255744000, 2045952000, 1, 2},  // 26
    {kRgb24, 720, 576, 24, 400000, 400000, 400000, 248832000, 248832000, 1, 2},  // 27
    {kRgb24, 720, 480, 24, 333333, 333333, 333333, 248832000, 248832000, 1, 2},  // 28
    {kRgb24, 640, 480, 24, 333333, 80000, 10000000000, 7040, 921600000, 0, 0},  // 29
    {kRgb24, 492, 576, 24, 40000, 40000, 400000, 170035200, 1700352000, 1, 2},  // 30
    {kRgb24, 1280, 200, 24, 285714, 50000, 10000000000, 5120, 1228800000, 0, 0},  // 31
    {kRgb24, 740, 288, 24, 40000, 40000, 400000, 127872000, 1278720000, 1, 2},  // 32
    {kRgb24, 720, 288, 24, 400000, 400000, 400000, 124416000, 124416000, 1, 2},  // 33
    {kRgb24, 512, 384, 24, 333333, 166666, 1333333, 35389440, 283115520, 0, 0},  // 34
    {kRgb24, 1024, 190, 24, 256410, 64102, 768049, 60795904, 728432640, 0, 0},  // 35
    {kRgb24, 720, 240, 24, 333333, 333333, 333333, 124416000, 124416000, 1, 2},  // 36
    {kRgb24, 492, 288, 24, 40000, 40000, 400000, 85017600, 850176000, 1, 2},  // 37
    {kRgb24, 352, 288, 24, 400000, 400000, 400000, 60825600, 60825600, 1, 2},  // 38
    {kRgb24, 352, 240, 24, 333333, 333333, 333333, 60825600, 60825600, 1, 2},  // 39
    {kRgb24, 320, 240, 24, 285714, 71428, 10000000000, 1600, 258048000, 0, 0},  // 40
    {kRgb24, 320, 200, 24, 285714, 71428, 10000000000, 1280, 215040000, 0, 0},  // 41
    {kRgb24, 256, 192, 24, 256410, 64102, 768049, 15358976, 184025088, 0, 0},  // 42
    {kUyvy, 1500, 1124, 16, 1333333, 666666, 10000000000, 25500, 404640000, 1, 2},  // 43
    {kUyvy, 1600, 900, 16, 1333333, 666666, 10000000000, 22400, 345600000, 1, 2},  // 44
    {kUyvy, 1280, 1024, 16, 10000000, 666666, 10000000, 20971520, 314572800, 1, 2},  // 45
    {kUyvy, 1280, 1024, 16, 666666, 500000, 10000000000, 20480, 419430400, 1, 2},  // 46
    {kUyvy, 1280, 720, 16, 666666, 500000, 10000000000, 14080, 294912000, 1, 2},  // 47
    {kUyvy, 864, 625, 16, 400000, 400000, 400000, 216000000, 216000000, 1, 2},  // 48
    {kUyvy, 800, 600, 16, 333333, 208333, 100000000, 768000, 368640000, 1, 2},  // 49
    {kUyvy, 720, 576, 16, 400000, 400000, 400000, 165888000, 165888000, 1, 2},  // 50
    {kUyvy, 720, 480, 16, 333333, 333333, 333333, 165888000, 165888000, 1, 2},  // 51
    {kUyvy, 640, 480, 16, 10000000, 166666, 10000000, 4915200, 294912000, 1, 2},  // 52
    {kUyvy, 640, 480, 16, 333333, 208333, 10000000000, 4480, 235929600, 1, 2},  // 53
    {kUyvy, 720, 288, 16, 400000, 400000, 400000, 82944000, 82944000, 1, 2},  // 54
    {kUyvy, 720, 240, 16, 333333, 333333, 333333, 82944000, 82944000, 1, 2},  // 55
    {kUyvy, 352, 288, 16, 400000, 400000, 400000, 40550400, 40550400, 1, 2},  // 56
    {kUyvy, 352, 240, 16, 333333, 333333, 333333, 40550400, 40550400, 1, 2},  // 57
    {kUyvy, 320, 240, 16, 333333, 208333, 10000000000, 960, 58982400, 1, 2},  // 58
    {kMjpg, 1600, 1200, 24, 666666, 666666, 10000000000, 44800, 691200000, 1, 2},  // 59
    {kMjpg, 1600, 900, 24, 666666, 666666, 10000000000, 33600, 518400000, 1, 2},  // 60
    {kMjpg, 1280, 1024, 24, 500000, 500000, 10000000000, 30720, 629145600, 1, 2},  // 61
    {kMjpg, 1280, 720, 24, 1000000, 500000, 10000000000, 21760, 442368000, 1, 2},  // 62
    {kMjpg, 800, 600, 24, 333333, 333333, 10000000000, 11200, 345600000, 1, 2},  // 63
    {kMjpg, 640, 480, 24, 333333, 333333, 10000000000, 7040, 221184000, 1, 2},  // 64
    {kMjpg, 320, 240, 24, 333333, 333333, 10000000000, 1600, 55296000, 1, 2},  // 65
};
// clang-format on

// The bitmap row stride rule and the plain product agree for every row, so the image size the
// intersection computes equals the range's.
constexpr bool StrideRuleMatches() {
  // Checked for every row at build time. A bitmap row is padded to a multiple of 4 bytes, so the
  // check fails when width times bytes per pixel is not already such a multiple. For row 30 (492
  // wide, 24 bits), (11808 + 31) / 32 * 4 = 1476 = 492 x 3.
  for (const RangeRow& r : kRows) {
    const uint64_t stride = (uint64_t(r.Bits) * uint64_t(r.Width) + 31) / 32 * 4;
    if (stride * uint64_t(r.Height) != ImageSize(r)) return false;
  }
  return true;
}
// A row whose width breaks the stride rule stops the build here.
static_assert(StrideRuleMatches());

// Expands kRows with one MakeRange per index so the whole array is a constant expression;
// kRanges[i] is the range numbered i + 1.
template <size_t... I>
constexpr std::array<KS_DATARANGE_VIDEO, sizeof...(I)> MakeRanges(std::index_sequence<I...>) {
  return {MakeRange(kRows[I])...};
}
constexpr std::array<KS_DATARANGE_VIDEO, kDataRangeCount> kRanges =
    MakeRanges(std::make_index_sequence<kDataRangeCount>());

// ---- Format lists ---------------------------------------------------------------------------

template <size_t N>
struct RowList {
  // Rows keeps the 1-based row numbers so EntriesNeeded can spot repeats; Formats holds the
  // matching DataRange pointers.
  std::array<UCHAR, N> Rows;
  std::array<const KSDATAFORMAT*, N> Formats;

  // The returned list points into this object's own array, so the RowList must outlive it; every
  // list here is a namespace-scope constant.
  constexpr FormatList List() const { return {Formats.data(), static_cast<ULONG>(N)}; }
};

template <size_t N>
constexpr RowList<N> MakeList(const UCHAR (&rows)[N]) {
  RowList<N> list{};
  for (size_t i = 0; i < N; ++i) {
    list.Rows[i] = rows[i];
    // Row numbers start at 1, hence the -1; each pointer aims at the DataRange header embedded at
    // the start of a range in kRanges.
    list.Formats[i] = &kRanges[rows[i] - 1].DataRange;
  }
  return list;
}

// Fourteen positions in two halves of seven, UYVY rows then RGB24 rows. Row 50 sits at positions 0
// and 6, row 27 at 7 and 13; EntriesNeeded counts only the first occurrence of each.
constexpr auto kList1 = MakeList({50, 54, 56, 51, 55, 57, 50, 27, 33, 38, 28, 36, 39, 27});
constexpr auto kList2 = MakeList({41, 29});
constexpr auto kList3 = MakeList({29, 40, 16});  // models 3 and 8
constexpr auto kList4 = MakeList({14, 25});
constexpr auto kList5 = MakeList({11, 20, 23, 34, 35, 42});  // models 5 and 6
// The two lists differ only in their first two rows, so both fit kT9 with the same layout.
constexpr auto kList9Os13 = MakeList({8, 9, 18, 22, 29, 31, 41});
constexpr auto kList9Os02 = MakeList({3, 7, 18, 22, 29, 31, 41});
// The three lists differ only at positions 1 and 2; all share kT10.
constexpr auto kList10Os3 = MakeList({19, 6, 5, 8, 13, 17, 24});
constexpr auto kList10Os1 = MakeList({19, 7, 9, 8, 13, 17, 24});
constexpr auto kList10Os02 = MakeList({19, 3, 7, 8, 13, 17, 24});
constexpr auto kList13 = MakeList({11, 14, 16, 20, 25, 29, 13, 19});
// Two halves, UYVY then MJPG, paired by position.
constexpr auto kList14 = MakeList({49, 58, 53, 47, 46, 44, 43, 63, 65, 64, 62, 61, 60, 59, 63});
// The three lists for these models differ only in their first two rows and share kT15.
constexpr auto kList15Os3 = MakeList({8, 7, 11, 14, 16, 20, 25, 29, 13, 19});  // 15, 22, 23
constexpr auto kList15Os1 = MakeList({3, 7, 11, 14, 16, 20, 25, 29, 13, 19});
constexpr auto kList15Os02 = MakeList({3, 10, 11, 14, 16, 20, 25, 29, 13, 19});
constexpr auto kList18 = MakeList({45, 52, 16, 29});
constexpr auto kList19 = MakeList({1, 12});
constexpr auto kList20 = MakeList({16});
// The two lists differ only at positions 1 and 2 and share kT21.
constexpr auto kList21Os3 = MakeList({25, 4, 5, 11, 14, 16, 20, 29, 13, 19});
constexpr auto kList21Os012 = MakeList({25, 2, 3, 11, 14, 16, 20, 29, 13, 19});
// Row 29 appears at positions 0 and 5; the repeat adds no frame-rate entries.
constexpr auto kList24 = MakeList({29, 18, 19, 21, 25, 29});
// Mixes two RGB24 rows with the UYVY row 48 in a single one-group list.
constexpr auto kList26 = MakeList({41, 29, 48});
constexpr auto kList27 = MakeList({29, 13, 15, 18, 19, 25, 29});
constexpr auto kListBridge17 = MakeList({30, 37});     // 492-pixel fields
constexpr auto kListBridgeOther = MakeList({26, 32});  // 740-pixel fields

// ---- Frame-rate tables ----------------------------------------------------------------------

template <size_t N>
constexpr std::array<FrameRateEntry, N + 1> MakeTable(const LONGLONG (&intervals)[N]) {
  // N intervals give N + 1 entries; entry 0 stays value-initialized with AlternateSetting 0 and
  // FrameInterval 0.
  std::array<FrameRateEntry, N + 1> table{};  // entry 0 stays empty
  // Every entry built here has AlternateSetting 0; only the interval comes from the list.
  for (size_t i = 0; i < N; ++i) table[i + 1] = FrameRateEntry{0, intervals[i]};
  return table;
}

// T1
constexpr auto kT1 = MakeTable<12>({
    400000, 400000,  // k=0
    400000, 400000,  // k=1
    400000, 400000,  // k=2
    333333, 333333,  // k=3
    333333, 333333,  // k=4
    333333, 333333,  // k=5
});
// T2
constexpr auto kT2 = MakeTable<4>({
    333333, 666666,  // k=0
    333333, 666666,  // k=1
});
// T3
constexpr auto kT3 = MakeTable<12>({
    666666, 333333, 166666,    // k=0
    666666, 333333, 166666,    // k=1
    2659574, 1333333, 666666,  // k=2
    2659574, 1333333, 666666,  // k=3
});
// T4
constexpr auto kT4 = MakeTable<6>({
    8000000, 4000000, 2000000,  // k=0
    1000000, 2000000, 1000000,  // k=1
});
// T5
constexpr auto kT5 = MakeTable<24>({
    5988023, 4504504, 2994011, 1497005,  // k=0
    1996805, 1497005, 1000000, 500000,   // k=1
    1333333, 1000000, 666666,  333333,   // k=2
    1333333, 1000000, 666666,  333333,   // k=3
    768285,  384615,  256410,  128205,   // k=4
    768285,  384615,  256410,  128205,   // k=5
});
// T9
constexpr auto kT9 = MakeTable<28>({
    14925373, 10000000, 5000000, 2500000,  // k=0
    14925373, 10000000, 5000000, 2500000,  // k=1
    4000000,  2666666,  1333333, 666666,   // k=2
    2000000,  1333333,  666666,  333333,   // k=3
    2000000,  1333333,  666666,  333333,   // k=4
    856164,   571102,   333333,  142857,   // k=5
    856164,   571102,   333333,  142857,   // k=6
});
// T10
constexpr auto kT10 = MakeTable<28>({
    3478260,  1739130, 869565,  434782,   // k=0
    10660980, 5333333, 2666666, 1333333,  // k=1
    10660980, 5333333, 2666666, 1333333,  // k=2
    10660980, 5333333, 2666666, 1333333,  // k=3
    8000000,  4000000, 2000000, 1000000,  // k=4
    3478260,  1739130, 869565,  434782,   // k=5
    2666666,  1333333, 666666,  333333,   // k=6
});
// TB
constexpr auto kTB = MakeTable<4>({
    400000, 100000,  // k=0
    400000, 100000,  // k=1
});
// T13
constexpr auto kT13 = MakeTable<32>({
    6666666, 3333333, 1666666, 833333,  // k=0
    4000000, 2000000, 1000000, 500000,  // k=1
    2962962, 1481481, 740740,  370370,  // k=2
    1860465, 930232,  465116,  232558,  // k=3
    1230769, 615384,  307692,  153846,  // k=4
    860215,  430107,  215053,  107526,  // k=5
    4444444, 2222222, 1111111, 555555,  // k=6
    2051282, 1025641, 512820,  256410,  // k=7
});
// T15
constexpr auto kT15 = MakeTable<40>({
    7490636, 3745318, 1872659, 936329,  // k=0
    7262164, 3629764, 1814882, 907770,  // k=1
    6531678, 3278688, 1632653, 816326,  // k=2
    4344048, 2171552, 1085776, 542888,  // k=3
    3181673, 1590583, 795228,  397614,  // k=4
    2900232, 1449905, 724900,  362450,  // k=5
    2043735, 1021763, 510855,  255427,  // k=6
    2500000, 1250000, 625000,  312500,  // k=7
    4444444, 2222222, 1111111, 555555,  // k=8
    2931691, 1465845, 732869,  366434,  // k=9
});
// T20
constexpr auto kT20 = MakeTable<4>({
    1333333, 1000000, 666666, 333333,  // k=0
});
// T14
constexpr auto kT14 = MakeTable<28>({
    1333333, 1000000, 666666,  333333,  // k=0
    1333333, 1000000, 666666,  333333,  // k=1
    1333333, 1000000, 666666,  333333,  // k=2
    2000000, 1333333, 1000000, 666666,  // k=3
    2000000, 1333333, 1000000, 666666,  // k=4
    2000000, 1333333, 1000000, 666666,  // k=5
    2000000, 1333333, 1000000, 666666,  // k=6
});
// T24
constexpr auto kT24 = MakeTable<30>({
    666666,  500000,  416666,  333333, 208333, 166666,  // k=0
    1600000, 1200480, 1000000, 800000, 500000, 400000,  // k=1
    1250000, 937470,  781250,  625000, 390625, 312500,  // k=2
    1000000, 750018,  625000,  500000, 312500, 250000,  // k=3
    666666,  500000,  416666,  333333, 208333, 166666,  // k=4
});
// T19
constexpr auto kT19 = MakeTable<8>({
    11428571, 5714285, 2857142, 1428571,  // k=0
    11428571, 5714285, 2857142, 1428571,  // k=1
});
// T21
constexpr auto kT21 = MakeTable<40>({
    2490039,  1245019,  622820,  310945,   // k=0
    24213075, 12121212, 6060606, 3030303,  // k=1
    16000000, 8888888,  4000000, 2000000,  // k=2
    8333333,  4166666,  2087682, 1044932,  // k=3
    4694835,  2347417,  1172332, 587130,   // k=4
    3558718,  1779359,  888888,  444444,   // k=5
    2506265,  1253132,  626566,  313283,   // k=6
    1739130,  869565,   432900,  216403,   // k=7
    6666666,  3333333,  1666666, 763358,   // k=8
    2512562,  1256281,  628140,  314070,   // k=9
});
// T27
constexpr auto kT27 = MakeTable<24>({
    1000000, 500000, 333333, 192307,  // k=0
    1250000, 952380, 909090, 833333,  // k=1
    1000000, 833333, 625000, 500000,  // k=2
    1000000, 666666, 500000, 416666,  // k=3
    1000000, 500000, 400000, 312500,  // k=4
    1000000, 500000, 333333, 200000,  // k=5
});

// ---- Catalogue entries ----------------------------------------------------------------------

constexpr ULONG FormatIndex(ULONG position, ULONG listLength, ULONG groups) {
  // With two groups the second half folds onto the first, so paired formats share frame-rate
  // entries. For kList14 (15 positions, half 7), position 9 maps to 2. An odd length leaves the
  // second half one position longer. With one group, or within the first half, the position is
  // unchanged.
  const ULONG half = listLength / 2;
  return groups == 2 && position >= half ? position - half : position;
}

// The entries a list needs: every position the intersection can return (the first occurrence of
// each row) must own a whole run of entries inside the table.
template <size_t N>
constexpr size_t EntriesNeeded(const RowList<N>& list, ULONG stride, ULONG groups) {
  // Starts at 1 for the empty entry 0, so an empty list needs exactly one entry.
  size_t need = 1;
  for (size_t i = 0; i < N; ++i) {
    bool repeat = false;
    // Scans every earlier position for the same row; this runs only at compile time.
    for (size_t j = 0; j < i; ++j) repeat = repeat || list.Rows[j] == list.Rows[i];
    if (repeat) continue;
    // One past the last entry of this format's run. Format k owns entries (stride - 1) * k + 1
    // through (stride - 1) * (k + 1). For kList1 at stride 3 with two groups, position 12 folds to
    // 5, giving 2 x 6 + 1 = 13, kT1's size.
    const size_t end = (stride - 1) * (FormatIndex(ULONG(i), ULONG(N), groups) + 1) + 1;
    if (end > need) need = end;
  }
  return need;
}

template <size_t N, size_t T>
constexpr bool Fits(const RowList<N>& list, ULONG stride, ULONG groups,
                    const std::array<FrameRateEntry, T>&) {
  // Lets a list share a longer table: the stride must leave at least one entry per format, the
  // table after entry 0 must split into whole runs, and the list's need must fit. kList26 on kT1
  // passes: 12 % 2 == 0 and 7 <= 13.
  return stride >= 2 && (T - 1) % (stride - 1) == 0 && EntriesNeeded(list, stride, groups) <= T;
}

// Each table is exactly as long as the longest list that uses it needs.
static_assert(kT1.size() == EntriesNeeded(kList1, 3, 2) && Fits(kList26, 3, 1, kT1));
// Two formats at stride 3 need 2 x 2 + 1 = 5 entries, kT2's four intervals plus entry 0.
static_assert(kT2.size() == EntriesNeeded(kList2, 3, 1));
// Sized for kList18's four formats (3 x 4 + 1 = 13 entries); kList3's three formats need only 10
// and share it.
static_assert(kT3.size() == EntriesNeeded(kList18, 4, 1) && Fits(kList3, 4, 1, kT3));
// Also pins kT4 at 7 entries: two formats at stride 4 need 3 x 2 + 1.
static_assert(kT4.size() == 7 && kT4.size() == EntriesNeeded(kList4, 4, 1));
static_assert(kT5.size() == EntriesNeeded(kList5, 5, 1));
static_assert(kT9.size() == EntriesNeeded(kList9Os13, 5, 1) &&
              kT9.size() == EntriesNeeded(kList9Os02, 5, 1));
static_assert(kT10.size() == EntriesNeeded(kList10Os3, 5, 1) &&
              kT10.size() == EntriesNeeded(kList10Os1, 5, 1) &&
              kT10.size() == EntriesNeeded(kList10Os02, 5, 1));
static_assert(kT13.size() == EntriesNeeded(kList13, 5, 1));
// kList14 folds to positions 0 to 7. Position 14 repeats row 63, so the largest counted index is
// 6, and 4 x 7 + 1 = 29 entries.
static_assert(kT14.size() == EntriesNeeded(kList14, 5, 2));
static_assert(kT15.size() == EntriesNeeded(kList15Os3, 5, 1) &&
              kT15.size() == EntriesNeeded(kList15Os1, 5, 1) &&
              kT15.size() == EntriesNeeded(kList15Os02, 5, 1));
static_assert(kT19.size() == EntriesNeeded(kList19, 5, 1));
static_assert(kT20.size() == EntriesNeeded(kList20, 5, 1));
static_assert(kT21.size() == EntriesNeeded(kList21Os3, 5, 1) &&
              kT21.size() == EntriesNeeded(kList21Os012, 5, 1));
// The repeated row 29 at position 5 is skipped, so five formats at stride 7 need 6 x 5 + 1 = 31
// entries.
static_assert(kT24.size() == EntriesNeeded(kList24, 7, 1));
static_assert(kT27.size() == EntriesNeeded(kList27, 5, 1));
// Each bridge list has two formats at stride 3, needing the 5 entries of kTB.
static_assert(kTB.size() == EntriesNeeded(kListBridge17, 3, 1) &&
              kTB.size() == EntriesNeeded(kListBridgeOther, 3, 1));

// The table length comes from the array type, so FrameRateTableLength always matches the table it
// points at.
template <size_t T>
constexpr CatalogueEntry Entry(FormatList os0, FormatList os1, FormatList os2, FormatList os3,
                               USHORT stride, USHORT groups,
                               const std::array<FrameRateEntry, T>& table) {
  return {{os0, os1, os2, os3}, stride, groups, table.data(), static_cast<USHORT>(T)};
}

// Gives one list to all four OS classes.
template <size_t N, size_t T>
constexpr CatalogueEntry Entry(const RowList<N>& list, USHORT stride, USHORT groups,
                               const std::array<FrameRateEntry, T>& table) {
  return Entry(list.List(), list.List(), list.List(), list.List(), stride, groups, table);
}

// Named on their own because BridgeFamilyCatalogue returns them directly as well as through
// kCatalogue.
constexpr CatalogueEntry kBridge17 = Entry(kListBridge17, 3, 1, kTB);
constexpr CatalogueEntry kBridgeOther = Entry(kListBridgeOther, 3, 1, kTB);

// Indexed by CatalogueId; a model's row (device/models.h) names its entry. Models only the bridge
// identifier family reaches take the family's entry (17 the 492-pixel list, the others the
// 740-pixel one) so that every model number has one.
constexpr CatalogueEntry kCatalogue[] = {
    kBridgeOther,              // kBridgeOther
    kBridge17,                 // kBridge17
    Entry(kList1, 3, 2, kT1),  // kDecoder: UYVY and RGB24 halves
    Entry(kList2, 3, 1, kT2),  // kSensor44
    Entry(kList3, 4, 1, kT3),  // kSensor96
    Entry(kList4, 4, 1, kT4),  // kSensor9641
    Entry(kList5, 5, 1, kT5),  // kSensor36
    Entry(kList9Os02.List(), kList9Os13.List(), kList9Os02.List(), kList9Os13.List(), 5, 1,
          kT9),  // kSensor5611
    Entry(kList10Os02.List(), kList10Os1.List(), kList10Os02.List(), kList10Os3.List(), 5, 1,
          kT10),                 // kSensor5620
    Entry(kList13, 5, 1, kT13),  // kSensor1621
    Entry(kList14, 5, 2, kT14),  // kSensor1519: UYVY and MJPG halves
    Entry(kList15Os02.List(), kList15Os1.List(), kList15Os02.List(), kList15Os3.List(), 5, 1,
          kT15),                 // kSensor1801
    Entry(kList18, 4, 1, kT3),   // kSensor3130
    Entry(kList19, 5, 1, kT19),  // kSensor2C01: one list whatever the OS
    Entry(kList20, 5, 1, kT20),  // kSensor129E
    Entry(kList21Os012.List(), kList21Os012.List(), kList21Os012.List(), kList21Os3.List(), 5, 1,
          kT21),                 // kSensor8810
    Entry(kList24, 7, 1, kT24),  // kSensor2400
    Entry(kList26, 3, 1, kT1),   // kSensor5146
    Entry(kList27, 5, 1, kT27),  // kSensor2710
};
// Keeps kCatalogue in step with CatalogueId, so Index of any id other than kCount stays inside the
// array.
static_assert(std::size(kCatalogue) == Index(CatalogueId::kCount));

}  // namespace

// Model numbers of kModelCount or more get kUnknownModel's row, whose entry is the 740-pixel
// bridge list.
const CatalogueEntry& ModelCatalogue(ULONG model) {
  return kCatalogue[Index(ModelOf(model).Catalogue)];
}

// Only identifier 17 selects the 492-pixel fields; every other identifier, known or not, gets the
// 740-pixel list.
const CatalogueEntry& BridgeFamilyCatalogue(ULONG identifier) {
  return identifier == kModelCcd492 ? kBridge17 : kBridgeOther;
}

// Rows are numbered from 1; row 0 or any row past kDataRangeCount returns row 1 instead of reading
// outside kRanges.
const KS_DATARANGE_VIDEO& CatalogueRange(ULONG row) {
  return kRanges[row >= 1 && row <= kDataRangeCount ? row - 1 : 0];
}

// The stride, group count and table are copied together with the formats, so later frame-rate
// lookups use the same entry's layout as the offered list.
VOID StoreCatalogueEntry(CamDeviceContext* ctx, const CatalogueEntry& entry, ULONG osClass) {
  // An OS class of 4 or more falls back to list 0.
  const FormatList& list = entry.Lists[osClass < 4 ? osClass : 0];
  SetStreamFormats(ctx, list.Formats, list.Count);
  ctx->FrameRateStride = entry.FrameRateStride;
  ctx->FormatGroups = entry.FormatGroups;
  ctx->FrameRateTable = entry.FrameRateTable;
  ctx->FrameRateTableLength = entry.FrameRateTableLength;
}

ULONG FrameRateBaseOf(ULONG position, ULONG listLength, ULONG stride, ULONG groups) {
  // First frame-rate entry of the format at position: stride 5, one group, position 3 gives 4 x 3
  // + 1 = 13.
  return (stride - 1) * FormatIndex(position, listLength, groups) + 1;
}

const KSDATAFORMAT* const* DefaultFormatList(ULONG* count) {
  // Always model 9's lists, whatever the context; % 4 keeps the OS class inside the four lists.
  const FormatList& list = ModelCatalogue(kModelSensor5611).Lists[QueryOsClass() % 4];
  *count = list.Count;
  return list.Formats;
}
