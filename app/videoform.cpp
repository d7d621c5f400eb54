/*
 * Builds the main window and ties its parts together. The constructor makes the parts (device
 * preview, marker, capture files, presets, display modes) around the shared video area, status
 * panels and camera session, connects their signals, and only then makes the actions, menus,
 * toolbar, video area, status bar and capture graph that the parts' widgets are placed into. The
 * window's stored state is a list of properties built once the widgets exist; it is restored in
 * the constructor and written back on close and again on destruction. FormShow opens the stored
 * device, FormDestroy tears the graph down in order, and an application-wide event filter gives
 * the display part first look at every key.
 */
#include "videoform.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>

#include "actionkit.h"
#include "capturefiles.h"
#include "devicelist.h"
#include "devicepreview.h"
#include "dialogs.h"
#include "displaymodes.h"
#include "jpegimage.h"
#include "markeroverlay.h"
#include "media/deviceenumerator.h"
#include "media/filtergraph.h"
#include "media/samplegrabber.h"
#include "media/videowindow.h"
#include "menuentry.h"
#include "paths.h"
#include "presetcontrols.h"
#include "streamstatus.h"

namespace {

// The window's floor size; restoreSession also widens a smaller stored size up to it.
constexpr QSize kMinimumSize(160, 120);
// One fixed width per status panel, used by index in createStatusBar; more widths than panels
// would not compile, and fewer would leave the rest at width 0.
constexpr int kStatusPanelWidths[TVideoForm::kStatusPanelCount] = {70, 200, 200};

using Ui = TVideoForm::Ui;
// The rows that ::createActions turns into the window's own four actions, each naming the Ui
// member it fills; only Exit carries a key sequence.
const ActionRow<Ui> kActions[] = {
    {&Ui::ExitAction, {"ExitAction", "Exit", "", "Alt+X"}},
    {&Ui::HidenToolBarAction, {"HidenToolBarAction", "Hiden ToolBar", "", ""}},
    {&Ui::HidenStatusBarAction, {"HidenStatusBarAction", "Hiden StatusBar", "", ""}},
    {&Ui::HidenMenuAction, {"HidenMenuAction", "Hiden Menu", "", ""}},
};

}  // namespace

// The real surroundings: the per-user config folder, the executable's folder, the system's device
// list, no opening of the first device, and Qt dialogs.
FormEnvironment FormEnvironment::system() {
  return {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
          QCoreApplication::applicationDirPath(), media::createSystemDeviceEnumerator(), false,
          createQtDialogs()};
}

// Order matters here: parts first, then the window's widgets they are placed into, then the stored
// state that needs both.
TVideoForm::TVideoForm(FormEnvironment environment, QWidget* parent)
    : QMainWindow(parent), environment_(std::move(environment)) {
  // A caller may leave dialogs unset; filling it here means the parts built next are always handed
  // a dialogs object.
  if (!environment_.dialogs) environment_.dialogs = createQtDialogs();
  // The parts make their actions and widgets first; the window then lays them out.
  devicePreview_ = std::make_unique<DevicePreview>(this, videoArea_, session_, XMLPropStorage,
                                                   environment_.devices);
  // The parts keep references to videoArea_, statusPanels_ and session_, which are declared before
  // the part pointers, so they are built before the parts and destroyed after them.
  markerOverlay_ =
      std::make_unique<MarkerOverlay>(this, statusPanels_, session_, environment_.dialogs);
  captureFiles_ = std::make_unique<CaptureFiles>(this, videoArea_, statusPanels_, session_,
                                                 environment_.dialogs);
  presetControls_ = std::make_unique<PresetControls>(this, session_);
  displayModes_ = std::make_unique<DisplayModes>(this, videoArea_, statusPanels_, session_);
  // Only part-to-part signals are wired here, so this needs no widgets yet.
  connectParts();

  setObjectName("VideoForm");
  setWindowTitle("Tavisk3");
  setFont(QFont("MS Sans Serif", 8));
  setMinimumSize(kMinimumSize);

  createActions();
  createMenus();
  createToolBar();
  // create() makes the video area's widgets, so it has to run before createComponents hands
  // videoArea_.videoWindow() to the graph.
  setCentralWidget(videoArea_.create());
  createStatusBar();
  createComponents();
  setContextMenuPolicy(Qt::CustomContextMenu);
  // A right click anywhere in the window not taken by the toolbar or status bar opens the context
  // menu at the click point.
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ui_.PopupMenu1->popup(mapToGlobal(pos)); });
  // The window sees keys before its controls.
  qApp->installEventFilter(this);

  // Adds the menu bar's preferred height so the area under it starts at the built-in client size:
  // a 21-pixel menu bar gives 1035x576.
  resize(kClientSize.width(), kClientSize.height() + ui_.MainMenu1->sizeHint().height());

  // FormCreate sets the state file's name, which restoreSession reads; the property list needs the
  // finished widgets, and restoring needs the list.
  FormCreate();
  buildSessionProperties();
  restoreSession();
}

