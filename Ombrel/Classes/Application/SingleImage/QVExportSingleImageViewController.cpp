/*
 * Connects the single-image screen to its export panel. The panel is built on first use and serves
 * as the slider's container, and it is kept shown, on top, through every state change.
 * `updateUILock` locks its controls while the screen's cross-fade runs (`screenChanging_`) or the
 * panel changes state (`exportAnimating_`), and each side unlocks only when the other flag is
 * clear. The panel's start, finish and cancel callbacks move the screen to exporting or processed.
 * A spring-menu notification dims the picture when this screen's export menu opens. A replacing
 * photo reshapes the window about its centre before it is shown.
 */
#include "Ombrel/Classes/Application/SingleImage/QVExportSingleImageViewController.h"

#include "Ombrel/Classes/Application/Export/QVExportSpringMenu.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"
#include "QVAppKit/NSViewController+SwitchViewAnimation.h"
#include "QVAppKit/QVAnimationDriver.h"
#include "QVPlatform/Additions.h"
#include "QVPlatform/Log.h"

// The base takes its own copy of the pointer before `facade_` takes it by move; the base is
// initialised first, so the move cannot empty the base's copy.
QVExportSingleImageViewController::QVExportSingleImageViewController(std::shared_ptr<QVSingleImageFacade> facade)
    : QVBasicExportSingleImageViewController(facade), facade_(std::move(facade)) {
  // The base made the view while it was constructed: finish the set-up here.
  rootView()->setBackgroundColor(Qt::black);
  // A null sender subscribes to every spring menu's posts; `onSpringMenuWillChangeState` filters
  // them down to this screen's export menu.
  springToken_ = qv::NotificationCenter::defaultCenter().addObserver(
      kQVSpringViewWillChangeStateNotification, nullptr,
      [this](const qv::Notification& notification) { onSpringMenuWillChangeState(notification); });
}

QVExportSingleImageViewController::~QVExportSingleImageViewController() {
  // The observer lambda captures `this`, so its token is dropped first, which keeps it from
  // running on a half-destroyed screen.
  springToken_.reset();
  // The panel goes first: its view is a child of the screen's.
  exportViewController_.reset();
}

std::unique_ptr<QVExportViewController> QVExportSingleImageViewController::createExportViewController() {
  return std::make_unique<QVExportViewController>();
}

// Any caller (`sliderContainer`, `updateUILock`, `exportState`) creates the panel; data source and
// delegate are set once, at creation, so the panel's callbacks reach this screen.
QVExportViewController* QVExportSingleImageViewController::exportViewController() {
  if (!exportViewController_) {
    exportViewController_ = createExportViewController();
    exportViewController_->setDataSource(this);
    exportViewController_->setDelegate(this);
  }
  return exportViewController_.get();
}

QVView* QVExportSingleImageViewController::sliderContainer() {
  return static_cast<QVView*>(exportViewController()->view());
}

// The base pool holds the blurred preview; adding the panel makes each state change fade it as
// well.
std::vector<QVView*> QVExportSingleImageViewController::viewsPool() {
  auto pool = QVBasicExportSingleImageViewController::viewsPool();
  pool.push_back(sliderContainer());
  return pool;
}

std::map<std::string, QWidget*> QVExportSingleImageViewController::animatableViews() {
  return {{kQVSingleViewControllerMainViewKey, rootView()}};
}

// The panel is taken out of `viewsToHide` before it is appended, so it is never in both lists; the
// base runs last and sees the adjusted lists.
void QVExportSingleImageViewController::prepareToTransitionWithViewsToShow(std::vector<QVView*>& viewsToShow,
                                                                           std::vector<QVView*>& viewsToHide,
                                                                           uint64_t state) {
  // Every state shows the panel, on top.
  QVView* panel = sliderContainer();
  viewsToHide.erase(std::remove(viewsToHide.begin(), viewsToHide.end(), panel), viewsToHide.end());
  viewsToShow.push_back(panel);
  QVBasicExportSingleImageViewController::prepareToTransitionWithViewsToShow(viewsToShow, viewsToHide, state);
}

// A dynamic_cast failure drops menus other than export menus; the ancestor check drops export
// menus that sit in other screens.
void QVExportSingleImageViewController::onSpringMenuWillChangeState(const qv::Notification& notification) {
  // Spring menus post themselves; only this screen's export menu dims it.
  auto* spring = static_cast<QVSpringMenu*>(const_cast<void*>(notification.sender));
  auto* menu = dynamic_cast<QVExportSpringMenu*>(spring);
  if (!menu || !rootView()->isAncestorOf(menu)) return;
  // Opening (not yet expanded) dims the picture below the panel; closing lifts it.
  showOverlay(!menu->expanded(), sliderContainer());
}

// Stops the panel's pending show or hide as well as the screen's own transition.
void QVExportSingleImageViewController::cancelStateTransition() {
  NSViewControllerSwitchViewAnimation::cancelVisibilityChange(exportViewController());
  QVBasicExportSingleImageViewController::cancelStateTransition();
}

