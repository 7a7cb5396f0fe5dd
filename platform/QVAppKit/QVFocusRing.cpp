#include "QVAppKit/QVFocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QToolButton>
#include <QWidget>
#include <algorithm>
#include <typeinfo>
#include <vector>

#include "QVAppKit/QVView.h"
#include "QVPlatform/Log.h"

namespace {

constexpr const char* kRingName = "QVFocusRing";
// The ring's distance from the control's edge.
constexpr double kRingRoom = 3;

// The ring follows the control's own corners at its distance: a pill round a pill, and round an
// open menu (a tall control with small corners) a rectangle with those corners, never a pill that
// would cut through the menu's rows.
double ringRadius(const QWidget* control, const QRectF& ring) {
  const double pill = std::min(ring.width(), ring.height()) / 2;
  const auto* view = dynamic_cast<const QVView*>(control);
  if (!view || view->cornerRadius() <= 0) return pill;
  return std::min(pill, view->cornerRadius() + kRingRoom);
}

// The control that held the focus before the change under way: Qt tells the application of a
// change after the controls' own focus events, so at a control's focus-in this is where it came from.
QPointer<QWidget>& focusBefore() {
  static QPointer<QWidget> before;
  return before;
}

// Windows and screens that opened and have not yet given the focus to a control: the first focus
// they give shows the ring when the keyboard opened them (see `takesFirstFocus`).
std::vector<QPointer<QWidget>>& openingWindows() {
  static std::vector<QPointer<QWidget>> windows;
  return windows;
}

bool isOpening(const QWidget* window) {
  return std::any_of(openingWindows().begin(), openingWindows().end(),
                     [window](const QPointer<QWidget>& w) { return w && w == window; });
}

void markOpening(QWidget* window) {
  std::erase_if(openingWindows(), [window](const QPointer<QWidget>& w) { return !w || w == window; });
  openingWindows().emplace_back(window);
}

// Whether the user's last press was a key (any key, a shortcut's too) rather than a pointer's
// button: a window opened then was opened by the keyboard, which is in use.
bool& lastPressWasKey() {
  static bool key = false;
  return key;
}

// Watches the application's input for the last press and the windows that show.
class InputWatcher : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::ShortcutOverride:  // a shortcut's key never arrives as a press
        lastPressWasKey() = true;
        break;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::NonClientAreaMouseButtonPress:
      case QEvent::TouchBegin:
      case QEvent::TabletPress:
        lastPressWasKey() = false;
        break;
      case QEvent::Show:
        if (auto* widget = qobject_cast<QWidget*>(watched); widget && widget->isWindow()) markOpening(widget);
        break;
      default:
        break;
    }
    return false;
  }
};

void followFocus() {
  static const bool following = [] {
    QObject::connect(qApp, &QApplication::focusChanged, [](QWidget*, QWidget* now) {
      focusBefore() = now;
      // The window's first focus is given (its control was told first, see `showsAfterFocusIn`).
      if (now)
        std::erase_if(openingWindows(), [w = now->window()](const QPointer<QWidget>& o) { return !o || o == w; });
    });
    qApp->installEventFilter(new InputWatcher(qApp));
    return true;
  }();
  (void)following;
}

// Qt hands the focus on "by Tab" when the control holding it is hidden (a screen that goes, a
// view that changes): no key moved it, and a ring on the control it lands on (the window's close
// button) showed where the user never went.
bool handedOnFromHidden() {
  QWidget* before = focusBefore();
  return before && before != QApplication::focusWidget() && !before->isVisible();
}

bool isTabStop(const QWidget* widget) { return (widget->focusPolicy() & Qt::TabFocus) && !widget->focusProxy(); }

// Lies over the control's content and paints the ring; takes no mouse events.
class RingOverlay : public QWidget {
 public:
  // Set for a ring inside its control: where it lies and the corners it follows.
  std::function<QVFocusRing::InsideRing()> inside;

  RingOverlay(QWidget* parent, QWidget* control) : QWidget(parent), control_(control) {
    setObjectName(kRingName);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QRectF r(rect());
    if (!inside) {
      QVFocusRing::draw(painter, r, ringRadius(control_, r));
      return;
    }
    // Concentric with the corners it follows, half its width inside them.
    constexpr double half = QVFocusRing::kWidth / 2;
    QVRoundParams corners = inside().corners;
    for (double* radius : {&corners.radii.topLeft, &corners.radii.topRight, &corners.radii.bottomRight,
                           &corners.radii.bottomLeft})
      *radius = std::max(0.0, *radius - half);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QVFocusRing::color(), QVFocusRing::kWidth));
    painter.drawPath(QVRoundedRectPath(r.adjusted(half, half, -half, -half), corners));
  }

 private:
  QPointer<QWidget> control_;
};

