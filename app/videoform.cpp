#include "videoform.h"

#include <QActionGroup>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QShowEvent>
#include <QSlider>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QToolTip>
#include <map>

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

const QColor kVideoAreaColor(28, 95, 122);
constexpr QSize kMinimumSize(160, 120);
constexpr QSize kButtonSize(26, 25);
constexpr QSize kIconSize(24, 24);
constexpr int kStatusPanelWidths[TVideoForm::kStatusPanelCount] = {70, 200, 200};

// Pictures in image-index order.
constexpr const char* kImageFiles[] = {
    "format.svg",        // 0 capture pin format
    "filter.svg",        // 1 capture filter settings
    "preset1.svg",       // 2
    "preset2.svg",       // 3
    "fullscreen.svg",    // 4
    "marker.svg",        // 5
    "videocapture.svg",  // 6
    "snapshot.svg",      // 7
    "snapshotas.svg",    // 8
    "recording.svg",     // 9 shown by the video capture action while recording
};

QString imagePath(const char* file) {
  return QStringLiteral(":/images/") + QLatin1String(file);
}

enum Group { kNoGroup, kScaleGroup, kRendererGroup };

struct ActionDef {
  QAction* FormUi::*member;
  const char* name;
  const char* caption;
  const char* hint;
  const char* shortcut;
  int image = -1;
  bool checkable = false;
  Group group = kNoGroup;
  bool hidden = false;  // hidden and disabled from the start
  int tag = 0;
};

// Captions and hints are exact, trailing and double spaces included.
const ActionDef kActions[] = {
    {&FormUi::SetFolderAction, "SetFolderAction", "Folder...", "", "Alt+P"},
    {&FormUi::SetFileSnapAction, "SetFileSnapAction", "File (bmp,jpg)...", "", "Alt+F"},
    {&FormUi::SetFileCapAction, "SetFileCapAction", "File (avi)...", "", "Alt+A"},
    {&FormUi::ExitAction, "ExitAction", "Exit", "", "Alt+X"},
    {&FormUi::AboutAction, "AboutAction", "About Tavisk3", "", ""},
    {&FormUi::TakeSnapAction, "TakeSnapAction", "Take Snap", "Take Snap", "Alt+C", 7},
    {&FormUi::TakeSnapAsAction, "TakeSnapAsAction", "Take Snap As...", "Take Snap As...", "Alt+K",
     8},
    {&FormUi::VideoCaptureAction, "VideoCaptureAction", "Video Capture", "Video Capture", "Alt+R",
     6},
    // The marker entries show their state with a check mark; the marker button is pressed with it.
    {&FormUi::Marker1Action, "Marker1Action", "Marker (crosshair)", "Marker", "F11", 5, true},
    {&FormUi::Marker2Action, "Marker2Action", "Marker (bisector)", "", "F12", -1, true, kNoGroup,
     true},
    {&FormUi::SetColorMarkerAction, "SetColorMarkerAction", "...Color", "", ""},
    {&FormUi::SetSizeMarkerAction, "SetSizeMarkerAction", "...Size", "", ""},
    {&FormUi::SetThicknessMarkerAction, "SetThicknessMarkerAction", "...Thickness", "", ""},
    {&FormUi::SetDistanceMarkerAction, "SetDistanceMarkerAction", "...Distance ", "", "", -1, false,
     kNoGroup, true},
    {&FormUi::HidenToolBarAction, "HidenToolBarAction", "Hiden ToolBar", "", ""},
    {&FormUi::HidenStatusBarAction, "HidenStatusBarAction", "Hiden StatusBar", "", ""},
    {&FormUi::HidenMenuAction, "HidenMenuAction", "Hiden Menu", "", ""},
    {&FormUi::VRMOffAction, "VRMOffAction", "Standard Video Renderer ", "", "", -1, true,
     kRendererGroup},
    {&FormUi::VRMOnAction, "VRMOnAction", "Video Mixing Renderer ", "", "", -1, true,
     kRendererGroup},
    {&FormUi::KeepAspectRatioAction, "KeepAspectRatioAction", "Keep Aspect Ratio", "", "", -1,
     true},
    {&FormUi::FullScreenAction, "FullScreenAction", "Full Screen", "Full Screen", "F5", 4},
    {&FormUi::VideoCaptureFilterAction, "VideoCaptureFilterAction", "Video Capture Filter",
     "Video Capture Filter", "Ctrl+F", 1},
    {&FormUi::VideoCapturePinAction, "VideoCapturePinAction", "Video Capture Pin", "Video Format",
     "Ctrl+P", 0},
    {&FormUi::PreviewAction, "PreviewAction", "Preview/Stop", "", ""},
    {&FormUi::Presets1Action, "Presets1Action", "Presets  1", "Presets 1", "Ctrl+O", 2, false,
     kNoGroup, false, 1},
    {&FormUi::Presets2Action, "Presets2Action", "Presets  2", "Presets 2", "Ctrl+W", 3, false,
     kNoGroup, false, 2},
    {&FormUi::SavePresets1Action, "SavePresets1Action", "Save Presets 1", "", "", -1, false,
     kNoGroup, false, 1},
    {&FormUi::SavePresets2Action, "SavePresets2Action", "Save Presets 2", "", "", -1, false,
     kNoGroup, false, 2},
    {&FormUi::SetScaleOffAction, "SetScaleOffAction", "Fit to window", "Arbitrary scale", "F1", -1,
     true, kScaleGroup},
    {&FormUi::SetScale11Action, "SetScale11Action", "1:1", "Scale 1:1", "F2", -1, true,
     kScaleGroup},
    {&FormUi::SetScale12Action, "SetScale12Action", "1:2", "Scale 1:2", "F3", -1, true, kScaleGroup,
     true},
    {&FormUi::SetScale14Action, "SetScale14Action", "1:4", "Scale 1:4", "F4", -1, true, kScaleGroup,
     true},
};

