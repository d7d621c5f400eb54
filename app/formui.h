// The main window's widgets, actions and menus, built once by the window and handed to its parts
// (the way a designer form's Ui class is): the parts act on them, the window alone creates them.
#pragma once

#include <QIcon>
#include <QList>
#include <QString>

class QAction;
class QActionGroup;
class QButtonGroup;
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
class QWidget;

namespace media {
class VideoWindow;
}

struct FormUi {
  static constexpr int kStatusPanelCount = 3;

  // The window itself: the parent of the dialogs and message boxes the parts open.
  QWidget* window = nullptr;

  // The picture an action shows, by its index in ImageList1; -1 for none.
  static int imageIndex(const QAction* action);
  void setImageIndex(QAction* action, int index);

  QLabel* statusPanel(int index) const { return statusPanels[index]; }
  // Shows `text` in a status panel, the panel as wide as the text plus `widthExtra`.
  void setStatusPanel(int index, const QString& text, int widthExtra = 50);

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
  // The exclusive choices: one renderer, one scale, one device, one format.
  QActionGroup* RendererGroup = nullptr;
  QActionGroup* ScaleGroup = nullptr;
  QActionGroup* DeviceGroup = nullptr;
  QActionGroup* FormatGroup = nullptr;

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
  // The menu entries offered only while a device is open (File, Display, context menu), and
  // the scale entries that stay hidden.
  QList<QAction*> deviceDependent;
  QList<QAction*> hiddenScale;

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
  QLabel* statusPanels[kStatusPanelCount] = {};
  // At the bar's right end, beside the three panels: the running camera's stream (StreamStatus).
  QLabel* StreamPanel = nullptr;

  // Ticks while recording: the capture time in the first panel.
  QTimer* Timer1 = nullptr;
};
