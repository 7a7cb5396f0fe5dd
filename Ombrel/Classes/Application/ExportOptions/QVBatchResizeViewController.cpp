/*
 * Edits the resize section of a preset. A pop-up chooses the resize type, a check box sets "Don't
 * Enlarge", and three option editors (types 1, 2 and 3) hold the number or size for each type. The
 * option editors are created lazily and stacked in one frame, and onResizeTypeDidChanged shows the
 * one whose type matches while hiding the rest. Each user change writes into the shared section
 * setting and then calls notifyPresetSettingDidChange, and changes that repeat the stored value
 * are dropped.
 */
#include "Ombrel/Classes/Application/ExportOptions/QVBatchResizeViewController.h"

#include "Ombrel/Classes/Application/ExportOptions/QVBatchPresetUISamples.h"
#include "Ombrel/Classes/Business/Batch/QVBatchTextHelpers.h"
#include "Ombrel/Classes/Business/Batch/QVExportSettingsDatasourceManager.h"

namespace {
// The widths in points of a number field, of its unit label, and of the gap that separates them.
constexpr double kFieldWidth = 50, kLabelWidth = 20, kSpace = 4;

std::string decimalText(double value) {
  // Non-finite, negative and huge values become "0", and the upper bound keeps the int64
  // conversion defined. Fractions are cut off, so 1920.7 gives "1920".
  return std::isfinite(value) && value >= 0 && value < 1e15 ? std::to_string(int64_t(value)) : "0";
}
}  // namespace

// ---- Value editor ----

void QVBatchResizeOptionViewController::viewDidLoad() {
  QVBatchOptionViewController::viewDidLoad();
  auto* main = mainView();
  // Any typed change in either field triggers the same report; which field changed is not passed
  // on.
  auto report = [this](QWidget*) { notifyDelegateOfValueChange(); };
  field1_ = QVBatchPresetUISamples::createEditableField(report, QVBatchFieldRule::PositiveInteger);
  field2_ = QVBatchPresetUISamples::createEditableField(report, QVBatchFieldRule::PositiveInteger);
  label1_ = QVBatchPresetUISamples::createNonEditableField();
  label2_ = QVBatchPresetUISamples::createNonEditableField();
  label1_->setAlignment(Qt::AlignCenter);
  label2_->setAlignment(Qt::AlignCenter);
  // Type 3 is the width-and-height box; types 1 and 2 take a single edge length.
  const bool dimensions = type() == 3;
  // In the box, the first label is the "x" between the two numbers, and the second label holds the
  // unit.
  label1_->setText(QString::fromStdString(QVBatchLocalized(dimensions ? "x" : "px")));
  label2_->setText(QString::fromStdString(QVBatchLocalized("px")));
  // Named by what the number is (the resize kind chosen beside them, or each side of the box): a
  // field read as its number alone says nothing of what it sets.
  const char* firstName = type() == 1 ? "Long Edge" : type() == 2 ? "Short Edge" : "Width";
  field1_->setAccessibleName(QString::fromStdString(QVBatchLocalized(firstName)));
  field2_->setAccessibleName(QString::fromStdString(QVBatchLocalized("Height")));
  for (QWidget* view : {static_cast<QWidget*>(field1_.data()), static_cast<QWidget*>(label1_.data())})
    view->setParent(main);
  // The second field and label go into the view only for the box, so single-edge editors show only
  // one number.
  if (dimensions) {
    field2_->setParent(main);
    label2_->setParent(main);
  }
  // Left to right: field 0–50, label 54–74, then for the box field 78–128 and label 132–152, all
  // at the view's full height.
  main->addConstraint([this, main, dimensions] {
    const int h = main->height();
    double x = 0;
    field1_->setGeometry(int(x), 0, int(kFieldWidth), h);
    x += kFieldWidth + kSpace;
    label1_->setGeometry(int(x), 0, int(kLabelWidth), h);
    x += kLabelWidth + kSpace;
    if (dimensions) {
      field2_->setGeometry(int(x), 0, int(kFieldWidth), h);
      x += kFieldWidth + kSpace;
      label2_->setGeometry(int(x), 0, int(kLabelWidth), h);
    }
    // Half the height as the radius makes the fields pill-shaped, for example 14 at a height of
    // 28.
    for (QVTextField* field : {field1_.data(), field2_.data()}) field->setCornerRadius(h / 2.0);
  });
}

