/*
 * Builds and runs the export settings pane. The constructor creates the four section editors and
 * makes the pane their delegate. viewDidLoad puts the titles, dividers and editor views into the
 * pane, and a layout constraint places them all at fixed offsets. Edits travel from an editor
 * through batchPresetSectionVC into the model, and reloadEditors pushes the model's shown preset
 * back out to the editors. The pane owns the editors and destroys them before its own view.
 */
#include "Ombrel/Classes/Application/ExportOptions/QVBatchPresetSettingsViewController.h"

#include "Ombrel/Classes/Application/ExportOptions/QVBatchPresetUISamples.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"

QVBatchPresetSettingsViewController::QVBatchPresetSettingsViewController(QVBatchPresetSettingsModel& model)
    : model_(model),
      saving_(std::make_unique<QVBatchSavingViewController>()),
      naming_(std::make_unique<QVBatchNamingViewController>()),
      format_(std::make_unique<QVBatchFormatViewController>()),
      resize_(std::make_unique<QVBatchResizeViewController>()) {
  // Indices 0 to 3 each map to an editor in sectionVC, so none of these calls gets a null pointer.
  for (size_t i = 0; i < 4; ++i) sectionVC(i)->setDelegate(this);
}

QVBatchPresetSettingsViewController::~QVBatchPresetSettingsViewController() {
  // The delegate links are cut before anything is destroyed, so no editor can report to a pane
  // that is part way through its own teardown.
  for (size_t i = 0; i < 4; ++i) sectionVC(i)->setDelegate(nullptr);
  // The editors delete their views; the pane's view goes after them.
  saving_.reset();
  naming_.reset();
  format_.reset();
  resize_.reset();
  // The view is deleted only if it was loaded; asking for an unloaded view here could create one
  // just to delete it.
  if (isViewLoaded()) delete view();
}

// Any index above 3 gives nullptr, so callers that loop must stop at 4.
QVBatchPresetSectionViewController* QVBatchPresetSettingsViewController::sectionVC(size_t index) {
  switch (index) {
    case 0:
      return saving_.get();
    case 1:
      return naming_.get();
    case 2:
      return format_.get();
    case 3:
      return resize_.get();
    default:
      return nullptr;
  }
}

void QVBatchPresetSettingsViewController::viewDidLoad() {
  QVViewControllerWithoutNib::viewDidLoad();
  QVView* pane = mainView();
  pane->setBackgroundColor(QColor());
  const auto style = QVUIStyle::batchSettingsStyle();
  // Titles and dividers first, so the editors lie above them.
  const char* names[5] = {"Save to", "Naming", "Format", "Color profile", "Resize"};
  for (size_t i = 0; i < titles_.size(); ++i) {
    // The title shows the localised text in capitals, while labelControl below is given the plain
    // key, so a screen reader speaks the normal wording.
    titles_[i] =
        QVBatchPresetUISamples::createTitleLabelWithTitle(QVBatchLocalizedUpper(names[i]), style->controlTextColor);
    pane->addSubview(titles_[i]);
  }
  for (auto& strip : strips_) {
    strip = QVMake<QVView>();
    strip->setBackgroundColor(QColor(63, 63, 63));
    pane->addSubview(strip);
  }
  // In Qt, setParent hides a widget, so each editor view needs show() after it is moved into the
  // pane.
  for (size_t i = 0; i < 4; ++i) {
    QWidget* editor = sectionVC(i)->view();
    editor->setParent(pane);
    editor->show();
  }
  // Each section's title names its pop-up (the format's also the colour profile's, below its own title).
  QVBatchPresetUISamples::labelControl(naming_->namingSectionPopupButton(), titles_[1], names[1]);
  QVBatchPresetUISamples::labelControl(format_->formatButton(), titles_[2], names[2]);
  QVBatchPresetUISamples::labelControl(format_->colorProfileButton(), titles_[3], names[3]);
  QVBatchPresetUISamples::labelControl(resize_->resizePopupButton(), titles_[4], names[4]);
  // The constraint captures this, so the layout runs against the pane's current size each time the
  // view is laid out.
  pane->addConstraint([this] { layoutPane(); });
  // The editors are filled only after their views are in the pane, so the values they set land on
  // loaded controls.
  reloadEditors();
}

void QVBatchPresetSettingsViewController::layoutPane() {
  const double w = mainView()->width(), h = mainView()->height();
  const auto [d1, d2, d3] = kDividerTops;
  const double stripHeight = 2;
  for (size_t i = 0; i < strips_.size(); ++i)
    QVBatchPresetSectionViewController::place(strips_[i], QRectF(0, kDividerTops[i], w, stripHeight));
  // With the divider tops 74, 204 and 332, the title tops come to 16, 100, 230, 296 and 358, for
  // example 74 + 2 + 24 = 100 and 332 − 24 − 12 = 296.
  const double labelTops[5] = {kInset, d1 + stripHeight + kLabelGap, d2 + stripHeight + kLabelGap,
                               d3 - kLabelGap - kTitleHeight, d3 + stripHeight + kLabelGap};
  for (size_t i = 0; i < titles_.size(); ++i)
    QVBatchPresetSectionViewController::place(titles_[i], QRectF(kInset, labelTops[i], kTitleWidth, kTitleHeight));
  const double trailing = kInset + kTitleWidth;
  // Width and height are floored at 0, so a pane narrower than an editor's left edge gives it zero
  // width rather than a negative frame.
  auto placeEditor = [&](QVBatchPresetSectionViewController* editor, double left, double top, double bottom) {
    QVBatchPresetSectionViewController::place(editor->view(),
                                              QRectF(left, top, std::max(0.0, w - left), std::max(0.0, bottom - top)));
  };
  // The saving editor starts at 176 − 16 = 160 and fills the band from 0 down to the first divider
  // at 74.
  placeEditor(saving_.get(), trailing - kInset, 0, d1);
  // Naming runs from 74 + 2 + 16 = 92 to 204 − 16 = 188, which makes it 96 high.
  placeEditor(naming_.get(), trailing, d1 + stripHeight + kInset, d2 - kInset);
  placeEditor(format_.get(), trailing, d2 + stripHeight + kInset, d3 - kInset);
  // Resize starts at 332 + 2 + 16 = 350 and runs to the pane's bottom, so its height is 0 when the
  // pane is shorter than 350.
  placeEditor(resize_.get(), trailing, d3 + stripHeight + kInset, h);
}

void QVBatchPresetSettingsViewController::reloadEditors() {
  auto preset = model_.shownPreset();
  // With no shown preset the editors keep whatever values they last showed.
  if (!preset) return;
  saving_->setPresetSetting(preset->saving());
  naming_->setPresetSetting(preset->naming());
  format_->setPresetSetting(preset->format());
  resize_->setPresetSetting(preset->resizing());
}

void QVBatchPresetSettingsViewController::batchPresetSectionVC(
    QVBatchPresetSectionViewController*, const std::shared_ptr<QVSerializationProtocol>& presetSetting) {
  // The editor argument is ignored: the model receives only the changed section setting.
  model_.didChangePresetSetting(presetSetting);
}
