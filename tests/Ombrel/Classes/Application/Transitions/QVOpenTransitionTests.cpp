#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QImage>

#include <optional>

#include "Ombrel/Classes/Application/ApplicationTestSupport.h"
#include "Ombrel/Classes/Application/Controllers/QVMainScreens.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "Ombrel/Classes/Application/Transitions/QVExportAnimationHelper.h"
#include "Ombrel/Classes/Application/Transitions/QVMultiAnimationTransitionController.h"
#include "Ombrel/Classes/Application/Transitions/QVOpenAnimationTransitionController.h"
#include "Ombrel/Classes/Application/Transitions/QVSingleMultiAnimationTransitionController.h"
#include "QVAppKit/QVAnimationDriver.h"
#include "QVAppKit/QVGeometry.h"
#include "QVAppKit/QVGuard.h"
#include "QVAppKit/QVOverlayCanvas.h"
#include "QVAppKit/QVSolvaneTopBarView.h"
#include "QVAppKit/QVView.h"
#include "QVPlatform/MainExecutor.h"

namespace {

void settle(double seconds = 3) {
  for (int i = 0; i < int(seconds * 20); ++i) {
    qv::MainExecutor::shared().advance(0.05);
    QVAnimationDriver::shared().advance(0.05);
  }
  qv::MainExecutor::shared().runUntilIdle();
}

class PlainScreen : public QVExportContainerAnimatable {
 public:
  explicit PlainScreen(int64_t mode) : mode_(mode), view_(QVMake<QVView>(CGRectMake(0, 0, 10, 10))) {
    view_->setBackgroundColor(QColor(20, 20, 24));
  }
  ~PlainScreen() override {
    if (view_ && !view_->parent()) delete view_.data();
  }
  int64_t containerMode() const override { return mode_; }
  QWidget* containerView() override { return view_; }

 protected:
  int64_t mode_;
  QVGuard<QVView> view_;
};

// A gallery with fixed cells: four a row of 200 x 150 from the top left.
class FakeGallery : public PlainScreen {
 public:
  FakeGallery() : PlainScreen(2) {}
  std::vector<std::string> paths;
  size_t cellCount = 20;
  bool processingOnLayout = true;
  int processingSwitches = 0;
  void setShouldStartProcessingThumbsOnLayout(bool start) { processingOnLayout = start, ++processingSwitches; }
  std::vector<CGRect> cellRects() {
    std::vector<CGRect> rects;
    const double h = view_->height();
    for (size_t i = 0; i < cellCount; ++i)
      rects.push_back(CGRectMake(20 + (i % 4) * 210, h - 170 - (i / 4) * 160, 200, 150));
    return rects;
  }
};

class GalleryScreen : public QVExportGalleryAnimatable {
 public:
  FakeGallery g;
  std::map<std::string, QWidget*> views;
  QWidget* containerView() override { return g.containerView(); }
  std::map<std::string, QWidget*> animatableViews() override { return views; }
  void setShouldStartProcessingThumbsOnLayout(bool start) override { g.setShouldStartProcessingThumbsOnLayout(start); }
  std::vector<CGRect> cellRects() override { return g.cellRects(); }
  CGRect cellRectForItem(int row) override {
    auto rects = cellRects();
    return row < int(rects.size()) ? rects[row] : CGRectZero;
  }
  std::vector<std::string> imagePaths() override { return g.paths; }
  CGRect lonely = CGRectZero;
  CGRect lonelyCachedCellRect() override { return lonely; }
};

// The window controller: thumbnails answer when the test says, in any order.
class FakeWindowController : public QVExportWindowControllable {
 public:
  QVSolvaneWindow window;
  QVExportContainerAnimatable* current = nullptr;
  std::map<int64_t, QVExportContainerAnimatable*> screens;
  std::optional<CGSize> imageSize;
  std::map<std::string, std::function<void(QImage)>> pendingThumbs;

