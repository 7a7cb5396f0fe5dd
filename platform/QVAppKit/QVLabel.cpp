/*
 * Implements the label's setters, its measuring, its layout and its drawing. Each setter returns
 * early when the value is unchanged. Otherwise it stores the value and calls
 * updateAttributedString, which counts the update, requests new geometry, lays out at once and
 * repaints. layout places the intrinsic size into textFrame_, and drawContent draws the title
 * there with the letter-spaced font. A font counts as present (hasFont_) once a name is set while
 * the size is non-zero, or a size is set while the name is non-empty; until then the label
 * measures 0 high and draws nothing.
 */
#include "QVAppKit/QVLabel.h"

#include <QFontMetricsF>
#include <QPainter>
#include <cfloat>
#include <cmath>

#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVAnimationDriver.h"
#include "QVAppKit/QVFonts.h"

// Order matters: the name comes first while fontSize_ is still 0, so only setFontSize turns
// hasFont_ on. Centre alignment equals the field's default, so setAlignment returns early here
// without an update.
void QVLabel::initialize() {
  QVRoundedView::initialize();
  setBackgroundColor(Qt::transparent);
  setFontName(QVFonts::systemFontName());
  setFontSize(15);
  setAlignment(QVTextAlignmentCenter);
  implicitAnimationsEnabled_ = true;
  sizeOffset_ = CGPointMake(10, 10);
}

void QVLabel::setTitle(std::optional<std::string> title) {
  if (title == title_) return;
  title_ = std::move(title);
  updateAttributedString();
  QVAccessibility::nameChanged(this);
}

void QVLabel::setDrawnAsTyped(bool asTyped) {
  if (asTyped == drawnAsTyped_) return;
  drawnAsTyped_ = asTyped;
  updateAttributedString();
}

QString QVLabel::drawnText() const {
  const QString text = title_ ? QString::fromStdString(*title_) : QString();
  return drawnAsTyped_ ? QVFonts::asTyped(text) : text;
}

void QVLabel::setTitleColor(const QColor& color) {
  if (color == titleColor_) return;
  titleColor_ = color;
  updateAttributedString();
}

void QVLabel::setFontName(const std::string& name) {
  if (name == fontName_) return;
  fontName_ = name;
  // Without a size there is no font to measure with yet.
  if (fontSize_ == 0) return;
  hasFont_ = true;
  updateAttributedString();
}

// A size set before any name is only stored. Once hasFont_ is true it stays true, even if the size
// later goes back to 0.
void QVLabel::setFontSize(double size) {
  if (size == fontSize_) return;
  fontSize_ = size;
  if (fontName_.empty()) return;
  hasFont_ = true;
  updateAttributedString();
}

QFont QVLabel::font() const { return QVFonts::fontWithName(fontName_, fontSize_); }

void QVLabel::setFont(const QFont& font) {
  setFontName(QVFonts::fontName(font));
  setFontSize(QVFonts::fontSize(font));
}

void QVLabel::setAlignment(uint64_t alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  updateAttributedString();
}

void QVLabel::setSpacing(double spacing) {
  if (spacing == spacing_) return;
  spacing_ = spacing;
  updateAttributedString();
}

std::optional<Qt::Alignment> QVLabel::alignmentFromAlignment(uint64_t alignment) {
  switch (alignment) {
    case QVTextAlignmentLeft:
      return Qt::AlignLeft;
    case QVTextAlignmentRight:
      return Qt::AlignRight;
    case QVTextAlignmentCenter:
      return Qt::AlignHCenter;
    default:
      return std::nullopt;
  }
}

QFont QVLabel::measuringFont() const {
  QFont f = font();
  if (spacing_ != 0) f.setLetterSpacing(QFont::AbsoluteSpacing, spacing_);
  return f;
}

// Worked numbers: with the default offset (10, 10) and a title 42.3 wide, the width is ceil(62.3)
// = 63. With no title or no font, the width is ceil(20) = 20, and the height is 0 without a font.
CGSize QVLabel::sizeForCurrentString() const {
  const QFontMetricsF metrics(measuringFont());
  const double h = hasFont_ ? std::ceil(metrics.height()) : 0;
  const double t = (title_ && hasFont_) ? metrics.horizontalAdvance(drawnText()) : 0;
  const double w = std::ceil(t + sizeOffset_.x + sizeOffset_.y);
  return CGSizeMake(w, h);
}

QSize QVLabel::sizeHint() const {
  const CGSize s = sizeForCurrentString();
  return QSize(int(s.width), int(s.height));
}

// updateGeometry makes parent layouts ask sizeHint again. layoutSubtreeIfNeeded recomputes
// textFrame_ now, so the repaint that follows uses the new frame.
void QVLabel::updateAttributedString() {
  ++updates_;
  updateGeometry();
  setNeedsLayout();
  layoutSubtreeIfNeeded();
  setNeedsDisplay();
}

void QVLabel::layout() {
  QVRoundedView::layout();
  const CGSize s = intrinsicContentSize();
  const CGRect b = bounds();
  // Bottom-left space, so subtracting a tenth of the size moves the text down. For bounds 40 high,
  // text 18 high and size 15: 11 - 1.5 = 9.5.
  const double y = (b.size.height - s.height) * 0.5 + fontSize_ / -10.0;
  CGRect text;
  // A text wider than the label takes the full width from the origin, and drawContent then elides
  // it.
  if (s.width > b.size.width) {
    text = CGRectMake(b.origin.x, y, b.size.width, s.height);
  } else {
    double x = b.origin.x;
    switch (alignment_) {
      case QVTextAlignmentLeft:
        x = 0;
        break;
      case QVTextAlignmentRight:
        x = b.size.width - s.width;
        break;
      case QVTextAlignmentCenter:
        // For bounds 100 wide and text 63 wide, x = 18.5. Left uses 0 rather than the bounds'
        // origin, and an unknown alignment keeps the origin.
        x = (b.size.width - s.width) * 0.5;
        break;
      default:
        break;
    }
    text = CGRectMake(x, y, s.width, s.height);
  }
  // Only a changed frame is stored, inside QVRunNoAnimationBlock, and only a changed frame
  // triggers a repaint.
  if (text.origin.x != textFrame_.origin.x || text.origin.y != textFrame_.origin.y ||
      text.size.width != textFrame_.size.width || text.size.height != textFrame_.size.height) {
    QVRunNoAnimationBlock([&] { textFrame_ = text; });
    setNeedsDisplay();
  }
}

void QVLabel::drawContent(QPainter& painter) {
  if (!title_ || title_->empty() || !hasFont_) return;
  const QFont f = measuringFont();
  const QRectF frame = qtRectFromRect(textFrame_);
  const QFontMetricsF metrics(f);
  // The text frame's width includes the size offset: the text sits centred in what is left.
  // The frame is the measured width rounded up: only a title really wider than it is shortened.
  QString text = drawnText();
  if (metrics.horizontalAdvance(text) > frame.width() + 0.5) {
    text = metrics.elidedText(text, Qt::ElideMiddle, std::max(0.0, frame.width()));
  }
  painter.setFont(f);
  // An invalid (never set) title colour draws white, and an alignment outside 0..2 draws
  // left-aligned.
  painter.setPen(titleColor_.isValid() ? titleColor_ : QColor(Qt::white));
  const Qt::Alignment h = alignmentFromAlignment(alignment_).value_or(Qt::AlignLeft);
  painter.drawText(frame, int(h | Qt::AlignTop | Qt::TextSingleLine), text);
}
