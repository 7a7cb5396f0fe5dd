#pragma once
// The toolkit's few direct calls to the X server, in one place: what Qt does not say about the
// desktop (a compositor, a window manager, the pointer's buttons) and the attributes of a native
// window Qt never sets. Each is a no-op (or answers "no") off X11 and on a build without xcb.
// QVX11.cpp also writes every window's size hints in Qt's place, with a one-pixel resize step where the
// window asked for none (xcb_icccm_set_wm_normal_hints, there).
//
// Main thread only.
#include <functional>
#include <optional>

class QColor;
class QImage;
class QMargins;
class QRect;
class QObject;
class QWidget;

namespace QVX11 {

// Whether an X11 compositing manager owns the screen's "_NET_WM_CM_S<n>" selection.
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
// nor holds the server: what the window shows is only ever its own. A translucent colour is for a
// window of the 32-bit visual (a compositor's): fully transparent, the uncovered parts show what lies
// beneath through the compositor.
void setBackgroundPixel(QWidget* window, const QColor& colour);
// The picture the X server fills the window with where it is not painted (its background), in
// device pixels at the window's size: a window mapped with its first drawn frame there shows that
// frame at once, whatever the program is doing when the server asks it to paint. A null image
// gives the window no background picture again (nothing, or its background pixel after
// `setBackgroundPixel`). False where nothing was set (no X11, no native window).
bool setBackgroundPicture(QWidget* window, const QImage& picture);
// What the X server does with the window's picture when the window is moved and resized in one
// step, until it is painted at the new size (1 north-west ... 5 centre ... 9 south-east; 0 forgets it).
void setBitGravity(QWidget* window, int gravity);
// The window's frame within its native window, in device pixels (left, top, right, bottom): what lies
// outside it (a painted shadow) is no part of the window for the manager's placing, snapping and
// maximising ("_GTK_FRAME_EXTENTS"). All zero removes the property.
void setFrameExtents(QWidget* window, const QMargins& extents);
// Where the window takes the pointer, in device pixels of its native window (X's input shape): a
// press elsewhere goes to what lies below. None: the whole window (its shape, where it has one).
void setInputRegion(QWidget* window, const std::optional<QRect>& region);
// The left button as the X server has it now; none without an X connection.
std::optional<bool> leftButtonHeld();
// Sends what the program has asked of the X server so far, now (Qt sends it when its event loop
// next waits): a window's new shape goes out before a long paint instead of with it.
void flush();

}  // namespace QVX11
