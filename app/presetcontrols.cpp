/*
 * Applies and saves two camera presets, kept in the INI sections PRESET1 and PRESET2, and drives
 * the brightness and contrast quick controls. kControlKeys pairs each INI key with a control set
 * and property, and kOptionKeys names driver options. applyPreset and SavePresets1ActionExecute
 * walk both tables in order, reading and writing through CameraSession. Slider and number field
 * stay in step through their change handlers, and only the slider's change sends a value to the
 * device. Once loadQuickControls has run, control events from the capture source move the sliders
 * without sending values back.
 */
#include "presetcontrols.h"

#include <QButtonGroup>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <cstring>

#include "actionkit.h"
#include "camerasession.h"
#include "media/capturesource.h"
#include "media/driveroptions.h"
#include "media/filtergraph.h"
#include "menuentry.h"
#include "presetfile.h"

namespace {

// The keys of a preset section in the order they are read and written.
enum class Via { ProcAmp, CamControl };
// One preset key: the INI name of the value, optionally the INI name of its flags, and the control
// set and property number it reads and writes.
struct ControlKey {
  const char* value;
  const char* flags;  // nullptr: the control's flags are not stored
  Via via;
  long property;
};
// Order matters: applyPreset sets the controls in this order and saving writes the keys in it. A
// key without a flags name keeps the control's current flags when applied.
constexpr ControlKey kControlKeys[] = {
    {"VideoProcAmp_Brightness", nullptr, Via::ProcAmp, 0},
    {"VideoProcAmp_Contrast", nullptr, Via::ProcAmp, 1},
    {"VideoProcAmp_Sharpness", nullptr, Via::ProcAmp, 4},
    {"VideoProcAmp_ColorEnable", "VideoProcAmp_ColorEnableFlag", Via::ProcAmp, 6},
    {"VideoProcAmp_Red", "VideoProcAmp_RedFlag", Via::ProcAmp, 2},    // hue: the red gain
    {"VideoProcAmp_Blue", "VideoProcAmp_BlueFlag", Via::ProcAmp, 7},  // white balance: blue
    {"VideoProcAmp_Saturation", nullptr, Via::ProcAmp, 3},
    {"VideoProcAmp_Gamma", nullptr, Via::ProcAmp, 5},
    {"CameraControl_Gain", "CameraControl_GainFlag", Via::ProcAmp, 9},
    {"CameraControl_Exposure", "CameraControl_ExposureFlag", Via::CamControl, 4},
    {"CameraControl_TLine", nullptr, Via::CamControl, 5},       // iris
    {"CameraControl_LevelAE", nullptr, Via::CamControl, 6},     // focus
    {"CameraControl_Hysteresis", nullptr, Via::CamControl, 2},  // roll
    {"CameraControl_Zoom", "CameraControl_ZoomFlag", Via::CamControl, 3},
    {"CameraControl_HorizontalWindow", nullptr, Via::CamControl, 0},  // pan
    {"CameraControl_VerticalWindow", nullptr, Via::CamControl, 1},    // tilt
};

// A driver option: its INI key and the code passed to readDriverOption and writeDriverOption.
struct OptionKey {
  const char* key;
  int code;
};
constexpr OptionKey kOptionKeys[] = {
    {"REQADD_SLAVEMODE", 5}, {"REQADD_SNAPSHOT", 4}, {"REQADD_INTERPOLATION", 1},
    {"REQADD_MIRROR", 11},   {"REQADD_NOISE", 2},    {"REQADD_AGAIN", 3},
};

QString sectionOf(int n) {
  // Preset 1 is section PRESET1, preset 2 is PRESET2.
  return QStringLiteral("PRESET%1").arg(n);
}

using Ui = PresetControls::Ui;
const ActionRow<Ui> kActions[] = {
    {&Ui::Presets1Action,
     {"Presets1Action", "Presets  1", "Presets 1", "Ctrl+O", 2, false, false, 1}},
    {&Ui::Presets2Action,
     {"Presets2Action", "Presets  2", "Presets 2", "Ctrl+W", 3, false, false, 2}},
    {&Ui::SavePresets1Action,
     {"SavePresets1Action", "Save Presets 1", "", "", -1, false, false, 1}},
    {&Ui::SavePresets2Action,
     {"SavePresets2Action", "Save Presets 2", "", "", -1, false, false, 2}},
};

// A quick control: its picture, a slider and the slider's number field, in the built-in range.
QWidget* createQuickControl(const char* name, const QString& iconFile, const QString& hint,
                            QSlider** slider, QSpinBox** spinEdit) {
  // Slider and field start with this range and value 0; loadQuickControls replaces the range with
  // the device's when it can read one.
  constexpr int kBuiltInRange = 2047;
  auto* panel = new QWidget;
  panel->setObjectName(name);
  panel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* layout = new QHBoxLayout(panel);
  layout->setContentsMargins(4, 0, 4, 0);
  layout->setSpacing(4);

  auto* icon = new QLabel(panel);
  // The icon comes from the program's resources at the toolbar icon size.
  icon->setPixmap(QIcon(QStringLiteral(":/images/") + iconFile).pixmap(kToolIconSize));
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

}  // namespace

PresetControls::PresetControls(QWidget* window, const CameraSession& session)
    : window_(window), session_(session) {
  createActions(ui_, kActions, window);
  // Both load actions share one handler, and both save actions another; each handler takes the
  // preset number from the sending action's tag.
  for (QAction* a : {ui_.Presets1Action, ui_.Presets2Action})
    connect(a, &QAction::triggered, this, [this, a] { Presets1ActionExecute(a); });
  for (QAction* a : {ui_.SavePresets1Action, ui_.SavePresets2Action})
    connect(a, &QAction::triggered, this, [this, a] { SavePresets1ActionExecute(a); });

  // The buttons' pressed state is their own, not the action's.
  ui_.PresetButtons = new QButtonGroup(window);
  // Pressing one button releases the other, so at most one preset is marked for
  // applyPressedPresets.
  ui_.PresetButtons->setExclusive(true);
  ui_.PreSet1Button = createPresetButton("PreSet1Button", ui_.Presets1Action);
  ui_.PreSet2Button = createPresetButton("PreSet2Button", ui_.Presets2Action);

  ui_.Panel1 = createQuickControl("Panel1", "brightness.svg", "Brightness ", &ui_.BrightnessSlider,
                                  &ui_.BrightSpinEdit);
  ui_.BrightnessSlider->setObjectName("BrightnessSlider");
  ui_.BrightSpinEdit->setObjectName("BrightSpinEdit");
  ui_.Panel2 = createQuickControl("Panel2", "contrast.svg", "Contrast", &ui_.ContrastSlider,
                                  &ui_.ContrastSpinEdit);
  ui_.ContrastSlider->setObjectName("ContrastSlider");
  ui_.ContrastSpinEdit->setObjectName("ContrastSpinEdit");
  // Slider and field update each other; the round stops because setValue emits no change when the
  // value is already there. Only the slider handlers talk to the device.
  connect(ui_.BrightnessSlider, &QSlider::valueChanged, this, [this] { BrightnessSliderChange(); });
  connect(ui_.ContrastSlider, &QSlider::valueChanged, this, [this] { ContrastSliderChange(); });
  connect(ui_.BrightSpinEdit, &QSpinBox::valueChanged, this, [this] { BrightSpinEditChange(); });
  connect(ui_.ContrastSpinEdit, &QSpinBox::valueChanged, this,
          [this] { ContrastSpinEditChange(); });
}

QToolButton* PresetControls::createPresetButton(const char* name, QAction* action) {
  auto* b = new QToolButton;
  b->setObjectName(name);
  // Icon and tooltip are copied once; later changes to the action do not reach the button.
  b->setIcon(action->icon());
  b->setToolTip(action->toolTip());
  b->setIconSize(kToolIconSize);
  b->setAutoRaise(true);
  b->setMinimumSize(kToolButtonSize);
  b->setCheckable(true);
  ui_.PresetButtons->addButton(b);
  // A click triggers the action, so the button and the action's menu entries run the same handler.
  connect(b, &QToolButton::clicked, action, &QAction::trigger);
  return b;
}

media::ControlSet* PresetControls::controlSet(int via) const {
  // Via::CamControl, and any other value, yields the CameraControl set; either set may be null,
  // and callers skip a null one.
  return static_cast<Via>(via) == Via::ProcAmp ? static_cast<media::ControlSet*>(session_.procAmp())
                                               : session_.camControl();
}

void PresetControls::Presets1ActionExecute(QAction* sender) {
  // The checks run in this order; the first that fails emits its message and stops: no device, no
  // VideoProcAmp interface, no preset file.
  if (!session_.deviceOpened()) {
    emit message(QStringLiteral("Video capture device not selected"));
    return;
  }
  if (!session_.procAmp()) {
    emit message(QStringLiteral("VideoCaptureFilterProperty interface not found"));
    return;
  }
  if (!QFileInfo::exists(presetFileName_)) {
    emit message(QStringLiteral("File ") + presetFileName_ + QStringLiteral(" not found!"));
    return;
  }
  applyPreset(tag(sender));
}

void PresetControls::applyPreset(int n) {
  // For each key the control's current value and flags are read first and serve as defaults, so a
  // key missing from the section leaves that control as it was; a key whose control set is absent
  // is skipped.
  PresetFile file(presetFileName_);
  const QString section = sectionOf(n);
  for (const ControlKey& k : kControlKeys) {
    media::ControlSet* set = controlSet(static_cast<int>(k.via));
    if (!set) continue;
    long current = 0, currentFlags = 0;
    set->get(k.property, &current, &currentFlags);
    const int value = file.readInteger(section, k.value, static_cast<int>(current));
    const int flags = k.flags ? file.readInteger(section, k.flags, static_cast<int>(currentFlags))
                              : static_cast<int>(currentFlags);
    // The quick controls show the value first (their change sets it with flags 1); the set
    // that follows sends the file's value and flags.
    if (k.via == Via::ProcAmp && k.property == media::kBrightness)
      ui_.BrightnessSlider->setValue(value);
    if (k.via == Via::ProcAmp && k.property == media::kContrast)
      ui_.ContrastSlider->setValue(value);
    set->set(k.property, value, flags);
  }
  // Without ksHandle only the controls are applied.
  if (session_.ksHandle()) {
    media::OptionTriple triple;
    for (const OptionKey& o : kOptionKeys) {
      // The option's current triple is read so only v2 changes: the file's value, or the current
      // v2 when the key is missing, goes back with the other fields as read.
      media::readDriverOption(session_.ksHandle(), o.code, triple);
      media::writeDriverOption(session_.ksHandle(), o.code,
                               file.readInteger(section, o.key, triple.v2), triple);
    }
  }
}

void PresetControls::SavePresets1ActionExecute(QAction* sender) {
  if (!session_.procAmp()) {
    emit message(QStringLiteral("VideoCaptureFilterProperty interface not found"));
    return;
  }
  // Stores each available control's value, plus its flags where the key has a flags name, in the
  // section chosen by the sender's tag.
  PresetFile file(presetFileName_);
  const QString section = sectionOf(tag(sender));
  for (const ControlKey& k : kControlKeys) {
    media::ControlSet* set = controlSet(static_cast<int>(k.via));
    if (!set) continue;
    long value = 0, flags = 0;
    set->get(k.property, &value, &flags);
    file.writeInteger(section, k.value, static_cast<int>(value));
    if (k.flags) file.writeInteger(section, k.flags, static_cast<int>(flags));
  }
  if (session_.ksHandle()) {
    media::OptionTriple triple;
    for (const OptionKey& o : kOptionKeys) {
      media::readDriverOption(session_.ksHandle(), o.code, triple);
      // Only v2 of each option is stored, which is the field applyPreset writes back.
      file.writeInteger(section, o.key, triple.v2);
    }
  }
  QString error;
  // A failure of close reaches the window through message.
  if (!file.close(&error)) emit message(error);
}

void PresetControls::applyPressedPresets() {
  // The group is exclusive, so at most one of these runs; with neither button pressed nothing is
  // applied.
  if (ui_.PreSet1Button->isChecked()) Presets1ActionExecute(ui_.Presets1Action);
  if (ui_.PreSet2Button->isChecked()) Presets1ActionExecute(ui_.Presets2Action);
}

void PresetControls::sliderChanged(long property, QSlider* slider, QSpinBox* spin) {
  // The field follows first; its change handler then sets the slider to the value it already
  // holds, which emits nothing.
  spin->setValue(slider->value());
  // Without an open device and a VideoProcAmp interface only the field moves.
  if (session_.deviceOpened() && session_.procAmp())
    session_.procAmp()->set(property, slider->value(), media::kControlFlagsAuto);
}

void PresetControls::BrightnessSliderChange() {
  sliderChanged(media::kBrightness, ui_.BrightnessSlider, ui_.BrightSpinEdit);
}

void PresetControls::ContrastSliderChange() {
  sliderChanged(media::kContrast, ui_.ContrastSlider, ui_.ContrastSpinEdit);
}

void PresetControls::BrightSpinEditChange() {
  // The slider's change then sends the value to the device.
  ui_.BrightnessSlider->setValue(ui_.BrightSpinEdit->value());
}

void PresetControls::ContrastSpinEditChange() {
  ui_.ContrastSlider->setValue(ui_.ContrastSpinEdit->value());
}

void PresetControls::loadQuickControls() {
  // Requires session_.procAmp() to be non-null.
  struct Quick {
    long property;
    QSlider* slider;
    QSpinBox* spin;
  };
  for (const Quick& q : {Quick{media::kBrightness, ui_.BrightnessSlider, ui_.BrightSpinEdit},
                         Quick{media::kContrast, ui_.ContrastSlider, ui_.ContrastSpinEdit}}) {
    long min = 0, max = 0, step = 0, def = 0, caps = 0;
    // If the range cannot be read, the built-in range stays; the step becomes the tick interval,
    // though ticks stay hidden.
    if (media::SUCCEEDED(
            session_.procAmp()->getRange(q.property, &min, &max, &step, &def, &caps))) {
      q.slider->setRange(static_cast<int>(min), static_cast<int>(max));
      q.spin->setRange(static_cast<int>(min), static_cast<int>(max));
      q.slider->setTickInterval(static_cast<int>(step));
    }
    long value = 0, flags = 0;
    // This goes through the slider's change handler, which also updates the field and sends the
    // value to the device.
    if (media::SUCCEEDED(session_.procAmp()->get(q.property, &value, &flags)))
      q.slider->setValue(static_cast<int>(value));
  }
  // Any earlier connection is dropped first, so each call leaves at most one; window_ as context
  // ends it with the window. Without a capture source the controls stop following.
  QObject::disconnect(followControls_);
  if (media::CaptureSource* source = session_.captureGraph()->source())
    followControls_ = QObject::connect(
        source->controlEvents(), &media::ControlEvents::controlChanged, window_,
        [this](bool cameraControl, long property) { followQuickControl(cameraControl, property); });
}

// Another client set a control: the slider and its number field move to the camera's value
// without sending it back.
void PresetControls::followQuickControl(bool cameraControl, long property) {
  // Camera-control events, and any property other than brightness and contrast, are ignored.
  if (cameraControl || !session_.procAmp()) return;
  QSlider* slider = nullptr;
  QSpinBox* spin = nullptr;
  if (property == media::kBrightness) {
    slider = ui_.BrightnessSlider;
    spin = ui_.BrightSpinEdit;
  } else if (property == media::kContrast) {
    slider = ui_.ContrastSlider;
    spin = ui_.ContrastSpinEdit;
  } else {
    return;
  }
  long value = 0, flags = 0;
  // A failed read leaves both widgets as they are.
  if (media::FAILED(session_.procAmp()->get(property, &value, &flags))) return;
  // Blocking both widgets keeps sliderChanged from sending the value back and keeps the two
  // widgets from updating each other.
  const QSignalBlocker blockSlider(slider);
  const QSignalBlocker blockSpin(spin);
  slider->setValue(static_cast<int>(value));
  // The field copies the slider, so it shows the value as clamped to the slider's range.
  spin->setValue(slider->value());
}
