/*
 * Builds and drives the format page of the export-options window: a file-type pop-up, a quality
 * slider, a colour-profile pop-up, and a TIFF row of compression and depth pop-ups that sits in
 * the slider's place. Each control is made on first access, filled from tables held by the shared
 * settings datasource. Each control's change handler writes into the current preset setting and
 * calls notifyPresetSettingDidChange. onDidSetPresetSetting goes the other way, selecting controls
 * from a setting, while updateVisibility picks which of slider and TIFF row shows and one layout
 * constraint places everything.
 */
#include "Ombrel/Classes/Application/ExportOptions/QVBatchFormatViewController.h"

#include <QFontMetricsF>
#include <cmath>

#include "Ombrel/Classes/Application/ExportOptions/QVBatchPresetUISamples.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "Ombrel/Classes/Business/Batch/QVBatchTextHelpers.h"
#include "Ombrel/Classes/Business/Batch/QVBatchTiffImageProperties.h"
#include "Ombrel/Classes/Business/Batch/QVExportSettingsDatasourceManager.h"
#include "QVPlatform/ImageIO/ImageIO.h"

namespace {
QVExportSettingsDatasourceManager& formatTables() { return QVExportSettingsDatasourceManager::shared(); }

// Tags are set only for indices present in both lists, so a shorter tag list leaves the last items
// untagged; the first item ends up selected either way.
void fillTagged(QVPopUpButton* popup, const std::vector<std::string>& titles, const std::vector<int64_t>& tags) {
  popup->setTitles(titles);
  for (size_t i = 0; i < tags.size() && i < titles.size(); ++i) popup->setTagOfItemAtIndex(int(i), tags[i]);
  popup->selectItemAtIndex(0);
}
}  // namespace

// The case-insensitive compare lets a type identifier match whatever capitalisation the setting
// stored it in.
bool QVBatchFormatViewController::showsQualitySlider(const std::string& type) {
  return QVBatchTextHelpers::caseInsensitiveEquals(type, kUTTypeJPEG) ||
         QVBatchTextHelpers::caseInsensitiveEquals(type, kUTTypeJPEG2000);
}

bool QVBatchFormatViewController::showsTiffRow(const std::string& type) {
  return QVBatchTextHelpers::caseInsensitiveEquals(type, kUTTypeTIFF);
}

QVPopUpButton* QVBatchFormatViewController::formatButton() {
  if (!formatButton_) {
    formatButton_ =
        QVBatchPresetUISamples::createPopupButton([this](QVPopUpButton*) { formatButtonSelectionChanged(); });
    formatButton_->setTitles(formatTables().saveTypeTitles());
  }
  return formatButton_;
}

QVPopUpButton* QVBatchFormatViewController::colorProfileButton() {
  if (!colorProfileButton_) {
    colorProfileButton_ =
        QVBatchPresetUISamples::createPopupButton([this](QVPopUpButton*) { colorProfileSelectionChanged(); });
    colorProfileButton_->setTitles(formatTables().colorSpaceTitles());
  }
  return colorProfileButton_;
}

QVPopUpButton* QVBatchFormatViewController::compressionButton() {
  if (!compressionButton_) {
    compressionButton_ =
        QVBatchPresetUISamples::createPopupButton([this](QVPopUpButton*) { compressionTypeChanged(); });
    // Titles are shown in capitals while the tags keep the table's values, so selection by tag is
    // unaffected by the case change.
    std::vector<std::string> titles;
    for (const auto& title : formatTables().compressionTypesTitles())
      titles.push_back(QVBatchTextHelpers::uppercaseString(title));
    fillTagged(compressionButton_, titles, formatTables().compressionTypesValues());
  }
  return compressionButton_;
}

QVPopUpButton* QVBatchFormatViewController::depthButton() {
  if (!depthButton_) {
    depthButton_ = QVBatchPresetUISamples::createPopupButton([this](QVPopUpButton*) { depthChanged(); });
    fillTagged(depthButton_, formatTables().depthsTitles(), formatTables().depthValues());
  }
  return depthButton_;
}

