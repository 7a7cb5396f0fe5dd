#include "QVAppKit/QVAccessibility.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QAccessibleInterface>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "QVAppKit/QVAbstractButton.h"
#include "QVAppKit/QVAnimationDriver.h"
#include "QVAppKit/QVImageView.h"
#include "QVAppKit/QVLabel.h"
#include "QVAppKit/QVLocalEventMonitor.h"
#include "QVAppKit/QVPopUpButton.h"
#include "QVAppKit/QVProgressView.h"
#include "QVAppKit/QVSegmentedControl.h"
#include "QVAppKit/QVSliderView.h"
#include "QVAppKit/QVSpringButton.h"
#include "QVAppKit/QVSpringMenu.h"
#include "QVAppKit/QVTextField.h"
#include "QVAppKit/QVWindowButton.h"

namespace {

class AccessibleMenu : public QVSpringMenu {
 public:
  using QVSpringMenu::QVSpringMenu;
  CGSize contentSizeForState(bool expanded) override { return expanded ? CGSizeMake(300, 44) : CGSizeMake(44, 44); }
};

class Accessibility : public ::testing::Test {
 protected:
  void SetUp() override {
    QVAccessibility::install();
    QVAnimationDriver::shared().useManualClock();
    window.reset(QVMake<QVView>(CGRectMake(0, 0, 600, 300)));
  }
  void TearDown() override { QVAnimationDriver::shared().cancelAll(); }

  template <class T>
  T* add(T* view) {
    window->addSubview(view);
    return view;
  }
  static QAccessibleInterface* of(QWidget* view) { return QAccessible::queryAccessibleInterface(view); }
  // Runs an action as a screen reader does and lets the main loop deliver it.
  static void act(QWidget* view, const QString& name) {
    of(view)->actionInterface()->doAction(name);
    QApplication::processEvents();
  }

  std::unique_ptr<QVView> window;
  QObject target;
};

// Each control of the toolkit reads as what it is, by its visible title or its short name, and
// offers Press where a click does something; plain containers stay fillers.
TEST_F(Accessibility, TheToolkitsControlsReadAsTheirRoleAndName) {
  auto* text = add(QVMake<QVButton>(CGRectMake(10, 10, 160, 30)));
  text->setTitle("OPEN SAMPLE IMAGE");
  auto* spring = add(QVMake<QVSpringButton>(CGRectMake(10, 50, 100, 30)));
  spring->setTitle("IMPORT");
  auto* close = add(QVWindowButton::windowButtonWithSize(CGSizeMake(14, 14), std::nullopt));
  close->setAccessibleName("Close");
  auto* menu = add(QVMake<AccessibleMenu>(CGRectMake(300, 10, 44, 44)));
  menu->setAccessibleName("Strength");
  auto* label = add(QVMake<QVLabel>(CGRectMake(10, 90, 200, 20)));
  label->setTitle("Drag & drop photos here");
  auto* image = add(QVMake<QVImageView>(CGRectMake(10, 120, 50, 50)));
  auto* slider = add(QVMake<QVSliderView>(CGRectMake(10, 180, 200, 28)));
  slider->setAccessibleName("QUALITY");
  auto* progress = add(QVMake<QVProgressView>(CGRectMake(10, 220, 200, 10)));
  auto* plain = add(QVMake<QVView>(CGRectMake(400, 100, 50, 50)));

  struct Case {
    QWidget* view;
    QAccessible::Role role;
    QString name;
    bool press;
    bool value;
  } cases[] = {
      {text, QAccessible::Button, "OPEN SAMPLE IMAGE", true, false},
      {spring, QAccessible::Button, "IMPORT", true, false},
      {close, QAccessible::Button, "Close", true, false},
      {menu, QAccessible::Button, "Strength", true, false},
      {label, QAccessible::StaticText, "Drag & drop photos here", false, false},
      {image, QAccessible::Graphic, "", false, false},
      {slider, QAccessible::Slider, "QUALITY", false, true},
      {progress, QAccessible::ProgressBar, "", false, false},  // nothing a user sets: no Increase or Decrease
      {plain, QAccessible::Client, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name.toStdString() + " " + typeid(*c.view).name());
    QAccessibleInterface* iface = of(c.view);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), c.role);
    EXPECT_EQ(iface->text(QAccessible::Name), c.name);
    EXPECT_EQ(iface->actionInterface() &&
                  iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()),
              c.press);
    EXPECT_EQ(iface->valueInterface() != nullptr, c.value);
  }
  EXPECT_TRUE(of(menu)->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
  // A button reads as one thing: the spring button's own title label is no child of it.
  EXPECT_EQ(of(spring)->childCount(), 0);
  // The window's children are the controls, in order.
  EXPECT_EQ(of(window.get())->indexOfChild(of(slider)), 6);
}

