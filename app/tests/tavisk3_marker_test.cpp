// The marker drawn into frames, its prompts, and the capture time text.
#include <QTest>
#include <random>
#include <set>
#include <vector>

#include "marker.h"

namespace {

// Bytes per row of a 24-bit frame: three per pixel, rounded up to a multiple of four. Width 5
// gives 15 bytes, rounded to 16; width 4 gives exactly 12.
size_t rowLength(int width) {
  return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
}

// The marker pixel by pixel, as written down: the plain reference the drawing must match.
std::vector<uint8_t> referenceMarker(int w, int h, const MarkerSettings& s) {
  std::vector<uint8_t> f(rowLength(w) * h, 0);
  auto put = [&](int x, int y) {
    // Pixels off the frame are dropped, and each pixel is written blue, green, red.
    if (x < 0 || x >= w || y < 0 || y >= h) return;
    uint8_t* p = &f[y * rowLength(w) + 3 * x];
    p[0] = s.blue, p[1] = s.green, p[2] = s.red;
  };
  const double part = s.size / 100.0;
  const int t = s.thickness, d = s.distance;
  // For h = 480 and size 35, h * part = 168, so r0 = round(156) + 1 = 157 and r1 = round(324) - 1
  // = 323. nearbyint rounds halves to even, so 32.5 becomes 32.
  const int r0 = static_cast<int>(std::nearbyint((h - h * part) * 0.5)) + 1;
  const int r1 = static_cast<int>(std::nearbyint((h + h * part) * 0.5)) - 1;
  if (s.crosshair) {
    // The vertical bar starts at k = 1 and the horizontal one at k = 0. At 640 x 480 with
    // thickness 3 that gives columns 320 to 322 and rows 239 to 241; with thickness 1, column 321
    // and row 240.
    for (int y = r0; y <= r1; ++y)
      for (int k = 1; k <= t; ++k) put(w / 2 - t / 2 + k, y);
    const int c0 = static_cast<int>(std::nearbyint((w - w * part) * 0.5)) + 1;
    const int c1 = static_cast<int>(std::nearbyint((w + w * part) * 0.5)) - 1;
    for (int x = c0; x <= c1; ++x)
      for (int k = 0; k < t; ++k) put(x, h / 2 - t / 2 + k);
  }
  // The bisector's two vertical lines sit distance d either side of the vertical bar, over the
  // same rows. They are drawn whether or not the crosshair is.
  if (s.bisector)
    for (int y = r0; y <= r1; ++y) {
      for (int k = 1; k <= t; ++k) put(w / 2 - d - t / 2 + k, y);
      for (int k = 1; k <= t; ++k) put(w / 2 + d - t / 2 + k, y);
    }
  return f;
}

std::vector<uint8_t> drawn(int w, int h, const MarkerSettings& s) {
  std::vector<uint8_t> f(rowLength(w) * h, 0);
  drawMarker(f.data(), w, h, s);
  return f;
}

// The columns and rows the marker covers.
struct Extent {
  std::set<int> columns, rows;
};
// A pixel counts as marker when its green byte is non-zero, so the marker's green must be non-zero
// too. Only the given column and row ranges are searched.
Extent extent(const std::vector<uint8_t>& f, int w, int, int x0, int x1, int y0, int y1) {
  Extent e;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (f[y * rowLength(w) + 3 * x + 1]) e.columns.insert(x), e.rows.insert(y);
  return e;
}

// Every other field keeps the MarkerSettings default.
MarkerSettings crosshair(int size, int thickness) {
  MarkerSettings s;
  s.crosshair = true;
  s.size = size;
  s.thickness = thickness;
  return s;
}

}  // namespace

class MarkerTest : public QObject {
  Q_OBJECT

 private slots:
  void barsCoverTheirRowsAndColumns_data();
  void barsCoverTheirRowsAndColumns();
  void matchesTheReference();
  void nothingShownLeavesTheFrame();
  void promptAnswers_data();
  void promptAnswers();
  void captureTime_data();
  void captureTime();
};

