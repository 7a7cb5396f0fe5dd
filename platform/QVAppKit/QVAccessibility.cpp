#include "QVAppKit/QVAccessibility.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QEvent>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <memory>

#include "QVAppKit/QVAbstractButton.h"
#include "QVAppKit/QVAccessibleLineEdit.h"
#include "QVAppKit/QVImageView.h"
#include "QVAppKit/QVLoadingSpinnerView.h"
#include "QVAppKit/QVLocalEventMonitor.h"
#include "QVAppKit/QVPhaseLabelView.h"
#include "QVAppKit/QVPopUpButton.h"
#include "QVAppKit/QVProgressView.h"
#include "QVAppKit/QVSegmentedControl.h"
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

// A caption and the control it names, linked both ways; rides on each of the two.
class AccessibleLabelLink : public QObject {
 public:
  AccessibleLabelLink(QWidget* on, QWidget* caption, QWidget* control, QString spoken)
      : QObject(on), caption(caption), control(control), spoken(std::move(spoken)) {}
  QPointer<QWidget> caption;
  QPointer<QWidget> control;
  QString spoken;
};

const AccessibleLabelLink* labelLinkOf(const QWidget* view) {
  for (QObject* child : view->children())
    if (auto* link = dynamic_cast<AccessibleLabelLink*>(child)) return link;
  return nullptr;
}

// The caption that names the view (Label) and the control a caption names (Labelled).
QList<QPair<QAccessibleInterface*, QAccessible::Relation>> labelRelations(const QWidget* view,
                                                                          QAccessible::Relation match) {
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations;
  const AccessibleLabelLink* link = labelLinkOf(view);
  if (!link) return relations;
  if ((match & QAccessible::Label) && link->control == view && link->caption)
    if (auto* caption = QAccessible::queryAccessibleInterface(link->caption.data()))
      relations.append({caption, QAccessible::Label});
  if ((match & QAccessible::Labelled) && link->caption == view && link->control)
    if (auto* control = QAccessible::queryAccessibleInterface(link->control.data()))
      relations.append({control, QAccessible::Labelled});
  return relations;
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

bool opensMenu(const QVAccessibility::Description* d) { return d && d->opensMenu && d->opensMenu(); }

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
    if (d && d->role != QAccessible::NoRole) return d->role;
    if (opensMenu(d)) return QAccessible::ButtonMenu;
    return classRole(widget());
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value && hasValue()) return QString::number(currentValue().toDouble());
    if (t == QAccessible::Description) {
      if (const auto* d = descriptionOf(widget()); d && d->description) return QString::fromStdString(d->description());
      // A progress bar tells how far the work is in its description: it has no value a user could set
      // (a value would offer a screen reader Increase and Decrease).
      if (auto* progress = dynamic_cast<const QVProgressView*>(widget()))
        return progress->partsCount() == 0 ? QString()
                                           : QStringLiteral("%1%").arg(qRound(100.0 * double(progress->currentPart()) /
                                                                              double(progress->partsCount())));
    }
    if (t != QAccessible::Name) return QAccessibleWidget::text(t);
    if (!widget()->accessibleName().isEmpty()) return widget()->accessibleName();
    if (const auto* link = labelLinkOf(widget()); link && link->caption == widget() && !link->spoken.isEmpty())
      return link->spoken;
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
      s.expanded = menu->expandedOrExpanding();
      s.collapsed = !s.expanded;
      // Read as the state it springs to, it is busy while the spring runs: a press meanwhile (on it
      // or the control beside it) is refused, as a click is.
      s.busy = menu->animating();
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
      // Work under way adds to a spring that runs: either refuses a press.
      if (d->busy) s.busy = s.busy || d->busy();
      if (d->focused) {
        s.focusable = true;
        s.focused = d->focused();
      }
      if (opensMenu(d)) {
        s.hasPopup = true;
        s.expandable = true;
        s.expanded = d->menuShown && d->menuShown();
        s.collapsed = !s.expanded;
      }
    }
    return s;
  }

  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
    auto relations = QAccessibleWidget::relations(match);
    relations.append(labelRelations(widget(), match));
    return relations;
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
    if (dynamic_cast<const QVSpringMenu*>(widget()) || (press() && opensMenu(descriptionOf(widget()))))
      names.append(kShowMenuAction);
    return names;
  }

  void doAction(const QString& name) override {
    if (name != kPressAction && name != kShowMenuAction) {
      QAccessibleWidget::doAction(name);
      return;
    }
    // ShowMenu opens a closed menu and leaves an open one as it is.
    if (name == kShowMenuAction) {
      auto* menu = dynamic_cast<QVSpringMenu*>(widget());
      const auto* d = descriptionOf(widget());
      if (menu ? menu->expanded() : !opensMenu(d) || (d->menuShown && d->menuShown())) return;
    }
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
      case QAccessible::ButtonMenu:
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
    return slider() != nullptr;
  }
  std::function<void()> press() const {
    if (const auto* d = descriptionOf(widget()); d && d->press) return d->press;
    return classPress(widget());
  }
};

