/*
 * Drives one transition controller for the main window: the constructor fetches the controller for
 * the pair of modes and wires in the start screen, the end screen and itself as delegate.
 * animateTransition lays the controller's view into the content container and starts it;
 * finishTransition puts the end screen in its place, while cancelTransition puts the start screen
 * back. The delegate answers come from the window controller or from the first gallery among the
 * controller's screens. A shared alive flag, cleared in the destructor, lets completions that
 * arrive later skip touching the helper.
 */
#include "Ombrel/Classes/Application/Transitions/QVExportAnimationHelper.h"

#include <QCoreApplication>

#include "Ombrel/Classes/Business/QVApp.h"
#include "QVAppKit/QVImageBridge.h"
#include "QVAppKit/QVView.h"

void QVExportWindowControllable::loadThumbnail(const std::string& path, std::function<void(QImage)> done) {
  // Type 0 through QVApp; a null image reaches `done` as an empty QImage, and an empty `done` is
  // skipped.
  QVApp::loadImageAtPath(path, 0, [done](const std::string&, NSImageRef image) {
    if (done) done(image ? QVImageBridge::imageFromNSImage(image) : QImage());
  });
}

QVExportAnimationHelper::QVExportAnimationHelper(QVExportTransition transition, QVExportWindowControllable* wc,
                                                 QVExportContainerAnimatable* endVC)
    : wc_(wc),
      transitionVC_(QVExportAnimationTransitionController::transitionControllerWithTransition(transition)),
      transition_(transition) {
  // No controller exists for this pair of modes: every later call returns early.
  if (!transitionVC_) return;
  transitionVC_->setStartVC(wc_ ? wc_->currentVC() : nullptr);
  // An end screen handed in wins; otherwise the window controller is asked for a new screen of the
  // end mode.
  transitionVC_->setEndVC(endVC ? endVC : (wc_ ? wc_->viewControllerForMode(transition.endMode) : nullptr));
  transitionVC_->setDelegate(this);
}

QVExportAnimationHelper::~QVExportAnimationHelper() {
  *alive_ = false;
  // The controller keeps no pointer back into the destroyed helper.
  if (transitionVC_) transitionVC_->setDelegate(nullptr);
}

void QVExportAnimationHelper::animateTransition(std::function<void(QVExportContainerAnimatable*)> completion) {
  if (!transitionVC_) return;
  // The controller is told before its view is shown and the motion starts.
  transitionVC_->willBeginTransitionToMode(transition_.endMode);
  showAnimationControllerIfNeeded(transitionVC_.get());
  std::weak_ptr<bool> alive = alive_;
  // Captured raw, but dereferenced only after the alive check, since the helper owns the
  // controller.
  QVExportAnimationTransitionController* controller = transitionVC_.get();
  transitionVC_->makeTransition(transition_, [alive, controller, completion](bool) {
    // After the helper is gone the caller's completion is not called.
    if (auto live = alive.lock(); live && *live && completion) completion(controller->endVC());
  });
}

void QVExportAnimationHelper::finishTransition() {
  if (!transitionVC_) return;
  hideAnimationController();
  if (auto* end = transitionVC_->endVC(); end && wc_)
    QVExportAnimationTransitionController::embedView(wc_->contentContainer(), end->containerView());
  // The end screen stands in its place: the motion's pictures go now, before the window takes the
  // end mode's shape (its picture at the new size had them, laid out for the old one, over the end
  // screen: half the gallery showed the single image's last frame for 99 ms under openbox).
  transitionVC_->clearSprites();
  transitionVC_->didFinishTransitionToMode(transition_.endMode);
}

