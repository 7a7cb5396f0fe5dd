#include "QVAppKit/QVFocusReturn.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <algorithm>

namespace {
QVFocusReturn* sharedInstance = nullptr;
// Enough to find a shown window behind a few closed ones.
constexpr size_t kRecentWindows = 16;

bool shown(const QWidget* window) { return window && window->isVisible() && !window->isMinimized(); }
}  // namespace

void QVFocusReturn::install() {
  if (sharedInstance || !qApp) return;
  sharedInstance = new QVFocusReturn();
  sharedInstance->setParent(qApp);
  qApp->installEventFilter(sharedInstance);
  // Windows already up count as seen, the active one last.
  if (QWidget* active = QApplication::activeWindow()) sharedInstance->windowActivated(active);
}

bool QVFocusReturn::installed() { return sharedInstance != nullptr; }

void QVFocusReturn::uninstall() {
  if (!sharedInstance) return;
  if (qApp) qApp->removeEventFilter(sharedInstance);
  delete sharedInstance;
  sharedInstance = nullptr;
}

void QVFocusReturn::returnFocus(const QWidget* closed, QWidget* preferred) {
  QWidget* target = preferred && shown(preferred) && takesFocus(preferred) ? preferred : nullptr;
  if (!target) {
    const QWidget* parent = closed && closed->parentWidget() ? closed->parentWidget()->window() : nullptr;
    target = windowToReturnTo(closed, parent, sharedInstance ? sharedInstance->recent_ : std::vector<QPointer<QWidget>>{});
  }
  if (!target) return;
  // Decided: the hide seen by the filter must not choose again before the activation comes back.
  if (sharedInstance) sharedInstance->active_ = target;
  target->activateWindow();
}

bool QVFocusReturn::takesFocus(const QWidget* window) {
  if (!window || !window->isWindow()) return false;
  switch (window->windowType()) {
    case Qt::Popup:
    case Qt::ToolTip:
    case Qt::SplashScreen:
    case Qt::Desktop:
    case Qt::SubWindow:
      return false;
    default:
      break;
  }
  return !window->testAttribute(Qt::WA_ShowWithoutActivating) &&
         !(window->windowFlags() & (Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint));
}

QWidget* QVFocusReturn::windowToReturnTo(const QWidget* closed, const QWidget* parent,
                                         const std::vector<QPointer<QWidget>>& recent) {
  auto candidate = [closed](const QWidget* w) { return w && w != closed && shown(w) && takesFocus(w); };
  if (QWidget* modal = QApplication::activeModalWidget(); candidate(modal)) return modal;
  if (candidate(parent)) return const_cast<QWidget*>(parent);
  for (auto it = recent.rbegin(); it != recent.rend(); ++it)
    if (candidate(*it)) return *it;
  return nullptr;
}

bool QVFocusReturn::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if ((type != QEvent::WindowActivate && type != QEvent::Hide) || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  if (!takesFocus(widget)) return false;
  if (type == QEvent::WindowActivate) {
    windowActivated(widget);
  } else if (!event->spontaneous()) {
    // A spontaneous hide is the system's (a minimise): the user sent the window away, not back.
    windowHid(widget);
  }
  return false;
}

void QVFocusReturn::windowActivated(QWidget* window) {
  recent_.erase(std::remove_if(recent_.begin(), recent_.end(),
                               [window](const QPointer<QWidget>& w) { return !w || w == window; }),
                recent_.end());
  recent_.emplace_back(window);
  if (recent_.size() > kRecentWindows) recent_.erase(recent_.begin());
  active_ = window;
}

void QVFocusReturn::windowHid(QWidget* window) {
  // A window hiding in the background leaves the focus where it is.
  if (active_ && active_ != window && shown(active_)) return;
  // Decided on the next turn: the parent is taken now, as a window closed for good may be gone by then.
  QPointer<QWidget> closed = window;
  QPointer<QWidget> parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
  QPointer<QWidget> activeThen = active_;
  QTimer::singleShot(0, this, [this, closed, parent, activeThen] {
    // Another window took the focus meanwhile (the window manager's choice, a new dialog), or the
    // window is back.
    if (active_ != activeThen && shown(active_)) return;
    if (closed && shown(closed)) return;
    QWidget* target = windowToReturnTo(closed, parent, recent_);
    if (!target) return;
    active_ = target;
    target->activateWindow();
  });
}
