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
const QColor kMarkerColor(0, 255, 255);  // aqua
constexpr QSize kMinimumSize(160, 120);
constexpr QSize kButtonSize(26, 25);
constexpr QSize kIconSize(24, 24);
constexpr int kStatusPanelWidths[TVideoForm::kStatusPanelCount] = {70, 200, 200};
constexpr char kImageIndexProperty[] = "ImageIndex";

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
  QAction* TVideoForm::*member;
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
    {&TVideoForm::SetFolderAction, "SetFolderAction", "Folder...", "", "Alt+P"},
    {&TVideoForm::SetFileSnapAction, "SetFileSnapAction", "File (bmp,jpg)...", "", "Alt+F"},
    {&TVideoForm::SetFileCapAction, "SetFileCapAction", "File (avi)...", "", "Alt+A"},
    {&TVideoForm::ExitAction, "ExitAction", "Exit", "", "Alt+X"},
    {&TVideoForm::AboutAction, "AboutAction", "About Tavisk3", "", ""},
    {&TVideoForm::TakeSnapAction, "TakeSnapAction", "Take Snap", "Take Snap", "Alt+C", 7},
    {&TVideoForm::TakeSnapAsAction, "TakeSnapAsAction", "Take Snap As...", "Take Snap As...",
     "Alt+K", 8},
    {&TVideoForm::VideoCaptureAction, "VideoCaptureAction", "Video Capture", "Video Capture",
     "Alt+R", 6},
    // The marker entries show their state with a check mark; the marker button is pressed with it.
    {&TVideoForm::Marker1Action, "Marker1Action", "Marker (crosshair)", "Marker", "F11", 5, true},
    {&TVideoForm::Marker2Action, "Marker2Action", "Marker (bisector)", "", "F12", -1, true,
     kNoGroup, true},
    {&TVideoForm::SetColorMarkerAction, "SetColorMarkerAction", "...Color", "", ""},
    {&TVideoForm::SetSizeMarkerAction, "SetSizeMarkerAction", "...Size", "", ""},
    {&TVideoForm::SetThicknessMarkerAction, "SetThicknessMarkerAction", "...Thickness", "", ""},
    {&TVideoForm::SetDistanceMarkerAction, "SetDistanceMarkerAction", "...Distance ", "", "", -1,
     false, kNoGroup, true},
    {&TVideoForm::HidenToolBarAction, "HidenToolBarAction", "Hiden ToolBar", "", ""},
    {&TVideoForm::HidenStatusBarAction, "HidenStatusBarAction", "Hiden StatusBar", "", ""},
    {&TVideoForm::HidenMenuAction, "HidenMenuAction", "Hiden Menu", "", ""},
    {&TVideoForm::VRMOffAction, "VRMOffAction", "Standard Video Renderer ", "", "", -1, true,
     kRendererGroup},
    {&TVideoForm::VRMOnAction, "VRMOnAction", "Video Mixing Renderer ", "", "", -1, true,
     kRendererGroup},
    {&TVideoForm::KeepAspectRatioAction, "KeepAspectRatioAction", "Keep Aspect Ratio", "", "", -1,
     true},
    {&TVideoForm::FullScreenAction, "FullScreenAction", "Full Screen", "Full Screen", "F5", 4},
    {&TVideoForm::VideoCaptureFilterAction, "VideoCaptureFilterAction", "Video Capture Filter",
     "Video Capture Filter", "Ctrl+F", 1},
    {&TVideoForm::VideoCapturePinAction, "VideoCapturePinAction", "Video Capture Pin",
     "Video Format", "Ctrl+P", 0},
    {&TVideoForm::PreviewAction, "PreviewAction", "Preview/Stop", "", ""},
    {&TVideoForm::Presets1Action, "Presets1Action", "Presets  1", "Presets 1", "Ctrl+O", 2, false,
     kNoGroup, false, 1},
    {&TVideoForm::Presets2Action, "Presets2Action", "Presets  2", "Presets 2", "Ctrl+W", 3, false,
     kNoGroup, false, 2},
    {&TVideoForm::SavePresets1Action, "SavePresets1Action", "Save Presets 1", "", "", -1, false,
     kNoGroup, false, 1},
    {&TVideoForm::SavePresets2Action, "SavePresets2Action", "Save Presets 2", "", "", -1, false,
     kNoGroup, false, 2},
    {&TVideoForm::SetScaleOffAction, "SetScaleOffAction", "Fit to window", "Arbitrary scale", "F1",
     -1, true, kScaleGroup},
    {&TVideoForm::SetScale11Action, "SetScale11Action", "1:1", "Scale 1:1", "F2", -1, true,
     kScaleGroup},
    {&TVideoForm::SetScale12Action, "SetScale12Action", "1:2", "Scale 1:2", "F3", -1, true,
     kScaleGroup, true},
    {&TVideoForm::SetScale14Action, "SetScale14Action", "1:4", "Scale 1:4", "F4", -1, true,
     kScaleGroup, true},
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
    : QMainWindow(parent),
      environment_(std::move(environment)),
      devicePreview_(std::make_unique<DevicePreview>(*this)),
      markerOverlay_(std::make_unique<MarkerOverlay>(*this)),
      captureFiles_(std::make_unique<CaptureFiles>(*this)),
      presetControls_(std::make_unique<PresetControls>(*this)),
      displayModes_(std::make_unique<DisplayModes>(*this)) {
  if (!environment_.dialogs) environment_.dialogs = createQtDialogs();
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
          [this](const QPoint& pos) { PopupMenu1->popup(mapToGlobal(pos)); });
  // The window sees keys before its controls.
  qApp->installEventFilter(this);

  resize(kClientSize.width(), kClientSize.height() + MainMenu1->sizeHint().height());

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
  for (const char* file : kImageFiles) ImageList1.append(QIcon(imagePath(file)));
}