void QVBatchResizeOptionViewController::updateValue(const std::optional<std::string>& value) {
  // Asking for the view loads it, and viewDidLoad creates the fields, so they exist before text is
  // written into them.
  view();
  if (type() == 3) {
    // A missing value is parsed as an empty string, and decimalText then turns any unusable
    // dimension into "0".
    const CGSize size = QVBatchSettingsResizing::convertSizeFromValue(value.value_or(""));
    field1_->setText(QString::fromStdString(decimalText(size.width)));
    field2_->setText(QString::fromStdString(decimalText(size.height)));
  } else {
    // A single-edge value is shown exactly as stored. The second field is cleared even though this
    // editor never shows it.
    field1_->setText(QString::fromStdString(value.value_or("")));
    field2_->clear();
  }
}

std::optional<std::string> QVBatchResizeOptionViewController::currentValue() const {
  switch (type()) {
    case 1:
    case 2:
      // A field holding no number gives "" instead of nullopt, so a cleared edge is still reported
      // as a value.
      return QVBatchFieldValidator::numberText(field1_->text()).value_or("");
    case 3:
      // The parts are joined even when empty, so "1920" and an empty height give "1920x", and two
      // empty fields give "x".
      return QVBatchFieldValidator::numberText(field1_->text()).value_or("") + "x" +
             QVBatchFieldValidator::numberText(field2_->text()).value_or("");
    // Any other type has no value to report.
    default:
      return std::nullopt;
  }
}

// ---- Section editor ----

QVBatchResizeViewController::~QVBatchResizeViewController() {
  // Option editors that were never created are skipped; the ones that exist stop reporting here.
  for (auto& option : optionVCs_)
    if (option) option->setDelegate(nullptr);
}

QVPopUpButton* QVBatchResizeViewController::resizePopupButton() {
  if (!popup_) {
    popup_ = QVBatchPresetUISamples::createPopupButton([this](QVPopUpButton*) { resizePopupButtonSwitched(); });
    // The item index is used as the resize type both here and in onDidSetPresetSetting, so the
    // title order must match the type numbers.
    popup_->setTitles(QVExportSettingsDatasourceManager::shared().resizeTypesTitles());
  }
  return popup_;
}

QVDisabledButton* QVBatchResizeViewController::dontEnlargeCheckbox() {
  if (!checkbox_) {
    checkbox_ = QVBatchPresetUISamples::createCheckboxWithTitle(
        QVBatchLocalized("Don't Enlarge"), [this](QVDisabledButton* checkbox) { dontEnlargeCheckboxClicked(checkbox); },
        true);
  }
  return checkbox_;
}

const std::array<std::unique_ptr<QVBatchResizeOptionViewController>, 3>&
QVBatchResizeViewController::resizeOptionVCs() {
  // All three are created together, so checking the first one is enough.
  if (!optionVCs_[0]) {
    for (size_t i = 0; i < optionVCs_.size(); ++i) {
      // The editors get types 1, 2 and 3 in order and start hidden; type 0 therefore matches none
      // and leaves every editor hidden.
      optionVCs_[i] = std::make_unique<QVBatchResizeOptionViewController>(int64_t(i + 1));
      optionVCs_[i]->setDelegate(this);
      optionVCs_[i]->view()->hide();
    }
  }
  return optionVCs_;
}

