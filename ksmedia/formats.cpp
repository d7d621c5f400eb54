/*
 * Turns a capture pin's data ranges into Format records and copies frames out of driver buffers.
 * ReadFormats keeps ranges whose pixel layout PixelOf recognises and derives size, stride and row
 * order from the bitmap header. For each kept range it runs a data intersection so that
 * FrameIntervals reads the intervals the driver lists for it, and RateOf turns those 100-ns
 * intervals into fractions. OpenFormat repeats the intersection at a chosen interval and opens the
 * pin. CopyPicture copies each frame top-down, cutting MJPG buffers with JpegLength and using
 * streaming stores for large pictures.
 */
#include "ksmedia/formats.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ksmedia {

namespace {

// Packs the characters little-endian, the first in the low byte, as a biCompression code holds
// them.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
         uint32_t(uint8_t(d)) << 24;
}

// The pixel layout of a bitmap header; false for layouts no framework here names.
bool PixelOf(const KS_BITMAPINFOHEADER& b, Pixel& out) {
  switch (b.biCompression) {
    // biCompression 0 is uncompressed RGB; only the 24-bit kind is accepted.
    case 0:
      if (b.biBitCount != 24) return false;
      out = Pixel::kBgr;
      return true;
    case FourCC('U', 'Y', 'V', 'Y'):
      out = Pixel::kUyvy;
      return b.biBitCount == 16;
    case FourCC('Y', 'U', 'Y', '2'):
      out = Pixel::kYuy2;
      return b.biBitCount == 16;
    case FourCC('Y', '8', '0', '0'):
    case FourCC('G', 'R', 'E', 'Y'):
      out = Pixel::kGrey;
      return b.biBitCount == 8;
    case FourCC('M', 'J', 'P', 'G'):
      out = Pixel::kMjpg;
      // MJPG has no fixed bit count to check.
      return true;
    default:
      return false;
  }
}

// A picture this large leaves the cache on its way anyway: its copy writes around the cache
// (streaming stores), which spares the reads that ordinary stores make of every line they fill.
constexpr size_t kStreamingCopyBytes = 1 << 20;

void StreamingCopy(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(__SSE2__)
  size_t i = 0;
  // Up to the first 16-byte boundary of the destination as it is, then whole vectors.
  const size_t head = std::min(n, (16 - (reinterpret_cast<uintptr_t>(dst) & 15)) & 15);
  memcpy(dst, src, head);
  // _mm_stream_si128 needs a 16-byte-aligned destination, which the head copy ensured; the source
  // is loaded unaligned.
  for (i = head; i + 64 <= n; i += 64) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 16));
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 32));
    const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + 48));
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i), a);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 16), b);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 32), c);
    _mm_stream_si128(reinterpret_cast<__m128i*>(dst + i + 48), d);
  }
  // The tail of fewer than 64 bytes.
  memcpy(dst + i, src + i, n - i);
#else
  memcpy(dst, src, n);
#endif
}

// The interval the driver runs when asked for `asked`: the fastest of `intervals` that is not
// faster, compared without the low four bits as the driver compares them.
int64_t IntervalRun(const std::vector<int64_t>& intervals, int64_t asked) {
  // For example, asked 333330 and listed 333333 both mask to 333328, so 333333 counts as not
  // faster; of all that qualify the smallest is kept, and 0 is returned when every listed interval
  // is faster.
  constexpr int64_t kMask = ~int64_t{0xF};
  int64_t best = 0;
  for (const int64_t i : intervals)
    if (i > 0 && (i & kMask) >= (asked & kMask) && (best == 0 || i < best)) best = i;
  return best;
}

}  // namespace

Rate RateOf(int64_t interval) {
  Rate rate;
  rate.interval = interval;
  // A non-positive interval gives 0/1.
  if (interval <= 0) return rate;
  const double fps = 1e7 / static_cast<double>(interval);
  // Denominators are tried from 1 upward, so the smallest one within 1/10000 wins: 333333 gives
  // 30.00003 fps, matched by 30/1, and 952380 gives about 10.500011, first matched at 21/2.
  for (int den = 1; den <= 1001; ++den) {
    const double num = std::round(fps * den);
    if (num >= 1 && std::fabs(num / den - fps) <= fps * 1e-4) {
      rate.num = static_cast<int>(num);
      rate.den = den;
      return rate;
    }
  }
  // Fallback: the exact fraction 10^7 / interval in lowest terms.
  const int64_t g = std::gcd(int64_t{10'000'000}, interval);
  rate.num = static_cast<int>(10'000'000 / g);
  rate.den = static_cast<int>(interval / g);
  return rate;
}

