#include "QVAppKit/QVAccessibility.h"

#include <QAccessibleWidget>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "QVAppKit/QVAbstractButton.h"
#include "QVAppKit/QVImageView.h"
#include "QVAppKit/QVLoadingSpinnerView.h"
#include "QVAppKit/QVLocalEventMonitor.h"
#include "QVAppKit/QVPhaseLabelView.h"
#include "QVAppKit/QVProgressView.h"
#include "QVAppKit/QVSliderView.h"
#include "QVAppKit/QVSolvaneTopBarView.h"
#include "QVAppKit/QVSpringButton.h"
#include "QVAppKit/QVSpringMenu.h"
#include "QVAppKit/QVWindowButton.h"
#include "QVPlatform/Localization.h"

namespace {

const QString kPressAction = QAccessibleActionInterface::pressAction();
const QString kShowMenuAction = QAccessibleActionInterface::showMenuAction();

// A view's description rides on the view as a child object, so that it goes with the view.
class AccessibleDescriptionHolder : public QObject {
 public:
  AccessibleDescriptionHolder(QObject* view, QVAccessibility::Description description)
      : QObject(view), description(std::move(description)) {}
  QVAccessibility::Description description;
};

const QVAccessibility::Description* descriptionOf(const QWidget* view) {
  for (QObject* child : view->children())
    if (auto* holder = dynamic_cast<AccessibleDescriptionHolder*>(child)) return &holder->description;
  return nullptr;
}

QString qstring(const std::optional<std::string>& text) { return text ? QString::fromStdString(*text) : QString(); }

// Enabled, and reached by the pointer: a view that takes no input (QVView::userInteractionEnabled)
// lets no mouse event through to anything inside it.
bool takesInput(const QWidget* view) {
  if (!view->isEnabled()) return false;
  for (const QWidget* w = view; w; w = w->isWindow() ? nullptr : w->parentWidget())
    if (w->testAttribute(Qt::WA_TransparentForMouseEvents)) return false;
  return true;
}

// Shown and not faded out: a view at alpha 0 (or inside one) is drawn as nothing.
bool seen(const QWidget* view) {
  if (!view->isVisible()) return false;
  for (const QWidget* w = view; w && !w->isWindow(); w = w->parentWidget())
    if (auto* v = dynamic_cast<const QVView*>(w); v && v->alpha() <= 0) return false;
  return true;
}

// A view the pointer cannot reach (unseen, or taking no input) takes no press from a screen reader.
bool pressable(const QWidget* view) { return seen(view) && takesInput(view); }

// A window on the screen (one that has a native window). A view made without a superview is a
// window only to Qt until it moves into one: read as a window then, it would stay a window to a
// screen reader that met it early (an inactive "frame" holding the controls later put inside it).
bool isRealWindow(const QWidget* view) { return view->isWindow() && view->windowHandle(); }

// Asked each time, never kept: a view's class stays, but whether it is a window changes as it
// moves into a superview.
QAccessible::Role classRole(const QWidget* view) {
  if (dynamic_cast<const QVSliderView*>(view)) return QAccessible::Slider;
  if (dynamic_cast<const QVProgressView*>(view)) return QAccessible::ProgressBar;
  if (dynamic_cast<const QVAbstractButton*>(view) || dynamic_cast<const QVTitledButton*>(view) ||
      dynamic_cast<const QVWindowButton*>(view) || dynamic_cast<const QVSpringMenu*>(view))
    return QAccessible::Button;
  if (dynamic_cast<const QVLabel*>(view)) return QAccessible::StaticText;
  if (dynamic_cast<const QVLoadingSpinnerView*>(view)) return QAccessible::Animation;
  if (dynamic_cast<const QVImageView*>(view) || dynamic_cast<const QVImageViewInteractable*>(view) ||
      dynamic_cast<const QVChromeImageView*>(view))
    return QAccessible::Graphic;
  if (dynamic_cast<const QVSolvaneTopBarView*>(view)) return QAccessible::ToolBar;
  if (isRealWindow(view)) return QAccessible::Window;
  return QAccessible::Client;
}

// What a click on the view does, through the same call; none for a view a click does nothing on.
std::function<void()> classPress(QWidget* view) {
  if (auto* button = dynamic_cast<QVAbstractButton*>(view)) return [button] { button->performClick(); };
  if (auto* button = dynamic_cast<QVSpringButton*>(view)) return [button] { button->sendActionToTarget(); };
  if (auto* spring = dynamic_cast<QVScalableSpringView*>(view)) return [spring] { spring->onClickReleased(); };
  if (auto* button = dynamic_cast<QVWindowButton*>(view))
    return [button] {
      if (button->isEnabled()) button->mouseDown();
    };
  return nullptr;
}

// Every toolkit view; a slider, a progress bar or a view described with a value also offers it
// (asked each time: a description may come after the view was first asked for).
class QVAccessibleView : public QAccessibleWidget, public QAccessibleValueInterface {
 public:
  explicit QVAccessibleView(QWidget* view) : QAccessibleWidget(view, QAccessible::Client) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::ValueInterface && hasValue()) return static_cast<QAccessibleValueInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QVariant currentValue() const override {
    if (const auto* d = descriptionOf(widget()); d && d->value) return d->value();
    if (auto* slider = this->slider()) return slider->value();
    if (auto* progress = dynamic_cast<QVProgressView*>(widget())) return double(progress->currentPart());
    return {};
  }
  void setCurrentValue(const QVariant& value) override {
    bool ok = false;
    const double v = value.toDouble(&ok);
    if (!ok) return;
    if (const auto* d = descriptionOf(widget()); d && d->value) {
      if (d->setValue && pressable(widget())) d->setValue(std::clamp(v, d->minimum, d->maximum));
      return;
    }
    if (auto* slider = this->slider()) slider->moveAsKey(v);
  }
  QVariant maximumValue() const override {
    if (const auto* d = descriptionOf(widget()); d && d->value) return d->maximum;
    if (auto* slider = this->slider()) return std::max(slider->minimumValue(), slider->maximumValue());
    if (auto* progress = dynamic_cast<QVProgressView*>(widget())) return double(progress->partsCount());
    return {};
  }
  QVariant minimumValue() const override {
    if (const auto* d = descriptionOf(widget()); d && d->value) return d->minimum;
    if (auto* slider = this->slider()) return std::min(slider->minimumValue(), slider->maximumValue());
    return 0.0;
  }
  QVariant minimumStepSize() const override {
    if (const auto* d = descriptionOf(widget()); d && d->value) return d->step;
    if (auto* slider = this->slider()) return slider->keyboardStep();
    return 1.0;
  }

