/*
 * Lays out, paints and drives a horizontal slider from its range, artwork and labels.
 * updateLabelsLayout computes bar_, titleRect_ and rightTitleRect_, and locationForValue and
 * valueForLocation map between a value and the knob's centre on that bar, mirrored right to left.
 * Every change of value_ except load goes through moveTo, which clamps, repaints only the old and
 * new knob areas and tells accessibility; drags, label clicks and keys then send didChange_ and
 * didEnd_ according to live_. drawContent caches the artwork pixmaps per bar width, knob size and
 * pixel ratio, and invalidatePictures drops them when a name or size changes.
 */
#include "QVAppKit/QVSliderView.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVArtwork.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVAppKit/QVFonts.h"
#include "QVPlatform/Log.h"

namespace {
// Room between an end label and the bar.
constexpr double kLabelGap = 12;
// The focus ring's distance outside the knob.
constexpr double kFocusRingRoom = 3;

CGSize textSize(const std::string& text, const QFont& font) {
  // A missing label has zero size, so the layout leaves no gap for it.
  if (text.empty()) return CGSizeZero;
  QFontMetricsF m(font);
  return CGSizeMake(std::ceil(m.horizontalAdvance(QString::fromStdString(text))), std::ceil(m.height()));
}
}  // namespace

void QVSliderView::initialize() {
  QVView::initialize();
  titleFont_ = valueFont_ = QVFonts::systemFontOfSize(13, QFont::DemiBold);
  setMouseTracking(false);
  // Tab reaches it, and a click on its knob lets the keys go on from there.
  setFocusPolicy(Qt::StrongFocus);
}

void QVSliderView::setKeyboardSteps(double step, double page) {
  keyStep_ = step;
  keyPage_ = page;
}

std::optional<double> QVSliderView::valueForKey(int key) const {
  // Ordering the ends with min and max lets a range whose minimum exceeds its maximum still clamp.
  return valueForKey(key, value_, std::min(minimum_, maximum_), std::max(minimum_, maximum_), keyStep_, keyPage_,
                     layoutDirection() == Qt::RightToLeft);
}

std::optional<double> QVSliderView::valueForKey(int key, double value, double lo, double hi, double step, double page,
                                                bool rightToLeft) {
  // Right adds a step and Left subtracts one left to right; right to left swaps them, while Up,
  // Down and the page keys ignore direction. Example: value 5, step 1, right to left, Right gives
  // 4.
  const double forward = rightToLeft ? -1 : 1;
  std::optional<double> to;
  switch (key) {
    case Qt::Key_Right:
      to = value + forward * step;
      break;
    case Qt::Key_Left:
      to = value - forward * step;
      break;
    case Qt::Key_Up:
      to = value + step;
      break;
    case Qt::Key_Down:
      to = value - step;
      break;
    case Qt::Key_PageUp:
      to = value + page;
      break;
    case Qt::Key_PageDown:
      to = value - page;
      break;
    case Qt::Key_Home:
      to = lo;
      break;
    case Qt::Key_End:
      to = hi;
      break;
    default:
      return std::nullopt;
  }
  // Example: value 95, page 10, range 0..100, Page Up gives 100.
  return std::clamp(*to, lo, hi);
}

void QVSliderView::keyPressEvent(QKeyEvent* event) {
  // While the pointer holds the knob, with any modifier but the keypad flag, or while input is
  // off, the key goes on to QVView.
  const std::optional<double> to =
      userInteractionEnabled() && !tracking_ && (event->modifiers() & ~Qt::KeypadModifier) == 0
          ? valueForKey(event->key())
          : std::nullopt;
  if (!to) {
    QVView::keyPressEvent(event);
    return;
  }
  // Accepted even when the value cannot move (End at the maximum), so the key stops here.
  event->accept();
  moveAsKey(*to);
}

bool QVSliderView::moveAsKey(double value) {
  if (!userInteractionEnabled() || tracking_) return false;
  const double lo = std::min(minimum_, maximum_), hi = std::max(minimum_, maximum_);
  value = std::clamp(value, lo, hi);
  // An unchanged value returns true with no repaint and no block called.
  if (value == value_) return true;
  // A whole change, as a click on the bar makes one: told as it happens and as ended.
  moveTo(value, true);
  // moveTo already sent didChange_ when live; otherwise it is sent here once, then didEnd_ in both
  // cases.
  if (!live_ && didChange_) didChange_(value_);
  if (didEnd_) didEnd_();
  return true;
}