bool FrameIntervals(ks::Device& device, std::vector<int64_t>& out) {
  KSPROPERTY_VIDEOCONTROL_FRAME_RATES_S request{};
  request.Property = ks::PropertyHeader(PROPSETID_VIDCAP_VIDEOCONTROL,
                                        KSPROPERTY_VIDEOCONTROL_FRAME_RATES, KSPROPERTY_TYPE_GET);
  // The answer is a KSMULTIPLE_ITEM header followed by Count 8-byte intervals.
  uint8_t answer[1024] = {};
  uint32_t returned = 0;
  const NTSTATUS s = device.property(&request, sizeof(request), answer, sizeof(answer), &returned);
  if (!NT_SUCCESS(s) || returned < sizeof(KSMULTIPLE_ITEM)) return false;
  KSMULTIPLE_ITEM item;
  memcpy(&item, answer, sizeof(item));
  // Reads only entries lying whole within both the returned length and the buffer, and appends
  // them to out without clearing it.
  for (uint32_t k = 0;
       k < item.Count && sizeof(item) + (k + 1) * 8 <= std::min<uint32_t>(returned, sizeof(answer));
       ++k) {
    int64_t interval;
    memcpy(&interval, answer + sizeof(item) + k * 8, 8);
    out.push_back(interval);
  }
  return true;
}

NTSTATUS ReadFormats(ks::Device& device, uint32_t stream, std::vector<Format>& out) {
  out.clear();
  std::vector<std::vector<uint8_t>> ranges;
  if (NTSTATUS s = device.dataRanges(stream, ranges); !NT_SUCCESS(s)) return s;
  for (size_t i = 0; i < ranges.size(); ++i) {
    // Ranges of any other size are skipped, as are unknown pixel layouts and empty sizes.
    if (ranges[i].size() != sizeof(KS_DATARANGE_VIDEO)) continue;
    Format f;
    f.rangeIndex = static_cast<uint32_t>(i);
    memcpy(&f.range, ranges[i].data(), sizeof(f.range));
    const KS_BITMAPINFOHEADER& b = f.range.VideoInfoHeader.bmiHeader;
    if (!PixelOf(b, f.pixel) || b.biWidth <= 0 || b.biHeight == 0) continue;
    f.name = FormatName(b);
    f.width = b.biWidth;
    // A negative height marks top-down rows, so only RGB with a positive height counts as
    // bottom-up.
    f.height = std::abs(b.biHeight);
    f.bottomUp = f.pixel == Pixel::kBgr && b.biHeight > 0;
    f.imageSize = b.biSizeImage;
    if (f.pixel != Pixel::kMjpg) {
      // Stride is the image size divided by the rows: 640x480 YUY2 with biSizeImage 614400 gives
      // 1280, which passes the check against 640 * 16 / 8 = 1280.
      f.stride = f.imageSize / static_cast<uint32_t>(f.height);
      if (f.stride < static_cast<uint32_t>(f.width) * b.biBitCount / 8) continue;
    }

    // The rates: the driver lists the entries of the format intersected last.
    KS_DATAFORMAT_VIDEOINFOHEADER chosen{};
    uint32_t returned = 0;
    std::vector<int64_t> intervals;
    // The intersection selects this range in the driver so that FrameIntervals lists its
    // intervals; if it fails, intervals stay empty.
    if (NT_SUCCESS(device.dataIntersection(stream, &f.range, sizeof(f.range), &chosen,
                                           sizeof(chosen), &returned)))
      FrameIntervals(device, intervals);
    std::vector<int64_t> distinct;
    for (const int64_t v : intervals)
      if (v > 0 && std::find(distinct.begin(), distinct.end(), v) == distinct.end())
        distinct.push_back(v);
    // Ascending intervals, so the fastest rate comes first.
    std::sort(distinct.begin(), distinct.end());
    // With no list, the range's default interval stands as the only rate.
    if (distinct.empty()) distinct.push_back(f.range.VideoInfoHeader.AvgTimePerFrame);
    for (const int64_t v : distinct) f.rates.push_back(RateOf(v));
    const int64_t byDefault = IntervalRun(distinct, f.range.VideoInfoHeader.AvgTimePerFrame);
    // The default is the interval the driver would run for AvgTimePerFrame, or the fastest when
    // every listed interval is faster.
    f.defaultRate = RateOf(byDefault != 0 ? byDefault : distinct.front());
    out.push_back(std::move(f));
  }
  return STATUS_SUCCESS;
}