  QAccessible::Role role() const override {
    const auto* d = descriptionOf(widget());
    return d && d->role != QAccessible::NoRole ? d->role : classRole(widget());
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value && hasValue()) return QString::number(currentValue().toDouble());
    if (t == QAccessible::Description) {
      if (const auto* d = descriptionOf(widget()); d && d->description) return QString::fromStdString(d->description());
    }
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
    if (const auto* d = descriptionOf(widget()); d && d->name) return QString::fromStdString(d->name());
    if (auto* button = dynamic_cast<const QVAbstractButton*>(widget())) return QString::fromStdString(button->title());
    if (auto* button = dynamic_cast<const QVTitledButton*>(widget())) return qstring(button->title());
    if (auto* label = dynamic_cast<const QVLabel*>(widget())) return qstring(label->title());
    if (dynamic_cast<const QVSolvaneTopBarView*>(widget())) return widget()->window()->windowTitle();
    return QAccessibleWidget::text(t);
  }

  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    if (!s.invisible && !seen(widget())) s.invisible = true;
    if (isControl() && !takesInput(widget())) s.disabled = true;
    if (auto* button = dynamic_cast<const QVAbstractButton*>(widget())) {
      s.disabled = s.disabled || !button->isEnabled();
      s.pressed = button->isPressed();
    }
    if (auto* button = dynamic_cast<const QVWindowButton*>(widget())) s.disabled = s.disabled || !button->isEnabled();
    // The phases of work under way (enhancing, exporting) and the export's bar while it runs.
    if (auto* phases = dynamic_cast<const QVPhaseLabelView*>(widget())) s.busy = phases->startProcDate().has_value();
    if (auto* progress = dynamic_cast<QVProgressView*>(widget()))
      s.busy = progress->animatedBackgroundLayer().isAnimating();
    if (auto* menu = dynamic_cast<const QVSpringMenu*>(widget())) {
      s.expandable = true;
      s.expanded = menu->expanded();
      s.collapsed = !menu->expanded();
    }
    if (const auto* d = descriptionOf(widget())) {
      if (d->selected) {
        s.selectable = true;
        s.selected = d->selected();
      }
      if (d->checked) {
        s.checkable = true;
        s.checked = d->checked();
      }
      if (d->busy) s.busy = d->busy();
    }
    return s;
  }

  // A button reads as one thing: its title and icon are not read again as children of their own.
  // (A spring menu keeps its children: the controls it opens into.)
  int childCount() const override { return isLeaf() ? 0 : QAccessibleWidget::childCount(); }
  QAccessibleInterface* child(int index) const override { return isLeaf() ? nullptr : QAccessibleWidget::child(index); }
  int indexOfChild(const QAccessibleInterface* child) const override {
    return isLeaf() ? -1 : QAccessibleWidget::indexOfChild(child);
  }

  QStringList actionNames() const override {
    QStringList names = QAccessibleWidget::actionNames();
    if (press()) names.prepend(kPressAction);
    if (dynamic_cast<const QVSpringMenu*>(widget())) names.append(kShowMenuAction);
    return names;
  }

  void doAction(const QString& name) override {
    if (name != kPressAction && name != kShowMenuAction) {
      QAccessibleWidget::doAction(name);
      return;
    }
    auto* menu = dynamic_cast<QVSpringMenu*>(widget());
    // ShowMenu opens a closed menu and leaves an open one as it is.
    if (name == kShowMenuAction && (!menu || menu->expanded())) return;
    std::function<void()> act = press();
    if (!act || !pressable(widget())) return;
    // The screen reader's call is answered first: the action may run a modal dialog's loop. What
    // watches the application's presses sees this one as it would a click's, and may take it.
    QPointer<QWidget> view = widget();
    QTimer::singleShot(0, view, [view, act = std::move(act)] {
      if (view && pressable(view) && !QVLocalEventMonitor::offerPress(view)) act();
    });
  }

  QStringList keyBindingsForAction(const QString& name) const override {
    if (name == kPressAction && widget()->focusPolicy() != Qt::NoFocus) return {QStringLiteral("Space")};
    return QAccessibleWidget::keyBindingsForAction(name);
  }

 protected:
  // What a user presses or sets: it reads as disabled while the pointer cannot reach it.
  bool isControl() const {
    switch (role()) {
      case QAccessible::Button:
      case QAccessible::CheckBox:
      case QAccessible::MenuItem:
      case QAccessible::ListItem:
      case QAccessible::Cell:
      case QAccessible::Slider:
        return true;
      default:
        return false;
    }
  }
  // Every control but a menu button (whose rows are its children), and what only shows a value or text.
  bool isLeaf() const {
    if (role() == QAccessible::Button) return !dynamic_cast<const QVSpringMenu*>(widget());
    return isControl() || role() == QAccessible::ProgressBar || role() == QAccessible::StaticText;
  }

 private:
  QVSliderView* slider() const { return dynamic_cast<QVSliderView*>(widget()); }
  bool hasValue() const {
    if (const auto* d = descriptionOf(widget()); d && d->value) return true;
    return slider() || dynamic_cast<const QVProgressView*>(widget());
  }
  std::function<void()> press() const {
    if (const auto* d = descriptionOf(widget()); d && d->press) return d->press;
    return classPress(widget());
  }
};

