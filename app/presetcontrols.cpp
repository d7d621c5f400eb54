#include "presetcontrols.h"

#include <QFileInfo>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QToolButton>
#include <cstring>

#include "camerasession.h"
#include "formui.h"
#include "media/capturesource.h"
#include "media/driveroptions.h"
#include "media/filtergraph.h"
#include "menuentry.h"
#include "presetfile.h"

namespace {

// The keys of a preset section in the order they are read and written.
enum class Via { ProcAmp, CamControl };
struct ControlKey {
  const char* value;
  const char* flags;  // nullptr: the control's flags are not stored
  Via via;
  long property;
};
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

struct OptionKey {
  const char* key;
  int code;
};
constexpr OptionKey kOptionKeys[] = {
    {"REQADD_SLAVEMODE", 5}, {"REQADD_SNAPSHOT", 4}, {"REQADD_INTERPOLATION", 1},
    {"REQADD_MIRROR", 11},   {"REQADD_NOISE", 2},    {"REQADD_AGAIN", 3},
};

QString sectionOf(int n) {
  return QStringLiteral("PRESET%1").arg(n);
}

}  // namespace

PresetControls::PresetControls(FormUi& ui, const CameraSession& session)
    : ui_(ui), session_(session) {}

media::ControlSet* PresetControls::controlSet(int via) const {
  return static_cast<Via>(via) == Via::ProcAmp ? static_cast<media::ControlSet*>(session_.ProcAmp)
                                               : session_.CamControl;
}

void PresetControls::Presets1ActionExecute(QAction* sender) {
  if (!session_.DeviceOpened) {
    emit message(QStringLiteral("Video capture device not selected"));
    return;
  }
  if (!session_.ProcAmp) {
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
  if (session_.KsHandle) {
    media::OptionTriple triple;
    for (const OptionKey& o : kOptionKeys) {
      media::readDriverOption(session_.KsHandle, o.code, triple);
      media::writeDriverOption(session_.KsHandle, o.code,
                               file.readInteger(section, o.key, triple.v2), triple);
    }
  }
}

void PresetControls::SavePresets1ActionExecute(QAction* sender) {
  if (!session_.ProcAmp) {
    emit message(QStringLiteral("VideoCaptureFilterProperty interface not found"));
    return;
  }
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
  if (session_.KsHandle) {
    media::OptionTriple triple;
    for (const OptionKey& o : kOptionKeys) {
      media::readDriverOption(session_.KsHandle, o.code, triple);
      file.writeInteger(section, o.key, triple.v2);
    }
  }
  QString error;
  if (!file.close(&error)) emit message(error);
}

void PresetControls::applyPressedPresets() {
  if (ui_.PreSet1Button->isChecked()) Presets1ActionExecute(ui_.Presets1Action);
  if (ui_.PreSet2Button->isChecked()) Presets1ActionExecute(ui_.Presets2Action);
}

void PresetControls::sliderChanged(long property, QSlider* slider, QSpinBox* spin) {
  spin->setValue(slider->value());
  if (session_.DeviceOpened && session_.ProcAmp)
    session_.ProcAmp->set(property, slider->value(), media::kControlFlagsAuto);
}

void PresetControls::BrightnessSliderChange() {
  sliderChanged(media::kBrightness, ui_.BrightnessSlider, ui_.BrightSpinEdit);
}

void PresetControls::ContrastSliderChange() {
  sliderChanged(media::kContrast, ui_.ContrastSlider, ui_.ContrastSpinEdit);
}

void PresetControls::BrightSpinEditChange() {
  ui_.BrightnessSlider->setValue(ui_.BrightSpinEdit->value());
}

void PresetControls::ContrastSpinEditChange() {
  ui_.ContrastSlider->setValue(ui_.ContrastSpinEdit->value());
}

void PresetControls::loadQuickControls() {
  struct Quick {
    long property;
    QSlider* slider;
    QSpinBox* spin;
  };
  for (const Quick& q : {Quick{media::kBrightness, ui_.BrightnessSlider, ui_.BrightSpinEdit},
                         Quick{media::kContrast, ui_.ContrastSlider, ui_.ContrastSpinEdit}}) {
    long min = 0, max = 0, step = 0, def = 0, caps = 0;
    if (media::SUCCEEDED(session_.ProcAmp->getRange(q.property, &min, &max, &step, &def, &caps))) {
      q.slider->setRange(static_cast<int>(min), static_cast<int>(max));
      q.spin->setRange(static_cast<int>(min), static_cast<int>(max));
      q.slider->setTickInterval(static_cast<int>(step));
    }
    long value = 0, flags = 0;
    if (media::SUCCEEDED(session_.ProcAmp->get(q.property, &value, &flags)))
      q.slider->setValue(static_cast<int>(value));
  }
  QObject::disconnect(followControls_);
  if (media::CaptureSource* source = session_.CaptureGraph1->source())
    followControls_ = QObject::connect(
        source->controlEvents(), &media::ControlEvents::controlChanged, ui_.window,
        [this](bool cameraControl, long property) { followQuickControl(cameraControl, property); });
}

// Another client set a control: the slider and its number field move to the camera's value
// without sending it back.
void PresetControls::followQuickControl(bool cameraControl, long property) {
  if (cameraControl || !session_.ProcAmp) return;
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
  if (media::FAILED(session_.ProcAmp->get(property, &value, &flags))) return;
  const QSignalBlocker blockSlider(slider);
  const QSignalBlocker blockSpin(spin);
  slider->setValue(static_cast<int>(value));
  spin->setValue(slider->value());
}
