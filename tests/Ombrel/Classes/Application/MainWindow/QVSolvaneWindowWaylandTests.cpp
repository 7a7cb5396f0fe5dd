#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>

#include "Ombrel/Classes/Application/MainWindow/QVSolvaneWindow.h"
#include "QVAppKit/QVAnimationDriver.h"
#include "QVAppKit/QVDisplayKind.h"

// Under Wayland the compositor alone places windows. A window that grows is shown anew (a new window
// is placed whole on the screen), never animated; one that shrinks stays shown. Elsewhere nothing
// of this happens.

namespace {

using QVDisplayKind::Kind;

// Counts the window's hides and shows.
class ShowCounter : public QObject {
 public:
  int hides = 0, shows = 0;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Hide) ++hides;
    if (event->type() == QEvent::Show) ++shows;
    return false;
  }
};

class QVSolvaneWindowWaylandTest : public testing::Test {
 protected:
  void TearDown() override {
    QVDisplayKind::setQuery(nullptr);
    QVSolvaneWindow::setCompositingQuery(nullptr);
    QVAnimationDriver::shared().cancelAll();
  }
  static void as(Kind kind) {
    QVDisplayKind::setQuery([kind] { return kind; });
    QVSolvaneWindow::setCompositingQuery([] { return true; });
  }
};

}  // namespace

TEST_F(QVSolvaneWindowWaylandTest, AScreenThatGrowsTheWindowShowsItAnewAtItsSizeAtOnce) {
  struct Case {
    Kind kind;
    int64_t from, to;
    bool shownAnew;  // and at its new size at once, though animated
  };
  const Case cases[] = {
      {Kind::Wayland, QVScreenModeOpen, QVScreenModeSingle, true},
      {Kind::Wayland, QVScreenModeSingle, QVScreenModeGallery, true},
      {Kind::Wayland, QVScreenModeGallery, QVScreenModeOpen, false},
      {Kind::Wayland, QVScreenModeSingle, QVScreenModeSingle, false},
      {Kind::X11Managed, QVScreenModeOpen, QVScreenModeSingle, false},
      {Kind::X11Bare, QVScreenModeSingle, QVScreenModeGallery, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(QVDisplayKind::name(c.kind)) + " " + std::to_string(c.from) + " -> " +
                 std::to_string(c.to));
    as(c.kind);
    QVSolvaneWindow window;
    EXPECT_EQ(window.placedByCompositor(), c.kind == Kind::Wayland);
    window.changeSizeMode(c.from, false);
    int entered = 0;
    window.didShow = [&] { ++entered; };
    window.show();
    QApplication::processEvents();
    ASSERT_EQ(entered, 1);
    ShowCounter counter;
    window.installEventFilter(&counter);
    const CGSize before = window.frame().size;
    QVSolvaneWindow twin;  // the new screen's size, as a window made for it has it
    twin.changeSizeMode(c.to, false);
    const CGSize target = twin.frame().size;
    window.changeSizeMode(c.to, true);
    QApplication::processEvents();
    const bool grows = target.width > before.width || target.height > before.height;
    if (c.kind == Kind::Wayland) {
      EXPECT_EQ(window.frame().size, target) << "no animation: the size at once";
    } else if (grows) {
      EXPECT_NE(window.frame().size, target) << "animated";
    }
    EXPECT_EQ(counter.hides, c.shownAnew ? 1 : 0);
    EXPECT_EQ(counter.shows, c.shownAnew ? 1 : 0);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(entered, 1) << "the screen is not entered again";
    window.removeEventFilter(&counter);
    QVAnimationDriver::shared().cancelAll();
  }
}