TVideoForm::~TVideoForm() {
  // Removed first, because the filter calls into the display part and the video area, which go
  // away during destruction.
  qApp->removeEventFilter(this);
  // State is written here too, so it is kept even when the window is destroyed without a close
  // event.
  saveSession();
  // Runs in the destructor body, before any member or part is destroyed.
  FormDestroy();
}

int TVideoForm::imageIndex(const QAction* action) {
  return ::imageIndex(action);
}

void TVideoForm::createActions() {
  ::createActions(ui_, kActions, this);
  connect(ui_.ExitAction, &QAction::triggered, this, [this] { ExitActionExecute(); });
  connect(ui_.HidenMenuAction, &QAction::triggered, this, [this] { HidenMenuActionExecute(); });
  connect(ui_.HidenToolBarAction, &QAction::triggered, this,
          [this] { HidenToolBarActionExecute(); });
  connect(ui_.HidenStatusBarAction, &QAction::triggered, this,
          [this] { HidenStatusBarActionExecute(); });
}

void TVideoForm::createMenus() {
  const DevicePreview::Ui& preview = devicePreview_->ui();
  const CaptureFiles::Ui& files = captureFiles_->ui();
  const PresetControls::Ui& presets = presetControls_->ui();
  const DisplayModes::Ui& display = displayModes_->ui();
  const MarkerOverlay::Ui& marker = markerOverlay_->ui();

  ui_.MainMenu1 = menuBar();
  ui_.MainMenu1->setObjectName("MainMenu1");

  ui_.MenuFile = ui_.MainMenu1->addMenu("File");
  ui_.MenuFile->setObjectName("MenuFile");
  // Each row yields one returned entry, separators included, in row order; the indices used below
  // depend on it, so inserting a row shifts them.
  const QList<QAction*> fileEntries = addEntries(ui_.MenuFile, "Menu",
                                                 {{files.SetFolderAction},
                                                  {nullptr},
                                                  {files.SetFileSnapAction},
                                                  {files.TakeSnapAction},
                                                  {files.TakeSnapAsAction},
                                                  {nullptr},
                                                  {files.SetFileCapAction},
                                                  {files.VideoCaptureAction},
                                                  {nullptr}});
  // The open entries come between the capture block and Exit and are not in fileEntries, so they
  // never join the device-dependent list.
  captureFiles_->addOpenEntries(ui_.MenuFile);
  // Exit and About are not kept, so they stay available with or without a device.
  addEntries(ui_.MenuFile, "Menu", {{ui_.ExitAction}, {nullptr}, {display.AboutAction}});

  // Take Snap, Take Snap As, the separator before "File (avi)...", Video Capture.
  ui_.deviceDependent = {fileEntries[3], fileEntries[4], fileEntries[5], fileEntries[7]};

  // The device part rebuilds its state each time the Devices menu is about to open.
  ui_.MenuDevices = ui_.MainMenu1->addMenu("Devices");
  ui_.MenuDevices->setObjectName("MenuDevices");
  connect(ui_.MenuDevices, &QMenu::aboutToShow, this,
          [this] { devicePreview_->MenuDevicesClick(); });
  addEntries(ui_.MenuDevices, "Menu",
             {{nullptr},
              {preview.PreviewAction},
              {nullptr},
              {preview.VideoCaptureFilterAction},
              {preview.VideoCapturePinAction},
              {nullptr},
              {presets.Presets1Action},
              {presets.SavePresets1Action},
              {presets.Presets2Action},
              {presets.SavePresets2Action}});
  // From here on the Devices menu belongs to the device part, which puts the device entries into
  // it.
  devicePreview_->setDevicesMenu(ui_.MenuDevices);

  ui_.MenuDisplay = ui_.MainMenu1->addMenu("Display");
  ui_.MenuDisplay->setObjectName("MenuDisplay");
  // The marker part adds its own entries first; of those, indices 0, 2, 3 and 4 are device
  // dependent.
  const QList<QAction*> markerEntries = markerOverlay_->addMenuEntries(ui_.MenuDisplay);
  const QList<QAction*> displayEntries = addEntries(ui_.MenuDisplay, "Menu",
                                                    {{nullptr},
                                                     {ui_.HidenToolBarAction},
                                                     {ui_.HidenStatusBarAction},
                                                     {ui_.HidenMenuAction},
                                                     {nullptr},
                                                     {preview.VRMOffAction},
                                                     {preview.VRMOnAction},
                                                     {display.KeepAspectRatioAction},
                                                     {nullptr},
                                                     {preview.SetScaleOffAction},
                                                     {preview.SetScale11Action},
                                                     {preview.SetScale12Action},
                                                     {preview.SetScale14Action},
                                                     {display.FullScreenAction}});

  // The marker entries, the renderer and aspect group, the first two scale entries, full screen
  // and the separators around them.
  ui_.deviceDependent +=
      {markerEntries[0],  markerEntries[2],  markerEntries[3],  markerEntries[4],
       displayEntries[0], displayEntries[4], displayEntries[5], displayEntries[6],
       displayEntries[7], displayEntries[8], displayEntries[9], displayEntries[10],
       displayEntries[13]};
  // The 1:2 and 1:4 scale entries are kept apart and handed to the display part as their own list.
  ui_.hiddenScale = {displayEntries[11], displayEntries[12]};

  ui_.PopupMenu1 = new QMenu(this);
  ui_.PopupMenu1->setObjectName("PopupMenu1");
  // Popup indices: 2 is Video Capture, 12 to 14 the three hide entries, 17 the separator before
  // Exit and 18 Exit.
  const QList<QAction*> popup = addEntries(ui_.PopupMenu1, "Popup",
                                           {{files.TakeSnapAction},
                                            {files.TakeSnapAsAction},
                                            {files.VideoCaptureAction},
                                            {nullptr},
                                            {preview.VideoCaptureFilterAction},
                                            {preview.VideoCapturePinAction},
                                            {nullptr},
                                            {presets.Presets1Action},
                                            {presets.Presets2Action},
                                            {nullptr},
                                            {marker.Marker1Action},
                                            {nullptr},
                                            {ui_.HidenToolBarAction},
                                            {ui_.HidenStatusBarAction},
                                            {ui_.HidenMenuAction},
                                            {nullptr},
                                            {display.FullScreenAction},
                                            {nullptr},
                                            {ui_.ExitAction}});
  // Until a device is open the context menu offers only what works without one.
  const QList<QAction*> alwaysShown = {popup[2],  popup[12], popup[13],
                                       popup[14], popup[17], popup[18]};
  // Every other popup entry, separators included, starts hidden and is added to the same list as
  // the menu entries that depend on a device.
  for (QAction* entry : popup)
    if (!alwaysShown.contains(entry)) {
      entry->setVisible(false);
      ui_.deviceDependent.append(entry);
    }
  // Handed over once the File, Display and popup menus have all added their entries.
  displayModes_->setDeviceDependentEntries(ui_.deviceDependent, ui_.hiddenScale);
  // The three menus share one refresh in the display part before they open; the Devices menu has
  // its own.
  for (QMenu* menu : {ui_.MenuFile, ui_.MenuDisplay, ui_.PopupMenu1})
    connect(menu, &QMenu::aboutToShow, this, [this] { displayModes_->MenuFileClick(); });

  // One-entry menus for right clicks on the toolbar and the status bar; they are made here, before
  // those bars, whose handlers pop them up.
  ui_.HidenToolBarMenu = new QMenu(this);
  ui_.HidenToolBarMenu->setObjectName("HidenToolBarMenu");
  addEntries(ui_.HidenToolBarMenu, "ToolBarMenu", {{ui_.HidenToolBarAction}});
  ui_.HidenStatusBarMenu = new QMenu(this);
  ui_.HidenStatusBarMenu->setObjectName("HidenStatusBarMenu");
  addEntries(ui_.HidenStatusBarMenu, "StatusBarMenu", {{ui_.HidenStatusBarAction}});
}