int TVideoForm::imageIndex(const QAction* action) {
  const QVariant v = action->property(kImageIndexProperty);
  return v.isValid() ? v.toInt() : -1;
}

void TVideoForm::setImageIndex(QAction* action, int index) {
  action->setProperty(kImageIndexProperty, index);
  action->setIcon(index >= 0 && index < ImageList1.size() ? ImageList1[index] : QIcon());
}

void TVideoForm::createActions() {
  ScaleGroup = new QActionGroup(this);
  ScaleGroup->setObjectName("ScaleGroup");
  RendererGroup = new QActionGroup(this);
  RendererGroup->setObjectName("RendererGroup");
  DeviceGroup = new QActionGroup(this);
  DeviceGroup->setObjectName("DeviceGroup");
  FormatGroup = new QActionGroup(this);
  FormatGroup->setObjectName("FormatGroup");

  for (const ActionDef& def : kActions) {
    auto* action = new QAction(QString::fromLatin1(def.caption), this);
    action->setObjectName(def.name);
    if (*def.hint) action->setToolTip(QString::fromLatin1(def.hint));
    action->setShortcut(QKeySequence(QString::fromLatin1(def.shortcut)));
    if (def.image >= 0) setImageIndex(action, def.image);
    action->setCheckable(def.checkable);
    if (def.group == kScaleGroup) ScaleGroup->addAction(action);
    if (def.group == kRendererGroup) RendererGroup->addAction(action);
    if (def.hidden) {
      action->setVisible(false);
      action->setEnabled(false);
    }
    if (def.tag) setTag(action, def.tag);
    // Added to the window so that the shortcuts work without the menu bar as well.
    addAction(action);
    this->*def.member = action;
  }
  SetScaleOffAction->setChecked(true);
  // The video window starts in the mixing renderer's mode.
  VRMOnAction->setChecked(true);

  connect(ExitAction, &QAction::triggered, this, [this] { ExitActionExecute(); });
  connect(HidenMenuAction, &QAction::triggered, this, [this] { HidenMenuActionExecute(); });
  connect(HidenToolBarAction, &QAction::triggered, this, [this] { HidenToolBarActionExecute(); });
  connect(HidenStatusBarAction, &QAction::triggered, this,
          [this] { HidenStatusBarActionExecute(); });

  MarkerOverlay* m = markerOverlay_.get();
  connect(Marker1Action, &QAction::triggered, this, [m] { m->Marker1ActionExecute(); });
  connect(SetColorMarkerAction, &QAction::triggered, this,
          [m] { m->SetColorMarkerActionExecute(); });
  connect(SetSizeMarkerAction, &QAction::triggered, this, [m] { m->SetSizeMarkerActionExecute(); });
  connect(SetThicknessMarkerAction, &QAction::triggered, this,
          [m] { m->SetThicknessMarkerActionExecute(); });
  connect(SetDistanceMarkerAction, &QAction::triggered, this,
          [m] { m->SetDistanceMarkerActionExecute(); });

  CaptureFiles* f = captureFiles_.get();
  connect(TakeSnapAction, &QAction::triggered, this, [f] { f->TakeSnapActionExecute(); });
  connect(TakeSnapAsAction, &QAction::triggered, this, [f] { f->TakeSnapAsActionExecute(); });
  connect(SetFileSnapAction, &QAction::triggered, this, [f] { f->SetFileSnapActionExecute(); });
  connect(SetFolderAction, &QAction::triggered, this, [f] { f->SetFolderActionExecute(); });
  connect(SetFileCapAction, &QAction::triggered, this, [f] { f->SetFileCapActionExecute(); });
  connect(VideoCaptureAction, &QAction::triggered, this, [f] { f->VideoCaptureActionExecute(); });

  PresetControls* p = presetControls_.get();
  for (QAction* a : {Presets1Action, Presets2Action})
    connect(a, &QAction::triggered, this, [p, a] { p->Presets1ActionExecute(a); });
  for (QAction* a : {SavePresets1Action, SavePresets2Action})
    connect(a, &QAction::triggered, this, [p, a] { p->SavePresets1ActionExecute(a); });

  DisplayModes* v = displayModes_.get();
  connect(FullScreenAction, &QAction::triggered, this, [v] { v->FullScreenActionExecute(); });
  connect(KeepAspectRatioAction, &QAction::triggered, this,
          [v] { v->KeepAspectRatioActionExecute(); });
  connect(AboutAction, &QAction::triggered, this, [v] { v->AboutActionExecute(); });

  DevicePreview* d = devicePreview_.get();
  connect(PreviewAction, &QAction::triggered, this, [d] { d->PreviewActionExecute(); });
  connect(VRMOffAction, &QAction::triggered, this, [d] { d->VRMOffActionExecute(); });
  connect(VRMOnAction, &QAction::triggered, this, [d] { d->VRMOnActionExecute(); });
  connect(SetScaleOffAction, &QAction::triggered, this, [d] { d->SetScaleOffActionExecute(); });
  connect(SetScale11Action, &QAction::triggered, this, [d] { d->SetScale11ActionExecute(); });
  connect(SetScale12Action, &QAction::triggered, this, [d] { d->SetScale12ActionExecute(); });
  connect(SetScale14Action, &QAction::triggered, this, [d] { d->SetScale14ActionExecute(); });
  connect(VideoCaptureFilterAction, &QAction::triggered, this,
          [d] { d->VideoCaptureFilterActionExecute(); });
  connect(VideoCapturePinAction, &QAction::triggered, this,
          [d] { d->VideoCapturePinActionExecute(); });
}

