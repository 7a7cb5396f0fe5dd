#include "QVAppKit/QVDialogParent.h"

#include <QApplication>
#include <QGuiApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>
#include <QWindow>
#include <algorithm>

#include "QVAppKit/QVDisplayKind.h"
#include "QVAppKit/QVGeometry.h"
#include "QVAppKit/QVRoundedShadowView.h"
#include "QVPlatform/Log.h"

namespace {

// A window a dialog can stand on: shown, and not a menu, a tool tip or a splash.
bool canCarryDialog(const QWidget* window) {
  if (!window || !window->isWindow() || !window->isVisible()) return false;
  const Qt::WindowType type = window->windowType();
  return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen;
}

// Whether the window floats above the others now (its platform window knows when that changed).
bool staysOnTop(const QWidget* window) {
  if (const QWindow* handle = window->windowHandle()) return handle->flags().testFlag(Qt::WindowStaysOnTopHint);
  return window->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

// Drops what is meant for anything but the dialog while it runs: a modal dialog of its own would
// have the window system block the rest; as content of a window, nothing else would.
class InsideModality : public QObject {
 public:
  explicit InsideModality(QDialog* dialog) : dialog_(dialog) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseButtonRelease:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::Shortcut:
        break;
      default:
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    const bool inDialog = widget && (widget == dialog_ || dialog_->isAncestorOf(widget));
    // The window's menus' shortcuts (Start Over, Quit) wait too; the dialog's own mnemonics do not.
    if (event->type() == QEvent::Shortcut) return !inDialog;
    // A native window's own delivery passes: the widget under it has its turn next.
    if (!widget || inDialog) return false;
    // Windows of their own above the dialog (its menus, its own dialogs) keep their events.
    return widget->window() == dialog_->window();
  }

 private:
  QDialog* dialog_;
};

}  // namespace

QWidget* QVWindowForDialog(QWidget* fallback) {
  if (QWidget* modal = QApplication::activeModalWidget(); canCarryDialog(modal)) return modal;
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (canCarryDialog(window) && staysOnTop(window)) return window;
  }
  if (QWidget* active = QApplication::activeWindow(); canCarryDialog(active)) return active;
  if (canCarryDialog(fallback)) return fallback;
  // A window no longer shown carries nothing (the asking window was a popup that has closed, which
  // the application still took for its active window under Wayland: the question went into it,
  // unseen, and held everything): the window it stood over does, else any window of ours shown.
  if (fallback && fallback->parentWidget() && canCarryDialog(fallback->parentWidget()->window()))
    return fallback->parentWidget()->window();
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (canCarryDialog(window)) return window;
  }
  return fallback;
}

void QVFitButtonsToTitles(QWidget& dialog) {
  dialog.ensurePolished();
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    button->ensurePolished();
    // The title's width in the button's font now, with the margins and padding its style (and style
    // sheet) adds to it: a button laid out before it took the window's style, or at another scale,
    // could be left narrower than its title, which was then cut at both ends.
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QSize text(button->fontMetrics().horizontalAdvance(button->text()), button->fontMetrics().height());
    const int needed = button->style()->sizeFromContents(QStyle::CT_PushButton, &option, text, button).width();
    button->setMinimumWidth(std::max({button->minimumWidth(), button->sizeHint().width(), needed}));
  }
}

namespace {

// Beneath a dialog shown inside a window: the shadow a window of its own casts and the hairline
// edge the program's own windows have (a window manager frames a dialog of its own; inside the
// window it stood flat on the window's content, its edge lost against the same dark grey). Both
// are views of the window, stacked under the dialog, following it; they take no input.
class InsideDialogBackdrop : public QObject {
 public:
  InsideDialogBackdrop(QDialog* dialog, QWidget* window) : QObject(dialog), dialog_(dialog) {
    shadow_ = QVMake<QVRoundedShadowView>();
    shadow_->setParent(window);
    shadow_->setLook(QVShadow{QColor(0, 0, 0, 150), CGSizeMake(0, -6), 14});
    // Drawn from a rounded square as wide as the blur: a sharper one is too small a shape for the
    // blur, and its edges came out faint. The dialog covers the corners' rounding.
    shadow_->setShadowCornerRadius(14);
    edge_ = QVMake<QVView>();
    edge_->setParent(window);
    edge_->setBackgroundColor(QColor());
    edge_->setBorderColor(QColor(255, 255, 255, 18));
    edge_->setBorderWidth(1);
    edge_->setUserInteractionEnabled(false);
    dialog->installEventFilter(this);
    follow();
  }
  ~InsideDialogBackdrop() override {
    delete shadow_.data();
    delete edge_.data();
  }

