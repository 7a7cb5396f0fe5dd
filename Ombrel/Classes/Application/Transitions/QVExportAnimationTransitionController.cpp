/*
 * Implements the base controller for screen-mode transitions: it picks a subclass for a pair of
 * modes, runs that subclass's animation and then its finish step, and routes sprite animation
 * stops to completions stored under identifiers. A shared alive_ flag, cleared in the destructor,
 * lets callbacks that outlive the controller return without touching it. The transparent view is
 * created on first use. The sprites are created when first needed and rebuilt whenever the window
 * changes. The single-image subclass completes at once.
 */
#include "Ombrel/Classes/Application/Transitions/QVExportAnimationTransitionController.h"

#include <QCoreApplication>

#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"
#include "Ombrel/Classes/Application/Transitions/QVMultiAnimationTransitionController.h"
#include "Ombrel/Classes/Application/Transitions/QVOpenAnimationTransitionController.h"
#include "Ombrel/Classes/Application/Transitions/QVSingleMultiAnimationTransitionController.h"
#include "QVAppKit/QVView.h"
#include "QVAppKit/QVViewController.h"

std::unique_ptr<QVExportAnimationTransitionController>
QVExportAnimationTransitionController::transitionControllerWithTransition(QVExportTransition t) {
  // A change between modes 1 and 2, in either direction, is tested first, so a 1→2 transition gets
  // the single-multi controller rather than the single one that start mode 1 alone would pick.
  if ((t.startMode == 1 && t.endMode == 2) || (t.startMode == 2 && t.endMode == 1))
    return std::make_unique<QVSingleMultiAnimationTransitionController>();
  if (t.startMode == 0) return std::make_unique<QVOpenAnimationTransitionController>();
  if (t.startMode == 1) return std::make_unique<QVSingleAnimationTransitionController>();
  if (t.startMode == 2) return std::make_unique<QVMultiAnimationTransitionController>();
  return nullptr;
}

QVExportAnimationTransitionController::QVExportAnimationTransitionController() = default;

QVExportAnimationTransitionController::~QVExportAnimationTransitionController() {
  *alive_ = false;
  sprites_.reset();
  if (!view_) return;
  // The screens' views laid in the transition view belong to their screens, not to it.
  for (QObject* child : view_->children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) {
      widget->hide();
      widget->setParent(nullptr);
    }
  }
  // Deleted only when nothing holds it; with a parent, the parent's own deletion takes it.
  if (!view_->parent()) delete view_.data();
}

QVView* QVExportAnimationTransitionController::view() {
  if (!view_) {
    view_ = QVMake<QVView>(CGRectMake(0, 0, 10, 10));
    // Mouse events pass through to the views beneath it.
    view_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  return view_;
}

QVSolvaneWindow* QVExportAnimationTransitionController::window() {
  // Null while no view exists yet, or when its top window is not a QVSolvaneWindow.
  return view_ ? dynamic_cast<QVSolvaneWindow*>(view_->window()) : nullptr;
}

std::vector<QVExportContainerAnimatable*> QVExportAnimationTransitionController::allVCs() const {
  if (!startVC_ || !endVC_) return {};
  return {startVC_, endVC_};
}

QVExportContainerAnimatable* QVExportAnimationTransitionController::vcWithMode(int64_t mode) const {
  // allVCs is empty unless both screens are set, so the lookup fails when either is missing; if
  // both share a mode, the start screen wins.
  for (auto* vc : allVCs())
    if (vc->containerMode() == mode) return vc;
  return nullptr;
}

void QVExportAnimationTransitionController::makeTransition(QVExportTransition transition, Completion completion) {
  currentTransition_ = transition;
  const int64_t mode = transition.endMode;
  std::weak_ptr<bool> alive = alive_;
  // The caller's completion runs before the finish step, which is skipped if the controller has
  // been destroyed meanwhile, even by that completion.
  actualTransitionToMode(mode, [this, alive, mode, completion](bool finished) {
    if (completion) completion(finished);
    if (auto live = alive.lock(); live && *live) actualFinishTransitionWithMode(mode);
  });
}

void QVExportAnimationTransitionController::cancelTransition(Completion completion) {
  cancelling_ = true;
  std::weak_ptr<bool> alive = alive_;
  actualCancel(currentTransition_, [this, alive, completion](bool finished) {
    // The record is reset only while the controller lives; the caller's completion runs either
    // way.
    if (auto live = alive.lock(); live && *live) {
      currentTransition_ = QVExportTransitionNone;
      cancelling_ = false;
    }
    if (completion) completion(finished);
  });
}

void QVExportAnimationTransitionController::actualFinishTransitionWithMode(int64_t) { clearSprites(); }

void QVExportAnimationTransitionController::clearSprites() {
  if (sprites_) {
    sprites_->removeAllAnimations();
    sprites_->clear();
  }
}

void QVExportAnimationTransitionController::embedView(QWidget* container, QWidget* view) {
  if (!container || !view) return;
  if (view->parentWidget() != container) QVEmbedInContainer(view, container);
  view->show();
  view->raise();
}

void QVExportAnimationTransitionController::layOutPendingViews() {
  // Views queue their layout as a call; Qt's layouts post a layout request.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

QVTransitionSprites* QVExportAnimationTransitionController::sprites() {
  // A view that is itself a top-level window gives no window here, so the start screen's window is
  // used instead.
  QWidget* window = view_ && view_->window() != view_ ? view_->window() : nullptr;
  if (!window && startVC_ && startVC_->containerView()) window = startVC_->containerView()->window();
  if (!window) return nullptr;
  // A sprite set tied to another window is replaced, dropping its sprites.
  if (!sprites_ || sprites_->window() != window) sprites_ = std::make_unique<QVTransitionSprites>(window);
  return sprites_.get();
}

void QVExportAnimationTransitionController::storeCompletion(const std::string& identifier, Completion completion) {
  if (identifier.empty()) return;
  // A second store under the same identifier replaces the first, which then never runs.
  stored_[identifier] = std::move(completion);
}

void QVExportAnimationTransitionController::animationDidStop(const std::string& identifier, bool finished) {
  auto it = stored_.find(identifier);
  if (identifier.empty() || it == stored_.end()) return;
  // Moved out and erased before the call, so the completion can store a new one under the same
  // identifier, and a second stop finds nothing.
  Completion completion = std::move(it->second);
  stored_.erase(it);
  if (completion) completion(finished);
}

void QVExportAnimationTransitionController::animateSprite(QVTransitionSprites::SpriteId id,
                                                          const QVTransitionSprite& target,
                                                          const std::string& identifier, double duration) {
  QVTransitionSprites* s = sprites();
  if (!s) {
    // Without sprites nothing animates, but the stored completion still runs, with finished false.
    animationDidStop(identifier, false);
    return;
  }
  std::weak_ptr<bool> alive = alive_;
  s->animate(
      id, target,
      [this, alive, identifier](bool finished) {
        if (auto live = alive.lock(); live && *live) animationDidStop(identifier, finished);
      },
      duration);
}

void QVSingleAnimationTransitionController::actualTransitionToMode(int64_t, Completion completion) {
  // Nothing moves between these screens: the caller must not wait for an animation that never runs.
  if (completion) completion(true);
}

void QVSingleAnimationTransitionController::actualCancel(QVExportTransition, Completion completion) {
  if (completion) completion(true);
}
