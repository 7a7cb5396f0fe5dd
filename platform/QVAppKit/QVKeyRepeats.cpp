#include "QVAppKit/QVKeyRepeats.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>

namespace QVKeyRepeats {

bool Filter::eventFilter(QObject*, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::KeyRelease && type != QEvent::KeyPress && type != QEvent::ShortcutOverride) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (type == QEvent::KeyRelease) {
    // A release Qt knew for a repeat's is no sign: the press after it is marked already.
    if (!key->isAutoRepeat()) {
      releasedKey_ = key->key();
      releasedAt_ = key->timestamp();
    }
    return false;
  }
  // A press of the key just released, at the release's own time (one event passes the filter once
  // for each object it is sent to: the override and the press are both taken).
  const bool repeat = !key->isAutoRepeat() && releasedAt_ != 0 && key->key() == releasedKey_ &&
                      key->timestamp() == releasedAt_;
  if (!repeat) return false;
  // Taken: an accepted override keeps the shortcut from running, and the press itself goes nowhere.
  event->accept();
  return true;
}

void install() {
  static Filter* filter = nullptr;
  if (filter || !qApp) return;
  // X11 only. A Wayland client repeats a held key itself and marks the repeats; and weston's X11
  // backend stamps the events it reads together with one time, so a quick second press would pass for
  // a repeat there.
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  filter = new Filter(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace QVKeyRepeats
