// TVideoForm: the main window of Tavisk3 and the owner of everything the program creates.
//
// Its composition (menus, toolbar, video area, status bar, actions) is built once in the
// constructor; the handlers keep the names of the commands they serve.
#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QMainWindow>
#include <QStringList>
#include <memory>

#include "devicelist.h"
#include "media/controls.h"
#include "media/mediatype.h"
#include "statestore.h"

class CaptureFiles;
class DevicePreview;
class Dialogs;
class DisplayModes;
class JpegImage;
class MarkerOverlay;
class PresetControls;
class StreamStatus;
class QActionGroup;
class QButtonGroup;
class QKeyEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QScrollArea;
class QSlider;
class QSpinBox;
class QStatusBar;
class QTimer;
class QToolBar;
class QToolButton;

namespace media {
class DeviceEnumerator;
class FilterGraph;
class SampleGrabber;
class VideoWindow;
}  // namespace media

// What the window takes from its surroundings; tests build their own.
struct FormEnvironment {
  // The per-user configuration location; empty when the system has none.
  QString configLocation;
  QString executableFolder;
  std::shared_ptr<const media::DeviceEnumerator> devices;
  // Open the first device at first show when no device is stored (the run script's choice; by
  // default only the stored device is opened).
  bool openFirstDevice = false;
  std::shared_ptr<Dialogs> dialogs;

  static FormEnvironment system();
};

// The settings a file dialog keeps between uses.
struct FileDialogSettings {
  QString title;
  QString defaultExt;
  // Filter in "description|patterns|description|patterns" form.
  QString filter;
  int filterIndex = 1;
  QString fileName;
  QString initialDir;
  int tag = 0;
};

struct ColorDialogSettings {
  QString title;
  QColor color;
};

class TVideoForm : public QMainWindow {
 public:
  explicit TVideoForm(FormEnvironment environment = FormEnvironment::system(),
                      QWidget* parent = nullptr);
  ~TVideoForm() override;

  // Built-in size of the area below the menu bar.
  static constexpr QSize kClientSize{1035, 555};
  static constexpr int kStatusPanelCount = 3;

  // State shared by the window's parts.
  bool DeviceOpened = false;
  // Display name and friendly name of each video input device; the display name is the one
  // stored to find the device again.
  ::DeviceList DeviceList;
  QString CurrentDeviceName;
  int CurrentDeviceIndex = 0;
  int CurrentFormatIndex = 0;
  QString SnapshotFileName;
  QString SnapshotFolder;
  QString VideoFileName;
  QString VideoFolder;
  QString PresetFileName;
  int FrameWidth = 0;
  int FrameHeight = 0;
  std::unique_ptr<JpegImage> JpegEncoder;
  media::MediaTypeList MediaTypeList;
  int DeviceCount = 0;
  // The open device's kernel object and handle, and its control sets; null while none is open.
  media::KsObject* KsObject = nullptr;
  media::KsHandle* KsHandle = nullptr;
  media::VideoProcAmp* ProcAmp = nullptr;
  media::CameraControl* CamControl = nullptr;

  // The preview graph and its sample grabber.
  std::unique_ptr<media::SampleGrabber> SampleGrabber1;
  media::FilterGraph* CaptureGraph1 = nullptr;

  // Actions.
  QAction* SetFolderAction = nullptr;
  QAction* SetFileSnapAction = nullptr;
  QAction* SetFileCapAction = nullptr;
  QAction* ExitAction = nullptr;
  QAction* AboutAction = nullptr;
  QAction* TakeSnapAction = nullptr;
  QAction* TakeSnapAsAction = nullptr;
  QAction* VideoCaptureAction = nullptr;
  QAction* Marker1Action = nullptr;
  QAction* Marker2Action = nullptr;
  QAction* SetColorMarkerAction = nullptr;
  QAction* SetSizeMarkerAction = nullptr;
  QAction* SetThicknessMarkerAction = nullptr;
  QAction* SetDistanceMarkerAction = nullptr;
  QAction* HidenToolBarAction = nullptr;
  QAction* HidenStatusBarAction = nullptr;
  QAction* HidenMenuAction = nullptr;
  QAction* VRMOffAction = nullptr;
  QAction* VRMOnAction = nullptr;
  QAction* KeepAspectRatioAction = nullptr;
  QAction* FullScreenAction = nullptr;
  QAction* VideoCaptureFilterAction = nullptr;
  QAction* VideoCapturePinAction = nullptr;
  QAction* PreviewAction = nullptr;
  QAction* Presets1Action = nullptr;
  QAction* Presets2Action = nullptr;
  QAction* SavePresets1Action = nullptr;
  QAction* SavePresets2Action = nullptr;
  QAction* SetScaleOffAction = nullptr;
  QAction* SetScale11Action = nullptr;
  QAction* SetScale12Action = nullptr;
  QAction* SetScale14Action = nullptr;
  QActionGroup* RendererGroup = nullptr;  // group 6
  QActionGroup* ScaleGroup = nullptr;     // group 5
  QActionGroup* DeviceGroup = nullptr;    // group 13
  QActionGroup* FormatGroup = nullptr;    // the format entries

  // Pictures of the actions, by image index; 9 is the recording picture.
  QList<QIcon> ImageList1;

