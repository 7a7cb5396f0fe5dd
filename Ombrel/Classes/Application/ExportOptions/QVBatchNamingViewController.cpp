/*
 * Edits the file-naming part of a batch preset. A segmented control picks a name segment, a pop-up
 * picks that segment's name type by tag, and one of three value editors (custom text, counter,
 * timestamp) sits beside the pop-up for the chosen type. Each change is written straight into the
 * QVBatchName that partForSegment takes from the current setting. After that the example file name
 * is rebuilt and the edit is reported. Value editors report through batchOptionVC, which writes to
 * the part of whichever segment is selected at that moment.
 */
#include "Ombrel/Classes/Application/ExportOptions/QVBatchNamingViewController.h"

#include "Ombrel/Classes/Application/ExportOptions/QVBatchPresetUISamples.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "Ombrel/Classes/Business/Batch/QVBatchNamingUIDatasource.h"

namespace {
QVBatchNamingUIDatasource& naming() { return QVBatchNamingUIDatasource::shared(); }
// One value editor is made per entry, in this order. Name types not listed, such as
// kQVBatchNameTypeNone, have no editor, so nothing shows beside the pop-up for them.
constexpr std::array<uint64_t, 3> kValueTypes = {kQVBatchNameTypeCustomText, kQVBatchNameTypeCounter,
                                                 kQVBatchNameTypeTimestamp};
}  // namespace

// ---- Value editor ----

void QVBatchNamingOptionViewController::viewDidLoad() {
  QVBatchOptionViewController::viewDidLoad();
  auto* main = mainView();
  auto report = [this](QWidget*) { notifyDelegateOfValueChange(); };
  switch (type()) {
    case kQVBatchNameTypeCustomText: {
      auto* field = QVBatchPresetUISamples::createEditableField(report, QVBatchFieldRule::Text);
      field->setAccessibleName(QString::fromStdString(QVBatchLocalized("Custom Text")));
      field->setParent(main);
      valueView_ = field;
      main->addConstraint([main, field] {
        field->setGeometry(main->rect());
        // The field fills the value area, and a radius of half the height gives round ends, e.g.
        // 14 for a 28-high field.
        field->setCornerRadius(field->height() / 2.0);
      });
      break;
    }
    case kQVBatchNameTypeCounter: {
      auto* label = QVBatchPresetUISamples::createNonEditableField();
      label->setText(QString::fromStdString(QVBatchLocalized("Starts with")));
      label->setTextColor(QVUIStyle::batchSettingsStyle()->labelColor);
      auto* field = QVBatchPresetUISamples::createEditableField(report, QVBatchFieldRule::Counter);
      // Named by the words before it.
      field->setAccessibleName(label->text());
      label->setParent(main);
      field->setParent(main);
      label_ = label;
      valueView_ = field;
      main->addConstraint([main, label, field] {
        // The label takes its text width plus 8, and the field starts 8 further on. For a text 70
        // wide, the label is 78 wide and the field starts at x 86 with the rest of the width,
        // clamped at 0.
        const int labelWidth = label->fontMetrics().horizontalAdvance(label->text()) + 8;
        label->setGeometry(0, 0, labelWidth, main->height());
        field->setGeometry(labelWidth + 8, 0, std::max(0, main->width() - labelWidth - 8), main->height());
        field->setCornerRadius(field->height() / 2.0);
      });
      break;
    }
    case kQVBatchNameTypeTimestamp: {
      auto* popup =
          QVBatchPresetUISamples::createPopupButton([this](QVPopUpButton*) { notifyDelegateOfValueChange(); });
      popup->setTitles(naming().dateTitles());
      popup->setParent(main);
      valueView_ = popup;
      main->addConstraint(
          [main, popup] { popup->setGeometry(0, 0, std::max(110, popup->sizeHint().width()), main->height()); });
      break;
    }
    // Other types leave valueView_ null, so updateValue does nothing and currentValue returns
    // nullopt.
    default:
      break;
  }
}

void QVBatchNamingOptionViewController::updateValue(const std::optional<std::string>& value) {
  // Forces the view to load so valueView_ exists before a value is pushed into an editor that was
  // never shown.
  view();
  if (auto* field = dynamic_cast<QVTextField*>(valueView_.data())) {
    field->setText(QString::fromStdString(value.value_or("")));
  } else if (auto* popup = dynamic_cast<QVPopUpButton*>(valueView_.data())) {
    // The stored value is a date format; the datasource maps it to the pop-up index.
    popup->selectItemAtIndex(int(naming().indexOfDateFormat(value.value_or(""))));
  }
}

