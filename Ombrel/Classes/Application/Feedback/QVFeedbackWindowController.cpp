#include "Ombrel/Classes/Application/Feedback/QVFeedbackWindowController.h"

#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVCloseOnEscape.h"
#include "QVAppKit/QVFocusRing.h"

QVFeedbackWindowController::QVFeedbackWindowController(std::shared_ptr<QVFeedbackSender> sender)
    : sender_(std::move(sender)) {
  createCurrentVC();
  QVView* window = contentView();
  window->setWindowTitle(QStringLiteral("Feedback"));
  // A dialog to a screen reader (named by its title), as Export Options is.
  QVAccessibility::describe(window, {.role = QAccessible::Dialog});
  // Closed by Escape as by its close button.
  QVCloseOnEscape(window);
  feedbackViewController()->setCloseHandler([this] { hide(); });
  // The title bar lies over the top of the content, which keeps that space free.
  topBar_ = QVSolvaneTopBarView::topBar();
  topBar_->setShowTitle(false);
  topBar_->setShowResizeButton(false);
  window->addSubview(topBar_);
  window->addConstraint([window, bar = topBar_] {
    bar->setFrame(
        CGRectMake(0, window->height() - QVSolvaneTopBarView::kHeight, window->width(), QVSolvaneTopBarView::kHeight));
  });
  window->layoutSubtreeIfNeeded();
  // Tab goes through the window as it reads: the window buttons, the fields, then the buttons.
  QVFocusRing::orderTabStopsByReadingWhenShown(window);
}

QVWindowController::ViewControllerMaker QVFeedbackWindowController::viewControllerClass() const {
  return [sender = sender_] { return std::make_unique<QVFeedbackViewController>(sender); };
}

void QVFeedbackWindowController::windowWillClose() {
  QVWindowController::windowWillClose();
  feedbackViewController()->form().windowDidClose();
}