  QVExportContainerAnimatable* currentVC() override { return current; }
  QVExportContainerAnimatable* viewControllerForMode(int64_t mode) override { return screens[mode]; }
  QWidget* contentContainer() override { return window.contentView(); }
  std::optional<CGSize> firstImageSize() override { return imageSize; }
  void loadThumbnail(const std::string& path, std::function<void(QImage)> done) override {
    pendingThumbs[path] = std::move(done);
  }
  void show(QVExportContainerAnimatable* screen) {
    current = screen;
    QVExportAnimationTransitionController::embedView(contentContainer(), screen->containerView());
  }
};

struct TransitionFixture : ::testing::Test {
  FakeWindowController wc;
  // The open screen as the window shows it: no host, no delegate, no title bar of its own.
  QVOpenMainScreen open{nullptr, nullptr, nullptr};
  PlainScreen single{1};
  GalleryScreen gallery;
  void SetUp() override {
    wc.window.setTitleBarView(QVSolvaneTopBarView::topBar());
    wc.window.show();
    wc.screens = {{0, &open}, {1, &single}, {2, &gallery}};
  }
  void TearDown() override { QVAnimationDriver::shared().cancelAll(); }
  QVOverlayCanvas* overlay() { return QVOverlayCanvas::overlayForWindow(&wc.window); }
};

CGPoint centre(CGRect r) { return CGPointMake(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2); }

TEST_F(TransitionFixture, OpenToSingleImageKeepsTheWindowCentreAndPutsTheExportButtonInTheCorner) {
  wc.show(&open);
  wc.imageSize = CGSizeMake(3000, 2000);
  const CGPoint before = centre(wc.window.frame());
  QVExportAnimationHelper helper(QVExportTransitionMake(0, 1), &wc);
  int done = 0;
  helper.animateTransition([&](QVExportContainerAnimatable* end) {
    ++done;
    EXPECT_EQ(end, &single);
    helper.finishTransition();
  });
  auto* c = dynamic_cast<QVOpenAnimationTransitionController*>(helper.transitionVC());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(wc.window.sizeMode(), 1);
  EXPECT_GT(wc.window.frame().size.width, 452);
  EXPECT_NEAR(centre(wc.window.frame()).x, before.x, 1);
  EXPECT_NEAR(centre(wc.window.frame()).y, before.y, 1);
  // The parts start on the old size centred in the new one.
  EXPECT_NEAR(centre(c->initialRect()).x, centre(c->newRect()).x, 1);
  EXPECT_NEAR(c->initialRect().size.width, 452, 2);
  ASSERT_NE(c->exportButtonSprite(), 0u);
  // Only the panel shows of the window while it grows (the window seems to grow with it), never
  // the window's bare colour round it; then the whole window.
  auto shownWidth = [&] { return wc.window.shownPart() ? wc.window.shownPart()->size.width : 0.0; };
  EXPECT_NEAR(shownWidth(), c->initialRect().size.width, 1);
  EXPECT_NEAR(wc.window.mask().boundingRect().width(), shownWidth(), 2);
  settle(0.15);
  EXPECT_GT(shownWidth(), c->initialRect().size.width + 1);
  EXPECT_LT(shownWidth(), c->newRect().size.width - 1);
  EXPECT_NEAR(wc.window.mask().boundingRect().width(), shownWidth(), 2);
  settle(0.2);
  EXPECT_FALSE(wc.window.shownPart());
  const auto* button = overlay()->item(c->exportButtonSprite());
  ASSERT_NE(button, nullptr);
  const CGRect r = c->newRect();
  EXPECT_NEAR(r.origin.x + r.size.width - (button->frame.origin.x + button->frame.size.width), 11, 0.5);
  EXPECT_NEAR(button->frame.origin.y - r.origin.y, 11, 0.5);
  settle(1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(overlay()->itemCount(), 0u);
  EXPECT_EQ(single.containerView()->parentWidget(), wc.contentContainer());
  EXPECT_TRUE(single.containerView()->isVisible());
}

TEST_F(TransitionFixture, OpenToGalleryFlies16CellsEachWithItsOwnPathsThumbnail) {
  for (int i = 0; i < 20; ++i) gallery.g.paths.push_back("/photos/" + std::to_string(i) + ".jpg");
  wc.show(&open);
  QVExportAnimationHelper helper(QVExportTransitionMake(0, 2), &wc);
  int done = 0;
  helper.animateTransition([&](QVExportContainerAnimatable*) {
    ++done;
    helper.finishTransition();
  });
  auto* c = dynamic_cast<QVOpenAnimationTransitionController*>(helper.transitionVC());
  ASSERT_EQ(wc.pendingThumbs.size(), 16u);
  EXPECT_TRUE(gallery.g.processingOnLayout);
  EXPECT_EQ(gallery.g.processingSwitches, 2) << "no thumbnail work while the gallery is laid out to measure";
  // Answers in reverse order; the third fails.
  for (int i = 15; i >= 0; --i) {
    QImage image(10 + i, 10, QImage::Format_RGB32);
    image.fill(Qt::white);
    wc.pendingThumbs["/photos/" + std::to_string(i) + ".jpg"](i == 2 ? QImage() : image);
    if (i == 8) {
      qv::MainExecutor::shared().runUntilIdle();
      EXPECT_TRUE(c->cells().empty()) << "cells wait for every answer";
    }
  }
  qv::MainExecutor::shared().runUntilIdle();
  ASSERT_EQ(c->cells().size(), 16u);
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    if (i == 2) {
      EXPECT_TRUE(c->thumbnails()[i].isNull());
    } else {
      EXPECT_EQ(c->thumbnails()[i].width(), 10 + i);
    }
  }
  // A flying cell is drawn as the gallery draws its cells: the thumbnail in the middle, nothing
  // around it (no tile that would vanish as the real cells take over).
  const QImage cell = c->sprites()->sprite(c->cells()[0]).picture.toImage();
  ASSERT_FALSE(cell.isNull());
  EXPECT_EQ(qAlpha(cell.pixel(2, 2)), 0);
  EXPECT_EQ(QColor(cell.pixel(cell.width() / 2, cell.height() / 2)), QColor(Qt::white));
  settle(3);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(overlay()->itemCount(), 0u);
  EXPECT_EQ(wc.window.sizeMode(), 2);
}

TEST_F(TransitionFixture, OpenToGalleryWithoutCellsStillCompletes) {
  gallery.g.cellCount = 0;
  gallery.g.paths = {"/a.jpg", "/b.jpg"};
  wc.show(&open);
  QVExportAnimationHelper helper(QVExportTransitionMake(0, 2), &wc);
  int done = 0;
  helper.animateTransition([&](QVExportContainerAnimatable*) {
    ++done;
    helper.finishTransition();
  });
  EXPECT_TRUE(wc.pendingThumbs.empty()) << "no cells, no thumbnails";
  settle(1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(gallery.containerView()->parentWidget(), wc.contentContainer());
}

// No compositor (the X server fills what a window uncovers with its background), and the pictures
// the window hands over as its background kept here instead of the X server's.
struct BackgroundPictures {
  std::vector<QImage> drawn;
  BackgroundPictures() {
    QVSolvaneWindow::setCompositingQuery([] { return false; });
    QVSolvaneWindow::setBackgroundSink([this](const QImage& picture) {
      if (!picture.isNull()) drawn.push_back(picture);
      return true;
    });
  }
  ~BackgroundPictures() {
    QVSolvaneWindow::setCompositingQuery(nullptr);
    QVSolvaneWindow::setBackgroundSink(nullptr);
  }
};
struct DrawnAheadFixture : BackgroundPictures, TransitionFixture {};

// The window takes the end screen's size at once for the whole motion; a window manager resizes it
// before the program can paint, and the server shows the window's background there until then (on
// a loaded machine over a second of the bare colour round the old picture). So the motion's first
// frame is drawn at the end size before the size is asked for: the panel where it starts, in the
// middle, as the window's own first paint shows it. At the panel's end the whole window is drawn
// again before the shape takes it all in.
TEST_F(DrawnAheadFixture, TheMotionsFirstFrameIsDrawnAtTheEndSizeBeforeTheWindowTakesIt) {
  gallery.g.paths = {"/a.jpg", "/b.jpg", "/c.jpg"};
  wc.show(&open);
  drawn.clear();  // the first frame drawn when the window was shown
  const QSize before = wc.window.size();
  QVExportAnimationHelper helper(QVExportTransitionMake(0, 2), &wc);
  helper.animateTransition([&](QVExportContainerAnimatable*) { helper.finishTransition(); });
  auto* c = dynamic_cast<QVOpenAnimationTransitionController*>(helper.transitionVC());
  ASSERT_NE(c, nullptr);
  ASSERT_NE(wc.window.size(), before);
  ASSERT_EQ(drawn.size(), 1u) << "drawn once, before the change of size";
  const QImage ahead = drawn.front();
  ASSERT_EQ(ahead.size(), wc.window.size() * ahead.devicePixelRatio());
  QImage own(ahead.size(), QImage::Format_ARGB32_Premultiplied);
  own.setDevicePixelRatio(ahead.devicePixelRatio());
  own.fill(Qt::transparent);
  wc.window.render(&own, QPoint(), QRegion(), QWidget::DrawChildren | QWidget::IgnoreMask);
  const QRect panel = QVGeometry::qtRectFromRect(c->initialRect(), wc.window.height()).toRect();
  ASSERT_TRUE(QRect(QPoint(), wc.window.size()).contains(panel));
  for (const QPoint at : {panel.center(), panel.topLeft() + QPoint(12, 12), panel.bottomRight() - QPoint(12, 12),
                          QPoint(panel.center().x(), panel.top() + 3), QPoint(panel.center().x(), panel.bottom() - 3)}) {
    SCOPED_TRACE(std::to_string(at.x()) + "," + std::to_string(at.y()));
    EXPECT_EQ(QColor(ahead.pixel(at)), QColor(own.pixel(at)));
  }
  EXPECT_NE(QColor(ahead.pixel(panel.center())), QVSolvaneWindow::kContentColour) << "the panel, not the bare colour";
  // While the panel grows, what its shape uncovers ahead of the paint is filled with its colour.
  EXPECT_EQ(wc.window.uncoveredColour(), std::optional<QColor>(QVUIStyle::themeBGColor()));
  settle(0.4);
  EXPECT_FALSE(wc.window.shownPart());
  EXPECT_FALSE(wc.window.uncoveredColour()) << "the window's own colour again";
  ASSERT_EQ(drawn.size(), 2u) << "the whole window drawn before it showed whole";
  EXPECT_EQ(drawn.back().size(), ahead.size());
}

// Under a window manager the grown window shows only the panel from the manager's resize on. The
// window's shape goes out as it handles its new size (the X server has it before the manager resizes
// the window, which may be at once): the panel's alone there. Set only after the size had gone, the
// whole grown window's shape went out with it, and xfwm4 showed the window's bare colour round the old
// picture for a frame (2x, load 14: 50 ms).
struct ManagedDrawnAheadFixture : DrawnAheadFixture {
  // The window's shape as its first change of size comes, and once the window has handled it.
  struct ShapeAtResize : QObject {
    std::optional<QRegion> shape;
    QRegion before;
    bool handling = false;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() != QEvent::Resize || handling || shape) return false;
      before = static_cast<QWidget*>(o)->mask();
      handling = true;
      QCoreApplication::sendEvent(o, e);
      handling = false;
      shape = static_cast<QWidget*>(o)->mask();
      return true;
    }
  };
  ManagedDrawnAheadFixture() {
    QVSolvaneWindow::setWindowManagerQuery([] { return true; });
  }
  ~ManagedDrawnAheadFixture() override { QVSolvaneWindow::setWindowManagerQuery(nullptr); }
  void expectPanelAloneAtResize(int64_t mode) {
    wc.show(&open);
    wc.imageSize = CGSizeMake(3000, 2000);
    gallery.g.paths = {"/a.jpg", "/b.jpg", "/c.jpg"};
    const QSize before = wc.window.size();
    ShapeAtResize seen;
    wc.window.installEventFilter(&seen);
    QVExportAnimationHelper helper(QVExportTransitionMake(0, mode), &wc);
    helper.animateTransition([&](QVExportContainerAnimatable*) { helper.finishTransition(); });
    wc.window.removeEventFilter(&seen);
    auto* c = dynamic_cast<QVOpenAnimationTransitionController*>(helper.transitionVC());
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(seen.shape) << "the window was not resized";
    ASSERT_NE(wc.window.size(), before);
    // Until then the window at its old size shows whole, never cut to where the panel will be.
    EXPECT_EQ(seen.before.boundingRect(), QRect(QPoint(), before));
    const QRect panel = QVGeometry::qtRectFromRect(c->initialRect(), wc.window.height()).toRect();
    EXPECT_TRUE(seen.shape->contains(panel.adjusted(12, 12, -12, -12))) << "the panel shows";
    const QSize grown = wc.window.size();
    for (const QPoint at :
         {QPoint(4, grown.height() / 2), QPoint(grown.width() / 2, 4), QPoint(20, 20),
          QPoint(grown.width() - 5, grown.height() / 2), QPoint(grown.width() / 2, grown.height() - 5)}) {
      ASSERT_FALSE(panel.contains(at));
      EXPECT_FALSE(seen.shape->contains(at)) << "the grown window's shape at " << at.x() << "," << at.y();
    }
    settle(1);
  }
};
TEST_F(ManagedDrawnAheadFixture, UnderAWindowManagerThePhotosWindowComesCutToThePanel) { expectPanelAloneAtResize(1); }
TEST_F(ManagedDrawnAheadFixture, UnderAWindowManagerTheGallerysWindowComesCutToThePanel) {
  expectPanelAloneAtResize(2);
}

