#pragma once
// Which kind of display the program shows its windows on, asked in one place. What a window may do
// for itself depends on it:
//   - on a bare X server (no window manager) the program places, raises and focuses its windows
//     itself, and a geometry asked for is a geometry had;
//   - under an X11 window manager it may still place them, but the manager answers each geometry
//     asked for (in its own time, sometimes in steps of its own);
//   - under Wayland the compositor alone places windows: no position set by the program is ever
//     honoured, a window is sized to fit wherever it is kept, moved and resized through the
//     compositor (`startSystemMove`, `startSystemResize`), and a small window goes over its parent
//     as the parent's transient.
// The offscreen and other platforms (tests, screenshots) place windows like a bare X server.
//
// Main thread only.
#include <QString>
#include <functional>

namespace QVDisplayKind {

enum class Kind {
  Other,       // offscreen, minimal, VNC...: no window system between the program and its windows
  X11Bare,     // an X server without a window manager
  X11Managed,  // an X server with a window manager (Xwayland's included)
  Wayland,
};

// The kind for a Qt platform plug-in's name ("xcb", "wayland", "wayland-egl", "offscreen"...);
// `managerRuns` is asked only on X11.
Kind classify(const QString& platformName, const std::function<bool()>& managerRuns);

// The kind the running application shows its windows on (the installed query's, when one is).
Kind current();
// A stand-in for `current` (tests, screenshots); nullptr for the real one.
void setQuery(std::function<Kind()> query);

// The program may set its windows' positions (and read them back): everywhere but Wayland.
bool placesWindows(Kind kind);
// A window manager or compositor stands between the program and its windows' geometry.
bool managed(Kind kind);
const char* name(Kind kind);

}  // namespace QVDisplayKind
