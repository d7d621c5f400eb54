#include "devicepreview.h"

#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QScrollArea>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>

#include "media/capturesource.h"
#include "media/deviceenumerator.h"
#include "media/filtergraph.h"
#include "media/videowindow.h"
#include "menuentry.h"
#include "propertypages.h"
#include "videoform.h"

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

DevicePreview::DevicePreview(TVideoForm& form) : form_(form) {}

int DevicePreview::EnumerateVideoDevices() {
  form_.DeviceList = form_.environment().devices->videoInputDevices();
  makeFriendlyNamesDistinct(form_.DeviceList);
  return static_cast<int>(form_.DeviceList.size());
}

void DevicePreview::insertDeviceEntries(bool checkCurrent) {
  QMenu* menu = form_.MenuDevices;
  const QList<QAction*> old = menu->actions().mid(0, form_.DeviceCount);
  for (QAction* entry : old) delete entry;
  form_.DeviceCount = EnumerateVideoDevices();
  for (int i = 0; i < form_.DeviceCount; ++i) {
    auto* entry = new QAction(form_.DeviceList[i].friendlyName, menu);
    setTag(entry, i);
    entry->setCheckable(true);
    form_.DeviceGroup->addAction(entry);
    QObject::connect(entry, &QAction::triggered, &form_,
                     [this, entry] { DeviceMenuItemClick(entry); });
    menu->insertAction(menu->actions().value(i), entry);
    if (checkCurrent && form_.DeviceList[i].displayName == form_.CurrentDeviceName &&
        form_.DeviceOpened)
      entry->setChecked(true);
  }
}

void DevicePreview::MenuDevicesClick() {
  insertDeviceEntries(true);
  // After the device entries: -, Preview/Stop, -, Filter, Pin, -, the four preset entries.
  const QList<QAction*> fixed = form_.MenuDevices->actions().mid(form_.DeviceCount);
  for (qsizetype i = 1; i < fixed.size(); ++i) fixed[i]->setVisible(form_.DeviceOpened);
}

QString DevicePreview::currentFriendlyName() const {
  const int i = form_.CurrentDeviceIndex;
  return i >= 0 && i < form_.DeviceList.size() ? form_.DeviceList[i].friendlyName : QString();
}

void DevicePreview::setFormatFromType(int index) {
  media::CaptureSource* source = form_.CaptureGraph1->source();
  const media::MediaType& type = form_.MediaTypeList[index];
  source->setFormat(type);  // a failure is not reported
  form_.FrameWidth = type.width;
  form_.FrameHeight = type.height;
}

void DevicePreview::takeCurrentFormat(media::CaptureSource& source) {
  media::MediaType current;
  if (media::FAILED(source.getFormat(&current))) return;
  form_.FrameWidth = current.width;
  form_.FrameHeight = current.height;
  const QList<QAction*> entries = form_.SetFormatMenu->actions();
  for (qsizetype i = entries.size() - 1; i >= 0; --i) {
    const int t = tag(entries[i]);
    if (t >= 0 && t < form_.MediaTypeList.size() &&
        form_.MediaTypeList[t].description == current.description)
      entries[i]->setChecked(true);
  }
}