void QVSliderView::focusInEvent(QFocusEvent* event) {
  QVView::focusInEvent(event);
  QVLog(1, "focus ring: slider at %.0f", value_);
  update();
}

void QVSliderView::focusOutEvent(QFocusEvent* event) {
  QVView::focusOutEvent(event);
  update();
}

void QVSliderView::setMinimumValue(double value) {
  minimum_ = value;
  // Re-clamps the current value into the new range silently.
  setValue(value_);
}

void QVSliderView::setMaximumValue(double value) {
  maximum_ = value;
  setValue(value_);
}

void QVSliderView::setValue(double value) { moveTo(value, false); }

void QVSliderView::load() {
  // Sets value_ directly, so neither accessibility nor the blocks hear of it.
  value_ = std::clamp(default_, std::min(minimum_, maximum_), std::max(minimum_, maximum_));
  invalidatePictures();
  updateLabelsLayout();
}

void QVSliderView::setUseFullWidth(bool use) {
  fullWidth_ = use;
  updateLabelsLayout();
}

void QVSliderView::setKnobImage(const std::string& name, std::optional<QColor> tint) {
  knobName_ = name;
  knobTint_ = std::move(tint);
  invalidatePictures();
}

void QVSliderView::setBarBackThreePartImageName(const std::string& name) {
  backName_ = name;
  invalidatePictures();
}

void QVSliderView::setBarFillValueThreePartImageName(const std::string& name) {
  fillName_ = name;
  invalidatePictures();
}

void QVSliderView::setKnobSize(double size) {
  knobSize_ = size;
  invalidatePictures();
  updateLabelsLayout();
}

void QVSliderView::setBarHeight(double height) {
  barHeight_ = height;
  invalidatePictures();
  updateLabelsLayout();
}

void QVSliderView::setTitleString(const std::string& text) {
  title_ = text;
  setNeedsDisplay();
}
void QVSliderView::setRightTitleString(const std::string& text) {
  rightTitle_ = text;
  setNeedsDisplay();
}
void QVSliderView::setTitleFont(const QFont& font) { titleFont_ = font; }
void QVSliderView::setValueFont(const QFont& font) { valueFont_ = font; }
void QVSliderView::setTitleTextColor(const QColor& color) {
  titleColor_ = color;
  setNeedsDisplay();
}
void QVSliderView::setValueTextColor(const QColor& color) {
  valueColor_ = color;
  setNeedsDisplay();
}
void QVSliderView::setLabelsOffsetY(double offset) { labelsOffsetY_ = offset; }

void QVSliderView::setInnerHeight(double height) {
  if (innerHeight_ == height) return;
  innerHeight_ = height;
  updateLabelsLayout();
}

void QVSliderView::layout() {
  QVView::layout();
  updateLabelsLayout();
}

void QVSliderView::updateLabelsLayout() {
  const CGRect b = bounds();
  const double h = innerHeight_ > 0 ? std::min(innerHeight_, b.size.height) : b.size.height;
  // In bottom-left space this hangs the inner band from the top. Example: height 40, inner 20
  // gives cy 30.
  const double cy = b.size.height - h / 2;  // the inner area hangs from the top
  const CGSize ts = textSize(title_, titleFont_), rs = textSize(rightTitle_, valueFont_);
  const double barH = barHeight_;
  if (fullWidth_) {
    bar_ = CGRectMake(0, cy - barH / 2, b.size.width, barH);
    // Beyond half the knob's size from the centre line, which in bottom-left space is above the
    // bar.
    titleRect_ = CGRectMake(0, cy + knobSize_ / 2 + labelsOffsetY_, ts.width, ts.height);
    rightTitleRect_ = CGRectMake(b.size.width - rs.width, cy + knobSize_ / 2 + labelsOffsetY_, rs.width, rs.height);
  } else {
    titleRect_ = CGRectMake(0, cy - ts.height / 2 + labelsOffsetY_, ts.width, ts.height);
    rightTitleRect_ = CGRectMake(b.size.width - rs.width, cy - rs.height / 2 + labelsOffsetY_, rs.width, rs.height);
    // Example: width 200, title 40 wide, right title 30 wide give a bar at x 52, 106 wide.
    const double left = ts.width > 0 ? ts.width + kLabelGap : 0;
    const double right = rs.width > 0 ? rs.width + kLabelGap : 0;
    bar_ = CGRectMake(left, cy - barH / 2, std::max(0.0, b.size.width - left - right), barH);
  }
  update();
}

