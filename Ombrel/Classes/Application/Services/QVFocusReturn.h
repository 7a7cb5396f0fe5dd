#pragma once
// Where the keyboard goes when a window closes. The window system does not always hand it back: on an
// X server without a window manager nothing does (the focus falls to the root window, keys go
// nowhere and the main window draws itself inactive until a click), and a manager may pick another
// application's window. So whenever a window of the program the user was working in (the last one
// active) is hidden or closed (the quick preview, an alert, a file dialog, the export options), the
// program gives the focus back itself, by one rule for all of them:
//   1. a modal window still shown (the one active last): it holds the user anyway;
//   2. else the closed window's transient parent, or the nearest shown one up its chain;
//   3. else the shown window that was active last.
// Windows that are hidden, or take no focus (tool tips, pop-up menus), are never chosen.
//
// `QVFocusReturnRules` is the rule without widgets; a `QVFocusReturn` puts it to work for the whole
// application while it lives (the application delegate holds one).
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <vector>

class QWidget;

class QVFocusReturnRules {
 public:
  struct Window {
    const void* id = nullptr;
    bool shown = false;
    bool takesFocus = true;
    bool modal = false;
    const void* transientParent = nullptr;
    // When it was last active: larger is later, 0 never.
    uint64_t lastActive = 0;
  };
  // The window to activate once `closed` went away; nullptr when none may be.
  static const void* windowAfterClose(const std::vector<Window>& windows, const void* closed);
};

class QVFocusReturn {
 public:
  // Watches every window of the application until destroyed. `activate` gives a window the focus
  // (the window's own activateWindow unless given: tests see what is chosen, and when).
  explicit QVFocusReturn(std::function<void(QWidget*)> activate = {});
  ~QVFocusReturn();

  // A window that has begun to go away (a preview shrinking back into its cell, still on the
  // screen for the animation) hands the keyboard on now, as if it had hidden: a key the user types
  // during the animation is meant for the window they return to. Shown again, the window clears
  // this with `windowStays`.
  static void windowIsGoing(QWidget* window);
  static void windowStays(QWidget* window);

  // A window that holds the user while it is up (Export Options locks the program's other windows,
  // yet is no modal window to Qt or to the window manager) counts as a modal one in the rule above,
  // and takes the focus itself: as it shows, and whenever a window it holds is activated. Which
  // window the window system activates last is not ours to order: the manager's fallback after the
  // save dialog closed, or the program's own give-back to that dialog's parent, can land after the
  // new window was focused (seen on a loaded machine: the keyboard on the locked main window,
  // Export Options up and unreachable). Windows over it (its own dialogs, alerts) are not held.
  static void windowHoldsTheUser(QWidget* window, bool holds);
  QVFocusReturn(const QVFocusReturn&) = delete;
  QVFocusReturn& operator=(const QVFocusReturn&) = delete;

 private:
  class Watcher;
  Watcher* watcher_;
};