void QVExportAnimationHelper::cancelTransition(std::function<void()> completion) {
  if (!transitionVC_) {
    if (completion) completion();
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  // `this` is used only while alive; the caller's completion runs either way, even after the
  // helper is gone.
  transitionVC_->cancelTransition([this, alive, completion](bool) {
    if (auto live = alive.lock(); live && *live) {
      hideAnimationController();
      if (auto* start = transitionVC_->startVC(); start && wc_)
        QVExportAnimationTransitionController::embedView(wc_->contentContainer(), start->containerView());
    }
    if (completion) completion();
  });
}

void QVExportAnimationHelper::showAnimationControllerIfNeeded(QVExportAnimationTransitionController* controller) {
  QWidget* container = wc_ ? wc_->contentContainer() : nullptr;
  // Returns early when the view already sits in the container, so timesLaid_ counts only real
  // embeds.
  if (!controller || !container || controller->view()->parentWidget() == container) return;
  // Any transition view still shown goes first.
  for (QObject* child : container->children()) {
    // Only views marked by this method are removed, never the screens themselves.
    if (auto* other = dynamic_cast<QVView*>(child);
        other && other->testAttribute(Qt::WA_TransparentForMouseEvents) && other->property("qvTransitionView").toBool())
      other->setParent(nullptr);
  }
  // Back to the open screen, the gallery stays under the transition view while it shrinks away.
  if (!(transition_ == QVExportTransitionMake(2, 0))) {
    if (auto* current = wc_->currentVC(); current && current->containerView()) {
      current->containerView()->hide();
      current->containerView()->setParent(nullptr);
    }
  }
  controller->view()->setProperty("qvTransitionView", true);
  QVExportAnimationTransitionController::embedView(container, controller->view());
  // Forced at once so the controller reads real geometry before the motion starts.
  QVExportAnimationTransitionController::layOutPendingViews();
  ++timesLaid_;
}

void QVExportAnimationHelper::hideAnimationController() {
  if (transitionVC_ && transitionVC_->view()->parentWidget()) {
    transitionVC_->view()->hide();
    transitionVC_->view()->setParent(nullptr);
  }
}

std::optional<CGSize> QVExportAnimationHelper::exportAnimationTransitionImageSize(
    QVExportAnimationTransitionController*) {
  return wc_ ? wc_->firstImageSize() : std::nullopt;
}

QVExportGalleryAnimatable* QVExportAnimationHelper::gallery(QVExportAnimationTransitionController* controller) const {
  if (!controller) return nullptr;
  // The first gallery among the controller's screens; the start screen and the end screen are both
  // searched.
  for (auto* vc : controller->allVCs())
    if (auto* g = dynamic_cast<QVExportGalleryAnimatable*>(vc)) return g;
  return nullptr;
}

void QVExportAnimationHelper::layoutGallery(QVExportGalleryAnimatable* g,
                                            QVExportAnimationTransitionController* controller) {
  QWidget* view = g->containerView();
  if (!view) return;
  // Laid out invisibly so that its cells have places before it shows.
  if (auto* v = dynamic_cast<QVView*>(view)) v->setAlpha(0);
  QVExportAnimationTransitionController::embedView(controller->view(), view);
  QVExportAnimationTransitionController::layOutPendingViews();
}

std::vector<CGRect> QVExportAnimationHelper::exportAnimationTransitionCalculateGalleryCellRects(
    QVExportAnimationTransitionController* controller) {
  QVExportGalleryAnimatable* g = gallery(controller);
  if (!g) return {};
  // Measuring lays the gallery out, which would otherwise start thumbnail work; it is switched off
  // just for this layout.
  g->setShouldStartProcessingThumbsOnLayout(false);
  layoutGallery(g, controller);
  g->setShouldStartProcessingThumbsOnLayout(true);
  std::vector<CGRect> rects = g->cellRects();
  // Once measured, the gallery leaves the transition view and gets its opacity back, ready to be
  // shown normally.
  if (QWidget* view = g->containerView()) {
    view->hide();
    view->setParent(nullptr);
    if (auto* v = dynamic_cast<QVView*>(view)) v->setAlpha(1);
  }
  return rects;
}

CGRect QVExportAnimationHelper::exportAnimationTransitionCalculateGalleryFirstCellRect(
    QVExportAnimationTransitionController* controller) {
  QVExportGalleryAnimatable* g = gallery(controller);
  if (!g) return CGRectZero;
  // Example: a cell at (10, 10), 100 × 100, with an inset of 12 gives (22, 22), 76 × 76; an empty
  // cell rect gives the zero rect instead.
  const CGRect rect = transition_.endMode == 1 ? g->lonelyCachedCellRect() : g->cellRectForItem(0);
  if (CGRectIsEmpty(rect)) return CGRectZero;
  const double inset = g->cellInset();
  return CGRectMake(rect.origin.x + inset, rect.origin.y + inset, rect.size.width - 2 * inset,
                    rect.size.height - 2 * inset);
}

std::unique_ptr<QWidget> QVExportAnimationHelper::exportAnimationTransitionCreateGalleryFirstCellPrototype(
    QVExportAnimationTransitionController*) {
  if (!wc_) return nullptr;
  const auto paths = wc_->tempAnimationPaths();
  if (paths.empty()) return nullptr;
  // Only the first path gets a prototype cell, and none comes back when the window controller has
  // no picture for it.
  return wc_->createImageCell(paths.front());
}

std::vector<std::string> QVExportAnimationHelper::exportAnimationTransitionImagePaths(
    QVExportAnimationTransitionController* controller) {
  if (QVExportGalleryAnimatable* g = gallery(controller)) return g->imagePaths();
  // Without a gallery, the paths the window controller handed in.
  return wc_ ? wc_->tempAnimationPaths() : std::vector<std::string>{};
}

double QVExportAnimationHelper::exportAnimationTransitionCellInset(QVExportAnimationTransitionController* controller) {
  QVExportGalleryAnimatable* g = gallery(controller);
  // 12 stands in when no gallery is part of the transition.
  return g ? g->cellInset() : 12;
}

void QVExportAnimationHelper::exportAnimationTransitionLoadThumbnail(QVExportAnimationTransitionController*,
                                                                     const std::string& path,
                                                                     std::function<void(QImage)> done) {
  if (wc_)
    wc_->loadThumbnail(path, std::move(done));
  else if (done)
    done(QImage());
}
