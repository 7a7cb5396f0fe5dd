#pragma once
// The keyboard focus as the application shows it. Its controls are drawn by the application, not by
// the desktop's style, so the style's focus frame never shows on them: a control made focusable
// here is reached by Tab (and Shift+Tab), shows a rounded ring in the theme's green over itself
// while it holds the keyboard's focus (not when the window only became active and Qt handed its
// first control the focus), and answers Space, Return and Enter as a click.
//
// Main thread only.
#include <QColor>
#include <QRectF>
#include <functional>

class QPainter;
class QWidget;

namespace QVFocusRing {

// The ring's colour: the theme's green.
QColor color();
// The ring's pen width in points.
inline constexpr double kWidth = 2;

// Draws the ring just inside `rect` (Qt space), its corners rounded by `radius` (a pill or circle
// for radius >= half the shorter side).
void draw(QPainter& painter, const QRectF& rect, double radius);

// Makes `control` take the focus by `policy` (Tab only by default: a click does not take it, as a
// desktop's push buttons do not keep it), show the ring while it holds it, and call `activate` for
// Space, Return and Enter without modifiers. The ring is a child of the control laid over its
// content and takes no mouse events.
void makeFocusable(QWidget* control, std::function<void()> activate, int policy = 0x1 /* Qt::TabFocus */);

// Whether `control` shows its ring now (it holds the focus and was made focusable here).
bool isShowing(const QWidget* control);

}  // namespace QVFocusRing