NTSTATUS OpenFormat(ks::Device& device, uint32_t stream, const Format& format, int64_t interval,
                    Opened& result) {
  KS_DATARANGE_VIDEO range = format.range;
  // Only the interval differs from the range as read; the driver's choice lands in result.format.
  range.VideoInfoHeader.AvgTimePerFrame = interval;
  NTSTATUS s = device.dataIntersection(stream, &range, sizeof(range), &result.format,
                                       sizeof(result.format), &result.formatLength);
  if (!NT_SUCCESS(s)) return s;
  return device.openPin(stream, &result.format, result.formatLength);
}

size_t CopyPicture(const Format& format, const uint8_t* src, uint32_t bytes, uint8_t* dst,
                   size_t dstStride) {
  // ReadFormats leaves stride 0 only for MJPG, so this branch copies the JPEG picture alone; dst
  // must hold up to `bytes` bytes.
  if (format.stride == 0) {
    const size_t length = format.pixel == Pixel::kMjpg ? JpegLength(src, bytes) : bytes;
    memcpy(dst, src, length);
    return length;
  }
  // Rows are cut to the narrower stride and to the rows the buffer holds whole: 1280-byte rows, a
  // 2048-byte destination stride and 614400 bytes give 480 rows of 1280 bytes.
  const size_t rowBytes = std::min<size_t>(format.stride, dstStride);
  const size_t rows = std::min<size_t>(static_cast<size_t>(format.height), bytes / format.stride);
  // Top-down with equal strides: a single block copy.
  if (!format.bottomUp && rowBytes == format.stride && rowBytes == dstStride) {
    memcpy(dst, src, rows * rowBytes);
    return rows * rowBytes;
  }
  // The source is read forwards, which the processor's prefetch follows best; bottom-up rows
  // land from the last destination row up.
  const bool large = rows * rowBytes >= kStreamingCopyBytes;
  for (size_t from = 0; from < rows; ++from) {
    // Bottom-up: source row 0 lands in destination row height - 1.
    const size_t to = format.bottomUp ? static_cast<size_t>(format.height) - 1 - from : from;
    if (large) {
      StreamingCopy(dst + to * dstStride, src + from * format.stride, rowBytes);
    } else {
      memcpy(dst + to * dstStride, src + from * format.stride, rowBytes);
    }
  }
#if defined(__SSE2__)
  // Streaming stores are weakly ordered; the fence orders them before any later stores.
  if (large) _mm_sfence();
#endif
  // Counted in destination strides, including any padding past rowBytes.
  return rows * dstStride;
}

size_t JpegLength(const uint8_t* data, size_t size) {
  // Without a start-of-image marker, or with fewer than 4 bytes, the whole buffer is taken as the
  // picture.
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return size;
  auto restart = [](uint8_t m) { return m >= 0xD0 && m <= 0xD7; };
  size_t at = 2;
  while (at + 1 < size) {
    if (data[at] != 0xFF) return size;  // a marker belongs here
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0xD9) return at + 2;
    if (marker == 0x01 || restart(marker)) {  // markers without a length
      at += 2;
      continue;
    }
    if (at + 4 > size) return size;
    // The segment length is big-endian and counts its own two bytes, hence the step of 2 + length
    // past the marker and segment.
    const size_t length = size_t{data[at + 2]} << 8 | data[at + 3];
    if (length < 2) return size;
    at += 2 + length;
    // Only a start-of-scan segment is followed by entropy-coded data.
    if (marker != 0xDA) continue;
    // Entropy-coded data after the scan header: 0xFF in it is followed by a stuffed 0x00 or a
    // restart marker; any other byte after 0xFF is the next marker.
    while (at + 1 < size) {
      // The search stops before the last byte, so data[at + 1] is always in range.
      const void* ff = memchr(data + at, 0xFF, size - at - 1);
      if (!ff) return size;
      at = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data);
      const uint8_t next = data[at + 1];
      // A real marker ends the scan, and the outer loop reads it, possibly as the end-of-image
      // marker.
      if (next != 0x00 && !restart(next)) break;
      at += 2;
    }
  }
  // No end-of-image marker was found, so the whole buffer is reported.
  return size;
}

std::string FormatName(const KS_BITMAPINFOHEADER& b) {
  // For example, 24 bits gives "RGB24".
  if (b.biCompression == 0) return "RGB" + std::to_string(b.biBitCount);
  std::string s;
  // Low byte first, mirroring FourCC; trailing spaces and zero bytes are then dropped.
  for (int i = 0; i < 4; ++i) s += static_cast<char>(b.biCompression >> (8 * i));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace ksmedia
