#include "markeroverlay.h"

#include <QColorDialog>
#include <QLabel>
#include <QToolButton>

#include "dialogs.h"
#include "media/filtergraph.h"
#include "menuentry.h"
#include "videoform.h"

namespace {

// The colour dialog's custom colours, as Windows colour values (0x00BBGGRR). Qt's dialog holds
// sixteen, so the last four of the list are left out.
constexpr uint32_t kCustomColors[] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000,
    0x808080, 0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF,
    0xFFFF00, 0xFFFFFF, 0xC0DCC0, 0xF0CAA6, 0xF0FBFF, 0xA4A0A0,
};

}  // namespace

MarkerOverlay::MarkerOverlay(TVideoForm& form) : form_(form) {
  const int count = std::min<int>(QColorDialog::customCount(), std::size(kCustomColors));
  for (int i = 0; i < count; ++i) {
    const uint32_t c = kCustomColors[i];
    QColorDialog::setCustomColor(i, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
  }
}

void MarkerOverlay::sync() {
  MarkerSettings s;
  s.crosshair = form_.Marker1Action->isChecked();
  s.bisector = form_.Marker2Action->isChecked();
  const QColor c = form_.ColorDialog1.color.toRgb();
  s.red = static_cast<uint8_t>(c.red());
  s.green = static_cast<uint8_t>(c.green());
  s.blue = static_cast<uint8_t>(c.blue());
  s.size = tag(form_.MenuMarkerSize);
  s.thickness = tag(form_.MenuMarkerDepth);
  s.distance = tag(form_.MenuMarkerLen);
  shared_.store(s);
}

void MarkerOverlay::SampleGrabber1Buffer(double, uint8_t* buffer, int, int width, int height) {
  drawMarker(buffer, width, height, shared_.load());
}

void MarkerOverlay::Marker1ActionExecute() {
  form_.MarkerButton->setChecked(form_.Marker1Action->isChecked());
  sync();
}

void MarkerOverlay::SetColorMarkerActionExecute() {
  QColor color = form_.ColorDialog1.color;
  if (!form_.environment().dialogs->chooseColor(&form_, form_.ColorDialog1.title, color)) return;
  form_.ColorDialog1.color = color;
  sync();
}

void MarkerOverlay::askNumber(const char* caption, const char* prompt, QAction* item,
                              int notANumber, int minimum, int maximum, int outOfRange) {
  QString text = QString::number(tag(item));
  if (!form_.environment().dialogs->inputText(&form_, QString::fromLatin1(caption),
                                              QString::fromLatin1(prompt), text))
    return;
  setTag(item, markerPromptValue(text, notANumber, minimum, maximum, outOfRange));
  sync();
}

void MarkerOverlay::SetSizeMarkerActionExecute() {
  askNumber("Marker size", "Enter a number in % of the window size (1-100)", form_.MenuMarkerSize,
            35, 1, 100, 35);
}

void MarkerOverlay::SetThicknessMarkerActionExecute() {
  askNumber("Marker line width", "Enter the number of pixels (1-20)", form_.MenuMarkerDepth, 3, 1,
            20, 1);
}

// A distance outside 1..200 goes back to the built-in 4, as an answer that is no number does.
void MarkerOverlay::SetDistanceMarkerActionExecute() {
  askNumber("Distance between marker lines", "Enter the number of pixels (1-200)",
            form_.MenuMarkerLen, 4, 1, 200, 4);
}

void MarkerOverlay::Timer1Timer() {
  if (!form_.CaptureGraph1 || !form_.CaptureGraph1->active()) return;
  form_.statusPanel(0)->setText(captureTimeText(form_.CaptureGraph1->streamPosition()));
}
