#include "QVAppKit/QVFocusRing.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <memory>
#include <vector>

#include "AppKitTestSupport.h"
#include "QVAppKit/QVAbstractButton.h"
#include "QVAppKit/QVSpringButton.h"
#include "QVAppKit/QVSpringMenu.h"

namespace {

using appkit_test::focusByTab;
using appkit_test::typeKey;

// The ring's green shows at each point (window space) of the picture.
void expectRingAt(const QImage& picture, std::initializer_list<QPoint> points) {
  for (const QPoint at : points) {
    const QColor edge = picture.pixelColor(at);
    EXPECT_GT(edge.green(), 150) << at.x() << "," << at.y();
    EXPECT_LT(edge.red(), 80) << at.x() << "," << at.y();
  }
}

// The user's last press, made on `at`: a pointer's button, or a key.
void pressPointerOn(QWidget* at) {
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), at->mapToGlobal(QPointF(1, 1)), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(at, &press);
}

// The application's own buttons are reached by Tab and Shift+Tab in order, each showing the ring
// while it holds the focus, and Space and Return press the one that holds it.
TEST(QVFocusRing, TabWalksTheButtonsWhichShowTheRingAndAnswerSpaceAndReturn) {
  std::unique_ptr<QVView> window(QVMake<QVView>(CGRectMake(0, 0, 400, 100)));
  QVFocusRing::install();
  pressPointerOn(window.get());  // opened by a click
  auto* text = QVMake<QVButton>(CGRectMake(10, 10, 100, 30));
  auto* spring = QVMake<QVSpringButton>(CGRectMake(120, 10, 100, 30));
  window->addSubview(text);
  window->addSubview(spring);
  QObject target;
  int textClicks = 0, springClicks = 0;
  text->setTarget(&target);
  text->setAction([&](QObject*, QVAbstractButton*) { ++textClicks; });
  spring->setTarget(&target);
  spring->setAction([&](QObject*, QVTitledButton*) { ++springClicks; });
  window->show();
  QApplication::setActiveWindow(window.get());
  QApplication::processEvents();
  EXPECT_EQ(text->focusPolicy(), Qt::TabFocus) << "a click does not take the focus";
  // The window's activation may have handed the first control the focus: that shows no ring.
  EXPECT_FALSE(QVFocusRing::isShowing(text));
  text->clearFocus();
  text->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  ASSERT_TRUE(text->hasFocus());
  EXPECT_TRUE(QVFocusRing::isShowing(text));
  typeKey(text, Qt::Key_Space);
  EXPECT_EQ(textClicks, 1);
  typeKey(text, Qt::Key_Tab);
  ASSERT_TRUE(spring->hasFocus());
  EXPECT_FALSE(QVFocusRing::isShowing(text)) << "the ring goes with the focus";
  EXPECT_TRUE(QVFocusRing::isShowing(spring));
  typeKey(spring, Qt::Key_Return);
  QApplication::processEvents();  // a spring button acts on a later turn of the loop
  EXPECT_EQ(springClicks, 1);
  typeKey(spring, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(text->hasFocus());
  // A modified key is the application's (a shortcut), not a press.
  typeKey(text, Qt::Key_Space, Qt::ControlModifier);
  EXPECT_EQ(textClicks, 1);
  // The focus given by the program, not by the keyboard, shows no ring.
  spring->setFocus(Qt::OtherFocusReason);
  QApplication::processEvents();
  ASSERT_TRUE(spring->hasFocus());
  EXPECT_FALSE(QVFocusRing::isShowing(spring));
}

// A window that the keyboard opened (the user's last press a key) shows the ring on the control
// that takes its first focus, as the window becomes active; one opened by a click shows none. Only
// the first focus counts: the program moving it afterwards shows none.
TEST(QVFocusRing, AWindowOpenedByTheKeyboardRingsItsFirstFocus) {
  QVFocusRing::install();
  QWidget opener;
  opener.show();
  struct Case {
    const char* how;
    bool byKey;
  };
  for (const Case& c : {Case{"by a key", true}, Case{"by a click", false}, Case{"by a key again", true}}) {
    SCOPED_TRACE(c.how);
    std::unique_ptr<QVView> window(QVMake<QVView>(CGRectMake(0, 0, 400, 100)));
    auto* first = QVMake<QVButton>(CGRectMake(10, 10, 100, 30));
    auto* second = QVMake<QVButton>(CGRectMake(120, 10, 100, 30));
    window->addSubview(first);
    window->addSubview(second);
    if (c.byKey)
      typeKey(&opener, Qt::Key_Return);
    else
      pressPointerOn(&opener);
    window->show();
    QApplication::setActiveWindow(window.get());
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), first) << "Qt gives the window's first stop the focus";
    EXPECT_EQ(QVFocusRing::isShowing(first), c.byKey);
    second->setFocus(Qt::OtherFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(second->hasFocus());
    EXPECT_FALSE(QVFocusRing::isShowing(second)) << "moved by the program once the window had opened";
  }
}

