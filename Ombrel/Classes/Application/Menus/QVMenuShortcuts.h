#pragma once
// The keys of the menu commands: the desktop's standard keys (Qt's `QKeySequence::StandardKey`,
// which follow the desktop the program runs on) for the commands that have one, by menu tag. An
// item whose tag is here takes these keys whatever key equivalent it was given; other items keep
// Control with their key equivalent. Nothing here has a macOS-only meaning (Control+H does not
// hide the program).
//
// Main thread only.
#include <QKeySequence>
#include <QList>
#include <cstdint>
#include <vector>

struct QVMenuShortcut {
  int64_t tag;
  QKeySequence::StandardKey key;
  // The key GNOME's and KDE's programs use for the command: a platform theme that binds nothing to
  // the standard key (the plain X11 one binds no Save As) still gets it.
  const char* desktopKey;
};

namespace QVMenuShortcuts {

// Every tag with its standard key, in menu order.
const std::vector<QVMenuShortcut>& table();
// The keys of the item with that tag on this desktop: the platform theme's for the standard key,
// then the desktops' usual one when the theme lacks it, then the command's own extra keys (the first
// is the one the menu shows); empty for a tag without a standard key.
QList<QKeySequence> keysForTag(int64_t tag);

}  // namespace QVMenuShortcuts