// Shows the ring while the control holds the focus and turns the activation keys into a click.
class FocusFilter : public QObject {
 public:
  FocusFilter(QWidget* control, std::function<void()> activate)
      : QObject(control), control_(control), activate_(std::move(activate)) {}
  ~FocusFilter() override { delete ring_.data(); }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != control_) return false;
    switch (event->type()) {
      case QEvent::FocusIn: {
        // Shown for the keyboard's focus only (Tab, Shift+Tab, a mnemonic), and again when the window
        // comes back to a control that had it: a window that only became active shows no ring.
        // A focus that shows none forgets the ring shown before: a window opened again by a click,
        // then left and come back to, showed the ring of its last opening.
        holding_ = true;
        keyboardFocus_ = QVFocusRing::showsAfterFocusIn(static_cast<QFocusEvent*>(event)->reason(), keyboardFocus_);
        if (!keyboardFocus_) break;
        showRing();
        break;
      }
      case QEvent::FocusOut: {
        // Only the focus leaving counts: a pop-up's list, once open, takes the focus inside itself
        // and the control is told again (for another reason) that it has not got it.
        if (holding_)
          keyboardFocus_ = QVFocusRing::keptAfterFocusOut(static_cast<QFocusEvent*>(event)->reason(), keyboardFocus_);
        holding_ = false;
        if (ring_) ring_->hide();
        break;
      }
      case QEvent::Resize:
      case QEvent::Move:
        if (ring_ && ring_->isVisible()) place();
        break;
      case QEvent::Hide:
        if (ring_) ring_->hide();
        break;
      case QEvent::ChildAdded:
        // Content added later would cover the ring.
        if (ring_ && ring_->isVisible()) ring_->raise();
        break;
      case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        // Tab in a window whose one stop this is (an alert's OK) moves nowhere, so the focus would
        // come in again unseen: the ring shows on it instead.
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        if (tab && holding_ && !showing() && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) &&
            onlyStop()) {
          keyboardFocus_ = true;
          showRing();
          return true;
        }
        const bool activates =
            key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        if (activates && (key->modifiers() & ~Qt::KeypadModifier) == 0 && !key->isAutoRepeat()) {
          if (activate_) activate_();
          return true;
        }
        break;
      }
      default:
        break;
    }
    return false;
  }

  bool showing() const { return ring_ && ring_->isVisible(); }
  void showRing() {
    // Made at the first focus: a control never reached by the keyboard keeps its children as they were.
    if (!ring_) {
      ring_ = new RingOverlay(control_->parentWidget() ? control_->parentWidget() : control_.data(), control_);
      ring_->inside = inside_;
    }
    place();
    ring_->show();
    QVLog(1, "focus ring: %s %dx%d", typeid(*control_.data()).name(), control_->width(), control_->height());
  }
  // No other control of the window takes the focus by Tab now.
  bool onlyStop() const {
    for (QWidget* other = control_->nextInFocusChain(); other && other != control_; other = other->nextInFocusChain())
      if (other->window() == control_->window() && isTabStop(other) && other->isVisible() && other->isEnabled())
        return false;
    return true;
  }
  void setInside(std::function<QVFocusRing::InsideRing()> shape) {
    inside_ = std::move(shape);
    if (ring_) ring_->inside = inside_;
  }

 private:
  // Just outside the control, over it and its neighbours, when it has a parent to lie in: a ring
  // inside the control's edge ran over a title that fills it ("Solvane" in the title bar). It lies in
  // the nearest ancestor with room for it whole: a container the control's size ("+ IMPORT MORE"
  // in the title bar) showed only the ring's corners.
  void place() {
    QWidget* parent = control_->parentWidget();
    if (!parent) {
      ring_->setGeometry(control_->rect());
      ring_->raise();
      return;
    }
    if (inside_) {
      // Over everything the window lays on the control (its title bar over the photo's top).
      QWidget* window = control_->window();
      if (ring_->parentWidget() != window) {
        ring_->setParent(window);
        ring_->show();
      }
      const QRect area = inside_().area & control_->rect();
      ring_->setGeometry(QRect(control_->mapTo(window, area.topLeft()), area.size()));
      ring_->raise();
      return;
    }
    const int room = int(kRingRoom);
    const QRect ringRect = QRect(QPoint(-room, -room), control_->size() + QSize(2 * room, 2 * room));
    QWidget* host = parent;
    while (!host->rect().contains(QRect(control_->mapTo(host, ringRect.topLeft()), ringRect.size())) &&
           host->parentWidget() && !host->isWindow())
      host = host->parentWidget();
    if (ring_->parentWidget() != host) {
      ring_->setParent(host);
      ring_->show();
    }
    // A control as tall or wide as the window (the before/after line) leaves no room round it: the
    // ring keeps inside what shows, whole, rather than cut by the window's edge.
    ring_->setGeometry(QRect(control_->mapTo(host, ringRect.topLeft()), ringRect.size()) & host->rect());
    ring_->raise();
  }
  QPointer<QWidget> control_;
  QPointer<RingOverlay> ring_;
  std::function<void()> activate_;
  std::function<QVFocusRing::InsideRing()> inside_;
  bool keyboardFocus_ = false;
  bool holding_ = false;  // between a focus-in and the focus-out that follows it
};


