/*
 * Draws the aiming marker into raw RGB24 frames, passes its settings from the UI thread to the
 * streaming thread, and turns the marker prompts' answers and the recording time into values and
 * text. drawMarker clips every bar to the frame through one fill helper. store packs the three
 * colour bytes into one atomic word, so load always reads a colour whose channels were stored
 * together.
 */
#include "marker.h"

#include <algorithm>
#include <cmath>

namespace {

// Rounding to the nearest integer, halves to the even neighbour.
int roundEven(double x) {
  return static_cast<int>(std::nearbyint(x));
}

}  // namespace

void drawMarker(uint8_t* frame, int width, int height, const MarkerSettings& s) {
  if ((!s.crosshair && !s.bisector) || width <= 0 || height <= 0) return;
  // Each row is width*3 bytes rounded up to a multiple of four: a width of 5 gives 15 bytes,
  // padded to 16.
  const size_t rowLength = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  const double part = s.size / 100.0;
  const int t = s.thickness;
  // Writes columns [x0, x1) of rows [y0, y1], clipped to the frame.
  auto fill = [&](int x0, int x1, int y0, int y1) {
    x0 = std::max(x0, 0);
    x1 = std::min(x1, width);
    y0 = std::max(y0, 0);
    y1 = std::min(y1, height - 1);
    for (int y = y0; y <= y1; ++y) {
      uint8_t* p = frame + static_cast<size_t>(y) * rowLength + static_cast<size_t>(x0) * 3;
      for (int x = x0; x < x1; ++x, p += 3) {
        p[0] = s.blue;
        p[1] = s.green;
        p[2] = s.red;
      }
    }
  };
  // The vertical bars span size percent of the height, centred: H=480 and size 35 give
  // (480-168)/2=156, so rowFirst 157, and (480+168)/2=324, so rowLast 323.
  const int rowFirst = roundEven((height - height * part) * 0.5) + 1;
  const int rowLast = roundEven((height + height * part) * 0.5) - 1;
  if (s.crosshair) {
    // Vertical bar: columns W/2 - T/2 + 1 .. W/2 - T/2 + T; horizontal bar: rows H/2 - T/2 ..
    // H/2 - T/2 + T - 1.
    const int x = width / 2 - t / 2 + 1;
    fill(x, x + t, rowFirst, rowLast);
    const int columnFirst = roundEven((width - width * part) * 0.5) + 1;
    const int columnLast = roundEven((width + width * part) * 0.5) - 1;
    const int y = height / 2 - t / 2;
    fill(columnFirst, columnLast + 1, y, y + t - 1);
  }
  if (s.bisector) {
    // Each line sits distance pixels off the centre with the crosshair's thickness offset: W=640,
    // distance 4 and T=3 give columns 316..318 and 324..326.
    const int left = width / 2 - s.distance - t / 2 + 1;
    const int right = width / 2 + s.distance - t / 2 + 1;
    fill(left, left + t, rowFirst, rowLast);
    fill(right, right + t, rowFirst, rowLast);
  }
}

void SharedMarkerSettings::store(const MarkerSettings& s) {
  crosshair_ = s.crosshair;
  bisector_ = s.bisector;
  rgb_ = uint32_t{s.red} << 16 | uint32_t{s.green} << 8 | s.blue;
  size_ = s.size;
  thickness_ = s.thickness;
  distance_ = s.distance;
}

MarkerSettings SharedMarkerSettings::load() const {
  MarkerSettings s;
  s.crosshair = crosshair_;
  s.bisector = bisector_;
  const uint32_t rgb = rgb_;
  s.red = static_cast<uint8_t>(rgb >> 16);
  s.green = static_cast<uint8_t>(rgb >> 8);
  s.blue = static_cast<uint8_t>(rgb);
  s.size = size_;
  s.thickness = thickness_;
  s.distance = distance_;
  return s;
}

int markerPromptValue(const QString& text, int notANumber, int minimum, int maximum,
                      int outOfRange) {
  bool ok = false;
  // Surrounding blanks are ignored; an empty answer or any other text gives notANumber.
  const int value = text.trimmed().toInt(&ok, 10);
  if (!ok) return notANumber;
  return value < minimum || value > maximum ? outOfRange : value;
}

QString captureTimeText(int64_t position) {
  // From 100-ns units to milliseconds, wrapped at a day; the fields are not zero-padded:
  // 36,615,000,000 is 3,661,500 ms, shown as 1:1:1:500.
  const int64_t ms = (position / 10000) % (int64_t{24} * 60 * 60 * 1000);
  return QString::asprintf("%d:%d:%d:%d", static_cast<int>(ms / 3600000),
                           static_cast<int>(ms / 60000 % 60), static_cast<int>(ms / 1000 % 60),
                           static_cast<int>(ms % 1000));
}