// Press does what a click does, on a later turn of the main loop, and nothing while the control is
// disabled or hidden; a title changed later is the name read.
TEST_F(Accessibility, PressDoesWhatAClickDoesAndNothingWhileDisabled) {
  auto* text = add(QVMake<QVButton>(CGRectMake(10, 10, 160, 30)));
  auto* spring = add(QVMake<QVSpringButton>(CGRectMake(10, 50, 100, 30)));
  auto* close = add(QVWindowButton::windowButtonWithSize(CGSizeMake(14, 14), std::nullopt));
  auto* menu = add(QVMake<AccessibleMenu>(CGRectMake(300, 10, 44, 44)));
  int textClicks = 0, springClicks = 0, closeClicks = 0;
  text->setTarget(&target);
  text->setAction([&](QObject*, QVAbstractButton*) { ++textClicks; });
  spring->setTarget(&target);
  spring->setAction([&](QObject*, QVTitledButton*) { ++springClicks; });
  close->setAction([&](QWidget*, QVWindowButton*) { ++closeClicks; });
  window->show();
  const QString press = QAccessibleActionInterface::pressAction();

  of(text)->actionInterface()->doAction(press);
  EXPECT_EQ(textClicks, 0) << "the screen reader's call is answered before the action runs";
  QApplication::processEvents();
  EXPECT_EQ(textClicks, 1);
  act(spring, press);
  QApplication::processEvents();  // a spring button sends its action a turn later still, as after a click
  EXPECT_EQ(springClicks, 1);
  act(close, press);
  EXPECT_EQ(closeClicks, 1);
  act(menu, QAccessibleActionInterface::showMenuAction());
  QVAnimationDriver::shared().advance(3);
  EXPECT_TRUE(menu->expanded());
  EXPECT_TRUE(of(menu)->state().expanded);
  act(menu, QAccessibleActionInterface::showMenuAction());
  QVAnimationDriver::shared().advance(3);
  EXPECT_TRUE(menu->expanded()) << "ShowMenu leaves an open menu open";
  act(menu, press);
  QVAnimationDriver::shared().advance(3);
  EXPECT_FALSE(menu->expanded()) << "Press closes it as a click does";

  text->setEnabled(false);
  EXPECT_TRUE(of(text)->state().disabled);
  act(text, press);
  EXPECT_EQ(textClicks, 1);
  spring->hide();
  act(spring, press);
  QApplication::processEvents();
  EXPECT_EQ(springClicks, 1);
  // Inside a view faded out (a closed menu's rows): not showing, and no press reaches it.
  auto* faded = add(QVMake<QVView>(CGRectMake(200, 100, 200, 100)));
  auto* inside = QVMake<QVButton>(CGRectMake(10, 10, 100, 30));
  faded->addSubview(inside);
  int insideClicks = 0;
  inside->setTarget(&target);
  inside->setAction([&](QObject*, QVAbstractButton*) { ++insideClicks; });
  faded->setAlpha(0);
  EXPECT_TRUE(of(inside)->state().invisible);
  act(inside, press);
  EXPECT_EQ(insideClicks, 0);
  faded->setAlpha(1);
  EXPECT_FALSE(of(inside)->state().invisible);
  // Inside a view that takes no input (a row of controls while the photo is enhanced): disabled.
  faded->setUserInteractionEnabled(false);
  EXPECT_TRUE(of(inside)->state().disabled);
  act(inside, press);
  EXPECT_EQ(insideClicks, 0);
  faded->setUserInteractionEnabled(true);
  EXPECT_FALSE(of(inside)->state().disabled);
  act(inside, press);
  EXPECT_EQ(insideClicks, 1);

  // The application's press monitors see the press as a click's, on the control, and may take it.
  std::vector<bool> outside;
  bool consume = true;
  QVLocalEventMonitor monitor(QVLocalEventMonitor::LeftMouseDown, [&](QEvent* event) {
    outside.push_back(QVLocalEventMonitor::isOutsideView(*static_cast<QMouseEvent*>(event), close));
    return consume;
  });
  act(close, press);
  EXPECT_EQ(closeClicks, 1) << "a press a monitor took goes no further";
  consume = false;
  act(close, press);
  EXPECT_EQ(closeClicks, 2);
  EXPECT_EQ(outside, (std::vector<bool>{false, false}));
  monitor.remove();

  text->setTitle("EXPORT 3 PHOTOS");
  EXPECT_EQ(of(text)->text(QAccessible::Name), "EXPORT 3 PHOTOS");
}

// A spring menu reads as the state it is going to: closed at once when it starts closing (Escape, a
// choice), though its spring still runs (busy meanwhile: a press is refused then, as a click is),
// and open at once when it starts opening. (That the change is told then, and the focus given back
// to a menu closing with the keyboard on it, is heard in the Orca walk: Qt's offscreen platform has
// no screen reader to tell.)
// A menu that also tells of work of its own (the strength slider while its blend runs) stays busy
// while its spring runs whatever that work is: EXPORT beside it refuses a press until the spring ends.
TEST_F(Accessibility, ASpringMenuReadsAsTheStateItIsGoingTo) {
  for (const int described : {0, 1, 2}) {  // no work told; work told, none under way; work under way
  SCOPED_TRACE(testing::Message() << "described " << described);
  auto* menu = add(QVMake<AccessibleMenu>(CGRectMake(300, 10, 44, 44)));
  const bool working = described == 2;
  if (described) QVAccessibility::describe(menu, {.busy = [working] { return working; }});
  window->show();
  struct Step {
    const char* what;
    bool expanded;  // the menu's own state
    bool animating;
    bool read;  // what a screen reader reads
  };
  std::vector<Step> seen;
  auto look = [&](const char* what) {
    seen.push_back({what, menu->expanded(), menu->animating(), of(menu)->state().expanded});
    EXPECT_NE(of(menu)->state().expanded, of(menu)->state().collapsed) << what;
    EXPECT_EQ(of(menu)->state().busy, menu->animating() || working) << what << ": busy while its spring runs";
  };
  look("at rest, closed");
  menu->switchExpanded();
  look("opening");
  QVAnimationDriver::shared().advance(3);
  look("open");
  menu->switchExpanded();
  look("closing");
  QVAnimationDriver::shared().advance(3);
  look("closed");
  const Step expected[] = {{"at rest, closed", false, false, false},
                           {"opening", false, true, true},
                           {"open", true, false, true},
                           {"closing", true, true, false},
                           {"closed", false, false, false}};
  ASSERT_EQ(seen.size(), std::size(expected));
  for (size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(expected[i].what);
    EXPECT_EQ(seen[i].expanded, expected[i].expanded);
    EXPECT_EQ(seen[i].animating, expected[i].animating);
    EXPECT_EQ(seen[i].read, expected[i].read);
  }
  menu->hide();
  }
}