void DevicePreview::DeviceMenuItemClick(QAction* entry) {
  media::FilterGraph& graph = *form_.CaptureGraph1;
  // 1-3: a clean graph with the chosen renderer, the video window shown.
  graph.stop();
  graph.disconnect();
  graph.clear();
  graph.deactivate();
  const bool standard = form_.VRMOffAction->isChecked();
  graph.setRendererMode(standard ? media::RendererMode::Standard : media::RendererMode::Mixing);
  form_.KeepAspectRatioAction->setEnabled(!standard);
  form_.VideoWindow1->show();
  form_.Image1->hide();

  // 4-7: the device, from a fresh enumeration.
  EnumerateVideoDevices();
  if (entry) form_.CurrentDeviceIndex = tag(entry);
  const QList<media::VideoDevice> fresh = form_.environment().devices->videoInputDevices();
  const int index = form_.CurrentDeviceIndex;
  if (index >= 0 && index < fresh.size()) {
    graph.bindSource(fresh[index]);
  } else {
    graph.bindSource(media::VideoDevice{});
  }
  if (index >= 0 && index < form_.DeviceList.size())
    form_.CurrentDeviceName = form_.DeviceList[index].displayName;

  // 8-12: the formats of the capture pin; the stored one applied.
  graph.activate();
  form_.CurrentFormatIndex = form_.XMLPropStorage.readInteger("CurrentFormat1", 0);
  for (QAction* a : form_.SetFormatMenu->actions()) delete a;
  media::CaptureSource* source = graph.source();
  form_.MediaTypeList = source ? source->mediaTypes() : media::MediaTypeList{};
  QAction* firstEntry = nullptr;
  bool applied = false;
  for (int i = 0; i < form_.MediaTypeList.size(); ++i) {
    const media::MediaType& type = form_.MediaTypeList[i];
    if (type.description.contains(QStringLiteral("VideoInfo2"))) continue;
    auto* formatEntry = new QAction(media::formatCaption(type.description), form_.SetFormatMenu);
    setTag(formatEntry, i);
    formatEntry->setCheckable(true);
    form_.FormatGroup->addAction(formatEntry);
    QObject::connect(formatEntry, &QAction::triggered, &form_,
                     [this, formatEntry] { FormatMenuItemClick(formatEntry); });
    form_.SetFormatMenu->addAction(formatEntry);
    if (i == 0) firstEntry = formatEntry;
    if (i == form_.CurrentFormatIndex && source) {
      setFormatFromType(i);
      formatEntry->setChecked(true);
      form_.DeviceOpened = true;
      applied = true;
    }
  }
  if (!form_.MediaTypeList.isEmpty() && !form_.DeviceOpened) {
    if (source) setFormatFromType(0);
    if (firstEntry) firstEntry->setChecked(true);
    form_.DeviceOpened = true;
  } else if (!applied && source) {
    // The previous camera left DeviceOpened set and the stored index is none of this camera's:
    // it runs in its pin's own format, whose size and entry are its own, not the previous one's.
    takeCurrentFormat(*source);
  }

  // 13-15.
  graph.renderPreview();
  form_.XMLPropStorage.writeText("CurrentNameDevice1", form_.CurrentDeviceName);
  if (entry) entry->setChecked(true);

  // 16-17: the kernel object and the control sets.
  form_.KsObject = source ? source->ksObject() : nullptr;
  if (!form_.KsObject) {
    form_.KsHandle = nullptr;
    form_.ProcAmp = nullptr;
    form_.CamControl = nullptr;
    form_.showMessage(QStringLiteral("Cannot find a combination of intermediate filters for ") +
                      QStringLiteral("\r\n") + currentFriendlyName());
    return;
  }
  form_.KsHandle = form_.KsObject->ksGetObjectHandle();
  form_.ProcAmp = source->videoProcAmp();
  form_.CamControl = source->cameraControl();

  // 18: the quick controls. The pressed preset is applied once the stream runs: the driver
  // brings its stored settings back when streaming starts, which would undo a preset applied
  // before.
  if (form_.ProcAmp) loadQuickControls();

  // 19: run; a device another program holds fails here.
  if (media::FAILED(graph.run())) {
    form_.showMessage(QStringLiteral("Video capture error ") + currentFriendlyName() +
                      QStringLiteral("\n\r") +
                      QStringLiteral("the device may have been opened in another program!"));
    form_.DeviceOpened = false;
    graph.stop();
    graph.disconnect();
    graph.clear();
    graph.deactivate();
    return;
  }
  if (form_.ProcAmp) {
    form_.applyPressedPresets();
    loadQuickControls();
  }
  // 20.
  relayout();
}

void DevicePreview::loadQuickControls() {
  struct Quick {
    long property;
    QSlider* slider;
    QSpinBox* spin;
  };
  for (const Quick& q : {Quick{media::kBrightness, form_.BrightnessSlider, form_.BrightSpinEdit},
                         Quick{media::kContrast, form_.ContrastSlider, form_.ContrastSpinEdit}}) {
    long min = 0, max = 0, step = 0, def = 0, caps = 0;
    if (media::SUCCEEDED(form_.ProcAmp->getRange(q.property, &min, &max, &step, &def, &caps))) {
      q.slider->setRange(static_cast<int>(min), static_cast<int>(max));
      q.spin->setRange(static_cast<int>(min), static_cast<int>(max));
      q.slider->setTickInterval(static_cast<int>(step));
    }
    long value = 0, flags = 0;
    if (media::SUCCEEDED(form_.ProcAmp->get(q.property, &value, &flags)))
      q.slider->setValue(static_cast<int>(value));
  }
  QObject::disconnect(followControls_);
  if (media::CaptureSource* source = form_.CaptureGraph1->source())
    followControls_ = QObject::connect(
        source->controlEvents(), &media::ControlEvents::controlChanged, &form_,
        [this](bool cameraControl, long property) { followQuickControl(cameraControl, property); });
}

// Another client set a control: the slider and its number field move to the camera's value
// without sending it back.
void DevicePreview::followQuickControl(bool cameraControl, long property) {
  if (cameraControl || !form_.ProcAmp) return;
  QSlider* slider = nullptr;
  QSpinBox* spin = nullptr;
  if (property == media::kBrightness) {
    slider = form_.BrightnessSlider;
    spin = form_.BrightSpinEdit;
  } else if (property == media::kContrast) {
    slider = form_.ContrastSlider;
    spin = form_.ContrastSpinEdit;
  } else {
    return;
  }
  long value = 0, flags = 0;
  if (media::FAILED(form_.ProcAmp->get(property, &value, &flags))) return;
  const QSignalBlocker blockSlider(slider);
  const QSignalBlocker blockSpin(spin);
  slider->setValue(static_cast<int>(value));
  spin->setValue(slider->value());
}

void DevicePreview::runOrReport() {
  const media::HRESULT hr = form_.CaptureGraph1->run();
  if (media::FAILED(hr)) form_.showMessage(media::errorMessage(hr));
}

