#include "QVAppKit/QVCloseOnEscape.h"

#include <QEvent>
#include <QKeyEvent>
#include <QWidget>

namespace {

bool isPlainEscape(const QEvent* event) {
  const auto* key = static_cast<const QKeyEvent*>(event);
  return key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// Sees the key events sent to the window and those its controls let go up to it.
class EscapeCloser : public QObject {
 public:
  explicit EscapeCloser(QWidget* window) : QObject(window), window_(window) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    if (event->type() == QEvent::ShortcutOverride && isPlainEscape(event)) {
      // Kept from the application's shortcuts: the key goes to the focused control, then here.
      event->accept();
      return true;
    }
    if (event->type() == QEvent::KeyPress && isPlainEscape(event) && !static_cast<QKeyEvent*>(event)->isAutoRepeat()) {
      window_->close();
      return true;
    }
    return false;
  }

 private:
  QWidget* window_;
};

}  // namespace

void QVCloseOnEscape(QWidget* window) {
  if (!window) return;
  for (QObject* child : window->children())
    if (dynamic_cast<EscapeCloser*>(child)) return;
  window->installEventFilter(new EscapeCloser(window));
}
