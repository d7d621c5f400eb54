/*
 * Builds two dialogs from what the capture source reports. `FilterPropertyPages` asks each control
 * set for every property's range and current value. For each property the device answers, it makes
 * a row of slider, spin box and Auto check box, and keeps the row in `rows_`. Edits go to the
 * device through `apply()` at once. Changes the device reports from elsewhere come back through
 * `follow()`, with signals blocked so nothing is sent back. `PinPropertyPage` lists the pin's
 * media types and, for the chosen one, the frame intervals it offers, and sets both on the pin
 * only when OK is pressed.
 */
#include "propertypages.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "media/capturesource.h"

namespace {

// Indexed by property number: `createPage` asks for property i under `names[i]`, so the order must
// match the device's property numbering.
constexpr const char* kProcAmpNames[media::kVideoProcAmpCount] = {
    "Brightness", "Contrast",     "Hue",           "Saturation",     "Sharpness",
    "Gamma",      "Color Enable", "White Balance", "Backlight Comp", "Gain"};
constexpr const char* kCameraControlNames[media::kCameraControlCount] = {
    "Pan", "Tilt", "Roll", "Zoom", "Exposure", "Iris", "Focus"};

}  // namespace

FilterPropertyPages::FilterPropertyPages(const QString& caption, media::CaptureSource* filter,
                                         QWidget* parent)
    : QDialog(parent) {
  setObjectName("FilterPropertyPages");
  setWindowTitle(caption.isEmpty() ? QStringLiteral("Properties")
                                   : caption + QStringLiteral(" Properties"));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  // Pages are built one after another, so each control set's rows sit together in `rows_`; the
  // Default button depends on that.
  tabs_->addTab(createPage(filter->videoProcAmp(), kProcAmpNames, media::kVideoProcAmpCount),
                QStringLiteral("Video Proc Amp"));
  tabs_->addTab(
      createPage(filter->cameraControl(), kCameraControlNames, media::kCameraControlCount),
      QStringLiteral("Camera Control"));
  layout->addWidget(tabs_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  // Close emits `rejected`; mapping it to `accept` makes closing count as accepting.
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);
  layout->addWidget(buttons);
  media::ControlSet* procAmp = filter->videoProcAmp();
  media::ControlSet* cameraControl = filter->cameraControl();
  connect(filter->controlEvents(), &media::ControlEvents::controlChanged, this,
          [this, procAmp, cameraControl](bool isCameraControl, long property) {
            // The event only says which kind of control changed, so the flag picks the control set
            // whose rows are searched.
            follow(isCameraControl ? cameraControl : procAmp, property);
          });
}

void FilterPropertyPages::follow(media::ControlSet* set, long property) {
  for (const Row& row : rows_) {
    if (row.set != set || row.property != property) continue;
    long value = 0, flags = 0;
    // If the device cannot be read, the row keeps what it shows.
    if (media::FAILED(set->get(property, &value, &flags))) return;
    const bool automatic = flags & media::kControlFlagsAuto;
    // Blocked so that showing the device's value does not fire the slots that would call `apply()`
    // and send it back.
    const QSignalBlocker blockSlider(row.slider);
    const QSignalBlocker blockValue(row.value);
    const QSignalBlocker blockAutomatic(row.automatic);
    row.slider->setValue(static_cast<int>(value));
    // Taken from the slider, which has already clamped the value to the range, so both widgets
    // show the same number.
    row.value->setValue(row.slider->value());
    row.automatic->setChecked(automatic);
    row.slider->setEnabled(!automatic);
    row.value->setEnabled(!automatic);
    return;
  }
}

