/*
 * Draws a row of equal-width segments and turns clicks and keys into a selection. Three indices
 * drive it: selected_ (the chosen segment), pressed_ (the segment under a held mouse button) and
 * focused_ (the keyboard's segment), each -1 when unset, and each change schedules a repaint. A
 * mouse click counts only when press and release fall on one segment, and Space, Return or Enter
 * click the focused segment; both paths end in clickSegment, the only place the action is sent.
 * Tab and the arrows move focused_ through focusSegment, which also keeps a screen reader on that
 * segment.
 */
#include "QVAppKit/QVSegmentedControl.h"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVBasicView.h"
#include "QVAppKit/QVFocusRing.h"

QVSegmentedControl::QVSegmentedControl(QWidget* parent) : QWidget(parent) {
  // Tab only: a click does not keep the focus, as on the other controls.
  setFocusPolicy(Qt::TabFocus);
  setCursor(Qt::PointingHandCursor);
}

void QVSegmentedControl::focusSegment(int index) {
  // Clamps into 0..count-1; with no segments the upper bound is max(0, -1) = 0, so focused_
  // becomes 0. Example: 3 segments, index 5 gives 2 and index -1 gives 0.
  focused_ = std::clamp(index, 0, std::max(0, segmentCount() - 1));
  QVSetNeedsDisplay(this);
  // The screen reader is told only while the widget holds the focus; otherwise the index is just
  // kept for the next focus-in.
  if (hasFocus()) QVAccessibility::focusMoved(this, focused_);
}

void QVSegmentedControl::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  const Qt::FocusReason reason = event->reason();
  ring_ = QVFocusRing::showsAfterFocusIn(reason, ring_);
  // Tab enters at the first segment and Shift+Tab at the last, matching the order
  // focusNextPrevChild walks. Any other reason returns to the remembered segment, else the
  // selected one, else 0.
  if (reason == Qt::TabFocusReason)
    focusSegment(0);
  else if (reason == Qt::BacktabFocusReason)
    focusSegment(segmentCount() - 1);
  else
    focusSegment(focused_ >= 0 ? focused_ : std::max(0, selected_));
  // Qt tells a screen reader of the control's focus only once this returns, which would leave the
  // reader on the list of segments (unnamed): the application tells the segment again after Qt's
  // (QVAccessibility::tellFocusedPart).
}

void QVSegmentedControl::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  ring_ = QVFocusRing::keptAfterFocusOut(event->reason(), ring_);
  QVSetNeedsDisplay(this);
}

bool QVSegmentedControl::focusNextPrevChild(bool next) {
  // Tab goes through the segments first.
  if (hasFocus() && segmentCount() > 0 && focused_ >= 0) {
    // Example: 3 segments with focused_ 1, Tab gives 2 and returning true keeps the focus here;
    // from 2 it gives 3, out of range, so Qt moves the focus on.
    const int to = focused_ + (next ? 1 : -1);
    if (to >= 0 && to < segmentCount()) {
      ring_ = true;
      focusSegment(to);
      return true;
    }
  }
  return QWidget::focusNextPrevChild(next);
}

void QVSegmentedControl::keyPressEvent(QKeyEvent* event) {
  const int key = event->key();
  // Any modifier but the keypad flag, or no segments, passes the key on unhandled.
  if ((event->modifiers() & ~Qt::KeypadModifier) != 0 || segmentCount() == 0) return QWidget::keyPressEvent(event);
  if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
    // Auto-repeat is dropped so a held key clicks once, but the key is still consumed.
    if (!event->isAutoRepeat()) clickSegment(focused_);
    return;
  }
  if (key == Qt::Key_Left || key == Qt::Key_Right) {
    // The != flips the direction right to left. focusSegment clamps, so Left on segment 0 stays at
    // 0.
    const bool forward = (key == Qt::Key_Right) != (layoutDirection() == Qt::RightToLeft);
    ring_ = true;
    focusSegment(focused_ + (forward ? 1 : -1));
    return;
  }
  QWidget::keyPressEvent(event);
}

void QVSegmentedControl::setTitles(const std::vector<std::string>& titles) {
  titles_ = titles;
  // A selection past the new end becomes -1.
  if (selected_ >= segmentCount()) selected_ = -1;
  // sizeHint depends on the titles.
  updateGeometry();
  QVSetNeedsDisplay(this);
}

void QVSegmentedControl::setSelectedSegment(int index) {
  selected_ = index >= 0 && index < segmentCount() ? index : -1;
  QVSetNeedsDisplay(this);
}

