// TVideoForm: the main window of Tavisk3 and the owner of everything the program creates.
//
// Each part (devices and preview, snapshots and recording, presets and quick controls, the
// marker, display) makes the actions and widgets of its commands; the window composes them into
// its menu bar, toolbar, context menu, video area and status bar once, in the constructor, and
// keeps only what is its own: the menus and bars, hiding and showing them, and leaving. The parts
// share the camera through a CameraSession, show video through the VideoView the window's video
// area is, write to its status panels, and hand each other their events through signals the
// window connects.
#pragma once

#include <QMainWindow>
#include <memory>
#include <vector>

#include "camerasession.h"
#include "dialogs.h"
#include "statestore.h"
#include "statuspanels.h"
#include "videoarea.h"

class CaptureFiles;
class DevicePreview;
class DisplayModes;
class MarkerOverlay;
class PresetControls;
class StreamStatus;
class QKeyEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QStatusBar;
class QToolBar;
class QToolButton;

namespace media {
class DeviceEnumerator;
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

class TVideoForm : public QMainWindow {
 public:
  explicit TVideoForm(FormEnvironment environment = FormEnvironment::system(),
                      QWidget* parent = nullptr);
  ~TVideoForm() override;

  // Built-in size of the area below the menu bar.
  static constexpr QSize kClientSize{1035, 555};
  static constexpr int kStatusPanelCount = StatusPanels::kCount;

  // The picture an action shows, by its index in the image list; -1 for none.
  static int imageIndex(const QAction* action);
  QLabel* statusPanel(int index) const { return statusPanels_.panel(index); }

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
  // Keys reach these before the focused control; true consumes the key.
  bool FormKeyDown(QKeyEvent* event);
  bool FormKeyPress(QKeyEvent* event);

  // Puts the stored window state into the state file, as closing the window does.
  void saveSession();

  // A modal message box with the program's title; returns when it is closed.
  void showMessage(const QString& text);

  const FormEnvironment& environment() const { return environment_; }
  // The camera the window's parts share.
  CameraSession& session() { return session_; }
  DevicePreview& devicePreview() { return *devicePreview_; }
  MarkerOverlay& markerOverlay() { return *markerOverlay_; }
  CaptureFiles& captureFiles() { return *captureFiles_; }
  PresetControls& presetControls() { return *presetControls_; }
  DisplayModes& displayModes() { return *displayModes_; }
  StreamStatus& streamStatus() { return *streamStatus_; }

  // What the window itself is made of, beside the parts' widgets.
  struct Ui {
    QAction* ExitAction = nullptr;
    QAction* HidenToolBarAction = nullptr;
    QAction* HidenStatusBarAction = nullptr;
    QAction* HidenMenuAction = nullptr;

    QMenuBar* MainMenu1 = nullptr;
    QMenu* MenuFile = nullptr;
    QMenu* MenuDevices = nullptr;
    QMenu* MenuDisplay = nullptr;
    QMenu* PopupMenu1 = nullptr;
    QMenu* HidenToolBarMenu = nullptr;
    QMenu* HidenStatusBarMenu = nullptr;
    QList<QAction*> deviceDependent;
    QList<QAction*> hiddenScale;

    QToolBar* ToolBar = nullptr;
    QToolButton* ToolButtonCapVideo = nullptr;
    QToolButton* ToolButtonCapPic = nullptr;
    QToolButton* ToolButton2 = nullptr;
    QToolButton* ToolButtonCapPicAs = nullptr;
    QToolButton* ToolButton1 = nullptr;

    QStatusBar* StatusBar1 = nullptr;
    // At the bar's right end, beside the three panels: the running camera's stream.
    QLabel* StreamPanel = nullptr;
  };

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // Tests look at the widgets and the state file the way a user would see them.
  friend class TVideoFormInspector;

  void createActions();
  void createMenus();
  void createToolBar();
  void createStatusBar();
  void createComponents();
  void connectParts();

  void buildSessionProperties();
  void restoreSession();

  FormEnvironment environment_;
  // Declared before the parts, which keep references to them.
  Ui ui_;
  VideoArea videoArea_{this};
  StatusPanels statusPanels_;
  CameraSession session_;
  StateStore XMLPropStorage;
  std::unique_ptr<DevicePreview> devicePreview_;
  std::unique_ptr<MarkerOverlay> markerOverlay_;
  std::unique_ptr<CaptureFiles> captureFiles_;
  std::unique_ptr<PresetControls> presetControls_;
  std::unique_ptr<DisplayModes> displayModes_;
  std::unique_ptr<StreamStatus> streamStatus_;
  std::vector<StateStore::Property> sessionProperties_;
  QRect restoredGeometry_;
};
