/*
 * Exercises the boost spring slider: how its open width and label style follow the room it has,
 * that it takes pointer input only while open, which amount notifications a drag posts, how a
 * value set from code colours the icon without posting, and how the spinner replaces the icon
 * while processing. The fixture hosts one slider at the right edge of an 800-wide view and records
 * every posted amount in posts, so tests drive the slider with synthetic pointer events and the
 * manual animation driver.
 */
#include "Ombrel/Classes/Application/Common/QVBoostSpringSlider.h"

#include <gtest/gtest.h>

#include <memory>

#include "CompareTestSupport.h"
#include "Ombrel/Classes/Application/Common/QVNotificationNames.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "QVAppKit/QVAnimationDriver.h"

namespace {

class BoostSlider : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pending animations from an earlier test are dropped so the driver's manual advances here
    // move only this test's slider.
    QVAnimationDriver::shared().cancelAll();
    host = std::make_unique<QVView>(CGRectMake(0, 0, 800, 200));
    host->initialize();
    slider = QVMake<QVBoostSpringSlider>(CGRectMake(700, 20, 44, 44));
    slider->setMaxScaleValue(100);
    host->addSubview(slider);
    host->layoutSubtreeIfNeeded();
    // Each amount notification carries a double; it is appended to posts so a test can clear it
    // and check exactly what one event posted.
    token = qv::NotificationCenter::defaultCenter().addObserver(
        kQVBoostSliderDidChangeAmountNotification, nullptr,
        [this](const qv::Notification& n) { posts.push_back(*QVSingleImageNotifications::objectValue<double>(n)); });
  }
  void TearDown() override {
    // The observer, whose lambda captures this, goes before the host so no notification reaches a
    // fixture that is being torn down.
    token.reset();
    host.reset();
    QVAnimationDriver::shared().cancelAll();
  }
  void open() {
    slider->switchExpanded();
    // Animation, then deferred main-executor work, then animation again: the expansion only
    // finishes after both have run.
    QVAnimationDriver::shared().advance(2);
    qv::MainExecutor::shared().advance(0.1);
    QVAnimationDriver::shared().advance(1);
    ASSERT_TRUE(slider->expanded());
  }
  // A pointer event at a value's place on the slider's bar.
  void at(QEvent::Type type, double value) {
    QVSliderView* s = slider->sliderView();
    // The value is turned into its x on the bar, taken at the bar's vertical middle, so the event
    // lands where that value sits.
    compare_test::send(s, type,
                       s->qtPointFromPoint(CGPointMake(s->locationForValue(value), CGRectGetMidY(s->barRect()))));
  }

  std::unique_ptr<QVView> host;
  QVBoostSpringSlider* slider = nullptr;
  qv::ObserverToken token;
  std::vector<double> posts;
};