void MarkerTest::barsCoverTheirRowsAndColumns_data() {
  QTest::addColumn<int>("size");
  QTest::addColumn<int>("thickness");
  QTest::addColumn<int>("rowFirst");
  QTest::addColumn<int>("rowLast");
  QTest::addColumn<int>("columnFirst");
  QTest::addColumn<int>("columnLast");
  QTest::addColumn<int>("barX0");
  QTest::addColumn<int>("barY0");
  // 640 x 480: the vertical bar's rows and the horizontal bar's columns, and where each bar
  // starts across (columns barX0.., rows barY0..).
  QTest::newRow("size 35, thickness 3") << 35 << 3 << 157 << 323 << 209 << 431 << 320 << 239;
  // Size 100 covers rows 1 to 479 and columns 1 to 639, one pixel short at each end.
  QTest::newRow("size 100") << 100 << 3 << 1 << 479 << 1 << 639 << 320 << 239;
  // Size 1 spans 4.8 rows, giving round(237.6) + 1 = 239 and round(242.4) - 1 = 241. Its 6.4
  // columns give 318 and 322.
  QTest::newRow("size 1") << 1 << 3 << 239 << 241 << 318 << 322 << 320 << 239;
  QTest::newRow("thickness 1") << 35 << 1 << 157 << 323 << 209 << 431 << 321 << 240;
}

void MarkerTest::barsCoverTheirRowsAndColumns() {
  QFETCH(int, size);
  QFETCH(int, thickness);
  QFETCH(int, rowFirst);
  QFETCH(int, rowLast);
  QFETCH(int, columnFirst);
  QFETCH(int, columnLast);
  QFETCH(int, barX0);
  QFETCH(int, barY0);
  const int w = 640, h = 480;
  const auto f = drawn(w, h, crosshair(size, thickness));
  // The vertical bar's rows, along its last column; its columns, along its first row when
  // that row is clear of the horizontal bar.
  const int lastColumn = barX0 + thickness - 1;
  const Extent vertical = extent(f, w, h, lastColumn, lastColumn, 0, h - 1);
  QCOMPARE(*vertical.rows.begin(), rowFirst);
  QCOMPARE(*vertical.rows.rbegin(), rowLast);
  // When rowFirst equals barY0, as with size 1, the first row lies inside the horizontal bar and
  // would report that bar's columns, so this check is skipped.
  if (rowFirst < barY0) {
    const Extent top = extent(f, w, h, 0, w - 1, rowFirst, rowFirst);
    QCOMPARE(*top.columns.begin(), barX0);
    QCOMPARE(*top.columns.rbegin(), lastColumn);
  }
  // The horizontal bar's columns along its last row, and its thickness.
  const Extent horizontal = extent(f, w, h, 0, w - 1, barY0 + thickness - 1, barY0 + thickness - 1);
  QCOMPARE(*horizontal.columns.begin(), columnFirst);
  QCOMPARE(*horizontal.columns.rbegin(), columnLast);
  const Extent across = extent(f, w, h, columnFirst, columnFirst, 0, h - 1);
  QCOMPARE(*across.rows.begin(), barY0);
  // The horizontal bar's thickness is counted at its first column, which is clear of the vertical
  // bar.
  QCOMPARE(static_cast<int>(across.rows.size()), thickness);
  QCOMPARE(f, referenceMarker(w, h, crosshair(size, thickness)));
}

