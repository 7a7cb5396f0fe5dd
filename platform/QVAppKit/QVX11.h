#pragma once
// The toolkit's few direct calls to the X server, in one place: what Qt does not say about the
// desktop (a compositor, a window manager, the pointer's buttons) and the attributes of a native
// window Qt never sets. Each is a no-op (or answers "no") off X11 and on a build without xcb.
//
// Main thread only.
#include <functional>
#include <optional>

class QColor;
class QObject;
class QWidget;

namespace QVX11 {

// Whether an X11 compositing manager owns the screen's "_NET_WM_CM_S0" selection.
bool compositorRuns();
// Calls `changed` (on the event loop, with whether a compositor runs now) each time that selection
// changes owner (a compositor started, stopped or replaced), for as long as `context` lives.
void watchCompositor(QObject* context, std::function<void(bool)> changed);
// Whether an X11 window manager runs: the root window names its check window
// ("_NET_SUPPORTING_WM_CHECK"), and that window names itself (a manager gone leaves the root's
// property behind, naming a window that no longer exists).
bool windowManagerRuns();
// The colour the X server fills the window's newly uncovered parts with until they are painted
// (Qt leaves none: they keep whatever the screen showed there). The program never reads the screen
// nor holds the server: what the window shows is only ever its own.
void setBackgroundPixel(QWidget* window, const QColor& colour);
// What the X server does with the window's picture when the window is moved and resized in one
// step, until it is painted at the new size (1 north-west ... 5 centre ... 9 south-east; 0 forgets it).
void setBitGravity(QWidget* window, int gravity);
// The left button as the X server has it now; none without an X connection.
std::optional<bool> leftButtonHeld();

}  // namespace QVX11