// Adds entries bound to actions, with their own item names; nullptr stands for a separator.
struct Item {
  QAction* action;
  const char* name = nullptr;
  int tag = 0;
};

QList<QAction*> addEntries(QMenu* menu, const QString& prefix, std::initializer_list<Item> items) {
  QList<QAction*> added;
  // Entries of an exclusive group are grouped in the menu too, so that they show as radio items.
  std::map<QActionGroup*, QActionGroup*> groups;
  for (const Item& item : items) {
    QAction* entry;
    if (!item.action) {
      entry = menu->addSeparator();
    } else {
      entry = new MenuEntry(item.action, menu);
      entry->setObjectName(item.name ? QString::fromLatin1(item.name)
                                     : prefix + item.action->objectName().remove("Action"));
      if (item.tag) setTag(entry, item.tag);
      if (QActionGroup* group = item.action->actionGroup()) {
        QActionGroup*& own = groups[group];
        if (!own) own = new QActionGroup(menu);
        own->addAction(entry);
      }
      menu->addAction(entry);
    }
    added.append(entry);
  }
  return added;
}

}  // namespace

FormEnvironment FormEnvironment::system() {
  return {QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
          QCoreApplication::applicationDirPath(), media::createSystemDeviceEnumerator(), false,
          createQtDialogs()};
}

TVideoForm::TVideoForm(FormEnvironment environment, QWidget* parent)
    : QMainWindow(parent), environment_(std::move(environment)) {
  if (!environment_.dialogs) environment_.dialogs = createQtDialogs();
  ui_.window = this;
  devicePreview_ =
      std::make_unique<DevicePreview>(ui_, session_, XMLPropStorage, environment_.devices);
  markerOverlay_ = std::make_unique<MarkerOverlay>(ui_, session_, environment_.dialogs);
  captureFiles_ = std::make_unique<CaptureFiles>(ui_, session_, environment_.dialogs);
  presetControls_ = std::make_unique<PresetControls>(ui_, session_);
  displayModes_ = std::make_unique<DisplayModes>(ui_, session_);
  connectParts();

  setObjectName("VideoForm");
  setWindowTitle("Tavisk3");
  setFont(QFont("MS Sans Serif", 8));
  setMinimumSize(kMinimumSize);

  createImages();
  createActions();
  createMenus();
  createToolBar();
  createVideoArea();
  createStatusBar();
  createComponents();
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { ui_.PopupMenu1->popup(mapToGlobal(pos)); });
  // The window sees keys before its controls.
  qApp->installEventFilter(this);

  resize(kClientSize.width(), kClientSize.height() + ui_.MainMenu1->sizeHint().height());

  FormCreate();
  buildSessionProperties();
  restoreSession();
}

TVideoForm::~TVideoForm() {
  qApp->removeEventFilter(this);
  saveSession();
  FormDestroy();
}

void TVideoForm::createImages() {
  for (const char* file : kImageFiles) ui_.ImageList1.append(QIcon(imagePath(file)));
}