void TVideoForm::createToolBar() {
  const DevicePreview::Ui& preview = devicePreview_->ui();
  const CaptureFiles::Ui& files = captureFiles_->ui();
  const PresetControls::Ui& presets = presetControls_->ui();
  const DisplayModes::Ui& display = displayModes_->ui();

  ui_.ToolBar = new QToolBar("ToolBar", this);
  ui_.ToolBar->setObjectName("ToolBar");
  // The toolbar stays fixed at the top and cannot be dragged out into its own window.
  ui_.ToolBar->setMovable(false);
  ui_.ToolBar->setFloatable(false);
  ui_.ToolBar->setIconSize(kToolIconSize);
  // A right click on the toolbar shows only its hide entry, not the window's context menu.
  ui_.ToolBar->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ui_.ToolBar, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    ui_.HidenToolBarMenu->popup(ui_.ToolBar->mapToGlobal(pos));
  });
  addToolBar(Qt::TopToolBarArea, ui_.ToolBar);

  // Makes a tool button for an action, appends it to the toolbar and returns it so it can be kept
  // in ui_.
  auto button = [this](const char* name, QAction* action) {
    QToolButton* b = createToolButton(name, action);
    ui_.ToolBar->addWidget(b);
    return b;
  };

  // Widgets owned by the parts are placed straight in; the order of the calls is the left-to-right
  // order on the bar.
  ui_.ToolBar->addWidget(preview.SetFormatButton);
  ui_.ToolBar->addSeparator();
  ui_.ToolButtonCapVideo = button("ToolButtonCapVideo", files.VideoCaptureAction);
  ui_.ToolButtonCapPic = button("ToolButtonCapPic", files.TakeSnapAction);
  ui_.ToolButton2 = button("ToolButton2", display.FullScreenAction);
  ui_.ToolButtonCapPicAs = button("ToolButtonCapPicAs", files.TakeSnapAsAction);
  ui_.ToolBar->addSeparator();
  ui_.ToolButton1 = button("ToolButton1", preview.VideoCaptureFilterAction);
  ui_.ToolBar->addWidget(markerOverlay_->ui().MarkerButton);
  ui_.ToolBar->addSeparator();
  ui_.ToolBar->addWidget(presets.PreSet1Button);
  ui_.ToolBar->addWidget(presets.PreSet2Button);
  ui_.ToolBar->addSeparator();
  ui_.ToolBar->addWidget(presets.Panel1);
  ui_.ToolBar->addSeparator();
  ui_.ToolBar->addWidget(presets.Panel2);
}

