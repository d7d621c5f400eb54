// Camera presets and the toolbar's quick controls (brightness, contrast). The part owns the
// preset actions, the toolbar's preset buttons and the quick control panels.
#pragma once

#include <QObject>
#include <QString>

class CameraSession;
class QAction;
class QButtonGroup;
class QSlider;
class QSpinBox;
class QToolButton;
class QWidget;
namespace media {
class ControlSet;
}

class PresetControls : public QObject {
  Q_OBJECT

 public:
  struct Ui {
    QAction* Presets1Action = nullptr;
    QAction* Presets2Action = nullptr;
    QAction* SavePresets1Action = nullptr;
    QAction* SavePresets2Action = nullptr;
    // The preset buttons stay pressed as a group of two: the pressed one names the preset that is
    // applied again whenever a device is opened.
    QToolButton* PreSet1Button = nullptr;
    QToolButton* PreSet2Button = nullptr;
    QButtonGroup* PresetButtons = nullptr;
    // The quick controls: a slider and its number field in each panel.
    QWidget* Panel1 = nullptr;
    QSlider* BrightnessSlider = nullptr;
    QSpinBox* BrightSpinEdit = nullptr;
    QWidget* Panel2 = nullptr;
    QSlider* ContrastSlider = nullptr;
    QSpinBox* ContrastSpinEdit = nullptr;
  };

  // `window` parents the actions; the buttons and panels are the window's to place.
  PresetControls(QWidget* window, const CameraSession& session);

  const Ui& ui() const { return ui_; }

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
  QToolButton* createPresetButton(const char* name, QAction* action);

  QWidget* window_;
  Ui ui_;
  const CameraSession& session_;
  QString presetFileName_;
  QMetaObject::Connection followControls_;
};
