/*
 * Keeps the single-image screen's rules apart from its widgets. It tracks the shown path and
 * state, gets cached or freshly processed images from the facade, and drives the port with images,
 * result alpha, slider offset and export state. `showProcessedImageWithPath` uses a cached result
 * when there is one; otherwise it loads the blurred preview, starts processing and observes its
 * end. Each asynchronous callback checks the `alive_` token and that the same path is still shown,
 * so results for a replaced photo or for destroyed rules are dropped. Each change of state is
 * posted as a notification.
 */
#include "Ombrel/Classes/Application/SingleImage/QVSingleImageRules.h"

#include <algorithm>
#include <cmath>

#include "Ombrel/Classes/Application/Common/QVNotificationNames.h"
#include "QVPlatform/Localization.h"
#include "QVPlatform/Log.h"
#include "QVPlatform/MainExecutor.h"

QVSingleImageRules::QVSingleImageRules(std::shared_ptr<QVSingleImageFacade> facade, QVSingleImagePort* port)
    : facade_(std::move(facade)), port_(port) {}

QVSingleImageRules::~QVSingleImageRules() {
  if (facade_) facade_->stopImageProcessingObservation();
}

std::optional<std::string> QVSingleImageRules::exportViewControllerStateStringFromState(uint64_t state) {
  switch (state) {
    case QVExportImageViewControllerState_Processing:
      return "QVExportImageViewControllerState_Processing";
    case QVExportImageViewControllerState_Processed:
      return "QVExportImageViewControllerState_Processed";
    case QVExportImageViewControllerState_Exporting:
      return "QVExportImageViewControllerState_Exporting";
    default:
      return std::nullopt;
  }
}

// The first call always posts, even for a state equal to `currentState_`'s starting value; later
// repeats of the same state return false and post nothing.
bool QVSingleImageRules::setCurrentState(uint64_t state) {
  if (stateSet_ && state == currentState_) return false;
  // The screen starts in no state: its first state is announced too.
  stateSet_ = true;
  currentState_ = state;
  qv::NotificationCenter::defaultCenter().post(kQVExportViewStateDidChangeNotification,
                                               std::make_shared<uint64_t>(state));
  return true;
}

// Falls back to the plain source when lens correction is off or no lensed preview exists.
NSImageRef QVSingleImageRules::imagePreviewToSetAsOriginal(NSImageRef source, const std::string& path) {
  if (facade_->autoLensCorrectionEnabled()) {
    if (auto lensed = facade_->lensedPreviewAtPath(path)) return lensed;
  }
  return source;
}

void QVSingleImageRules::fillProcessed(NSImageRef source, NSImageRef result, const std::string& path) {
  port_->setImages(imagePreviewToSetAsOriginal(source, path), source, result);
  const double amount = facade_->boostAmountForImagePath(path);
  // A negative stored amount leaves the alpha untouched.
  if (amount >= 0) port_->setResultAlpha(amount);
}