void TVideoForm::createStatusBar() {
  ui_.StatusBar1 = statusBar();
  ui_.StatusBar1->setObjectName("StatusBar1");
  ui_.StatusBar1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ui_.StatusBar1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    ui_.HidenStatusBarMenu->popup(ui_.StatusBar1->mapToGlobal(pos));
  });
  // Each panel is a sunken QLabel named StatusPanel0, StatusPanel1 and so on, at its fixed width
  // from kStatusPanelWidths; eventFilter later finds panels by their geometry.
  QLabel* panels[kStatusPanelCount];
  for (int i = 0; i < kStatusPanelCount; ++i) {
    auto* panel = new QLabel(ui_.StatusBar1);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setFixedWidth(kStatusPanelWidths[i]);
    ui_.StatusBar1->addWidget(panel);
    panels[i] = panel;
  }
  // statusPanels_ takes the panels after all of them exist; the parts reach them only through it.
  statusPanels_.attach(ui_.StatusBar1, panels);
  // A permanent widget, so it sits at the bar's right end, apart from the left-packed panels.
  ui_.StreamPanel = new QLabel(ui_.StatusBar1);
  ui_.StreamPanel->setObjectName("StreamPanel");
  ui_.StreamPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  ui_.StreamPanel->hide();  // until a camera runs
  ui_.StatusBar1->addPermanentWidget(ui_.StreamPanel);
  // Made only after its label exists, since it writes into it.
  streamStatus_ = std::make_unique<StreamStatus>(session_, ui_.StreamPanel);
}