// A slider's value, range and step; a value set by a screen reader moves it as a key does (both
// blocks told once), and not while it takes no input. A progress bar tells how far it is.
TEST_F(Accessibility, ASliderValueSetThroughAccessibilityMovesItAsAKeyWould) {
  auto* slider = add(QVMake<QVSliderView>(CGRectMake(10, 10, 300, 28)));
  slider->setMinimumValue(0);
  slider->setMaximumValue(100);
  slider->setDefaultValue(100);
  slider->setKeyboardSteps(1, 10);
  slider->load();
  std::vector<double> changes;
  int ends = 0;
  slider->setSliderDidChangeValueBlock([&](double v) { changes.push_back(v); });
  slider->setSliderDidEndChangingValueBlock([&] { ++ends; });
  QAccessibleValueInterface* value = of(slider)->valueInterface();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->currentValue().toDouble(), 100);
  EXPECT_EQ(value->minimumValue().toDouble(), 0);
  EXPECT_EQ(value->maximumValue().toDouble(), 100);
  EXPECT_EQ(value->minimumStepSize().toDouble(), 1);

  value->setCurrentValue(40);
  EXPECT_EQ(slider->value(), 40);
  EXPECT_EQ(changes, std::vector<double>{40});
  EXPECT_EQ(ends, 1);
  value->setCurrentValue(250);
  EXPECT_EQ(slider->value(), 100) << "clamped to the range";

  slider->setUserInteractionEnabled(false);
  EXPECT_TRUE(of(slider)->state().disabled);
  value->setCurrentValue(10);
  EXPECT_EQ(slider->value(), 100);
  EXPECT_EQ(ends, 2);

  auto* progress = add(QVMake<QVProgressView>(CGRectMake(10, 50, 300, 10)));
  progress->setPartsCount(4);
  progress->setCurrentPart(3);
  EXPECT_EQ(of(progress)->valueInterface(), nullptr);
  EXPECT_EQ(of(progress)->text(QAccessible::Description), "75%");
  EXPECT_FALSE(of(progress)->state().busy);
  progress->startAnimation();
  EXPECT_TRUE(of(progress)->state().busy) << "the export under way";
  progress->stopAnimation();
}

// A view whose class does not say what it is (a row the application draws) reads as its owner
// describes it: role, a name that follows the view, Press, and its selected and busy states.
TEST_F(Accessibility, ADescribedViewReadsAsItsOwnerSays) {
  auto* row = add(QVMake<QVView>(CGRectMake(10, 10, 250, 44)));
  std::string title = "SAVE TO DISK";
  bool selected = false, busy = true;
  int chosen = 0;
  QVAccessibility::describe(row, {.role = QAccessible::MenuItem,
                                  .name = [&] { return title; },
                                  .press = [&] { ++chosen; },
                                  .selected = [&] { return selected; },
                                  .busy = [&] { return busy; }});
  window->show();
  QAccessibleInterface* iface = of(row);
  EXPECT_EQ(iface->role(), QAccessible::MenuItem);
  EXPECT_EQ(iface->text(QAccessible::Name), "SAVE TO DISK");
  title = "EMAIL";
  EXPECT_EQ(iface->text(QAccessible::Name), "EMAIL");
  EXPECT_FALSE(iface->state().selected);
  EXPECT_TRUE(iface->state().busy);
  selected = true;
  busy = false;
  EXPECT_TRUE(iface->state().selected);
  EXPECT_FALSE(iface->state().busy);
  act(row, QAccessibleActionInterface::pressAction());
  EXPECT_EQ(chosen, 1);
}

// A view made without a superview is a window only to Qt: asked then, it must not read as one
// (a screen reader that met it then kept an inactive "frame" round the controls later put in it,
// and said nothing of them). It reads as what it is once inside a window, and a real window does.
TEST_F(Accessibility, AViewMadeAloneIsNoWindowAndReadsAsItsClassOnceInside) {
  std::unique_ptr<QVView> alone(QVMake<QVView>(CGRectMake(0, 0, 200, 100)));
  auto* button = QVMake<QVButton>(CGRectMake(10, 10, 100, 30));
  button->setTitle("EXPORT");
  alone->addSubview(button);
  ASSERT_TRUE(alone->isWindow());
  EXPECT_EQ(of(alone.get())->role(), QAccessible::Client);
  EXPECT_EQ(of(button)->role(), QAccessible::Button);
  window->addSubview(alone.release());
  auto* inside = window->subviews().back();
  EXPECT_EQ(of(inside)->role(), QAccessible::Client);
  EXPECT_EQ(of(inside)->parent()->object(), window.get());
  window->show();
  EXPECT_EQ(of(window.get())->role(), QAccessible::Window);
  // A window of a class without a meta-object of its own that is no toolkit view (the main window)
  // is a window once on the screen, not a filler.
  QWidget plain;
  plain.resize(100, 100);
  EXPECT_EQ(of(&plain)->role(), QAccessible::Client);
  plain.show();
  EXPECT_EQ(of(&plain)->role(), QAccessible::Window);
}

