/*
 * Tests a single-image extension screen built over a fake facade, with its root sized 900 by 600.
 * The fixture records each preview cancellation along with the panel and dots state at that
 * moment, and each slider show-state notification. The tests cover the slider's place and hit
 * area, closing the slider by pressing outside it, and finishing an export before or after
 * processing ends.
 */
#include "SifaneExtension/SingleImageViewController/QVExtensionSingleImageViewController.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QTest>
#include <QWindow>

#include "Ombrel/Classes/Application/Common/QVNotificationNames.h"
#include "QVAppKit/QVAnimationDriver.h"
#include "tests/SifaneExtension/ExtensionTestSupport.h"

using extension_test::runFrames;

namespace {

class ExtensionScreen : public testing::Test {
 protected:
  // Pending animations are cancelled first so none from an earlier test drives this screen. The
  // cancel callback samples the panel and dots at the instant of cancellation, which lets a test
  // check what had already appeared by then.
  void SetUp() override {
    QVAnimationDriver::shared().cancelAll();
    screen = std::make_unique<QVExtensionSingleImageViewController>(facade, [this](const std::string& path) {
      QVExtensionProgressPanel& panel = screen->processView();
      cancelled.push_back(path);
      panelShownAtCancel = panel.panelView()->parentWidget() && panel.panelView()->alpha() > 0;
      dotsAtCancel = screen->loadingAnimationView()->parentWidget() != nullptr;
    });
    // The height of 600 is the one qtPoint flips against.
    screen->rootView()->setFrame(CGRectMake(0, 0, 900, 600));
    screen->rootView()->layoutSubtreeIfNeeded();
    // Each show-state change of the boost slider appends its bool to opened, so the tests can
    // check order and count.
    showStates = qv::NotificationCenter::defaultCenter().addObserver(
        kQVBoostSliderDidChangeShowStateNotification, nullptr,
        [this](const qv::Notification& n) { opened.push_back(*QVSingleImageNotifications::objectValue<bool>(n)); });
  }
  // The observer is released before the screen is destroyed, and queued main-executor work is
  // discarded so that it cannot run in the next test.
  void TearDown() override {
    showStates.reset();
    screen.reset();
    QVAnimationDriver::shared().cancelAll();
    qv::MainExecutor::shared().discardPending();
  }
  // Flat 90x60 pictures, blue for the result and red for the original; 4.5 s of frames lets the
  // screen reach the state 1 that the tests start from.
  void showProcessed() {
    facade->processed = extension_test::flatImage(90, 60, 0, 0, 255);
    facade->original = extension_test::flatImage(90, 60, 255, 0, 0);
    screen->showProcessedImageWithPath("/p/photo.jpg");
    runFrames(4.5);
    ASSERT_EQ(screen->currentState(), 1u);
  }
  // A hit counts when the found widget is the slider itself or any widget inside it.
  bool hitsSlider(QPoint point) {
    QWidget* hit = screen->rootView()->childAt(point);
    return hit && (hit == screen->sliderMenu() || screen->sliderMenu()->isAncestorOf(hit));
  }
  // The screen's root in bottom-left coordinates → Qt coordinates of the root.
  QPoint qtPoint(double x, double y) { return QPoint(int(x), int(600 - y)); }

  std::shared_ptr<extension_test::FakeScreenFacade> facade = std::make_shared<extension_test::FakeScreenFacade>();
  std::unique_ptr<QVExtensionSingleImageViewController> screen;
  std::vector<std::string> cancelled;
  // panelShownAtCancel starts true and dotsAtCancel starts false, so a test that expects the
  // opposite values also proves the callback ran.
  bool panelShownAtCancel = true, dotsAtCancel = false;
  std::vector<bool> opened;
  qv::ObserverToken showStates;
};

}  // namespace