// Qt's own push and tool buttons in a dialog (an alert, the file dialog's Back or Create New Folder)
// ring as ours do and click once for Space; a check box keeps the style's own handling (Space would
// otherwise toggle it twice).
TEST(QVFocusRing, QtsOwnButtonsInADialogShowTheRingAndClickOnce) {
  QWidget dialog;
  auto* push = new QPushButton("Save", &dialog);
  auto* tool = new QToolButton(&dialog);
  tool->setText("Back");
  tool->setFocusPolicy(Qt::TabFocus);
  auto* check = new QCheckBox("Apply to all", &dialog);
  push->move(0, 0);
  tool->move(100, 0);
  check->move(200, 0);
  QVFocusRing::ringPushButtons(&dialog);
  dialog.show();
  QApplication::setActiveWindow(&dialog);
  QApplication::processEvents();
  struct Case {
    const char* what;
    QAbstractButton* button;
    bool ringed;
  };
  for (const Case& c : {Case{"push button", push, true}, Case{"tool button", tool, true},
                        Case{"check box", check, false}}) {
    int clicks = 0;
    const auto counted = QObject::connect(c.button, &QAbstractButton::clicked, [&] { ++clicks; });
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();  // the window's activation gave one
    c.button->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    ASSERT_TRUE(c.button->hasFocus()) << c.what;
    EXPECT_EQ(QVFocusRing::isShowing(c.button), c.ringed) << c.what;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(c.button, &press);
    QApplication::sendEvent(c.button, &release);
    QApplication::processEvents();
    EXPECT_EQ(clicks, 1) << c.what;
    QObject::disconnect(counted);
  }
  EXPECT_TRUE(check->isChecked()) << "toggled once";
}

// The ring is drawn in the theme's green just outside the control's edge, not over its content.
// A control holding the focus that is hidden (a screen going, a view changing) makes Qt hand the
// focus on "by Tab" to the next control: no key moved it, so that control shows no ring (it showed
// on the window's close button while the user was in another window); the next Tab shows one.
TEST(QVFocusRing, FocusHandedOnFromAHiddenControlShowsNoRing) {
  std::unique_ptr<QVView> window(QVMake<QVView>(CGRectMake(0, 0, 400, 100)));
  std::vector<QVButton*> buttons;
  for (int i = 0; i < 3; ++i) {
    buttons.push_back(QVMake<QVButton>(CGRectMake(10 + 110 * i, 10, 100, 30)));
    window->addSubview(buttons.back());
  }
  window->show();
  QApplication::setActiveWindow(window.get());
  QApplication::processEvents();
  buttons[0]->setFocus(Qt::TabFocusReason);
  typeKey(buttons[0], Qt::Key_Tab);
  ASSERT_TRUE(buttons[1]->hasFocus());
  ASSERT_TRUE(QVFocusRing::isShowing(buttons[1]));
  buttons[1]->hide();
  ASSERT_TRUE(buttons[2]->hasFocus()) << "Qt handed the focus on";
  EXPECT_FALSE(QVFocusRing::isShowing(buttons[2]));
  typeKey(buttons[2], Qt::Key_Tab);
  ASSERT_TRUE(buttons[0]->hasFocus());
  EXPECT_TRUE(QVFocusRing::isShowing(buttons[0])) << "a Tab shows it again";
}

TEST(QVFocusRing, TheRingIsDrawnInTheThemeColourRoundTheEdge) {
  std::unique_ptr<QVView> window(QVMake<QVView>(CGRectMake(0, 0, 200, 80)));
  auto* button = QVMake<QVButton>(CGRectMake(20, 20, 120, 40));
  window->addSubview(button);
  window->show();
  QApplication::setActiveWindow(window.get());
  button->clearFocus();
  button->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  const QImage picture = window->grab().toImage();
  const QRect frame = button->geometry();
  const QColor edge = picture.pixelColor(frame.center().x(), frame.top() - 2);
  EXPECT_GT(edge.green(), 150) << "just outside the button's edge";
  EXPECT_LT(edge.red(), 80);
  const QColor middle = picture.pixelColor(frame.center());
  EXPECT_NE(middle, edge) << "only the edge is drawn";
}

// A spring menu opens and closes on Space as on a click.
TEST(QVFocusRing, SpaceOpensAndClosesASpringMenu) {
  std::unique_ptr<QVView> window(QVMake<QVView>(CGRectMake(0, 0, 300, 100)));
  auto* menu = QVMake<QVSpringMenu>(CGRectMake(200, 10, 44, 44));
  window->addSubview(menu);
  window->show();
  QApplication::setActiveWindow(window.get());
  menu->clearFocus();
  menu->setFocus(Qt::TabFocusReason);
  QApplication::processEvents();
  ASSERT_TRUE(menu->hasFocus());
  typeKey(menu, Qt::Key_Space);
  EXPECT_TRUE(menu->expanded() || menu->animating());
}

}  // namespace

