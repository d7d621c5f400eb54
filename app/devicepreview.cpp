/*
 * Builds this part's actions from a table, fills the top of the device menu from a fresh
 * enumeration, and opens a device by tearing the shared filter graph down and rebuilding it around
 * the chosen source and format. The state goes into CameraSession: the device list and count, the
 * current index and name, the media types, the frame size, the opened flag and the kernel objects.
 * Later handlers check that state before they touch the graph. The format index and the device
 * name persist in StateStore under fixed keys, which are read at the next open. A rebuild keeps
 * one order: stop, disconnect, clear, renderPreview, then run, with a failed run reported through
 * the message signal.
 */
#include "devicepreview.h"

#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QToolButton>

#include "actionkit.h"
#include "camerasession.h"
#include "media/capturesource.h"
#include "media/deviceenumerator.h"
#include "media/filtergraph.h"
#include "media/videowindow.h"
#include "menuentry.h"
#include "propertypages.h"
#include "statestore.h"
#include "videoview.h"

namespace {

using Ui = DevicePreview::Ui;
// Each row ties a Ui member to the settings createActions gives its action. The two renderer rows
// and the four scale rows also name their group, so the constructor creates the groups before it
// passes this table.
const ActionRow<Ui> kActions[] = {
    {&Ui::VRMOffAction,
     {"VRMOffAction", "Standard Video Renderer ", "", "", -1, true},
     &Ui::RendererGroup},
    {&Ui::VRMOnAction,
     {"VRMOnAction", "Video Mixing Renderer ", "", "", -1, true},
     &Ui::RendererGroup},
    {&Ui::VideoCaptureFilterAction,
     {"VideoCaptureFilterAction", "Video Capture Filter", "Video Capture Filter", "Ctrl+F", 1}},
    {&Ui::VideoCapturePinAction,
     {"VideoCapturePinAction", "Video Capture Pin", "Video Format", "Ctrl+P", 0}},
    {&Ui::PreviewAction, {"PreviewAction", "Preview/Stop", "", ""}},
    {&Ui::SetScaleOffAction,
     {"SetScaleOffAction", "Fit to window", "Arbitrary scale", "F1", -1, true},
     &Ui::ScaleGroup},
    {&Ui::SetScale11Action,
     {"SetScale11Action", "1:1", "Scale 1:1", "F2", -1, true},
     &Ui::ScaleGroup},
    {&Ui::SetScale12Action,
     {"SetScale12Action", "1:2", "Scale 1:2", "F3", -1, true, true},
     &Ui::ScaleGroup},
    {&Ui::SetScale14Action,
     {"SetScale14Action", "1:4", "Scale 1:4", "F4", -1, true, true},
     &Ui::ScaleGroup},
};

QActionGroup* createGroup(const char* name, QWidget* window) {
  auto* group = new QActionGroup(window);
  group->setObjectName(name);
  return group;
}

}  // namespace

// The result is cast to unsigned before hex formatting, so a result with the top bit set prints as
// eight digits, such as 0x80000000 as "80000000", and not with a minus sign.
QString graphAbortMessage(media::HRESULT result) {
  return QStringLiteral("Error") + QStringLiteral(": 0x ") +
         QString::number(static_cast<uint32_t>(result), 16).toUpper() +
         QStringLiteral(" during capture!");
}