TEST_F(ExtensionScreen, TheSliderSitsElevenFromTheRightAndBottomAndTakesClicksThere) {
  showProcessed();
  QVBoostSpringSlider* slider = screen->sliderMenu();
  EXPECT_EQ(slider->maxScaleValue(), 100);
  EXPECT_EQ(screen->sliderContainer()->frame(), CGRectMake(0, 0, 900, 600)) << "the container fills the screen";
  // In bottom-left coordinates a 44-point square 11 from the right and bottom has its origin at
  // (845, 11).
  EXPECT_EQ(slider->frame(), CGRectMake(900 - 11 - 44, 11, 44, 44));
  EXPECT_TRUE(slider->isVisibleTo(screen->rootView()));
  // The collapsed button is what a press there finds, and white on screen.
  const QPoint centre = qtPoint(900 - 11 - 22, 11 + 22);
  EXPECT_TRUE(hitsSlider(centre));
  EXPECT_EQ(screen->rootView()->grab().toImage().pixelColor(centre.x() + 8, centre.y() + 14), QColor(Qt::white));
  // Anywhere else the container lets presses through to the compare.
  EXPECT_FALSE(screen->sliderContainer()->isAncestorOf(screen->rootView()->childAt(qtPoint(300, 300))));

  // The true notification arrives at once, before any frame runs; the 1.5 s of frames lets the
  // opening animation end.
  slider->switchExpanded();
  EXPECT_EQ(opened, std::vector<bool>{true});
  runFrames(1.5);
  ASSERT_TRUE(slider->expanded());
  EXPECT_EQ(CGRectGetMaxX(slider->frame()), 900 - 11) << "it opens towards the left";
  EXPECT_EQ(slider->frame().origin.y, 11);
  EXPECT_EQ(slider->frame().size.width, QVBoostSpringSlider::kFullWidth);
  // At x = 589 the press falls within the opened width, well left of the collapsed button.
  EXPECT_TRUE(hitsSlider(qtPoint(900 - 11 - 300, 11 + 22))) << "the open slider takes its clicks";
}

TEST_F(ExtensionScreen, APressOutsideTheOpenSliderClosesItAndStillReachesItsTarget) {
  showProcessed();
  QWidget* root = screen->rootView();
  root->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(root));
  QWindow* window = root->windowHandle();
  ASSERT_TRUE(window);
  QVBoostSpringSlider* slider = screen->sliderMenu();
  slider->switchExpanded();
  runFrames(1.5);
  ASSERT_TRUE(slider->expanded());
  // What lies under the press (the result over the whole photo while the slider is open) records it.
  const QPoint outside = qtPoint(200, 300);
  // QPointer lets the later removeEventFilter be skipped if the target widget has been destroyed.
  QPointer<QWidget> target = root->childAt(outside);
  ASSERT_TRUE(target);
  struct PressCounter : QObject {
    int presses = 0;
    // The filter returns false, so counting a press never stops it from reaching the target.
    bool eventFilter(QObject*, QEvent* e) override {
      presses += e->type() == QEvent::MouseButtonPress;
      return false;
    }
  } counter;
  target->installEventFilter(&counter);
  // A press inside the open slider keeps it open.
  QTest::mousePress(window, Qt::LeftButton, {}, qtPoint(900 - 11 - 200, 11 + 22));
  QTest::mouseRelease(window, Qt::LeftButton, {}, qtPoint(900 - 11 - 200, 11 + 22));
  runFrames(0.2);
  EXPECT_TRUE(slider->expanded());
  EXPECT_EQ(opened, std::vector<bool>{true});

  // A right press elsewhere closes it, and the press still arrives where it was aimed.
  QTest::mousePress(window, Qt::RightButton, {}, outside);
  EXPECT_EQ(opened, (std::vector<bool>{true, false}));
  EXPECT_EQ(counter.presses, 1);
  QTest::mouseRelease(window, Qt::RightButton, {}, outside);
  runFrames(1.5);
  EXPECT_FALSE(slider->expanded());
  if (target) target->removeEventFilter(&counter);
  // With the slider closed a press changes nothing.
  QTest::mouseClick(window, Qt::LeftButton, {}, outside);
  EXPECT_EQ(opened.size(), 2u);
  root->hide();
}

