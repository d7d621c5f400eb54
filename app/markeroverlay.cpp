/*
 * Runs the marker part of the window: it builds the marker actions and toolbar button, keeps the
 * size, line width and distance in the tags of its Display menu entries, and asks for them and the
 * colour through the shared dialogs object. Every change ends in sync, which gathers the check
 * marks, tags and colour into the shared settings. The streaming thread's frame tap reads them
 * back on each frame and draws the marker. The timer handler shows the capture graph's stream
 * position in status panel 0 while the graph runs.
 */
#include "markeroverlay.h"

#include <QColorDialog>
#include <QLabel>
#include <QMenu>
#include <QToolButton>

#include "actionkit.h"
#include "camerasession.h"
#include "media/filtergraph.h"
#include "menuentry.h"
#include "statuspanels.h"

namespace {

// The colour dialog's custom colours, as Windows colour values (0x00BBGGRR). Qt's dialog holds
// sixteen, so the last four of the list are left out.
constexpr uint32_t kCustomColors[] = {
    0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000,
    0x808080, 0xC0C0C0, 0x0000FF, 0x00FF00, 0x00FFFF, 0xFF0000, 0xFF00FF,
    0xFFFF00, 0xFFFFFF, 0xC0DCC0, 0xF0CAA6, 0xF0FBFF, 0xA4A0A0,
};

using Ui = MarkerOverlay::Ui;
const ActionRow<Ui> kActions[] = {
    {&Ui::Marker1Action, {"Marker1Action", "Marker (crosshair)", "Marker", "F11", 5, true}},
    {&Ui::Marker2Action, {"Marker2Action", "Marker (bisector)", "", "F12", -1, true, true}},
    {&Ui::SetColorMarkerAction, {"SetColorMarkerAction", "...Color", "", ""}},
    {&Ui::SetSizeMarkerAction, {"SetSizeMarkerAction", "...Size", "", ""}},
    {&Ui::SetThicknessMarkerAction, {"SetThicknessMarkerAction", "...Thickness", "", ""}},
    {&Ui::SetDistanceMarkerAction,
     {"SetDistanceMarkerAction", "...Distance ", "", "", -1, false, true}},
};

}  // namespace

MarkerOverlay::MarkerOverlay(QWidget* window, StatusPanels& panels, const CameraSession& session,
                             std::shared_ptr<Dialogs> dialogs)
    : window_(window), panels_(panels), session_(session), dialogs_(std::move(dialogs)) {
  createActions(ui_, kActions, window);
  // window_ is the connection's context, so the handlers stop being called once the window is
  // destroyed.
  auto on = [this](QAction* action, void (MarkerOverlay::*handler)()) {
    QObject::connect(action, &QAction::triggered, window_, [this, handler] { (this->*handler)(); });
  };
  on(ui_.Marker1Action, &MarkerOverlay::Marker1ActionExecute);
  on(ui_.SetColorMarkerAction, &MarkerOverlay::SetColorMarkerActionExecute);
  on(ui_.SetSizeMarkerAction, &MarkerOverlay::SetSizeMarkerActionExecute);
  on(ui_.SetThicknessMarkerAction, &MarkerOverlay::SetThicknessMarkerActionExecute);
  on(ui_.SetDistanceMarkerAction, &MarkerOverlay::SetDistanceMarkerActionExecute);
  ui_.MarkerButton = createToolButton("MarkerButton", ui_.Marker1Action);

  colorDialog_.title = QStringLiteral("Marker color");
  colorDialog_.color = QColor(0, 255, 255);  // aqua
  const int count = std::min<int>(QColorDialog::customCount(), std::size(kCustomColors));
  for (int i = 0; i < count; ++i) {
    const uint32_t c = kCustomColors[i];
    QColorDialog::setCustomColor(i, QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF));
  }
}

