#include "devicepreview.h"

#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QTimer>

#include "camerasession.h"
#include "formui.h"
#include "media/capturesource.h"
#include "media/deviceenumerator.h"
#include "media/filtergraph.h"
#include "media/videowindow.h"
#include "menuentry.h"
#include "propertypages.h"
#include "statestore.h"

OneToOneLayout layoutOneToOne(QSize area, QSize frame) {
  OneToOneLayout l;
  l.panel = frame;
  const int spareX = area.width() - frame.width();
  const int spareY = area.height() - frame.height();
  l.marginX = spareX > 0 ? spareX / 2 : 0;
  l.marginY = spareY > 0 ? spareY / 2 : 0;
  return l;
}

QString graphAbortMessage(media::HRESULT result) {
  return QStringLiteral("Error") + QStringLiteral(": 0x ") +
         QString::number(static_cast<uint32_t>(result), 16).toUpper() +
         QStringLiteral(" during capture!");
}

DevicePreview::DevicePreview(FormUi& ui, CameraSession& session, StateStore& store,
                             std::shared_ptr<const media::DeviceEnumerator> devices)
    : ui_(ui), session_(session), store_(store), devices_(std::move(devices)) {}

int DevicePreview::EnumerateVideoDevices() {
  session_.DeviceList = devices_->videoInputDevices();
  makeFriendlyNamesDistinct(session_.DeviceList);
  return static_cast<int>(session_.DeviceList.size());
}

void DevicePreview::insertDeviceEntries(bool checkCurrent) {
  QMenu* menu = ui_.MenuDevices;
  const QList<QAction*> old = menu->actions().mid(0, session_.DeviceCount);
  for (QAction* entry : old) delete entry;
  session_.DeviceCount = EnumerateVideoDevices();
  for (int i = 0; i < session_.DeviceCount; ++i) {
    auto* entry = new QAction(session_.DeviceList[i].friendlyName, menu);
    setTag(entry, i);
    entry->setCheckable(true);
    ui_.DeviceGroup->addAction(entry);
    QObject::connect(entry, &QAction::triggered, ui_.window,
                     [this, entry] { DeviceMenuItemClick(entry); });
    menu->insertAction(menu->actions().value(i), entry);
    if (checkCurrent && session_.DeviceList[i].displayName == session_.CurrentDeviceName &&
        session_.DeviceOpened)
      entry->setChecked(true);
  }
}

void DevicePreview::MenuDevicesClick() {
  insertDeviceEntries(true);
  // After the device entries: -, Preview/Stop, -, Filter, Pin, -, the four preset entries.
  const QList<QAction*> fixed = ui_.MenuDevices->actions().mid(session_.DeviceCount);
  for (qsizetype i = 1; i < fixed.size(); ++i) fixed[i]->setVisible(session_.DeviceOpened);
}

void DevicePreview::setFormatFromType(int index) {
  media::CaptureSource* source = session_.CaptureGraph1->source();
  const media::MediaType& type = session_.MediaTypeList[index];
  source->setFormat(type);  // a failure is not reported
  session_.FrameWidth = type.width;
  session_.FrameHeight = type.height;
}

void DevicePreview::takeCurrentFormat(media::CaptureSource& source) {
  media::MediaType current;
  if (media::FAILED(source.getFormat(&current))) return;
  session_.FrameWidth = current.width;
  session_.FrameHeight = current.height;
  const QList<QAction*> entries = ui_.SetFormatMenu->actions();
  for (qsizetype i = entries.size() - 1; i >= 0; --i) {
    const int t = tag(entries[i]);
    if (t >= 0 && t < session_.MediaTypeList.size() &&
        session_.MediaTypeList[t].description == current.description)
      entries[i]->setChecked(true);
  }
}