TEST_F(ExtensionScreen, FinishingDuringProcessingCancelsThePreviewAndDropsTheDotsBeforeTheOnePartPanel) {
  screen->rootView()->show();  // the phase text reports its resizes only on screen
  screen->showProcessedImageWithPath("/p/photo.jpg");
  runFrames(0.2);
  // State 0 means processing is still running, with the loading dots attached.
  ASSERT_EQ(screen->currentState(), 0u);
  ASSERT_TRUE(screen->loadingAnimationView()->parentWidget());

  // Export state 2 arrives while the processing preview is still running.
  screen->updateWithExportState(2);
  EXPECT_EQ(cancelled, std::vector<std::string>{"/p/photo.jpg"});
  // The dots were still attached when the cancel fired, and the panel was not yet visible, so
  // cancellation comes first.
  EXPECT_TRUE(dotsAtCancel);
  EXPECT_FALSE(panelShownAtCancel) << "the preview stops before the panel shows";
  for (QObject* child : screen->blurredPreview()->children())
    EXPECT_EQ(dynamic_cast<QVLoadingAnimationView*>(child), nullptr) << "the dots are gone";

  // 1.2 s lets the panel fade in to full alpha.
  runFrames(1.2);
  QVExtensionProgressPanel& panel = screen->processView();
  QWidget* panelView = panel.panelView();
  ASSERT_EQ(panelView->parentWidget(), screen->rootView());
  EXPECT_EQ(panel.panelView()->alpha(), 1.0);
  const auto siblings = screen->rootView()->children();
  // A later index among the root's children stacks the panel above the blurred preview.
  EXPECT_GT(siblings.indexOf(panelView), siblings.indexOf(screen->blurredPreview())) << "above the blurred photo";
  EXPECT_EQ(panel.partsCount(), 1u);
  EXPECT_EQ(panel.currentPart(), 0u);
  EXPECT_FALSE(panel.showsCancelButton());
  EXPECT_EQ(panel.titleText(), "EXPORTING A MASTERPIECE");
  // Title, bar and the phase text in one column, 20 points apart, whatever the phase's length.
  QVExportProcessView& view = *dynamic_cast<QVExtensionExportProgressPanel&>(panel).processView();
  const CGRect title = view.titleLabel()->frame(), bar = view.progressView()->frame();
  const CGRect phase = view.exportingLabelView()->frame();
  EXPECT_FALSE(view.exportingLabelView()->stringValue().empty());
  // Y grows upwards, so the title sits above the bar and the bar above the phase text; the bar's
  // width is round(900 × 0.4) = 360.
  EXPECT_EQ(title.origin.y - CGRectGetMaxY(bar), 20);
  EXPECT_EQ(bar.origin.y - CGRectGetMaxY(phase), 20);
  EXPECT_EQ(bar.size.width, std::round(900 * 0.4));
  EXPECT_NEAR(CGRectGetMidX(phase), 450, 1);
  screen->rootView()->hide();
}

TEST_F(ExtensionScreen, FinishingFromTheProcessedPhotoLeavesProcessingAloneAndTheBarEndsBeforeTheCallback) {
  showProcessed();
  screen->updateWithExportState(2);
  EXPECT_TRUE(cancelled.empty());
  // Because no processing was running, nothing is cancelled and no loading text is left under the
  // panel.
  EXPECT_FALSE(screen->loadingLabelView()->superview()) << "no processing text under the panel";
  runFrames(1.2);
  int calls = 0;
  QVExtensionProgressPanel& panel = screen->processView();
  // Completing the export moves the panel to part 1 at once, but the callback waits for the bar's
  // animation to finish.
  screen->completeExportAnimation([&] { ++calls; });
  EXPECT_EQ(panel.currentPart(), 1u);
  EXPECT_EQ(calls, 0) << "the bar is still moving";
  auto* bar = dynamic_cast<QVExtensionExportProgressPanel&>(panel).processView()->progressView();
  // At most 600 frames of 1/60 s, or 10 s; the loop stops at the first callback and checks that
  // the bar had stopped updating by then.
  for (int frame = 0; frame < 600 && calls == 0; ++frame) {
    EXPECT_EQ(calls, 0);
    runFrames(1.0 / 60);
    if (calls) {
      EXPECT_FALSE(bar->isUpdating()) << "called back only once the bar stopped";
    }
  }
  EXPECT_EQ(calls, 1);
  // Two more seconds of frames show that the callback runs exactly once.
  runFrames(2);
  EXPECT_EQ(calls, 1);
}