void QVSegmentedControl::clickSegment(int index) {
  // An index of -1 (focused_ unset) or a disabled widget does nothing.
  if (index < 0 || index >= segmentCount() || !isEnabled()) return;
  setSelectedSegment(index);
  // Sent after the selection is stored, so selectedSegment() inside the action gives the new
  // index.
  if (action_) action_(this);
}

QRectF QVSegmentedControl::rectForSegment(int index) const {
  if (index < 0 || index >= segmentCount()) return {};
  // Example: width 300 and 3 segments give 100 each; segment 2 starts at 200.
  const double w = double(width()) / segmentCount();
  return QRectF(index * w, 0, w, height());
}

int QVSegmentedControl::segmentAtPoint(QPointF point) const {
  if (!rect().contains(point.toPoint()) || titles_.empty()) return -1;
  // The min keeps x == width, where x / w reaches the count, on the last segment. Example: width
  // 300, 3 segments, x 250 gives int(2.5) = 2.
  return std::min(segmentCount() - 1, int(point.x() / (double(width()) / segmentCount())));
}

void QVSegmentedControl::setTextColor(const QColor& color) {
  textColor_ = color;
  QVSetNeedsDisplay(this);
}
void QVSegmentedControl::setSelectedTextColor(const QColor& color) {
  selectedTextColor_ = color;
  QVSetNeedsDisplay(this);
}
void QVSegmentedControl::setBackgroundColor(const QColor& color) {
  backgroundColor_ = color;
  QVSetNeedsDisplay(this);
}
void QVSegmentedControl::setHighlightedColor(const QColor& color) {
  highlightedColor_ = color;
  QVSetNeedsDisplay(this);
}
void QVSegmentedControl::setLineColor(const QColor& color) {
  lineColor_ = color;
  QVSetNeedsDisplay(this);
}

QSize QVSegmentedControl::sizeHint() const {
  const QFontMetricsF metrics(font());
  double widest = 0;
  for (const auto& title : titles_) widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(title)));
  // Every segment gets the widest title plus 24 of padding. Example: widest 50 and 3 titles give
  // ceil(74 * 3) = 222 by 28.
  return QSize(int(std::ceil((widest + 24) * std::max(1, segmentCount()))), 28);
}

void QVSegmentedControl::mousePressEvent(QMouseEvent* event) {
  pressed_ = segmentAtPoint(event->position());
  QVSetNeedsDisplay(this);
}

void QVSegmentedControl::mouseReleaseEvent(QMouseEvent* event) {
  const int released = segmentAtPoint(event->position());
  const int pressed = pressed_;
  pressed_ = -1;
  QVSetNeedsDisplay(this);
  // A release on another segment, or outside, cancels the click.
  if (released >= 0 && released == pressed) clickSegment(released);
}

void QVSegmentedControl::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF bounds = rect();
  // Half the height makes fully round ends; the pill, inset 2, uses a radius 2 smaller so its
  // curve follows the outline.
  const double radius = bounds.height() / 2;
  QPainterPath shape;
  shape.addRoundedRect(bounds, radius, radius);
  painter.fillPath(shape, backgroundColor_);
  // Keeps the pressed tint and the lines inside the rounded shape.
  painter.setClipPath(shape);
  for (int i = 0; i < segmentCount(); ++i) {
    const QRectF segment = rectForSegment(i);
    if (i == selected_) {
      QPainterPath pill;
      pill.addRoundedRect(segment.adjusted(2, 2, -2, -2), radius - 2, radius - 2);
      painter.fillPath(pill, highlightedColor_);
    } else if (i == pressed_) {
      painter.fillRect(segment, QColor(0, 0, 0, 40));
    }
    // The line at the right of every segment but the last, left out beside the selected one.
    if (i + 1 < segmentCount() && i != selected_ && i + 1 != selected_) {
      painter.setPen(QPen(lineColor_, 1));
      // Rounding plus 0.5 puts the 1-wide pen on one pixel column; 7 is kept clear at top and
      // bottom.
      const double x = std::round(segment.right()) + 0.5;
      painter.drawLine(QPointF(x, 7), QPointF(x, bounds.height() - 7));
    }
    painter.setPen(i == selected_ ? selectedTextColor_ : textColor_);
    painter.setFont(font());
    painter.drawText(segment, Qt::AlignCenter, QString::fromStdString(titles_[size_t(i)]));
  }
  if (showsFocusRing()) {
    // The ring lies round the segment and may reach past the rounded outline.
    painter.setClipping(false);
    QVFocusRing::draw(painter, rectForSegment(focused_), radius);
  }
}
