#include "QVAppKit/QVWindowButton.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <memory>

#include "MouseTestSupport.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVPlatform/NotificationCenter.h"

namespace {

class WindowButtons : public ::testing::Test {
 protected:
  void SetUp() override {
    QVWindowButton::setKeyWindowQuery([this](const QWidget*) { return key; });
    window = std::make_unique<QWidget>();
    for (auto* name : {"Close", "Minimize", "Zoom"}) {
      auto* button = QVWindowButton::windowButtonWithSize(CGSizeMake(14, 14), std::string("tests.group"));
      button->setImageNamesWithPrefix(std::string("WindowButton") + name);
      button->setParent(window.get());
      buttons.push_back(button);
    }
    group()->resetMouseCaptures();
    posts = 0;
    token = qv::NotificationCenter::defaultCenter().addObserver(QVWindowButtonGroupDidUpdateRolloverStateNotification,
                                                                group().get(),
                                                                [this](const qv::Notification&) { ++posts; });
    for (auto* b : buttons) b->updateImage();
  }
  // A second window of the same group with its own close dot (About's over the main window's).
  static QVWindowButton* closeDotOf(QWidget* other) {
    auto* dot = QVWindowButton::windowButtonWithSize(CGSizeMake(14, 14), std::string("tests.group"));
    dot->setImageNamesWithPrefix("WindowButtonClose");
    dot->setParent(other);
    return dot;
  }
  void TearDown() override {
    token.reset();
    group()->resetMouseCaptures();
    window.reset();
    QVWindowButton::setKeyWindowQuery(nullptr);
  }
  static std::shared_ptr<QVWindowButtonGroup> group() {
    return QVWindowButtonGroup::groupWithIdentifier("tests.group");
  }

