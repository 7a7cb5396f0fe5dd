#pragma once
// What the toolkit's views tell a screen reader, through Qt's accessibility (AT-SPI on Linux).
//
// The toolkit's classes have no meta-object of their own, so Qt would see each of them as a bare
// widget: an unnamed "filler". One factory, installed once at start, answers for them instead:
//
//   class                              role            name                       actions
//   QVAbstractButton, QVTitledButton   push button     its title                  Press
//   QVSpringMenu                       push button     its accessible name        Press, ShowMenu
//   a described menu button            push button     (collapsed, expanded)      Press, ShowMenu
//   QVWindowButton                     push button     Close / Minimise / Zoom    Press
//   QVSliderView                       slider          its accessible name        (value: current,
//                                                                                  range, step)
//   QVProgressView                     progress bar    its accessible name        (description: the
//                                                                                  part done, "40%";
//                                                                                  busy while it runs)
//   QVLabel                            text            its title (a phase label: busy in a cycle)
//   QVImageView and the icon views     image           its accessible name
//   QVSolvaneTopBarView                tool bar        the window's title
//   QVPopUpButton                      combo box       its chosen item; its     Press, ShowMenu,
//                                                      items are its children   SetFocus (an item:
//                                                      (list items)             Press chooses it)
//   QVSegmentedControl                 page tab list   its segments are its     (a segment: Press
//                                                      children (page tabs)     chooses it)
//   QLineEdit (every one-line field)   editable text   its accessible name or   (text: one run of
//                                                      label; value: its text     attributes, caret,
//                                                      (bullets for a password)   selection, words)
//   a window (a toolkit view's, or one  window          its title
//   of a class without a meta-object)
//   any other view                     filler          its accessible name
//
// A view is a window only while it is one on the screen: one made without a superview is not, and
// a screen reader hears nothing of a view until it is inside one (it reads it whole when it shows).
//
// A widget's own accessible name (QWidget::setAccessibleName, a localised text) wins over the
// class's; icon-only controls are named that way. A view whose class does not say what it is (a
// row of a list the application draws) is described by its owner with `describe`.
//
// Press does what a click does, through the same call, one turn of the main loop later (a click's
// action may open a modal dialog, and the screen reader's call must be answered first); the
// application's press monitors see it first, as they see a click (QVLocalEventMonitor::offerPress). A value set
// on a slider moves it as a key would (QVSliderView::moveAsKey). A progress bar has no value: one
// would offer Increase and Decrease as if a user could set it. Value and name changes are
// announced by the views themselves (`valueChanged`, `nameChanged`); Qt announces focus changes, and
// `focusMoved` a row the keyboard highlights inside a control (a menu's row, or a part the control
// draws itself: a segment of a segmented control).
//
// Main thread only.
#include <QAccessible>
#include <functional>
#include <string>

class QWidget;

namespace QVAccessibility {

// Installs the toolkit's factory (once) and a filter over what Qt tells a screen reader: nothing of a
// view inside a window that has never been on the screen (a dialog still being filled: a reader
// reads it whole once it shows), nor a text selection changing in a field other than the focus last
// told (one the focus left, or one taking it, whose focus Qt tells after its text is selected). The
// filter goes over the handler of Qt's updates installed when called (again, if one went over it).
void install();

// What a view says about itself where its class does not tell. Empty fields keep the class's answer.
struct Description {
  QAccessible::Role role = QAccessible::NoRole;
  std::function<std::string()> name;  // read when asked, so it follows the view
  std::function<void()> press;        // what a click on the view does
  std::function<bool()> selected;     // a row or cell chosen
  std::function<bool()> checked;      // a toggle that is on
  std::function<bool()> busy;         // work under way that the view shows
  std::function<std::string()> description;  // what the view is in now (a photo: being enhanced)
  // A value the view shows (a control the application draws); with setValue it takes one from a
  // screen reader, within minimum..maximum, as a key would set it.
  std::function<double()> value;
  std::function<void(double)> setValue;
  double minimum = 0, maximum = 100, step = 1;
  std::function<bool()> focused;      // the row the keyboard is on inside a control that holds the focus
  // A button that opens a menu now (a menu button): it reads as collapsed, or expanded while
  // `menuShown` (Qt 6.4's bridge carries no "has popup", which Orca 43 would not speak on a button).
  std::function<bool()> opensMenu;
  std::function<bool()> menuShown;
};
void describe(QWidget* view, Description description);

// `caption` (a text beside `control`) names it: a screen reader reads the caption as the control's
// label (a label relation both ways), the way it reads a desktop's labelled combo box or slider.
// `spoken`, when given, is what the caption says instead of its text (a caption set in capitals
// reads as the words, "File type", not as letters).
void label(QWidget* control, QWidget* caption, const QString& spoken = QString());

// The localised text of a short name for an icon-only control ("Close", "Strength").
QString localizedName(const std::string& key);

// Whether a screen reader can reach the view: it is inside a window on the screen. Changes of a
// view it cannot reach (one still being built, before it moves into a window) are not told: it
// reads the view whole once it shows, and a view told of while alone was learnt as a window.
bool reachable(const QWidget* view);

// Says a short text through a listening screen reader: a notification (the role screen readers speak
// as it shows) named by the text, shown in the window `within` lies in. It is never drawn and takes
// no input. (Qt 6.4 sends a name or description change without its text, which Orca 43 cannot
// speak; a notification it reads whole.) Nothing when none listens or the window is not on the screen.
void announce(QWidget* within, const std::string& text);

// Runs `change` with nothing Qt tells of `view` (or of a view inside it) meanwhile passed on, then
// tells one change of its name if it has a new one: a list refilled in steps (emptied, filled, its
// item chosen) is heard as its one new value, not as a change at each step. Without a view, runs it.
void changeQuietly(QWidget* view, const std::function<void()>& change);

// Announcements to a listening screen reader (nothing when none listens, or for a view it cannot
// reach).
void nameChanged(QWidget* view);
void descriptionChanged(QWidget* view);
void valueChanged(QWidget* view, double value);
void stateChanged(QWidget* view, QAccessible::State changed);
void focusMoved(QWidget* row, int part = -1);

// Tells a screen reader the part the keyboard is on inside the focus widget: an item view's current
// item, a segmented control's segment. Qt tells a screen reader of a control taking the focus only
// after the control's own focus-in, where an item view tells its current item: Orca, which follows
// the last focus it hears, stayed on the list. So once Qt has told the control, the part is told
// after it: call this when an event that moved the focus has been handled (the application does it
// after each event from the event loop, and when a window takes the focus). Nothing when none
// listens, the focus widget's window is not the active one, or the control has no such part. The
// focus widget itself is told first when what was last told is another (its focus was given before
// its window was on the screen, when nothing of the window is told).
void tellFocusedPart();

}  // namespace QVAccessibility