double QVSliderView::locationForValue(double value) const {
  const double span = maximum_ - minimum_;
  // A zero span maps every value to the start.
  double t = span != 0 ? (value - minimum_) / span : 0;
  if (layoutDirection() == Qt::RightToLeft) t = 1 - t;
  // Half a knob is kept at each end so the knob stays on the bar. Example: bar at 10, 120 wide,
  // knob 20, t 0.5 gives 10 + 10 + 50 = 70.
  const double travel = std::max(0.0, bar_.size.width - knobSize_);
  return bar_.origin.x + knobSize_ / 2 + t * travel;
}

double QVSliderView::valueForLocation(double x) const {
  const double travel = bar_.size.width - knobSize_;
  // A bar no wider than the knob leaves no travel, so any x means the minimum.
  if (travel <= 0) return minimum_;
  // The inverse of locationForValue, clamped so a pointer past an end gives that end.
  double t = std::clamp((x - bar_.origin.x - knobSize_ / 2) / travel, 0.0, 1.0);
  if (layoutDirection() == Qt::RightToLeft) t = 1 - t;
  return minimum_ + t * (maximum_ - minimum_);
}

CGRect QVSliderView::knobRect() const {
  const double cx = locationForValue(value_);
  const double cy = bar_.origin.y + bar_.size.height / 2;
  return CGRectMake(cx - knobSize_ / 2, cy - knobSize_ / 2, knobSize_, knobSize_);
}

QRect QVSliderView::dirtyRectForValue(double value) const {
  const double cx = locationForValue(value);
  // The knob and the end of the fill, with a little room for antialiasing.
  const double room = kFocusRingRoom + 2;
  // A full-height column, 5 wider than the knob on each side, covers the knob, its focus ring and
  // the fill's end.
  return qtRectFromRect(CGRectMake(cx - knobSize_ / 2 - room, 0, knobSize_ + 2 * room, bounds().size.height))
      .toAlignedRect();
}

void QVSliderView::moveTo(double value, bool tell) {
  const double lo = std::min(minimum_, maximum_), hi = std::max(minimum_, maximum_);
  value = std::clamp(value, lo, hi);
  if (value == value_) return;
  const QRect before = dirtyRectForValue(value_);
  value_ = value;
  // Repaints only the union of the old and new knob areas.
  update(before.united(dirtyRectForValue(value_)));
  QVAccessibility::valueChanged(this, value_);
  if (tell && live_ && didChange_) didChange_(value_);
}

void QVSliderView::invalidatePictures() {
  back_ = fill_ = knob_ = QPixmap();
  // An empty size key forces the next paint to make the pictures again.
  picturesFor_ = QSize();
  update();
}

void QVSliderView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !userInteractionEnabled()) {
    event->ignore();
    return;
  }
  const CGPoint p = pointFromQtPoint(event->position());
  if (labelsTakeClicks_ && (CGRectContainsPoint(titleRect_, p) || CGRectContainsPoint(rightTitleRect_, p))) {
    // The title moves to the minimum and the right title to the maximum, told as one whole change
    // like a key.
    moveTo(CGRectContainsPoint(titleRect_, p) ? minimum_ : maximum_, true);
    if (!live_ && didChange_) didChange_(value_);
    if (didEnd_) didEnd_();
    event->accept();
    return;
  }
  // The bar takes presses over its whole height band (the knob is taller than the bar).
  const CGRect band = CGRectInset(
      CGRectMake(bar_.origin.x, bar_.origin.y + bar_.size.height / 2 - knobSize_ / 2, bar_.size.width, knobSize_), 0,
      -6);
  if (!CGRectContainsPoint(band, p)) {
    event->ignore();
    return;
  }
  tracking_ = true;
  const CGRect knob = knobRect();
  // A press on the knob (2 of slack) keeps the pointer's offset from its centre so it does not
  // jump; elsewhere the knob jumps under the pointer.
  if (CGRectContainsPoint(CGRectInset(knob, -2, -2), p)) {
    grabOffset_ = p.x - (knob.origin.x + knob.size.width / 2);
  } else {
    grabOffset_ = 0;
    moveTo(valueForLocation(p.x), true);
  }
  event->accept();
}