  // Placed round the dialog, just beneath it, shown while it shows.
  void follow() {
    QWidget* window = dialog_->parentWidget();
    if (!shadow_ || !edge_ || !window) return;
    // The same dialog may be run inside another window later.
    if (shadow_->parentWidget() != window) {
      shadow_->setParent(window);
      edge_->setParent(window);
    }
    const QRect at = dialog_->geometry();
    const double height = window->height();
    shadow_->setShadowedFrame(QVGeometry::rectFromQtRect(at, height));
    edge_->setFrame(QVGeometry::rectFromQtRect(at.adjusted(-1, -1, 1, 1), height));
    const bool shown = dialog_->isVisible();
    shadow_->setVisible(shown);
    edge_->setVisible(shown);
    shadow_->stackUnder(dialog_);
    edge_->stackUnder(dialog_);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    const QEvent::Type type = event->type();
    const bool placed = type == QEvent::Move || type == QEvent::Resize || type == QEvent::ZOrderChange;
    if (watched == dialog_ && (placed || type == QEvent::Show || type == QEvent::Hide)) follow();
    return false;
  }

 private:
  QDialog* dialog_;
  QPointer<QVRoundedShadowView> shadow_;
  QPointer<QVView> edge_;
};

// Lays the dialog into the window's middle as its content, the keys on its default button.
void placeInsideWindow(QDialog& dialog, QWidget* window) {
  dialog.setParent(window, Qt::Widget);
  dialog.setAutoFillBackground(true);
  // Re-parented, the dialog takes the window's style: its buttons are measured again.
  QVFitButtonsToTitles(dialog);
  dialog.adjustSize();
  dialog.resize(std::min(dialog.width(), window->width()), std::min(dialog.height(), window->height()));
  dialog.move((window->width() - dialog.width()) / 2, (window->height() - dialog.height()) / 2);
  QVLogPlacedOver(dialog, window->size(), {});
  // A child shown takes no focus of itself: the default button (or the first that can) takes the keys.
  QWidget* first = nullptr;
  for (QPushButton* button : dialog.findChildren<QPushButton*>()) {
    if (button->isDefault() || button->autoDefault()) {
      if (!first || button->isDefault()) first = button;
    }
  }
  if (first) first->setFocus();
  dialog.raise();
  const auto own = dialog.children();
  if (std::none_of(own.begin(), own.end(), [](QObject* o) { return dynamic_cast<InsideDialogBackdrop*>(o); }))
    new InsideDialogBackdrop(&dialog, window);
}

}  // namespace

int QVExecInsideWindow(QDialog& dialog, QWidget* window) {
  if (!window) return dialog.exec();
  window = window->window();
  placeInsideWindow(dialog, window);
  InsideModality modality(&dialog);
  qApp->installEventFilter(&modality);
  const int result = dialog.exec();
  qApp->removeEventFilter(&modality);
  dialog.hide();
  return result;
}

void QVOpenInsideWindow(QDialog& dialog, QWidget* window) {
  if (!window) {
    dialog.open();
    return;
  }
  window = window->window();
  placeInsideWindow(dialog, window);
  // The modality lasts until the dialog answers (it goes with the dialog).
  auto* modality = new InsideModality(&dialog);
  modality->setParent(&dialog);
  qApp->installEventFilter(modality);
  QObject::connect(&dialog, &QDialog::finished, modality, [modality] {
    qApp->removeEventFilter(modality);
    modality->deleteLater();
  });
  dialog.open();
}

namespace {

// The keys the window under a popup is given, handed to the popup while it shows: the compositor
// gives a popup without a grab no keyboard of its own. A key goes to the control the popup's focus
// is on (or the popup), from where it goes up the popup as any key does (Tab moves within it,
// Escape reaches its window); the window under it gets none of them meanwhile.
// The popup is the application's active window while it shows, as a window manager activates a new
// window: its first control takes the focus (and shows its ring), its buttons draw it as the window
// with the keyboard, and the window under it draws itself inactive. Left to the compositor, nothing
// activated it: keys typed into Feedback went to the popup itself and were lost, its fields had no
// focus and its buttons stayed grey. Hidden, it hands the activation back to the window under it
// (the compositor never took the keyboard from that window, so it tells Qt of no change).
class KeysToPopup : public QObject {
 public:
  KeysToPopup(QWidget* popup, QWidget* under) : QObject(popup), popup_(popup), under_(under) {
    popup->installEventFilter(this);
    qApp->installEventFilter(this);
  }
  void setUnder(QWidget* under) { under_ = under; }