QVBatchResizeOptionViewController* QVBatchResizeViewController::visibleOptionVC() {
  // isVisibleTo is measured against the main view, so the answer holds even while the pane is off
  // screen. It is null when none is shown.
  for (const auto& option : resizeOptionVCs())
    if (option->view()->isVisibleTo(mainView())) return option.get();
  return nullptr;
}

void QVBatchResizeViewController::addSubviews() {
  auto* main = mainView();
  resizePopupButton()->setParent(main);
  dontEnlargeCheckbox()->setParent(main);
  for (const auto& option : resizeOptionVCs()) option->view()->setParent(main);
}

void QVBatchResizeViewController::setupLayoutConstraints() {
  auto* main = mainView();
  main->addConstraint([this, main] {
    const double w = main->width();
    // The pop-up is at least 112 wide. A hint of 100, for example, still gives 112, and the option
    // editors then start at 120.
    const double popupWidth = std::max(112, resizePopupButton()->sizeHint().width());
    place(resizePopupButton(), QRectF(0, 0, popupWidth, 28));
    // The check box sits one 28-point row plus a 6-point gap below the pop-up, trimmed to the
    // pane's width.
    place(dontEnlargeCheckbox(), QRectF(0, 28 + 6, QVBatchPresetUISamples::checkboxWidth(dontEnlargeCheckbox(), w), 28));
    // All three option editors share one frame to the right of the pop-up; only one of them is
    // visible at a time.
    for (const auto& option : resizeOptionVCs())
      place(option->view(), QRectF(popupWidth + 8, 0, std::max(0.0, w - popupWidth - 8), 28));
  });
}

// The setting is dereferenced without a check, so it must not be null.
void QVBatchResizeViewController::onDidSetPresetSetting(const std::shared_ptr<QVBatchSettingsResizing>& setting) {
  resizePopupButton()->selectItemAtIndex(int(setting->type()));
  // The check box is ticked for "Don't Enlarge", so its state is the opposite of shouldEnlarge.
  dontEnlargeCheckbox()->setState(!setting->shouldEnlarge());
  onResizeTypeDidChanged(setting->type());
}

void QVBatchResizeViewController::onResizeTypeDidChanged(uint64_t type) {
  const auto& setting = presetSetting();
  for (const auto& option : resizeOptionVCs()) {
    const bool shown = uint64_t(option->type()) == type;
    option->view()->setVisible(shown);
    // Only the editor being shown is filled from the stored value; hidden editors keep their old
    // text.
    if (shown && setting) option->updateValue(setting->value());
  }
}

void QVBatchResizeViewController::resizePopupButtonSwitched() {
  const auto& setting = presetSetting();
  const int index = resizePopupButton()->indexOfSelectedItem();
  // A missing setting, no selection (−1) or the same type changes nothing and sends no notice.
  if (!setting || index < 0 || uint64_t(index) == setting->type()) return;
  setting->setType(uint64_t(index));
  // The value is cleared because its form depends on the type: a box value "WxH" means nothing as
  // a single edge length.
  setting->setValue(std::string());
  onResizeTypeDidChanged(uint64_t(index));
  notifyPresetSettingDidChange();
}

void QVBatchResizeViewController::dontEnlargeCheckboxClicked(QVDisabledButton* checkbox) {
  const auto& setting = presetSetting();
  if (!setting) return;
  // Ticked means do not enlarge, so the stored flag is the inverse of the box's state.
  const bool enlarge = !checkbox->state();
  if (enlarge == setting->shouldEnlarge()) return;
  setting->setShouldEnlarge(enlarge);
  notifyPresetSettingDidChange();
}

void QVBatchResizeViewController::batchOptionVC(QVBatchOptionViewController*, const std::optional<std::string>& value) {
  const auto& setting = presetSetting();
  // A value equal to the stored one is dropped, so retyping the same number sends no notice.
  if (!setting || value == setting->value()) return;
  setting->setValue(value);
  notifyPresetSettingDidChange();
}