TEST(QVBoostSpringSliderRoom, WidthsAndLabelModesByRoom) {
  // Below 120 of room the width stays 120; from 120 to 464 it is room minus 10 (300 gives 290);
  // from 465 up it is capped at 465 with full labels.
  struct Case {
    double room, width;
    bool shrunk;
  } cases[] = {{0, 120, true},   {119.9, 120, true}, {120, 110, true},  {300, 290, true},
               {464, 454, true}, {465, 465, false},  {1200, 465, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(QVBoostSpringSlider::roomForSpace(c.room), (QVBoostSliderRoom{c.width, c.shrunk})) << c.room;
  }
}

TEST_F(BoostSlider, OpensWideWithFullLabelsAndShortWhereRoomIsShort) {
  open();
  EXPECT_EQ(slider->expandedWidth(), 465);
  EXPECT_EQ(slider->frame().size, CGSizeMake(465, 44));
  // 700 + 44 = 744: the right edge stays put, so the extra width went to the left.
  EXPECT_EQ(CGRectGetMaxX(slider->frame()), 744);  // grew towards the leading side
  EXPECT_EQ(slider->sliderView()->titleString(), "ORIGINAL");
  EXPECT_EQ(slider->sliderView()->rightTitleString(), "BOOST");
  EXPECT_TRUE(slider->showing());
  auto* small = QVMake<QVBoostSpringSlider>(CGRectMake(40, 100, 44, 44));
  host->addSubview(small);
  // Called directly, the shrunk layout gives the 120-point width and the one-character labels.
  small->updateSliderUIForShrunkMode();
  EXPECT_EQ(small->expandedWidth(), 120);
  EXPECT_EQ(small->sliderView()->titleString(), "-");
  EXPECT_EQ(small->sliderView()->rightTitleString(), "+");
}

TEST_F(BoostSlider, TakesInputOnlyWhileOpen) {
  // While closed, a press and release at 30 changes nothing: no post, and the value stays at its
  // maximum of 100.
  at(QEvent::MouseButtonPress, 30);
  at(QEvent::MouseButtonRelease, 30);
  EXPECT_TRUE(posts.empty());
  EXPECT_EQ(slider->value(), 100);
  open();
  EXPECT_TRUE(slider->sliderView()->userInteractionEnabled());
  slider->switchExpanded();
  EXPECT_FALSE(slider->sliderView()->userInteractionEnabled());
}

TEST_F(BoostSlider, PostsOncePerWholeStepOfAUserDrag) {
  open();
  struct Step {
    double to;
    std::vector<double> posted;
  } steps[] = {
      {100, {}},       // the press on the knob
      {99.6, {0.99}},  // a step down
      {99.2, {}},      // within the step
      {50.5, {0.50}},  // many steps in one move: one post
      {50.9, {}},      // still 50
      {-20, {0.0}},    // the left end
      {120, {1.0}},    // the right end
  };
  bool first = true;
  for (const Step& s : steps) {
    posts.clear();
    at(first ? QEvent::MouseButtonPress : QEvent::MouseMove, s.to);
    first = false;
    ASSERT_EQ(posts.size(), s.posted.size()) << s.to;
    for (size_t i = 0; i < posts.size(); ++i) EXPECT_DOUBLE_EQ(posts[i], s.posted[i]) << s.to;
  }
  // The drag keeps the slider processing until the button is released.
  EXPECT_TRUE(slider->processing());
  at(QEvent::MouseButtonRelease, 120);
  EXPECT_FALSE(slider->processing());
}

TEST_F(BoostSlider, SettingTheValueFromCodeColoursTheIconAndPostsNothing) {
  EXPECT_FALSE(slider->iconView()->boosted());
  // The fraction 0.5 becomes 50 on the 100 scale; below the maximum the icon shows boosted in the
  // theme colour.
  slider->setSliderValue(0.5);
  EXPECT_EQ(slider->value(), 50);
  EXPECT_EQ(slider->sliderView()->value(), 50);
  EXPECT_TRUE(slider->iconView()->boosted());
  EXPECT_EQ(slider->iconView()->iconColor(), QVUIStyle::themeColor());
  EXPECT_TRUE(posts.empty());
  slider->setSliderValue(1.0);
  EXPECT_FALSE(slider->iconView()->boosted());
}

TEST_F(BoostSlider, TheSpinnerStandsInForTheIconWhileTheKnobMoves) {
  open();
  slider->setProcessing(true);
  EXPECT_TRUE(slider->spinnerView()->animating());
  // 1.1 lets the cross-fade between icon and spinner finish.
  QVAnimationDriver::shared().advance(1.1);
  EXPECT_EQ(slider->spinnerView()->alpha(), 1);
  EXPECT_EQ(slider->iconView()->alpha(), 0);
  slider->setProcessing(false);
  QVAnimationDriver::shared().advance(1.1);
  EXPECT_EQ(slider->iconView()->alpha(), 1);
  EXPECT_FALSE(slider->spinnerView()->animating());
}

}  // namespace