// What a view says of itself is told to a screen reader only once the view is inside a window on
// the screen: a view still being built is nothing to it yet (it reads the view whole once shown),
// and telling it early made it learn the view as a window of its own.
TEST_F(Accessibility, ChangesAreToldOnlyOfViewsInsideAWindowOnTheScreen) {
  std::unique_ptr<QVView> alone(QVMake<QVView>(CGRectMake(0, 0, 200, 100)));
  auto* label = QVMake<QVLabel>(CGRectMake(0, 0, 100, 20));
  alone->addSubview(label);
  auto* inside = add(QVMake<QVLabel>(CGRectMake(10, 10, 100, 20)));
  struct Case {
    const char* what;
    const QWidget* view;
    bool reachable;
  };
  const Case before[] = {{"a view alone", alone.get(), false},
                         {"a view inside one alone", label, false},
                         {"a view in a window never shown", inside, false},
                         {"nothing", nullptr, false}};
  for (const Case& c : before) EXPECT_EQ(QVAccessibility::reachable(c.view), c.reachable) << c.what;
  window->show();
  auto* moved = alone.release();
  window->addSubview(moved);
  const Case after[] = {{"a view in the window shown", inside, true},
                        {"a view moved into it", moved, true},
                        {"a view inside that one", label, true},
                        {"the window itself", window.get(), true}};
  for (const Case& c : after) EXPECT_EQ(QVAccessibility::reachable(c.view), c.reachable) << c.what;
  label->hide();
  EXPECT_TRUE(QVAccessibility::reachable(label)) << "hidden in the window: a reader may have read it before";
  moved->removeFromSuperview();
  EXPECT_FALSE(QVAccessibility::reachable(label)) << "out of the window again";
  delete moved;
}

// What the filter over Qt's updates (QVAccessibility::install) passes on to the handler under it,
// a recorder here. Qt calls the handler only while a screen reader listens, which none does in the
// tests: `tell` hands an event to the handler installed, as Qt does then.
struct ToldEvents {
  static std::vector<std::pair<QAccessible::Event, QObject*>>& told() {
    static std::vector<std::pair<QAccessible::Event, QObject*>> events;
    return events;
  }
  static void record(QAccessibleEvent* event) { told().push_back({event->type(), event->object()}); }
  // Whether the event went through.
  static bool tell(QAccessibleEvent&& event) {
    told().clear();
    const QAccessible::UpdateHandler installed = QAccessible::installUpdateHandler(nullptr);
    QAccessible::installUpdateHandler(installed);
    installed(&event);
    return told().size() == 1 && told().front() == std::pair{event.type(), event.object()};
  }
  ToldEvents() {
    QAccessible::installUpdateHandler(record);
    QVAccessibility::install();
  }
  ~ToldEvents() {
    QAccessible::installUpdateHandler(nullptr);
    QVAccessibility::install();
  }
};

// Nothing is told of the views of a dialog being filled before it shows (a reader reads it whole once
// it does), nor of the parts of a pop-up's list never opened: filling the export options' pop-ups
// before their dialog showed told each choice, and disabling one told every part of its list.
TEST_F(Accessibility, NothingIsToldOfViewsInAWindowNeverShown) {
  ToldEvents events;
  QDialog dialog;
  dialog.resize(300, 200);
  auto* popup = new QVPopUpButton();  // built alone, as the options view is, then put in the dialog
  popup->setTitles({"8 BITS", "16 BITS"});
  auto* list = new QComboBox(&dialog);
  list->addItems({"JPEG (*.jpg)", "All Files (*)"});
  QWidget* listPart = list->view()->viewport();  // a part of its list, which Qt makes as a window
  QAccessible::State disabled;
  disabled.disabled = true;
  struct Case {
    const char* what;
    QWidget* view;
    bool toldBeforeShown;
    bool toldOnceShown;
  } cases[] = {{"a pop-up being filled alone", popup, false, true},
               {"Qt's list in the dialog", list, false, true},
               {"a part of a list never opened", listPart, false, false},
               {"the dialog", &dialog, false, true}};
  for (const Case& c : cases) {
    EXPECT_EQ(ToldEvents::tell(QAccessibleValueChangeEvent(c.view, 1)), c.toldBeforeShown) << c.what;
    EXPECT_EQ(ToldEvents::tell(QAccessibleStateChangeEvent(c.view, disabled)), c.toldBeforeShown) << c.what;
  }
  popup->setParent(&dialog);
  dialog.show();
  for (const Case& c : cases) {
    EXPECT_EQ(ToldEvents::tell(QAccessibleValueChangeEvent(c.view, 1)), c.toldOnceShown) << c.what;
    EXPECT_EQ(ToldEvents::tell(QAccessibleStateChangeEvent(c.view, disabled)), c.toldOnceShown) << c.what;
  }
  // Hidden again, it is still told of: a reader may have read it, and must not keep what it read.
  dialog.hide();
  EXPECT_TRUE(ToldEvents::tell(QAccessibleValueChangeEvent(list, 0)));
  // What is not a view goes through as it is (an item of a list: its interface only).
  EXPECT_TRUE(
      ToldEvents::tell(QAccessibleEvent(QAccessible::queryAccessibleInterface(popup)->child(0), QAccessible::Focus)));
}