// Runs `act` on the next turn of the main loop while `view` lives: a screen reader's call is answered
// before what it asked for runs (that may open a modal dialog or a list's loop).
void afterThisCall(QWidget* view, std::function<void()> act) {
  QPointer<QWidget> weak = view;
  QTimer::singleShot(0, view, [weak, act = std::move(act)] {
    if (weak) act();
  });
}

// The parts a control draws itself (a pop-up's items, a segmented control's segments), each read as
// a child of the control with its own name, state and Press.
struct Parts {
  QAccessible::Role role = QAccessible::ListItem;
  std::function<int()> count;
  std::function<QString(int)> name;
  std::function<bool(int)> selected;
  std::function<bool(int)> focused;
  std::function<bool()> shown;  // all the parts at once (a closed list shows none)
  std::function<bool()> enabled;
  std::function<void(int)> press;  // run a turn of the loop after the call
};

// Parts of a control: the control's interface keeps them (and deletes them with itself).
class PartsOwner {
 public:
  virtual ~PartsOwner() {
    for (QAccessible::Id id : ids_) QAccessible::deleteAccessibleInterface(id);
  }
  virtual const Parts& parts() const = 0;
  virtual QWidget* partsWidget() const = 0;

 protected:
  QAccessibleInterface* part(int index) const;
  int indexOfPart(const QAccessibleInterface* child) const {
    for (size_t i = 0; i < ids_.size(); ++i)
      if (ids_[i] && QAccessible::accessibleInterface(ids_[i]) == child) return int(i);
    return -1;
  }

 private:
  mutable std::vector<QAccessible::Id> ids_;
};

class QVAccessiblePart : public QAccessibleInterface, public QAccessibleActionInterface {
 public:
  QVAccessiblePart(QWidget* owner, const PartsOwner* parts, int index) : owner_(owner), parts_(parts), index_(index) {}

  bool isValid() const override { return owner_ && index_ < parts_->parts().count(); }
  QObject* object() const override { return nullptr; }
  QWindow* window() const override { return owner_ ? owner_->window()->windowHandle() : nullptr; }
  QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(owner_.data()); }
  QAccessibleInterface* child(int) const override { return nullptr; }
  int childCount() const override { return 0; }
  int indexOfChild(const QAccessibleInterface*) const override { return -1; }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QString text(QAccessible::Text t) const override {
    return isValid() && t == QAccessible::Name ? parts_->parts().name(index_) : QString();
  }
  void setText(QAccessible::Text, const QString&) override {}
  QRect rect() const override { return {}; }
  QAccessible::Role role() const override { return parts_->parts().role; }
  QAccessible::State state() const override {
    QAccessible::State s;
    const Parts& p = parts_->parts();
    const bool valid = isValid();
    s.selectable = true;
    s.selected = valid && p.selected && p.selected(index_);
    s.focusable = bool(p.focused);
    s.focused = valid && p.focused && p.focused(index_);
    s.invisible = !valid || (p.shown && !p.shown());
    s.disabled = !valid || (p.enabled && !p.enabled());
    return s;
  }
  void* interface_cast(QAccessible::InterfaceType type) override {
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
  }
  QStringList actionNames() const override { return {kPressAction}; }
  void doAction(const QString& name) override {
    if (name != kPressAction || state().disabled) return;
    const PartsOwner* parts = parts_;
    QPointer<QWidget> owner = owner_;
    const int index = index_;
    afterThisCall(owner, [owner, parts, index] {
      // Asked again: the owner's interface (and with it `parts`) goes with the owner.
      const Parts& p = parts->parts();
      if (index < p.count() && (!p.enabled || p.enabled())) p.press(index);
    });
  }
  QStringList keyBindingsForAction(const QString&) const override { return {}; }

 private:
  QPointer<QWidget> owner_;
  const PartsOwner* parts_;
  int index_;
};