void TVideoForm::createMenus() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName("MainMenu1");

  MenuFile = MainMenu1->addMenu("File");
  MenuFile->setObjectName("MenuFile");
  const QList<QAction*> file = addEntries(MenuFile, "Menu",
                                          {{SetFolderAction},
                                           {nullptr},
                                           {SetFileSnapAction},
                                           {TakeSnapAction},
                                           {TakeSnapAsAction},
                                           {nullptr},
                                           {SetFileCapAction},
                                           {VideoCaptureAction},
                                           {nullptr}});
  MenuOpenPic = MenuFile->addAction("Open snapshot");
  MenuOpenPic->setObjectName("MenuOpenPic");
  MenuOpenPic->setShortcut(QKeySequence("Alt+O"));
  connect(MenuOpenPic, &QAction::triggered, this, [this] { captureFiles_->MenuOpenPicClick(); });
  MenuOpenVideo = MenuFile->addAction("Open video");
  MenuOpenVideo->setObjectName("MenuOpenVideo");
  MenuOpenVideo->setShortcut(QKeySequence("Alt+V"));
  QAction* openSeparator = MenuFile->addSeparator();
  for (QAction* a : {MenuOpenPic, MenuOpenVideo, openSeparator}) {
    a->setShortcutContext(Qt::WidgetShortcut);
    a->setVisible(false);
    a->setEnabled(false);
  }
  addEntries(MenuFile, "Menu", {{ExitAction}, {nullptr}, {AboutAction}});

  // Take Snap, Take Snap As, the separator before "File (avi)...", Video Capture.
  deviceDependent_ = {file[3], file[4], file[5], file[7]};

  MenuDevices = MainMenu1->addMenu("Devices");
  MenuDevices->setObjectName("MenuDevices");
  connect(MenuDevices, &QMenu::aboutToShow, this, [this] { devicePreview_->MenuDevicesClick(); });
  addEntries(MenuDevices, "Menu",
             {{nullptr},
              {PreviewAction},
              {nullptr},
              {VideoCaptureFilterAction},
              {VideoCapturePinAction},
              {nullptr},
              {Presets1Action},
              {SavePresets1Action},
              {Presets2Action},
              {SavePresets2Action}});

  MenuDisplay = MainMenu1->addMenu("Display");
  MenuDisplay->setObjectName("MenuDisplay");
  const QList<QAction*> marker = addEntries(MenuDisplay, "Menu",
                                            {{Marker1Action, "MenuMarker"},
                                             {Marker2Action, "MenuMarker2"},
                                             {SetColorMarkerAction},
                                             {SetSizeMarkerAction, "MenuMarkerSize", 35},
                                             {SetThicknessMarkerAction, "MenuMarkerDepth", 3},
                                             {SetDistanceMarkerAction, "MenuMarkerLen", 4}});
  MenuMarker = marker[0];
  MenuMarker2 = marker[1];
  MenuMarkerSize = marker[3];
  MenuMarkerDepth = marker[4];
  MenuMarkerLen = marker[5];
  const QList<QAction*> display = addEntries(MenuDisplay, "Menu",
                                             {{nullptr},
                                              {HidenToolBarAction},
                                              {HidenStatusBarAction},
                                              {HidenMenuAction},
                                              {nullptr},
                                              {VRMOffAction},
                                              {VRMOnAction},
                                              {KeepAspectRatioAction},
                                              {nullptr},
                                              {SetScaleOffAction},
                                              {SetScale11Action},
                                              {SetScale12Action},
                                              {SetScale14Action},
                                              {FullScreenAction}});

  // The marker entries, the renderer and aspect group, the first two scale entries, full screen
  // and the separators around them.
  deviceDependent_ +=
      {marker[0],  marker[2],  marker[3],  marker[4],  display[0],  display[4], display[5],
       display[6], display[7], display[8], display[9], display[10], display[13]};
  hiddenScale_ = {display[11], display[12]};

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName("PopupMenu1");
  const QList<QAction*> popup = addEntries(PopupMenu1, "Popup",
                                           {{TakeSnapAction},
                                            {TakeSnapAsAction},
                                            {VideoCaptureAction},
                                            {nullptr},
                                            {VideoCaptureFilterAction},
                                            {VideoCapturePinAction},
                                            {nullptr},
                                            {Presets1Action},
                                            {Presets2Action},
                                            {nullptr},
                                            {Marker1Action},
                                            {nullptr},
                                            {HidenToolBarAction},
                                            {HidenStatusBarAction},
                                            {HidenMenuAction},
                                            {nullptr},
                                            {FullScreenAction},
                                            {nullptr},
                                            {ExitAction}});
  // Until a device is open the context menu offers only what works without one.
  const QList<QAction*> alwaysShown = {popup[2],  popup[12], popup[13],
                                       popup[14], popup[17], popup[18]};
  for (QAction* entry : popup)
    if (!alwaysShown.contains(entry)) {
      entry->setVisible(false);
      deviceDependent_.append(entry);
    }
  for (QMenu* menu : {MenuFile, MenuDisplay, PopupMenu1})
    connect(menu, &QMenu::aboutToShow, this, [this] { displayModes_->MenuFileClick(); });

  SetFormatMenu = new QMenu(this);
  SetFormatMenu->setObjectName("SetFormatMenu");
  HidenToolBarMenu = new QMenu(this);
  HidenToolBarMenu->setObjectName("HidenToolBarMenu");
  addEntries(HidenToolBarMenu, "ToolBarMenu", {{HidenToolBarAction}});
  HidenStatusBarMenu = new QMenu(this);
  HidenStatusBarMenu->setObjectName("HidenStatusBarMenu");
  addEntries(HidenStatusBarMenu, "StatusBarMenu", {{HidenStatusBarAction}});
}