QVSliderView* QVBatchFormatViewController::qualitySlider() {
  if (!qualitySlider_) {
    qualitySlider_ = QVBatchPresetUISamples::createQualitySlider(QVBatchLocalizedUpper("Quality"),
                                                                 [this](double value) { qualitySliderMoved(value); });
    // Read as the words its title shows in capitals.
    qualitySlider_->setAccessibleName(QString::fromStdString(QVBatchLocalized("Quality")));
  }
  return qualitySlider_;
}

QWidget* QVBatchFormatViewController::compressionUISection() {
  // The row is built hidden and its labels are kept in fields because the layout constraint
  // measures their titles; the pop-ups come from their own lazy accessors, so calling this first
  // also creates them.
  if (!compressionUISection_) {
    const auto style = QVUIStyle::batchSettingsStyle();
    auto* row = new QWidget(mainView());
    compressionLabel_ = QVBatchPresetUISamples::createTitleLabelWithTitle(QVBatchLocalizedUpper("Compression"),
                                                                          style->controlTextColor);
    depthLabel_ =
        QVBatchPresetUISamples::createTitleLabelWithTitle(QVBatchLocalizedUpper("Depth"), style->controlTextColor);
    compressionLabel_->setParent(row);
    depthLabel_->setParent(row);
    QVBatchPresetUISamples::labelControl(compressionButton(), compressionLabel_, "Compression");
    QVBatchPresetUISamples::labelControl(depthButton(), depthLabel_, "Depth");
    compressionButton()->setParent(row);
    depthButton()->setParent(row);
    compressionUISection_ = row;
    row->hide();
  }
  return compressionUISection_;
}

std::vector<QWidget*> QVBatchFormatViewController::roundedViews() const {
  // These are the held pointers as they stand: null for a pop-up whose accessor has not yet run.
  return {formatButton_.data(), colorProfileButton_.data()};
}

void QVBatchFormatViewController::addSubviews() {
  auto* main = mainView();
  formatButton()->setParent(main);
  main->addSubview(qualitySlider());
  colorProfileButton()->setParent(main);
  // Called only to create the TIFF row, which is already parented to the main view when it is
  // built.
  compressionUISection();
}

void QVBatchFormatViewController::setupLayoutConstraints() {
  auto* main = mainView();
  main->addConstraint([this, main] {
    const double w = main->width();
    // Pop-ups grow past their minimum width when their titles need it but never shrink below 82
    // points.
    const double formatWidth = std::max(82, formatButton()->sizeHint().width());
    place(formatButton(), QRectF(0, 0, formatWidth, 28));
    place(qualitySlider(), QRectF(0, 34, 230, 28));
    place(colorProfileButton(), QRectF(0, 68, std::max(82, colorProfileButton()->sizeHint().width()), 28));
    // The TIFF row in the slider's place (6 points clear of the pop-ups above and below, which it
    // touched 3 points below the format's): label, pop-up, a gap, label, pop-up, flush at both ends.
    QWidget* row = compressionUISection();
    // The row shares y 34 with the slider; updateVisibility keeps at most one of them visible for
    // any type.
    place(row, QRectF(0, 34, w, 28));
    const QFontMetricsF metrics(QVUIStyle::batchSettingsStyle()->controlTextFont);
    // Each label as wide as its word is set in the font it has (a desktop's family sets it wider
    // than Inter): a label cut to a fixed width lost its end under the pop-up beside it.
    const double compressionLabelWidth =
        std::max(50.0, std::ceil(metrics.horizontalAdvance(QString::fromStdString(*compressionLabel_->title()))) + 2);
    // The depth label is as wide as its word is set (wider at a scale whose hinting widens it): never
    // cut to a fixed width.
    const double depthLabelWidth =
        std::max({10.0, std::ceil(metrics.horizontalAdvance(QString::fromStdString(*depthLabel_->title()))) + 2,
                  double(depthLabel_->sizeHint().width())});
    const double y = 0;
    // Inter sets these titles wider than the pop-ups' nominal 88 and 68 points: they grow to fit.
    const double depthWidth = std::max(68, depthButton()->sizeHint().width());
    // Laid out right to left: the depth pop-up flush right, an 8-point gap, then its label. E.g. w
    // 300, depth 68, depth label 40 gives x 184.
    const double depthLabelX = w - depthWidth - 8 - depthLabelWidth;
    // The compression pop-up ends 8 points before the depth label: it gives up width (its title
    // elided) rather than cover the label.
    const double compressionX = compressionLabelWidth + 8;
    // Continuing the example, a compression label of 83 puts the pop-up at x 91, leaving 184 − 8 −
    // 91 = 85; a wanted width of 100 is cut to 85, and a negative room is clamped to 0.
    const double compressionWidth = std::max(
        0.0, std::min<double>(std::max(88, compressionButton()->sizeHint().width()), depthLabelX - 8 - compressionX));
    place(compressionLabel_, QRectF(0, y, compressionLabelWidth, 28));
    place(compressionButton(), QRectF(compressionX, y, compressionWidth, 28));
    place(depthButton(), QRectF(w - depthWidth, y, depthWidth, 28));
    place(depthLabel_, QRectF(depthLabelX, y, depthLabelWidth, 28));
  });
}