void QVSliderView::mouseMoveEvent(QMouseEvent* event) {
  if (!tracking_) return;
  moveTo(valueForLocation(pointFromQtPoint(event->position()).x - grabOffset_), true);
}

void QVSliderView::mouseReleaseEvent(QMouseEvent* event) {
  // When not live, the final value is sent here once, before didEnd_.
  if (!tracking_ || event->button() != Qt::LeftButton) return;
  tracking_ = false;
  if (!live_ && didChange_) didChange_(value_);
  if (didEnd_) didEnd_();
}

void QVSliderView::drawContent(QPainter& painter) {
  const double dpr = painter.device()->devicePixelRatioF();
  // The key is in device pixels, so a change of either size or of the ratio makes the pictures
  // again.
  const QSize sizeKey(int(std::lround(bar_.size.width * dpr)), int(std::lround(knobSize_ * dpr)));
  if (picturesFor_ != sizeKey || picturesRatio_ != dpr) {
    const CGSize barSize = CGSizeMake(bar_.size.width, barHeight_);
    back_ = QVArtwork::threePartPixmap(backName_, barSize, dpr);
    fill_ = QVArtwork::threePartPixmap(fillName_, barSize, dpr);
    knob_ = QVArtwork::pixmap(knobName_, CGSizeMake(knobSize_, knobSize_), dpr, knobTint_);
    picturesFor_ = sizeKey;
    picturesRatio_ = dpr;
  }
  auto snap = [&](double v) {
    // Example: rounding off at ratio 2 snaps to 0.5, at ratio 1 to whole points; on, always 0.5.
    const double unit = halfPixelRounding_ ? 0.5 : 1.0 / dpr;
    return std::round(v / unit) * unit;
  };
  const QRectF barQt = qtRectFromRect(bar_);
  const QPointF barTopLeft(snap(barQt.left()), snap(barQt.top()));
  if (!back_.isNull()) painter.drawPixmap(barTopLeft, back_);
  const double cx = locationForValue(value_);
  if (!fill_.isNull()) {
    // The fill runs from the minimum's end (the right one right to left) to the knob.
    painter.save();
    if (layoutDirection() == Qt::RightToLeft) {
      // Right to left, the fill shows from the knob's centre to the bar's right end.
      painter.setClipRect(QRectF(snap(cx), barTopLeft.y(), barQt.right() - snap(cx), barQt.height()));
    } else {
      // Left to right, the fill shows from the bar's start up to the knob's centre.
      painter.setClipRect(QRectF(barTopLeft.x(), barTopLeft.y(), snap(cx - bar_.origin.x), barQt.height()));
    }
    painter.drawPixmap(barTopLeft, fill_);
    painter.restore();
  }
  const QRectF knobQt = qtRectFromRect(knobRect());
  if (!knob_.isNull()) painter.drawPixmap(QPointF(snap(knobQt.left()), snap(knobQt.top())), knob_);
  if (hasFocus()) {
    const QRectF ring = knobQt.adjusted(-kFocusRingRoom, -kFocusRingRoom, kFocusRingRoom, kFocusRingRoom);
    // A radius of half the width makes the ring a circle, kFocusRingRoom outside the knob.
    QVFocusRing::draw(painter, ring, ring.width() / 2);
  }

  auto drawText = [&](const std::string& text, const CGRect& r, const QFont& font, const QColor& color) {
    if (text.empty()) return;
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(qtRectFromRect(r), Qt::AlignCenter, QString::fromStdString(text));
  };
  drawText(title_, titleRect_, titleFont_, titleColor_);
  drawText(rightTitle_, rightTitleRect_, valueFont_, valueColor_);
}