void TVideoForm::createToolBar() {
  ToolBar = new QToolBar("ToolBar", this);
  ToolBar->setObjectName("ToolBar");
  ToolBar->setMovable(false);
  ToolBar->setFloatable(false);
  ToolBar->setIconSize(kIconSize);
  ToolBar->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(ToolBar, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { HidenToolBarMenu->popup(ToolBar->mapToGlobal(pos)); });
  addToolBar(Qt::TopToolBarArea, ToolBar);

  auto button = [this](const char* name, QAction* action) {
    auto* b = new QToolButton(ToolBar);
    b->setObjectName(name);
    b->setDefaultAction(action);
    b->setIconSize(kIconSize);
    b->setAutoRaise(true);
    b->setMinimumSize(kButtonSize);
    ToolBar->addWidget(b);
    return b;
  };

  SetFormatButton = button("SetFormatButton", VideoCapturePinAction);
  SetFormatButton->setMenu(SetFormatMenu);
  SetFormatButton->setPopupMode(QToolButton::MenuButtonPopup);
  ToolBar->addSeparator();
  ToolButtonCapVideo = button("ToolButtonCapVideo", VideoCaptureAction);
  ToolButtonCapPic = button("ToolButtonCapPic", TakeSnapAction);
  ToolButton2 = button("ToolButton2", FullScreenAction);
  ToolButtonCapPicAs = button("ToolButtonCapPicAs", TakeSnapAsAction);
  ToolBar->addSeparator();
  ToolButton1 = button("ToolButton1", VideoCaptureFilterAction);
  MarkerButton = button("MarkerButton", Marker1Action);
  ToolBar->addSeparator();

  // The preset buttons stay pressed as a group of two: the pressed one names the preset that is
  // applied again whenever a device is opened. Their pressed state is their own, not the action's.
  PresetButtons = new QButtonGroup(this);
  PresetButtons->setExclusive(true);
  auto presetButton = [&](const char* name, QAction* action) {
    auto* b = new QToolButton(ToolBar);
    b->setObjectName(name);
    b->setIcon(action->icon());
    b->setToolTip(action->toolTip());
    b->setIconSize(kIconSize);
    b->setAutoRaise(true);
    b->setMinimumSize(kButtonSize);
    b->setCheckable(true);
    PresetButtons->addButton(b);
    connect(b, &QToolButton::clicked, action, &QAction::trigger);
    ToolBar->addWidget(b);
    return b;
  };
  PreSet1Button = presetButton("PreSet1Button", Presets1Action);
  PreSet2Button = presetButton("PreSet2Button", Presets2Action);
  ToolBar->addSeparator();

  Panel1 = createQuickControl("brightness.svg", "Brightness ", &BrightnessSlider, &BrightSpinEdit);
  Panel1->setObjectName("Panel1");
  BrightnessSlider->setObjectName("BrightnessSlider");
  BrightSpinEdit->setObjectName("BrightSpinEdit");
  ToolBar->addWidget(Panel1);
  ToolBar->addSeparator();
  Panel2 = createQuickControl("contrast.svg", "Contrast", &ContrastSlider, &ContrastSpinEdit);
  Panel2->setObjectName("Panel2");
  ContrastSlider->setObjectName("ContrastSlider");
  ContrastSpinEdit->setObjectName("ContrastSpinEdit");
  ToolBar->addWidget(Panel2);

  connect(BrightnessSlider, &QSlider::valueChanged, this, [this] { BrightnessSliderChange(); });
  connect(ContrastSlider, &QSlider::valueChanged, this, [this] { ContrastSliderChange(); });
  connect(BrightSpinEdit, &QSpinBox::valueChanged, this, [this] { BrightSpinEditChange(); });
  connect(ContrastSpinEdit, &QSpinBox::valueChanged, this, [this] { ContrastSpinEditChange(); });
}