// The flags are reset so that a failure or result of the previous photo does not block this
// photo's processing state.
void QVSingleImageRules::showProcessedImageWithPath(const std::string& path, bool animated) {
  imagePath_ = path;
  failed_ = false;
  resultArrived_ = false;
  std::weak_ptr<int> alive = alive_;
  // `alive` fails to lock once the rules are destroyed, and the path comparison rejects callbacks
  // for a photo shown earlier.
  auto stillShowing = [this, alive, path] { return alive.lock() && imagePath_ == path; };
  NSImageRef result = facade_->processedImageAtPath(path, kPreviewImageType);
  if (result) {
    NSImageRef source = facade_->originalImageAtPath(path, kPreviewImageType);
    onImageProcessed(result, source, path);
    port_->updateWithExportState(QVExportImageViewControllerState_Processed, animated);
    fillProcessed(source, result, path);
    // The blurred image is still loaded for a cached result, so the preview is filled as well.
    facade_->loadBlurredImageAtPath(path, [this, stillShowing](const std::string&, NSImageRef blurred) {
      qv::dispatchOnMainThread([this, stillShowing, blurred] {
        if (stillShowing()) port_->setBlurredImage(blurred);
      });
    });
    return;
  }
  facade_->loadBlurredImageAtPath(path, [this, stillShowing](const std::string&, NSImageRef blurred) {
    qv::dispatchOnMainThread([this, stillShowing, blurred] {
      if (!stillShowing()) return;
      port_->setBlurredImage(blurred);
      // A result that came first (or a failure) keeps its state; the previous photo's does not.
      if (!failed_ && !resultArrived_) {
        // The change is animated unless it is the screen's very first state and
        // `firstStateAtOnce_` is set.
        port_->updateWithExportState(QVExportImageViewControllerState_Processing, stateSet_ || !firstStateAtOnce_);
      }
    });
  });
  facade_->processImageAtPath(path, kPreviewImageType, kPreviewPriority);
  facade_->startImageProcessingObservation(
      path, kPreviewImageType,
      [this, stillShowing](const std::string& donePath, NSImageRef source, NSImageRef processed) {
        if (!stillShowing()) return;
        if (!processed) {
          // Nothing to compare: say so and stay locked in the processing state.
          failed_ = true;
          QVLogWarning("Could not enhance %s", imagePath_.c_str());
          port_->showProcessingFailed();
          return;
        }
        // Marks the result as arrived, so a blurred load that finishes later does not move the
        // screen back to processing.
        resultArrived_ = true;
        fillProcessed(source, processed, imagePath_);
        onImageProcessed(processed, source, imagePath_);
        port_->updateWithExportState(QVExportImageViewControllerState_Processed, true);
        port_->setappCompareImageForLensCorrectionIfNeeded();
        (void)donePath;
      });
}

// Stored amounts of zero or more set the alpha, save the amount and move the slider; negative ones
// do nothing.
void QVSingleImageRules::onImageProcessed(NSImageRef, NSImageRef, const std::string& path) {
  const double amount = facade_->boostAmountForImagePath(path);
  if (amount >= 0) {
    changeBoostSliderAmount(amount);
    port_->updateSliderOffset(amount);
  }
}

void QVSingleImageRules::changeBoostSliderAmount(double amount) {
  port_->setResultAlpha(amount);
  // The amount is saved for the photo only when a path is set.
  if (!imagePath_.empty()) facade_->updateAmount(amount, imagePath_);
}

// Drops the cached preview of the shown photo and processes it again from scratch.
void QVSingleImageRules::onAppPresetSettingsChanged() {
  if (imagePath_.empty()) return;
  facade_->cleanAt(imagePath_, {uint64_t(kPreviewImageType)});
  showProcessedImageWithPath(imagePath_);
}

// Eight phase texts, each localised and followed by "...".
std::vector<std::string> QVSingleImageRules::phaseDescriptions() {
  std::vector<std::string> phases;
  for (const char* key : {"Analyzing Image", "Looking for Faces", "Improving Exposure", "Enhancing White Balance",
                          "Looking for Skies", "Recovering Colors", "Reducing Noise", "Doing Magic"}) {
    phases.push_back(qv::QVSLocalization::localizedStringForKey(key) + "...");
  }
  return phases;
}

// A size that is zero or negative yields `CGSizeZero`, which also avoids dividing by zero.
// Otherwise the longer side is fitted to `kPreviewFitSide` and the result rounded up; with a fit
// side of 1000, a 4000×3000 photo gives s = 0.25 and a size of 1000×750.
CGSize QVSingleImageRules::processingImageSize() {
  const CGSize size = facade_->imageSizeForPath(imagePath_);
  if (size.width <= 0 || size.height <= 0) return CGSizeZero;
  const double s = std::min(kPreviewFitSide / size.width, kPreviewFitSide / size.height);
  return CGSizeMake(std::ceil(size.width * s), std::ceil(size.height * s));
}