QAccessibleInterface* toolkitInterface(const QString& className, QObject* object) {
  // The toolkit's classes have no meta-object of their own: Qt asks for them as plain widgets.
  if (className != QLatin1String("QWidget") || !object->isWidgetType()) return nullptr;
  auto* view = static_cast<QWidget*>(object);
  if (!dynamic_cast<QVBasicView*>(view) && !descriptionOf(view)) return nullptr;
  return new QVAccessibleView(view);
}

}  // namespace

void QVAccessibility::install() {
  static const bool installed = [] {
    QAccessible::installFactory(toolkitInterface);
    return true;
  }();
  (void)installed;
}

bool QVAccessibility::reachable(const QWidget* view) { return view && isRealWindow(view->window()); }

void QVAccessibility::describe(QWidget* view, Description description) {
  if (!view) return;
  for (QObject* child : view->children())
    if (auto* holder = dynamic_cast<AccessibleDescriptionHolder*>(child)) {
      holder->description = std::move(description);
      return;
    }
  new AccessibleDescriptionHolder(view, std::move(description));
}

void QVAccessibility::announce(QWidget* within, const std::string& text) {
  if (!within || text.empty() || !QAccessible::isActive() || !reachable(within)) return;
  QWidget* window = within->window();
  constexpr const char* kAnnouncementName = "QVAccessibilityAnnouncement";
  auto* notice = window->findChild<QWidget*>(kAnnouncementName, Qt::FindDirectChildrenOnly);
  if (!notice) {
    notice = new QWidget(window);
    notice->setObjectName(kAnnouncementName);
    notice->setAttribute(Qt::WA_TransparentForMouseEvents);
    notice->setAttribute(Qt::WA_NoSystemBackground);
    notice->setFocusPolicy(Qt::NoFocus);
    notice->setGeometry(0, 0, 1, 1);
    notice->hide();
  }
  auto said = std::make_shared<std::string>(text);
  describe(notice, {.role = QAccessible::Notification, .name = [said] { return *said; }});
  // Shown again for each text: the showing is what a screen reader speaks.
  notice->hide();
  notice->show();
  notice->lower();
}

QString QVAccessibility::localizedName(const std::string& key) {
  return QString::fromStdString(qv::QVSLocalization::localizedStringForKey(key));
}

void QVAccessibility::nameChanged(QWidget* view) {
  if (!view || !QAccessible::isActive() || !QVAccessibility::reachable(view)) return;
  QAccessibleEvent event(view, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&event);
}

void QVAccessibility::descriptionChanged(QWidget* view) {
  if (!view || !QAccessible::isActive() || !QVAccessibility::reachable(view)) return;
  QAccessibleEvent event(view, QAccessible::DescriptionChanged);
  QAccessible::updateAccessibility(&event);
}

void QVAccessibility::valueChanged(QWidget* view, double value) {
  if (!view || !QAccessible::isActive() || !QVAccessibility::reachable(view)) return;
  QAccessibleValueChangeEvent event(view, value);
  QAccessible::updateAccessibility(&event);
}

void QVAccessibility::stateChanged(QWidget* view, QAccessible::State changed) {
  if (!view || !QAccessible::isActive() || !QVAccessibility::reachable(view)) return;
  QAccessibleStateChangeEvent event(view, changed);
  QAccessible::updateAccessibility(&event);
}