TEST_F(TransitionFixture, GalleryToOpenKeepsTheGalleryUnderTheTransitionAndEndsInModeZero) {
  wc.window.changeSizeMode(2, false);
  wc.show(&gallery);
  const CGRect before = wc.window.frame();
  const CGRect kept = QVMiddleRect(wc.window.windowSizeForMode(0), before.size);
  QVExportAnimationHelper helper(QVExportTransitionMake(2, 0), &wc);
  int done = 0;
  helper.animateTransition([&](QVExportContainerAnimatable* end) {
    ++done;
    EXPECT_EQ(end, &open);
    helper.finishTransition();
  });
  EXPECT_EQ(helper.timesLaid(), 1);
  EXPECT_TRUE(wc.contentContainer()->isAncestorOf(gallery.containerView()))
      << "the gallery stays in the window under the transition view";
  helper.showAnimationControllerIfNeeded(helper.transitionVC());
  EXPECT_EQ(helper.timesLaid(), 1) << "laid in once";
  EXPECT_TRUE(dynamic_cast<QVMultiAnimationTransitionController*>(helper.transitionVC()));
  EXPECT_GT(overlay()->itemCount(), 0u);
  settle(2);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(wc.window.sizeMode(), 0);
  // The window stands where the open screen's picture faded in.
  EXPECT_NEAR(wc.window.frame().origin.x, before.origin.x + kept.origin.x, 1);
  EXPECT_NEAR(wc.window.frame().origin.y, before.origin.y + kept.origin.y, 1);
  EXPECT_EQ(overlay()->itemCount(), 0u);
  for (auto& [key, view] : open.animatableViews())
    if (auto* v = dynamic_cast<QVView*>(view)) EXPECT_DOUBLE_EQ(v->alpha(), 1) << key;
  EXPECT_EQ(open.containerView()->parentWidget(), wc.contentContainer());
}

