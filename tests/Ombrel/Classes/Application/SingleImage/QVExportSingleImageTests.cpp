/*
 * Tests for the export screen of a single photo. SetUp replaces the export manager factory, the
 * target query and the sound player with the fixture's own functions, builds the controller over a
 * facade holding one photo, and lays out its root view. Each test drives the screen by calling the
 * controller and the recorded manager's `start` and `finish`, and moves time forward with `pump`
 * before reading state, alpha and view order. TearDown clears every global hook, so a later test
 * starts from none of this test's settings.
 */
#include "Ombrel/Classes/Application/SingleImage/QVExportSingleImageViewController.h"

#include <gtest/gtest.h>

#include "../Export/ExportPanelTestSupport.h"
#include "Ombrel/Classes/Application/Common/QVExportDatasource.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"
#include "Ombrel/Classes/Application/SoundManager/QVSoundManager.h"
#include "SingleImageTestSupport.h"

using namespace export_test;

namespace {

// Flat 90 by 60 pictures, red for the original and blue for the result, so a test can tell which
// picture is being shown.
const NSImageRef kExportRed = compare_test::flatImage(90, 60, 255, 0, 0);
const NSImageRef kExportBlue = compare_test::flatImage(90, 60, 0, 0, 255);

class ExportSingleImage : public ::testing::Test {
 protected:
  void SetUp() override {
    QVAnimationDriver::shared().cancelAll();
    // Only export targets 0 and 2 are offered; the tests export with type 2.
    QVExportDatasource::setTargetOfferedQuery([](uint64_t t) { return t == 0 || t == 2; });
    // Each export builds a new manager and keeps it in `manager`, so `manager` is always the one
    // made for the latest export. The lambda captures the fixture, so TearDown must clear it.
    QVExportManagerFactory::setMaker([this](uint64_t) {
      manager = std::make_shared<FakeManager>();
      return manager;
    });
    QVSoundManager::setPlayer([](QVSoundCue) {});
    facade = std::make_shared<single_image_test::FakeFacade>();
    // The same path in both maps is what lets `showProcessed` find the photo already done.
    facade->processed["/photos/a.jpg"] = kExportBlue;
    facade->original["/photos/a.jpg"] = kExportRed;
    vc = std::make_unique<QVExportSingleImageViewController>(facade);
    // The view is given a 900 by 600 frame and laid out before any test reads view frames or
    // pixels.
    vc->rootView()->setFrame(CGRectMake(0, 0, 900, 600));
    vc->rootView()->layoutSubtreeIfNeeded();
  }
  void TearDown() override {
    // The controller is destroyed first, while the hooks it was built with are still set. Only
    // then is pending main-loop work discarded, so nothing it queued runs in the next test.
    vc.reset();
    QVExportManagerFactory::setMaker(nullptr);
    QVExportDatasource::setTargetOfferedQuery(nullptr);
    QVSoundManager::setPlayer(nullptr);
    QVAnimationDriver::shared().cancelAll();
    qv::MainExecutor::shared().discardPending();
  }
  QVExportBeginView* row() { return vc->exportViewController()->exportBeginView(); }
  // Locked means the export pill takes no user interaction; the tests use it to read whether the
  // panel is between states.
  bool controlsLocked() { return !row()->exportMenu()->userInteractionEnabled(); }
  // Shows the cached photo and lets the curtain slide in.
  void showProcessed() {
    vc->showProcessedImageWithPath("/photos/a.jpg");
    pump(3);
    // A fatal failure here returns only from this helper, so the calling test goes on and its
    // later checks fail too.
    ASSERT_EQ(vc->currentState(), QVExportImageViewControllerState_Processed);
  }

