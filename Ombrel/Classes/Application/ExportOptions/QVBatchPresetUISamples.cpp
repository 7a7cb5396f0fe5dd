/*
 * Builds the shared controls of the batch settings editors in the batch style and holds the
 * typed-input rules for their fields. Each factory returns a new, unparented widget that its
 * caller positions and parents. Text fields get a QVBatchFieldValidator that checks every
 * keystroke against a QVBatchFieldRule, and numberText turns a field's text back into canonical
 * decimal. The quality slider reports a value only when the user drags it to a new whole value.
 * setQualitySliderValue writes the same value label that this check compares against, so values
 * set from code do not echo back to the caller.
 */
#include "Ombrel/Classes/Application/ExportOptions/QVBatchPresetUISamples.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "Ombrel/Classes/Business/Batch/QVBatchTextHelpers.h"
#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVFonts.h"
#include "QVPlatform/Localization.h"
#include "rova/ImageData.h"

std::string QVBatchLocalized(const std::string& key) { return qv::QVSLocalization::localizedStringForKey(key); }
// The localised text is upper-cased, not the key, so each translation is capitalised in its own
// language.
std::string QVBatchLocalizedUpper(const std::string& key) {
  return QVBatchTextHelpers::uppercaseString(QVBatchLocalized(key));
}

// ---- QVBatchFieldValidator ----

QValidator::State QVBatchFieldValidator::validate(QString& input, int&) const {
  // In Qt, Intermediate keeps the empty text in the field without counting it as final input.
  if (input.isEmpty()) return Intermediate;
  // Only a slash and NUL are refused in text, because the text ends up in a file name.
  if (rule_ == QVBatchFieldRule::Text) return input.contains('/') || input.contains(QChar(0)) ? Invalid : Acceptable;
  // Number rules accept ASCII digits only, so signs, spaces and separators are refused as the user
  // types.
  for (QChar c : input)
    if (c < '0' || c > '9') return Invalid;
  // A limit of 18 digits keeps every counter inside the qlonglong range, which 19 digits could
  // exceed.
  if (rule_ == QVBatchFieldRule::Counter) return input.size() <= 18 ? Acceptable : Invalid;
  // A leading zero is refused, which also refuses "0" on its own. Six digits at most keeps the
  // conversion below far from overflowing.
  if (input.size() > 6 || input.front() == '0') return Invalid;
  // For example, "4000" passes only while it does not exceed rova::kMaxImageSide.
  return input.toLongLong() <= rova::kMaxImageSide ? Acceptable : Invalid;
}

std::optional<std::string> QVBatchFieldValidator::numberText(const QString& text) {
  bool ok = false;
  // The text is trimmed, so " 7 " converts; empty or non-numeric text fails the conversion and
  // gives nullopt.
  const qlonglong number = text.trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  // Rewriting through std::to_string normalises the text, for example "0042" becomes "42".
  return std::to_string(number);
}

// ---- Factory ----

namespace {
// The value as three figures wide (figure spaces before shorter numbers), so the bar keeps its
// length whatever the value.
std::string qualityText(double whole) {
  const std::string digits = std::to_string(int(whole));
  std::string text;
  // Pads the number to three characters with U+2007 figure spaces: 5 gets two, 85 gets one, and
  // 100 gets none.
  for (size_t i = digits.size(); i < 3; ++i) text += "\u2007";
  return text + digits;
}
}  // namespace

// The button has no parent, so it belongs to whichever widget its caller parents it to.
QVPopUpButton* QVBatchPresetUISamples::createPopupButton(QVPopUpButton::Action action) {
  const auto style = QVUIStyle::batchSettingsStyle();
  auto* popup = new QVPopUpButton();
  popup->setBackgroundColor(style->controlBGColor);
  popup->setFontColor(style->controlTextColor);
  popup->setFont(style->controlTextFont);
  popup->setTitleAlignment(Qt::AlignHCenter);
  popup->setPictogram("popup_ears");
  popup->setPictogramPosition(QVPopUpButton::PictogramTrailingEdge);
  popup->setAdditionalSpace(25);
  popup->setPictogramOffset(QPointF(5, 0));
  popup->setAction(std::move(action));
  return popup;
}

QVDisabledButton* QVBatchPresetUISamples::createCheckboxWithTitle(const std::string& title,
                                                                  QVDisabledButton::Action action,
                                                                  bool interactionEnabled) {
  const auto style = QVUIStyle::batchSettingsStyle();
  auto* checkbox = new QVDisabledButton();
  checkbox->setTitle(title);
  checkbox->setFont(style->controlTextFont);
  checkbox->setTitleColor(style->controlTextColor);
  checkbox->setBoxColor(style->controlBGColor);
  checkbox->setCheckedColor(QVUIStyle::themeColor());
  checkbox->setInteractionEnabled(interactionEnabled);
  checkbox->setAction(std::move(action));
  return checkbox;
}

double QVBatchPresetUISamples::checkboxWidth(const QVDisabledButton* checkbox, double available) {
  // For example, a hint of 140 in 100 available gives 100, and a negative available width gives 0.
  return std::max(0.0, std::min(available, double(checkbox->sizeHint().width())));
}