  bool key = true;
  std::unique_ptr<QWidget> window;
  std::vector<QVWindowButton*> buttons;
  int posts = 0;
  qv::ObserverToken token;
};

TEST(QVWindowButtonGroup, RegistryGivesOneGroupPerIdentifier) {
  auto byNil = QVWindowButtonGroup::groupWithIdentifier(std::nullopt);
  EXPECT_EQ(byNil, QVWindowButtonGroup::groupWithIdentifier(std::string("com.solvane.defaultWindowButtonGroup")));
  EXPECT_EQ(byNil->identifier(), "com.solvane.defaultWindowButtonGroup");
  EXPECT_EQ(QVWindowButtonGroup::groupWithIdentifier(std::string("a")),
            QVWindowButtonGroup::groupWithIdentifier(std::string("a")));
  EXPECT_NE(QVWindowButtonGroup::groupWithIdentifier(std::string("a")), byNil);
}

TEST_F(WindowButtons, CapturesCountAndPostOnlyOnChange) {
  group()->didReleaseMousePointer();  // an exit without an entry
  EXPECT_EQ(group()->numberOfCaptures(), 0);
  EXPECT_EQ(posts, 0);
  group()->resetMouseCaptures();
  EXPECT_EQ(posts, 0);
  group()->didCaptureMousePointer();
  group()->didCaptureMousePointer();  // overlapping areas of neighbours
  EXPECT_EQ(posts, 2);
  group()->resetMouseCaptures();
  EXPECT_EQ(posts, 3);
  EXPECT_FALSE(group()->shouldDisplayRollOver());
}

TEST_F(WindowButtons, ImageChoiceTable) {
  struct Case {
    bool key, enabled, rollover;
    const char* shown;  // of the zoom button
  } cases[] = {
      {true, true, false, "active"},   {true, false, false, "inactive"}, {false, true, false, "notKey"},
      {false, false, false, "notKey"}, {true, true, true, "rollover"},   {false, true, true, "rollover"},
      {true, false, true, "inactive"}, {false, false, true, "notKey"},
  };
  auto* zoom = buttons[2];
  for (const auto& c : cases) {
    key = c.key;
    group()->resetMouseCaptures();
    zoom->setEnabled(c.enabled);
    zoom->updateImage();
    if (c.rollover) buttons[0]->mouseEntered();  // the pointer over the close button lights the set
    const QVChromeImage expected = std::string(c.shown) == "active"     ? zoom->activeImage()
                                   : std::string(c.shown) == "inactive" ? zoom->inactiveImage()
                                   : std::string(c.shown) == "notKey"   ? zoom->activeNotKeyWindowImage()
                                                                        : zoom->rolloverImage();
    ASSERT_TRUE(expected) << c.shown;
    EXPECT_EQ(zoom->shownImage(), expected) << c.key << c.enabled << c.rollover;
    if (c.rollover) buttons[0]->mouseExited();
  }
}

TEST_F(WindowButtons, LeavingTheLastButtonRestoresNormalImages) {
  key = false;
  buttons[0]->mouseEntered();
  buttons[1]->mouseEntered();
  buttons[0]->mouseExited();
  EXPECT_EQ(buttons[2]->shownImage(), buttons[2]->rolloverImage());
  buttons[1]->mouseExited();
  for (auto* b : buttons) EXPECT_EQ(b->shownImage(), b->activeNotKeyWindowImage());
}

TEST_F(WindowButtons, FullScreenHidesAndResetsTheGroup) {
  buttons[0]->mouseEntered();
  buttons[0]->windowWillEnterFullScreen();
  EXPECT_EQ(group()->numberOfCaptures(), 0);
  EXPECT_TRUE(buttons[0]->isHidden());
  buttons[0]->windowWillExitFullScreen();
  EXPECT_FALSE(buttons[0]->isHidden());
  buttons[1]->mouseEntered();
  buttons[1]->windowDidMiniaturize();
  EXPECT_EQ(group()->numberOfCaptures(), 0);
}

TEST_F(WindowButtons, AButtonGoneFromUnderThePointerLetsTheGroupGo) {
  // A second window of the same group (About's close dot over the main window's buttons): its
  // button closes its window on the press and is told of no leaving.
  auto other = std::make_unique<QWidget>();
  QVWindowButton* dot = closeDotOf(other.get());
  other->show();
  window->show();
  dot->mouseEntered();
  dot->mouseEntered();  // entered twice, counted once
  EXPECT_EQ(group()->numberOfCaptures(), 1);
  EXPECT_EQ(buttons[2]->shownImage(), buttons[2]->rolloverImage());
  other->hide();
  EXPECT_EQ(group()->numberOfCaptures(), 0);
  for (auto* b : buttons) EXPECT_EQ(b->shownImage(), b->activeImage());
  // Gone for good while the pointer is over it: the same.
  other->show();
  dot->mouseEntered();
  other.reset();
  EXPECT_EQ(group()->numberOfCaptures(), 0);
  // A later leaving of a button that gave its capture back takes nothing from the others'.
  buttons[0]->mouseEntered();
  buttons[0]->hide();
  buttons[0]->mouseExited();
  buttons[1]->mouseEntered();
  EXPECT_EQ(group()->numberOfCaptures(), 1);
  window->hide();
}

// The pointer's crossings as the window system reports them: a window left, another entered, a
// button entered after its window closed. Each leaves the group lit only while a shown button of
// the window the pointer is in has it.
TEST_F(WindowButtons, ThePointerLeavingAWindowOrEnteringAnotherLetsTheGroupGo) {
  auto other = std::make_unique<QWidget>();
  QVWindowButton* dot = closeDotOf(other.get());
  other->show();
  window->show();
  const auto send = [](QWidget* to, QEvent::Type type) {
    if (type == QEvent::Enter) {
      QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
      QApplication::sendEvent(to, &enter);
    } else {
      QEvent event(type);
      QApplication::sendEvent(to, &event);
    }
  };
  const auto unlit = [&] {
    for (auto* b : buttons)
      if (b->shownImage() != b->activeImage()) return false;
    return group()->numberOfCaptures() == 0;
  };
  // Over a button, then out of the window with no leaving of the button's own.
  send(buttons[0], QEvent::Enter);
  ASSERT_EQ(group()->numberOfCaptures(), 1);
  EXPECT_EQ(buttons[2]->shownImage(), buttons[2]->rolloverImage());
  send(window.get(), QEvent::Leave);
  EXPECT_TRUE(unlit());
  // Over the other window's dot, then into this window (the other closed or moved from under it).
  send(dot, QEvent::Enter);
  ASSERT_EQ(group()->numberOfCaptures(), 1);
  send(window.get(), QEvent::Enter);
  EXPECT_TRUE(unlit());
  // Entering a window keeps the hover of its own button.
  send(buttons[1], QEvent::Enter);
  send(window.get(), QEvent::Enter);
  EXPECT_EQ(group()->numberOfCaptures(), 1);
  send(buttons[1], QEvent::Leave);
  // The dot's window closed by the press; the rest of the press comes to the dot afterwards.
  other->hide();
  send(dot, QEvent::Enter);
  EXPECT_TRUE(unlit());
  window->hide();
}

TEST_F(WindowButtons, MouseDownSendsTheActionToTheWindowAtOnce) {
  QWidget* target = nullptr;
  buttons[0]->setAction([&](QWidget* w, QVWindowButton*) { target = w; });
  mouse_test::press(buttons[0], QPointF(7, 7));
  EXPECT_EQ(target, window.get());
  EXPECT_EQ(buttons[0]->shownImage(), buttons[0]->pressedImage());
  mouse_test::release(buttons[0], QPointF(7, 7));
  EXPECT_FALSE(buttons[0]->becomeFirstResponder());
  EXPECT_EQ(buttons[0]->focusPolicy(), Qt::TabFocus) << "reached by Tab; a click does not take the focus";
  // By keys: Space presses the button that holds the focus.
  target = nullptr;
  window->show();
  QApplication::setActiveWindow(window.get());
  buttons[0]->clearFocus();
  buttons[0]->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(buttons[0]->hasFocus());
  EXPECT_TRUE(QVFocusRing::isShowing(buttons[0]));
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier);
  QApplication::sendEvent(buttons[0], &space);
  EXPECT_EQ(target, window.get());
  // Handed the focus by the program (a window becoming active), not reached by the keyboard: Space
  // meant for the screen presses nothing.
  target = nullptr;
  buttons[1]->setFocus(Qt::ActiveWindowFocusReason);
  buttons[1]->setAction([&](QWidget* w, QVWindowButton*) { target = w; });
  ASSERT_TRUE(buttons[1]->hasFocus());
  QApplication::sendEvent(buttons[1], &space);
  EXPECT_EQ(target, nullptr);
}

