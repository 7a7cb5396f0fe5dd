#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindowResizing.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "Ombrel/Classes/Application/MainWindow/ManualClock.h"

// How the window's frame changes reach the window system, against a fake window and a fake window
// manager (the test reports the native window's geometry when the manager would) with a manual
// clock: no display.
namespace {

using app_test::ManualClock;

class FakeSurface : public QVSolvaneWindowResizing::Surface {
 public:
  QRect geometry() const override { return current; }
  bool shown() const override { return isShown; }
  bool shownOnItsOwn() const override { return isShown; }
  void setGeometry(const QRect& r) override {
    events.push_back("geometry");
    current = r;  // Qt has the size asked for at once
  }
  bool setBitGravity(int gravity) override {
    events.push_back("gravity " + std::to_string(gravity));
    return true;
  }
  void setPaintingHeld(bool held) override { paintingHeld = held; }
  void paintNow() override {
    events.push_back("paint");
    painted.push_back(current);
  }
  void setSizeLimits(QSize min, QSize max) override {
    limitMin = min;
    limitMax = max;
  }
  void layOut(QSize size) override { laidOut.push_back(size); }
  bool drawAhead(QSize size) override {
    events.push_back("drawn ahead " + std::to_string(size.width()) + "x" + std::to_string(size.height()));
    // Drawn at the size it will have, before the geometry goes: painting must not be held.
    drawnWhileHeld = drawnWhileHeld || paintingHeld;
    return true;
  }
  void showAnew(const QRect& r) override {
    events.push_back("shown anew");
    current = r;
  }

  QRect current{400, 300, 600, 400};
  bool isShown = true, paintingHeld = false, drawnWhileHeld = false;
  QSize limitMin, limitMax;
  std::vector<std::string> events;
  std::vector<QRect> painted;
  std::vector<QSize> laidOut;
};

class QVSolvaneWindowResizingTest : public testing::Test {
 protected:
  QVSolvaneWindowResizingTest() {
    auto owned = std::make_unique<ManualClock>();
    clock = owned.get();
    resizing = std::make_unique<QVSolvaneWindowResizing>(surface, std::move(owned));
  }
  // The manager has made the geometry and reports it; the event loop runs.
  void managerMakes(const QRect& r) {
    resizing->reported(r);
    clock->runPosted();
  }

  FakeSurface surface;
  ManualClock* clock = nullptr;
  std::unique_ptr<QVSolvaneWindowResizing> resizing;
};

using Events = std::vector<std::string>;

// While the window system moves and resizes the window, it shows the old picture until the new
// size is painted: the gravity chosen keeps it where it stood on the screen (growing round the
// centre when a photo opens, shrinking round it on Start Over, an edge dragged by the user).
TEST(QVSolvaneWindowResizingGravity, TheOldPictureStaysWhereItStoodOnTheScreen) {
  struct Case {
    QRect to;
    int gravity;
  };
  const QRect from(400, 300, 600, 400);
  for (const Case& c : {
           Case{QRect(200, 150, 1000, 700), 5},  // grown round its centre
           Case{QRect(501, 351, 399, 299), 5},   // shrunk round it, a pixel of rounding
           Case{QRect(400, 300, 800, 500), 1},   // the far edges dragged
           Case{QRect(300, 200, 700, 500), 9},   // the near edges dragged
           Case{QRect(300, 300, 700, 400), 3},   // the left edge dragged
           Case{QRect(400, 250, 600, 450), 7},   // the top edge dragged
           Case{QRect(450, 300, 600, 400), 1},   // only moved: the picture moves with it
           Case{QRect(0, 0, 200, 100), 1},       // moved and resized with nothing kept
       })
    EXPECT_EQ(QVSolvaneWindowResizing::bitGravityKeepingPicture(from, c.to), c.gravity) << c.to.x() << "," << c.to.y();
}

// Each change goes with the gravity it needs, told to the window system before the geometry and
// only when it differs from the last; a window that forgets its picture (a new screen's shape
// taken in one step, content laid out anew at every size where the window fills what it uncovers)
// shows its own colour instead.
TEST_F(QVSolvaneWindowResizingTest, EachChangeGoesWithTheGravityThatKeepsThePicture) {
  const QRect grown = surface.current.adjusted(-100, -50, 100, 50);
  resizing->ask(grown);
  EXPECT_EQ(surface.events, (Events{"gravity 5", "geometry"}));
  surface.events.clear();
  resizing->ask(grown.adjusted(-10, -10, 10, 10));
  EXPECT_EQ(surface.events, (Events{"geometry"})) << "the same gravity is not sent again";

  struct Case {
    const char* name;
    bool keeps, drops, fills;
    int gravity;
  };
  for (const Case& c :
       {Case{"a new screen's shape", false, false, true, 0}, Case{"laid out anew, filling", true, true, true, 0},
        Case{"laid out anew, a compositor keeps pictures", true, true, false, 5},
        Case{"an ordinary change", true, false, true, 5}}) {
    SCOPED_TRACE(c.name);
    resizing->setKeepsOldPicture(c.keeps);
    resizing->setDropsPictureOnResize(c.drops);
    resizing->setFillsUncovered(c.fills);
    resizing->ask(surface.current.adjusted(-20, -20, 20, 20));
    EXPECT_EQ(resizing->bitGravity(), c.gravity);
  }
  // A hidden window has no picture to keep.
  surface.isShown = false;
  EXPECT_EQ(resizing->bitGravityFor(surface.current.adjusted(-20, -20, 20, 20)), 1);
}

// Under a window manager the window shows nothing new until the manager has made a size asked for;
// the step is painted before the next goes, and until then the native window is known to hold the
// old size.
TEST_F(QVSolvaneWindowResizingTest, UnderAManagerEachSizeIsPaintedOnceMade) {
  resizing->setAwaitsAnswers(true);
  const QSize old = surface.current.size();
  const QRect a = surface.current.adjusted(-100, -50, 100, 50), b = a.adjusted(-100, -50, 100, 50);
  resizing->ask(a);
  resizing->ask(b);
  EXPECT_TRUE(surface.paintingHeld);
  EXPECT_EQ(surface.laidOut.back(), a.size());
  ASSERT_TRUE(resizing->sizeHeld());
  EXPECT_EQ(*resizing->sizeHeld(), old);
  EXPECT_EQ(resizing->target(), b) << "the frame waiting is the window's frame already";
  EXPECT_TRUE(surface.painted.empty());

  managerMakes(a);
  EXPECT_EQ(surface.painted, (std::vector<QRect>{a}));
  ASSERT_TRUE(resizing->sizeHeld()) << "b is out now";
  EXPECT_EQ(*resizing->sizeHeld(), a.size());
  managerMakes(b);
  EXPECT_EQ(surface.painted, (std::vector<QRect>{a, b}));
  EXPECT_FALSE(surface.paintingHeld);
  EXPECT_FALSE(resizing->sizeHeld());
}

// The limits bind the user's resizing only: the sizes the program gives the window, and while a
// change is out the size the manager still holds it at, are always within them.
TEST_F(QVSolvaneWindowResizingTest, TheLimitsTakeInTheSizesGiven) {
  resizing->setLimits(QSize(700, 500), QSize());
  EXPECT_EQ(surface.limitMin, QSize(600, 400)) << "the size the window has";
  EXPECT_EQ(surface.limitMax, QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX)) << "no maximum";