TEST_F(TransitionFixture, ACancelShowsTheStartScreenAgain) {
  wc.window.changeSizeMode(1, false);
  wc.show(&single);
  QVExportAnimationHelper helper(QVExportTransitionMake(1, 2), &wc);
  int done = 0, cancelled = 0;
  helper.animateTransition([&](QVExportContainerAnimatable*) { ++done; });
  EXPECT_NE(single.containerView()->parentWidget(), wc.contentContainer());
  settle(0.1);
  helper.cancelTransition([&] { ++cancelled; });
  settle(1);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(cancelled, 1);
  EXPECT_EQ(single.containerView()->parentWidget(), wc.contentContainer());
  EXPECT_TRUE(single.containerView()->isVisible());
  EXPECT_EQ(overlay()->itemCount(), 0u);
  EXPECT_EQ(helper.transitionVC()->view()->parentWidget(), nullptr);
}

TEST_F(TransitionFixture, BackToOnePhotoGrowsFromTheLonelyCellInsetByTheCellInset) {
  wc.window.changeSizeMode(2, false);
  wc.show(&gallery);
  gallery.lonely = CGRectMake(100, 200, 220, 170);
  QVExportAnimationHelper helper(QVExportTransitionMake(2, 1), &wc);
  int done = 0;
  helper.animateTransition([&](QVExportContainerAnimatable*) {
    ++done;
    helper.finishTransition();
  });
  auto* c = dynamic_cast<QVSingleMultiAnimationTransitionController*>(helper.transitionVC());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->cellRect(), CGRectMake(112, 212, 196, 146));
  settle(1);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(single.containerView()->parentWidget(), wc.contentContainer());
  EXPECT_TRUE(single.containerView()->isVisible());
  EXPECT_EQ(overlay()->itemCount(), 0u);
}