// Qt's line edit drops its selection as the focus leaves it, and selects its text as the focus comes,
// before Qt tells the focus: told, Orca (still on the field before) said "Text unselected" on every Tab
// out of Save As's name field, and the next field's text before its name. A selection in the field
// whose focus the reader was told (the user's) is told.
TEST_F(Accessibility, ASelectionIsToldOfTheFocusToldOnly) {
  ToldEvents events;
  QDialog dialog;
  auto* field = new QLineEdit(QStringLiteral("mountain-path.jpeg"), &dialog);
  auto* next = new QLineEdit(QStringLiteral("2048"), &dialog);
  next->move(0, 40);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  field->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(field->hasFocus());
  EXPECT_TRUE(ToldEvents::tell(QAccessibleEvent(field, QAccessible::Focus)));
  EXPECT_TRUE(ToldEvents::tell(QAccessibleTextSelectionEvent(field, 0, 13)));
  EXPECT_TRUE(ToldEvents::tell(QAccessibleTextCursorEvent(field, 13)));
  // Tab: the focus is on the next field, which selects its text before the reader hears of it.
  next->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(next->hasFocus());
  EXPECT_FALSE(ToldEvents::tell(QAccessibleTextSelectionEvent(field, 0, 0))) << "the field the focus left";
  EXPECT_FALSE(ToldEvents::tell(QAccessibleTextSelectionEvent(next, 0, 4))) << "its focus not told yet";
  EXPECT_TRUE(ToldEvents::tell(QAccessibleEvent(next, QAccessible::Focus)));
  EXPECT_TRUE(ToldEvents::tell(QAccessibleTextSelectionEvent(next, 0, 2))) << "selected in the field with the focus";
}

// A screen reader's client keeps the parent it first read of each object (Qt's bridge never tells it
// of a new one). It may learn a view while the view is built alone (Qt tells of a name set on it) or
// while it sits in a container it later leaves; once the view has moved, the reader's walk up from
// it must still reach the window through living objects, each listed by its parent.
class CachingReader {
 public:
  // What the reader reads as it is told of `view`: the chain up from it, each parent kept.
  void learn(QWidget* view) {
    for (QAccessible::Id id = idOf(view); id && id != application();) id = parentOf(id);
  }
  // The chain up from `view` as the reader has it: fails at a dead object, at one not listed by
  // its parent, or where it reaches the application without passing `window`.
  ::testing::AssertionResult reachesWindow(QWidget* view, QWidget* window) {
    const QAccessible::Id target = idOf(window);
    bool passed = false;
    for (QAccessible::Id id = idOf(view); id != application();) {
      QAccessibleInterface* object = QAccessible::accessibleInterface(id);
      if (!object) return ::testing::AssertionFailure() << "a dead object on the way up (" << id << ")";
      passed = passed || id == target;
      const QAccessible::Id parent = parentOf(id);
      QAccessibleInterface* up = QAccessible::accessibleInterface(parent);
      if (!up) return ::testing::AssertionFailure() << "the parent kept is dead (" << parent << ")";
      if (up->indexOfChild(object) < 0) return ::testing::AssertionFailure() << "not listed by the parent kept";
      id = parent;
    }
    if (!passed) return ::testing::AssertionFailure() << "reached the application outside the window";
    return ::testing::AssertionSuccess();
  }

 private:
  static QAccessible::Id idOf(QWidget* view) { return QAccessible::uniqueId(QAccessible::queryAccessibleInterface(view)); }
  static QAccessible::Id application() { return QAccessible::uniqueId(QAccessible::queryAccessibleInterface(qApp)); }
  QAccessible::Id parentOf(QAccessible::Id id) {
    if (auto kept = parents_.find(id); kept != parents_.end()) return kept->second;
    QAccessibleInterface* parent = QAccessible::accessibleInterface(id)->parent();
    return parents_[id] = parent ? QAccessible::uniqueId(parent) : 0;
  }
  std::map<QAccessible::Id, QAccessible::Id> parents_;
};

TEST_F(Accessibility, AReaderThatKeepsParentsStillReachesTheWindowFromAViewThatMoved) {
  // The photo screen's controls built alone, then moved into the window.
  std::unique_ptr<QVView> alone(QVMake<QVView>(CGRectMake(0, 0, 200, 100)));
  auto* button = QVMake<QVButton>(CGRectMake(10, 10, 100, 30));
  button->setTitle("EXPORT");
  alone->addSubview(button);
  // The photo in a container on one screen, moved into the next one's as the first is torn down.
  auto* oldBox = add(QVMake<QVView>(CGRectMake(0, 0, 300, 300)));
  auto* photoBox = QVMake<QVView>(CGRectMake(0, 0, 200, 200));
  oldBox->addSubview(photoBox);
  auto* photo = QVMake<QVImageView>(CGRectMake(0, 0, 100, 100));
  photo->setAccessibleName("forest-creek.jpg");
  photoBox->addSubview(photo);
  auto* newBox = add(QVMake<QVView>(CGRectMake(300, 0, 300, 300)));
  window->show();

  CachingReader reader;
  reader.learn(button);
  reader.learn(photo);
  const QAccessible::Id learntPhotoId = QAccessible::uniqueId(of(photo));

  window->addSubview(alone.release());
  newBox->addSubview(photoBox);
  delete oldBox;

  EXPECT_TRUE(reader.reachesWindow(button, window.get())) << "a control built alone";
  EXPECT_TRUE(reader.reachesWindow(photo, window.get())) << "the photo, its container moved";
  // What the reader held of the photo is gone (it hears of the new one), not a living object whose
  // parent it keeps wrong; the new one reads as the photo did.
  EXPECT_EQ(QAccessible::accessibleInterface(learntPhotoId), nullptr);
  EXPECT_EQ(of(photo)->text(QAccessible::Name), "forest-creek.jpg");
  EXPECT_EQ(of(photo)->role(), QAccessible::Graphic);
  // A view no reader had asked for moves as it is: it has nothing to renew.
  auto* unseen = add(QVMake<QVView>(CGRectMake(0, 0, 10, 10)));
  newBox->addSubview(unseen);
  EXPECT_TRUE(reader.reachesWindow(unseen, window.get()));
}