// The stops under `view` in reading order, appended to `stops`. Its parts (the children holding
// stops) are read by the room their shown stops take: from the top down, parts that lie side by side
// (overlapping in height) in a row from the leading side; a part's stops stay together, so a column
// is read whole before the one beside it, and a bar laid over the content is read where its
// controls show.
void collectStopsByReading(QWidget* view, std::vector<QWidget*>& stops, bool window = false) {
  if (!window && isTabStop(view)) {
    stops.push_back(view);
    return;
  }
  struct Part {
    std::vector<QWidget*> stops;
    QRect room;  // the room its shown stops take (its first stop while none shows), in the view's space
  };
  std::vector<Part> parts;
  for (QObject* child : view->children()) {
    auto* w = qobject_cast<QWidget*>(child);
    if (!w || w->isWindow()) continue;
    Part part;
    collectStopsByReading(w, part.stops);
    if (part.stops.empty()) continue;
    for (QWidget* stop : part.stops)
      if (stop->isVisibleTo(view)) part.room |= QRect(stop->mapTo(view, QPoint(0, 0)), stop->size());
    if (part.room.isNull())
      part.room = QRect(part.stops.front()->mapTo(view, QPoint(0, 0)), part.stops.front()->size());
    parts.push_back(std::move(part));
  }
  std::stable_sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) { return a.room.y() < b.room.y(); });
  const bool rtl = view->layoutDirection() == Qt::RightToLeft;
  for (size_t begin = 0; begin < parts.size();) {
    int bottom = parts[begin].room.bottom();
    size_t end = begin + 1;
    while (end < parts.size() && parts[end].room.y() <= bottom) bottom = std::max(bottom, parts[end++].room.bottom());
    std::stable_sort(parts.begin() + long(begin), parts.begin() + long(end), [rtl](const Part& a, const Part& b) {
      return rtl ? a.room.right() > b.room.right() : a.room.x() < b.room.x();
    });
    begin = end;
  }
  for (const Part& part : parts) stops.insert(stops.end(), part.stops.begin(), part.stops.end());
}

// Orders a window's Tab stops each time it shows, its views laid out first.
class ReadingOrderOnShow : public QObject {
 public:
  explicit ReadingOrderOnShow(QWidget* window) : QObject(window), window_(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_ || event->type() != QEvent::Show) return false;
    if (auto* view = dynamic_cast<QVBasicView*>(window_)) view->layoutSubtreeIfNeeded();
    for (QObject* child : window_->children())
      if (auto* view = dynamic_cast<QVBasicView*>(child)) view->layoutSubtreeIfNeeded();
    QVFocusRing::orderTabStopsByReading(window_);
    return false;
  }

 private:
  QWidget* window_;
};

template <typename T>
T* directChild(const QWidget* control) {
  for (QObject* child : control->children())
    if (auto* found = dynamic_cast<T*>(child)) return found;
  return nullptr;
}

}  // namespace

QColor QVFocusRing::color() { return QColor(29, 181, 101); }

void QVFocusRing::draw(QPainter& painter, const QRectF& rect, double radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(color(), kWidth));
  const QRectF inner = rect.adjusted(kWidth / 2, kWidth / 2, -kWidth / 2, -kWidth / 2);
  const double r = std::max(0.0, std::min(radius - kWidth / 2, std::min(inner.width(), inner.height()) / 2));
  painter.drawRoundedRect(inner, r, r);
  painter.restore();
}

