#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QScreen>
#include <cmath>
#include <utility>
#include <vector>

#include "Ombrel/Classes/Application/ApplicationTestSupport.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowAnimator.h"
#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowResizing.h"
#include "QVAppKit/QVAnimationDriver.h"
#include "QVAppKit/QVDisplayKind.h"

namespace {

class QVSolvaneWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    QVSolvaneWindow::setPluginModeQuery([this] { return plugin; });
    QVSolvaneWindow::setCompositingQuery([this] { return compositing; });
  }
  void TearDown() override {
    QVSolvaneWindow::setPluginModeQuery(nullptr);
    QVSolvaneWindow::setCompositingQuery(nullptr);
    QVSolvaneWindow::setWindowManagerQuery(nullptr);
    QVSolvaneWindow::setBackgroundSink(nullptr);
    QVAnimationDriver::shared().cancelAll();
  }
  bool plugin = false;
  bool compositing = true;
};

using app_test::SizeAtPaint;

SizeAtPaint* shownProbe(QVSolvaneWindow& window) {
  auto* probe = new SizeAtPaint(window.contentView());
  probe->setGeometry(0, 0, 40, 40);
  probe->show();
  QCoreApplication::processEvents();
  return probe;
}

// Shown in the mode's shape, with nothing left for a window manager to answer.
void showAnswered(QVSolvaneWindow& window, int64_t mode) {
  window.changeSizeMode(mode, false);
  window.show();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  ASSERT_FALSE(window.awaitsGeometryAnswer());
}

void expectCentredOnScreen(const QVSolvaneWindow& window) {
  const CGRect visible = window.visibleScreenFrame();
  const CGRect f = window.frame();
  EXPECT_NEAR(f.origin.x - visible.origin.x, visible.origin.x + visible.size.width - (f.origin.x + f.size.width), 1);
  EXPECT_NEAR(f.origin.y - visible.origin.y, visible.origin.y + visible.size.height - (f.origin.y + f.size.height), 1);
}

}  // namespace

TEST_F(QVSolvaneWindowTest, TheOffscreenScreenIs2560By1440) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->geometry().size(), QSize(2560, 1440));
}

TEST_F(QVSolvaneWindowTest, EachModeShapesTheWindow) {
  QVSolvaneWindow window;
  window.setTitleBarView(QVSolvaneTopBarView::topBar());
  // Set-up: the open screen's shape, title bar hidden.
  EXPECT_EQ(window.frame().size, CGSizeMake(452, 440));
  EXPECT_FALSE(window.isTitleBarVisible());
  EXPECT_TRUE(window.isMovableByWindowBackground());
  expectCentredOnScreen(window);

  window.changeSizeMode(QVScreenModeSingle, false);
  EXPECT_EQ(window.frame().size, CGSizeMake(800, 600));
  EXPECT_TRUE(window.isTitleBarVisible());
  EXPECT_TRUE(window.isShowImportMoreButton());
  EXPECT_TRUE(QVSCornerRadiiIsEqual(window.cornerRadii(), QVSMakeCornerRadii(6, 6, 30, 6)));
  expectCentredOnScreen(window);

  window.changeSizeMode(QVScreenModeGallery, false);
  const CGSize visible = window.visibleScreenFrame().size;
  EXPECT_EQ(window.frame().size, CGSizeMake(std::min(1008.0, visible.width), std::min(762.0, visible.height)));
  EXPECT_FALSE(window.isMovableByWindowBackground());
  EXPECT_EQ(window.maxSize(), CGSizeMake(2560, 1440));

  // Unknown modes change nothing; the open mode comes back whole.
  const CGRect before = window.frame();
  window.updateScreenSizeWithMode(7, false);
  EXPECT_EQ(window.frame(), before);
  plugin = true;
  window.changeSizeMode(QVScreenModeOpen, false);
  EXPECT_EQ(window.frame().size, CGSizeMake(452, 440));
  EXPECT_FALSE(window.isShowImportMoreButton());
  EXPECT_TRUE(QVSCornerRadiiIsEqual(window.cornerRadii(), QVSMakeCornerRadii(6, 6, 6, 6)));
  window.changeSizeMode(QVScreenModeSingle, false);
  EXPECT_FALSE(window.isShowImportMoreButton());  // a plug-in never imports more
}