void DevicePreview::DeviceMenuItemClick(QAction* entry) {
  media::FilterGraph& graph = *session_.CaptureGraph1;
  // Whatever ran before goes: the graph starts empty, with the renderer the Display menu has
  // chosen, and the video window takes the place of a picture that was open.
  graph.stop();
  graph.disconnect();
  graph.clear();
  graph.deactivate();
  const bool standard = ui_.VRMOffAction->isChecked();
  graph.setRendererMode(standard ? media::RendererMode::Standard : media::RendererMode::Mixing);
  ui_.KeepAspectRatioAction->setEnabled(!standard);
  ui_.VideoWindow1->show();
  ui_.Image1->hide();

  // The device list is read again, since cameras come and go while the menu is closed; a device
  // entry names its index, a reopen (entry null) keeps the current one.
  EnumerateVideoDevices();
  if (entry) session_.CurrentDeviceIndex = tag(entry);
  const QList<media::VideoDevice> fresh = devices_->videoInputDevices();
  const int index = session_.CurrentDeviceIndex;
  if (index >= 0 && index < fresh.size()) {
    graph.bindSource(fresh[index]);
  } else {
    graph.bindSource(media::VideoDevice{});
  }
  if (index >= 0 && index < session_.DeviceList.size())
    session_.CurrentDeviceName = session_.DeviceList[index].displayName;

  // The format entries are the capture pin's own formats; the one stored last time is applied,
  // else the first.
  graph.activate();
  session_.CurrentFormatIndex = store_.readInteger("CurrentFormat1", 0);
  for (QAction* a : ui_.SetFormatMenu->actions()) delete a;
  media::CaptureSource* source = graph.source();
  session_.MediaTypeList = source ? source->mediaTypes() : media::MediaTypeList{};
  QAction* firstEntry = nullptr;
  bool applied = false;
  for (int i = 0; i < session_.MediaTypeList.size(); ++i) {
    const media::MediaType& type = session_.MediaTypeList[i];
    if (type.description.contains(QStringLiteral("VideoInfo2"))) continue;
    auto* formatEntry = new QAction(media::formatCaption(type.description), ui_.SetFormatMenu);
    setTag(formatEntry, i);
    formatEntry->setCheckable(true);
    ui_.FormatGroup->addAction(formatEntry);
    QObject::connect(formatEntry, &QAction::triggered, ui_.window,
                     [this, formatEntry] { FormatMenuItemClick(formatEntry); });
    ui_.SetFormatMenu->addAction(formatEntry);
    if (i == 0) firstEntry = formatEntry;
    if (i == session_.CurrentFormatIndex && source) {
      setFormatFromType(i);
      formatEntry->setChecked(true);
      session_.DeviceOpened = true;
      applied = true;
    }
  }
  if (!session_.MediaTypeList.isEmpty() && !session_.DeviceOpened) {
    if (source) setFormatFromType(0);
    if (firstEntry) firstEntry->setChecked(true);
    session_.DeviceOpened = true;
  } else if (!applied && source) {
    // The previous camera left DeviceOpened set and the stored index is none of this camera's:
    // it runs in its pin's own format, whose size and entry are its own, not the previous one's.
    takeCurrentFormat(*source);
  }

  // The preview is built; the device is remembered for the next start and its entry checked.
  graph.renderPreview();
  store_.writeText("CurrentNameDevice1", session_.CurrentDeviceName);
  if (entry) entry->setChecked(true);

  // The kernel object and the control sets; without them the device cannot stream here.
  session_.KsObject = source ? source->ksObject() : nullptr;
  if (!session_.KsObject) {
    session_.KsHandle = nullptr;
    session_.ProcAmp = nullptr;
    session_.CamControl = nullptr;
    emit message(QStringLiteral("Cannot find a combination of intermediate filters for ") +
                 QStringLiteral("\r\n") + session_.currentFriendlyName());
    return;
  }
  session_.KsHandle = session_.KsObject->ksGetObjectHandle();
  session_.ProcAmp = source->videoProcAmp();
  session_.CamControl = source->cameraControl();

  // The quick controls. The pressed preset is applied once the stream runs: the driver brings
  // its stored settings back when streaming starts, which would undo a preset applied before.
  if (session_.ProcAmp) emit quickControlsDue();

  // Run; a device another program holds fails here.
  if (media::FAILED(graph.run())) {
    emit message(QStringLiteral("Video capture error ") + session_.currentFriendlyName() +
                 QStringLiteral("\n\r") +
                 QStringLiteral("the device may have been opened in another program!"));
    session_.DeviceOpened = false;
    graph.stop();
    graph.disconnect();
    graph.clear();
    graph.deactivate();
    return;
  }
  if (session_.ProcAmp) {
    emit controlsReady();
    emit quickControlsDue();
  }
  relayout();
}

void DevicePreview::runOrReport() {
  const media::HRESULT hr = session_.CaptureGraph1->run();
  if (media::FAILED(hr)) emit message(media::errorMessage(hr));
}