// Random settings and sizes (odd widths with padded rows, tiny frames, bisector lines partly or
// wholly outside), both kinds: byte for byte the reference, padding untouched.
void MarkerTest::matchesTheReference() {
  // A fixed seed keeps the 300 cases the same on every run. Thickness up to 20 and distance up to
  // 80 often exceed frames of 1 to 97 by 1 to 61 pixels, which exercises clipping.
  std::mt19937 random(5);
  for (int round = 0; round < 300; ++round) {
    const int w = 1 + static_cast<int>(random() % 97), h = 1 + static_cast<int>(random() % 61);
    MarkerSettings s;
    s.crosshair = random() % 3 != 0;
    s.bisector = random() % 2 == 0;
    s.size = 1 + static_cast<int>(random() % 100);
    s.thickness = 1 + static_cast<int>(random() % 20);
    s.distance = 1 + static_cast<int>(random() % 80);
    s.red = static_cast<uint8_t>(random()), s.green = 1 + static_cast<uint8_t>(random() % 254);
    s.blue = static_cast<uint8_t>(random());
    QVERIFY2(drawn(w, h, s) == referenceMarker(w, h, s),
             qPrintable(QStringLiteral("%1 x %2 size %3 thickness %4 distance %5")
                            .arg(w)
                            .arg(h)
                            .arg(s.size)
                            .arg(s.thickness)
                            .arg(s.distance)));
  }
  // The bisector beside a crosshair at the frame's edge: its right line is cut by the border.
  MarkerSettings both = crosshair(35, 3);
  both.bisector = true;
  both.distance = 48;
  // At 100 x 80 the right line covers columns 50 + 48 - 1 + k for k = 1 to 3, that is 98 to 100,
  // and 100 is off the frame. The horizontal bar spans columns 33 to 67, so columns 90 to 99 hold
  // only this line.
  const auto f = drawn(100, 80, both);
  QCOMPARE(f, referenceMarker(100, 80, both));
  const Extent right = extent(f, 100, 80, 90, 99, 0, 79);
  QCOMPARE(*right.columns.begin(), 98);
  QCOMPARE(*right.columns.rbegin(), 99);
}

void MarkerTest::nothingShownLeavesTheFrame() {
  // With the crosshair cleared and the bisector left at its default, every byte, padding included,
  // must stay zero.
  MarkerSettings none = crosshair(35, 3);
  none.crosshair = false;
  const auto f = drawn(64, 48, none);
  QVERIFY(std::all_of(f.begin(), f.end(), [](uint8_t b) { return b == 0; }));
}

// Text that is not a number, or is empty, yields the second argument. A number outside the range
// from the third to the fourth argument yields the fifth, so 201 gives 35, 1 and 4 against maxima
// of 100, 20 and 200. Surrounding spaces are ignored.
void MarkerTest::promptAnswers_data() {
  QTest::addColumn<QString>("text");
  QTest::addColumn<int>("size");
  QTest::addColumn<int>("thickness");
  QTest::addColumn<int>("distance");
  QTest::newRow("abc") << "abc" << 35 << 3 << 4;
  QTest::newRow("in range") << "12" << 12 << 12 << 12;
  QTest::newRow("zero") << "0" << 35 << 1 << 4;
  QTest::newRow("too large") << "201" << 35 << 1 << 4;
  QTest::newRow("spaces") << " 20 " << 20 << 20 << 20;
  QTest::newRow("empty") << "" << 35 << 3 << 4;
}

void MarkerTest::promptAnswers() {
  QFETCH(QString, text);
  QFETCH(int, size);
  QFETCH(int, thickness);
  QFETCH(int, distance);
  QCOMPARE(markerPromptValue(text, 35, 1, 100, 35), size);
  QCOMPARE(markerPromptValue(text, 3, 1, 20, 1), thickness);
  QCOMPARE(markerPromptValue(text, 4, 1, 200, 4), distance);
}

// Positions are in 100 ns units, 10,000,000 per second. 650,400,000 is 65.04 s: 1 minute, 5
// seconds and 40 ms. 25 h plus 1 ms prints its hours as 1, so hours wrap at 24, and no field is
// zero padded.
void MarkerTest::captureTime_data() {
  QTest::addColumn<qint64>("position");
  QTest::addColumn<QString>("text");
  QTest::newRow("start") << qint64{0} << "0:0:0:0";
  QTest::newRow("1 min 5.04 s") << qint64{650400000} << "0:1:5:40";
  QTest::newRow("25 h") << qint64{25} * 3600 * 10000000 + 10000 << "1:0:0:1";
}

void MarkerTest::captureTime() {
  QFETCH(qint64, position);
  QFETCH(QString, text);
  QCOMPARE(captureTimeText(position), text);
}

QTEST_MAIN(MarkerTest)
#include "tavisk3_marker_test.moc"