// Back to one photo the photo is drawn at the size of its own window and grows to where that window
// will stand: the window then cuts round it, and nothing moves or is laid out again. A window too
// small to hold it has the photo grow to fill it, as before.
TEST_F(TransitionFixture, BackToOnePhotoThePhotoGrowsToWhereItsWindowWillStandAtItsSize) {
  wc.imageSize = CGSizeMake(400, 300);  // an 800 x 600 window (twice the photo), inside the gallery's
  for (bool holds : {true, false}) {
    SCOPED_TRACE(holds ? "the gallery's window holds the photo's" : "a smaller window");
    wc.window.changeSizeMode(2, false);
    const CGRect next = wc.window.frameForContentSize(*wc.imageSize);
    if (!holds) wc.window.setFrame(CGRectMake(next.origin.x + 10, next.origin.y + 10, next.size.width - 20, 400));
    wc.show(&gallery);
    const CGRect now = wc.window.frame();
    QVExportAnimationHelper helper(QVExportTransitionMake(2, 1), &wc);
    helper.animateTransition([&](QVExportContainerAnimatable*) { helper.finishTransition(); });
    auto* c = dynamic_cast<QVSingleMultiAnimationTransitionController*>(helper.transitionVC());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->endsWhereWindowGoes(), holds);
    const CGRect place = holds ? CGRectMake(next.origin.x - now.origin.x, next.origin.y - now.origin.y,
                                            next.size.width, next.size.height)
                               : CGRectMake(0, 0, now.size.width, now.size.height);
    EXPECT_EQ(single.containerView()->size(), QSize(int(place.size.width), int(place.size.height)));
    settle(1);
    EXPECT_EQ(c->constants(), (QVSingleMultiAnimationTransitionController::EdgeInsets{
                                  now.size.height - place.origin.y - place.size.height, place.origin.x,
                                  place.origin.y, now.size.width - place.origin.x - place.size.width}));
  }
}