QWidget* TVideoForm::createQuickControl(const QString& iconFile, const QString& hint,
                                        QSlider** slider, QSpinBox** spinEdit) {
  constexpr int kBuiltInRange = 2047;
  auto* panel = new QWidget(ToolBar);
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
  ScrollBox1 = new QScrollArea(this);
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  ScrollBox1->setWidgetResizable(true);
  ScrollBox1->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  ScrollBox1->horizontalScrollBar()->setSingleStep(16);
  ScrollBox1->verticalScrollBar()->setSingleStep(6);
  QPalette areaPalette = ScrollBox1->palette();
  areaPalette.setColor(QPalette::Window, kVideoAreaColor);
  ScrollBox1->setPalette(areaPalette);
  ScrollBox1->setAutoFillBackground(true);
  ScrollBox1->viewport()->setPalette(areaPalette);
  ScrollBox1->viewport()->setAutoFillBackground(true);

  // The panel takes the area's colour, so the area shows around the placeholder.
  VideoPanel = new QWidget;
  VideoPanel->setObjectName("VideoPanel");
  VideoPanel->setPalette(areaPalette);
  VideoPanel->setAutoFillBackground(true);
  auto* layout = new QGridLayout(VideoPanel);
  layout->setContentsMargins(0, 0, 0, 0);

  Image1 = new QLabel(VideoPanel);
  Image1->setObjectName("Image1");
  Image1->setAlignment(Qt::AlignCenter);
  Image1->setPixmap(QIcon(":/images/placeholder.svg").pixmap(QSize(160, 120)));
  layout->addWidget(Image1, 0, 0);

  VideoWindow1 = new media::VideoWindow(VideoPanel);
  VideoWindow1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  VideoWindow1->setObjectName("VideoWindow1");
  VideoWindow1->hide();  // until a device is opened
  layout->addWidget(VideoWindow1, 0, 0);

  ScrollBox1->setWidget(VideoPanel);
  setCentralWidget(ScrollBox1);
}

