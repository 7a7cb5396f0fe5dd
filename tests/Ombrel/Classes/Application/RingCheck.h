#pragma once
// The focus ring as the user sees it, read from the window's own rendering (QWidget::grab) in the
// test, never from the screen: Tab goes round a window's stops and at each one the pixels in the
// ring's colour that the window did not show with no control focused must lie round the focused
// control (nothing else shows a ring) and close on every side (whole: not cut by a parent, not
// covered by a sibling, not missing).
#include <QApplication>
#include <QImage>
#include <QTest>
#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <vector>

#include "QVAppKit/QVFocusRing.h"
#include "QVPlatform/MainExecutor.h"

namespace ring_check {

inline void settle() {
  for (int i = 0; i < 3; ++i) {
    qv::MainExecutor::shared().runUntilIdle();
    QApplication::processEvents();
  }
}

inline QImage render(QWidget* window) {
  return window->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// In the ring's colour (its antialiased edges aside) where the picture with no focus had another.
inline bool ringColour(QRgb p, QRgb q, QRgb ring) {
  const int toRing = std::abs(qRed(p) - qRed(ring)) + std::abs(qGreen(p) - qGreen(ring)) + std::abs(qBlue(p) - qBlue(ring));
  const int change = std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
  return toRing <= 60 && change >= 40;
}

inline bool ringPixel(const QImage& shown, const QImage& unfocused, int x, int y) {
  return ringColour(shown.pixel(x, y), unfocused.pixel(x, y), QVFocusRing::color().rgb());
}

// Calls `f(x, y)` for each ring pixel of the window's rendering (both pictures from `render`), read
// row by row: a whole window a stop, pixel by pixel, cost seconds.
template <typename F>
void forEachRingPixel(const QImage& shown, const QImage& unfocused, F f) {
  const QRgb ring = QVFocusRing::color().rgb();
  for (int y = 0; y < shown.height(); ++y) {
    const auto* p = reinterpret_cast<const QRgb*>(shown.constScanLine(y));
    const auto* q = reinterpret_cast<const QRgb*>(unfocused.constScanLine(y));
    for (int x = 0; x < shown.width(); ++x)
      if (ringColour(p[x], q[x], ring)) f(x, y);
  }
}

// What is wrong with the ring shown for `control` in `shown` against `unfocused` (the same window
// with no control focused), in device pixels; empty when it is whole round the control alone.
inline std::string ringFault(QWidget* window, QWidget* control, const QImage& shown, const QImage& unfocused) {
  const double dpr = shown.devicePixelRatio();
  // The ring lies over the control's edge, at most 3 points outside it and its pen's width.
  const QRectF area = QRectF(QPointF(control->mapTo(window, QPoint(0, 0))), QSizeF(control->size())).adjusted(-6, -6, 6, 6);
  const QRect near = QRectF(area.topLeft() * dpr, area.size() * dpr).toAlignedRect();
  QRect box;
  int outside = 0;
  forEachRingPixel(shown, unfocused, [&](int x, int y) {
    if (!near.contains(x, y))
      ++outside;
    else
      box |= QRect(x, y, 1, 1);
  });
  if (outside > 0) return "ring pixels away from the focused control: " + std::to_string(outside);
  if (box.isEmpty()) return "no ring";
  // Whole: the middle third of each side of the ring's extent holds some of it (a ring cut by a
  // parent or covered by a sibling ends where the cut is, with nothing across that side).
  const int band = std::max(2, int(3 * dpr));
  auto sideHas = [&](QRect side) {
    side &= box;
    for (int y = side.top(); y <= side.bottom(); ++y)
      for (int x = side.left(); x <= side.right(); ++x)
        if (ringPixel(shown, unfocused, x, y)) return true;
    return false;
  };
  const int w3 = std::max(1, box.width() / 3), h3 = std::max(1, box.height() / 3);
  const QRect sides[] = {QRect(box.left() + w3, box.top(), w3, band), QRect(box.left() + w3, box.bottom() - band + 1, w3, band),
                         QRect(box.left(), box.top() + h3, band, h3), QRect(box.right() - band + 1, box.top() + h3, band, h3)};
  const char* names[] = {"top", "bottom", "left", "right"};
  for (int i = 0; i < 4; ++i)
    if (!sideHas(sides[i])) return std::string("ring open at its ") + names[i];
  return {};
}

struct Stop {
  QWidget* control = nullptr;
  std::string fault;  // empty when the ring was whole round it alone
  std::string name;   // the control's class and accessible name, read while it lived
};

inline std::string nameOf(QWidget* control) {
  return control ? std::string(typeid(*control).name()) + " \"" + control->accessibleName().toStdString() + "\""
                 : std::string("(none)");
}

// Tabs round `window` from its first stop until the first comes again (at most `limit` presses),
// each stop's ring checked against the window rendered with no control focused. `where` names the
// stop the keyboard is on (a segmented control's segments are stops of one widget).
inline std::pair<QWidget*, int> controlOnly(QWidget* focus) { return {focus, -1}; }

template <typename Where = decltype(&controlOnly)>
std::vector<Stop> tabRound(QWidget* window, int limit = 60, Where where = &controlOnly) {
  QApplication::setActiveWindow(window);
  settle();
  if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
  settle();
  const QImage unfocused = render(window);
  window->setFocus(Qt::OtherFocusReason);  // Tab from the window itself: its first stop
  std::vector<Stop> stops;
  std::pair<QWidget*, int> first{};
  for (int i = 0; i < limit; ++i) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
    settle();
    QWidget* focus = QApplication::focusWidget();
    if (!focus) {
      stops.push_back({nullptr, "no control has the focus", nameOf(nullptr)});
      break;
    }
    if (stops.empty()) first = where(focus);
    else if (where(focus) == first) break;
    stops.push_back({focus, ringFault(window, focus, render(window), unfocused), nameOf(focus)});
  }
  return stops;
}

inline std::string describe(const Stop& stop) { return stop.name + ": " + stop.fault; }

}  // namespace ring_check
