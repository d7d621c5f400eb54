// The capture filter's property pages and its capture pin's format page, made from what the
// device answers: a row per control it supports, with the control's range, step and default,
// and an automatic mode where the control has one. Changes go to the device as they are made.
#pragma once

#include <QDialog>
#include <QList>

#include "media/mediatype.h"

class QComboBox;
class QSlider;
class QSpinBox;
class QCheckBox;
class QTabWidget;

namespace media {
class CaptureSource;
class ControlSet;
}  // namespace media

class FilterPropertyPages : public QDialog {
 public:
  FilterPropertyPages(const QString& caption, media::CaptureSource* filter, QWidget* parent);

  struct Row {
    media::ControlSet* set = nullptr;
    long property = 0;
    QString name;
    long minimum = 0, maximum = 0, step = 1, defaultValue = 0, caps = 0;
    QSlider* slider = nullptr;
    QSpinBox* value = nullptr;
    QCheckBox* automatic = nullptr;
  };
  // One row per control the device supports, on both pages.
  const QList<Row>& rows() const { return rows_; }
  QTabWidget* tabs() const { return tabs_; }

 private:
  QWidget* createPage(media::ControlSet* set, const char* const* names, int count);
  void apply(const Row& row);
  // Another client set a control: its row shows the camera's value again, sending nothing.
  void follow(media::ControlSet* set, long property);

  QTabWidget* tabs_ = nullptr;
  QList<Row> rows_;
};

class PinPropertyPage : public QDialog {
 public:
  PinPropertyPage(const QString& caption, media::CaptureSource* filter, QWidget* parent);

  QComboBox* formats() const { return formats_; }
  QComboBox* intervals() const { return intervals_; }
  // Sets the chosen format and frame interval on the pin.
  void accept() override;

 private:
  void fillIntervals();

  media::CaptureSource* filter_;
  media::MediaTypeList types_;
  QComboBox* formats_ = nullptr;
  QComboBox* intervals_ = nullptr;
};
