// The focus ring on the main window's screens and the quick preview, as the window renders it: Tab
// goes round each window's stops in its reading order, and at each stop the ring is whole round the
// focused control and nowhere else (RingCheck.h).
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QTest>

#include "../RingCheck.h"
#include "ControllerTestSupport.h"
#include "Ombrel/Classes/Application/Gallery/QVQuickPreviewWindowController.h"
#include "Ombrel/Classes/Application/OpenScreen/QVOpenView.h"
#include "Ombrel/Classes/Application/OpenScreen/QVOpenViewController.h"
#include "Ombrel/Classes/Application/SingleImage/QVExportSingleImageViewController.h"

using namespace controller_test;

namespace {

class MainWindowRings : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    controller->createTitleBar(std::make_shared<QMenu>());
    controller->showWindow();
    for (int i = 0; i < 100 && !controller->window()->hasShownOwnFrame(); ++i) QCoreApplication::processEvents();
    openscreen_test::settle();
  }
  void TearDown() override {
    QVQuickPreviewScreen::setFactory(nullptr);
    ControllerTest::TearDown();
  }
  // The gallery of three photos with the quick preview open on the second, the preview's screen over
  // the faked application core (so that its photo can be enhanced, or left enhancing).
  auto* openQuickPreview() {
    QVQuickPreviewScreen::setFactory([facade = window->facade] { return QVQuickPreviewScreen::makeSingleImage(false, facade); });
    drop({"a.jpg", "b.jpg", "c.jpg"});
    for (auto& load : gallery->loads) load.completion(load.path, nullptr);
    openscreen_test::settle();
    EXPECT_EQ(controller->currentMode(), 2);
    auto* grid = controller->galleryScreen()->controller();
    grid->selectRows({1});
    grid->showQuickpreview();
    openscreen_test::settle();
    EXPECT_TRUE(grid->isQuickpreviewVisible());
    return grid;
  }
  // The title bar's stops that take the keyboard now, in its order.
  std::vector<QWidget*> titleBarStops() {
    std::vector<QWidget*> stops;
    for (QWidget* stop : controller->window()->titleBarView()->tabStops())
      if (stop && stop->isVisible() && stop->isEnabled() && (stop->focusPolicy() & Qt::TabFocus)) stops.push_back(stop);
    return stops;
  }
};

std::string ringNames(const std::vector<QWidget*>& stops) {
  std::string out;
  for (QWidget* stop : stops) out += ring_check::nameOf(stop) + "; ";
  return out;
}

// The stops Tab reached, in order, against the order expected (begun wherever Tab from the window
// itself lands), and each stop's ring.
void expectRound(const std::vector<ring_check::Stop>& stops, const std::vector<QWidget*>& order) {
  std::vector<QWidget*> reached;
  for (const auto& stop : stops) {
    reached.push_back(stop.control);
    EXPECT_TRUE(stop.fault.empty()) << ring_check::describe(stop);
  }
  ASSERT_FALSE(reached.empty());
  const auto start = std::find(order.begin(), order.end(), reached.front());
  ASSERT_NE(start, order.end()) << "first stop " << ring_check::nameOf(reached.front());
  std::vector<QWidget*> expected(start, order.end());
  expected.insert(expected.end(), order.begin(), start);
  EXPECT_EQ(reached, expected) << "reached: " << ringNames(reached) << "\nexpected: " << ringNames(expected);
}

}  // namespace

// The photo screen, its photo enhanced: the photo, the before/after line, the strength and EXPORT
// (as the row reads), then the title bar's buttons.
TEST_F(MainWindowRings, ThePhotoScreenRingsEachStopInOrder) {
  drop({"a.jpg"});
  ASSERT_EQ(controller->currentMode(), 1);
  ASSERT_TRUE(window->facade->observation);
  window->facade->observation(path("a.jpg"), gallery_test::solidImage(Qt::yellow, 600, 400),
                              gallery_test::solidImage(Qt::blue, 600, 400));
  openscreen_test::settle();
  auto* vc = controller->singleScreen()->controller();
  std::vector<QWidget*> order{vc->compareView(), vc->splitLineMouseTrackingView(),
                              vc->exportViewController()->exportBeginView()->sliderMenu(),
                              vc->exportViewController()->exportBeginView()->exportMenu()};
  for (QWidget* stop : titleBarStops()) order.push_back(stop);
  QWidget* win = controller->window();
  expectRound(ring_check::tabRound(win), order);

  // The photo's ring goes round what shows of it, below the title bar laid over its top: round the
  // bar too it read as an outline of the whole window. The before/after line runs under the bar
  // too: its ring keeps below it (round the line's whole strip it rose as an arch over the bar).
  QApplication::focusWidget()->clearFocus();
  ring_check::settle();
  const QImage unfocused = ring_check::render(win);
  QWidget* bar = controller->window()->titleBarView();
  for (QWidget* control : std::vector<QWidget*>{vc->compareView(), vc->splitLineMouseTrackingView()}) {
    control->setFocus(Qt::TabFocusReason);
    ring_check::settle();
    const QImage shown = ring_check::render(win);
    const double dpr = shown.devicePixelRatio();
    const QRect barArea(QPoint(0, 0), QSize(win->width(), bar->mapTo(win, QPoint(0, bar->height())).y()) * dpr);
    int onBar = 0, below = 0;
    ring_check::forEachRingPixel(shown, unfocused, [&](int x, int y) { ++(barArea.contains(x, y) ? onBar : below); });
    EXPECT_EQ(onBar, 0) << ring_check::nameOf(control) << ": ring pixels on the title bar";
    EXPECT_GT(below, 0) << ring_check::nameOf(control) << ": its ring shows";
  }
}