std::optional<std::string> QVBatchNamingOptionViewController::currentValue() const {
  if (auto* field = dynamic_cast<QVTextField*>(valueView_.data())) {
    // For the counter, only what QVBatchFieldValidator::numberText derives from the text is kept.
    // Custom text is kept as typed, even when empty.
    if (type() == int64_t(kQVBatchNameTypeCounter)) return QVBatchFieldValidator::numberText(field->text());
    return field->text().toStdString();
  }
  if (auto* popup = dynamic_cast<QVPopUpButton*>(valueView_.data())) {
    // The selected title is turned back into a format; with no selection the result is nullopt.
    if (auto title = popup->titleOfSelectedItem()) return naming().dateFormatFromTitle(*title);
  }
  return std::nullopt;
}

// ---- Section editor ----

QVBatchNamingViewController::~QVBatchNamingViewController() {
  // Delegates are cleared first, so editors being torn down cannot report to this half-destroyed
  // controller.
  for (auto& option : optionVCs_)
    if (option) option->setDelegate(nullptr);
}

QVSegmentedControl* QVBatchNamingViewController::namingSegmentedControl() {
  if (!segmentedControl_) {
    segmentedControl_ =
        QVBatchPresetUISamples::createSegmentedControl([this](QVSegmentedControl*) { namingSegmentDidChange(); });
    segmentedControl_->setTitles(naming().segmentTitles());
    segmentedControl_->setSelectedSegment(0);
  }
  return segmentedControl_;
}

QVPopUpButton* QVBatchNamingViewController::namingSectionPopupButton() {
  if (!popup_)
    popup_ = QVBatchPresetUISamples::createPopupButton([this](QVPopUpButton*) { namingPopupSelectionDidChange(); });
  return popup_;
}

QVTextField* QVBatchNamingViewController::exampleLabel() {
  if (!exampleLabel_) {
    const auto style = QVUIStyle::batchSettingsStyle();
    exampleLabel_ = QVBatchPresetUISamples::createNonEditableField();
    exampleLabel_->setTextColor(style->labelColor);
    exampleLabel_->setVerticallyCenteredText(false);
  }
  return exampleLabel_;
}

const std::array<std::unique_ptr<QVBatchNamingOptionViewController>, 3>&
QVBatchNamingViewController::namingOptionVCs() {
  // All three editors are made together, so checking the first slot stands for all of them. Each
  // starts hidden until onDidChangePopupToBatchType shows one.
  if (!optionVCs_[0]) {
    for (size_t i = 0; i < kValueTypes.size(); ++i) {
      optionVCs_[i] = std::make_unique<QVBatchNamingOptionViewController>(int64_t(kValueTypes[i]));
      optionVCs_[i]->setDelegate(this);
      optionVCs_[i]->view()->hide();
    }
  }
  return optionVCs_;
}

QVBatchNamingOptionViewController* QVBatchNamingViewController::visibleOptionVC() {
  for (const auto& option : namingOptionVCs())
    if (option->view()->isVisibleTo(mainView())) return option.get();
  return nullptr;
}

std::vector<QWidget*> QVBatchNamingViewController::roundedViews() const {
  return {segmentedControl_.data(), popup_.data()};
}

void QVBatchNamingViewController::addSubviews() {
  auto* main = mainView();
  namingSegmentedControl()->setParent(main);
  namingSectionPopupButton()->setParent(main);
  exampleLabel()->setParent(main);
  for (const auto& option : namingOptionVCs()) option->view()->setParent(main);
}

void QVBatchNamingViewController::setupLayoutConstraints() {
  auto* main = mainView();
  main->addConstraint([this, main] {
    const double w = main->width();
    // The segments get their preferred width capped at the section width, but never less than 307.
    // With w 340 and a hint of 400 they get 340; with w 250 and a hint of 280 they get 307.
    const double segmentsWidth = std::max(307.0, std::min(w, double(namingSegmentedControl()->sizeHint().width())));
    place(namingSegmentedControl(), QRectF(0, 0, segmentsWidth, 28));
    const double popupWidth = std::max(82, namingSectionPopupButton()->sizeHint().width());
    place(namingSectionPopupButton(), QRectF(0, 36, popupWidth, 28));
    // The example line sits 12 below the pop-up row, at y 76. All three editors share one rect to
    // the right of the pop-up.
    place(exampleLabel(), QRectF(0, 36 + 28 + 12, std::min(325.0, w), 17));
    for (const auto& option : namingOptionVCs())
      place(option->view(), QRectF(popupWidth + 8, 36, std::max(0.0, w - popupWidth - 8), 28));
  });
}