void TVideoForm::createComponents() {
  // The capture part's timer drives the marker's periodic update.
  connect(captureFiles_->ui().Timer1, &QTimer::timeout, this,
          [this] { markerOverlay_->Timer1Timer(); });

  auto grabber = std::make_unique<media::SampleGrabber>();
  MarkerOverlay* overlay = markerOverlay_.get();
  // Each grabbed sample reaches the overlay with its time, buffer, length, width and height; the
  // raw pointer is used because FormDestroy ends the preview in the destructor body, before the
  // overlay is destroyed.
  grabber->setHandler([overlay](double time, uint8_t* buffer, int length, int width, int height) {
    overlay->SampleGrabber1Buffer(time, buffer, length, width, height);
  });
  // The graph gets the grabber's raw pointer before the session takes ownership of it, and is
  // parented to the window.
  auto* graph = new media::FilterGraph(grabber.get(), videoArea_.videoWindow(), this);
  graph->setObjectName("CaptureGraph1");
  // The session owns the grabber from here on; the parts reach the graph through the session.
  session_.setPreview(std::move(grabber), graph);
  // Graph failures go to the part that owns the device or the recording.
  connect(graph, &media::FilterGraph::deviceLost, this,
          [this] { devicePreview_->CaptureGraph1GraphDeviceLost(); });
  connect(graph, &media::FilterGraph::errorAbort, this,
          [this](media::HRESULT hr) { devicePreview_->CaptureGraph1GraphErrorAbort(hr); });
  connect(graph, &media::FilterGraph::recordingFailed, this,
          [this](const QString& message) { captureFiles_->recordingFailed(message); });
}

// The parts report to the user through the window, and hand each other their events through it.
void TVideoForm::connectParts() {
  // Every part's message ends up in the same modal box.
  auto show = [this](const QString& text) { showMessage(text); };
  connect(devicePreview_.get(), &DevicePreview::message, this, show);
  connect(captureFiles_.get(), &CaptureFiles::message, this, show);
  connect(presetControls_.get(), &PresetControls::message, this, show);
  // When the device's controls are ready, the pressed preset is applied through the window.
  connect(devicePreview_.get(), &DevicePreview::controlsReady, this,
          [this] { applyPressedPresets(); });
  // Quick controls are loaded by the preset part when the device part says they are due.
  connect(devicePreview_.get(), &DevicePreview::quickControlsDue, presetControls_.get(),
          &PresetControls::loadQuickControls);
  // Only the mixing renderer keeps the aspect ratio.
  connect(devicePreview_.get(), &DevicePreview::rendererChosen, displayModes_.get(),
          &DisplayModes::rendererChosen);
  // A recording cannot outlive its device.
  connect(devicePreview_.get(), &DevicePreview::deviceLost, captureFiles_.get(),
          &CaptureFiles::deviceLost);
  // A returning device lets the capture part resume what deviceLost stopped.
  connect(devicePreview_.get(), &DevicePreview::deviceReturned, captureFiles_.get(),
          &CaptureFiles::deviceReturned);
  // A recording rebuilds the graph in the format the format menu has checked.
  connect(captureFiles_.get(), &CaptureFiles::formatDue, devicePreview_.get(),
          &DevicePreview::reapplyCheckedFormat);
  // Escape in the display part ends a running recording.
  connect(displayModes_.get(), &DisplayModes::escapePressed, captureFiles_.get(),
          &CaptureFiles::stopRecording);
}

// --- Stored state -------------------------------------------------------------------------------