  // Menus.
  QMenuBar* MainMenu1 = nullptr;
  QMenu* MenuFile = nullptr;
  QMenu* MenuDevices = nullptr;
  QMenu* MenuDisplay = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QMenu* SetFormatMenu = nullptr;
  QMenu* HidenToolBarMenu = nullptr;
  QMenu* HidenStatusBarMenu = nullptr;
  QAction* MenuOpenPic = nullptr;
  QAction* MenuOpenVideo = nullptr;
  QAction* MenuMarker = nullptr;
  QAction* MenuMarker2 = nullptr;
  QAction* MenuMarkerSize = nullptr;
  QAction* MenuMarkerDepth = nullptr;
  QAction* MenuMarkerLen = nullptr;

  // Toolbar.
  QToolBar* ToolBar = nullptr;
  QToolButton* SetFormatButton = nullptr;
  QToolButton* ToolButtonCapVideo = nullptr;
  QToolButton* ToolButtonCapPic = nullptr;
  QToolButton* ToolButton2 = nullptr;
  QToolButton* ToolButtonCapPicAs = nullptr;
  QToolButton* ToolButton1 = nullptr;
  QToolButton* MarkerButton = nullptr;
  QToolButton* PreSet1Button = nullptr;
  QToolButton* PreSet2Button = nullptr;
  QButtonGroup* PresetButtons = nullptr;
  QWidget* Panel1 = nullptr;
  QSlider* BrightnessSlider = nullptr;
  QSpinBox* BrightSpinEdit = nullptr;
  QWidget* Panel2 = nullptr;
  QSlider* ContrastSlider = nullptr;
  QSpinBox* ContrastSpinEdit = nullptr;

  // Video area.
  QScrollArea* ScrollBox1 = nullptr;
  QWidget* VideoPanel = nullptr;
  QLabel* Image1 = nullptr;
  media::VideoWindow* VideoWindow1 = nullptr;

  QStatusBar* StatusBar1 = nullptr;
  // At the bar's right end, beside the three panels: the running camera's stream (StreamStatus).
  QLabel* StreamPanel = nullptr;
  QLabel* statusPanel(int index) const { return statusPanels_[index]; }
  // Shows `text` in a status panel, the panel as wide as the text plus `widthExtra`.
  void setStatusPanel(int index, const QString& text, int widthExtra = 50);

  QTimer* Timer1 = nullptr;
  FileDialogSettings SavePictureDialog;
  FileDialogSettings SaveVideoDialog;
  FileDialogSettings OpenDialog;
  ColorDialogSettings ColorDialog1;
  StateStore XMLPropStorage;

  static int imageIndex(const QAction* action);
  void setImageIndex(QAction* action, int index);

  // Handlers.
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void ExitActionExecute();
  int EnumerateVideoDevices();
  void DeviceMenuItemClick(QAction* entry);
  // Applies the preset whose toolbar button is pressed, when a device opens.
  void applyPressedPresets();
  void HidenMenuActionExecute();
  void HidenToolBarActionExecute();
  void HidenStatusBarActionExecute();
  void BrightnessSliderChange();
  void ContrastSliderChange();
  void BrightSpinEditChange();
  void ContrastSpinEditChange();
  // Keys reach these before the focused control; true consumes the key.
  bool FormKeyDown(QKeyEvent* event);
  bool FormKeyPress(QKeyEvent* event);

  // Puts the stored window state into the state file, as closing the window does.
  void saveSession();

  // A modal message box with the program's title; returns when it is closed.
  void showMessage(const QString& text);

  const FormEnvironment& environment() const { return environment_; }
  DevicePreview& devicePreview() { return *devicePreview_; }
  MarkerOverlay& markerOverlay() { return *markerOverlay_; }
  CaptureFiles& captureFiles() { return *captureFiles_; }
  PresetControls& presetControls() { return *presetControls_; }
  DisplayModes& displayModes() { return *displayModes_; }
  StreamStatus& streamStatus() { return *streamStatus_; }

  // The menu entries offered only while a device is open (File, Display, context menu), and
  // the scale entries that stay hidden.
  const QList<QAction*>& deviceDependentEntries() const { return deviceDependent_; }
  const QList<QAction*>& hiddenScaleEntries() const { return hiddenScale_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void createImages();
  void createActions();
  void createMenus();
  void createToolBar();
  void createVideoArea();
  void createStatusBar();
  void createComponents();
  QWidget* createQuickControl(const QString& iconFile, const QString& hint, QSlider** slider,
                              QSpinBox** spinEdit);

  void buildSessionProperties();
  void restoreSession();

  FormEnvironment environment_;
  std::unique_ptr<DevicePreview> devicePreview_;
  std::unique_ptr<MarkerOverlay> markerOverlay_;
  std::unique_ptr<CaptureFiles> captureFiles_;
  std::unique_ptr<PresetControls> presetControls_;
  std::unique_ptr<DisplayModes> displayModes_;
  std::unique_ptr<StreamStatus> streamStatus_;
  QList<QAction*> deviceDependent_;
  QList<QAction*> hiddenScale_;
  QLabel* statusPanels_[kStatusPanelCount] = {};
  std::vector<StateStore::Property> sessionProperties_;
  QRect restoredGeometry_;
};