QList<QAction*> MarkerOverlay::addMenuEntries(QMenu* menu) {
  // The numbers are the starting tags of the size, line width and distance entries, the same as
  // MarkerSettings' defaults, so the first sync draws what the defaults describe.
  const QList<QAction*> marker = addEntries(menu, "Menu",
                                            {{ui_.Marker1Action, "MenuMarker"},
                                             {ui_.Marker2Action, "MenuMarker2"},
                                             {ui_.SetColorMarkerAction},
                                             {ui_.SetSizeMarkerAction, "MenuMarkerSize", 35},
                                             {ui_.SetThicknessMarkerAction, "MenuMarkerDepth", 3},
                                             {ui_.SetDistanceMarkerAction, "MenuMarkerLen", 4}});
  // The indexes follow the list above; entry 2, the colour entry, is kept only in the returned
  // list.
  ui_.MenuMarker = marker[0];
  ui_.MenuMarker2 = marker[1];
  ui_.MenuMarkerSize = marker[3];
  ui_.MenuMarkerDepth = marker[4];
  ui_.MenuMarkerLen = marker[5];
  return marker;
}

void MarkerOverlay::pressButtonWithEntry() {
  ui_.MarkerButton->setChecked(ui_.Marker1Action->isChecked());
}

void MarkerOverlay::sync() {
  MarkerSettings s;
  s.crosshair = ui_.Marker1Action->isChecked();
  s.bisector = ui_.Marker2Action->isChecked();
  // toRgb converts a colour held in another colour spec before its channels are read.
  const QColor c = colorDialog_.color.toRgb();
  s.red = static_cast<uint8_t>(c.red());
  s.green = static_cast<uint8_t>(c.green());
  s.blue = static_cast<uint8_t>(c.blue());
  s.size = tag(ui_.MenuMarkerSize);
  s.thickness = tag(ui_.MenuMarkerDepth);
  s.distance = tag(ui_.MenuMarkerLen);
  // The fields are stored one by one, so a frame drawn during the store may show some old and some
  // new values; the next frame has them all.
  shared_.store(s);
}

void MarkerOverlay::SampleGrabber1Buffer(double, uint8_t* buffer, int, int width, int height) {
  // A fresh snapshot of the settings for each frame; the sample time and length are not used.
  drawMarker(buffer, width, height, shared_.load());
}

void MarkerOverlay::Marker1ActionExecute() {
  ui_.MarkerButton->setChecked(ui_.Marker1Action->isChecked());
  sync();
}

void MarkerOverlay::SetColorMarkerActionExecute() {
  QColor color = colorDialog_.color;
  // A cancelled dialog leaves the colour and the shared settings as they were.
  if (!dialogs_->chooseColor(window_, colorDialog_.title, color)) return;
  colorDialog_.color = color;
  sync();
}

void MarkerOverlay::askNumber(const char* caption, const char* prompt, QAction* item,
                              int notANumber, int minimum, int maximum, int outOfRange) {
  // The prompt opens with the entry's current value.
  QString text = QString::number(tag(item));
  if (!dialogs_->inputText(window_, QString::fromLatin1(caption), QString::fromLatin1(prompt),
                           text))
    return;
  // A bad answer is replaced, not rejected: size 150 becomes 35, thickness 50 becomes 1, and text
  // that is no number becomes the notANumber value.
  setTag(item, markerPromptValue(text, notANumber, minimum, maximum, outOfRange));
  sync();
}

void MarkerOverlay::SetSizeMarkerActionExecute() {
  askNumber("Marker size", "Enter a number in % of the window size (1-100)", ui_.MenuMarkerSize, 35,
            1, 100, 35);
}

void MarkerOverlay::SetThicknessMarkerActionExecute() {
  // Here the two fallbacks differ: an answer that is no number gives 3, one out of range gives 1.
  askNumber("Marker line width", "Enter the number of pixels (1-20)", ui_.MenuMarkerDepth, 3, 1, 20,
            1);
}

// A distance outside 1..200 goes back to the built-in 4, as an answer that is no number does.
void MarkerOverlay::SetDistanceMarkerActionExecute() {
  askNumber("Distance between marker lines", "Enter the number of pixels (1-200)",
            ui_.MenuMarkerLen, 4, 1, 200, 4);
}

void MarkerOverlay::Timer1Timer() {
  // Without a running capture graph the panel keeps its last text.
  if (!session_.captureGraph() || !session_.captureGraph()->active()) return;
  panels_.setText(0, captureTimeText(session_.captureGraph()->streamPosition()));
}