// A control in a container of its own size (the title bar's "+ IMPORT MORE") shows its ring whole:
// the ring lies in the nearest view with room for it, round the control where it is.
TEST(QVFocusRing, TheRingOfAControlInATightContainerShowsWhole) {
  std::unique_ptr<QVView> window(QVMake<QVView>(CGRectMake(0, 0, 200, 80)));
  auto* container = QVMake<QVView>(CGRectMake(30, 20, 120, 30));
  window->addSubview(container);
  auto* button = QVMake<QVButton>(CGRectMake(0, 0, 120, 30));
  container->addSubview(button);
  focusByTab(window.get(), button);
  ASSERT_TRUE(QVFocusRing::isShowing(button));
  const QImage picture = window->grab().toImage();
  const QRect frame(button->mapTo(window.get(), QPoint(0, 0)), button->size());
  expectRingAt(picture, {QPoint(frame.center().x(), frame.top() - 2), QPoint(frame.center().x(), frame.bottom() + 2),
                         QPoint(frame.left() - 2, frame.center().y()), QPoint(frame.right() + 2, frame.center().y())});
}

// A control as tall as its window (the before/after line) leaves no room above or below it: its
// ring keeps inside the window, whole, its top and bottom drawn, instead of running past the
// window's edges where they were cut off.
TEST(QVFocusRing, TheRingOfAControlAsTallAsItsWindowKeepsInsideIt) {
  std::unique_ptr<QVView> window(QVMake<QVView>(CGRectMake(0, 0, 200, 120)));
  auto* strip = QVMake<QVButton>(CGRectMake(90, 0, 20, 120));
  window->addSubview(strip);
  focusByTab(window.get(), strip);
  ASSERT_TRUE(QVFocusRing::isShowing(strip));
  auto* ring = window->findChild<QWidget*>("QVFocusRing");
  ASSERT_NE(ring, nullptr);
  const QRect placed(ring->mapTo(window.get(), QPoint(0, 0)), ring->size());
  EXPECT_TRUE(window->rect().contains(placed)) << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                               << placed.height();
  EXPECT_EQ(placed.left(), strip->geometry().left() - 3) << "room beside it where there is room";
  const QImage picture = window->grab().toImage();
  expectRingAt(picture, {QPoint(100, 1), QPoint(100, 118)});
}

// Round a tall control with small corners (an open menu) the ring follows those corners at its
// distance: it runs just outside the top edge near the corner, where a pill's curve would cut
// through the control's top rows.
TEST(QVFocusRing, TheRingFollowsTheCornersOfATallControl) {
  std::unique_ptr<QVView> window(QVMake<QVView>(CGRectMake(0, 0, 320, 240)));
  auto* button = QVMake<QVButton>(CGRectMake(30, 30, 250, 176));
  button->setCornerRadius(22);
  window->addSubview(button);
  focusByTab(window.get(), button);
  ASSERT_TRUE(QVFocusRing::isShowing(button));
  const QImage picture = window->grab().toImage();
  const QRect frame = button->geometry();
  expectRingAt(picture, {QPoint(frame.left() + 30, frame.top() - 2), QPoint(frame.left() - 2, frame.top() + 30),
                         QPoint(frame.right() - 30, frame.bottom() + 2)});
  const QColor inside = picture.pixelColor(frame.left() + 10, frame.top() + 41);  // on a pill's curve
  EXPECT_FALSE(inside.green() > 150 && inside.red() < 80) << "nothing of the ring inside the control";
}

// Tab follows reading order whatever order the controls were made in: a bar laid over the top of
// the content first, then a column read whole before the one beside it, and in a column each row
// from the left.
TEST(QVFocusRing, TabStopsFollowReadingOrder) {
  QWidget window;
  window.resize(400, 300);
  auto* content = new QWidget(&window);
  content->setGeometry(0, 0, 400, 300);
  auto* pane = new QWidget(content);
  pane->setGeometry(150, 40, 250, 260);
  auto* column = new QWidget(content);
  column->setGeometry(0, 40, 140, 260);
  auto* bar = new QWidget(&window);  // over the content's top, made last
  bar->setGeometry(0, 0, 400, 30);
  auto button = [](QWidget* parent, int x, int y, const char* name) {
    auto* b = QVMake<QVButton>();
    b->setParent(parent);
    b->setGeometry(x, y, 60, 24);
    b->setObjectName(name);
    return b;
  };
  // Made out of order on purpose.
  button(pane, 90, 60, "pane row 2 right");
  button(pane, 10, 10, "pane row 1");
  button(column, 10, 100, "column 2");
  button(pane, 10, 60, "pane row 2 left");
  button(column, 10, 10, "column 1");
  button(bar, 10, 3, "close");
  QVFocusRing::orderTabStopsByReading(&window);
  QWidget* first = window.findChild<QWidget*>("close");
  focusByTab(&window, first);
  std::vector<std::string> order{first->objectName().toStdString()};
  for (int i = 0; i < 5; ++i) {
    typeKey(QApplication::focusWidget(), Qt::Key_Tab);
    order.push_back(QApplication::focusWidget()->objectName().toStdString());
  }
  EXPECT_EQ(order, (std::vector<std::string>{"close", "column 1", "column 2", "pane row 1", "pane row 2 left",
                                             "pane row 2 right"}));
}