// A control the application draws (the compare's split line) described with a value reads as a
// slider with its value and range; a value set reaches its owner clamped to the range, and only
// while the pointer could reach it.
TEST_F(Accessibility, ADescribedValueReadsAndSetsWithinItsRange) {
  auto* line = add(QVMake<QVView>(CGRectMake(100, 0, 28, 300)));
  double value = 33;
  std::vector<double> asked;
  QVAccessibility::describe(line, {.role = QAccessible::Slider,
                                   .name = [] { return std::string("Before and after"); },
                                   .description = [] { return std::string("the line"); },
                                   .value = [&] { return value; },
                                   .setValue = [&](double v) { asked.push_back(v); }});
  QAccessibleInterface* iface = of(line);
  EXPECT_EQ(iface->role(), QAccessible::Slider);
  EXPECT_EQ(iface->text(QAccessible::Description), "the line");
  ASSERT_TRUE(iface->valueInterface());
  EXPECT_EQ(iface->valueInterface()->currentValue().toDouble(), 33);
  EXPECT_EQ(iface->text(QAccessible::Value), "33");
  EXPECT_EQ(iface->valueInterface()->minimumValue().toDouble(), 0);
  EXPECT_EQ(iface->valueInterface()->maximumValue().toDouble(), 100);
  EXPECT_EQ(iface->valueInterface()->minimumStepSize().toDouble(), 1);
  iface->valueInterface()->setCurrentValue(40);
  EXPECT_TRUE(asked.empty()) << "not shown: the pointer could not reach it";
  window->show();
  iface->valueInterface()->setCurrentValue(40);
  iface->valueInterface()->setCurrentValue(140);
  iface->valueInterface()->setCurrentValue(-5);
  EXPECT_EQ(asked, (std::vector<double>{40, 100, 0}));
  // A plain view offers no value.
  EXPECT_EQ(of(add(QVMake<QVView>(CGRectMake(0, 0, 10, 10))))->valueInterface(), nullptr);
}

// A pop-up reads as a combo box labelled by its caption (spoken as words), its chosen item as its
// name and value; its items are its children, and Press on one chooses it as the user does. The
// caption reads as the label of the pop-up, both ways.
TEST_F(Accessibility, APopUpIsLabelledByItsCaptionAndSetThroughItsItems) {
  auto* caption = add(QVMake<QVLabel>(CGRectMake(10, 10, 100, 28)));
  caption->setTitle("FILE TYPE");
  auto* popup = new QVPopUpButton(window.get());
  popup->setGeometry(120, 10, 150, 28);
  popup->setTitles({"JPEG", "PNG", "TIFF"});
  std::vector<int> chosen;
  popup->setAction([&](QVPopUpButton* p) { chosen.push_back(p->indexOfSelectedItem()); });
  QVAccessibility::label(popup, caption, "File type");
  window->show();

  QAccessibleInterface* combo = of(popup);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->role(), QAccessible::ComboBox);
  EXPECT_EQ(combo->text(QAccessible::Name), "JPEG");
  EXPECT_EQ(combo->text(QAccessible::Value), "JPEG");
  // Its chosen item is its text too, read only: where a screen reader reads a combo box's value.
  QAccessibleTextInterface* shown = combo->textInterface();
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->text(0, shown->characterCount()), "JPEG");
  EXPECT_EQ(shown->text(1, 3), "PE");
  EXPECT_EQ(shown->text(2, 99), "EG");
  EXPECT_EQ(shown->selectionCount(), 0);
  EXPECT_EQ(combo->editableTextInterface(), nullptr);
  const auto labels = combo->relations(QAccessible::Label);
  ASSERT_EQ(labels.size(), 1);
  EXPECT_EQ(labels.front().first->object(), caption);
  EXPECT_EQ(labels.front().first->text(QAccessible::Name), "File type");
  const auto labelled = of(caption)->relations(QAccessible::Labelled);
  ASSERT_EQ(labelled.size(), 1);
  EXPECT_EQ(labelled.front().first->object(), popup);
  EXPECT_TRUE(combo->state().expandable);
  EXPECT_FALSE(combo->state().expanded);
  const QStringList actions = combo->actionInterface()->actionNames();
  for (const QString& action : {QAccessibleActionInterface::pressAction(), QAccessibleActionInterface::showMenuAction(),
                                QAccessibleActionInterface::setFocusAction()})
    EXPECT_TRUE(actions.contains(action)) << action.toStdString();

  ASSERT_EQ(combo->childCount(), 3);
  QAccessibleInterface* png = combo->child(1);
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->role(), QAccessible::ListItem);
  EXPECT_EQ(png->text(QAccessible::Name), "PNG");
  EXPECT_EQ(png->parent(), combo);
  EXPECT_EQ(combo->indexOfChild(png), 1);
  EXPECT_TRUE(combo->child(0)->state().selected);
  EXPECT_FALSE(png->state().selected);
  png->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(chosen.empty()) << "the screen reader's call is answered first";
  QApplication::processEvents();
  EXPECT_EQ(chosen, std::vector<int>{1});
  EXPECT_EQ(combo->text(QAccessible::Name), "PNG");
  EXPECT_EQ(shown->text(0, shown->characterCount()), "PNG");
  EXPECT_TRUE(png->state().selected);
  popup->clearFocus();
  EXPECT_FALSE(png->state().focused) << "the keyboard is elsewhere";
  // Held by the keyboard with its list closed, the keyboard is on the chosen item; an arrow chooses
  // the next one, as the user's choice, and the keyboard is on that one.
  QApplication::setActiveWindow(window.get());
  popup->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(popup->hasFocus());
  EXPECT_TRUE(png->state().focused);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QCoreApplication::sendEvent(popup, &down);
  EXPECT_EQ(chosen, (std::vector<int>{1, 2}));
  EXPECT_EQ(shown->text(0, shown->characterCount()), "TIFF");
  EXPECT_TRUE(combo->child(2)->state().focused);
  EXPECT_FALSE(png->state().focused);
  popup->setEnabled(false);
  combo->child(0)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QApplication::processEvents();
  EXPECT_EQ(chosen, (std::vector<int>{1, 2})) << "a disabled pop-up takes no choice";
  // Fewer items: the ones past the end are gone.
  popup->setTitles({"8 BITS"});
  EXPECT_EQ(combo->childCount(), 1);
  EXPECT_FALSE(png->isValid());
}