  // Called once the popup shows: it takes the activation where the keys reach the window under it.
  void activate() {
    if (!popup_->isVisible() || !under_ || !holdsKeyboard(under_)) return;
    QApplication::setActiveWindow(popup_);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == popup_) {
      // Shown anew (the quick preview at another photo's size is a new window there), it takes the
      // activation again.
      if (event->type() == QEvent::Show) activate();
      if (event->type() == QEvent::Hide) handBack();
      return false;
    }
    switch (event->type()) {
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
        break;
      default:
        return false;
    }
    // Only the keys the window system gives: a key the program itself hands to a control of the
    // window under the popup (the gallery passes the arrows the preview gets on to its grid) is
    // meant for that control, and went back to the popup instead.
    if (event->type() != QEvent::ShortcutOverride && !event->spontaneous()) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget || !under_ || !popup_->isVisible() || widget->window() != under_) return false;
    // Only where the key is first given (the window's focus, else the window), never again as it
    // goes up the window's parents.
    QWidget* first = under_->focusWidget() ? under_->focusWidget() : under_.data();
    if (widget != first) return false;
    QWidget* to = popup_->focusWidget() ? popup_->focusWidget() : popup_;
    QCoreApplication::sendEvent(to, event);
    return true;
  }

 private:
  // The window the keys reach: Qt's active window, or the one the compositor gave the keyboard.
  static bool holdsKeyboard(QWidget* window) {
    return QApplication::activeWindow() == window ||
           (window->windowHandle() && QGuiApplication::focusWindow() == window->windowHandle());
  }

  void handBack() {
    QWidget* active = QApplication::activeWindow();
    if (active && active != popup_) return;
    if (under_ && under_->isVisible() && under_->windowHandle() &&
        QGuiApplication::focusWindow() == under_->windowHandle())
      QApplication::setActiveWindow(under_);
    else if (active == popup_)
      QApplication::setActiveWindow(nullptr);
  }

  QWidget* popup_;
  QPointer<QWidget> under_;
};

}  // namespace

void QVShowOverWindow(QWidget& window, QWidget* parent, const QPoint& offset, bool takesKeys) {
  if (parent) parent = parent->window();
  if (parent && parent->windowHandle() && !QVDisplayKind::placesWindows(QVDisplayKind::current())) {
    // A popup, whatever kind of window it was (the kinds are values, not flags to add). The
    // compositor never gives it the keyboard, and Qt is told so: asked to activate it, Qt would
    // wait for an activation that never comes (see QVPopupTakesKeys for how it takes keys).
    window.setWindowFlags((window.windowFlags() & ~Qt::WindowType_Mask) | Qt::ToolTip | Qt::WindowDoesNotAcceptFocus);
    // Its platform window now, for the transient parent; without making the children of its parent
    // widget native: Qt makes every sibling of a widget that becomes native native too, and under
    // Wayland those of the main window (Export Options' parent) became subsurfaces, so a question
    // later shown inside the main window drew into a subsurface that never reached the screen
    // (Ctrl+N after Export Options asked nothing that could be seen or answered).
    const bool siblingsStayed = QCoreApplication::testAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, true);
    window.winId();
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings, siblingsStayed);
    window.windowHandle()->setTransientParent(parent->windowHandle());
    // A popup's place is its offset from its parent's top-left, wherever the compositor keeps the
    // parent (given from the place the program believes the parent at, it went that far off).
    // Within the parent as far as it fits: weston 10 leaves a popup where it is asked, off the screen
    // too, though Qt asks for it to be slid or flipped back.
    window.move(QVOffsetOverWindow(window.size(), parent->size(), offset));
    QVLogPlacedOver(window, parent->size(), {});
    if (takesKeys) {
      window.show();
      QVPopupTakesKeys(window, parent);
      return;
    }
  } else {
    QPoint at = parent ? parent->geometry().topLeft() + offset : offset;
    // Over the window, yet whole on its screen.
    if (QScreen* screen = parent ? parent->screen() : nullptr) {
      const QRect area = screen->availableGeometry();
      if (!area.isEmpty()) {
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - window.width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - window.height())));
      }
    }
    window.move(at);
  }
  window.show();
}

QPoint QVOffsetOverWindow(QSize size, QSize over, QPoint wanted) {
  const int x = size.width() <= over.width() ? std::clamp(wanted.x(), 0, over.width() - size.width())
                                             : (over.width() - size.width()) / 2;
  const int y = size.height() <= over.height() ? std::clamp(wanted.y(), 0, over.height() - size.height()) : 0;
  return {x, y};
}

void QVLogPlacedOver(const QWidget& popup, QSize over, const QString& name) {
  QString title = name.isEmpty() ? popup.windowTitle() : name;
  if (title.isEmpty()) title = QStringLiteral("window");
  const QRect at = popup.geometry();
  QVLogInfo("placed over the main window: %s %dx%d at %d,%d over %dx%d", title.toUtf8().constData(), at.width(),
            at.height(), at.x(), at.y(), over.width(), over.height());
}

void QVPopupTakesKeys(QWidget& popup, QWidget* under) {
  if (under) under = under->window();
  KeysToPopup* router = nullptr;
  for (QObject* child : popup.children())
    if (auto* found = dynamic_cast<KeysToPopup*>(child)) router = found;
  if (!router)
    router = new KeysToPopup(&popup, under);
  else
    router->setUnder(under);
  router->activate();
}