  resizing->setAwaitsAnswers(true);
  const QRect small(450, 350, 300, 200);
  resizing->ask(small);
  resizing->setLimits(QSize(320, 240), QSize(800, 600));
  EXPECT_EQ(surface.limitMin, QSize(300, 200));
  EXPECT_EQ(surface.limitMax, QSize(800, 600));
  resizing->setLimits(QSize(320, 240), QSize(500, 350));
  EXPECT_EQ(surface.limitMax, QSize(600, 400)) << "the manager holds the window at its old size";

  managerMakes(small);
  EXPECT_EQ(surface.limitMin, QSize(300, 200));
  EXPECT_EQ(surface.limitMax, QSize(500, 350)) << "bound again once answered";
}

// A new screen's shape taken in one step forgets the old picture: the window would show its bare
// colour all over from the manager's resize until the paint after its answer (seconds on a loaded
// machine, over a window grown to the gallery before its first paint). The new screen is drawn at
// the new size before the geometry goes; an ordinary change keeps its old picture and draws nothing
// ahead, nor does one that waits behind a request out (it goes later, keeping the picture). A motion
// that takes its end size at once asks for its first frame drawn ahead and keeps the old picture.
TEST_F(QVSolvaneWindowResizingTest, ANewScreensShapeIsDrawnAtItsSizeBeforeItIsAskedFor) {
  struct Case {
    const char* name;
    bool keeps, shown, requestOut;
    QRect to;
    Events events;
    bool drawsAhead = false;
  };
  const QRect start(400, 300, 600, 400);
  const QRect grown(200, 150, 1000, 700), shrunk(500, 350, 400, 300), moved(420, 300, 600, 400);
  for (const Case& c : {
           Case{"grown in one step", false, true, false, grown, {"drawn ahead 1000x700", "gravity 0", "geometry"}},
           Case{"shrunk in one step", false, true, false, shrunk, {"drawn ahead 400x300", "gravity 0", "geometry"}},
           Case{"moved only", false, true, false, moved, {"gravity 0", "geometry"}},
           Case{"an ordinary change", true, true, false, grown, {"gravity 5", "geometry"}},
           Case{"hidden", false, false, false, grown, {"gravity 0", "geometry"}},
           Case{"behind a request out", false, true, true, grown, {}},
           Case{"a motion's end size", true, true, false, grown, {"drawn ahead 1000x700", "gravity 5", "geometry"}, true},
           Case{"a motion's move only", true, true, false, moved, {"geometry"}, true},
       }) {
    SCOPED_TRACE(c.name);
    FakeSurface window;
    window.current = start;
    window.isShown = c.shown;
    auto clock = std::make_unique<ManualClock>();
    QVSolvaneWindowResizing r(window, std::move(clock));
    r.setAwaitsAnswers(true);
    if (c.requestOut) {
      r.ask(start.adjusted(-10, -10, 10, 10));
      window.events.clear();
    }
    r.setKeepsOldPicture(c.keeps);
    r.setDrawsAhead(c.drawsAhead);
    r.setFillsUncovered(true);
    r.ask(c.to);
    EXPECT_EQ(window.events, c.events);
    EXPECT_FALSE(window.drawnWhileHeld);
  }
}

}  // namespace