// The photo screen opened by the keyboard (OPEN SAMPLE IMAGE reached by Tab, Space on it) shows the
// ring on the photo, which takes the focus first: the user is on the keys and must see where they
// landed. Opened by a click it shows none until a key.
TEST_F(MainWindowRings, ThePhotoScreenOpenedByAKeyRingsItsFirstControl) {
  window->samples = {path("a.jpg")};
  struct Case {
    const char* how;
    bool byKey;
  };
  for (const Case& c : {Case{"by Space on the button", true}, Case{"by a click", false}}) {
    SCOPED_TRACE(c.how);
    controller->startOver();
    openscreen_test::settle();
    ASSERT_EQ(controller->currentMode(), 0);
    QWidget* win = controller->window();
    QApplication::setActiveWindow(win);
    QVAbstractButton* sample = controller->openScreen()->controller()->mainView()->openSampleButton();
    ASSERT_TRUE(sample && sample->isVisible());
    if (c.byKey) {
      sample->setFocus(Qt::TabFocusReason);
      QTest::keyClick(sample, Qt::Key_Space);
    } else {
      QTest::mouseClick(win->windowHandle(), Qt::LeftButton, {}, sample->mapTo(win, sample->rect().center()));
    }
    openscreen_test::settle();
    ASSERT_EQ(controller->currentMode(), 1);
    QWidget* photo = controller->singleScreen()->controller()->compareView();
    EXPECT_EQ(QApplication::focusWidget(), photo) << ring_check::nameOf(QApplication::focusWidget());
    EXPECT_EQ(QVFocusRing::isShowing(photo), c.byKey);
  }
}

// The gallery: the grid (its ring round the current cell), EXPORT 3 PHOTOS, the title bar's
// buttons.
TEST_F(MainWindowRings, TheGalleryRingsEachStopInOrder) {
  drop({"a.jpg", "b.jpg", "c.jpg"});
  for (auto& load : gallery->loads) load.completion(load.path, nullptr);
  openscreen_test::settle();
  ASSERT_EQ(controller->currentMode(), 2);
  auto* vc = controller->galleryScreen()->controller();
  std::vector<QWidget*> order{vc->collectionView(), vc->exportViewController()->exportPhotosButton()};
  for (QWidget* stop : titleBarStops()) order.push_back(stop);
  expectRound(ring_check::tabRound(controller->window()), order);
}

// The quick preview over the gallery, a window of its own, its photo enhanced: its close button, the
// photo, the before/after line, the strength and EXPORT, each ring whole.
TEST_F(MainWindowRings, TheQuickPreviewRingsEachStopInOrder) {
  auto* grid = openQuickPreview();
  ASSERT_TRUE(grid->isQuickpreviewVisible());
  ASSERT_TRUE(window->facade->observation);
  window->facade->observation(path("b.jpg"), gallery_test::solidImage(Qt::yellow, 600, 400),
                              gallery_test::solidImage(Qt::blue, 600, 400));
  openscreen_test::settle();
  auto* screen = dynamic_cast<QVExportSingleImageViewController*>(grid->quickPreviewViewController()->viewController());
  ASSERT_NE(screen, nullptr);
  QWidget* preview = grid->quickPreviewController()->window();
  const auto stops = ring_check::tabRound(preview);
  ASSERT_FALSE(stops.empty());
  QWidget* close = stops.front().control;
  EXPECT_EQ(close->accessibleName().toStdString(), "Close") << stops.front().name;
  expectRound(stops, {close, screen->compareView(), screen->splitLineMouseTrackingView(),
                      screen->exportViewController()->exportBeginView()->sliderMenu(),
                      screen->exportViewController()->exportBeginView()->exportMenu()});
  grid->hideQuickpreview();
  openscreen_test::settle();
}

// The quick preview while its photo is still being enhanced: EXPORT and the strength are faded out
// until the result comes, and Tab passes over them; every stop it reaches shows and is ringed whole.
TEST_F(MainWindowRings, TheQuickPreviewWhileEnhancingStopsOnlyAtWhatShows) {
  auto* grid = openQuickPreview();
  ASSERT_TRUE(grid->isQuickpreviewVisible());
  // Its blurred picture comes; the enhanced one never does.
  window->facade->answerBlurred();
  openscreen_test::settle();
  auto* screen = dynamic_cast<QVExportSingleImageViewController*>(grid->quickPreviewViewController()->viewController());
  ASSERT_NE(screen, nullptr);
  auto* begin = screen->exportViewController()->exportBeginView();
  const auto stops = ring_check::tabRound(grid->quickPreviewController()->window());
  ASSERT_FALSE(stops.empty());
  for (const auto& stop : stops) {
    EXPECT_TRUE(stop.fault.empty()) << ring_check::describe(stop);
    EXPECT_NE(stop.control, begin->exportMenu()) << "Tab reached EXPORT while it is faded out";
    EXPECT_NE(stop.control, begin->sliderMenu()) << "Tab reached the strength while it is faded out";
  }
  // Enhanced, both are stops again, each ringed.
  ASSERT_TRUE(window->facade->observation);
  window->facade->observation(path("b.jpg"), gallery_test::solidImage(Qt::yellow, 600, 400),
                              gallery_test::solidImage(Qt::blue, 600, 400));
  openscreen_test::settle();
  int reached = 0;
  for (const auto& stop : ring_check::tabRound(grid->quickPreviewController()->window())) {
    EXPECT_TRUE(stop.fault.empty()) << ring_check::describe(stop);
    reached += stop.control == begin->exportMenu() || stop.control == begin->sliderMenu();
  }
  EXPECT_EQ(reached, 2) << "EXPORT and the strength are no stops once the photo is enhanced";
  grid->hideQuickpreview();
  openscreen_test::settle();
}
