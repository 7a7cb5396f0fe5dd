/*
 * Extends the basic export single-image controller with a spring slider floating over the compare
 * view, an export progress panel, and a mouse monitor that collapses the open slider on presses
 * outside it. The constructor builds the root view first, then embeds the slider's container, adds
 * the slider, its placement constraint and the monitor. On entering the Exporting state the slider
 * collapses, processing still running from the Processing state is cancelled, the panel is forced
 * into the shown views and its progress starts. completeExportAnimation then moves the panel to
 * its last part and calls back when the panel's animation ends.
 */
#include "SifaneExtension/SingleImageViewController/QVExtensionSingleImageViewController.h"

#include <QMouseEvent>
#include <QRegion>
#include <algorithm>

#include "Ombrel/Classes/Application/Common/QVNotificationNames.h"
#include "Ombrel/Classes/Business/QVApp.h"
#include "QVAppKit/NSView+Extensions.h"
#include "QVAppKit/QVViewController.h"
#include "QVPlatform/NotificationCenter.h"

QVExtensionSingleImageViewController::QVExtensionSingleImageViewController(
    std::shared_ptr<QVSingleImageFacade> facade, std::function<void(const std::string& path)> cancelProcessing)
    : QVBasicExportSingleImageViewController(std::move(facade)), cancelProcessing_(std::move(cancelProcessing)) {
  // A null callback is replaced so updateWithExportState can call cancelProcessing_ without a
  // check; the default cancels through QVApp.
  if (!cancelProcessing_) cancelProcessing_ = [](const std::string& path) { QVApp::cancelProcessingAt(path); };
  // The compare's view is made while the bases are constructed, before this class's overrides
  // answer: the slider, its container and the monitor join it here.
  rootView();
  setUpSlider();
}

QVExtensionSingleImageViewController::~QVExtensionSingleImageViewController() {
  removeMonitor();
  // Cleared so a later callback from the slider does not reach this destroyed controller.
  if (slider_) slider_->setDelegate(nullptr);
}

void QVExtensionSingleImageViewController::setUpSlider() {
  fullsizePreviewImageView()->setContentMode(QVImageContentModeAspectFit);
  fullsizeOriginalImageView()->setContentMode(QVImageContentModeAspectFit);
  QVEmbedInContainer(sliderContainer(), rootView());
  sliderContainer()->addSubview(sliderMenu());
  sliderContainer()->addConstraint([this] { placeSlider(); });
  setupMonitor();
}

// ---- Views ----

QVView* QVExtensionSingleImageViewController::sliderContainer() {
  // Created on first call; updateSliderMask tests the raw field, so it does nothing before this.
  if (!sliderContainer_) sliderContainer_ = QVMake<QVView>();
  return sliderContainer_;
}

QVBoostSpringSlider* QVExtensionSingleImageViewController::sliderMenu() {
  if (!slider_) {
    // Starts as a square of the collapsed side at the origin; placeSlider gives it its real frame.
    slider_ = QVMake<QVBoostSpringSlider>(
        CGRectMake(0, 0, QVBoostSpringSlider::kCollapsedSide, QVBoostSpringSlider::kCollapsedSide));
    slider_->setBackgroundColor(Qt::white);
    slider_->setCornerRadius(kSliderCornerRadius);
    slider_->setMouseEnteredOrExitedTrackEnabled(true);
    slider_->setDelegate(this);
    slider_->setMaxScaleValue(100);
    NSViewExtensions::addDefaultShadow(slider_);
  }
  return slider_;
}

QVExtensionProgressPanel& QVExtensionSingleImageViewController::processView() {
  // Created on first use, so viewsPool and prepareToTransitionWithViewsToShow always find a panel
  // to add.
  if (!processView_) processView_ = std::make_unique<QVExtensionExportProgressPanel>();
  return *processView_;
}

void QVExtensionSingleImageViewController::placeSlider() {
  // The spring owns the frame while it runs; each step and its end place the slider again.
  if (!slider_ || slider_->animating()) {
    updateSliderMask();
    return;
  }
  // With a container 1000 wide and an expanded size of 200 x 40, the slider sits at x = 800 -
  // kSliderGap, y = kSliderGap.
  const CGSize size = slider_->contentSizeForState(slider_->expanded());
  const CGRect bounds = sliderContainer_->bounds();
  slider_->setFrame(CGRectMake(bounds.size.width - kSliderGap - size.width, kSliderGap, size.width, size.height));
  updateSliderMask();
}

void QVExtensionSingleImageViewController::updateSliderMask() {
  if (!sliderContainer_ || !slider_) return;
  const int margin = int(kSliderMaskMargin);
  // Grows the slider's rectangle by the margin on every side: a 200 x 40 slider with margin m
  // gives a (200+2m) x (40+2m) region. The int cast drops any fraction of the margin.
  sliderContainer_->setMask(QRegion(slider_->geometry().adjusted(-margin, -margin, margin, margin)));
}

