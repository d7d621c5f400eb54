// Camera presets and the toolbar's quick controls (brightness, contrast).
#pragma once

#include <QObject>
#include <QString>

class CameraSession;
class QAction;
class QSlider;
class QSpinBox;
struct FormUi;
namespace media {
class ControlSet;
}

class PresetControls : public QObject {
  Q_OBJECT

 public:
  PresetControls(FormUi& ui, const CameraSession& session);

  // The INI file of the presets.
  const QString& presetFileName() const { return presetFileName_; }
  void setPresetFileName(const QString& name) { presetFileName_ = name; }

  void Presets1ActionExecute(QAction* sender);
  void SavePresets1ActionExecute(QAction* sender);
  // When a device opens: preset 1, then preset 2, as far as their buttons are pressed.
  void applyPressedPresets();

  void BrightnessSliderChange();
  void ContrastSliderChange();
  void BrightSpinEditChange();
  void ContrastSpinEditChange();
  // Brightness and contrast ranges, steps and values into the toolbar's quick controls, which
  // from then on follow the values other clients of the camera set.
  void loadQuickControls();

 signals:
  // For the window to show, modally, before the handler goes on.
  void message(const QString& text);

 private:
  void applyPreset(int n);
  // The control set behind a preset key: VideoProcAmp or CameraControl (null when absent).
  media::ControlSet* controlSet(int via) const;
  void sliderChanged(long property, QSlider* slider, QSpinBox* spin);
  void followQuickControl(bool cameraControl, long property);

  FormUi& ui_;
  const CameraSession& session_;
  QString presetFileName_;
  QMetaObject::Connection followControls_;
};
