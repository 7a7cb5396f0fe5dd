/*
 * Wraps an export progress view for showing one image's export. The constructor builds the view
 * with its action button hidden. startExportOfImage gives it a title, the single image path and a
 * one-part progress at part 0, then starts its animation; setCurrentPart and
 * waitEndAnimationWithCompletion drive it from there. The progress view and the outer view each
 * keep a current part, so every setter here writes both, while the getters read only the progress
 * view's.
 */
#include "SifaneExtension/SingleImageViewController/QVExtensionExportProgressPanel.h"

#include <QString>

#include "Ombrel/Classes/Application/Common/QVExportDatasource.h"

namespace {
constexpr uint64_t kDiskExportType = 0;
}

QVExtensionExportProgressPanel::QVExtensionExportProgressPanel() {
  view_ = QVMake<QVExportProcessView>();
  // This class never shows the button again, so showsCancelButton reads this hidden state.
  view_->actionButton()->hide();
}

QVExtensionExportProgressPanel::~QVExtensionExportProgressPanel() {
  // Out of the hierarchy the view is ours; in it, it goes with the screen's view.
  if (view_ && !view_->parentWidget()) delete view_.data();
}

void QVExtensionExportProgressPanel::startExportOfImage(const std::string& imagePath) {
  const auto type = QVExportDatasource::exportTypeString(kDiskExportType);
  // When exportTypeString gives no name the title gets nullopt; otherwise the name is uppercased
  // through QString, so "abc" becomes "ABC".
  const std::optional<std::string> name =
      type ? std::optional<std::string>(QString::fromStdString(*type).toUpper().toStdString()) : std::nullopt;
  view_->updateTitleWithServiceType(kDiskExportType, name, 1);
  view_->setImagesPathsToShare({imagePath});
  // One part in all, so part 0 is the start and a later setCurrentPart(1) is the end.
  view_->progressView()->setPartsCount(1);
  view_->progressView()->setCurrentPart(0);
  view_->setCurrentPart(0);
  view_->startAnimation();
}

uint64_t QVExtensionExportProgressPanel::partsCount() const { return view_->progressView()->partsCount(); }
uint64_t QVExtensionExportProgressPanel::currentPart() const { return view_->progressView()->currentPart(); }

void QVExtensionExportProgressPanel::setCurrentPart(uint64_t part) {
  view_->progressView()->setCurrentPart(part);
  view_->setCurrentPart(part);
}

void QVExtensionExportProgressPanel::waitEndAnimationWithCompletion(std::function<void()> completion) {
  view_->progressView()->waitEndAnimationWithCompletion(std::move(completion));
}

std::string QVExtensionExportProgressPanel::titleText() const {
  return view_->titleLabel()->title().value_or(std::string());
}

bool QVExtensionExportProgressPanel::showsCancelButton() const { return !view_->actionButton()->isHidden(); }
