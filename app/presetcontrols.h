// Camera presets and the toolbar's quick controls (brightness, contrast).
#pragma once

#include <QString>

class QAction;
namespace media {
class ControlSet;
}
class TVideoForm;

class PresetControls {
 public:
  explicit PresetControls(TVideoForm& form);

  void Presets1ActionExecute(QAction* sender);
  void SavePresets1ActionExecute(QAction* sender);
  // When a device opens: preset 1, then preset 2, as far as their buttons are pressed.
  void applyPressedPresets();

  void BrightnessSliderChange();
  void ContrastSliderChange();
  void BrightSpinEditChange();
  void ContrastSpinEditChange();

 private:
  void applyPreset(int n);
  // The control set behind a preset key: VideoProcAmp or CameraControl (null when absent).
  media::ControlSet* controlSet(int via) const;
  void sliderChanged(long property, class QSlider* slider, class QSpinBox* spin);

  TVideoForm& form_;
};