QAccessibleInterface* PartsOwner::part(int index) const {
  if (index < 0 || index >= parts().count()) return nullptr;
  if (index >= int(ids_.size())) ids_.resize(size_t(index) + 1, 0);
  if (!ids_[size_t(index)])
    ids_[size_t(index)] = QAccessible::registerAccessibleInterface(new QVAccessiblePart(partsWidget(), this, index));
  return QAccessible::accessibleInterface(ids_[size_t(index)]);
}

// A control that draws its parts: a widget's interface with the parts as its children.
class QVAccessiblePartsView : public QAccessibleWidget, public PartsOwner {
 public:
  QVAccessiblePartsView(QWidget* view, QAccessible::Role role, Parts parts)
      : QAccessibleWidget(view, role), parts_(std::move(parts)) {}

  const Parts& parts() const override { return parts_; }
  QWidget* partsWidget() const override { return widget(); }
  int childCount() const override { return parts_.count(); }
  QAccessibleInterface* child(int index) const override { return part(index); }
  int indexOfChild(const QAccessibleInterface* child) const override { return indexOfPart(child); }
  QAccessibleInterface* childAt(int, int) const override { return nullptr; }
  QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation match) const override {
    auto relations = QAccessibleWidget::relations(match);
    relations.append(labelRelations(widget(), match));
    return relations;
  }

 private:
  Parts parts_;
};

// Whether the pop-up's list is open (asked without making the list, which Qt makes on first use).
bool listShown(const QComboBox* popup) {
  auto* list = popup->findChild<QAbstractItemView*>();
  return list && list->isVisible();
}

// An item chosen as the user chooses it: selected, and the choice sent (a list of Qt's own, in its
// file dialog, acts on `activated` alone).
void chooseAsUser(QComboBox* popup, int index) {
  if (auto* ours = dynamic_cast<QVPopUpButton*>(popup)) {
    ours->chooseItemAtIndex(index);
    return;
  }
  if (index < 0 || index >= popup->count()) return;
  popup->setCurrentIndex(index);
  emit popup->activated(index);
  emit popup->textActivated(popup->itemText(index));
}

Parts popUpParts(QComboBox* popup) {
  return {.role = QAccessible::ListItem,
          .count = [popup] { return popup->count(); },
          .name = [popup](int i) { return popup->itemText(i); },
          .selected = [popup](int i) { return popup->currentIndex() == i; },
          // The keyboard is on the chosen item while the pop-up holds the focus closed (the arrows
          // change it there); open, its list holds the focus.
          .focused = [popup](int i) { return popup->hasFocus() && !listShown(popup) && popup->currentIndex() == i; },
          .shown = [popup] { return listShown(popup); },
          .enabled = [popup] { return popup->isEnabled(); },
          .press =
              [popup](int i) {
                popup->hidePopup();
                chooseAsUser(popup, i);
              }};
}

// Qt's own list (the file dialog's "Files of type") has no key handling of ours, which tells a
// screen reader the item a key chose while the list is closed (QVPopUpButton::keyPressEvent): the
// change of choice is told from here instead, as the reader's focus on the item chosen. Rides on the
// list, once, whatever its interface is made anew.
class ChoiceTeller : public QObject {
 public:
  explicit ChoiceTeller(QComboBox* popup) : QObject(popup) {
    QObject::connect(popup, &QComboBox::currentIndexChanged, this, [popup](int index) {
      if (index >= 0 && popup->hasFocus() && !listShown(popup)) QVAccessibility::focusMoved(popup, index);
    });
  }
};

