#pragma once
// The toolkit's few direct calls to the X server, in one place: what Qt does not say about the
// desktop (a compositor, a window manager, the pointer's buttons) and two attributes of a native
// window Qt never sets. Each is a no-op (or answers "no") off X11 and on a build without xcb.
//
// Main thread only.
#include <optional>

#include <functional>

class QColor;
class QImage;
class QRect;
class QWidget;

namespace QVX11 {

// Whether an X11 compositing manager owns the screen's "_NET_WM_CM_S0" selection.
bool compositorRuns();
// Whether an X11 window manager runs: the root window names its check window
// ("_NET_SUPPORTING_WM_CHECK"), and that window names itself (a manager gone leaves the root's
// property behind, naming a window that no longer exists).
bool windowManagerRuns();
// The colour the X server fills the window's newly uncovered parts with until they are painted
// (Qt leaves none: they keep whatever the screen showed there).
void setBackgroundPixel(QWidget* window, const QColor& colour);
// No background at all: what the window uncovers keeps what the screen showed there until the
// window paints it (undone by `setBackgroundPixel`).
void setNoBackground(QWidget* window);
// A picture of the window's own size as its background: what the window uncovers shows that part
// of it until painted (undone by `setBackgroundPixel`). False when the server's picture layout is
// not the 32-bit one this writes, or off X11.
bool setBackgroundPicture(QWidget* window, const QImage& picture);
// What the screen shows within `rect` (the X server's pixels, from the screen's top-left), the
// parts beyond the screen transparent; null off X11 or when the screen's pixels are not 32 bits.
QImage screenPicture(const QRect& rect);
// Runs `change` with the X server held for this program alone: requests the change sends (a
// geometry the window manager is asked for) reach no other program until the change is done, so
// the manager answers only once the window is ready for it. Nothing in `change` may wait for
// another program. Off X11 it simply runs.
void withServerHeld(const std::function<void()>& change);
// What the X server does with the window's picture when the window is moved and resized in one
// step, until it is painted at the new size (1 north-west ... 5 centre ... 9 south-east; 0 forgets it).
void setBitGravity(QWidget* window, int gravity);
// The left button as the X server has it now; none without an X connection.
std::optional<bool> leftButtonHeld();

}  // namespace QVX11