void QVExtensionSingleImageViewController::updateSliderOffset(double amount) { sliderMenu()->setSliderValue(amount); }

std::vector<QVView*> QVExtensionSingleImageViewController::sliderInactiveViews() {
  return {beforeAfterLabelsContainer(), splitLineMouseTrackingView()};
}

std::vector<QVView*> QVExtensionSingleImageViewController::viewsPool() {
  auto pool = QVBasicExportSingleImageViewController::viewsPool();
  pool.push_back(processView().panelView());
  return pool;
}

void QVExtensionSingleImageViewController::prepareToTransitionWithViewsToShow(std::vector<QVView*>& viewsToShow,
                                                                              std::vector<QVView*>& viewsToHide,
                                                                              uint64_t state) {
  QVView* panel = processView().panelView();
  if (state == QVExportImageViewControllerState_Exporting) {
    // Taking the panel out of viewsToHide keeps the base from hiding what it is also told to show;
    // in other states both lists pass through unchanged.
    viewsToHide.erase(std::remove(viewsToHide.begin(), viewsToHide.end(), panel), viewsToHide.end());
    viewsToShow.push_back(panel);
  }
  QVBasicExportSingleImageViewController::prepareToTransitionWithViewsToShow(viewsToShow, viewsToHide, state);
}

// ---- States ----

void QVExtensionSingleImageViewController::showProcessingFailed() {
  QVBasicExportSingleImageViewController::showProcessingFailed();
  if (processingFailed_) processingFailed_();
}

void QVExtensionSingleImageViewController::updateWithExportState(uint64_t state, bool animated) {
  // Read before the base call, so it still holds the state being left.
  const uint64_t previous = currentState();
  // Only a settled, expanded slider is toggled, since springMenuShouldStartAnimation refuses a
  // start while a spring runs.
  if (state == QVExportImageViewControllerState_Exporting && slider_ && slider_->expanded() && !slider_->animating())
    slider_->switchExpanded();
  QVBasicExportSingleImageViewController::updateWithExportState(state, animated);
  if (state != QVExportImageViewControllerState_Exporting) return;
  // Only a switch straight from Processing cancels; other earlier states go to the panel directly.
  if (previous == QVExportImageViewControllerState_Processing) {
    // The host wants the result before the preview was ready: the preview is of no use any more.
    cancelProcessing_(imagePath());
    removeLoadingAnimation();
  }
  // The fade put the panel on top of the blurred preview.
  processView().startExportOfImage(imagePath());
}

void QVExtensionSingleImageViewController::completeExportAnimation(std::function<void()> completion) {
  QVExtensionProgressPanel& panel = processView();
  // The panel was given one part, so part 1 marks the export as complete.
  panel.setCurrentPart(1);
  panel.waitEndAnimationWithCompletion(std::move(completion));
}

// ---- Slider ----

std::optional<bool> QVExtensionSingleImageViewController::springMenuShouldStartAnimation(QVSpringMenu* menu) {
  // False while a spring runs, so a second toggle during an animation is refused.
  return !menu->animating();
}

void QVExtensionSingleImageViewController::springMenuWillBeginAnimating(QVSpringMenu* menu) {
  if (menu != slider_) return;
  // Collapsed now means it is opening.
  qv::NotificationCenter::defaultCenter().post(kQVBoostSliderDidChangeShowStateNotification,
                                               std::make_shared<bool>(!menu->expanded()));
}

// The click mask follows each animated frame, so presses land on the slider's current area.
void QVExtensionSingleImageViewController::springMenuDidAnimateToFrame(QVSpringMenu*, CGRect) { updateSliderMask(); }

void QVExtensionSingleImageViewController::springMenuDidFinishAnimating(QVSpringMenu*) { placeSlider(); }

// ---- Presses outside the open slider ----

void QVExtensionSingleImageViewController::setupMonitor() {
  // Any earlier monitor is removed first, so a repeated setup never leaves two monitors.
  removeMonitor();
  monitor_ =
      new QVLocalEventMonitor(rootView(), QVLocalEventMonitor::LeftMouseDown | QVLocalEventMonitor::RightMouseDown,
                              [this](QEvent* event) { return onMouseDown(event); });
}

void QVExtensionSingleImageViewController::removeMonitor() {
  if (monitor_) delete monitor_.data();
}

bool QVExtensionSingleImageViewController::onMouseDown(QEvent* event) {
  // The press always goes on to what it was aimed at.
  if (!slider_ || !slider_->expanded() || !slider_->isVisible()) return false;
  // The cast holds because the monitor was made only for left and right mouse-down events.
  if (QVLocalEventMonitor::isOutsideView(*static_cast<QMouseEvent*>(event), slider_)) slider_->switchExpanded();
  return false;
}