void TVideoForm::createActions() {
  ui_.ScaleGroup = new QActionGroup(this);
  ui_.ScaleGroup->setObjectName("ScaleGroup");
  ui_.RendererGroup = new QActionGroup(this);
  ui_.RendererGroup->setObjectName("RendererGroup");
  ui_.DeviceGroup = new QActionGroup(this);
  ui_.DeviceGroup->setObjectName("DeviceGroup");
  ui_.FormatGroup = new QActionGroup(this);
  ui_.FormatGroup->setObjectName("FormatGroup");

  for (const ActionDef& def : kActions) {
    auto* action = new QAction(QString::fromLatin1(def.caption), this);
    action->setObjectName(def.name);
    if (*def.hint) action->setToolTip(QString::fromLatin1(def.hint));
    action->setShortcut(QKeySequence(QString::fromLatin1(def.shortcut)));
    if (def.image >= 0) ui_.setImageIndex(action, def.image);
    action->setCheckable(def.checkable);
    if (def.group == kScaleGroup) ui_.ScaleGroup->addAction(action);
    if (def.group == kRendererGroup) ui_.RendererGroup->addAction(action);
    if (def.hidden) {
      action->setVisible(false);
      action->setEnabled(false);
    }
    if (def.tag) setTag(action, def.tag);
    // Added to the window so that the shortcuts work without the menu bar as well.
    addAction(action);
    ui_.*def.member = action;
  }
  ui_.SetScaleOffAction->setChecked(true);
  // The video window starts in the mixing renderer's mode.
  ui_.VRMOnAction->setChecked(true);

  connect(ui_.ExitAction, &QAction::triggered, this, [this] { ExitActionExecute(); });
  connect(ui_.HidenMenuAction, &QAction::triggered, this, [this] { HidenMenuActionExecute(); });
  connect(ui_.HidenToolBarAction, &QAction::triggered, this,
          [this] { HidenToolBarActionExecute(); });
  connect(ui_.HidenStatusBarAction, &QAction::triggered, this,
          [this] { HidenStatusBarActionExecute(); });

  MarkerOverlay* m = markerOverlay_.get();
  connect(ui_.Marker1Action, &QAction::triggered, this, [m] { m->Marker1ActionExecute(); });
  connect(ui_.SetColorMarkerAction, &QAction::triggered, this,
          [m] { m->SetColorMarkerActionExecute(); });
  connect(ui_.SetSizeMarkerAction, &QAction::triggered, this,
          [m] { m->SetSizeMarkerActionExecute(); });
  connect(ui_.SetThicknessMarkerAction, &QAction::triggered, this,
          [m] { m->SetThicknessMarkerActionExecute(); });
  connect(ui_.SetDistanceMarkerAction, &QAction::triggered, this,
          [m] { m->SetDistanceMarkerActionExecute(); });

  CaptureFiles* f = captureFiles_.get();
  connect(ui_.TakeSnapAction, &QAction::triggered, this, [f] { f->TakeSnapActionExecute(); });
  connect(ui_.TakeSnapAsAction, &QAction::triggered, this, [f] { f->TakeSnapAsActionExecute(); });
  connect(ui_.SetFileSnapAction, &QAction::triggered, this, [f] { f->SetFileSnapActionExecute(); });
  connect(ui_.SetFolderAction, &QAction::triggered, this, [f] { f->SetFolderActionExecute(); });
  connect(ui_.SetFileCapAction, &QAction::triggered, this, [f] { f->SetFileCapActionExecute(); });
  connect(ui_.VideoCaptureAction, &QAction::triggered, this,
          [f] { f->VideoCaptureActionExecute(); });

  PresetControls* p = presetControls_.get();
  for (QAction* a : {ui_.Presets1Action, ui_.Presets2Action})
    connect(a, &QAction::triggered, this, [p, a] { p->Presets1ActionExecute(a); });
  for (QAction* a : {ui_.SavePresets1Action, ui_.SavePresets2Action})
    connect(a, &QAction::triggered, this, [p, a] { p->SavePresets1ActionExecute(a); });

  DisplayModes* v = displayModes_.get();
  connect(ui_.FullScreenAction, &QAction::triggered, this, [v] { v->FullScreenActionExecute(); });
  connect(ui_.KeepAspectRatioAction, &QAction::triggered, this,
          [v] { v->KeepAspectRatioActionExecute(); });
  connect(ui_.AboutAction, &QAction::triggered, this, [v] { v->AboutActionExecute(); });

  DevicePreview* d = devicePreview_.get();
  connect(ui_.PreviewAction, &QAction::triggered, this, [d] { d->PreviewActionExecute(); });
  connect(ui_.VRMOffAction, &QAction::triggered, this, [d] { d->VRMOffActionExecute(); });
  connect(ui_.VRMOnAction, &QAction::triggered, this, [d] { d->VRMOnActionExecute(); });
  connect(ui_.SetScaleOffAction, &QAction::triggered, this, [d] { d->SetScaleOffActionExecute(); });
  connect(ui_.SetScale11Action, &QAction::triggered, this, [d] { d->SetScale11ActionExecute(); });
  connect(ui_.SetScale12Action, &QAction::triggered, this, [d] { d->SetScale12ActionExecute(); });
  connect(ui_.SetScale14Action, &QAction::triggered, this, [d] { d->SetScale14ActionExecute(); });
  connect(ui_.VideoCaptureFilterAction, &QAction::triggered, this,
          [d] { d->VideoCaptureFilterActionExecute(); });
  connect(ui_.VideoCapturePinAction, &QAction::triggered, this,
          [d] { d->VideoCapturePinActionExecute(); });
}

