/*
 * Shows a title label and an icon image, both made on first use and added as subviews, and places
 * them through a layout constraint that runs layoutFace on each layout pass. The font, colour and
 * kerning setters ignore a value equal to the stored one and pass a new one to the label, asking
 * for layout where the title's size can change. setTitle also tells accessibility that the
 * button's name changed.
 */
#include "QVAppKit/QVTitledButton.h"

#include <QtGlobal>
#include <algorithm>

#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVFonts.h"

QFont QVTitledButton::defaultFont() {
  // The family stands in for the system's display face; the style gives the heavy weight.
  return QVFonts::fontWithName("SF UI Display-Heavy", 15);
}

void QVTitledButton::initialize() { QVFrameChangingView::initialize(); }

void QVTitledButton::addSubviews() {
  QVFrameChangingView::addSubviews();
  addSubview(titleLabel());
  addSubview(iconView());
}

QVLabel* QVTitledButton::titleLabel() {
  if (!titleLabel_) {
    titleLabel_ = QVMake<QVLabel>();
    titleLabel_->setTitleColor(Qt::black);
    titleLabel_->setBackgroundColor(QColor());
    titleLabel_->setFont(defaultFont());
    titleLabel_->setSpacing(1.0);
  }
  return titleLabel_;
}

QVImageView* QVTitledButton::iconView() {
  if (!iconView_) {
    iconView_ = QVMake<QVImageView>();
    iconView_->setContentMode(1);  // aspect fit
  }
  return iconView_;
}

void QVTitledButton::setupLayoutConstraints() {
  QVFrameChangingView::setupLayoutConstraints();
  addConstraint([this] { layoutFace(); });
}

// Example at rest with a 20-wide icon and a 40-wide title: in a 100-wide button the title sits at
// 30 and the icon at 50 − 20 − 20 = 10; in an 80-wide one the icon would land at 0, so with a pin
// of 10 it moves to 10 and the title to 30, just after it.
void QVTitledButton::layoutFace() {
  const CGSize bounds = frame().size;
  const CGSize text = titleLabel()->sizeForCurrentString();
  // The title is centred (it scales about its centre); the icon sits directly before the title as
  // drawn, centred vertically (it scales about its lower-left corner), and never closer to the
  // leading edge than the pin. At rest both scales are 1.
  const double titleScale = titleLabel()->scale().width;
  const double iconScale = iconView()->scale().width;
  double titleX = (bounds.width - text.width) / 2;
  double iconX = bounds.width / 2 - text.width * titleScale / 2 - iconSize_.width * iconScale;
  if (iconX < leftPin_) {
    iconX = leftPin_;
    // The title's frame is unscaled and grows about its centre, so its drawn left edge lies
    // text.width × (titleScale − 1) / 2 left of titleX; adding that back keeps the title right
    // after the icon.
    titleX = iconX + iconSize_.width * iconScale + text.width * (titleScale - 1) / 2;
  }
  titleLabel()->setFrame(
      CGRectMake(std::round(titleX), std::round((bounds.height - text.height) / 2), text.width, text.height));
  iconView()->setFrame(CGRectMake(std::round(iconX), std::round((bounds.height - iconSize_.height * iconScale) / 2),
                                  iconSize_.width, iconSize_.height));
}

void QVTitledButton::setTitle(std::optional<std::string> title) {
  title_ = std::move(title);
  titleLabel()->setTitle(title_);
  setNeedsLayout();
  QVAccessibility::nameChanged(this);
}

void QVTitledButton::setFontName(const std::string& name) {
  if (name == fontName_) return;
  fontName_ = name;
  const double size = titleLabel()->fontSize();
  // The new face takes the label's current size; with no positive size the default font is used
  // instead.
  titleLabel()->setFont(size > 0 ? QVFonts::fontWithName(name, size) : defaultFont());
  setNeedsLayout();
}

void QVTitledButton::setFontSize(double size) {
  if (size == fontSize_) return;
  fontSize_ = size;
  const std::string& name = titleLabel()->fontName();
  titleLabel()->setFont(name.empty() ? defaultFont() : QVFonts::fontWithName(name, size));
  setNeedsLayout();
}

void QVTitledButton::setFontColor(const QColor& color) {
  if (color == fontColor_) return;
  fontColor_ = color;
  titleLabel()->setTitleColor(color);
}

void QVTitledButton::setKerning(double kerning) {
  if (kerning == kerning_) return;
  kerning_ = kerning;
  titleLabel()->setSpacing(kerning);
  setNeedsLayout();
}

void QVTitledButton::setIconImage(NSImageRef image, CGSize size) {
  iconView()->setImage(image);
  iconSize_ = size;
  // From here on, layoutFace keeps the icon at least 10 from the leading edge.
  leftPin_ = 10;
  // The constraints take effect at once.
  setNeedsLayout();
  layoutSubtreeIfNeeded();
}

std::string QVTitledButton::description() const {
  return QVFrameChangingView::description() +
         QString::asprintf("; title: %s, fontName: %s, fontSize: %f", title_ ? title_->c_str() : "(null)",
                           fontName_.empty() ? "(null)" : fontName_.c_str(), fontSize_)
             .toStdString();
}
