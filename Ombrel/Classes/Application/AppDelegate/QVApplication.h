#pragma once
// The application object. Besides Qt's own handling it
//   - sends the standard editing actions to the focused widget for key presses whose modifiers are
//     exactly Control with "x", "c", "v", "z", "a" (cut, copy, paste, undo, select all) or exactly
//     Control+Shift with "Z" (redo), walking up the parents until one takes the action; a taken
//     action consumes the event, anything else goes on as usual;
//   - runs a validator before any shortcut is matched, so menu items hidden or disabled by the
//     validation table never answer their shortcut (the menus live in a popup that is not open);
//   - after an event that moved the focus, and when a window takes it, tells a screen reader the
//     part of the focused control the keyboard is on (`QVAccessibility::tellFocusedPart`).
//
// Main thread only.
#include <QApplication>
#include <QString>
#include <functional>

class QKeyEvent;

enum class QVEditingAction { None, Cut, Copy, Paste, Undo, Redo, SelectAll };

class QVApplication : public QApplication {
 public:
  QVApplication(int& argc, char** argv);

  // The editing action of a key press with these modifiers and this character.
  static QVEditingAction editingActionForKey(Qt::KeyboardModifiers modifiers, const QString& character);
  // The character of a key press: its text when printable, else the key's letter (upper case with
  // Shift), as the platform reports it with the command key down.
  static QString characterOfKeyEvent(const QKeyEvent& event);
  // The slot name of an action ("cut", ..., "selectAll").
  static const char* slotNameForAction(QVEditingAction action);
  // Sends the action to the responder or the first of its parents that has the slot; true when
  // one took it.
  static bool sendEditingAction(QVEditingAction action, QObject* responder);

  void setShortcutValidator(std::function<void()> validator) { shortcutValidator_ = std::move(validator); }

  // An event that starts work of its own (input, a timer, a posted call), after which the focus
  // has settled: a focus change it made was told by Qt in full.
  static bool startsWork(const QEvent& event);

  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void tellFocusedPartOnce();

  std::function<void()> shortcutValidator_;
  quint64 focusChanges_ = 0;
  quint64 focusChangesTold_ = 0;
};