QVTextField* QVBatchPresetUISamples::createEditableField(TextAction edited, QVBatchFieldRule rule) {
  const auto style = QVUIStyle::batchSettingsStyle();
  auto* field = new QVTextField();
  field->initialize();
  field->setBorderWidth(2);
  field->setBorderColor(style->controlBGColor);
  field->setVerticallyCenteredText(true);
  field->setTextInsets({0, 5, 0, 5});
  // The fields hold names and numbers: drawn as typed.
  field->setFont(QVFonts::forTypedNames(style->controlTextFont));
  field->setTextColor(style->controlTextColor);
  // The validator's parent is the field, so Qt deletes it together with the field.
  field->setValidator(new QVBatchFieldValidator(rule, field));
  // Only number fields are centred; text fields keep the default alignment.
  if (rule != QVBatchFieldRule::Text) field->setAlignment(Qt::AlignCenter);
  // Qt emits textEdited only for typing, not for setText, so text set from code never reaches
  // `edited`. The connection's context is the field, so it ends when the field does.
  if (edited) QObject::connect(field, &QLineEdit::textEdited, field, [field, edited] { edited(field); });
  return field;
}

QVTextField* QVBatchPresetUISamples::createNonEditableField() {
  const auto style = QVUIStyle::batchSettingsStyle();
  auto* field = new QVTextField();
  field->initialize();
  field->setReadOnly(true);
  field->setFocusPolicy(Qt::NoFocus);
  // Mouse events go through the field to whatever lies beneath it, so the read-only text never
  // takes a click or a selection.
  field->setAttribute(Qt::WA_TransparentForMouseEvents);
  field->setVerticallyCenteredText(true);
  field->setFont(QVFonts::forTypedNames(style->controlTextFont));
  field->setTextColor(style->controlTextColor);
  return field;
}

QVLabel* QVBatchPresetUISamples::createTitleLabelWithTitle(const std::string& title, const QColor& textColor) {
  const auto style = QVUIStyle::batchSettingsStyle();
  auto* label = QVMake<QVLabel>();
  label->setFont(style->controlTextFont);
  label->setBackgroundColor(QColor());
  label->setTitleColor(textColor);
  label->setTitle(title);
  label->setAlignment(QVTextAlignmentLeft);
  return label;
}

void QVBatchPresetUISamples::labelControl(QWidget* control, QWidget* caption, const std::string& key) {
  // A null control is ignored, so callers may pass a control that was never created.
  if (!control) return;
  const QString spoken = QString::fromStdString(QVBatchLocalized(key));
  QVAccessibility::label(control, caption, spoken);
  // Read where the label is not. A pop-up reads its chosen item as its name whatever it is given
  // (as the desktop's own combo boxes do), and each name set is an event a screen reader is sent.
  if (!dynamic_cast<QVPopUpButton*>(control)) control->setAccessibleName(spoken);
}

QVSegmentedControl* QVBatchPresetUISamples::createSegmentedControl(QVSegmentedControl::Action action) {
  const auto style = QVUIStyle::batchSettingsStyle();
  auto* control = new QVSegmentedControl();
  control->setFont(style->controlTextFont);
  control->setTextColor(style->controlTextColor);
  control->setSelectedTextColor(QVUIStyle::themeColor());
  control->setBackgroundColor(style->controlBGColor);
  control->setHighlightedColor(QColor(30, 30, 30));
  control->setLineColor(QColor(30, 30, 30));
  control->setAction(std::move(action));
  return control;
}

QVSliderView* QVBatchPresetUISamples::createQualitySlider(const std::string& title,
                                                          std::function<void(double value)> moved) {
  const auto style = QVUIStyle::batchSettingsStyle();
  // The slider is built at 230 × 28 and keeps its 0 to 100 range, with 85 as the default value.
  auto* slider = QVMake<QVSliderView>(CGRectMake(0, 0, 230, 28));
  slider->setIsLiveValueUpdatingEnabled(true);
  slider->setApplyHalfPixelRoundingOnDraw(false);
  slider->setKnobImage("slider_knob_small", QColor(Qt::white));
  slider->setBarBackThreePartImageName("bg_bar_grey_small");
  slider->setBarFillValueThreePartImageName("fill_bar_orange_small");
  slider->setKnobSize(14);
  slider->setBarHeight(4);
  slider->setTitleTextColor(style->controlTextColor);
  slider->setValueTextColor(style->controlTextColor);
  slider->setMinimumValue(0);
  slider->setMaximumValue(100);
  slider->setDefaultValue(85);
  slider->setTitleString(title);
  slider->setTitleFont(style->controlTextFont);
  slider->setValueFont(style->controlTextFont);
  slider->setTextLabelsMouseEventsEnabled(false);
  slider->load();
  // The value label is set here, so the first drag that lands on 85 is not reported as a change.
  setQualitySliderValue(slider, 85);
  // The callback holds only a QPointer, so it does nothing once the slider is gone and does not
  // keep the slider alive.
  QPointer<QVSliderView> weak(slider);
  slider->setSliderDidChangeValueBlock([weak, moved](double value) {
    const double whole = std::round(value);
    // One report per whole step: the label shows the last whole value.
    if (!weak || qualityText(whole) == weak->rightTitleString()) return;
    // The label is updated before `moved` runs, so a report that drags the slider again sees the
    // new value and is not repeated.
    weak->setRightTitleString(qualityText(whole));
    if (moved) moved(whole);
  });
  return slider;
}

void QVBatchPresetUISamples::setQualitySliderValue(QVSliderView* slider, double value) {
  if (!slider) return;
  // NaN and infinities become 0. Other values are clamped and then rounded, so 101.7 becomes 100
  // and 42.5 becomes 43.
  const double whole = std::isfinite(value) ? std::round(std::clamp(value, 0.0, 100.0)) : 0;
  slider->setValue(whole);
  // This writes the same label that the drag callback compares against, so a later drag to this
  // value stays silent.
  slider->setRightTitleString(qualityText(whole));
  slider->updateLabelsLayout();
}
