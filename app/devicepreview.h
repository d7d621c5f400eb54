// Devices and preview: the device entries of the main window's device menu, opening a device, its
// formats, the preview graph's renderer and scale modes, the property pages, and what happens
// when the device goes away or the graph aborts. The part owns the actions of these commands and
// the format menu with its toolbar button; what it opens (device, format, graph) goes into the
// CameraSession the window's other parts read.
#pragma once

#include <QObject>
#include <QSize>
#include <QString>
#include <memory>

#include "media/hresult.h"

class CameraSession;
class QAction;
class QActionGroup;
class QMenu;
class QToolButton;
class QWidget;
class StateStore;
class VideoView;

namespace media {
class CaptureSource;
class DeviceEnumerator;
class FilterGraph;
}  // namespace media

// "Error: 0x 1F during capture!" for the result 0x1F.
QString graphAbortMessage(media::HRESULT result);

class DevicePreview : public QObject {
  Q_OBJECT

 public:
  struct Ui {
    QAction* VRMOffAction = nullptr;
    QAction* VRMOnAction = nullptr;
    QAction* VideoCaptureFilterAction = nullptr;
    QAction* VideoCapturePinAction = nullptr;
    QAction* PreviewAction = nullptr;
    QAction* SetScaleOffAction = nullptr;
    QAction* SetScale11Action = nullptr;
    QAction* SetScale12Action = nullptr;
    QAction* SetScale14Action = nullptr;
    // The exclusive choices: one renderer, one scale, one device, one format.
    QActionGroup* RendererGroup = nullptr;
    QActionGroup* ScaleGroup = nullptr;
    QActionGroup* DeviceGroup = nullptr;
    QActionGroup* FormatGroup = nullptr;
    // The open device's formats, offered by the toolbar's format button.
    QMenu* SetFormatMenu = nullptr;
    QToolButton* SetFormatButton = nullptr;
  };

  // `window` parents the actions and the dialogs; `video` is where the preview shows.
  DevicePreview(QWidget* window, VideoView& video, CameraSession& session, StateStore& store,
                std::shared_ptr<const media::DeviceEnumerator> devices);

  const Ui& ui() const { return ui_; }
  // The menu whose top the device entries take; the window builds the rest of it.
  void setDevicesMenu(QMenu* menu) { devicesMenu_ = menu; }
  // The device entries, in the order of the device list.
  QList<QAction*> deviceEntries() const;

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
  // The checked format goes to the source again, as the graph is rebuilt around it.
  void reapplyCheckedFormat();

 signals:
  // For the window to show, modally, before the handler goes on.
  void message(const QString& text);
  // The device runs and its controls can be set: the pressed preset is applied now, since the
  // driver brings its stored settings back when streaming starts.
  void controlsReady();
  // The device's control ranges and values are to be shown in the toolbar's quick controls.
  void quickControlsDue();
  // The graph is built with the standard renderer (true) or the mixing one, which alone keeps
  // the aspect ratio.
  void rendererChosen(bool standard);
  // The open device went away; a recording ends with it.
  void deviceLost();
  // The lost device is back and is opened again.
  void deviceReturned();

 private:
  // Runs the graph; a failure shows the error's text, as an uncaught error would.
  void runOrReport();
  void switchRenderer(bool standard);
  void setFormatFromType(int index);
  // The size of the format the pin streams in, and its format entries checked.
  void takeCurrentFormat(media::CaptureSource& source);
  void applyOneToOne();

  QWidget* window_;
  VideoView& video_;
  Ui ui_;
  QMenu* devicesMenu_ = nullptr;
  CameraSession& session_;
  StateStore& store_;
  std::shared_ptr<const media::DeviceEnumerator> devices_;
};