void TVideoForm::buildSessionProperties() {
  using Type = StateStore::Type;
  // Each helper wraps typed get and set functions into a property whose values travel as QVariant.
  auto integer = [](const char* name, std::function<int()> get, std::function<void(int)> set) {
    return StateStore::Property{name, Type::Integer, [get] { return QVariant(get()); },
                                [set](const QVariant& v) { set(v.toInt()); }};
  };
  // Binds straight to a QString by address, so the field has to outlive the property list.
  auto text = [](const char* name, QString* field) {
    return StateStore::Property{name, Type::Text, [field] { return QVariant(*field); },
                                [field](const QVariant& v) { *field = v.toString(); }};
  };
  auto boolean = [](const char* name, std::function<bool()> get, std::function<void(bool)> set) {
    return StateStore::Property{name, Type::Boolean, [get] { return QVariant(get()); },
                                [set](const QVariant& v) { set(v.toBool()); }};
  };
  // A worked case: the file stores VRMOff false and VRMOn true; the false is skipped because
  // VRMOff is in a group, and checking VRMOn unchecks VRMOff through the group. An action without
  // a group is set to whatever the file says.
  auto checked = [&](const char* name, QAction* action) {
    // In an exclusive group only the checked entry is applied; the others follow from it, and a
    // file that checks none of them leaves the built-in choice.
    return boolean(
        name, [action] { return action->isChecked(); },
        [action](bool on) {
          if (on || !action->actionGroup()) action->setChecked(on);
        });
  };
  // Stores the value an action keeps with tag() and setTag().
  auto tagOf = [&](const char* name, QAction* item) {
    return integer(
        name, [item] { return tag(item); }, [item](int v) { setTag(item, v); });
  };
  // The caption is stored so the Show or Hide wording matches the visibility restored with it.
  auto caption = [](const char* name, QAction* action) {
    return StateStore::Property{name, Type::Text, [action] { return QVariant(action->text()); },
                                [action](const QVariant& v) { action->setText(v.toString()); }};
  };

  // A maximized window keeps the bounds it returns to.
  auto bounds = [this] {
    // A maximized or full-screen window reports its normal bounds, so the next start opens at the
    // size it would restore to.
    return isMaximized() || isFullScreen() ? normalGeometry() : QRect(pos(), size());
  };
  const MarkerOverlay::Ui& marker = markerOverlay_->ui();
  const DevicePreview::Ui& preview = devicePreview_->ui();
  // The current position and size are the defaults a file without Left, Top, Width or Height
  // leaves in place.
  restoredGeometry_ = QRect(pos(), size());
  // Each geometry setter changes one value and keeps the others (moveLeft keeps the width,
  // setWidth keeps the left), so they work in any order; restoreSession applies the result.
  sessionProperties_ = {
      integer(
          "Left", [bounds] { return bounds().left(); },
          [this](int v) { restoredGeometry_.moveLeft(v); }),
      integer(
          "Top", [bounds] { return bounds().top(); },
          [this](int v) { restoredGeometry_.moveTop(v); }),
      integer(
          "Width", [bounds] { return bounds().width(); },
          [this](int v) { restoredGeometry_.setWidth(v); }),
      integer(
          "Height", [bounds] { return bounds().height(); },
          [this](int v) { restoredGeometry_.setHeight(v); }),
      {"ColorDialog1.Color", Type::Color,
       [this] { return QVariant(markerOverlay_->colorDialog().color); },
       [this](const QVariant& v) { markerOverlay_->colorDialog().color = v.value<QColor>(); }},
      checked("Marker1Action.Checked", marker.Marker1Action),
      checked("Marker2Action.Checked", marker.Marker2Action),
      tagOf("MenuMarkerSize.Tag", marker.MenuMarkerSize),
      tagOf("MenuMarkerDepth.Tag", marker.MenuMarkerDepth),
      tagOf("MenuMarkerLen.Tag", marker.MenuMarkerLen),
      text("SavePictureDialog.FileName", &captureFiles_->settings().savePictureDialog().fileName),
      integer(
          "SavePictureDialog.Tag",
          [this] { return captureFiles_->settings().savePictureDialog().tag; },
          [this](int v) { captureFiles_->settings().savePictureDialog().tag = v; }),
      text("SaveVideoDialog.FileName", &captureFiles_->settings().saveVideoDialog().fileName),
      boolean(
          "ToolBar.Visible", [this] { return !ui_.ToolBar->isHidden(); },
          [this](bool v) { ui_.ToolBar->setVisible(v); }),
      caption("HidenToolBarAction.Caption", ui_.HidenToolBarAction),
      boolean(
          "StatusBar1.Visible", [this] { return !ui_.StatusBar1->isHidden(); },
          [this](bool v) { ui_.StatusBar1->setVisible(v); }),
      caption("HidenStatusBarAction.Caption", ui_.HidenStatusBarAction),
      checked("KeepAspectRatioAction.Checked", displayModes_->ui().KeepAspectRatioAction),
      checked("VRMOffAction.Checked", preview.VRMOffAction),
      checked("VRMOnAction.Checked", preview.VRMOnAction),
      checked("SetScaleOffAction.Checked", preview.SetScaleOffAction),
      checked("SetScale11Action.Checked", preview.SetScale11Action),
      checked("SetScale12Action.Checked", preview.SetScale12Action),
      checked("SetScale14Action.Checked", preview.SetScale14Action),
  };
}