void QVExportSingleImageViewController::updateSliderOffset(double amount) {
  exportViewController()->setSliderBoostAmount(amount);
}

// The second flag tells the panel whether the screen is processing; for example, `(false,
// Processing)` enables the controls with that flag set.
void QVExportSingleImageViewController::updateUILock(bool lock, uint64_t state) {
  exportViewController()->setExportControlsEnabled(!lock, state == QVExportImageViewControllerState_Processing);
}

void QVExportSingleImageViewController::onBeginTransitionToState(uint64_t state) {
  screenChanging_ = true;
  updateUILock(true, state);
}

// This hook and `onEndTransitionToState` unlock only if the panel is not mid-change; otherwise
// `exportControllerDidChangeExportState` unlocks later.
void QVExportSingleImageViewController::onCrossFadeEndedToState(uint64_t state) {
  // The controls are drawn ready once the cross-fade is over; the curtain's slide that follows
  // takes presses (it ends at the first one).
  screenChanging_ = false;
  if (!exportAnimating_) updateUILock(false, state);
}

void QVExportSingleImageViewController::onEndTransitionToState(uint64_t state) {
  screenChanging_ = false;
  if (!exportAnimating_) updateUILock(false, state);
}

// Unlocks with the screen's current state, unless a screen change is still under way; in that case
// its end hook unlocks.
void QVExportSingleImageViewController::exportControllerDidChangeExportState(QVExportViewController*, uint64_t) {
  exportAnimating_ = false;
  if (!screenChanging_) updateUILock(false, currentState());
}

void QVExportSingleImageViewController::exportControllerDidStart(QVExportViewController*) {
  updateWithExportState(QVExportImageViewControllerState_Exporting);
}

void QVExportSingleImageViewController::exportControllerDidFinish(QVExportViewController*) {
  updateWithExportState(QVExportImageViewControllerState_Processed);
}

// After a cancel the screen returns to processed, the same state a finished export leads to.
void QVExportSingleImageViewController::exportControllerDidCancel(QVExportViewController*) {
  QVLogInfo("export cancelled");
  // The photo is not processed again for this screen.
  facade_->stopImageProcessingObservation();
  updateWithExportState(QVExportImageViewControllerState_Processed);
}

// Shares only the shown photo's file.
std::optional<std::vector<std::string>> QVExportSingleImageViewController::exportControllerPathsToShare() {
  return std::vector<std::string>{imagePath()};
}

// While processing, only the dots animation is hidden or shown; the preview is left alone.
void QVExportSingleImageViewController::showBlurredPreview(bool show) {
  if (currentState() == QVExportImageViewControllerState_Processing) {
    loadingAnimationView()->setHidden(show);
    return;
  }
  QVView* preview = blurredPreview();
  if (show) {
    NSViewControllerSwitchViewAnimation::changeVisibility(this, {}, {preview}, true);
  } else {
    preview->removeFromSuperview();
    NSViewControllerSwitchViewAnimation::changeVisibility(this, {preview}, {}, true);
  }
}

// An unreadable size returns none, and the caller then leaves the window as it is. Example: an old
// frame at (100,100) sized 800×600 and a new size of 1000×700 give origin (100−100, 100−50) =
// (0,50).
std::optional<CGRect> QVExportSingleImageViewController::frameKeepingCentre(CGRect oldFrame, CGSize imageSize,
                                                                            const QVSolvaneScreenMetrics& metrics,
                                                                            double sizeScale) {
  if (!QVSolvaneWindowShapes::isUsableImageSize(imageSize)) return std::nullopt;
  const CGSize fitted = QVSolvaneWindowShapes::fitWindowSizeFromImageSize(imageSize, metrics.mainScreenSize);
  const CGSize size = QVSolvaneWindowShapes::limitsAroundImage(fitted, sizeScale, imageSize).maxSize;
  return CGRectMake(oldFrame.origin.x - (size.width - oldFrame.size.width) * 0.5,
                    oldFrame.origin.y - (size.height - oldFrame.size.height) * 0.5, size.width, size.height);
}

// The running transition is cancelled before the new photo is set up; a window that is not a
// `QVSolvaneWindow` keeps its shape and title.
void QVExportSingleImageViewController::transitToNewSingleViewWithPath(const std::string& path) {
  cancelStateTransition();
  auto* window = dynamic_cast<QVSolvaneWindow*>(rootView()->window());
  if (window) {
    const CGSize imageSize = facade_->imageSizeForPath(path);
    if (auto frame =
            frameKeepingCentre(window->frame(), imageSize, window->screenMetrics(), window->defaultSizeScale()))
      window->updateWindowShapeWithCurrentModeAndPreferredSize(imageSize, true, frame->origin);
  }
  // The title and the new photo are set inside `QVRunNoAnimationBlock`.
  QVRunNoAnimationBlock([&] {
    const std::string title = qv::lastPathComponent(path);
    if (window) {
      window->setWindowTitle(QString::fromStdString(title));
      if (auto* bar = window->titleBarView()) bar->setTitle(title);
    }
    showProcessedImageWithPath(path);
  });
}