void TVideoForm::createMenus() {
  ui_.MainMenu1 = menuBar();
  ui_.MainMenu1->setObjectName("MainMenu1");

  ui_.MenuFile = ui_.MainMenu1->addMenu("File");
  ui_.MenuFile->setObjectName("MenuFile");
  const QList<QAction*> file = addEntries(ui_.MenuFile, "Menu",
                                          {{ui_.SetFolderAction},
                                           {nullptr},
                                           {ui_.SetFileSnapAction},
                                           {ui_.TakeSnapAction},
                                           {ui_.TakeSnapAsAction},
                                           {nullptr},
                                           {ui_.SetFileCapAction},
                                           {ui_.VideoCaptureAction},
                                           {nullptr}});
  ui_.MenuOpenPic = ui_.MenuFile->addAction("Open snapshot");
  ui_.MenuOpenPic->setObjectName("MenuOpenPic");
  ui_.MenuOpenPic->setShortcut(QKeySequence("Alt+O"));
  connect(ui_.MenuOpenPic, &QAction::triggered, this,
          [this] { captureFiles_->MenuOpenPicClick(); });
  ui_.MenuOpenVideo = ui_.MenuFile->addAction("Open video");
  ui_.MenuOpenVideo->setObjectName("MenuOpenVideo");
  ui_.MenuOpenVideo->setShortcut(QKeySequence("Alt+V"));
  QAction* openSeparator = ui_.MenuFile->addSeparator();
  for (QAction* a : {ui_.MenuOpenPic, ui_.MenuOpenVideo, openSeparator}) {
    a->setShortcutContext(Qt::WidgetShortcut);
    a->setVisible(false);
    a->setEnabled(false);
  }
  addEntries(ui_.MenuFile, "Menu", {{ui_.ExitAction}, {nullptr}, {ui_.AboutAction}});

  // Take Snap, Take Snap As, the separator before "File (avi)...", Video Capture.
  ui_.deviceDependent = {file[3], file[4], file[5], file[7]};

  ui_.MenuDevices = ui_.MainMenu1->addMenu("Devices");
  ui_.MenuDevices->setObjectName("MenuDevices");
  connect(ui_.MenuDevices, &QMenu::aboutToShow, this,
          [this] { devicePreview_->MenuDevicesClick(); });
  addEntries(ui_.MenuDevices, "Menu",
             {{nullptr},
              {ui_.PreviewAction},
              {nullptr},
              {ui_.VideoCaptureFilterAction},
              {ui_.VideoCapturePinAction},
              {nullptr},
              {ui_.Presets1Action},
              {ui_.SavePresets1Action},
              {ui_.Presets2Action},
              {ui_.SavePresets2Action}});

  ui_.MenuDisplay = ui_.MainMenu1->addMenu("Display");
  ui_.MenuDisplay->setObjectName("MenuDisplay");
  const QList<QAction*> marker = addEntries(ui_.MenuDisplay, "Menu",
                                            {{ui_.Marker1Action, "MenuMarker"},
                                             {ui_.Marker2Action, "MenuMarker2"},
                                             {ui_.SetColorMarkerAction},
                                             {ui_.SetSizeMarkerAction, "MenuMarkerSize", 35},
                                             {ui_.SetThicknessMarkerAction, "MenuMarkerDepth", 3},
                                             {ui_.SetDistanceMarkerAction, "MenuMarkerLen", 4}});
  ui_.MenuMarker = marker[0];
  ui_.MenuMarker2 = marker[1];
  ui_.MenuMarkerSize = marker[3];
  ui_.MenuMarkerDepth = marker[4];
  ui_.MenuMarkerLen = marker[5];
  const QList<QAction*> display = addEntries(ui_.MenuDisplay, "Menu",
                                             {{nullptr},
                                              {ui_.HidenToolBarAction},
                                              {ui_.HidenStatusBarAction},
                                              {ui_.HidenMenuAction},
                                              {nullptr},
                                              {ui_.VRMOffAction},
                                              {ui_.VRMOnAction},
                                              {ui_.KeepAspectRatioAction},
                                              {nullptr},
                                              {ui_.SetScaleOffAction},
                                              {ui_.SetScale11Action},
                                              {ui_.SetScale12Action},
                                              {ui_.SetScale14Action},
                                              {ui_.FullScreenAction}});

  // The marker entries, the renderer and aspect group, the first two scale entries, full screen
  // and the separators around them.
  ui_.deviceDependent +=
      {marker[0],  marker[2],  marker[3],  marker[4],  display[0],  display[4], display[5],
       display[6], display[7], display[8], display[9], display[10], display[13]};
  ui_.hiddenScale = {display[11], display[12]};

  ui_.PopupMenu1 = new QMenu(this);
  ui_.PopupMenu1->setObjectName("PopupMenu1");
  const QList<QAction*> popup = addEntries(ui_.PopupMenu1, "Popup",
                                           {{ui_.TakeSnapAction},
                                            {ui_.TakeSnapAsAction},
                                            {ui_.VideoCaptureAction},
                                            {nullptr},
                                            {ui_.VideoCaptureFilterAction},
                                            {ui_.VideoCapturePinAction},
                                            {nullptr},
                                            {ui_.Presets1Action},
                                            {ui_.Presets2Action},
                                            {nullptr},
                                            {ui_.Marker1Action},
                                            {nullptr},
                                            {ui_.HidenToolBarAction},
                                            {ui_.HidenStatusBarAction},
                                            {ui_.HidenMenuAction},
                                            {nullptr},
                                            {ui_.FullScreenAction},
                                            {nullptr},
                                            {ui_.ExitAction}});
  // Until a device is open the context menu offers only what works without one.
  const QList<QAction*> alwaysShown = {popup[2],  popup[12], popup[13],
                                       popup[14], popup[17], popup[18]};
  for (QAction* entry : popup)
    if (!alwaysShown.contains(entry)) {
      entry->setVisible(false);
      ui_.deviceDependent.append(entry);
    }
  for (QMenu* menu : {ui_.MenuFile, ui_.MenuDisplay, ui_.PopupMenu1})
    connect(menu, &QMenu::aboutToShow, this, [this] { displayModes_->MenuFileClick(); });

  ui_.SetFormatMenu = new QMenu(this);
  ui_.SetFormatMenu->setObjectName("SetFormatMenu");
  ui_.HidenToolBarMenu = new QMenu(this);
  ui_.HidenToolBarMenu->setObjectName("HidenToolBarMenu");
  addEntries(ui_.HidenToolBarMenu, "ToolBarMenu", {{ui_.HidenToolBarAction}});
  ui_.HidenStatusBarMenu = new QMenu(this);
  ui_.HidenStatusBarMenu->setObjectName("HidenStatusBarMenu");
  addEntries(ui_.HidenStatusBarMenu, "StatusBarMenu", {{ui_.HidenStatusBarAction}});
}