void TVideoForm::restoreSession() {
  XMLPropStorage.restore(sessionProperties_);

  // Size is applied first, then the position; the window moves only when the position differs and
  // the rectangle's center lies on a present screen. With its center on a detached monitor, the
  // window stays where it is.
  QRect r = restoredGeometry_;
  // For example, a stored 100x300 with the 160x120 floor becomes 160x300.
  r.setSize(r.size().expandedTo(minimumSize()));
  resize(r.size());
  // A position on a screen that is gone would leave the window out of reach.
  if (r.topLeft() != pos() && QGuiApplication::screenAt(r.center())) move(r.topLeft());
}

void TVideoForm::saveSession() {
  // Each property's getter reads the live value, so what is saved is the state at this moment.
  XMLPropStorage.save(sessionProperties_);
}

// --- Handlers -----------------------------------------------------------------------------------

void TVideoForm::FormCreate() {
  // Both the state file and the preset file go in the same settings folder.
  const QString settingsFolder =
      locateSettingsFolder(environment_.configLocation, environment_.executableFolder);
  XMLPropStorage.setFileName(settingsFolder + QStringLiteral("/Tavisk3.xml"));
  presetControls_->setPresetFileName(settingsFolder + QStringLiteral("/Tavisk3.ini"));

  // Start with no device and empty lists; snapshots get a JPEG encoder, which FormDestroy releases
  // again.
  session_.setDeviceOpened(false);
  session_.clearLists();
  captureFiles_->settings().setJpegEncoder(std::make_unique<JpegImage>());

  // Menu visibility is read apart from the property list, defaulting to shown; FormDestroy writes
  // it.
  if (!XMLPropStorage.readBoolean("MenuVisible", true)) {
    ui_.HidenMenuAction->setText("Show Menu");
    ui_.MainMenu1->hide();
  }
}

void TVideoForm::FormShow() {
  // Stored names are taken at show time, after restoreSession has filled them.
  captureFiles_->takeStoredNames();
  session_.setCurrentDeviceName(XMLPropStorage.readText("CurrentNameDevice1", QString()));
  markerOverlay_->sync();

  // Entries of an earlier show are replaced, not added to.
  devicePreview_->insertDeviceEntries(false);
  const QList<QAction*> entries = devicePreview_->deviceEntries();
  bool opened = false;
  // Triggering an entry opens a device the same way a click in the Devices menu would.
  for (int i = 0; i < session_.deviceCount(); ++i) {
    if (session_.deviceList()[i].displayName != session_.currentDeviceName()) continue;
    entries[i]->trigger();
    opened = true;
  }
  // The fallback applies only when no name is stored: a stored name whose device is gone opens
  // nothing, even with openFirstDevice set.
  if (!opened && session_.currentDeviceName().isEmpty() && environment_.openFirstDevice &&
      session_.deviceCount() > 0)
    entries[0]->trigger();

  // Applied after the device may have opened, so the renderer and aspect choice meet the running
  // graph.
  displayModes_->KeepAspectRatioActionExecute();
  markerOverlay_->pressButtonWithEntry();
}

void TVideoForm::FormDestroy() {
  // The streaming thread ends before anything it draws into goes; then the video window, the
  // source filter, the sample grabber and the graph.
  media::FilterGraph* graph = session_.captureGraph();
  // Deactivating stops streaming before the renderer is detached from the video window that goes
  // next.
  if (graph) {
    graph->deactivate();
    graph->setRenderer(nullptr);
  }
  videoArea_.destroyVideoWindow();
  // An empty device unbinds the source filter from the graph.
  if (graph) graph->bindSource(media::VideoDevice{});
  // The session drops its device objects, then the preview with its grabber and graph.
  session_.setDeviceObjects(nullptr, nullptr, nullptr, nullptr);
  session_.endPreview();
  captureFiles_->settings().setJpegEncoder(nullptr);
  session_.clearLists();
  // Pairs with the read in FormCreate.
  XMLPropStorage.writeBoolean("MenuVisible", !ui_.MainMenu1->isHidden());
}

void TVideoForm::ExitActionExecute() {
  // close() goes through closeEvent, which saves the state.
  close();
}

int TVideoForm::EnumerateVideoDevices() {
  return devicePreview_->EnumerateVideoDevices();
}

void TVideoForm::DeviceMenuItemClick(QAction* entry) {
  devicePreview_->DeviceMenuItemClick(entry);
}

void TVideoForm::applyPressedPresets() {
  presetControls_->applyPressedPresets();
}

void TVideoForm::showMessage(const QString& text) {
  // The title falls back to the window title when the application name is empty.
  QMessageBox box(
      QMessageBox::NoIcon,
      QApplication::applicationName().isEmpty() ? windowTitle() : QApplication::applicationName(),
      text, QMessageBox::Ok, this);
  box.exec();
}