void QVBatchFormatViewController::updateVisibility(const std::string& type) {
  const bool tiff = showsTiffRow(type);
  compressionUISection()->setVisible(tiff);
  // The slider shows only for JPEG and JPEG 2000 and never alongside the TIFF row, so PNG and
  // similar types show neither.
  qualitySlider()->setVisible(!tiff && showsQualitySlider(type));
  // Laid out again as the row shows: its pop-ups' widths follow their titles, and a row laid out
  // while hidden kept the compression pop-up's first width, over the depth label ("TH" showed).
  if (auto* main = dynamic_cast<QVBasicView*>(mainView())) {
    main->setNeedsLayout();
    main->layoutSubtreeIfNeeded();
  }
}

void QVBatchFormatViewController::onDidSetPresetSetting(const std::shared_ptr<QVBatchSettingsFormat>& setting) {
  const std::string type = setting->exportType().value_or("");
  const auto& types = formatTables().saveTypes();
  int index = -1;
  // The loop has no break, so the last matching identifier wins; with no match the index stays −1
  // and is passed on as is.
  for (size_t i = 0; i < types.size(); ++i)
    if (types[i].identifier == type) index = int(i);
  formatButton()->selectItemAtIndex(index);
  updateVisibility(type);
  configureCompressionUIIfNeededForFormat(setting);
  // Checked after updateVisibility, so the slider is filled only for types that show it; a quality
  // of 0.85 sets it to 85.
  if (qualitySlider()->isVisibleTo(mainView()))
    QVBatchPresetUISamples::setQualitySliderValue(qualitySlider(), setting->quality() * 100);
  colorProfileButton()->selectItemAtIndex(int(formatTables().indexForColorSpace(setting->colorSpace())));
}

void QVBatchFormatViewController::configureCompressionUIIfNeededForFormat(
    const std::shared_ptr<QVBatchSettingsFormat>& setting) {
  const std::string type = setting->exportType().value_or("");
  compressionUISection()->setVisible(showsTiffRow(type));
  // Setting visibility first means a non-TIFF type also hides the row before returning.
  if (!showsTiffRow(type)) return;
  // This may create the TIFF properties from the pop-ups' current choices and notify a change,
  // before the stored tags are selected back.
  setDefaultCompressionSettingsIfNeeded(setting);
  const auto& tiff = setting->tiffImageProperties();
  if (auto code = tiff->compressionValue()) {
    compressionButton()->selectItemWithTag(*code);
  } else {
    compressionButton()->selectItemAtIndex(-1);
  }
  if (auto bits = tiff->depthValue()) {
    depthButton()->selectItemWithTag(*bits);
  } else {
    depthButton()->selectItemAtIndex(-1);
  }
}

