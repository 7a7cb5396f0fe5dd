#pragma once
// Where the keyboard goes when one of the program's windows goes away. A window manager hands the
// focus to some window when the focused one closes; on a bare X server nobody does: the focus falls
// to the root window, no window of the program takes keys, and every one of them draws itself
// inactive until the user clicks. So this one place decides, with or without a window manager:
// when a window, dialog, alert or tool window (the quick preview) that had the focus hides (not a
// minimise), then on the next turn of the event loop, unless another window of ours took the focus
// meanwhile or the window came back, the focus goes to
//   1. an application-modal window still shown (what the user has to answer),
//   2. else the hidden window's parent window, when shown (the window it was asked from),
//   3. else the most recently active window still shown.
// Under a window manager that is the window it gives the focus to as well: asking again agrees.
//
// Popups, tool tips, splash screens and windows that take no focus neither count nor get it.
//
// Main thread only.
#include <QObject>
#include <QPointer>
#include <QWidget>
#include <vector>

class QVFocusReturn : public QObject {
 public:
  // Watches the application from now on (the first call; later ones do nothing); `uninstall`
  // stops it (tests).
  static void install();
  static bool installed();
  static void uninstall();

  // At once, for a window closed by its own code (an alert's box after its modal loop): gives the
  // focus to `preferred` when shown (the window the alert was asked from), else to the window the
  // rules choose.
  static void returnFocus(const QWidget* closed, QWidget* preferred);

  // The window to give the focus to after `closed` (whose parent window was `parent`; either may be
  // gone) hid, by the rules above: `recent` lists the windows that had the focus, oldest first.
  // None when no window qualifies.
  static QWidget* windowToReturnTo(const QWidget* closed, const QWidget* parent,
                                   const std::vector<QPointer<QWidget>>& recent);
  // Whether a window of this kind takes part (takes the focus, is not a popup or tool tip).
  static bool takesFocus(const QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QVFocusReturn() = default;
  void windowActivated(QWidget* window);
  void windowHid(QWidget* window);

  std::vector<QPointer<QWidget>> recent_;
  // The window that had the focus last, by the activations seen.
  QPointer<QWidget> active_;
};