void TVideoForm::createToolBar() {
  ui_.ToolBar = new QToolBar("ToolBar", this);
  ui_.ToolBar->setObjectName("ToolBar");
  ui_.ToolBar->setMovable(false);
  ui_.ToolBar->setFloatable(false);
  ui_.ToolBar->setIconSize(kIconSize);
  ui_.ToolBar->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ui_.ToolBar, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    ui_.HidenToolBarMenu->popup(ui_.ToolBar->mapToGlobal(pos));
  });
  addToolBar(Qt::TopToolBarArea, ui_.ToolBar);

  auto button = [this](const char* name, QAction* action) {
    auto* b = new QToolButton(ui_.ToolBar);
    b->setObjectName(name);
    b->setDefaultAction(action);
    b->setIconSize(kIconSize);
    b->setAutoRaise(true);
    b->setMinimumSize(kButtonSize);
    ui_.ToolBar->addWidget(b);
    return b;
  };

  ui_.SetFormatButton = button("SetFormatButton", ui_.VideoCapturePinAction);
  ui_.SetFormatButton->setMenu(ui_.SetFormatMenu);
  ui_.SetFormatButton->setPopupMode(QToolButton::MenuButtonPopup);
  ui_.ToolBar->addSeparator();
  ui_.ToolButtonCapVideo = button("ToolButtonCapVideo", ui_.VideoCaptureAction);
  ui_.ToolButtonCapPic = button("ToolButtonCapPic", ui_.TakeSnapAction);
  ui_.ToolButton2 = button("ToolButton2", ui_.FullScreenAction);
  ui_.ToolButtonCapPicAs = button("ToolButtonCapPicAs", ui_.TakeSnapAsAction);
  ui_.ToolBar->addSeparator();
  ui_.ToolButton1 = button("ToolButton1", ui_.VideoCaptureFilterAction);
  ui_.MarkerButton = button("MarkerButton", ui_.Marker1Action);
  ui_.ToolBar->addSeparator();

  // The preset buttons stay pressed as a group of two: the pressed one names the preset that is
  // applied again whenever a device is opened. Their pressed state is their own, not the action's.
  ui_.PresetButtons = new QButtonGroup(this);
  ui_.PresetButtons->setExclusive(true);
  auto presetButton = [&](const char* name, QAction* action) {
    auto* b = new QToolButton(ui_.ToolBar);
    b->setObjectName(name);
    b->setIcon(action->icon());
    b->setToolTip(action->toolTip());
    b->setIconSize(kIconSize);
    b->setAutoRaise(true);
    b->setMinimumSize(kButtonSize);
    b->setCheckable(true);
    ui_.PresetButtons->addButton(b);
    connect(b, &QToolButton::clicked, action, &QAction::trigger);
    ui_.ToolBar->addWidget(b);
    return b;
  };
  ui_.PreSet1Button = presetButton("PreSet1Button", ui_.Presets1Action);
  ui_.PreSet2Button = presetButton("PreSet2Button", ui_.Presets2Action);
  ui_.ToolBar->addSeparator();

  ui_.Panel1 = createQuickControl("brightness.svg", "Brightness ", &ui_.BrightnessSlider,
                                  &ui_.BrightSpinEdit);
  ui_.Panel1->setObjectName("Panel1");
  ui_.BrightnessSlider->setObjectName("BrightnessSlider");
  ui_.BrightSpinEdit->setObjectName("BrightSpinEdit");
  ui_.ToolBar->addWidget(ui_.Panel1);
  ui_.ToolBar->addSeparator();
  ui_.Panel2 =
      createQuickControl("contrast.svg", "Contrast", &ui_.ContrastSlider, &ui_.ContrastSpinEdit);
  ui_.Panel2->setObjectName("Panel2");
  ui_.ContrastSlider->setObjectName("ContrastSlider");
  ui_.ContrastSpinEdit->setObjectName("ContrastSpinEdit");
  ui_.ToolBar->addWidget(ui_.Panel2);

  connect(ui_.BrightnessSlider, &QSlider::valueChanged, this, [this] { BrightnessSliderChange(); });
  connect(ui_.ContrastSlider, &QSlider::valueChanged, this, [this] { ContrastSliderChange(); });
  connect(ui_.BrightSpinEdit, &QSpinBox::valueChanged, this, [this] { BrightSpinEditChange(); });
  connect(ui_.ContrastSpinEdit, &QSpinBox::valueChanged, this,
          [this] { ContrastSpinEditChange(); });
}

QWidget* TVideoForm::createQuickControl(const QString& iconFile, const QString& hint,
                                        QSlider** slider, QSpinBox** spinEdit) {
  constexpr int kBuiltInRange = 2047;
  auto* panel = new QWidget(ui_.ToolBar);
  panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->setSpacing(4);

  auto* icon = new QLabel(panel);
  icon->setPixmap(QIcon(QStringLiteral(":/images/") + iconFile).pixmap(kIconSize));
  icon->setToolTip(hint);
  layout->addWidget(icon);

  *slider = new QSlider(Qt::Horizontal, panel);
  (*slider)->setRange(-kBuiltInRange, kBuiltInRange);
  (*slider)->setValue(0);
  (*slider)->setTickPosition(QSlider::NoTicks);
  (*slider)->setToolTip(hint);
  (*slider)->setFixedWidth(130);
  layout->addWidget(*slider);

  *spinEdit = new QSpinBox(panel);
  (*spinEdit)->setRange(-kBuiltInRange, kBuiltInRange);
  (*spinEdit)->setValue(0);
  (*spinEdit)->setFixedWidth(64);
  layout->addWidget(*spinEdit);
  return panel;
}