std::shared_ptr<QVBatchName> QVBatchNamingViewController::partForSegment(int segment) const {
  const auto& setting = presetSetting();
  // Without a setting every segment yields null, and the handlers below then do nothing.
  if (!setting) return nullptr;
  switch (segment) {
    case kQVBatchSegmentPrefix:
      return setting->prefix();
    case kQVBatchSegmentBase:
      return setting->base();
    case kQVBatchSegmentSuffix:
      return setting->suffix();
    // Capitalization is chosen by type alone and never gets a value editor.
    case kQVBatchSegmentLetters:
      return setting->capitalization();
    default:
      return nullptr;
  }
}

void QVBatchNamingViewController::onDidSetPresetSetting(const std::shared_ptr<QVBatchSettingsNaming>&) {
  reloadSegments();
}

void QVBatchNamingViewController::reloadSegments() {
  const int segment = namingSegmentedControl()->selectedSegment();
  onDidChangePopupToBatchType(onDidChangeSegment(segment), segment);
  updateExampleLabel();
}

std::optional<uint64_t> QVBatchNamingViewController::onDidChangeSegment(int segment) {
  const auto items = naming().popupParamsFromOption(segment);
  namingSectionPopupButton()->setTitles(naming().popupTitlesWithNameOption(segment));
  // Tags are set by position, so the titles and the params must come in the same order.
  for (size_t i = 0; i < items.size(); ++i) namingSectionPopupButton()->setTagOfItemAtIndex(int(i), items[i].tag);
  auto part = partForSegment(segment);
  // If the part's type has no matching tag, nullopt is returned and every value editor is hidden.
  if (!part || !namingSectionPopupButton()->selectItemWithTag(int64_t(part->type()))) return std::nullopt;
  return part->type();
}

void QVBatchNamingViewController::onDidChangePopupToBatchType(std::optional<uint64_t> type, int segment) {
  auto part = partForSegment(segment);
  for (const auto& option : namingOptionVCs()) {
    const bool shown = type && uint64_t(option->type()) == *type && segment != kQVBatchSegmentLetters;
    option->view()->setVisible(shown);
    // Only the editor being shown is refreshed from the part; hidden ones keep their old content.
    if (shown && part) option->updateValue(part->value());
  }
}

void QVBatchNamingViewController::updateExampleLabel() {
  const auto& setting = presetSetting();
  if (!setting) return;
  // The example always uses the base "Filename" and ends in ".jpeg", whatever the preset exports.
  const std::string name = naming().formatFilename("Filename", *setting);
  exampleLabel()->setText(QString::fromStdString(QVBatchLocalized("Example") + ": " + name + ".jpeg"));
}

void QVBatchNamingViewController::namingSegmentDidChange() {
  if (!presetSetting()) return;
  reloadSegments();
}

void QVBatchNamingViewController::namingPopupSelectionDidChange() {
  const int segment = namingSegmentedControl()->selectedSegment();
  auto part = partForSegment(segment);
  const auto tag = namingSectionPopupButton()->selectedTag();
  if (!part || !tag) return;
  const uint64_t type = uint64_t(*tag);
  part->setType(type);
  // A new type replaces the old value with that type's default, or with no value for None, so a
  // value from the old type does not carry over.
  part->setValue(type == kQVBatchNameTypeNone ? std::nullopt : naming().defaultValueForBatchNameType(type));
  onDidChangePopupToBatchType(type, segment);
  updateExampleLabel();
  notifyPresetSettingDidChange();
}

void QVBatchNamingViewController::batchOptionVC(QVBatchOptionViewController*, const std::optional<std::string>& value) {
  // The segment selected now is the one whose editor is visible, so the value lands in the
  // matching part.
  auto part = partForSegment(namingSegmentedControl()->selectedSegment());
  if (!part) return;
  part->setValue(value);
  updateExampleLabel();
  notifyPresetSettingDidChange();
}
