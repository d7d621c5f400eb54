#include "driver/formats/negotiation.h"

#include <cstring>

#include "driver/formats/catalogue.h"
#include "driver/frames/pixel.h"

namespace {

constexpr ULONG kDataFormatHeaderSize = sizeof(KSDATAFORMAT);                           // 64
constexpr ULONG kVideoInfoFixedSize = offsetof(KS_VIDEOINFOHEADER, bmiHeader);          // 48
constexpr ULONG kRangeVideoInfoOffset = offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader);  // 208

using vidrel::Magnitude;

const KS_DATARANGE_VIDEO* RangeOf(const KSDATAFORMAT* format) {
  return reinterpret_cast<const KS_DATARANGE_VIDEO*>(format);
}

bool SameIdentifiers(const KSDATAFORMAT& a, const KSDATAFORMAT& b) {
  return a.MajorFormat == b.MajorFormat && a.SubFormat == b.SubFormat &&
         a.Specifier == b.Specifier && a.Specifier == KSDATAFORMAT_SPECIFIER_VIDEOINFO;
}

// The caller's range against one of ours. Default interval, bit rate, flags, sample size and
// pixels per metre are the caller's to choose and are not compared.
bool RangeMatches(const KS_DATARANGE_VIDEO& caller, const KS_DATARANGE_VIDEO& row) {
  const KS_BITMAPINFOHEADER& c = caller.VideoInfoHeader.bmiHeader;
  const KS_BITMAPINFOHEADER& r = row.VideoInfoHeader.bmiHeader;
  return caller.DataRange.FormatSize == row.DataRange.FormatSize &&
         SameIdentifiers(caller.DataRange, row.DataRange) &&
         caller.bFixedSizeSamples == row.bFixedSizeSamples &&
         caller.bTemporalCompression == row.bTemporalCompression &&
         caller.StreamDescriptionFlags == row.StreamDescriptionFlags &&
         caller.MemoryAllocationFlags == row.MemoryAllocationFlags &&
         memcmp(&caller.ConfigCaps, &row.ConfigCaps, sizeof(row.ConfigCaps)) == 0 &&
         Magnitude(c.biWidth) == Magnitude(r.biWidth) &&
         Magnitude(c.biHeight) == Magnitude(r.biHeight) && c.biBitCount == r.biBitCount &&
         c.biCompression == r.biCompression;
}

// Bytes of one bitmap row, padded to 32 bits, times the rows.
uint64_t StrideImageSize(const KS_BITMAPINFOHEADER& b) {
  return (uint64_t{b.biBitCount} * Magnitude(b.biWidth) + 31) / 32 * 4 * Magnitude(b.biHeight);
}

}  // namespace