void tellChoicesOf(QComboBox* popup) {
  if (dynamic_cast<QVPopUpButton*>(popup)) return;
  for (QObject* child : popup->children())
    if (dynamic_cast<ChoiceTeller*>(child)) return;
  new ChoiceTeller(popup);
}

// A pop-up button: a combo box read by its caption (the label relation) with its chosen item as its
// name and value, as the desktop's own; its items are its children, each chosen by Press, so it is
// set without the pointer. Its chosen item is also its text (read only): a screen reader reads a
// combo box's value there when the combo box offers no selection (Qt 6.4's bridge carries none),
// and Orca 43 said nothing for the value otherwise.
class QVAccessiblePopUp : public QVAccessiblePartsView, public QAccessibleTextInterface {
 public:
  explicit QVAccessiblePopUp(QComboBox* popup)
      : QVAccessiblePartsView(popup, QAccessible::ComboBox, popUpParts(popup)) {
    tellChoicesOf(popup);
  }

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QVAccessiblePartsView::interface_cast(type);
  }

  // The text: the chosen item, nothing selected, no caret to move.
  QString text(int startOffset, int endOffset) const override {
    const QString all = popup()->currentText();
    startOffset = std::clamp(startOffset, 0, int(all.size()));
    endOffset = endOffset < 0 ? int(all.size()) : std::clamp(endOffset, startOffset, int(all.size()));
    return all.mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return int(popup()->currentText().size()); }
  void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int) const override { return {}; }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    return {};
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name || t == QAccessible::Value) return popup()->currentText();
    return QAccessibleWidget::text(t);
  }
  QAccessible::State state() const override {
    QAccessible::State s = QAccessibleWidget::state();
    s.expandable = true;
    s.expanded = listShown(popup());
    s.collapsed = !s.expanded;
    return s;
  }
  QStringList actionNames() const override {
    QStringList names{kPressAction, kShowMenuAction};
    if (popup()->focusPolicy() != Qt::NoFocus) names.append(QAccessibleActionInterface::setFocusAction());
    return names;
  }
  void doAction(const QString& name) override {
    if (name == QAccessibleActionInterface::setFocusAction()) {
      if (popup()->isEnabled()) popup()->setFocus(Qt::OtherFocusReason);
      return;
    }
    if ((name != kPressAction && name != kShowMenuAction) || !popup()->isEnabled()) return;
    QComboBox* popup = this->popup();
    afterThisCall(popup, [popup] {
      if (popup->isEnabled() && popup->isVisible()) popup->showPopup();
    });
  }
  QStringList keyBindingsForAction(const QString& name) const override {
    if (name == kPressAction) return {QStringLiteral("Space")};
    return {};
  }

 private:
  QComboBox* popup() const { return static_cast<QComboBox*>(widget()); }
};

// A segmented control: a list of page tabs, one chosen; the keyboard's segment is the focused one.
Parts segmentParts(QVSegmentedControl* control) {
  return {.role = QAccessible::PageTab,
          .count = [control] { return control->segmentCount(); },
          .name = [control](int i) { return QString::fromStdString(control->titles()[size_t(i)]); },
          .selected = [control](int i) { return control->selectedSegment() == i; },
          .focused = [control](int i) { return control->hasFocus() && control->focusedSegment() == i; },
          .shown = [control] { return control->isVisible(); },
          .enabled = [control] { return control->isEnabled(); },
          .press = [control](int i) { control->clickSegment(i); }};
}

// Marks a view whose accessible interface has been made (Qt asks the factories first for every
// object it makes one for): only such a view has an identity a screen reader may have learnt.
constexpr const char* kInterfaceMadeProperty = "qvAccessibleInterfaceMade";