DevicePreview::DevicePreview(QWidget* window, VideoView& video, CameraSession& session,
                             StateStore& store,
                             std::shared_ptr<const media::DeviceEnumerator> devices)
    : window_(window),
      video_(video),
      session_(session),
      store_(store),
      devices_(std::move(devices)) {
  ui_.ScaleGroup = createGroup("ScaleGroup", window);
  ui_.RendererGroup = createGroup("RendererGroup", window);
  ui_.DeviceGroup = createGroup("DeviceGroup", window);
  ui_.FormatGroup = createGroup("FormatGroup", window);
  createActions(ui_, kActions, window);
  // The groups are exclusive by default, so checking one entry unchecks the others in its group.
  ui_.SetScaleOffAction->setChecked(true);
  // The video window starts in the mixing renderer's mode.
  ui_.VRMOnAction->setChecked(true);

  // Routes an action's triggered signal to a parameterless handler and drops the checked flag;
  // because this object is the context, the connection ends when it is destroyed.
  auto on = [this](QAction* action, void (DevicePreview::*handler)()) {
    connect(action, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
  };
  on(ui_.PreviewAction, &DevicePreview::PreviewActionExecute);
  on(ui_.VRMOffAction, &DevicePreview::VRMOffActionExecute);
  on(ui_.VRMOnAction, &DevicePreview::VRMOnActionExecute);
  on(ui_.SetScaleOffAction, &DevicePreview::SetScaleOffActionExecute);
  on(ui_.SetScale11Action, &DevicePreview::SetScale11ActionExecute);
  on(ui_.SetScale12Action, &DevicePreview::SetScale12ActionExecute);
  on(ui_.SetScale14Action, &DevicePreview::SetScale14ActionExecute);
  on(ui_.VideoCaptureFilterAction, &DevicePreview::VideoCaptureFilterActionExecute);
  on(ui_.VideoCapturePinAction, &DevicePreview::VideoCapturePinActionExecute);

  ui_.SetFormatMenu = new QMenu(window);
  ui_.SetFormatMenu->setObjectName("SetFormatMenu");
  ui_.SetFormatButton = createToolButton("SetFormatButton", ui_.VideoCapturePinAction);
  ui_.SetFormatButton->setMenu(ui_.SetFormatMenu);
  ui_.SetFormatButton->setPopupMode(QToolButton::MenuButtonPopup);
}

// The device entries are the first deviceCount() actions because insertDeviceEntries puts them at
// the top of the menu. setDevicesMenu must have run first.
QList<QAction*> DevicePreview::deviceEntries() const {
  return devicesMenu_->actions().mid(0, session_.deviceCount());
}

int DevicePreview::EnumerateVideoDevices() {
  ::DeviceList list = devices_->videoInputDevices();
  makeFriendlyNamesDistinct(list);
  session_.setDeviceList(std::move(list));
  return static_cast<int>(session_.deviceList().size());
}

void DevicePreview::insertDeviceEntries(bool checkCurrent) {
  QMenu* menu = devicesMenu_;
  // The old entries are counted with the previous device count, so this slice must be taken before
  // setDeviceCount changes it; deleting an action also removes it from the menu and its group.
  const QList<QAction*> old = menu->actions().mid(0, session_.deviceCount());
  for (QAction* entry : old) delete entry;
  session_.setDeviceCount(EnumerateVideoDevices());
  for (int i = 0; i < session_.deviceCount(); ++i) {
    auto* entry = new QAction(session_.deviceList()[i].friendlyName, menu);
    setTag(entry, i);
    entry->setCheckable(true);
    ui_.DeviceGroup->addAction(entry);
    QObject::connect(entry, &QAction::triggered, window_,
                     [this, entry] { DeviceMenuItemClick(entry); });
    // Each entry goes before the action now at position i, which keeps list order. With two
    // devices above a separator, entry 0 goes before the separator at 0, and entry 1 goes before
    // the separator, which is now at 1. Past the end, value gives null and the entry is appended.
    menu->insertAction(menu->actions().value(i), entry);
    if (checkCurrent && session_.deviceList()[i].displayName == session_.currentDeviceName() &&
        session_.deviceOpened())
      entry->setChecked(true);
  }
}

void DevicePreview::MenuDevicesClick() {
  insertDeviceEntries(true);
  // After the device entries: -, Preview/Stop, -, Filter, Pin, -, the four preset entries.
  const QList<QAction*> fixed = devicesMenu_->actions().mid(session_.deviceCount());
  // The loop starts at 1, so the item just below the devices keeps its visibility; every later
  // item shows only while a device is open.
  for (qsizetype i = 1; i < fixed.size(); ++i) fixed[i]->setVisible(session_.deviceOpened());
}

// Callers check the index and the source. The frame size follows the requested type whatever
// setFormat returned, so a 1:1 layout is sized for that type.
void DevicePreview::setFormatFromType(int index) {
  media::CaptureSource* source = session_.captureGraph()->source();
  const media::MediaType& type = session_.mediaTypes()[index];
  source->setFormat(type);  // a failure is not reported
  session_.setFrameSize(type.width, type.height);
}

void DevicePreview::takeCurrentFormat(media::CaptureSource& source) {
  media::MediaType current;
  if (media::FAILED(source.getFormat(&current))) return;
  session_.setFrameSize(current.width, current.height);
  const QList<QAction*> entries = ui_.SetFormatMenu->actions();
  // Walking backwards through an exclusive group, the earliest match is checked last and stays
  // checked: if entries tagged 2 and 5 have equal descriptions, 2 ends up checked. The bounds test
  // skips tags outside the current type list.
  for (qsizetype i = entries.size() - 1; i >= 0; --i) {
    const int t = tag(entries[i]);
    if (t >= 0 && t < session_.mediaTypes().size() &&
        session_.mediaTypes()[t].description == current.description)
      entries[i]->setChecked(true);
  }
}

// Opens the device named by the entry's tag, or reopens the current one when entry is null, and
// rebuilds the preview from scratch. Without a kernel object it returns before running; a failed
// run marks the device closed and tears the graph down again.
void DevicePreview::DeviceMenuItemClick(QAction* entry) {
  media::FilterGraph& graph = *session_.captureGraph();
  // Whatever ran before goes: the graph starts empty, with the renderer the Display menu has
  // chosen, and the video window takes the place of a picture that was open.
  graph.stop();
  graph.disconnect();
  graph.clear();
  graph.deactivate();
  const bool standard = ui_.VRMOffAction->isChecked();
  graph.setRendererMode(standard ? media::RendererMode::Standard : media::RendererMode::Mixing);
  emit rendererChosen(standard);
  video_.showVideo();

  // The device list is read again, since cameras come and go while the menu is closed; a device
  // entry names its index, a reopen (entry null) keeps the current one.
  EnumerateVideoDevices();
  if (entry) session_.setCurrentDeviceIndex(tag(entry));
  // The source is bound from a second enumeration by the same index. An index out of range, such
  // as that of a camera unplugged since, binds an empty device, and the current name then stays
  // that of the previous device.
  const QList<media::VideoDevice> fresh = devices_->videoInputDevices();
  const int index = session_.currentDeviceIndex();
  if (index >= 0 && index < fresh.size()) {
    graph.bindSource(fresh[index]);
  } else {
    graph.bindSource(media::VideoDevice{});
  }
  if (index >= 0 && index < session_.deviceList().size())
    session_.setCurrentDeviceName(session_.deviceList()[index].displayName);

  // The format entries are the capture pin's own formats; the one stored last time is applied,
  // else the first.
  graph.activate();
  // Every device shares one key for the stored format index (default 0), so a format chosen on one
  // camera is tried by position on the next.
  session_.setCurrentFormatIndex(store_.readInteger("CurrentFormat1", 0));
  for (QAction* a : ui_.SetFormatMenu->actions()) delete a;
  media::CaptureSource* source = graph.source();
  session_.setMediaTypes(source ? source->mediaTypes() : media::MediaTypeList{});
  QAction* firstEntry = nullptr;
  bool applied = false;
  for (int i = 0; i < session_.mediaTypes().size(); ++i) {
    const media::MediaType& type = session_.mediaTypes()[i];
    // Skipped types keep their index, so tags stay positions in mediaTypes: types [A, VideoInfo2,
    // B] give entries tagged 0 and 2, and firstEntry stays null when type 0 is skipped.
    if (type.description.contains(QStringLiteral("VideoInfo2"))) continue;
    auto* formatEntry = new QAction(media::formatCaption(type.description), ui_.SetFormatMenu);
    setTag(formatEntry, i);
    formatEntry->setCheckable(true);
    ui_.FormatGroup->addAction(formatEntry);
    QObject::connect(formatEntry, &QAction::triggered, window_,
                     [this, formatEntry] { FormatMenuItemClick(formatEntry); });
    ui_.SetFormatMenu->addAction(formatEntry);
    if (i == 0) firstEntry = formatEntry;
    // Only a type that got an entry can match the stored index, so an index that points at a
    // skipped type falls through to the code below.
    if (i == session_.currentFormatIndex() && source) {
      setFormatFromType(i);
      formatEntry->setChecked(true);
      session_.setDeviceOpened(true);
      applied = true;
    }
  }
  // With types present and no device marked open, type 0 is applied. If the list is empty and no
  // device was open, nothing runs here and the device stays marked closed.
  if (!session_.mediaTypes().isEmpty() && !session_.deviceOpened()) {
    if (source) setFormatFromType(0);
    if (firstEntry) firstEntry->setChecked(true);
    session_.setDeviceOpened(true);
  } else if (!applied && source) {
    // The previous camera left DeviceOpened set and the stored index is none of this camera's:
    // it runs in its pin's own format, whose size and entry are its own, not the previous one's.
    takeCurrentFormat(*source);
  }

  // The preview is built; the device is remembered for the next start and its entry checked.
  graph.renderPreview();
  store_.writeText("CurrentNameDevice1", session_.currentDeviceName());
  if (entry) entry->setChecked(true);

  // The kernel object and the control sets; without them the device cannot stream here.
  media::KsObject* ksObject = source ? source->ksObject() : nullptr;
  if (!ksObject) {
    // With the device objects cleared, FormatMenuItemClick does nothing and the pin action skips
    // its rebuild; the graph stays rendered but does not run.
    session_.setDeviceObjects(nullptr, nullptr, nullptr, nullptr);
    emit message(QStringLiteral("Cannot find a combination of intermediate filters for ") +
                 QStringLiteral("\r\n") + session_.currentFriendlyName());
    return;
  }
  session_.setDeviceObjects(ksObject, ksObject->ksGetObjectHandle(), source->videoProcAmp(),
                            source->cameraControl());

  // The quick controls. The pressed preset is applied once the stream runs: the driver brings
  // its stored settings back when streaming starts, which would undo a preset applied before.
  if (session_.procAmp()) emit quickControlsDue();

  // Run; a device another program holds fails here.
  if (media::FAILED(graph.run())) {
    emit message(QStringLiteral("Video capture error ") + session_.currentFriendlyName() +
                 QStringLiteral("\n\r") +
                 QStringLiteral("the device may have been opened in another program!"));
    // The device is marked closed and the graph emptied, but the format entries and the stored
    // device name stay as built above.
    session_.setDeviceOpened(false);
    graph.stop();
    graph.disconnect();
    graph.clear();
    graph.deactivate();
    return;
  }
  // The quick controls are asked for again after controlsReady, so they show the values as they
  // stand once the preset is applied.
  if (session_.procAmp()) {
    emit controlsReady();
    emit quickControlsDue();
  }
  relayout();
}

void DevicePreview::runOrReport() {
  const media::HRESULT hr = session_.captureGraph()->run();
  if (media::FAILED(hr)) emit message(media::errorMessage(hr));
}

void DevicePreview::FormatMenuItemClick(QAction* entry) {
  if (!session_.ksObject()) return;
  media::FilterGraph& graph = *session_.captureGraph();
  graph.stop();
  graph.activate();
  graph.disconnect();
  graph.clear();
  const int index = tag(entry);
  // The format is set while the graph is disconnected and cleared, so renderPreview builds around
  // the new type; the index is stored as given even when it was out of range and nothing was
  // applied.
  if (graph.source() && index >= 0 && index < session_.mediaTypes().size())
    setFormatFromType(index);
  graph.renderPreview();
  entry->setChecked(true);
  session_.setCurrentFormatIndex(index);
  store_.writeInteger("CurrentFormat1", session_.currentFormatIndex());
  runOrReport();
  relayout();
}

void DevicePreview::PreviewActionExecute() {
  media::FilterGraph& graph = *session_.captureGraph();
  const media::GraphState state = graph.state();
  // A stopped or paused graph is rebuilt from empty and run. In any other state the graph is
  // stopped and disconnected but not cleared, so the next press rebuilds it.
  if (state == media::GraphState::Stopped || state == media::GraphState::Paused) {
    graph.stop();
    graph.disconnect();
    graph.clear();
    graph.renderPreview();
    runOrReport();
  } else {
    graph.stop();
    graph.disconnect();
  }
}

void DevicePreview::switchRenderer(bool standard) {
  media::FilterGraph& graph = *session_.captureGraph();
  graph.stop();
  graph.disconnect();
  // The mode is set between disconnect and clear, so the rebuilt preview uses it; checking the
  // action here also updates the menu for calls that did not come from that action.
  graph.setRendererMode(standard ? media::RendererMode::Standard : media::RendererMode::Mixing);
  graph.clear();
  graph.renderPreview();
  runOrReport();
  (standard ? ui_.VRMOffAction : ui_.VRMOnAction)->setChecked(true);
  emit rendererChosen(standard);
}

void DevicePreview::VRMOffActionExecute() {
  switchRenderer(true);
}

void DevicePreview::VRMOnActionExecute() {
  switchRenderer(false);
}

void DevicePreview::SetScaleOffActionExecute() {
  ui_.SetScaleOffAction->setChecked(true);
  video_.fitToArea();
}

void DevicePreview::SetScale11ActionExecute() {
  ui_.SetScale11Action->setChecked(true);
  applyOneToOne();
}

void DevicePreview::SetScale12ActionExecute() {
  ui_.SetScale12Action->setChecked(true);
}

void DevicePreview::SetScale14ActionExecute() {
  ui_.SetScale14Action->setChecked(true);
}

void DevicePreview::applyOneToOne() {
  video_.showOneToOne(QSize(session_.frameWidth(), session_.frameHeight()));
}

void DevicePreview::relayout() {
  if (session_.deviceOpened() && ui_.SetScale11Action->isChecked()) applyOneToOne();
}

media::HRESULT DevicePreview::ShowFilterPropertyPages(media::CaptureSource* filter,
                                                      QWidget* owner) {
  if (!filter) return media::E_FAIL;
  FilterPropertyPages pages(session_.currentFriendlyName(), filter, owner);
  pages.exec();
  return media::S_OK;
}

media::HRESULT DevicePreview::ShowPinPropertyPages(media::CaptureSource* filter,
                                                   media::FilterGraph* graph, QWidget* owner,
                                                   const QString& caption) {
  // A null graph returns E_FAIL and nothing is touched. Otherwise the graph is stopped around the
  // modal page and run again even when filter is null, and the result of that run is not returned.
  media::HRESULT hr = media::E_FAIL;
  if (!graph) return hr;
  graph->stop();
  if (!filter) {
    hr = media::E_NOINTERFACE;
  } else {
    PinPropertyPage page(caption, filter, owner);
    page.exec();
    hr = media::S_OK;
  }
  graph->run();
  return hr;
}

void DevicePreview::VideoCaptureFilterActionExecute() {
  if (!session_.deviceOpened()) {
    emit message(QStringLiteral("Video capture device not selected"));
    return;
  }
  // The pages come before the procAmp test, so a device without procAmp still shows them;
  // quickControlsDue afterwards lets the toolbar pick up values changed in the pages.
  if (media::FAILED(ShowFilterPropertyPages(session_.captureGraph()->source(), window_))) {
    emit message(QStringLiteral("Call error") +
                 QStringLiteral(": DisplayVideoCaptureFilterProperty"));
    return;
  }
  if (!session_.procAmp()) {
    emit message(QStringLiteral("VideoCaptureFilterProperty interface not found"));
    return;
  }
  emit quickControlsDue();
}

void DevicePreview::VideoCapturePinActionExecute() {
  if (!session_.deviceOpened()) {
    emit message(QStringLiteral("Video capture device not selected"));
    return;
  }
  media::FilterGraph& graph = *session_.captureGraph();
  // ShowPinPropertyPages runs the graph again on its way out; a device with a kernel object then
  // gets the full rebuild below, and the frame size and the checked entry are read back from the
  // pin.
  graph.stop();
  graph.disconnect();
  if (media::FAILED(
          ShowPinPropertyPages(graph.source(), &graph, window_, session_.currentFriendlyName())))
    emit message(QStringLiteral("Call error") + QStringLiteral(": DisplayVideoCapturePinProperty"));
  if (session_.ksObject()) {
    graph.clear();
    graph.renderPreview();
    runOrReport();
    if (media::CaptureSource* source = graph.source()) {
      takeCurrentFormat(*source);
    }
  }
  relayout();
}

void DevicePreview::CaptureGraph1GraphDeviceLost() {
  // One callback serves both loss and return: while a device is marked open, a call is a loss; any
  // call while none is open is taken as its return.
  if (session_.deviceOpened()) {
    emit deviceLost();
    session_.setDeviceOpened(false);
    emit message(QStringLiteral("Lost connection with device ") + session_.currentFriendlyName() +
                 QStringLiteral("\n\r") + QStringLiteral("Select a new device"));
    return;
  }
  // Back again: the lost-connection message still on screen goes, and the device reopens.
  const QString title = QApplication::applicationName();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && static_cast<QWidget*>(box) != window_ && box->isVisible() &&
        box->windowTitle() == title) {
      box->close();
      break;
    }
  }
  emit deviceReturned();
  DeviceMenuItemClick(nullptr);
}

void DevicePreview::CaptureGraph1GraphErrorAbort(media::HRESULT result) {
  emit message(graphAbortMessage(result));
}

void DevicePreview::reapplyCheckedFormat() {
  media::CaptureSource* source = session_.captureGraph()->source();
  if (!source) return;
  const QList<QAction*> entries = ui_.SetFormatMenu->actions();
  // Only checked entries with a tag inside the type list are applied, which in the exclusive
  // format group is at most one; without a source, nothing happens.
  for (qsizetype i = entries.size() - 1; i >= 0; --i) {
    const int t = tag(entries[i]);
    if (entries[i]->isChecked() && t >= 0 && t < session_.mediaTypes().size())
      source->setFormat(session_.mediaTypes()[t]);
  }
}