void DevicePreview::FormatMenuItemClick(QAction* entry) {
  if (!form_.KsObject) return;
  media::FilterGraph& graph = *form_.CaptureGraph1;
  graph.stop();
  graph.activate();
  graph.disconnect();
  graph.clear();
  const int index = tag(entry);
  if (graph.source() && index >= 0 && index < form_.MediaTypeList.size()) setFormatFromType(index);
  graph.renderPreview();
  entry->setChecked(true);
  form_.CurrentFormatIndex = index;
  form_.XMLPropStorage.writeInteger("CurrentFormat1", form_.CurrentFormatIndex);
  runOrReport();
  relayout();
}

void DevicePreview::PreviewActionExecute() {
  media::FilterGraph& graph = *form_.CaptureGraph1;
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
  media::FilterGraph& graph = *form_.CaptureGraph1;
  graph.stop();
  graph.disconnect();
  graph.setRendererMode(standard ? media::RendererMode::Standard : media::RendererMode::Mixing);
  graph.clear();
  graph.renderPreview();
  runOrReport();
  (standard ? form_.VRMOffAction : form_.VRMOnAction)->setChecked(true);
  form_.KeepAspectRatioAction->setEnabled(!standard);
}

void DevicePreview::VRMOffActionExecute() {
  switchRenderer(true);
}

void DevicePreview::VRMOnActionExecute() {
  switchRenderer(false);
}

void DevicePreview::SetScaleOffActionExecute() {
  form_.SetScaleOffAction->setChecked(true);
  QScrollArea* area = form_.ScrollBox1;
  area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  form_.VideoPanel->setMinimumSize(0, 0);
  form_.VideoPanel->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  area->setWidgetResizable(true);
  form_.VideoPanel->resize(area->viewport()->size());
}

void DevicePreview::SetScale11ActionExecute() {
  form_.SetScale11Action->setChecked(true);
  applyOneToOne();
}

void DevicePreview::SetScale12ActionExecute() {
  form_.SetScale12Action->setChecked(true);
}

void DevicePreview::SetScale14ActionExecute() {
  form_.SetScale14Action->setChecked(true);
}

void DevicePreview::applyOneToOne() {
  QScrollArea* area = form_.ScrollBox1;
  // The panel keeps the frame's size; the area centres it, which puts half the spare room on
  // either side, and offers scroll bars where the frame is the larger.
  const OneToOneLayout l =
      layoutOneToOne(area->maximumViewportSize(), QSize(form_.FrameWidth, form_.FrameHeight));
  area->setWidgetResizable(false);
  area->setAlignment(Qt::AlignCenter);
  form_.VideoPanel->setFixedSize(l.panel.expandedTo(QSize(1, 1)));
}

void DevicePreview::relayout() {
  if (form_.DeviceOpened && form_.SetScale11Action->isChecked()) applyOneToOne();
}

media::HRESULT DevicePreview::ShowFilterPropertyPages(media::CaptureSource* filter,
                                                      QWidget* owner) {
  if (!filter) return media::E_FAIL;
  FilterPropertyPages pages(currentFriendlyName(), filter, owner);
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
  if (!form_.DeviceOpened) {
    form_.showMessage(QStringLiteral("Video capture device not selected"));
    return;
  }
  if (media::FAILED(ShowFilterPropertyPages(form_.CaptureGraph1->source(), &form_))) {
    form_.showMessage(QStringLiteral("Call error") +
                      QStringLiteral(": DisplayVideoCaptureFilterProperty"));
    return;
  }
  if (!form_.ProcAmp) {
    form_.showMessage(QStringLiteral("VideoCaptureFilterProperty interface not found"));
    return;
  }
  loadQuickControls();
}

void DevicePreview::VideoCapturePinActionExecute() {
  if (!form_.DeviceOpened) {
    form_.showMessage(QStringLiteral("Video capture device not selected"));
    return;
  }
  media::FilterGraph& graph = *form_.CaptureGraph1;
  graph.stop();
  graph.disconnect();
  if (media::FAILED(ShowPinPropertyPages(graph.source(), &graph, &form_, currentFriendlyName())))
    form_.showMessage(QStringLiteral("Call error") +
                      QStringLiteral(": DisplayVideoCapturePinProperty"));
  if (form_.KsObject) {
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
  if (form_.DeviceOpened) {
    form_.Timer1->stop();
    form_.DeviceOpened = false;
    form_.setImageIndex(form_.VideoCaptureAction, 6);
    form_.showMessage(QStringLiteral("Lost connection with device ") + currentFriendlyName() +
                      QStringLiteral("\n\r") + QStringLiteral("Select a new device"));
    return;
  }
  // Back again: the lost-connection message still on screen goes, and the device reopens.
  const QString title = QApplication::applicationName();
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box && static_cast<QWidget*>(box) != &form_ && box->isVisible() &&
        box->windowTitle() == title) {
      box->close();
      break;
    }
  }
  form_.setImageIndex(form_.VideoCaptureAction, 6);
  DeviceMenuItemClick(nullptr);
}

void DevicePreview::CaptureGraph1GraphErrorAbort(media::HRESULT result) {
  form_.showMessage(graphAbortMessage(result));
}