TEST_F(TransitionFixture, ADriverDroppedWhileItRunsReportsNothingAndLeavesNoSprites) {
  for (auto [from, to] : {std::pair<int64_t, int64_t>{1, 2}, {0, 1}, {2, 0}}) {
    SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
    wc.window.changeSizeMode(from, false);
    wc.show(wc.screens[from]);
    int done = 0;
    {
      QVExportAnimationHelper helper(QVExportTransitionMake(from, to), &wc);
      helper.animateTransition([&](QVExportContainerAnimatable*) { ++done; });
      settle(0.1);
    }
    settle(1);
    EXPECT_EQ(done, 0);
    EXPECT_EQ(overlay()->itemCount(), 0u);
    EXPECT_EQ(QVAnimationDriver::shared().runningCount(), 0u);
  }
}

TEST_F(TransitionFixture, TheWindowsTitleBarComesInWithTheEndScreenAboveIt) {
  for (int64_t mode : {1, 2}) {
    SCOPED_TRACE(mode);
    gallery.g.paths = {"/photos/a.jpg", "/photos/b.jpg"};
    wc.show(&open);
    wc.imageSize = CGSizeMake(3000, 2000);
    QVExportAnimationHelper helper(QVExportTransitionMake(0, mode), &wc);
    int done = 0;
    helper.animateTransition([&](QVExportContainerAnimatable* end) {
      ++done;
      wc.current = end;
      helper.finishTransition();
    });
    auto* c = helper.transitionVC();
    QWidget* endView = wc.screens[mode]->containerView();
    QWidget* bar = wc.window.titlebarContainer();
    // Frame by frame (the thumbnails answering) until the end screen's picture comes in.
    for (int i = 0; i < 240 && !c->sprites()->spriteForView(endView); ++i) {
      for (auto& [path, answer] : wc.pendingThumbs) answer(QImage());
      wc.pendingThumbs.clear();
      qv::MainExecutor::shared().runUntilIdle();
      QVAnimationDriver::shared().advance(1.0 / 60);
    }
    const auto endSprite = c->sprites()->spriteForView(endView);
    ASSERT_NE(endSprite, 0u);
    const auto barSprite = c->sprites()->spriteForView(bar);
    ASSERT_NE(barSprite, 0u) << "the title bar's picture comes in too";
    EXPECT_GT(barSprite, endSprite) << "drawn above the end screen's";
    EXPECT_LT(overlay()->item(barSprite)->alpha, 0.5);
    // Its import button is in the picture already, not added once the sprites go.
    const auto parts = wc.window.animatableViews();
    const auto button = parts.find(QVTopBarImportButtonKey);
    ASSERT_NE(button, parts.end());
    EXPECT_TRUE(button->second && !button->second->isHidden() && bar->isAncestorOf(button->second));
    settle(1);
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(bar->isVisible());
    EXPECT_EQ(overlay()->itemCount(), 0u);
  }
}