QAccessibleInterface* toolkitInterface(const QString& className, QObject* object) {
  if (!object->property(kInterfaceMadeProperty).toBool()) object->setProperty(kInterfaceMadeProperty, true);
  // Ours, and Qt's own lists (the file dialog's) read the same way; one that takes typing is Qt's. Every
  // one-line field (ours and Qt's own) tells its text as QVAccessibleLineEdit.h says.
  if (className == QLatin1String("QComboBox"))
    if (auto* popup = qobject_cast<QComboBox*>(object); popup && !popup->isEditable())
      return new QVAccessiblePopUp(popup);
  if (className == QLatin1String("QLineEdit"))
    return QVAccessibility::lineEditInterface(qobject_cast<QLineEdit*>(object));
  if (className == QLatin1String("QWidget"))
    if (auto* segments = dynamic_cast<QVSegmentedControl*>(object))
      return new QVAccessiblePartsView(segments, QAccessible::PageTabList, segmentParts(segments));
  // The toolkit's classes have no meta-object of their own: Qt asks for them as plain widgets.
  if (className != QLatin1String("QWidget") || !object->isWidgetType()) return nullptr;
  auto* view = static_cast<QWidget*>(object);
  // A window of a class without a meta-object (the main window) is a window too, not Qt's bare
  // widget's filler: a screen reader said nothing of it but its name.
  if (!dynamic_cast<QVBasicView*>(view) && !descriptionOf(view) && !view->isWindow()) return nullptr;
  return new QVAccessibleView(view);
}

// Gives `view` and every view inside it (not the windows it holds) new accessible identities.
// Returns whether any had one.
bool renewIdentities(QWidget* view) {
  bool renewed = false;
  if (view->property(kInterfaceMadeProperty).toBool()) {
    view->setProperty(kInterfaceMadeProperty, QVariant());
    // Still cached: asking does not make a new one, deleting it makes the next ask make one anew.
    if (QAccessibleInterface* old = QAccessible::queryAccessibleInterface(view))
      QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(old));
    renewed = true;
  }
  for (QObject* child : view->children())
    if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
      renewed = renewIdentities(static_cast<QWidget*>(child)) || renewed;
  return renewed;
}

// A screen reader's client library (libatspi, under Orca) keeps the parent it first read of each
// object, and Qt's AT-SPI bridge never tells it of a new one (it drops ParentChanged). A view moved
// to another superview kept, to the reader, the parent it had: an orphan's (the application, so the
// photo screen's controls sat outside the window), or a container since destroyed, a dead path at
// which Orca's walk up from the focus stopped and it said nothing. So a moved view and everything
// in it get new identities as it moves: to a reader the old objects are gone and new ones stand in
// the new place, told as a new child of it.
class MovedViewWatcher : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() != QEvent::ParentChange || !object->isWidgetType()) return false;
    auto* view = static_cast<QWidget*>(object);
    if (renewIdentities(view) && QAccessible::isActive() && view->parentWidget() &&
        QVAccessibility::reachable(view)) {
      QAccessibleEvent created(view, QAccessible::ObjectCreated);
      QAccessible::updateAccessibility(&created);
    }
    return false;
  }
};

// What Qt tells a screen reader passes here first; the handler installed before this one (none: Qt's
// own way to the reader) takes what is told.
QAccessible::UpdateHandler handlerBefore = nullptr;

// Whether a change is worth telling. Not of a view inside a window that has never been on the
// screen (a dialog or panel still being filled, a pop-up's list never opened): no reader can reach
// it, and it reads the window whole once it shows. Filling the export options' pop-ups before their
// dialog showed told each item chosen, and disabling one told every part of its list, unopened.
// Nor a text selection that changes in a field other than the focus the reader was last told of:
// Qt's line edit drops its selection as the focus leaves it, and selects its text as the focus comes
// (Qt tells the focus after that), so Orca, still on the field before, said "Text unselected" on
// every Tab out of a field, and the next field's text before its name ("2048 selected").
QPointer<QWidget> toldFocus;

// The views changeQuietly holds back.
std::vector<QObject*> quietViews;

bool worthTelling(const QAccessibleEvent* event) {
  QObject* object = event->object();
  if (!object || !object->isWidgetType() || event->type() == QAccessible::ObjectDestroyed) return true;
  for (QObject* on = object; on && !quietViews.empty(); on = on->parent())
    if (std::find(quietViews.begin(), quietViews.end(), on) != quietViews.end()) return false;
  const auto* view = static_cast<const QWidget*>(object);
  if (!QVAccessibility::reachable(view)) return false;
  return event->type() != QAccessible::TextSelectionChanged ||
         (view->hasFocus() && toldFocus == QApplication::focusWidget());
}