TEST_F(QVSolvaneWindowTest, ContentSizeShapesAroundTheImageAndNeverGoesNaN) {
  QVSolvaneWindow window;
  window.changeSizeMode(QVScreenModeSingle, false);
  window.updateWithContentSize(CGSizeMake(1000, 500), std::nullopt, false);
  EXPECT_EQ(window.maxSize(), CGSizeMake(1536, 768));
  // Shrinkable below its opening size, to what the photo's screen needs, in the photo's shape.
  EXPECT_EQ(window.minSize(), CGSizeMake(720, 360));
  EXPECT_EQ(window.frame().size, CGSizeMake(1536, 768));
  EXPECT_DOUBLE_EQ(window.aspectRatio(), 2.0);
  for (CGSize degenerate : {CGSizeZero, CGSizeMake(0, 900), CGSizeMake(NAN, NAN)}) {
    window.updateWithContentSize(degenerate, CGPointMake(10, 20), false);
    const CGRect f = window.frame();
    EXPECT_EQ(f.size, CGSizeMake(800, 600));
    EXPECT_EQ(f.origin, CGPointMake(10, 20));
    EXPECT_FALSE(std::isnan(window.aspectRatio()));
  }
}

TEST_F(QVSolvaneWindowTest, ShadowWithACompositorMaskWithout) {
  QVSolvaneWindow withShadow;
  EXPECT_EQ(withShadow.shadowMargin(), QVSolvaneWindow::kShadowMargin);
  EXPECT_EQ(withShadow.size(),
            QSize(452 + 2 * QVSolvaneWindow::kShadowMargin, 440 + 2 * QVSolvaneWindow::kShadowMargin));
  EXPECT_EQ(withShadow.frame().size, CGSizeMake(452, 440));
  EXPECT_TRUE(withShadow.mask().isEmpty());
  compositing = false;
  QVSolvaneWindow masked;
  EXPECT_EQ(masked.shadowMargin(), 0);
  EXPECT_EQ(masked.size(), QSize(452, 440));
  // The mask leaves the rounded corners out.
  EXPECT_FALSE(masked.mask().isEmpty());
  EXPECT_FALSE(masked.mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(masked.mask().contains(QPoint(226, 220)));
}

// A compositor started or stopped while the window is up: the window takes the shadow's margin or
// gives it up, its shape follows, and its frame stays where it was on the screen.
TEST_F(QVSolvaneWindowTest, TheShadowAndTheMaskFollowTheCompositorAsItComesAndGoes) {
  QVSolvaneWindow window;
  showAnswered(window, QVScreenModeSingle);
  const CGRect frame = window.frame();
  for (bool on : {false, true}) {
    SCOPED_TRACE(on ? "started" : "stopped");
    compositing = on;
    window.compositingChanged();
    QCoreApplication::processEvents();
    const int margin = on ? QVSolvaneWindow::kShadowMargin : 0;
    EXPECT_EQ(window.shadowMargin(), margin);
    EXPECT_EQ(window.frame().origin.x, frame.origin.x);
    EXPECT_EQ(window.frame().origin.y, frame.origin.y);
    EXPECT_EQ(window.frame().size, frame.size);
    EXPECT_EQ(window.size(), QSize(int(frame.size.width) + 2 * margin, int(frame.size.height) + 2 * margin));
    EXPECT_EQ(window.contentView()->geometry(), QRect(margin, margin, int(frame.size.width), int(frame.size.height)));
    EXPECT_EQ(window.mask().isEmpty(), on) << "cut to its shape without a compositor only";
  }
}

// F11 where nobody makes the window full screen (X11 without a window manager) leaves the window as
// it is: full screen in name only, it hid its buttons and kept its size.
TEST_F(QVSolvaneWindowTest, FullScreenWithoutAWindowManagerLeavesTheWindowAsItIs) {
  QVDisplayKind::setQuery([] { return QVDisplayKind::Kind::X11Bare; });
  QVSolvaneWindow window;
  showAnswered(window, QVScreenModeSingle);
  const QRect before = window.geometry();
  EXPECT_FALSE(window.toggleFullScreen());
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.isFullScreen());
  EXPECT_EQ(window.geometry(), before);

  // Elsewhere (a window manager, the offscreen platform) someone makes it full screen.
  QVDisplayKind::setQuery([] { return QVDisplayKind::Kind::Other; });
  EXPECT_TRUE(window.toggleFullScreen());
  EXPECT_TRUE(window.windowState() & Qt::WindowFullScreen);
  EXPECT_EQ(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << "held to the screen's limits";
  QVDisplayKind::setQuery([] { return QVDisplayKind::Kind::X11Bare; });
  EXPECT_TRUE(window.toggleFullScreen()) << "a full-screen window can always leave it";
  EXPECT_FALSE(window.windowState() & Qt::WindowFullScreen);
  EXPECT_NE(window.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << "its limits back";
  QVDisplayKind::setQuery(nullptr);
}

TEST_F(QVSolvaneWindowTest, UserInteractionFreezesTitleBarAndContent) {
  QVSolvaneWindow window;
  auto* bar = QVSolvaneTopBarView::topBar();
  window.setTitleBarView(bar);
  window.setUserInteractionEnabled(false);
  EXPECT_FALSE(bar->userInteractionEnabled());
  EXPECT_FALSE(window.contentView()->userInteractionEnabled());
  window.setUserInteractionEnabled(true);
  EXPECT_TRUE(bar->userInteractionEnabled());
  EXPECT_TRUE(window.contentView()->userInteractionEnabled());
  // A new title bar replaces the old one inside the container.
  auto* second = QVSolvaneTopBarView::topBar();
  window.setTitleBarView(second);
  EXPECT_EQ(window.titleBarView(), second);
  EXPECT_EQ(second->parentWidget(), window.titlebarContainer());
}

TEST_F(QVSolvaneWindowTest, AnimatorRunsNFramesAndOneCompletion) {
  auto& driver = QVAnimationDriver::shared();
  QVSolvaneWindow window;
  window.changeSizeMode(QVScreenModeSingle, false);
  const double duration = 0.25;
  const uint64_t expected = uint64_t(duration / driver.frameInterval());
  int progressCalls = 0, completions = 0;
  double lastElapsed = -1;
  window.animateFrame(
      CGRectMake(0, 0, 452, 440), duration,
      [&](double elapsed, CGRect) {
        ++progressCalls;
        EXPECT_GT(elapsed, lastElapsed);
        lastElapsed = elapsed;
      },
      [&] { ++completions; });
  ASSERT_NE(window.windowAnimator(), nullptr);
  EXPECT_EQ(window.windowAnimator()->framesCount(), expected);
  driver.advance(2.0);
  EXPECT_EQ(progressCalls, int(expected));
  EXPECT_DOUBLE_EQ(lastElapsed, duration);
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(window.windowAnimator(), nullptr);
  // The last frame is the target's size, centred on the window's screen (its origin included).
  EXPECT_EQ(window.frame().size, CGSizeMake(452, 440));
  const CGRect screen = window.screenFrame();
  EXPECT_NEAR(window.frame().origin.x, screen.origin.x + (screen.size.width - 452) / 2, 1);
  driver.advance(1.0);
  EXPECT_EQ(completions, 1);
}

// The window system moves and resizes the window at once and keeps its old picture until the next
// paint: each step of a frame animation is painted before the step returns, or the window would
// show every step laid out as the one before (Start Over shrinking back to the open screen).
TEST_F(QVSolvaneWindowTest, EachStepOfAFrameAnimationIsPaintedAtItsSize) {
  auto& driver = QVAnimationDriver::shared();
  QVSolvaneWindow window;
  window.changeSizeMode(QVScreenModeSingle, false);
  window.show();
  auto* probe = shownProbe(window);
  const QSize start = window.size();
  window.changeSizeMode(QVScreenModeOpen, true);
  for (int step = 0; step < 3; ++step) {
    driver.advance(0.05);
    ASSERT_NE(window.size(), start);
    ASSERT_FALSE(probe->paints.empty());
    EXPECT_EQ(probe->paints.back(), window.size()) << "step " << step;
  }
}

// Under a window manager a frame change is a request answered later, and every size reported is
// laid out again: reports of earlier steps arriving after later requests drew the quick preview at
// an old size, then jumped. One request is out at a time, a frame set meanwhile waits (the newest
// wins, and is the window's frame already), and nothing is painted between a request and its
// answer; each answered step is painted at its size.
TEST_F(QVSolvaneWindowTest, UnderAWindowManagerOneFrameChangeIsOutAtATime) {
  QVSolvaneWindow::setWindowManagerQuery([] { return true; });
  auto& driver = QVAnimationDriver::shared();
  QVSolvaneWindow window;
  window.changeSizeMode(QVScreenModeSingle, false);
  window.show();
  auto* probe = shownProbe(window);
  QCoreApplication::processEvents();
  ASSERT_FALSE(window.awaitsGeometryAnswer());
  const QSize start = window.size();
  probe->paints.clear();

  window.changeSizeMode(QVScreenModeOpen, true);
  driver.advance(0.05);
  ASSERT_TRUE(window.awaitsGeometryAnswer());
  const QSize first = window.size();
  EXPECT_NE(first, start);
  window.repaint();
  for (const QSize& painted : probe->paints) EXPECT_EQ(painted, start) << "painted at its new size before the answer";
  probe->paints.clear();
  // The next step waits for the answer: the window stays, its frame is the waiting one.
  driver.advance(0.05);
  EXPECT_EQ(window.size(), first);
  EXPECT_LT(window.frame().size.width, QVSolvaneWindow::screenRectFromQtRect(QRect(QPoint(), first)).size.width);

  // Answered, painted, the waiting step sent; and so on to the end of the motion.
  for (int turn = 0; turn < 20; ++turn) {
    QCoreApplication::processEvents();
    driver.advance(0.05);
  }
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(window.awaitsGeometryAnswer());
  EXPECT_NEAR(window.frame().size.width, QVSolvaneWindowShapes::kOpenSize.width, 1);
  EXPECT_NEAR(window.frame().size.height, QVSolvaneWindowShapes::kOpenSize.height, 1);
  ASSERT_FALSE(probe->paints.empty());
  EXPECT_EQ(probe->paints.front(), first) << "the first step answered is painted at its size";
  EXPECT_EQ(probe->paints.back(), window.size());
}

// A window manager holds the window at its old size until it answers, and applies limits set
// meanwhile to the window it holds: a minimum above that size had it grow the window on its own,
// racing the request (the gallery, its minimum height set as it came in, was answered at that
// height, laid out and painted there, and grew only when asked again). Limits set while a frame
// change is out take in the size held as well as the one asked for.
TEST_F(QVSolvaneWindowTest, UnderAWindowManagerLimitsSetWhileAFrameIsOutKeepTheSizeHeld) {
  QVSolvaneWindow::setWindowManagerQuery([] { return true; });
  QVSolvaneWindow window;
  showAnswered(window, QVScreenModeSingle);
  const QSize held = window.size();
  const CGRect small = window.frame();
  const CGRect large =
      CGRectMake(small.origin.x - 100, small.origin.y - 100, small.size.width + 200, small.size.height + 200);
  window.setFrame(large, true, false);
  ASSERT_TRUE(window.awaitsGeometryAnswer());
  // The new screen's limits: a minimum between the two sizes, a maximum below the frame asked for.
  window.setMinSize(CGSizeMake(small.size.width + 100, small.size.height + 100));
  window.setMaxSize(CGSizeMake(small.size.width + 150, small.size.height + 150));
  EXPECT_LE(window.minimumWidth(), held.width());
  EXPECT_LE(window.minimumHeight(), held.height());
  EXPECT_GE(window.maximumWidth(), window.size().width()) << "the frame asked for is cut";
  EXPECT_GE(window.maximumHeight(), window.size().height()) << "the frame asked for is cut";
  // Answered: the frame asked for.
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(window.awaitsGeometryAnswer());
  EXPECT_NEAR(window.frame().size.width, large.size.width, 1);
  EXPECT_NEAR(window.frame().size.height, large.size.height, 1);
}

// A window manager applies a client's size limits to the size it holds the window at. While a
// frame change is unanswered that is still the old size: limits narrowed to the new size then had
// the manager resize the window to them on its own, at its old place (the quick preview, still
// limited to the open screen's size, was reported at that size halfway through its opening, laid
// out there and showed the manager's white frame around it). Until the answer the limits take in
// the old size too; once it came they bind again.
TEST_F(QVSolvaneWindowTest, UnderAWindowManagerTheLimitsHoldTheOldSizeUntilTheAnswer) {
  compositing = false;
  QVSolvaneWindow::setWindowManagerQuery([] { return true; });
  struct Case {
    const char* name;
    CGSize from, to;  // the open screen's limits lie between them
  };
  for (const Case& c : {Case{"growing past the minimum", CGSizeMake(200, 130), CGSizeMake(800, 570)},
                        Case{"shrinking past the maximum", CGSizeMake(800, 570), CGSizeMake(200, 130)}}) {
    SCOPED_TRACE(c.name);
    QVSolvaneWindow window;
    window.changeSizeMode(QVScreenModeOpen, false);
    window.setFrame(CGRectMake(300, 300, c.from.width, c.from.height), true, false);
    window.show();
    QCoreApplication::processEvents();
    ASSERT_FALSE(window.awaitsGeometryAnswer());
    const QSize before = window.size();

    window.setFrame(CGRectMake(250, 250, c.to.width, c.to.height), true, false);
    ASSERT_TRUE(window.awaitsGeometryAnswer());
    EXPECT_LE(window.minimumWidth(), before.width());
    EXPECT_LE(window.minimumHeight(), before.height());
    EXPECT_GE(window.maximumWidth(), before.width());
    EXPECT_GE(window.maximumHeight(), before.height());

    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    ASSERT_FALSE(window.awaitsGeometryAnswer());
    EXPECT_NEAR(window.frame().size.width, c.to.width, 1);
    // Answered: the limits bind again, widened only to the window's own size.
    const QSize now = window.size();
    const QSize openMin(int(QVSolvaneWindowShapes::kOpenMinSize.width),
                        int(QVSolvaneWindowShapes::kOpenMinSize.height));
    const QSize open(int(QVSolvaneWindowShapes::kOpenSize.width), int(QVSolvaneWindowShapes::kOpenSize.height));
    EXPECT_EQ(window.minimumSize(), openMin.boundedTo(now));
    EXPECT_EQ(window.maximumSize(), open.expandedTo(now));
  }
}

// Without a compositor the window is cut to its rounded shape. Under a window manager the native
// window keeps its old size until the manager answers: cut to the new size meanwhile, it showed
// the corner of its old picture at the new size (the gallery's top-left on its way to one photo,
// the photo's on Start Over); cut to the old size, the window the manager has resized would show
// only that corner of its new picture. Until the answer the shape takes in both sizes.
TEST_F(QVSolvaneWindowTest, UnderAWindowManagerTheShapeTakesInBothSizesUntilTheAnswer) {
  compositing = false;
  QVSolvaneWindow::setWindowManagerQuery([] { return true; });
  for (int grow : {-1, 1}) {
    SCOPED_TRACE(grow > 0 ? "growing" : "shrinking");
    QVSolvaneWindow window;
    showAnswered(window, QVScreenModeSingle);
    const QRect before = window.mask().boundingRect();
    ASSERT_EQ(before, QRect(QPoint(), window.size()));
    const CGRect f = window.frame();
    window.setFrame(CGRectMake(f.origin.x - grow * 100, f.origin.y - grow * 80, f.size.width + grow * 200,
                               f.size.height + grow * 160),
                    true, false);
    ASSERT_TRUE(window.awaitsGeometryAnswer());
    const QRect after(QPoint(), window.size());
    ASSERT_NE(after, before);
    EXPECT_EQ(window.mask().boundingRect(), before.united(after));
    for (const QRect& r : {before, after})
      EXPECT_TRUE(window.mask().contains(QRect(r.topLeft() + QPoint(20, 20), r.size() - QSize(40, 40))));
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    ASSERT_FALSE(window.awaitsGeometryAnswer());
    EXPECT_EQ(window.mask().boundingRect(), QRect(QPoint(), window.size()));
  }
}

// Opening a photo shows only the open screen's panel while the window, sized once for the motion,
// grows round it. Until the window manager has made the new size the shape also takes in the old
// size's (the native window is still there); once made, only the panel shows: nothing beyond it is
// kept, and the window shows nothing but its own content.
TEST_F(QVSolvaneWindowTest, UnderAWindowManagerAPartShownIsTheWholeShapeOnceTheSizeIsMade) {
  compositing = false;
  QVSolvaneWindow::setWindowManagerQuery([] { return true; });
  QVSolvaneWindow window;
  showAnswered(window, QVScreenModeOpen);
  const CGRect f = window.frame();
  const QSize old = window.size();
  window.setFrame(CGRectMake(f.origin.x - 100, f.origin.y - 80, f.size.width + 200, f.size.height + 160), true, false);
  // The panel where the window stood.
  window.setShownPart(CGRectMake(100, 80, f.size.width, f.size.height), 6);
  ASSERT_TRUE(window.awaitsGeometryAnswer());
  const QPoint inPanel(window.width() / 2, window.height() / 2), beyondPanel(50, window.height() / 2);
  const QPoint oldCorner(20, 20);
  EXPECT_TRUE(window.mask().contains(inPanel));
  EXPECT_TRUE(window.mask().contains(oldCorner)) << "the native window at its old size is cut to a sliver";
  ASSERT_LT(oldCorner.x(), old.width());
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  ASSERT_FALSE(window.awaitsGeometryAnswer());
  EXPECT_TRUE(window.mask().contains(inPanel));
  EXPECT_FALSE(window.mask().contains(beyondPanel));
  EXPECT_FALSE(window.mask().contains(oldCorner));
  window.setShownPart(std::nullopt);
  EXPECT_EQ(window.mask().boundingRect(), QRect(QPoint(), window.size()));
}

// Opening a photo grows the window round its centre while the photo's screen asks for a larger
// minimum size: the window goes there in one step, never first grown at its old top-left by its
// limits (which the window system showed as a frame of the content shifted up and left).
TEST_F(QVSolvaneWindowTest, AWindowGivenAFrameBelowItsNewLimitsGoesThereInOneStep) {
  class GeometrySeen : public QObject {
   public:
    std::vector<QRect> seen;
    QWidget* watched = nullptr;
    bool eventFilter(QObject* o, QEvent* e) override {
      if (o == watched && (e->type() == QEvent::Resize || e->type() == QEvent::Move))
        seen.push_back(watched->geometry());
      return false;
    }
  };
  QVSolvaneWindow window;
  window.changeSizeMode(QVScreenModeOpen, false);
  window.show();
  QCoreApplication::processEvents();
  const CGRect small = window.frame();
  GeometrySeen filter;
  filter.watched = &window;
  window.installEventFilter(&filter);
  window.setMinSize(CGSizeMake(small.size.width + 200, small.size.height + 100));
  const CGRect large =
      CGRectMake(small.origin.x - 150, small.origin.y - 100, small.size.width + 300, small.size.height + 200);
  window.setFrame(large, true, false);
  QCoreApplication::processEvents();
  EXPECT_NEAR(window.frame().size.width, large.size.width, 1);
  for (const QRect& g : filter.seen)
    EXPECT_TRUE(g == window.geometry()) << "an intermediate geometry " << g.x() << "," << g.y() << " " << g.width()
                                        << "x" << g.height();
}

// Each screen can be made smaller than it opened by dragging an edge, down to what its content
// needs and no further.
TEST_F(QVSolvaneWindowTest, EachScreenShrinksBelowItsOpeningSizeByAnEdgeDrag) {
  for (const int64_t mode : {QVScreenModeOpen, QVScreenModeSingle, QVScreenModeGallery}) {
    SCOPED_TRACE(mode);
    QVSolvaneWindow window;
    window.changeSizeMode(mode, false);
    window.show();
    QCoreApplication::processEvents();
    const CGSize opened = window.frame().size;
    const QRect content = window.contentView()->geometry();
    const QPoint global = window.mapToGlobal(QPoint(content.right(), content.center().y()));
    auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
      QMouseEvent event(type, QPointF(window.mapFromGlobal(at)), QPointF(at), Qt::LeftButton, buttons, Qt::NoModifier);
      QApplication::sendEvent(window.contentView(), &event);
    };
    send(QEvent::MouseButtonPress, global, Qt::LeftButton);
    send(QEvent::MouseMove, global - QPoint(2000, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, global - QPoint(2000, 0), Qt::NoButton);
    const CGSize shrunk = window.frame().size;
    EXPECT_LT(shrunk.width, opened.width);
    EXPECT_LT(shrunk.height, opened.height);
    EXPECT_GE(shrunk.width + 1, window.minSize().width) << "below what the screen needs";
    EXPECT_GE(shrunk.height + 1, window.minSize().height) << "below what the screen needs";
  }
}

TEST_F(QVSolvaneWindowTest, EdgeDragKeepsTheAspectRatio) {
  QVSolvaneWindow window;
  window.changeSizeMode(QVScreenModeSingle, false);
  window.updateWithContentSize(CGSizeMake(1000, 500), std::nullopt, false);
  ASSERT_EQ(window.frame().size, CGSizeMake(1536, 768));
  const QRect content = window.contentView()->geometry();
  // A press on the right edge, then the pointer 136 points to the left.
  const QPoint local(content.right(), content.center().y());
  const QPoint global = window.mapToGlobal(local);
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(window.mapFromGlobal(at)), QPointF(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(window.contentView(), &event);
  };
  send(QEvent::MouseButtonPress, global, Qt::LeftButton);
  send(QEvent::MouseMove, global - QPoint(136, 0), Qt::LeftButton);
  EXPECT_EQ(window.frame().size, CGSizeMake(1400, 700));
  // Past the minimum (what the photo's screen needs, below the opening size): the ratio stays, the
  // minimum holds.
  send(QEvent::MouseMove, global - QPoint(1200, 0), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(window.frame().size.width / window.frame().size.height, 2.0);
  EXPECT_EQ(window.frame().size, window.minSize());
  EXPECT_LT(window.minSize().width, 1536);
  send(QEvent::MouseButtonRelease, global - QPoint(1200, 0), Qt::NoButton);
  // After the release moves no longer resize.
  const CGSize after = window.frame().size;
  send(QEvent::MouseMove, global, Qt::NoButton);
  EXPECT_EQ(window.frame().size, after);
}

// The window's own frame counts as shown once its exposure was painted, never earlier: not when it
// is only shown (the server has not exposed it yet), not when it is drawn for a picture (its
// background drawn ahead), not while painting is held at the exposure (a frame change waiting for
// the manager). Hidden, it waits for its next exposure again.
TEST_F(QVSolvaneWindowTest, ItsOwnFrameIsShownOncePaintedAtAnExposureOnly) {
  QVSolvaneWindow window;
  window.changeSizeMode(0, false);
  auto* probe = new SizeAtPaint(window.contentView());
  probe->setGeometry(0, 0, 40, 40);
  probe->show();
  EXPECT_FALSE(window.hasShownOwnFrame());
  window.show();
  EXPECT_FALSE(window.hasShownOwnFrame()) << "shown, not yet exposed";
  QImage picture(window.size(), QImage::Format_ARGB32_Premultiplied);
  window.render(&picture);
  EXPECT_FALSE(window.hasShownOwnFrame()) << "drawn for a picture";
  probe->paints.clear();
  window.setUpdatesEnabled(false);
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(probe->paints.empty());
  EXPECT_FALSE(window.hasShownOwnFrame()) << "exposed while painting is held";
  // Released as the frame's answer releases it: painted at once.
  window.setUpdatesEnabled(true);
  window.repaint();
  EXPECT_FALSE(probe->paints.empty());
  EXPECT_TRUE(window.hasShownOwnFrame());
  window.hide();
  EXPECT_FALSE(window.hasShownOwnFrame());
  window.show();
  EXPECT_FALSE(window.hasShownOwnFrame());
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(window.hasShownOwnFrame());
}

namespace {

// A new screen's shape taken in one step is drawn ahead at its size: the X server shows it as the
// window's background from the manager's resize on. It is drawn as the paint at that size will show
// it: the content from the new size's top to its bottom. Placed from the old height, a grown window's
// content was drawn its growth too high and its lower band stayed empty. Under a compositor too, with
// its shadow round the new frame: not drawn there, the resized window was cleared to nothing until
// painted and vanished from the screen for 0.1-0.6 s at each change of screen (xfwm4's compositor at
// 2x, frame grabs).
TEST_F(QVSolvaneWindowTest, DrawnAheadAtANewSizeItsContentFillsThatSizeWithTheShadowUnderACompositor) {
  std::vector<QImage> drawn;
  QVSolvaneWindow::setBackgroundSink([&drawn](const QImage& picture) {
    if (!picture.isNull()) drawn.push_back(picture);
    return true;
  });
  for (const bool composited : {false, true}) {
    compositing = composited;
    for (const bool grows : {true, false}) {
      SCOPED_TRACE(std::string(grows ? "grown" : "shrunk") + (composited ? ", composited" : ""));
      QVSolvaneWindow window;
      window.changeSizeMode(grows ? QVScreenModeOpen : QVScreenModeGallery, false);
      window.show();
      const int m = window.shadowMargin();
      ASSERT_EQ(m > 0, composited);
      drawn.clear();
      const QSize before = window.size();
      window.resizing().setKeepsOldPicture(false);
      window.changeSizeMode(grows ? QVScreenModeGallery : QVScreenModeOpen, false);
      ASSERT_NE(window.size(), before);
      ASSERT_EQ(drawn.size(), 1u);
      const QImage ahead = drawn.front();
      const double ratio = ahead.devicePixelRatio();
      ASSERT_EQ(ahead.size(), window.size() * ratio);
      auto alpha = [&](int x, int y) { return qAlpha(ahead.pixel(int(x * ratio), int(y * ratio))); };
      const int w = window.width(), h = window.height();
      for (const int y : {m + 2, h / 2, h - m - 3}) EXPECT_EQ(alpha(w / 2, y), 255) << "content drawn at y " << y;
      if (!composited) continue;
      // The shadow beneath the new frame's lower edge and beside its right one, translucent, and
      // nothing at the picture's far corner.
      EXPECT_GT(alpha(w / 2, h - m + 4), 0) << "shadow below the frame";
      EXPECT_LT(alpha(w / 2, h - m + 4), 255);
      EXPECT_GT(alpha(w - m + 3, h / 2), 0) << "shadow right of the frame";
      EXPECT_LT(alpha(w - 1, h - 1), 40) << "the margin's far corner";
    }
  }
}

}  // namespace