void TVideoForm::createVideoArea() {
  ui_.ScrollBox1 = new QScrollArea(this);
  ui_.ScrollBox1->setObjectName("ScrollBox1");
  ui_.ScrollBox1->setFrameShape(QFrame::NoFrame);
  ui_.ScrollBox1->setWidgetResizable(true);
  ui_.ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ui_.ScrollBox1->horizontalScrollBar()->setSingleStep(16);
  ui_.ScrollBox1->verticalScrollBar()->setSingleStep(6);
  QPalette areaPalette = ui_.ScrollBox1->palette();
  areaPalette.setColor(QPalette::Window, kVideoAreaColor);
  ui_.ScrollBox1->setPalette(areaPalette);
  ui_.ScrollBox1->setAutoFillBackground(true);
  ui_.ScrollBox1->viewport()->setPalette(areaPalette);
  ui_.ScrollBox1->viewport()->setAutoFillBackground(true);

  // The panel takes the area's colour, so the area shows around the placeholder.
  ui_.VideoPanel = new QWidget;
  ui_.VideoPanel->setObjectName("VideoPanel");
  ui_.VideoPanel->setPalette(areaPalette);
  ui_.VideoPanel->setAutoFillBackground(true);
  auto* layout = new QGridLayout(ui_.VideoPanel);
  layout->setContentsMargins(0, 0, 0, 0);

  ui_.Image1 = new QLabel(ui_.VideoPanel);
  ui_.Image1->setObjectName("Image1");
  ui_.Image1->setAlignment(Qt::AlignCenter);
  ui_.Image1->setPixmap(QIcon(":/images/placeholder.svg").pixmap(QSize(160, 120)));
  layout->addWidget(ui_.Image1, 0, 0);

  ui_.VideoWindow1 = new media::VideoWindow(ui_.VideoPanel);
  ui_.VideoWindow1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  ui_.VideoWindow1->setObjectName("VideoWindow1");
  ui_.VideoWindow1->hide();  // until a device is opened
  layout->addWidget(ui_.VideoWindow1, 0, 0);

  ui_.ScrollBox1->setWidget(ui_.VideoPanel);
  setCentralWidget(ui_.ScrollBox1);
}

void TVideoForm::createStatusBar() {
  ui_.StatusBar1 = statusBar();
  ui_.StatusBar1->setObjectName("StatusBar1");
  ui_.StatusBar1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ui_.StatusBar1, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    ui_.HidenStatusBarMenu->popup(ui_.StatusBar1->mapToGlobal(pos));
  });
  for (int i = 0; i < kStatusPanelCount; ++i) {
    auto* panel = new QLabel(ui_.StatusBar1);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setFixedWidth(kStatusPanelWidths[i]);
    ui_.StatusBar1->addWidget(panel);
    ui_.statusPanels[i] = panel;
  }
  ui_.StreamPanel = new QLabel(ui_.StatusBar1);
  ui_.StreamPanel->setObjectName("StreamPanel");
  ui_.StreamPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  ui_.StreamPanel->hide();  // until a camera runs
  ui_.StatusBar1->addPermanentWidget(ui_.StreamPanel);
  streamStatus_ = std::make_unique<StreamStatus>(session_, ui_.StreamPanel);
}

void TVideoForm::createComponents() {
  ui_.Timer1 = new QTimer(this);
  ui_.Timer1->setObjectName("Timer1");
  ui_.Timer1->setInterval(1);
  connect(ui_.Timer1, &QTimer::timeout, this, [this] { markerOverlay_->Timer1Timer(); });

  session_.SampleGrabber1 = std::make_unique<media::SampleGrabber>();
  MarkerOverlay* overlay = markerOverlay_.get();
  session_.SampleGrabber1->setHandler(
      [overlay](double time, uint8_t* buffer, int length, int width, int height) {
        overlay->SampleGrabber1Buffer(time, buffer, length, width, height);
      });
  session_.CaptureGraph1 =
      new media::FilterGraph(session_.SampleGrabber1.get(), ui_.VideoWindow1, this);
  session_.CaptureGraph1->setObjectName("CaptureGraph1");
  connect(session_.CaptureGraph1, &media::FilterGraph::deviceLost, this,
          [this] { devicePreview_->CaptureGraph1GraphDeviceLost(); });
  connect(session_.CaptureGraph1, &media::FilterGraph::errorAbort, this,
          [this](media::HRESULT hr) { devicePreview_->CaptureGraph1GraphErrorAbort(hr); });
  connect(session_.CaptureGraph1, &media::FilterGraph::recordingFailed, this,
          [this](const QString& message) { captureFiles_->recordingFailed(message); });
}

// The parts report to the user through the window, and hand each other their events through it.
void TVideoForm::connectParts() {
  auto show = [this](const QString& text) { showMessage(text); };
  connect(devicePreview_.get(), &DevicePreview::message, this, show);
  connect(captureFiles_.get(), &CaptureFiles::message, this, show);
  connect(presetControls_.get(), &PresetControls::message, this, show);
  connect(devicePreview_.get(), &DevicePreview::controlsReady, this,
          [this] { applyPressedPresets(); });
  connect(devicePreview_.get(), &DevicePreview::quickControlsDue, presetControls_.get(),
          &PresetControls::loadQuickControls);
}

// --- Stored state -------------------------------------------------------------------------------