TEST_F(TransitionFixture, BackToTheOpenScreenTheTitleBarFadesWithTheGridAndStaysHidden) {
  wc.window.changeSizeMode(2, false);
  wc.window.updateTopControlsVisibility(2);
  wc.show(&gallery);
  QWidget* bar = wc.window.titlebarContainer();
  // Over the screen, as in the window controller's window (here the screen shares its parent).
  bar->raise();
  ASSERT_TRUE(bar->isVisible());
  const QRect place(bar->mapTo(&wc.window, QPoint(0, 0)), bar->size());
  const QImage before = wc.window.grab(place).toImage();
  QVExportAnimationHelper helper(QVExportTransitionMake(2, 0), &wc);
  int done = 0;
  helper.animateTransition([&](QVExportContainerAnimatable* end) {
    ++done;
    wc.window.updateTopControlsVisibility(0);
    helper.finishTransition();
  });
  EXPECT_FALSE(bar->isVisible());
  const int few = before.width() * before.height() / 100;
  EXPECT_LT(app_test::differingPixels(wc.window.grab(place).toImage(), before), few)
      << "its picture stands where it stood";
  settle(0.2);
  EXPECT_GT(app_test::differingPixels(wc.window.grab(place).toImage(), before), few) << "and fades";
  settle(2);
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(bar->isVisible()) << "the open screen has no window title bar";
}

}  // namespace
