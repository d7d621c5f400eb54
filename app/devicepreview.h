// Devices and preview: the main window's device menu, opening a device, its formats, the
// preview graph's renderer and scale modes, the property pages, and what happens when the
// device goes away or the graph aborts. The window wires its actions here; what it opens
// (device, format, graph) goes into the CameraSession the window's other parts read.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <memory>

#include "media/hresult.h"

class CameraSession;
class QAction;
class QWidget;
class StateStore;
struct FormUi;

namespace media {
class CaptureSource;
class DeviceEnumerator;
class FilterGraph;
}  // namespace media

// The 1:1 layout of the video panel in the video area: the panel takes the frame's size; the
// spare room of each dimension is split evenly into its two margins, none when there is none.
struct OneToOneLayout {
  QSize panel;
  int marginX = 0;
  int marginY = 0;
};
OneToOneLayout layoutOneToOne(QSize area, QSize frame);

// "Error: 0x 1F during capture!" for the result 0x1F.
QString graphAbortMessage(media::HRESULT result);

class DevicePreview : public QObject {
  Q_OBJECT

 public:
  DevicePreview(FormUi& ui, CameraSession& session, StateStore& store,
                std::shared_ptr<const media::DeviceEnumerator> devices);

  int EnumerateVideoDevices();
  void MenuDevicesClick();
  void DeviceMenuItemClick(QAction* entry);
  void FormatMenuItemClick(QAction* entry);
  void PreviewActionExecute();
  void VRMOffActionExecute();
  void VRMOnActionExecute();
  void SetScaleOffActionExecute();
  void SetScale11ActionExecute();
  void SetScale12ActionExecute();
  void SetScale14ActionExecute();
  void VideoCaptureFilterActionExecute();
  void VideoCapturePinActionExecute();
  media::HRESULT ShowFilterPropertyPages(media::CaptureSource* filter, QWidget* owner);
  media::HRESULT ShowPinPropertyPages(media::CaptureSource* filter, media::FilterGraph* graph,
                                      QWidget* owner, const QString& caption);
  void CaptureGraph1GraphDeviceLost();
  void CaptureGraph1GraphErrorAbort(media::HRESULT result);

  // FormPaint and FormResize: the 1:1 layout again, when a device is open in that mode.
  void relayout();
  // Inserts the device entries at the top of the Devices menu, replacing the previous ones.
  void insertDeviceEntries(bool checkCurrent);

 signals:
  // For the window to show, modally, before the handler goes on.
  void message(const QString& text);
  // The device runs and its controls can be set: the pressed preset is applied now, since the
  // driver brings its stored settings back when streaming starts.
  void controlsReady();
  // The device's control ranges and values are to be shown in the toolbar's quick controls.
  void quickControlsDue();

 private:
  // Runs the graph; a failure shows the error's text, as an uncaught error would.
  void runOrReport();
  void switchRenderer(bool standard);
  void setFormatFromType(int index);
  // The size of the format the pin streams in, and its format entries checked.
  void takeCurrentFormat(media::CaptureSource& source);
  void applyOneToOne();

  FormUi& ui_;
  CameraSession& session_;
  StateStore& store_;
  std::shared_ptr<const media::DeviceEnumerator> devices_;
};