void tellReaders(QAccessibleEvent* event) {
  if (!worthTelling(event)) return;
  if (event->type() == QAccessible::Focus && event->object() && event->object()->isWidgetType())
    toldFocus = static_cast<QWidget*>(event->object());
  if (handlerBefore) {
    handlerBefore(event);
    return;
  }
  // A table's change of model has brought its interface up to date before this call, and goes no
  // further (the AT-SPI bridge sends nothing for it): passed through Qt again it would be applied twice.
  if (event->type() == QAccessible::TableModelChanged) return;
  // Qt's own way to the reader, which it takes only without a handler (the one installed is put back).
  const QAccessible::UpdateHandler installed = QAccessible::installUpdateHandler(nullptr);
  QAccessible::updateAccessibility(event);
  QAccessible::installUpdateHandler(installed);
}

}  // namespace

void QVAccessibility::install() {
  static const bool installed = [] {
    QAccessible::installFactory(toolkitInterface);
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(new MovedViewWatcher(app));
    return true;
  }();
  (void)installed;
  // The filter of what is told goes over the handler installed now (again, if one went over it since).
  if (const QAccessible::UpdateHandler was = QAccessible::installUpdateHandler(tellReaders); was != tellReaders)
    handlerBefore = was;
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

void QVAccessibility::changeQuietly(QWidget* view, const std::function<void()>& change) {
  if (!view) {
    change();
    return;
  }
  auto nameOf = [](QWidget* of) {
    QAccessibleInterface* read = QAccessible::isActive() ? QAccessible::queryAccessibleInterface(of) : nullptr;
    return read ? read->text(QAccessible::Name) : QString();
  };
  const QString before = nameOf(view);
  QPointer<QWidget> held = view;
  quietViews.push_back(view);
  change();
  quietViews.erase(std::find(quietViews.begin(), quietViews.end(), static_cast<QObject*>(view)));
  if (held && nameOf(held) != before) nameChanged(held);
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

void QVAccessibility::focusMoved(QWidget* row, int part) {
  if (!row || !QAccessible::isActive()) return;
  QAccessibleEvent event(row, QAccessible::Focus);
  if (part >= 0) event.setChild(part);
  QAccessible::updateAccessibility(&event);
}

void QVAccessibility::tellFocusedPart() {
  if (!QAccessible::isActive()) return;
  QWidget* focus = QApplication::focusWidget();
  if (!focus || !focus->isActiveWindow() || !focus->isVisible()) return;
  // A focus given before its window was on the screen was held back with everything else of that
  // window, and Qt does not tell it again as the window takes the focus: told now, once. A reader
  // opening Install Plug-ins heard only the window's name, not the Install button it was on.
  if (focus != toldFocus && QVAccessibility::reachable(focus)) {
    QAccessibleEvent told(focus, QAccessible::Focus);
    QAccessible::updateAccessibility(&told);
  }
  if (auto* control = dynamic_cast<QVSegmentedControl*>(focus)) {
    if (control->focusedSegment() >= 0) focusMoved(control, control->focusedSegment());
    return;
  }
  auto* view = dynamic_cast<QAbstractItemView*>(focus);
  const QModelIndex current = view ? view->currentIndex() : QModelIndex();
  if (!current.isValid()) return;
  // The item as Qt's own interface for the view has it (the same object a screen reader already
  // knows from the view's children and Qt's own events).
  QAccessibleInterface* viewInterface = QAccessible::queryAccessibleInterface(view);
  QAccessibleTableInterface* table = viewInterface ? viewInterface->tableInterface() : nullptr;
  QAccessibleInterface* item = table ? table->cellAt(current.row(), current.column()) : nullptr;
  if (!item) return;
  QAccessibleEvent event(item, QAccessible::Focus);
  QAccessible::updateAccessibility(&event);
}

void QVAccessibility::label(QWidget* control, QWidget* caption, const QString& spoken) {
  if (!control || !caption) return;
  for (QWidget* on : {control, caption}) {
    for (QObject* child : on->children())
      if (auto* old = dynamic_cast<AccessibleLabelLink*>(child)) delete old;
    new AccessibleLabelLink(on, caption, control, spoken);
  }
}