// Qt's own list (the file dialog's "Files of type") reads as our pop-ups do: its chosen item as its
// name and its text, where a screen reader reads a combo box's value (Qt's own interface offered
// none, so a label took the place of the only words that told the value); an item's Press chooses
// it as the user does (the dialog acts on `activated`), and a key that changes it closed puts the
// keyboard on the new item. One that takes typing keeps Qt's own interface.
TEST_F(Accessibility, QtsOwnListReadsItsValueAndIsSetThroughItsItems) {
  auto* list = new QComboBox(window.get());
  list->setGeometry(120, 10, 200, 28);
  list->addItems({"JPEG (*.jpeg *.jpg *.jpe)", "All Files (*)"});
  std::vector<int> activated;
  QObject::connect(list, &QComboBox::activated, &target, [&](int index) { activated.push_back(index); });
  window->show();

  QAccessibleInterface* combo = of(list);
  ASSERT_NE(combo, nullptr);
  EXPECT_EQ(combo->role(), QAccessible::ComboBox);
  EXPECT_EQ(combo->text(QAccessible::Name), "JPEG (*.jpeg *.jpg *.jpe)");
  QAccessibleTextInterface* shown = combo->textInterface();
  ASSERT_NE(shown, nullptr) << "no text: a screen reader had no value to read";
  EXPECT_EQ(shown->text(0, shown->characterCount()), "JPEG (*.jpeg *.jpg *.jpe)");
  ASSERT_EQ(combo->childCount(), 2);
  QAccessibleInterface* all = combo->child(1);
  EXPECT_EQ(all->role(), QAccessible::ListItem);
  EXPECT_EQ(all->text(QAccessible::Name), "All Files (*)");
  all->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QApplication::processEvents();
  EXPECT_EQ(activated, std::vector<int>{1}) << "chosen as the user chooses";
  EXPECT_EQ(shown->text(0, shown->characterCount()), "All Files (*)");

  QApplication::setActiveWindow(window.get());
  list->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(list->hasFocus());
  EXPECT_TRUE(all->state().focused);
  QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
  QCoreApplication::sendEvent(list, &up);
  EXPECT_EQ(list->currentIndex(), 0);
  EXPECT_TRUE(combo->child(0)->state().focused);
  EXPECT_FALSE(all->state().focused);

  auto* typed = new QComboBox(window.get());
  typed->setEditable(true);
  QAccessibleInterface* typedCombo = of(typed);
  ASSERT_NE(typedCombo, nullptr);
  EXPECT_EQ(typedCombo->role(), QAccessible::ComboBox);
  EXPECT_EQ(typedCombo->textInterface(), nullptr) << "its line edit holds the text";
}

// A segmented control reads as page tabs: each segment by its title, the chosen one selected, the
// keyboard's one focused; Press chooses a segment as a click does.
TEST_F(Accessibility, ASegmentedControlReadsAsPageTabs) {
  auto* control = new QVSegmentedControl(window.get());
  control->setGeometry(10, 10, 400, 28);
  control->setTitles({"PREFIX", "BASE", "SUFFIX", "LETTERS"});
  control->setSelectedSegment(1);
  std::vector<int> acted;
  control->setAction([&](QVSegmentedControl* c) { acted.push_back(c->selectedSegment()); });
  window->show();
  QAccessibleInterface* tabs = of(control);
  ASSERT_NE(tabs, nullptr);
  EXPECT_EQ(tabs->role(), QAccessible::PageTabList);
  ASSERT_EQ(tabs->childCount(), 4);
  std::vector<QString> names;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(tabs->child(i)->role(), QAccessible::PageTab);
    EXPECT_EQ(tabs->child(i)->state().selected, i == 1) << i;
    names.push_back(tabs->child(i)->text(QAccessible::Name));
  }
  EXPECT_EQ(names, (std::vector<QString>{"PREFIX", "BASE", "SUFFIX", "LETTERS"}));
  tabs->child(3)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QApplication::processEvents();
  EXPECT_EQ(acted, std::vector<int>{3});
  EXPECT_TRUE(tabs->child(3)->state().selected);
}

