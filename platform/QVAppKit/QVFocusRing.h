#pragma once
// The keyboard focus as the application shows it. Its controls are drawn by the application, not by
// the desktop's style, so the style's focus frame never shows on them: a control made focusable
// here is reached by Tab (and Shift+Tab), shows a rounded ring in the theme's green over itself
// while it holds the keyboard's focus (not when the window only became active and Qt handed its
// first control the focus, unless the keyboard opened the window), and answers Space, Return and
// Enter as a click.
//
// Main thread only.
#include <QColor>
#include <QRect>
#include <QRectF>
#include <functional>
#include <vector>

#include "QVAppKit/QVRoundParams.h"

class QPainter;
class QWidget;

namespace QVFocusRing {

// Follows the focus and the user's presses from now on (whether the keyboard opened a window); a
// control made focusable does so too. Installed at the launch, before the first window shows.
void install();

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

// The push and tool buttons inside `dialog` (an alert, Qt's file dialog: Qt's own buttons, drawn by
// the style) show the application's ring as its own controls do, keeping their focus policy; Space,
// Return and Enter click them.
void ringPushButtons(QWidget* dialog);

// Where a ring inside its control lies: the part of the control it goes round (the control's
// coordinates) and the corners it follows.
struct InsideRing {
  QRect area;
  QVRoundParams corners;
};

// For a control that fills its window (the photo): the ring lies just inside the part of the control
// that shows and the corners `shape` gives when it shows (the window's own, the edge of a bar laid
// over the control), rather than outside it, where the window would cut it, or as a pill, which cut
// across a wide control's corners.
void ringInside(QWidget* control, std::function<InsideRing()> shape);

// For a control that draws its own ring (a list, a segmented control): whether the focus arriving
// for `reason` shows it (the keyboard's focus: Tab, Shift+Tab, a mnemonic; or the window coming back
// to a control that showed it, `showed`), and whether a control losing the focus for `reason` shows
// it again when the focus comes back (the window went to the background, or a menu opened). A
// window's or screen's first focus, given as it opens (Qt's on the window's activation, or the
// program's), shows it too when the user's last press was a key: the keyboard opened it.
bool showsAfterFocusIn(Qt::FocusReason reason, bool showed);
bool keptAfterFocusOut(Qt::FocusReason reason, bool showed);

// Gives `control` the focus as the first control of a screen that just replaced another in its
// window: its ring shows when the keyboard opened the screen, as for a window that opens. While the
// window is not the active one, the focus (and the ring) come when it is.
void takesFirstFocus(QWidget* control);

// Puts the Tab stops inside `window` in reading order: the views that hold them are taken by where
// their first stops lie, from the top down, those side by side (overlapping in height) in a row
// from the leading side, and a view's stops stay together (a column read whole before the one
// beside it). Hidden stops keep their place and are passed over while hidden. Run once the window
// is laid out.
void orderTabStopsByReading(QWidget* window);

// Whether Tab stops at `control`: a control that takes nothing now (a faded EXPORT, the zoom button of
// a window at its largest) is passed over, keeping the policy it had for when it takes the keyboard
// again; the focus already on it stays (a stop that vanished under it would strand it).
void stopTabAt(QWidget* control, bool stops);

// The Tab stops inside `view` (not `view` itself) in the order its window's chain holds them now.
std::vector<QWidget*> tabStopsInChain(QWidget* view);

// Puts `stops` one right after the other in their window's Tab order, in the order given (null
// ones left out); the rest of the window's stops keep their order round them.
void chainTabStops(const std::vector<QWidget*>& stops);

// The same each time `window` is shown, once its views are laid out (the order follows the layout
// the window shows with).
void orderTabStopsByReadingWhenShown(QWidget* window);

// Whether `control` shows its ring now (it holds the focus and was made focusable here).
bool isShowing(const QWidget* control);

}  // namespace QVFocusRing