void TVideoForm::createStatusBar() {
  StatusBar1 = statusBar();
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(StatusBar1, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { HidenStatusBarMenu->popup(StatusBar1->mapToGlobal(pos)); });
  for (int i = 0; i < kStatusPanelCount; ++i) {
    auto* panel = new QLabel(StatusBar1);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setFixedWidth(kStatusPanelWidths[i]);
    StatusBar1->addWidget(panel);
    statusPanels_[i] = panel;
  }
  StreamPanel = new QLabel(StatusBar1);
  StreamPanel->setObjectName("StreamPanel");
  StreamPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  StreamPanel->hide();  // until a camera runs
  StatusBar1->addPermanentWidget(StreamPanel);
  streamStatus_ = std::make_unique<StreamStatus>(*this, StreamPanel);
}

void TVideoForm::createComponents() {
  Timer1 = new QTimer(this);
  Timer1->setObjectName("Timer1");
  Timer1->setInterval(1);
  connect(Timer1, &QTimer::timeout, this, [this] { markerOverlay_->Timer1Timer(); });

  SampleGrabber1 = std::make_unique<media::SampleGrabber>();
  MarkerOverlay* overlay = markerOverlay_.get();
  SampleGrabber1->setHandler(
      [overlay](double time, uint8_t* buffer, int length, int width, int height) {
        overlay->SampleGrabber1Buffer(time, buffer, length, width, height);
      });
  CaptureGraph1 = new media::FilterGraph(SampleGrabber1.get(), VideoWindow1, this);
  CaptureGraph1->setObjectName("CaptureGraph1");
  connect(CaptureGraph1, &media::FilterGraph::deviceLost, this,
          [this] { devicePreview_->CaptureGraph1GraphDeviceLost(); });
  connect(CaptureGraph1, &media::FilterGraph::errorAbort, this,
          [this](media::HRESULT hr) { devicePreview_->CaptureGraph1GraphErrorAbort(hr); });
  connect(CaptureGraph1, &media::FilterGraph::recordingFailed, this,
          [this](const QString& message) { captureFiles_->recordingFailed(message); });

  SavePictureDialog.title = "Snapshot file name";
  SavePictureDialog.defaultExt = ".bmp";
  SavePictureDialog.filter =
      "Bitmaps (*.bmp)|*.bmp|JPEG Images (*.jpg)|*.jpg|All (*.bmp;*.jpg)|*.bmp;*.jpg";
  SavePictureDialog.filterIndex = 2;
  SavePictureDialog.tag = 80;

  SaveVideoDialog.title = "Videocapture file name";
  SaveVideoDialog.filter = "AVI Files (*.avi)|*.avi";

  OpenDialog.title = "Open picture file";
  OpenDialog.filter =
      "All pictures (*.bmp;*.jpg;*.jpeg;*.png)|*.bmp;*.jpg;*.jpeg;*.png|Bitmaps (*.bmp)|*.bmp|"
      "JPEG Images (*.jpg;*.jpeg)|*.jpg;*.jpeg|PNG Images (*.png)|*.png";

  ColorDialog1.title = "Marker color";
  ColorDialog1.color = kMarkerColor;
}

