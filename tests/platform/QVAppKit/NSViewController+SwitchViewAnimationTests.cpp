#include "QVAppKit/NSViewController+SwitchViewAnimation.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <memory>

#include "QVAppKit/QVAnimationDriver.h"

namespace {

using namespace NSViewControllerSwitchViewAnimation;

class SwitchViews : public ::testing::Test {
 protected:
  void SetUp() override {
    driver().useManualClock();
    driver().cancelAll();
    controller = std::make_unique<QVViewControllerWithoutNib>();
    controller->view();
    controller->mainView()->setFrame(CGRectMake(0, 0, 200, 100));
    for (auto*& v : views) {
      v = QVMake<QVView>(CGRectMake(0, 0, 10, 10));
      controller->mainView()->addSubview(v);
    }
  }
  void TearDown() override { driver().cancelAll(); }
  static QVAnimationDriver& driver() { return QVAnimationDriver::shared(); }

  std::unique_ptr<QVViewControllerWithoutNib> controller;
  QVView* views[3] = {};
};

TEST_F(SwitchViews, EmptyListsAnswerNoAndNeverCallTheBlock) {
  int calls = 0;
  EXPECT_FALSE(changeVisibility(controller.get(), {}, {}, true, [&] { ++calls; }));
  driver().advance(2);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(fadeAnimator(controller.get()));
}

TEST_F(SwitchViews, AFinishedFadeRemovesTheHiddenViewsThenCallsOnce) {
  QVView* hidden = views[0];
  QVView* shown = views[1];
  int calls = 0;
  bool removedFirst = false;
  ASSERT_TRUE(changeVisibility(controller.get(), {hidden}, {shown}, false, [&] {
    ++calls;
    removedFirst = hidden->superview() == nullptr;
  }));
  // The view to show went to the top, filling the controller's view.
  EXPECT_EQ(controller->mainView()->subviews().back(), shown);
  EXPECT_EQ(shown->frame(), CGRectMake(0, 0, 200, 100));
  EXPECT_TRUE(fadeAnimator(controller.get()));
  driver().advance(0.5);
  EXPECT_EQ(calls, 0);
  driver().advance(0.6);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(removedFirst);
  EXPECT_EQ(shown->alpha(), 1);
  EXPECT_FALSE(fadeAnimator(controller.get()));
  driver().advance(2);
  EXPECT_EQ(calls, 1);
  delete hidden;
}

TEST_F(SwitchViews, ACancelRunsNothingAndLeavesTheHiddenViews) {
  int calls = 0;
  ASSERT_TRUE(changeVisibility(controller.get(), {views[0]}, {views[1]}, true, [&] { ++calls; }));
  driver().advance(0.3);
  cancelVisibilityChange(controller.get());
  driver().advance(2);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(views[0]->superview(), controller->mainView());
  EXPECT_FALSE(fadeAnimator(controller.get()));
}

// A view shown again that is already in the container stays in it: the keyboard on a control inside
// it (the export panel's DONE as the panel goes back to EXPORT) stays there, with no focus change on
// the way. Taken out and put back, the view was hidden a moment and Qt moved the focus on to the
// window's next control, which a screen reader spoke before the control the panel then chose.
TEST_F(SwitchViews, AViewShownAgainKeepsTheKeyboardInside) {
  QVView* shown = views[1];
  auto* button = new QPushButton(QStringLiteral("DONE"), shown);
  auto* next = new QPushButton(QStringLiteral("Close"), controller->mainView());
  (void)next;
  QWidget* window = controller->view();
  window->show();
  QApplication::setActiveWindow(window);
  button->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(button->hasFocus());
  int focusChanges = 0;
  QObject::connect(qApp, &QApplication::focusChanged, window, [&] { ++focusChanges; });
  changeVisibility(controller.get(), {views[0]}, {shown}, true, [] {});
  EXPECT_EQ(QApplication::focusWidget(), button);
  EXPECT_EQ(focusChanges, 0);
  // Still raised and filling the container, as a view brought in from elsewhere is.
  EXPECT_EQ(controller->mainView()->subviews().back(), shown);
  EXPECT_EQ(shown->frame(), CGRectMake(0, 0, 200, 100));
  driver().advance(1.1);
  EXPECT_EQ(QApplication::focusWidget(), button);
  EXPECT_EQ(focusChanges, 0);
}

}  // namespace
