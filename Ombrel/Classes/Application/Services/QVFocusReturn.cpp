#include "Ombrel/Classes/Application/Services/QVFocusReturn.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <unordered_map>

namespace {
using Window = QVFocusReturnRules::Window;

const Window* find(const std::vector<Window>& windows, const void* id) {
  for (const Window& w : windows)
    if (w.id == id) return &w;
  return nullptr;
}

bool eligible(const Window& w, const void* closed) { return w.id != closed && w.shown && w.takesFocus; }

// A window marked as going counts as hidden while its closing animation still shows it.
constexpr const char* kGoing = "solvaneFocusGoing";
bool going(const QWidget* w) { return w->property(kGoing).toBool(); }
const QEvent::Type kGoingEvent = QEvent::Type(QEvent::registerEventType());
constexpr const char* kHolds = "solvaneHoldsTheUser";
bool holdsTheUser(const QWidget* w) { return w->property(kHolds).toBool(); }

bool takesFocus(const QWidget* w) {
  const Qt::WindowType kind = w->windowType();
  return kind != Qt::Popup && kind != Qt::ToolTip && kind != Qt::SplashScreen && kind != Qt::Desktop &&
         !w->testAttribute(Qt::WA_ShowWithoutActivating) && !(w->windowFlags() & Qt::WindowDoesNotAcceptFocus);
}

// Whether `window` stands over `holder`: the holder up its transient chain.
bool standsOver(const QWidget* window, const QWidget* holder) {
  for (const QWidget* at = window; at; at = at->parentWidget() ? at->parentWidget()->window() : nullptr)
    if (at == holder) return true;
  return false;
}

// The eligible window active last among those the test lets through.
template <class Test>
const void* latest(const std::vector<Window>& windows, const void* closed, Test test) {
  const Window* best = nullptr;
  for (const Window& w : windows)
    if (eligible(w, closed) && test(w) && (!best || w.lastActive > best->lastActive)) best = &w;
  return best ? best->id : nullptr;
}
}  // namespace

const void* QVFocusReturnRules::windowAfterClose(const std::vector<Window>& windows, const void* closed) {
  if (const void* modal = latest(windows, closed, [](const Window& w) { return w.modal; })) return modal;
  const Window* at = find(windows, closed);
  // Up the transient chain; a chain that loops ends once it meets a window twice.
  std::vector<const void*> seen;
  while (at && at->transientParent && std::find(seen.begin(), seen.end(), at->transientParent) == seen.end()) {
    seen.push_back(at->transientParent);
    const Window* parent = find(windows, at->transientParent);
    if (parent && eligible(*parent, closed)) return parent->id;
    at = parent;
  }
  return latest(windows, closed, [](const Window&) { return true; });
}