void TVideoForm::setStatusPanel(int index, const QString& text, int widthExtra) {
  QLabel* panel = statusPanels_[index];
  panel->setText(text);
  panel->setFixedWidth(StatusBar1->fontMetrics().horizontalAdvance(text) + widthExtra);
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
      {"ColorDialog1.Color", Type::Color, [this] { return QVariant(ColorDialog1.color); },
       [this](const QVariant& v) { ColorDialog1.color = v.value<QColor>(); }},
      checked("Marker1Action.Checked", Marker1Action),
      checked("Marker2Action.Checked", Marker2Action),
      tagOf("MenuMarkerSize.Tag", MenuMarkerSize),
      tagOf("MenuMarkerDepth.Tag", MenuMarkerDepth),
      tagOf("MenuMarkerLen.Tag", MenuMarkerLen),
      text("SavePictureDialog.FileName", &SavePictureDialog.fileName),
      integer(
          "SavePictureDialog.Tag", [this] { return SavePictureDialog.tag; },
          [this](int v) { SavePictureDialog.tag = v; }),
      text("SaveVideoDialog.FileName", &SaveVideoDialog.fileName),
      boolean(
          "ToolBar.Visible", [this] { return !ToolBar->isHidden(); },
          [this](bool v) { ToolBar->setVisible(v); }),
      caption("HidenToolBarAction.Caption", HidenToolBarAction),
      boolean(
          "StatusBar1.Visible", [this] { return !StatusBar1->isHidden(); },
          [this](bool v) { StatusBar1->setVisible(v); }),
      caption("HidenStatusBarAction.Caption", HidenStatusBarAction),
      checked("KeepAspectRatioAction.Checked", KeepAspectRatioAction),
      checked("VRMOffAction.Checked", VRMOffAction),
      checked("VRMOnAction.Checked", VRMOnAction),
      checked("SetScaleOffAction.Checked", SetScaleOffAction),
      checked("SetScale11Action.Checked", SetScale11Action),
      checked("SetScale12Action.Checked", SetScale12Action),
      checked("SetScale14Action.Checked", SetScale14Action),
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
  PresetFileName = settingsFolder + QStringLiteral("/Tavisk3.ini");

  DeviceOpened = false;
  DeviceList.clear();
  MediaTypeList.clear();
  JpegEncoder = std::make_unique<JpegImage>();

  if (!XMLPropStorage.readBoolean("MenuVisible", true)) {
    HidenMenuAction->setText("Show Menu");
    MainMenu1->hide();
  }
}