void TVideoForm::buildSessionProperties() {
  using Type = StateStore::Type;
  auto integer = [](const char* name, std::function<int()> get, std::function<void(int)> set) {
    return StateStore::Property{name, Type::Integer, [get] { return QVariant(get()); },
                                [set](const QVariant& v) { set(v.toInt()); }};
  };
  auto text = [](const char* name, QString* field) {
    return StateStore::Property{name, Type::Text, [field] { return QVariant(*field); },
                                [field](const QVariant& v) { *field = v.toString(); }};
  };
  auto boolean = [](const char* name, std::function<bool()> get, std::function<void(bool)> set) {
    return StateStore::Property{name, Type::Boolean, [get] { return QVariant(get()); },
                                [set](const QVariant& v) { set(v.toBool()); }};
  };
  auto checked = [&](const char* name, QAction* action) {
    // In an exclusive group only the checked entry is applied; the others follow from it, and a
    // file that checks none of them leaves the built-in choice.
    return boolean(
        name, [action] { return action->isChecked(); },
        [action](bool on) {
          if (on || !action->actionGroup()) action->setChecked(on);
        });
  };
  auto tagOf = [&](const char* name, QAction* item) {
    return integer(
        name, [item] { return tag(item); }, [item](int v) { setTag(item, v); });
  };
  auto caption = [](const char* name, QAction* action) {
    return StateStore::Property{name, Type::Text, [action] { return QVariant(action->text()); },
                                [action](const QVariant& v) { action->setText(v.toString()); }};
  };

  // A maximized window keeps the bounds it returns to.
  auto bounds = [this] {
    return isMaximized() || isFullScreen() ? normalGeometry() : QRect(pos(), size());
  };
  restoredGeometry_ = QRect(pos(), size());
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
      checked("Marker1Action.Checked", ui_.Marker1Action),
      checked("Marker2Action.Checked", ui_.Marker2Action),
      tagOf("MenuMarkerSize.Tag", ui_.MenuMarkerSize),
      tagOf("MenuMarkerDepth.Tag", ui_.MenuMarkerDepth),
      tagOf("MenuMarkerLen.Tag", ui_.MenuMarkerLen),
      text("SavePictureDialog.FileName", &captureFiles_->settings().SavePictureDialog.fileName),
      integer(
          "SavePictureDialog.Tag",
          [this] { return captureFiles_->settings().SavePictureDialog.tag; },
          [this](int v) { captureFiles_->settings().SavePictureDialog.tag = v; }),
      text("SaveVideoDialog.FileName", &captureFiles_->settings().SaveVideoDialog.fileName),
      boolean(
          "ToolBar.Visible", [this] { return !ui_.ToolBar->isHidden(); },
          [this](bool v) { ui_.ToolBar->setVisible(v); }),
      caption("HidenToolBarAction.Caption", ui_.HidenToolBarAction),
      boolean(
          "StatusBar1.Visible", [this] { return !ui_.StatusBar1->isHidden(); },
          [this](bool v) { ui_.StatusBar1->setVisible(v); }),
      caption("HidenStatusBarAction.Caption", ui_.HidenStatusBarAction),
      checked("KeepAspectRatioAction.Checked", ui_.KeepAspectRatioAction),
      checked("VRMOffAction.Checked", ui_.VRMOffAction),
      checked("VRMOnAction.Checked", ui_.VRMOnAction),
      checked("SetScaleOffAction.Checked", ui_.SetScaleOffAction),
      checked("SetScale11Action.Checked", ui_.SetScale11Action),
      checked("SetScale12Action.Checked", ui_.SetScale12Action),
      checked("SetScale14Action.Checked", ui_.SetScale14Action),
  };
}

void TVideoForm::restoreSession() {
  XMLPropStorage.restore(sessionProperties_);

  QRect r = restoredGeometry_;
  r.setSize(r.size().expandedTo(minimumSize()));
  resize(r.size());
  // A position on a screen that is gone would leave the window out of reach.
  if (r.topLeft() != pos() && QGuiApplication::screenAt(r.center())) move(r.topLeft());
}

void TVideoForm::saveSession() {
  XMLPropStorage.save(sessionProperties_);
}

// --- Handlers -----------------------------------------------------------------------------------

void TVideoForm::FormCreate() {
  const QString settingsFolder =
      locateSettingsFolder(environment_.configLocation, environment_.executableFolder);
  XMLPropStorage.setFileName(settingsFolder + QStringLiteral("/Tavisk3.xml"));
  presetControls_->setPresetFileName(settingsFolder + QStringLiteral("/Tavisk3.ini"));

  session_.DeviceOpened = false;
  session_.DeviceList.clear();
  session_.MediaTypeList.clear();
  captureFiles_->settings().JpegEncoder = std::make_unique<JpegImage>();

  if (!XMLPropStorage.readBoolean("MenuVisible", true)) {
    ui_.HidenMenuAction->setText("Show Menu");
    ui_.MainMenu1->hide();
  }
}

void TVideoForm::FormShow() {
  captureFiles_->settings().SnapshotFileName = captureFiles_->settings().SavePictureDialog.fileName;
  captureFiles_->settings().SnapshotFolder = folderPart(captureFiles_->settings().SnapshotFileName);
  if (captureFiles_->settings().SavePictureDialog.tag < 1 ||
      captureFiles_->settings().SavePictureDialog.tag > 100)
    captureFiles_->settings().SavePictureDialog.tag = 100;
  captureFiles_->settings().JpegEncoder->setQuality(
      captureFiles_->settings().SavePictureDialog.tag);
  ui_.setStatusPanel(1, captureFiles_->settings().SnapshotFileName);

  captureFiles_->settings().VideoFileName = captureFiles_->settings().SaveVideoDialog.fileName;
  captureFiles_->settings().VideoFolder = folderPart(captureFiles_->settings().VideoFileName);
  ui_.setStatusPanel(2, captureFiles_->settings().VideoFileName);

  captureFiles_->settings().SavePictureDialog.initialDir = captureFiles_->settings().SnapshotFolder;
  captureFiles_->settings().OpenDialog.initialDir = captureFiles_->settings().SnapshotFolder;

  session_.CurrentDeviceName = XMLPropStorage.readText("CurrentNameDevice1", QString());
  markerOverlay_->sync();

  // Entries of an earlier show are replaced, not added to.
  devicePreview_->insertDeviceEntries(false);
  const QList<QAction*> entries = ui_.MenuDevices->actions().mid(0, session_.DeviceCount);
  bool opened = false;
  for (int i = 0; i < session_.DeviceCount; ++i) {
    if (session_.DeviceList[i].displayName != session_.CurrentDeviceName) continue;
    entries[i]->trigger();
    opened = true;
  }
  if (!opened && session_.CurrentDeviceName.isEmpty() && environment_.openFirstDevice &&
      session_.DeviceCount > 0)
    entries[0]->trigger();

  ui_.VideoWindow1->setKeepAspectRatio(ui_.KeepAspectRatioAction->isChecked());
  ui_.MarkerButton->setChecked(ui_.Marker1Action->isChecked());
}