void TVideoForm::HidenMenuActionExecute() {
  // The caption always names the next action; with the menu bar hidden, the context menu's hide
  // entry, shown with or without a device, brings it back.
  if (!ui_.MainMenu1->isHidden()) {
    ui_.HidenMenuAction->setText("Show Menu");
    ui_.MainMenu1->hide();
  } else {
    ui_.HidenMenuAction->setText("Hiden Menu");
    ui_.MainMenu1->show();
  }
}

void TVideoForm::HidenToolBarActionExecute() {
  // A hidden toolbar cannot be right-clicked, so the context menu's entry is the way back.
  if (!ui_.ToolBar->isHidden()) {
    ui_.HidenToolBarAction->setText("Show ToolBar");
    ui_.ToolBar->hide();
  } else {
    ui_.HidenToolBarAction->setText("Hiden ToolBar");
    ui_.ToolBar->show();
  }
}

void TVideoForm::HidenStatusBarActionExecute() {
  // Same toggle for the status bar, whose right-click menu is also unreachable once it is hidden.
  if (!ui_.StatusBar1->isHidden()) {
    ui_.HidenStatusBarAction->setText("Show StatusBar");
    ui_.StatusBar1->hide();
  } else {
    ui_.HidenStatusBarAction->setText("Hiden StatusBar");
    ui_.StatusBar1->show();
  }
}

// The display part decides; true stops the key here.
bool TVideoForm::FormKeyDown(QKeyEvent* event) {
  return displayModes_->FormKeyDown(event);
}

bool TVideoForm::FormKeyPress(QKeyEvent* event) {
  return displayModes_->FormKeyPress(event);
}

// --- Events -------------------------------------------------------------------------------------

void TVideoForm::showEvent(QShowEvent* event) {
  // Spontaneous shows come from the window system, such as a restore from minimized; only shows
  // the program asks for rerun FormShow.
  QMainWindow::showEvent(event);
  // A window coming back from the task bar is not shown anew.
  if (!event->spontaneous()) FormShow();
}

void TVideoForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Guarded so a resize that arrives before the device part exists does nothing.
  if (devicePreview_) devicePreview_->relayout();
}

void TVideoForm::closeEvent(QCloseEvent* event) {
  // Saved before the base class accepts the close.
  saveSession();
  QMainWindow::closeEvent(event);
}

bool TVideoForm::eventFilter(QObject* watched, QEvent* event) {
  // A key travels from the focused control up to the window; it is previewed once, at its first
  // receiver.
  // The full-screen video window is the window's too.
  QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : this;
  media::VideoWindow* video = videoArea_.videoWindow();
  // A key with focus in the toolbar's spin box is seen first by the spin box; then watched equals
  // first and it is previewed, and when it travels on to the parents, watched differs and it is
  // not previewed again.
  const bool ours = first->window() == this || first->window() == video;
  const bool fullScreenVideo = video && watched == video && video->isWindow();
  if (event->type() == QEvent::KeyPress && ((watched == first && ours) || fullScreenVideo)) {
    auto* key = static_cast<QKeyEvent*>(event);
    // An arrow key has no text, so only FormKeyDown sees it; a letter goes to FormKeyPress too
    // when FormKeyDown leaves it.
    if (FormKeyDown(key)) return true;
    if (!key->text().isEmpty() && FormKeyPress(key)) return true;
  }
  // The status-bar hint comes from the display part by x position; an empty hint leaves the
  // default tooltip handling.
  if (event->type() == QEvent::ToolTip && watched == ui_.StatusBar1) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString hint = displayModes_->ApplicationEvents1ShowHint(help->pos().x());
    if (!hint.isEmpty()) {
      // Shown until the pointer leaves the panel.
      QRect panel;
      // The panel under the pointer gives the rectangle that keeps the tip shown; if none holds
      // the point, it stays empty.
      for (int i = 0; i < kStatusPanelCount; ++i)
        if (statusPanel(i)->geometry().contains(help->pos())) panel = statusPanel(i)->geometry();
      QToolTip::showText(help->globalPos(), hint, ui_.StatusBar1, panel);
      return true;
    }
  }
  // Everything not consumed above goes on as usual.
  return QMainWindow::eventFilter(watched, event);
}