void QVBatchFormatViewController::setDefaultCompressionSettingsIfNeeded(
    const std::shared_ptr<QVBatchSettingsFormat>& setting) {
  // Existing properties are left untouched; only a setting without any gets defaults.
  if (setting->tiffImageProperties()) return;
  auto tiff = std::make_shared<QVBatchTiffImageProperties>();
  auto entry = [](QVPopUpButton* popup, int64_t fallback) {
    // With nothing selected the title falls back to empty and the tag to the given fallback: 1 for
    // compression and 8 for depth.
    return std::pair(popup->titleOfSelectedItem().value_or(""), popup->selectedTag().value_or(fallback));
  };
  auto [compressionTitle, compression] = entry(compressionButton(), 1);
  auto [depthTitle, depth] = entry(depthButton(), 8);
  tiff->setCompressionType(compressionTitle, compression);
  tiff->setDepth(depthTitle, depth);
  setting->setTiffImageProperties(tiff);
  notifyPresetSettingDidChange();
}

void QVBatchFormatViewController::storeQualityFromSlider(const std::shared_ptr<QVBatchSettingsFormat>& setting) {
  // Rounded to a whole percent first: a slider at 72.6 stores 0.73.
  if (showsQualitySlider(setting->exportType().value_or("")))
    setting->setQuality(std::round(qualitySlider()->value()) / 100.0);
}

void QVBatchFormatViewController::formatButtonSelectionChanged() {
  auto setting = presetSetting();
  const auto title = formatButton()->titleOfSelectedItem();
  if (!setting || !title) return;
  const auto type = formatTables().saveTypeIdentifierForTitle(*title);
  // An unknown title or the type already set returns early, so reselecting the same format
  // notifies nothing.
  if (!type || type == setting->exportType()) return;
  // The type is set before the quality is stored because storeQualityFromSlider checks the new
  // type, not the old one.
  setting->setExportType(*type);
  // The quality shown is the quality written: JPEG and JPEG 2000 take the slider's position.
  storeQualityFromSlider(setting);
  updateVisibility(*type);
  configureCompressionUIIfNeededForFormat(setting);
  notifyPresetSettingDidChange();
}

void QVBatchFormatViewController::colorProfileSelectionChanged() {
  auto setting = presetSetting();
  if (!setting) return;
  const int64_t colorSpace =
      formatTables().colorSpaceAtIndex(uint64_t(std::max(0, colorProfileButton()->indexOfSelectedItem())));
  if (colorSpace == setting->colorSpace()) return;
  setting->setColorSpace(colorSpace);
  notifyPresetSettingDidChange();
}

void QVBatchFormatViewController::qualitySliderMoved(double value) {
  auto setting = presetSetting();
  if (!setting) return;
  const double quality = value / 100.0;
  // Unlike storeQualityFromSlider this value is not rounded; an exact match skips the
  // notification.
  if (quality == setting->quality()) return;
  setting->setQuality(quality);
  notifyPresetSettingDidChange();
}

void QVBatchFormatViewController::compressionTypeChanged() {
  auto setting = presetSetting();
  if (!setting) return;
  // Properties are created on demand so a change made before any TIFF defaults exist is still
  // kept; the missing tag falls back to 1.
  if (!setting->tiffImageProperties()) setting->setTiffImageProperties(std::make_shared<QVBatchTiffImageProperties>());
  setting->tiffImageProperties()->setCompressionType(compressionButton()->titleOfSelectedItem().value_or(""),
                                                     compressionButton()->selectedTag().value_or(1));
  notifyPresetSettingDidChange();
}

void QVBatchFormatViewController::depthChanged() {
  auto setting = presetSetting();
  if (!setting) return;
  // Same as for compression, with 8 as the depth fallback when no tag is selected.
  if (!setting->tiffImageProperties()) setting->setTiffImageProperties(std::make_shared<QVBatchTiffImageProperties>());
  setting->tiffImageProperties()->setDepth(depthButton()->titleOfSelectedItem().value_or(""),
                                           depthButton()->selectedTag().value_or(8));
  notifyPresetSettingDidChange();
}