void DevicePreview::FormatMenuItemClick(QAction* entry) {
  if (!session_.KsObject) return;
  media::FilterGraph& graph = *session_.CaptureGraph1;
  graph.stop();
  graph.activate();
  graph.disconnect();
  graph.clear();
  const int index = tag(entry);
  if (graph.source() && index >= 0 && index < session_.MediaTypeList.size())
    setFormatFromType(index);
  graph.renderPreview();
  entry->setChecked(true);
  session_.CurrentFormatIndex = index;
  store_.writeInteger("CurrentFormat1", session_.CurrentFormatIndex);
  runOrReport();
  relayout();
}

void DevicePreview::PreviewActionExecute() {
  media::FilterGraph& graph = *session_.CaptureGraph1;
  const media::GraphState state = graph.state();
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
  media::FilterGraph& graph = *session_.CaptureGraph1;
  graph.stop();
  graph.disconnect();
  graph.setRendererMode(standard ? media::RendererMode::Standard : media::RendererMode::Mixing);
  graph.clear();
  graph.renderPreview();
  runOrReport();
  (standard ? ui_.VRMOffAction : ui_.VRMOnAction)->setChecked(true);
  ui_.KeepAspectRatioAction->setEnabled(!standard);
}

void DevicePreview::VRMOffActionExecute() {
  switchRenderer(true);
}

void DevicePreview::VRMOnActionExecute() {
  switchRenderer(false);
}

void DevicePreview::SetScaleOffActionExecute() {
  ui_.SetScaleOffAction->setChecked(true);
  QScrollArea* area = ui_.ScrollBox1;
  area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ui_.VideoPanel->setMinimumSize(0, 0);
  ui_.VideoPanel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  area->setWidgetResizable(true);
  ui_.VideoPanel->resize(area->viewport()->size());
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
  QScrollArea* area = ui_.ScrollBox1;
  // The panel keeps the frame's size; the area centres it, which puts half the spare room on
  // either side, and offers scroll bars where the frame is the larger.
  const OneToOneLayout l =
      layoutOneToOne(area->maximumViewportSize(), QSize(session_.FrameWidth, session_.FrameHeight));
  area->setWidgetResizable(false);
  area->setAlignment(Qt::AlignCenter);
  ui_.VideoPanel->setFixedSize(l.panel.expandedTo(QSize(1, 1)));
}

void DevicePreview::relayout() {
  if (session_.DeviceOpened && ui_.SetScale11Action->isChecked()) applyOneToOne();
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
  if (!session_.DeviceOpened) {
    emit message(QStringLiteral("Video capture device not selected"));
    return;
  }
  if (media::FAILED(ShowFilterPropertyPages(session_.CaptureGraph1->source(), ui_.window))) {
    emit message(QStringLiteral("Call error") +
                 QStringLiteral(": DisplayVideoCaptureFilterProperty"));
    return;
  }
  if (!session_.ProcAmp) {
    emit message(QStringLiteral("VideoCaptureFilterProperty interface not found"));
    return;
  }
  emit quickControlsDue();
}

void DevicePreview::VideoCapturePinActionExecute() {
  if (!session_.DeviceOpened) {
    emit message(QStringLiteral("Video capture device not selected"));
    return;
  }
  media::FilterGraph& graph = *session_.CaptureGraph1;
  graph.stop();
  graph.disconnect();
  if (media::FAILED(
          ShowPinPropertyPages(graph.source(), &graph, ui_.window, session_.currentFriendlyName())))
    emit message(QStringLiteral("Call error") + QStringLiteral(": DisplayVideoCapturePinProperty"));
  if (session_.KsObject) {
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
  if (session_.DeviceOpened) {
    ui_.Timer1->stop();
    session_.DeviceOpened = false;
    ui_.setImageIndex(ui_.VideoCaptureAction, 6);
    emit message(QStringLiteral("Lost connection with device ") + session_.currentFriendlyName() +
                 QStringLiteral("\n\r") + QStringLiteral("Select a new device"));
    return;
  }
  // Back again: the lost-connection message still on screen goes, and the device reopens.
  const QString title = QApplication::applicationName();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && static_cast<QWidget*>(box) != ui_.window && box->isVisible() &&
        box->windowTitle() == title) {
      box->close();
      break;
    }
  }
  ui_.setImageIndex(ui_.VideoCaptureAction, 6);
  DeviceMenuItemClick(nullptr);
}

void DevicePreview::CaptureGraph1GraphErrorAbort(media::HRESULT result) {
  emit message(graphAbortMessage(result));
}