TEST_F(WindowButtons, ZoomActionTogglesMaximised) {
  QVWindowButton::zoomAction()(window.get(), buttons[2]);
  EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
  QVWindowButton::zoomAction()(window.get(), buttons[2]);
  EXPECT_FALSE(window->windowState() & Qt::WindowMaximized);
}

TEST(QVChromeImages, EveryWindowButtonStateHasArtwork) {
  for (auto* kind : {"Close", "Minimize", "Zoom"}) {
    for (auto* state : {"Active", "NotKey", "Inactive", "Rollover", "Pressed"}) {
      EXPECT_TRUE(QVChromeImageNamed(std::string("WindowButton") + kind + state)) << kind << state;
    }
  }
  EXPECT_TRUE(QVChromeImageNamed("TopBarArrow"));
  EXPECT_FALSE(QVChromeImageNamed("NoSuchImage"));
}

}  // namespace

#include "QVAppKit/QVFramelessWindow.h"

namespace {

TEST(QVFramelessWindow, ResizeEdgesNearTheBorder) {
  const QSize size(200, 100);
  const struct {
    QPoint point;
    Qt::Edges edges;
  } cases[] = {
      {{100, 50}, {}},
      {{2, 50}, Qt::LeftEdge},
      {{198, 50}, Qt::RightEdge},
      {{100, 1}, Qt::TopEdge},
      {{100, 97}, Qt::BottomEdge},
      {{1, 1}, Qt::LeftEdge | Qt::TopEdge},
      {{199, 99}, Qt::RightEdge | Qt::BottomEdge},
      {{-1, 50}, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(QVFramelessResizeEdges(size, c.point, 6), c.edges) << c.point.x() << "," << c.point.y();
}

}  // namespace
