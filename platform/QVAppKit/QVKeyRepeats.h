#pragma once
// The X server repeats a held key as a release and a press carrying one time. Qt marks that press a
// repeat only when it finds it already queued behind the release; on a loaded machine the press may
// come in a later read, and the pair then passes for the key let go and pressed again (a held F11,
// or one whose release reached the server late, turned full screen on and straight off again).
// The filter, installed on the application, knows such a press by the time it shares with the same
// key's release just before it and takes it, with the shortcut it would run, as the repeat it is:
// nothing runs (commands run once a press), and the focused control does not see it either. A
// press a hand makes again always comes later than its release.
//
// Main thread only.
#include <QObject>

namespace QVKeyRepeats {

class Filter : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  int releasedKey_ = 0;
  quint64 releasedAt_ = 0;
};

// Installs one filter on the application under X11 (again, or elsewhere: nothing).
void install();

}  // namespace QVKeyRepeats