// Adds rows to `rows_` for properties 0 to count-1 whose range can be read and is not inverted.
// Others get no widgets and no row, so row indexes do not equal property numbers.
QWidget* FilterPropertyPages::createPage(media::ControlSet* set, const char* const* names,
                                         int count) {
  auto* page = new QWidget(this);
  auto* grid = new QGridLayout(page);
  int line = 0;
  const qsizetype first = rows_.size();
  for (long property = 0; property < count; ++property) {
    Row row;
    row.set = set;
    row.property = property;
    row.name = QString::fromLatin1(names[property]);
    if (media::FAILED(set->getRange(property, &row.minimum, &row.maximum, &row.step,
                                    &row.defaultValue, &row.caps)) ||
        row.maximum < row.minimum)
      continue;
    // What the row starts from where `get` leaves them unchanged: the device default, in manual
    // mode.
    long value = row.defaultValue, flags = media::kControlFlagsManual;
    set->get(property, &value, &flags);

    row.slider = new QSlider(Qt::Horizontal, page);
    row.slider->setRange(static_cast<int>(row.minimum), static_cast<int>(row.maximum));
    // A step of 0 or less becomes 1, so the arrow and page keys still move the slider.
    row.slider->setSingleStep(static_cast<int>(std::max(1L, row.step)));
    row.slider->setPageStep(static_cast<int>(std::max(1L, row.step)));
    row.slider->setValue(static_cast<int>(value));
    row.slider->setMinimumWidth(200);
    row.value = new QSpinBox(page);
    row.value->setRange(static_cast<int>(row.minimum), static_cast<int>(row.maximum));
    row.value->setSingleStep(static_cast<int>(std::max(1L, row.step)));
    row.value->setValue(static_cast<int>(value));
    row.automatic = new QCheckBox(QStringLiteral("Auto"), page);
    // Auto can be ticked only when the device's capabilities include automatic mode.
    row.automatic->setEnabled(row.caps & media::kControlFlagsAuto);
    row.automatic->setChecked(flags & media::kControlFlagsAuto);
    row.slider->setEnabled(!(flags & media::kControlFlagsAuto));
    row.value->setEnabled(!(flags & media::kControlFlagsAuto));

    grid->addWidget(new QLabel(row.name, page), line, 0);
    grid->addWidget(row.slider, line, 1);
    grid->addWidget(row.value, line, 2);
    grid->addWidget(row.automatic, line, 3);
    ++line;

    // The slots capture this index, not the row, because `append` may move the list's elements;
    // they look the row up each time they fire.
    const qsizetype at = rows_.size();
    rows_.append(row);
    QSlider* slider = row.slider;
    QSpinBox* spin = row.value;
    // Each widget updates the other with the other's signals blocked, so one edit calls `apply()`
    // once, not twice.
    connect(slider, &QSlider::valueChanged, this, [this, at, spin](int v) {
      const QSignalBlocker block(spin);
      spin->setValue(v);
      apply(rows_[at]);
    });
    connect(spin, &QSpinBox::valueChanged, this, [this, at, slider](int v) {
      const QSignalBlocker block(slider);
      slider->setValue(v);
      apply(rows_[at]);
    });
    // Toggling sends the current value again with the new mode; in automatic mode the value
    // widgets are greyed.
    connect(row.automatic, &QCheckBox::toggled, this, [this, at](bool on) {
      rows_[at].slider->setEnabled(!on);
      rows_[at].value->setEnabled(!on);
      apply(rows_[at]);
    });
  }
  // No line was added, so the device offered none of this page's properties and the page gets a
  // note and no Default button.
  if (line == 0) {
    grid->addWidget(new QLabel(QStringLiteral("The device offers none of these controls."), page),
                    0, 0);
  } else {
    auto* defaults = new QPushButton(QStringLiteral("Default"), page);
    grid->addWidget(defaults, line, 3);
    // `first` is this page's first row, which exists because the button is only made when a row
    // was added. The loop stops at the next page's rows. Unticking Auto sends the current value in
    // manual mode, and moving the slider sends the default, though only when the slider is not
    // already at it.
    connect(defaults, &QPushButton::clicked, this, [this, first] {
      for (qsizetype i = first; i < rows_.size(); ++i) {
        if (rows_[i].set != rows_[first].set) break;
        rows_[i].automatic->setChecked(false);
        rows_[i].slider->setValue(static_cast<int>(rows_[i].defaultValue));
      }
    });
  }
  // The stretch below the last row keeps the rows at the top of the page.
  grid->setRowStretch(line + 1, 1);
  return page;
}

void FilterPropertyPages::apply(const Row& row) {
  const bool automatic = row.automatic->isChecked();
  // The spin box is read because the slots keep it equal to the slider.
  row.set->set(row.property, row.value->value(),
               automatic ? media::kControlFlagsAuto : media::kControlFlagsManual);
}

PinPropertyPage::PinPropertyPage(const QString& caption, media::CaptureSource* filter,
                                 QWidget* parent)
    : QDialog(parent), filter_(filter), types_(filter->mediaTypes()) {
  setObjectName("PinPropertyPage");
  setWindowTitle(caption.isEmpty() ? QStringLiteral("Stream Format")
                                   : caption + QStringLiteral(" Stream Format"));
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  formats_ = new QComboBox(this);
  intervals_ = new QComboBox(this);
  media::MediaType current;
  // If the format cannot be read, `current` keeps an empty description, and the size check below
  // then matches nothing.
  filter_->getFormat(&current);
  for (qsizetype i = 0; i < types_.size(); ++i) {
    formats_->addItem(media::formatCaption(types_[i].description));
    // With several matching entries the last one is selected. The index signal is connected only
    // later, so this selection does not fill the intervals yet.
    if (types_[i].description == current.description && formats_->currentIndex() != i &&
        current.description.size())
      formats_->setCurrentIndex(static_cast<int>(i));
  }
  form->addRow(QStringLiteral("Format:"), formats_);
  form->addRow(QStringLiteral("Frame rate:"), intervals_);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &PinPropertyPage::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
  // Connected after the list is filled, so choosing a format refills the rates; the direct call
  // then fills them for the format selected above.
  connect(formats_, &QComboBox::currentIndexChanged, this, [this] { fillIntervals(); });
  fillIntervals();
  // The interval streaming now, when the current format is the one shown.
  const int at = intervals_->findData(QVariant::fromValue<qlonglong>(current.avgTimePerFrame));
  // When the streaming interval is not among those of the shown format, the first rate stays
  // selected.
  if (at >= 0) intervals_->setCurrentIndex(at);
}

void PinPropertyPage::fillIntervals() {
  intervals_->clear();
  const int i = formats_->currentIndex();
  if (i < 0 || i >= types_.size()) return;
  // Intervals are divided into 1e7 to give frames per second: 333333 shows as "30.00 fps".
  for (int64_t interval : filter_->frameIntervals(types_[i]))
    intervals_->addItem(
        QStringLiteral("%1 fps").arg(1e7 / static_cast<double>(interval), 0, 'f', 2),
        QVariant::fromValue<qlonglong>(interval));
}

void PinPropertyPage::accept() {
  const int i = formats_->currentIndex();
  if (i >= 0 && i < types_.size())
    filter_->setFormat(types_[i], intervals_->currentData().toLongLong());
  QDialog::accept();
}