class QVFocusReturn::Watcher : public QObject {
 public:
  explicit Watcher(std::function<void(QWidget*)> activate) : activate_(std::move(activate)) {
    // The window system's focus, followed where it lands: a window Qt lets share its dialog's
    // activation (Export Options is the main window's child) is sent no WindowActivate of its own
    // when the focus moves to it from that dialog, yet the keys then go to it.
    if (qApp)
      connect(qApp, &QGuiApplication::focusWindowChanged, this, [this](QWindow* focused) {
        if (QWidget* holder = focused ? holderOf(widgetOf(focused)) : nullptr) this->activate(holder);
      });
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    const auto type = event->type();
    if (type != QEvent::WindowActivate && type != QEvent::Hide && type != QEvent::Show && type != kGoingEvent)
      return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !widget->isWindow()) return false;
    if (type == QEvent::Show) {
      if (holdsTheUser(widget) && takesFocus(widget)) activate(widget);
      return false;
    }
    if (type == QEvent::WindowActivate) {
      // Windows gone since are forgotten (another may be made at the same address).
      for (auto it = lastActive_.begin(); it != lastActive_.end();) it = it->second.window ? std::next(it) : lastActive_.erase(it);
      lastActive_[widget] = {widget, ++clock_};
      last_ = widget;
      return false;
    }
    // Only the window the user was in hands the focus on: a window closing behind it takes nothing.
    if (widget != last_) return false;
    const auto id = static_cast<const void*>(widget);
    // At once, while the window system is still taking the window away: until the focus is set
    // again no window of ours is active, and a key typed meanwhile (Ctrl+O right after Escape
    // closed the quick preview) reached the window under the pointer, where, with no window
    // active, no shortcut answered it. A turn of the event loop later was long enough for that.
    giveFocusBack(id, widget);
    // And again on the next turn, when the hide is over: a dialog closing as another opens has the
    // new one shown by then.
    QTimer::singleShot(0, this, [this, closed = QPointer<QWidget>(widget), id] { giveFocusBack(id, closed); });
    return false;
  }

 private:
  // The window that holds the user away from `window`, just activated: none for the holder itself,
  // a window over it, or a modal one (a question asked over anything holds the user in its turn).
  static QWidget* widgetOf(const QWindow* window) {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->windowHandle() == window) return w;
    return nullptr;
  }
  static QWidget* holderOf(QWidget* window) {
    if (!window || window->isModal()) return nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->isVisible() && holdsTheUser(w) && takesFocus(w) && !standsOver(window, w)) return w;
    }
    return nullptr;
  }

  void activate(QWidget* target) {
    // Qt asks the window manager where one runs, and sets the X input focus itself where none does.
    if (activate_) {
      activate_(target);
    } else {
      target->activateWindow();
    }
  }

  void giveFocusBack(const void* closedId, const QPointer<QWidget>& closed) {
    // Another window was activated meanwhile: the focus found its place.
    if (last_ && last_.data() != closed.data() && last_->isVisible() && last_->isActiveWindow()) return;
    if (closed && closed->isVisible() && !going(closed)) return;  // shown again meanwhile
    std::vector<Window> windows;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      Window rule;
      rule.id = w;
      rule.shown = w->isVisible() && !w->isMinimized() && !going(w);
      rule.takesFocus = takesFocus(w);
      rule.modal = w->isModal() || holdsTheUser(w);
      if (QWidget* parent = w->parentWidget()) rule.transientParent = parent->window();
      const auto at = lastActive_.find(w);
      rule.lastActive = at == lastActive_.end() || !at->second.window ? 0 : at->second.order;
      windows.push_back(rule);
    }
    // The closed window is asked about by what it was: it may be gone from the list already.
    if (closed && std::none_of(windows.begin(), windows.end(), [&](const Window& w) { return w.id == closedId; })) {
      Window rule;
      rule.id = closedId;
      if (QWidget* parent = closed->parentWidget()) rule.transientParent = parent->window();
      windows.push_back(rule);
    }
    auto* target = static_cast<QWidget*>(const_cast<void*>(QVFocusReturnRules::windowAfterClose(windows, closedId)));
    if (target) activate(target);
  }

  std::function<void(QWidget*)> activate_;

  struct Activation {
    QPointer<QWidget> window;
    uint64_t order = 0;
  };
  std::unordered_map<const QWidget*, Activation> lastActive_;
  QPointer<QWidget> last_;
  uint64_t clock_ = 0;
};

void QVFocusReturn::windowIsGoing(QWidget* window) {
  if (!window || going(window)) return;
  window->setProperty(kGoing, true);
  QEvent event(kGoingEvent);
  QCoreApplication::sendEvent(window, &event);
}

void QVFocusReturn::windowHoldsTheUser(QWidget* window, bool holds) {
  if (window) window->setProperty(kHolds, holds);
}

void QVFocusReturn::windowStays(QWidget* window) {
  if (window) window->setProperty(kGoing, false);
}

QVFocusReturn::QVFocusReturn(std::function<void(QWidget*)> activate) : watcher_(new Watcher(std::move(activate))) {
  if (qApp) qApp->installEventFilter(watcher_);
}

QVFocusReturn::~QVFocusReturn() {
  if (qApp) qApp->removeEventFilter(watcher_);
  // A give-back may still be queued: it goes with the watcher.
  delete watcher_;
}
