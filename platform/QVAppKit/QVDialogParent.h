#pragma once
// The window a dialog or an alert asked now comes over. A dialog is transient for (and modal to)
// the window it is given, and a window manager keeps it above that window only: a window of ours
// that stays on top (the gallery's quick preview) covers a dialog given any other window, so the
// user would face a dimmed window and no dialog. The dialog therefore comes over, in this order:
// the modal dialog already up (a question asked from a dialog), a window of ours that stays on top,
// the active window, else `fallback`.
//
// Main thread only.
class QWidget;

QWidget* QVWindowForDialog(QWidget* fallback);

class QDialog;
class QPoint;

// Shows `window` (a window of its own, hidden) over `parent`'s window with its top-left `offset` from
// that window's. Where the program places windows, at that place (kept whole on the screen); under
// Wayland, whose compositor put a window of the program's wherever it liked (the About window at the
// far right of the screen, the Feedback window half off the main window's left), as a popup of
// `parent`'s window without a grab: a compositor places a popup where it is asked relative to its
// parent (`offset` as far as `QVOffsetOverWindow` keeps it). The compositor gives such a popup no keyboard: with
// `takesKeys` (a window with fields, or Tab and Escape to take), the keys given to `parent`'s window go to the popup
// while it shows, and the popup is the active window meanwhile (`QVPopupTakesKeys`).
void QVShowOverWindow(QWidget& window, QWidget* parent, const QPoint& offset, bool takesKeys = false);

// Where a window of `size` stands over a window of size `over` when only that window's own extent is
// known (Wayland: no client learns where the compositor keeps a window, only that it keeps it on the
// screen), as the offset from that window's top-left: within it where it fits, `wanted` kept as far
// as that allows; wider than it, centred across; taller than it, from its top. Centred, a taller
// window (Feedback over the open screen) rose 40 points above the window, and above the screen where
// the window stood at the screen's top; from the top, only its lower part can leave the screen.
class QSize;
QPoint QVOffsetOverWindow(QSize size, QSize over, QPoint wanted);

// Logs where `popup` stands over its parent window of size `over` under Wayland (its offset from that
// window's top-left and both sizes, in points): the compositor tells no client where a window is, and
// the walks check the placement from this line ("placed over the main window: NAME WxH at X,Y over
// WxH"; the name is the popup's title unless given).
class QString;
void QVLogPlacedOver(const QWidget& popup, QSize over, const QString& name);

// Under Wayland: `popup`, a popup of `under`'s window just shown, takes the keys given to that
// window for as long as it shows, and is the application's active window meanwhile (its first
// control focused) where that window had the keyboard; hidden, it hands the activation back.
void QVPopupTakesKeys(QWidget& popup, QWidget* under);

// Runs the dialog modally as content of `window` rather than as a window of its own: over the
// window's middle, opaque, taking the keys (its default button first), while presses, keys and
// shortcuts meant for the rest of the application are dropped until it is answered. For where the
// program cannot place a window (Wayland: a dialog of its own went wherever the compositor put it,
// away from the window it asks about, and with Qt's own title bar). Returns `exec`'s result.
int QVExecInsideWindow(QDialog& dialog, QWidget* window);
// The same without waiting: the dialog opens (`QDialog::open`) inside the window and answers through
// its `finished` signal; the rest of the application waits until then. Without a window it opens as
// a window of its own.
void QVOpenInsideWindow(QDialog& dialog, QWidget* window);

// Widens every push button of the dialog to its title in its present font and style (margins and
// style-sheet padding included), so that no title is cut whatever the dialog's style or scale.
void QVFitButtonsToTitles(QWidget& dialog);