void TVideoForm::FormShow() {
  SnapshotFileName = SavePictureDialog.fileName;
  SnapshotFolder = folderPart(SnapshotFileName);
  if (SavePictureDialog.tag < 1 || SavePictureDialog.tag > 100) SavePictureDialog.tag = 100;
  JpegEncoder->setQuality(SavePictureDialog.tag);
  setStatusPanel(1, SnapshotFileName);

  VideoFileName = SaveVideoDialog.fileName;
  VideoFolder = folderPart(VideoFileName);
  setStatusPanel(2, VideoFileName);

  SavePictureDialog.initialDir = SnapshotFolder;
  OpenDialog.initialDir = SnapshotFolder;

  CurrentDeviceName = XMLPropStorage.readText("CurrentNameDevice1", QString());
  markerOverlay_->sync();

  // Entries of an earlier show are replaced, not added to.
  devicePreview_->insertDeviceEntries(false);
  const QList<QAction*> entries = MenuDevices->actions().mid(0, DeviceCount);
  bool opened = false;
  for (int i = 0; i < DeviceCount; ++i) {
    if (DeviceList[i].displayName != CurrentDeviceName) continue;
    entries[i]->trigger();
    opened = true;
  }
  if (!opened && CurrentDeviceName.isEmpty() && environment_.openFirstDevice && DeviceCount > 0)
    entries[0]->trigger();

  VideoWindow1->setKeepAspectRatio(KeepAspectRatioAction->isChecked());
  MarkerButton->setChecked(Marker1Action->isChecked());
}

void TVideoForm::FormDestroy() {
  // The streaming thread ends before anything it draws into goes; then the video window, the
  // source filter, the sample grabber and the graph.
  if (CaptureGraph1) {
    CaptureGraph1->deactivate();
    CaptureGraph1->setRenderer(nullptr);
  }
  delete VideoWindow1;
  VideoWindow1 = nullptr;
  if (CaptureGraph1) CaptureGraph1->bindSource(media::VideoDevice{});
  KsObject = nullptr;
  KsHandle = nullptr;
  ProcAmp = nullptr;
  CamControl = nullptr;
  delete CaptureGraph1;
  CaptureGraph1 = nullptr;
  SampleGrabber1.reset();
  JpegEncoder.reset();
  MediaTypeList.clear();
  DeviceList.clear();
  XMLPropStorage.writeBoolean("MenuVisible", !MainMenu1->isHidden());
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
  if (!MainMenu1->isHidden()) {
    HidenMenuAction->setText("Show Menu");
    MainMenu1->hide();
  } else {
    HidenMenuAction->setText("Hiden Menu");
    MainMenu1->show();
  }
}

void TVideoForm::HidenToolBarActionExecute() {
  if (!ToolBar->isHidden()) {
    HidenToolBarAction->setText("Show ToolBar");
    ToolBar->hide();
  } else {
    HidenToolBarAction->setText("Hiden ToolBar");
    ToolBar->show();
  }
}

void TVideoForm::HidenStatusBarActionExecute() {
  if (!StatusBar1->isHidden()) {
    HidenStatusBarAction->setText("Show StatusBar");
    StatusBar1->hide();
  } else {
    HidenStatusBarAction->setText("Hiden StatusBar");
    StatusBar1->show();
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
  const bool ours = first->window() == this || first->window() == VideoWindow1;
  const bool fullScreenVideo = VideoWindow1 && watched == VideoWindow1 && VideoWindow1->isWindow();
  if (event->type() == QEvent::KeyPress && ((watched == first && ours) || fullScreenVideo)) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (FormKeyDown(key)) return true;
    if (!key->text().isEmpty() && FormKeyPress(key)) return true;
  }
  if (event->type() == QEvent::ToolTip && watched == StatusBar1) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString hint = displayModes_->ApplicationEvents1ShowHint(help->pos().x());
    if (!hint.isEmpty()) {
      // Shown until the pointer leaves the panel.
      QRect panel;
      for (int i = 0; i < kStatusPanelCount; ++i)
        if (statusPanels_[i]->geometry().contains(help->pos()))
          panel = statusPanels_[i]->geometry();
      QToolTip::showText(help->globalPos(), hint, StatusBar1, panel);
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, event);
}