// An edge drag: under Wayland the compositor resizes (the window never resizes itself by the pointer,
// it cannot keep the far edge in place there); each size it offers while the drag lasts is narrowed to
// the window's shape by the sides dragged, the last one after the release too, until the program sets
// a frame of its own.
TEST_F(QVSolvaneWindowWaylandTest, AnEdgeDragGoesToTheCompositorAndTheSizesOfferedKeepTheShape) {
  as(Kind::Wayland);
  QVSolvaneWindow window;
  window.changeSizeMode(QVScreenModeSingle, false);
  window.updateWithContentSize(CGSizeMake(1000, 500), std::nullopt, false);
  window.show();
  QApplication::processEvents();
  const CGSize start = window.frame().size;
  ASSERT_DOUBLE_EQ(start.width / start.height, 2.0);
  const QRect content = window.contentView()->geometry();
  const QPoint local(content.left(), content.center().y());
  const QPoint global = window.mapToGlobal(local);
  auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, QPointF(window.mapFromGlobal(at)), QPointF(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(window.contentView(), &event);
  };
  send(QEvent::MouseButtonPress, global, Qt::LeftButton);
  send(QEvent::MouseMove, global - QPoint(100, 0), Qt::LeftButton);
  EXPECT_EQ(window.frame().size, start) << "the window does not resize itself by the pointer";

  const QSize margins = window.size() - QSize(int(start.width), int(start.height));
  struct Offer {
    QSize content;  // what the compositor offers, the content's size
    QSize kept;
  };
  const QSize s(int(start.width), int(start.height));
  const Offer offers[] = {
      {s - QSize(100, 0), s - QSize(100, 50)},   // the left edge dragged in: the height follows
      {s - QSize(300, 0), s - QSize(300, 150)},  // further
      {s - QSize(40, 0), s - QSize(40, 20)},     // and back out
  };

  for (const Offer& o : offers) {
    window.resize(o.content + margins);
    EXPECT_EQ(window.size() - margins, o.kept) << o.content.width() << "x" << o.content.height();
  }
  // The compositor's last size comes after the release: still narrowed.
  send(QEvent::MouseButtonRelease, global - QPoint(100, 0), Qt::NoButton);
  window.resize(s + margins - QSize(100, 0));
  EXPECT_EQ(window.size() - margins, s - QSize(100, 50));
  // A frame the program sets ends it: a size given later goes as it is.
  window.setFrame(window.frame(), true, false);
  window.resize(s + margins - QSize(60, 0));
  EXPECT_EQ(window.size() - margins, s - QSize(60, 0));
}

// Under Wayland the compositor takes the whole surface for the window, the shadow's margin too, and
// places that on the screen: the area the window's frame is fitted in is the screen's available area
// less that margin on every side (the gallery, as tall as the screen at 2x, had its lower edge cut
// off). A window manager told the frame's extents places the frame itself: the whole area.
TEST_F(QVSolvaneWindowWaylandTest, UnderWaylandTheFrameIsFittedWithItsShadowInTheScreensArea) {
  for (Kind kind : {Kind::Wayland, Kind::X11Managed}) {
    SCOPED_TRACE(QVDisplayKind::name(kind));
    as(kind);
    QVSolvaneWindow window;
    window.changeSizeMode(QVScreenModeGallery, false);
    window.show();
    QApplication::processEvents();
    ASSERT_GT(window.shadowMargin(), 0);
    const QRect available = window.screen()->availableGeometry();
    const int m = kind == Kind::Wayland ? window.shadowMargin() : 0;
    const CGRect area = window.visibleScreenFrame();
    EXPECT_EQ(area.size, CGSizeMake(available.width() - 2 * m, available.height() - 2 * m));
    EXPECT_DOUBLE_EQ(CGRectGetMidX(area), available.x() + available.width() / 2.0);
    EXPECT_EQ(window.screenMetrics().visibleSize, area.size) << "the shapes are sized for that area";
    // A frame as large as the area (a tall portrait photo's) and its window, shadow included, fit.
    const CGRect fitted = window.frameForContentSize(CGSizeMake(1000, 20000), std::nullopt);
    EXPECT_LE(fitted.size.height, area.size.height);
    if (kind == Kind::Wayland) EXPECT_LE(fitted.size.height + 2 * m, available.height());
  }
}
