/*
 * Shows an attached image as a row with the attach icon, the file name and a remove button, and
 * reports clicks on the button to the delegate. The subviews are built in addSubviews and placed
 * by a layout constraint that reads the bounds again on each pass. A change of name sets the label
 * and asks for layout, and fittingWidth gives the width that fits the whole name.
 */
#include "Ombrel/Classes/Application/Feedback/QVAttachedImageView.h"

#include <QMouseEvent>
#include <cmath>
#include <functional>

#include "QVAppKit/QVArtwork.h"

namespace {

// The remove button: the cross drawing, clicked when released inside.
class QVRemoveAttachmentButton : public QVImageView {
 public:
  using QVImageView::QVImageView;
  // Set by the owner; while it is empty, a click does nothing.
  std::function<void()> onClick;

  void initialize() override {
    QVImageView::initialize();
    setContentMode(QVImageContentModeAspectFit);
    setCursor(Qt::PointingHandCursor);
  }

 protected:
  // Accepting the press makes this button the mouse grabber, so the release comes here and not to
  // the parent.
  void mousePressEvent(QMouseEvent* event) override { event->accept(); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Only a left-button release inside the bounds counts, so pressing and then dragging off the
    // button cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick) onClick();
  }
};

}  // namespace

void QVAttachedImageView::addSubviews() {
  QVView::addSubviews();
  attachmentIcon_ = QVMake<QVImageView>();
  attachmentIcon_->setContentMode(QVImageContentModeAspectFit);
  attachmentIcon_->setImage(QVArtwork::imageNamed("attach_image", QVArtwork::naturalSize("attach_image")));
  // With interaction off, clicks on the icon go through to the view underneath.
  attachmentIcon_->setUserInteractionEnabled(false);
  addSubview(attachmentIcon_);

  filenameLabel_ = QVMake<QVLabel>();
  filenameLabel_->setAlignment(QVTextAlignmentCenter);
  filenameLabel_->setDrawnAsTyped(true);
  filenameLabel_->setFontName("SF Pro Display");
  filenameLabel_->setFontSize(15);
  filenameLabel_->setTitleColor(Qt::white);
  filenameLabel_->setSizeOffset(CGPointMake(7, 7));
  addSubview(filenameLabel_);

  auto* button = QVMake<QVRemoveAttachmentButton>();
  button->setImage(QVArtwork::imageNamed("close_white", QVArtwork::naturalSize("close_white")));
  // Routing through removeClicked checks for a delegate at click time, not when the button is
  // built.
  button->onClick = [this] { removeClicked(); };
  removeButton_ = button;
  addSubview(removeButton_);
}

void QVAttachedImageView::setupLayoutConstraints() {
  QVView::setupLayoutConstraints();
  // Icon, name and button side by side; the name takes what the other two leave, the button is
  // centred vertically.
  addConstraint([this] {
    const CGRect b = bounds();
    attachmentIcon_->setFrame(CGRectMake(0, 0, kIconWidth, b.size.height));
    // The clamp at 0 gives the name no width, not a negative frame, when the bounds are narrower
    // than the icon plus the button.
    const double titleWidth = std::max(0.0, b.size.width - kIconWidth - kButtonSide);
    filenameLabel_->setFrame(CGRectMake(kIconWidth, 0, titleWidth, b.size.height));
    removeButton_->setFrame(
        CGRectMake(kIconWidth + titleWidth, std::round((b.size.height - kButtonSide) / 2), kButtonSide, kButtonSide));
  });
}

void QVAttachedImageView::setAttachmentFilename(const std::string& name) {
  // The same name returns early and skips a needless layout pass.
  if (name == attachmentFilename_) return;
  attachmentFilename_ = name;
  filenameLabel_->setTitle(name);
  setNeedsLayout();
}

double QVAttachedImageView::fittingWidth() const {
  // The sum of the three widths; the controller caps it at its own inner width.
  return kIconWidth + filenameLabel_->sizeForCurrentString().width + kButtonSide;
}

void QVAttachedImageView::removeClicked() {
  if (delegate_) delegate_->attachedImageViewRemoveButtonClicked(this);
}
