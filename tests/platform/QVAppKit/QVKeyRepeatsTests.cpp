#include "QVAppKit/QVKeyRepeats.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QKeyEvent>

namespace {

// What reaches an object behind the filter: the events it lets through, by type.
class Receiver : public QObject {
 public:
  int presses = 0, overrides = 0, releases = 0;
  bool event(QEvent* e) override {
    if (e->type() == QEvent::KeyPress) ++presses;
    if (e->type() == QEvent::ShortcutOverride) ++overrides;
    if (e->type() == QEvent::KeyRelease) ++releases;
    return QObject::event(e);
  }
};

struct Key {
  QEvent::Type type;
  int key;
  quint64 time;
  bool repeat = false;
};

// Sends the keys in order; true for each the filter took (and an accepted override: no shortcut runs).
std::vector<bool> send(const std::vector<Key>& keys, Receiver& receiver) {
  std::vector<bool> taken;
  for (const Key& k : keys) {
    QKeyEvent event(k.type, k.key, Qt::NoModifier, QString(), k.repeat);
    event.setTimestamp(k.time);
    event.ignore();
    const int before = receiver.presses + receiver.overrides + receiver.releases;
    QCoreApplication::sendEvent(&receiver, &event);
    const bool reached = receiver.presses + receiver.overrides + receiver.releases > before;
    taken.push_back(!reached);
    if (!reached && k.type == QEvent::ShortcutOverride) EXPECT_TRUE(event.isAccepted()) << "the shortcut would run";
  }
  return taken;
}

// The server's repeat, a release and a press of one key at one time that Qt did not pair up, is taken
// whole (the shortcut's override and the press); a press a hand makes again (later than its release),
// another key at that time, a press Qt marked a repeat itself and the releases all pass.
TEST(QVKeyRepeats, APressAtItsReleasesTimeIsTheServersRepeat) {
  using E = QEvent;
  const struct {
    const char* what;
    std::vector<Key> keys;
    std::vector<bool> taken;
  } cases[] = {
      {"a repeat Qt did not see",
       {{E::ShortcutOverride, Qt::Key_F11, 100}, {E::KeyPress, Qt::Key_F11, 100}, {E::KeyRelease, Qt::Key_F11, 760},
        {E::ShortcutOverride, Qt::Key_F11, 760}, {E::KeyPress, Qt::Key_F11, 760}, {E::KeyRelease, Qt::Key_F11, 900}},
       {false, false, false, true, true, false}},
      {"pressed again by a hand",
       {{E::KeyPress, Qt::Key_F11, 100}, {E::KeyRelease, Qt::Key_F11, 180}, {E::ShortcutOverride, Qt::Key_F11, 230},
        {E::KeyPress, Qt::Key_F11, 230}},
       {false, false, false, false}},
      {"another key at the release's time",
       {{E::KeyRelease, Qt::Key_F11, 500}, {E::ShortcutOverride, Qt::Key_Space, 500}, {E::KeyPress, Qt::Key_Space, 500}},
       {false, false, false}},
      {"a repeat Qt marked (its release marked too)",
       {{E::KeyRelease, Qt::Key_Space, 700, true}, {E::KeyPress, Qt::Key_Space, 700, true}},
       {false, false}},
      {"a release at time 0 (none known)",
       {{E::KeyPress, Qt::Key_F11, 0}},
       {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver receiver;
    QVKeyRepeats::Filter filter;
    receiver.installEventFilter(&filter);
    EXPECT_EQ(send(c.keys, receiver), c.taken);
  }
}

}  // namespace