// A list refilled in steps (Qt's list of a save dialog's file types, set anew) is heard as its one new
// value: emptied, filled and its item chosen, it was told a change at each step (a screen reader
// heard three changes of Save As's "Files of type" as it showed). While the change runs, nothing
// told of the list or of a view inside it goes on to the reader; of other views, all of it.
TEST_F(Accessibility, NothingIsToldOfAListWhileItChangesQuietly) {
  auto* list = new QComboBox(window.get());
  list->addItems({QStringLiteral("JPEG (*.jpg)")});
  auto* other = add(QVMake<QVLabel>(CGRectMake(10, 10, 100, 20)));
  window->show();
  auto* inside = new QWidget(list);
  ToldEvents events;
  struct Case {
    const char* what;
    QWidget* view;
    bool toldWhileChanging;
  } cases[] = {{"the list", list, false}, {"a view inside it", inside, false}, {"another view", other, true}};
  bool ran = false;
  QVAccessibility::changeQuietly(list, [&] {
    ran = true;
    list->clear();
    list->addItems({QStringLiteral("PNG (*.png)")});
    for (const Case& c : cases)
      EXPECT_EQ(ToldEvents::tell(QAccessibleEvent(c.view, QAccessible::NameChanged)), c.toldWhileChanging) << c.what;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(list->currentText(), QStringLiteral("PNG (*.png)"));
  for (const Case& c : cases)
    EXPECT_TRUE(ToldEvents::tell(QAccessibleEvent(c.view, QAccessible::NameChanged))) << c.what << ", after";
  ran = false;
  QVAccessibility::changeQuietly(nullptr, [&] { ran = true; });
  EXPECT_TRUE(ran) << "without a view the change runs all the same";
}

// A one-line field (the toolkit's and Qt's own) tells its text attributes as one run over the whole
// line at every offset, the caret at the end among them, so a screen reader that builds the line's
// words from the runs has every character: Qt's own interface told an empty run at each offset, and
// Orca said "An" for "Ann". Its caret, selection and words read as the field has them; a password
// field gives none of its text away.
TEST_F(Accessibility, AFieldTellsItsTextAsOneRunWithItsCaretSelectionAndWords) {
  struct Case {
    const char* name;
    QString text;
    int caret;
    int selectFrom, selectLength;  // no selection when the length is 0
    std::pair<int, int> selection;
    QString wordInside;  // at the offset before the caret
  } cases[] = {
      {"an empty field", "", 0, 0, 0, {0, 0}, ""},
      {"a name typed, the caret at its end", "Ann", 3, 0, 0, {0, 0}, "Ann"},
      {"two words, the second selected", "Ann Lee", 7, 4, 3, {4, 7}, "Lee"},
  };
  for (bool toolkits : {true, false}) {
    for (const Case& c : cases) {
      const std::string name = std::string(c.name) + (toolkits ? " (QVTextField)" : " (QLineEdit)");
      QLineEdit* field = toolkits ? new QVTextField(window.get()) : new QLineEdit(window.get());
      field->setText(c.text);
      field->setCursorPosition(c.caret);
      if (c.selectLength) field->setSelection(c.selectFrom, c.selectLength);
      QAccessibleInterface* read = of(field);
      ASSERT_NE(read, nullptr) << name;
      EXPECT_EQ(read->role(), QAccessible::EditableText) << name;
      EXPECT_TRUE(read->state().editable) << name;
      EXPECT_EQ(read->text(QAccessible::Value), c.text) << name;
      QAccessibleTextInterface* text = read->textInterface();
      ASSERT_NE(text, nullptr) << name;
      EXPECT_EQ(text->characterCount(), c.text.size()) << name;
      EXPECT_EQ(text->cursorPosition(), c.selectLength ? c.selectFrom + c.selectLength : c.caret) << name;
      for (int offset = 0; offset <= c.text.size(); ++offset) {
        int start = -2, end = -2;
        text->attributes(offset, &start, &end);
        EXPECT_EQ(std::make_pair(start, end), std::make_pair(0, int(c.text.size()))) << name << " at " << offset;
      }
      EXPECT_EQ(text->selectionCount(), c.selectLength ? 1 : 0) << name;
      int from = -2, to = -2;
      text->selection(0, &from, &to);
      EXPECT_EQ(std::make_pair(from, to), c.selection) << name;
      if (!c.wordInside.isEmpty()) {
        EXPECT_EQ(text->textAtOffset(text->cursorPosition() - 1, QAccessible::WordBoundary, &from, &to), c.wordInside)
            << name;
        EXPECT_EQ(text->text(from, to), c.wordInside) << name;
      }
      delete field;
    }
  }
  // A password field: its bullets, never its text, and no words of it.
  QLineEdit password(window.get());
  password.setEchoMode(QLineEdit::Password);
  password.setText(QStringLiteral("secret"));
  QAccessibleInterface* read = of(&password);
  EXPECT_TRUE(read->state().passwordEdit);
  EXPECT_FALSE(read->text(QAccessible::Value).contains(QStringLiteral("secret")));
  int start = 0, end = 0;
  EXPECT_EQ(read->textInterface()->textAtOffset(2, QAccessible::WordBoundary, &start, &end), QString());
  // A screen reader's edit goes in as typing would, where it is asked.
  auto* field = new QLineEdit(window.get());
  field->setText(QStringLiteral("An"));
  of(field)->editableTextInterface()->insertText(2, QStringLiteral("n"));
  EXPECT_EQ(field->text(), QStringLiteral("Ann"));
  EXPECT_EQ(field->cursorPosition(), 3);
  field->setReadOnly(true);
  of(field)->editableTextInterface()->deleteText(0, 3);
  EXPECT_EQ(field->text(), QStringLiteral("Ann")) << "a read-only field takes no edit";
  EXPECT_TRUE(of(field)->state().readOnly);
}

}  // namespace