NTSTATUS IntersectDataRange(CamDeviceContext* ctx, PHW_STREAM_REQUEST_BLOCK srb) {
  const STREAM_DATA_INTERSECT_INFO* info = srb->CommandData.IntersectInfo;
  if (info == nullptr || info->StreamNumber >= 2 || info->DataRange == nullptr)
    return STATUS_INVALID_PARAMETER;

  // Every range of ours is a whole KS_DATARANGE_VIDEO, so a caller's range of another size
  // matches nothing and is read no further than its size field.
  const KSDATARANGE* callerRange = info->DataRange;
  if (callerRange->FormatSize != sizeof(KS_DATARANGE_VIDEO)) return STATUS_NOT_FOUND;
  KS_DATARANGE_VIDEO caller;
  memcpy(&caller, callerRange, sizeof(caller));

  const HW_STREAM_INFORMATION& pin = ctx->StreamInfo[info->StreamNumber];
  const ULONG count = pin.StreamFormatsArray != nullptr ? pin.NumberOfFormatArrayEntries : 0;
  ULONG position = 0;
  const KS_DATARANGE_VIDEO* row = nullptr;
  for (; position < count; ++position) {
    const KS_DATARANGE_VIDEO* candidate = RangeOf(pin.StreamFormatsArray[position]);
    if (RangeMatches(caller, *candidate)) {
      row = candidate;
      break;
    }
  }
  if (row == nullptr) return STATUS_NOT_FOUND;

  // The format we answer is the caller's data-format part and its video-info header. A bitmap
  // header shorter than the published one would leave the image size we write outside it.
  const ULONG bitmapSize = caller.VideoInfoHeader.bmiHeader.biSize;
  if (bitmapSize < sizeof(KS_BITMAPINFOHEADER) || bitmapSize > ULONG(~0u) - kVideoInfoFixedSize)
    return STATUS_INVALID_PARAMETER;
  const ULONG videoInfoSize = kVideoInfoFixedSize + bitmapSize;
  if (videoInfoSize > ULONG(~0u) - kDataFormatHeaderSize) return STATUS_INVALID_PARAMETER;
  const ULONG formatSize = kDataFormatHeaderSize + videoInfoSize;
  if (uint64_t{caller.DataRange.FormatSize} < uint64_t{kRangeVideoInfoOffset} + videoInfoSize)
    return STATUS_INVALID_PARAMETER;

  if (info->SizeOfDataFormatBuffer == 0) {
    srb->ActualBytesTransferred = formatSize;
    return STATUS_BUFFER_OVERFLOW;
  }
  if (info->SizeOfDataFormatBuffer < formatSize) return STATUS_BUFFER_TOO_SMALL;
  if (info->DataFormatBuffer == nullptr) return STATUS_INVALID_PARAMETER;

  // The range ends with the video-info header, so the two checks above pin it to its published
  // size and the answer is exactly one KS_DATAFORMAT_VIDEOINFOHEADER.
  static_assert(sizeof(KS_DATARANGE_VIDEO) - offsetof(KS_DATARANGE_VIDEO, VideoInfoHeader) ==
                sizeof(KS_VIDEOINFOHEADER));
  KS_DATAFORMAT_VIDEOINFOHEADER out;
  memcpy(&out.DataFormat, &caller.DataRange, sizeof(out.DataFormat));
  out.DataFormat.FormatSize = formatSize;
  memcpy(&out.VideoInfoHeader, &caller.VideoInfoHeader, videoInfoSize);

  KS_VIDEOINFOHEADER& header = out.VideoInfoHeader;
  const ULONG imageSize = static_cast<ULONG>(StrideImageSize(header.bmiHeader));
  out.DataFormat.SampleSize = imageSize;
  header.bmiHeader.biSizeImage = imageSize;

  const KS_VIDEO_STREAM_CONFIG_CAPS& caps = row->ConfigCaps;
  if (header.AvgTimePerFrame > caps.MaxFrameInterval) {
    header.AvgTimePerFrame = caps.MaxFrameInterval;
    header.dwBitRate = static_cast<DWORD>(caps.MinBitsPerSecond);
  }
  if (header.AvgTimePerFrame < caps.MinFrameInterval) {
    header.AvgTimePerFrame = caps.MinFrameInterval;
    header.dwBitRate = static_cast<DWORD>(caps.MaxBitsPerSecond);
  }

  memcpy(info->DataFormatBuffer, &out, formatSize);
  srb->ActualBytesTransferred = formatSize;
  ctx->FrameRateBase = FrameRateBaseOf(position, count, ctx->FrameRateStride, ctx->FormatGroups);
  return STATUS_SUCCESS;
}

bool CheckVideoFormat(const CamDeviceContext* ctx, const KS_DATAFORMAT_VIDEOINFOHEADER* format,
                      ULONG streamNumber) {
  if (format == nullptr || streamNumber >= 2) return false;
  const KSDATAFORMAT& data = format->DataFormat;
  const HW_STREAM_INFORMATION& pin = ctx->StreamInfo[streamNumber];
  const ULONG count = pin.StreamFormatsArray != nullptr ? pin.NumberOfFormatArrayEntries : 0;

  bool sizeChecked = false;
  for (ULONG i = 0; i < count; ++i) {
    const KS_DATARANGE_VIDEO& row = *RangeOf(pin.StreamFormatsArray[i]);
    if (!SameIdentifiers(data, row.DataRange)) continue;
    // The video-info part is read only once the format has shown it holds one.
    if (!sizeChecked) {
      if (data.FormatSize < sizeof(KS_DATAFORMAT_VIDEOINFOHEADER)) return false;
      const uint64_t needed = uint64_t{kDataFormatHeaderSize} + kVideoInfoFixedSize +
                              format->VideoInfoHeader.bmiHeader.biSize;
      if (needed > data.FormatSize) return false;
      sizeChecked = true;
    }
    const KS_BITMAPINFOHEADER& b = format->VideoInfoHeader.bmiHeader;
    const KS_BITMAPINFOHEADER& r = row.VideoInfoHeader.bmiHeader;
    if (Magnitude(b.biWidth) == Magnitude(r.biWidth) &&
        Magnitude(b.biHeight) == Magnitude(r.biHeight) && b.biSizeImage == r.biSizeImage &&
        b.biSizeImage <= data.SampleSize)
      return true;
  }
  return false;
}