void QVFocusRing::makeFocusable(QWidget* control, std::function<void()> activate, int policy) {
  if (!control) return;
  followFocus();
  control->setFocusPolicy(Qt::FocusPolicy(policy));
  // Once: a subclass's set-up may ask again with its own activation.
  if (auto* old = directChild<FocusFilter>(control)) {
    control->removeEventFilter(old);
    delete old;
  }
  auto* filter = new FocusFilter(control, std::move(activate));
  control->installEventFilter(filter);
}

void QVFocusRing::ringPushButtons(QWidget* dialog) {
  if (!dialog) return;
  // Push buttons, and tool buttons (the file dialog's Back, Parent Directory, Create New Folder and
  // the two views): the style showed those by a dim tint the keyboard user could hardly find. Check
  // boxes keep the style's own mark beside their box.
  for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
    if (!qobject_cast<QPushButton*>(button) && !qobject_cast<QToolButton*>(button)) continue;
    makeFocusable(button, [button = QPointer<QAbstractButton>(button)] { if (button) button->click(); },
                  button->focusPolicy());
  }
}

void QVFocusRing::ringInside(QWidget* control, std::function<InsideRing()> shape) {
  if (auto* filter = control ? directChild<FocusFilter>(control) : nullptr) filter->setInside(std::move(shape));
}

bool QVFocusRing::showsAfterFocusIn(Qt::FocusReason reason, bool showed) {
  followFocus();
  const bool byTab = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
  const bool keyboard = (byTab && !handedOnFromHidden()) || reason == Qt::ShortcutFocusReason;
  // The first focus of a window or screen as it opens: shown when the keyboard opened it (a key, a
  // shortcut, a menu's row chosen by keys), as a desktop toolkit shows its focus once the keyboard is
  // in use; one opened by a click shows none until a key, whatever the control showed when the
  // window was last open.
  const QWidget* focus = QApplication::focusWidget();
  if (focus && isOpening(focus->window())) {
    const bool given = reason == Qt::ActiveWindowFocusReason || reason == Qt::OtherFocusReason;
    return keyboard || (given && lastPressWasKey());
  }
  const bool back = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
  return keyboard || (back && showed);
}

void QVFocusRing::install() { followFocus(); }

void QVFocusRing::takesFirstFocus(QWidget* control) {
  if (!control) return;
  followFocus();
  markOpening(control->window());
  control->setFocus(Qt::OtherFocusReason);
}

bool QVFocusRing::keptAfterFocusOut(Qt::FocusReason reason, bool showed) {
  return showed && (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason);
}

void QVFocusRing::orderTabStopsByReading(QWidget* window) {
  if (!window) return;
  std::vector<QWidget*> stops;
  collectStopsByReading(window, stops, true);
  chainTabStops(stops);
}

void QVFocusRing::stopTabAt(QWidget* control, bool stops) {
  static const char* const kPolicy = "solvaneTabPolicy";
  if (!control) return;
  if (!stops) {
    if (control->focusPolicy() != Qt::NoFocus) control->setProperty(kPolicy, int(control->focusPolicy()));
    control->setFocusPolicy(Qt::NoFocus);
  } else if (const QVariant policy = control->property(kPolicy); policy.isValid()) {
    control->setFocusPolicy(Qt::FocusPolicy(policy.toInt()));
  }
}

std::vector<QWidget*> QVFocusRing::tabStopsInChain(QWidget* view) {
  std::vector<QWidget*> stops;
  if (!view) return stops;
  for (QWidget* w = view->nextInFocusChain(); w && w != view; w = w->nextInFocusChain())
    if (view->isAncestorOf(w) && isTabStop(w)) stops.push_back(w);
  return stops;
}

void QVFocusRing::chainTabStops(const std::vector<QWidget*>& stops) {
  QWidget* previous = nullptr;
  for (QWidget* stop : stops) {
    if (!stop) continue;
    // Qt keeps one chain per window: a stop of another window (or none yet) starts a run of its own.
    if (previous && previous->window() == stop->window()) QWidget::setTabOrder(previous, stop);
    previous = stop;
  }
}

void QVFocusRing::orderTabStopsByReadingWhenShown(QWidget* window) {
  if (!window || directChild<ReadingOrderOnShow>(window)) return;
  window->installEventFilter(new ReadingOrderOnShow(window));
}

bool QVFocusRing::isShowing(const QWidget* control) {
  if (!control) return false;
  auto* filter = directChild<FocusFilter>(control);
  return filter && filter->showing();
}
