/*
 * Hands the application's mouse and key presses that match a bit mask to a handler before any
 * widget gets them. Each installed monitor is an event filter on the application and sits in a
 * shared list, newest last. `offerPress` walks that list newest first with a made-up left press. A
 * monitor tied to a view also filters the view's own events, and its Show and Hide events install
 * or uninstall it. Copies of one press passed up to parent widgets are recognised by their
 * signature and skipped.
 */
#include "QVAppKit/QVLocalEventMonitor.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <vector>

QVLocalEventMonitor::QVLocalEventMonitor(unsigned mask, Handler handler) : mask_(mask), handler_(std::move(handler)) {
  setInstalled(true);
}

QVLocalEventMonitor::QVLocalEventMonitor(QWidget* view, unsigned mask, Handler handler)
    : QObject(view), mask_(mask), handler_(std::move(handler)), view_(view) {
  if (!view) return;
  view->installEventFilter(this);
  // A hidden view leaves the monitor uninstalled until the view's Show event reaches
  // `eventFilter`.
  setInstalled(view->isVisible());
}

QVLocalEventMonitor::~QVLocalEventMonitor() { setInstalled(false); }

void QVLocalEventMonitor::remove() {
  // Set first, so that a later Show of the view cannot install the monitor again.
  removed_ = true;
  setInstalled(false);
  if (view_) view_->removeEventFilter(this);
}

namespace {
// The installed monitors, newest last (the application's filters see an event newest first).
std::vector<QPointer<QVLocalEventMonitor>>& installedMonitors() {
  static std::vector<QPointer<QVLocalEventMonitor>> monitors;
  return monitors;
}
}  // namespace

void QVLocalEventMonitor::setInstalled(bool installed) {
  if (installed && removed_) return;
  // Without an application nothing is installed, and `installed_` stays false.
  if (installed == installed_ || !qApp) return;
  installed_ = installed;
  auto& monitors = installedMonitors();
  // Drops dead entries and this monitor, so each monitor appears at most once, and a reinstalled
  // one goes last.
  std::erase_if(monitors, [this](const QPointer<QVLocalEventMonitor>& m) { return !m || m == this; });
  if (installed) {
    qApp->installEventFilter(this);
    monitors.emplace_back(this);
  } else {
    qApp->removeEventFilter(this);
  }
}

bool QVLocalEventMonitor::offerPress(QWidget* view) {
  if (!view) return false;
  const QPointF local = QRectF(view->rect()).center();
  QMouseEvent press(QEvent::MouseButtonPress, local, view->mapToGlobal(local), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // A copy, because a handler may remove monitors and change the shared list while it is walked.
  const std::vector<QPointer<QVLocalEventMonitor>> monitors = installedMonitors();
  for (auto it = monitors.rbegin(); it != monitors.rend(); ++it) {
    QVLocalEventMonitor* monitor = *it;
    if (!monitor || !monitor->installed_ || !monitor->matches(&press)) continue;
    Handler handler = monitor->handler_;
    if (handler && handler(&press)) return true;
  }
  return false;
}

bool QVLocalEventMonitor::matches(const QEvent* event) const {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      const auto button = static_cast<const QMouseEvent*>(event)->button();
      // A double click counts as a press of its button.
      return (button == Qt::LeftButton && (mask_ & LeftMouseDown)) ||
             (button == Qt::RightButton && (mask_ & RightMouseDown));
    }
    case QEvent::KeyPress:
      return mask_ & KeyDown;
    default:
      return false;
  }
}

bool QVLocalEventMonitor::eventFilter(QObject* watched, QEvent* event) {
  if (view_ && watched == view_.data()) {
    if (event->type() == QEvent::Show) setInstalled(view_->isVisible());
    if (event->type() == QEvent::Hide) setInstalled(false);
  }
  // Widgets only: the window object sees the same input once more before its widgets do.
  if (!installed_ || !watched->isWidgetType() || !matches(event)) return false;
  auto* widget = static_cast<QWidget*>(watched);
  // Qt hands a press nobody took on to the parent, as a copy mapped to the parent: the same
  // kind, time and place, one level up.
  Signature signature{event->type(), static_cast<QInputEvent*>(event)->timestamp(), {}, 0};
  if (event->type() == QEvent::KeyPress)
    signature.key = static_cast<QKeyEvent*>(event)->key();
  else
    signature.globalPosition = static_cast<QMouseEvent*>(event)->globalPosition();
  // For example, a left press at timestamp 500 that no child took reaches its parent with the same
  // type, time and global position. The parent is an ancestor of `lastWidget_`, so the copy is not
  // handed to the handler again.
  const bool propagated =
      signature == last_ && lastWidget_ && lastWidget_ != widget && widget->isAncestorOf(lastWidget_);
  last_ = signature;
  lastWidget_ = widget;
  if (propagated) return false;
  // The handler may remove this monitor: keep the handler alive for the call.
  Handler handler = handler_;
  return handler && handler(event);
}

bool QVLocalEventMonitor::isOutsideView(const QMouseEvent& event, const QWidget* view) {
  if (!view || !view->isVisible()) return true;
  // The global position is mapped into the view's coordinates, so a press on a child widget inside
  // the view counts as inside.
  const QPointF local = view->mapFromGlobal(event.globalPosition());
  return !QRectF(view->rect()).contains(local);
}