void TVideoForm::FormDestroy() {
  // The streaming thread ends before anything it draws into goes; then the video window, the
  // source filter, the sample grabber and the graph.
  if (session_.CaptureGraph1) {
    session_.CaptureGraph1->deactivate();
    session_.CaptureGraph1->setRenderer(nullptr);
  }
  delete ui_.VideoWindow1;
  ui_.VideoWindow1 = nullptr;
  if (session_.CaptureGraph1) session_.CaptureGraph1->bindSource(media::VideoDevice{});
  session_.KsObject = nullptr;
  session_.KsHandle = nullptr;
  session_.ProcAmp = nullptr;
  session_.CamControl = nullptr;
  delete session_.CaptureGraph1;
  session_.CaptureGraph1 = nullptr;
  session_.SampleGrabber1.reset();
  captureFiles_->settings().JpegEncoder.reset();
  session_.MediaTypeList.clear();
  session_.DeviceList.clear();
  XMLPropStorage.writeBoolean("MenuVisible", !ui_.MainMenu1->isHidden());
}

void TVideoForm::ExitActionExecute() {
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
  QMessageBox box(
      QMessageBox::NoIcon,
      QApplication::applicationName().isEmpty() ? windowTitle() : QApplication::applicationName(),
      text, QMessageBox::Ok, this);
  box.exec();
}

void TVideoForm::HidenMenuActionExecute() {
  if (!ui_.MainMenu1->isHidden()) {
    ui_.HidenMenuAction->setText("Show Menu");
    ui_.MainMenu1->hide();
  } else {
    ui_.HidenMenuAction->setText("Hiden Menu");
    ui_.MainMenu1->show();
  }
}

void TVideoForm::HidenToolBarActionExecute() {
  if (!ui_.ToolBar->isHidden()) {
    ui_.HidenToolBarAction->setText("Show ToolBar");
    ui_.ToolBar->hide();
  } else {
    ui_.HidenToolBarAction->setText("Hiden ToolBar");
    ui_.ToolBar->show();
  }
}

void TVideoForm::HidenStatusBarActionExecute() {
  if (!ui_.StatusBar1->isHidden()) {
    ui_.HidenStatusBarAction->setText("Show StatusBar");
    ui_.StatusBar1->hide();
  } else {
    ui_.HidenStatusBarAction->setText("Hiden StatusBar");
    ui_.StatusBar1->show();
  }
}

void TVideoForm::BrightnessSliderChange() {
  presetControls_->BrightnessSliderChange();
}

void TVideoForm::ContrastSliderChange() {
  presetControls_->ContrastSliderChange();
}

void TVideoForm::BrightSpinEditChange() {
  presetControls_->BrightSpinEditChange();
}

void TVideoForm::ContrastSpinEditChange() {
  presetControls_->ContrastSpinEditChange();
}

bool TVideoForm::FormKeyDown(QKeyEvent* event) {
  return displayModes_->FormKeyDown(event);
}

bool TVideoForm::FormKeyPress(QKeyEvent* event) {
  return displayModes_->FormKeyPress(event);
}

// --- Events -------------------------------------------------------------------------------------

void TVideoForm::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // A window coming back from the task bar is not shown anew.
  if (!event->spontaneous()) FormShow();
}

void TVideoForm::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  if (devicePreview_) devicePreview_->relayout();
}

void TVideoForm::closeEvent(QCloseEvent* event) {
  saveSession();
  QMainWindow::closeEvent(event);
}

bool TVideoForm::eventFilter(QObject* watched, QEvent* event) {
  // A key travels from the focused control up to the window; it is previewed once, at its first
  // receiver.
  // The full-screen video window is the window's too.
  QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : this;
  const bool ours = first->window() == this || first->window() == ui_.VideoWindow1;
  const bool fullScreenVideo =
      ui_.VideoWindow1 && watched == ui_.VideoWindow1 && ui_.VideoWindow1->isWindow();
  if (event->type() == QEvent::KeyPress && ((watched == first && ours) || fullScreenVideo)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (FormKeyDown(key)) return true;
    if (!key->text().isEmpty() && FormKeyPress(key)) return true;
  }
  if (event->type() == QEvent::ToolTip && watched == ui_.StatusBar1) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString hint = displayModes_->ApplicationEvents1ShowHint(help->pos().x());
    if (!hint.isEmpty()) {
      // Shown until the pointer leaves the panel.
      QRect panel;
      for (int i = 0; i < kStatusPanelCount; ++i)
        if (ui_.statusPanels[i]->geometry().contains(help->pos()))
          panel = ui_.statusPanels[i]->geometry();
      QToolTip::showText(help->globalPos(), hint, ui_.StatusBar1, panel);
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}
