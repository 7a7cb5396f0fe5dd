/*
 * Implements a check box whose pointer and key input can be switched off without changing how it
 * is drawn. While interaction is off, presses, releases and key presses are ignored and passed on,
 * so nothing toggles. Otherwise clicks toggle through QAbstractButton, request a repaint and then
 * call the stored action. `setState` changes the check silently. Painting draws the box, a tick
 * when on, and the title, shrunk or elided to fit.
 */
#include "QVAppKit/QVDisabledButton.h"

#include <algorithm>

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "QVAppKit/QVBasicView.h"
#include "QVAppKit/QVFocusRing.h"

namespace {
// Box side and the gap before the title, in pixels; sizeHint and paintEvent share them so the
// measured width matches the drawn one.
constexpr double kBox = 14;
constexpr double kGap = 8;
}  // namespace

QVDisabledButton::QVDisabledButton(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  // Keyboard activation goes through performClick, so it obeys the interaction switch just as a
  // click does.
  QVFocusRing::makeFocusable(this, [this] { performClick(); });
  setCursor(Qt::PointingHandCursor);
  QObject::connect(this, &QAbstractButton::clicked, this, [this] {
    QVSetNeedsDisplay(this);
    if (action_) action_(this);
  });
}

void QVDisabledButton::setInteractionEnabled(bool enabled) {
  interactionEnabled_ = enabled;
  // A box that takes no input is no stop of the keyboard's either.
  setFocusPolicy(enabled ? Qt::TabFocus : Qt::NoFocus);
}

void QVDisabledButton::setState(bool on) {
  if (on == isChecked()) return;
  // Blocking signals keeps clicked from firing, so the action runs only for clicks.
  const QSignalBlocker blocker(this);
  setChecked(on);
  QVSetNeedsDisplay(this);
}

void QVDisabledButton::setTitle(const std::string& title) {
  setText(QString::fromStdString(title));
  updateGeometry();
  QVSetNeedsDisplay(this);
}

void QVDisabledButton::setTitleColor(const QColor& color) {
  titleColor_ = color;
  QVSetNeedsDisplay(this);
}

void QVDisabledButton::setBoxColor(const QColor& color) {
  boxColor_ = color;
  QVSetNeedsDisplay(this);
}

void QVDisabledButton::setCheckedColor(const QColor& color) {
  checkedColor_ = color;
  QVSetNeedsDisplay(this);
}

void QVDisabledButton::performClick() {
  if (!interactionEnabled_ || !isEnabled()) return;
  click();
}

QSize QVDisabledButton::sizeHint() const {
  const QFontMetricsF metrics(font());
  // Example: a title 60 wide gives 14 + 8 + 60 + 2 = 84. The height is the larger of the box and
  // the font's line height.
  return QSize(int(std::ceil(kBox + kGap + metrics.horizontalAdvance(text()) + 2)),
               int(std::ceil(std::max(kBox, metrics.height()))));
}

void QVDisabledButton::mousePressEvent(QMouseEvent* event) {
  // An ignored event goes on to the parent, so the button is neither pressed nor toggled.
  if (!interactionEnabled_) return event->ignore();
  QAbstractButton::mousePressEvent(event);
}

void QVDisabledButton::mouseReleaseEvent(QMouseEvent* event) {
  if (!interactionEnabled_) return event->ignore();
  QAbstractButton::mouseReleaseEvent(event);
}

void QVDisabledButton::keyPressEvent(QKeyEvent* event) {
  if (!interactionEnabled_) return event->ignore();
  QAbstractButton::keyPressEvent(event);
}

void QVDisabledButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Starting at x 0.5 puts the 1-pixel outline on pixel centres. The box is centred vertically.
  const QRectF box(0.5, (height() - kBox) / 2, kBox, kBox);
  QPainterPath shape;
  shape.addRoundedRect(box, 4, 4);
  const bool on = isChecked();
  painter.fillPath(shape, on ? checkedColor_ : boxColor_);
  if (!on) {
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.drawPath(shape);
  }
  if (isDown()) painter.fillPath(shape, QColor(0, 0, 0, 50));
  if (on) {
    QPainterPath tick;
    tick.moveTo(box.left() + 3.6, box.center().y() + 0.2);
    tick.lineTo(box.left() + 6.0, box.center().y() + 2.6);
    tick.lineTo(box.right() - 3.4, box.center().y() - 2.6);
    painter.setPen(QPen(Qt::white, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(tick);
  }
  painter.setPen(titleColor_);
  const QRectF textRect(box.right() + kGap, 0, width() - box.right() - kGap, height());
  // A title a little too long for its place is set a little smaller before it loses its end: up to
  // a tenth under its size, then elided.
  QFont font = this->font();
  const double advance = QFontMetricsF(font).horizontalAdvance(text());
  if (advance > textRect.width() && advance > 0) {
    // Example: a title 110 wide in a space 100 wide scales by about 0.909. One 200 wide stops at
    // 0.9, and the rest is elided below.
    const double scale = std::max(0.9, textRect.width() / advance);
    // A font sized in pixels has no point size, so its pixel size is scaled instead, floored and
    // kept at least 1.
    if (font.pointSizeF() > 0)
      font.setPointSizeF(font.pointSizeF() * scale);
    else if (font.pixelSize() > 0)
      font.setPixelSize(std::max(1, int(std::floor(font.pixelSize() * scale))));
  }
  painter.setFont(font);
  painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font).elidedText(text(), Qt::ElideRight, textRect.width()));
}