  std::shared_ptr<single_image_test::FakeFacade> facade;
  std::unique_ptr<QVExportSingleImageViewController> vc;
  std::shared_ptr<FakeManager> manager;
};

TEST_F(ExportSingleImage, ControlsAreLockedWhileTheScreenOrThePanelChangesState) {
  vc->showProcessedImageWithPath("/photos/a.jpg");
  // A tenth of a second is too short for the curtain to finish, so the controls must still be
  // locked.
  pump(0.1);
  EXPECT_EQ(vc->sliderContainer()->superview(), vc->rootView()) << "every state shows the panel";
  EXPECT_TRUE(controlsLocked()) << "until the curtain is in";
  EXPECT_EQ(row()->exportMenu()->alpha(), 1.0);
  pump(3);
  EXPECT_FALSE(controlsLocked());
  EXPECT_EQ(row()->exportMenu()->collapsedTitle(), "EXPORT");

  // An export: the screen goes to exporting, the panel's buttons wait for its fade.
  vc->exportViewController()->exportAllImagesWithExportType(2);
  // One export prepares the current path and then exports with the chosen type, in that order.
  EXPECT_EQ(manager->calls, (std::vector<std::string>{"prepare /photos/a.jpg", "export 2"}));
  manager->start();
  EXPECT_EQ(vc->currentState(), QVExportImageViewControllerState_Exporting);
  EXPECT_TRUE(vc->exportAnimating());
  EXPECT_FALSE(vc->exportViewController()->exportInProgressView()->actionButton()->userInteractionEnabled());
  // After 1.5 seconds the fade is over and the progress view's button takes presses again.
  pump(1.5);
  EXPECT_FALSE(vc->exportAnimating());
  EXPECT_TRUE(vc->exportViewController()->exportInProgressView()->actionButton()->userInteractionEnabled());
  EXPECT_EQ(vc->blurredPreview()->superview(), vc->rootView()) << "the blurred preview behind the progress";
  EXPECT_EQ(vc->rootView()->subviews().back(), vc->sliderContainer()) << "the panel on top";

  manager->finish();
  pump(3);
  // Pressing the end view's action button is the "done" that leaves the exporting state.
  vc->exportViewController()->exportActionedBasicViewDidClickActionButton(vc->exportViewController()->exportEndView());
  EXPECT_EQ(vc->currentState(), QVExportImageViewControllerState_Processed) << "done returns to processed";
  pump(3);
  EXPECT_FALSE(controlsLocked());

  // Another photo, not processed yet: locked and translucent while it is.
  vc->showProcessedImageWithPath("/photos/new.jpg");
  // `new.jpg` is in neither map, so the screen has to process it; the blurred answer puts it in
  // the processing state.
  facade->answerBlurred();
  pump(0.1);
  EXPECT_EQ(vc->currentState(), QVExportImageViewControllerState_Processing);
  EXPECT_TRUE(controlsLocked());
  EXPECT_EQ(row()->exportMenu()->alpha(), 0.3);
}

TEST_F(ExportSingleImage, AfterDoneThePillTakesAPressOnceTheCrossFadeIsOverAndThePressEndsTheSlide) {
  showProcessed();
  vc->exportViewController()->exportAllImagesWithExportType(2);
  manager->start();
  pump(1.5);
  manager->finish();
  pump(3);
  vc->exportViewController()->exportActionedBasicViewDidClickActionButton(vc->exportViewController()->exportEndView());
  // 0.5 seconds after done the controls are still locked; 0.6 seconds later, 1.1 seconds in all,
  // they are free while the curtain animator still runs.
  pump(0.5);
  EXPECT_TRUE(controlsLocked()) << "while the blurred photo and the end view fade";
  pump(0.6);
  ASSERT_TRUE(vc->curtainAnimator()) << "the split line still sliding in";
  EXPECT_FALSE(controlsLocked()) << "the pill is drawn ready once the fades are over";

  // A press during the slide: the line comes to rest at once, and the press opens the menu.
  QVExportSpringMenu* pill = row()->exportMenu();
  const QPointF centre(pill->width() / 2.0, pill->height() / 2.0);
  // Press and release are sent to the pill's centre, in its own coordinates.
  compare_test::send(pill, QEvent::MouseButtonPress, centre);
  EXPECT_FALSE(vc->curtainAnimator()) << "the press ended the slide";
  compare_test::send(pill, QEvent::MouseButtonRelease, centre);
  pump(1.5);
  EXPECT_TRUE(pill->expanded()) << "and went on to the pill";
}

TEST_F(ExportSingleImage, TheOpeningExportMenuDimsThePicture) {
  showProcessed();
  QVView* overlay = vc->transparentOverlayView();
  row()->exportMenu()->switchExpanded();
  pump(1.5);
  // With the export menu open the overlay sits at 0.6 alpha, directly under the panel in the root
  // view's children.
  EXPECT_NEAR(overlay->alpha(), 0.6, 1e-9);
  const auto children = vc->rootView()->subviews();
  const auto at = std::find(children.begin(), children.end(), overlay);
  ASSERT_NE(at, children.end());
  ASSERT_NE(at + 1, children.end());
  EXPECT_EQ(*(at + 1), vc->sliderContainer()) << "directly below the panel";
  row()->switchExportMenu();
  pump(1.5);
  EXPECT_NEAR(overlay->alpha(), 0.0, 1e-9);

  row()->sliderMenu()->switchExpanded();
  pump(1.5);
  EXPECT_TRUE(row()->sliderMenu()->expanded());
  EXPECT_NEAR(overlay->alpha(), 0.0, 1e-9) << "the slider does not dim";
}

TEST_F(ExportSingleImage, ACancelledExportReturnsToProcessedWithoutWaitingForAPhoto) {
  showProcessed();
  vc->exportViewController()->exportAllImagesWithExportType(2);
  manager->start();
  pump(1.5);
  // The observation is set to do nothing so it can be checked after the cancel; the test expects
  // the cancel to clear it.
  facade->observation = [](const std::string&, NSImageRef, NSImageRef) {};
  // The in-progress view's action button cancels the export; the state goes back to processed at
  // once, without a pump.
  vc->exportViewController()->exportActionedBasicViewDidClickActionButton(
      vc->exportViewController()->exportInProgressView());
  EXPECT_EQ(vc->currentState(), QVExportImageViewControllerState_Processed);
  EXPECT_FALSE(facade->observation) << "the observation was stopped";
  EXPECT_EQ(manager->calls.back(), "cancel");
  pump(3);
  EXPECT_FALSE(controlsLocked());
}

TEST_F(ExportSingleImage, TheExportShowsNoProcessingTextOverTheBlurredPhoto) {
  // A photo that was processed (not answered from the cache) showed its phases in the preview.
  vc->showProcessedImageWithPath("/photos/b.jpg");
  facade->answerBlurred();
  pump(1.2);
  // The result for b.jpg arrives, red original and blue processed, after the preview showed its
  // phases.
  facade->observation("/photos/b.jpg", kExportRed, kExportBlue);
  pump(3);
  ASSERT_EQ(vc->currentState(), QVExportImageViewControllerState_Processed);
  ASSERT_TRUE(vc->loadingLabelView()->superview()) << "the phases stay in the preview after processing";
  vc->exportViewController()->exportAllImagesWithExportType(2);
  manager->start();
  pump(1.5);
  EXPECT_EQ(vc->currentState(), QVExportImageViewControllerState_Exporting);
  EXPECT_EQ(vc->loadingLabelView()->superview(), nullptr) << "the panel's own text replaces them";
}

TEST_F(ExportSingleImage, DraggedFilesCoverThePictureWithTheBlurredPreview) {
  showProcessed();
  QVView* preview = vc->blurredPreview();
  vc->showBlurredPreview(true);
  pump(1.2);
  EXPECT_EQ(preview->superview(), vc->rootView());
  EXPECT_EQ(preview->alpha(), 1.0);
  vc->showBlurredPreview(false);
  // Hiding the preview takes it out of the view tree at once; no pump runs in between.
  EXPECT_EQ(preview->superview(), nullptr) << "gone at once";

  // While processing only the dots hide.
  vc->showProcessedImageWithPath("/photos/new.jpg");
  facade->answerBlurred();
  pump(1.2);
  vc->showBlurredPreview(true);
  // While processing, the preview is already up, so asking for it only hides the loading dots.
  EXPECT_TRUE(vc->loadingAnimationView()->isHidden());
  vc->showBlurredPreview(false);
  EXPECT_FALSE(vc->loadingAnimationView()->isHidden());
}

TEST_F(ExportSingleImage, ANewPhotoReshapesTheWindowAboutItsCentre) {
  QVSolvaneWindow window;
  window.setTitleBarView(QVSolvaneTopBarView::topBar());
  window.changeSizeMode(QVScreenModeSingle, false);
  // The root view is placed in the window's content so that the photo's new size can reshape the
  // window.
  QVEmbedInContainer(vc->rootView(), window.contentView());
  window.show();
  showProcessed();
  const CGRect before = window.frame();

  facade->processed["/photos/wide.jpg"] = kExportBlue;
  facade->original["/photos/wide.jpg"] = kExportRed;
  facade->sizes["/photos/wide.jpg"] = CGSizeMake(6000, 2000);
  vc->transitToNewSingleViewWithPath("/photos/wide.jpg");
  pump(2);
  const CGRect after = window.frame();
  // The expected frame comes from the controller's own `frameKeepingCentre`; width, height and
  // centre are compared within one point.
  const auto expected = QVExportSingleImageViewController::frameKeepingCentre(
      before, CGSizeMake(6000, 2000), window.screenMetrics(), window.defaultSizeScale());
  ASSERT_TRUE(expected);
  EXPECT_NEAR(after.size.width, expected->size.width, 1);
  EXPECT_NEAR(after.size.height, expected->size.height, 1);
  EXPECT_NE(after.size, before.size);
  EXPECT_NEAR(CGRectGetMidX(after), CGRectGetMidX(before), 1);
  EXPECT_NEAR(CGRectGetMidY(after), CGRectGetMidY(before), 1);
  EXPECT_EQ(window.windowTitle(), "wide.jpg");
  EXPECT_EQ(vc->imagePath(), "/photos/wide.jpg");

  // A photo whose size cannot be read keeps the window's size.
  facade->sizes["/photos/unknown.jpg"] = CGSizeZero;
  vc->transitToNewSingleViewWithPath("/photos/unknown.jpg");
  pump(2);
  EXPECT_EQ(window.frame(), after);
  EXPECT_EQ(window.windowTitle(), "unknown.jpg");
  vc.reset();  // before the window that holds its view
}

}  // namespace
