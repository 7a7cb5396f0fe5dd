#include <gtest/gtest.h>

#include "QVAppKit/QVFocusRing.h"

#include <QTest>

#include "../Common/CompareTestSupport.h"
#include "ExportPanelTestSupport.h"
#include "Ombrel/Classes/Application/Common/QVNotificationNames.h"
#include "Ombrel/Classes/Application/Export/QVExportBeginView.h"
#include "Ombrel/Classes/Application/Export/QVExportProcessView.h"

using namespace export_test;

namespace {

TEST(QVExportProcessView, TitlesByTargetAndCount) {
  struct Case {
    uint64_t type;
    std::optional<std::string> name;
    uint64_t files;
    std::string title;
  } cases[] = {
      {0, "SAVE TO DISK", 1, "EXPORTING A MASTERPIECE"},
      {0, "SAVE TO DISK", 0, "EXPORTING A MASTERPIECE"},
      {0, "SAVE TO DISK", 2, "EXPORTING WORKS OF ART"},
      {2, "EMAIL", 3, "EXPORTING TO EMAIL"},
      {5, "MENDRIX", 1, "EXPORTING TO MENDRIX"},
      // The name is text, never a format.
      {2, "100%@ %s %d", 1, "EXPORTING TO 100%@ %s %d"},
      {6, std::nullopt, 1, "No Service name"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(QVExportProcessView::titleForServiceType(c.type, c.name, c.files), c.title) << c.title;
}

class ProcessView : public ::testing::Test {
 protected:
  void SetUp() override {
    QVAnimationDriver::shared().cancelAll();
    view = QVMake<QVExportProcessView>(CGRectMake(0, 0, 1000, 600));
    view->setImagesPathsToShare({"/a.jpg", "/b.jpg"});
    view->progressView()->setPartsCount(2);
  }
  void TearDown() override {
    delete view;
    QVAnimationDriver::shared().cancelAll();
    pump(0.1);
  }
  QVExportProcessView* view = nullptr;
};

TEST_F(ProcessView, DotsCountSecondsWhileAPhotoIsUnderWay) {
  view->startAnimation();
  std::vector<std::string> dots;
  for (int i = 0; i < 5; ++i) {
    pump(1.0);
    dots.push_back(view->dotString());
  }
  EXPECT_EQ(dots, (std::vector<std::string>{".", "..", "...", "", "."}));
  EXPECT_EQ(view->dotLabel()->title(), ".");
  EXPECT_FALSE(view->dotLabel()->isHidden());
  view->setCurrentPart(2);  // after the last photo
  EXPECT_FALSE(view->currentImagePath());
  EXPECT_TRUE(view->dotLabel()->isHidden());
  view->stopAnimation();
  pump(2);
  EXPECT_EQ(view->dotString(), ".") << "no ticks once stopped";
}

TEST_F(ProcessView, OnePhaseRestartAtATimeStoppedWithTheView) {
  view->startAnimation();
  view->setCurrentPart(1);
  EXPECT_TRUE(view->phaseRestartPending());
  EXPECT_EQ(view->exportingLabelView()->stringValue(), "Saving") << "a finished photo shows the last phase";
  view->stopAnimation();
  EXPECT_FALSE(view->phaseRestartPending());
  pump(1.5);
  EXPECT_FALSE(view->exportingLabelView()->startProcDate()) << "the stopped restart did not run";

  view->setCurrentPart(1);
  view->prepareForReuse();
  EXPECT_FALSE(view->phaseRestartPending());
  EXPECT_EQ(view->currentPart(), 0u);

  view->progressView()->setPartsCount(2);  // the panel's first step sets it again
  view->setCurrentPart(1);
  pump(1.1);
  EXPECT_FALSE(view->phaseRestartPending());
  EXPECT_TRUE(view->exportingLabelView()->startProcDate()) << "restarted for the next photo";
  view->setCurrentPart(2);
  EXPECT_FALSE(view->phaseRestartPending()) << "none after the last";
  EXPECT_FALSE(view->exportingLabelView()->startProcDate());
}

class BeginRow : public ::testing::Test {
 protected:
  void SetUp() override {
    QVAnimationDriver::shared().cancelAll();
    QVExportDatasource::setTargetOfferedQuery([](uint64_t t) { return t == 0 || t == 2; });
    window = std::make_unique<QVView>(CGRectMake(0, 0, 1000, 600));
    window->initialize();
    row = QVMake<QVExportBeginView>(1, true);
    QVEmbedInContainer(row, window.get());
    window->show();
    window->layoutSubtreeIfNeeded();
    token = qv::NotificationCenter::defaultCenter().addObserver(
        kQVBoostSliderDidChangeShowStateNotification, nullptr,
        [this](const qv::Notification& n) { shows.push_back(*QVSingleImageNotifications::objectValue<bool>(n)); });
  }
  void TearDown() override {
    token.reset();
    window.reset();
    QVExportDatasource::setTargetOfferedQuery(nullptr);
    QVAnimationDriver::shared().cancelAll();
    pump(0.1);
  }
  void switchAndSettle(QVSpringMenu* control) {
    control->switchExpanded();
    pump(2);
  }
  // A left press through the application, as the window delivers it.
  void pressAt(QWidget* target, QPoint local) {
    QTest::mousePress(target, Qt::LeftButton, Qt::NoModifier, local);
    QTest::mouseRelease(target, Qt::LeftButton, Qt::NoModifier, local);
    pump(2);
  }

  std::unique_ptr<QVView> window;
  QVExportBeginView* row = nullptr;
  qv::ObserverToken token;
  std::vector<bool> shows;
};

TEST_F(BeginRow, TitlesAndPlaces) {
  QVExportSpringMenu* menu = row->exportMenu();
  EXPECT_EQ(menu->collapsedTitle(), "EXPORT");
  EXPECT_EQ(menu->expandedTitle(), "CANCEL");
  row->updateExpotedItemsCount(1);
  EXPECT_EQ(menu->collapsedTitle(), "EXPORT 1 PHOTO");
  window->layoutSubtreeIfNeeded();
  EXPECT_EQ(CGRectGetMaxX(menu->frame()), 1000 - 11);
  EXPECT_EQ(menu->frame().origin.y, 11);
  const double menuWidth = menu->frame().size.width;
  EXPECT_EQ(row->sliderRightConstant(), -(menuWidth + 22));
  EXPECT_EQ(CGRectGetMaxX(row->sliderMenu()->frame()), 1000 - menuWidth - 22);
  EXPECT_EQ(menu->items().size(), 2u);

  row->setExportControlsTranslucent(true);
  EXPECT_EQ(menu->alpha(), 0.3);
  EXPECT_EQ(row->sliderMenu()->alpha(), 0.3);
  row->setExportControlsTranslucent(false);
  EXPECT_EQ(menu->alpha(), 1.0);
}

TEST_F(BeginRow, OnlyOneOfMenuAndSliderIsOpen) {
  switchAndSettle(row->sliderMenu());
  EXPECT_EQ(shows, std::vector<bool>{true});
  switchAndSettle(row->exportMenu());
  EXPECT_TRUE(row->exportMenu()->expanded());
  EXPECT_FALSE(row->sliderMenu()->expanded()) << "opening the menu closed the slider";
  EXPECT_EQ(shows, (std::vector<bool>{true, false}));
  EXPECT_LT(CGRectGetMaxX(row->sliderMenu()->frame()), row->exportMenu()->frame().origin.x)
      << "the slider rests beside the open menu";
  switchAndSettle(row->sliderMenu());
  EXPECT_FALSE(row->exportMenu()->expanded());
  EXPECT_TRUE(row->sliderMenu()->expanded());
  // Disabled, the open menu closes; the slider is left as it is.
  switchAndSettle(row->exportMenu());
  row->setControlsEnabled(false);
  pump(2);
  EXPECT_FALSE(row->exportMenu()->expanded());
  EXPECT_FALSE(row->exportMenu()->userInteractionEnabled());
}

TEST_F(BeginRow, EscapeClosesWhicheverIsOpenAndOnlyThat) {
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
  EXPECT_FALSE(row->onKeyEvent(&escape)) << "nothing open lets Escape pass";
  QApplication::setActiveWindow(window.get());
  struct Case {
    const char* what;
    bool menu;     // the export menu (else the slider) is opened
    bool settled;  // Escape comes once it is open (else while it still opens)
  };
  for (const Case& c : {Case{"the open menu", true, true}, Case{"the open slider", false, true},
                        Case{"the menu still opening", true, false}, Case{"the slider still opening", false, false}}) {
    QVSpringMenu* control = c.menu ? static_cast<QVSpringMenu*>(row->exportMenu()) : row->sliderMenu();
    window->setFocus(Qt::OtherFocusReason);  // opened by the pointer, the keyboard elsewhere
    if (c.settled) {
      switchAndSettle(control);
      ASSERT_TRUE(control->expanded()) << c.what;
      EXPECT_FALSE(row->onKeyEvent(&other)) << c.what;
    } else {
      control->switchExpanded();
      pump(0.05);
      ASSERT_TRUE(control->animating()) << c.what;
    }
    // Through the application, as a key press reaches any widget.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    pump(3);
    EXPECT_FALSE(control->expanded()) << c.what << " is closed by one Escape";
    EXPECT_FALSE(row->exportMenu()->expanded() || row->sliderMenu()->expanded()) << c.what;
    EXPECT_FALSE(row->onKeyEvent(&escape)) << "after " << c.what << ", the next Escape passes";
    EXPECT_TRUE(control->hasFocus()) << "the keyboard goes back to the button of " << c.what;
    EXPECT_TRUE(QVFocusRing::isShowing(control)) << c.what;
  }
}

// Tab and Shift+Tab leave the open menu as a desktop's menu button: the menu closes without a choice
// and the focus moves on from EXPORT (opened by keys) or from wherever it was (opened by the pointer);
// no menu stays open behind the focus. The strength control's slider is a Tab stop of its own: Tab
// does not close it.
TEST_F(BeginRow, TabClosesTheOpenMenuAndMovesTheFocusOn) {
  QApplication::setActiveWindow(window.get());
  QVExportSpringMenu* menu = row->exportMenu();
  QVBoostSpringSlider* slider = row->sliderMenu();
  std::vector<uint64_t> chosen;
  struct Chooser : QVExportBeginViewDelegate {
    std::vector<uint64_t>* types = nullptr;
    void exportBeginViewDidClickExportMenuItemOfType(QVExportBeginView*, uint64_t type) override { types->push_back(type); }
  } chooser;
  chooser.types = &chosen;
  row->setDelegate(&chooser);
  struct Case {
    const char* what;
    Qt::Key key;
    bool byKeys;   // opened by Space on EXPORT (else by the pointer, the keyboard on the slider)
    bool settled;  // Tab comes once it is open (else while it still opens)
  };
  for (const Case& c : {Case{"Tab, opened by keys", Qt::Key_Tab, true, true},
                        Case{"Shift+Tab, opened by keys", Qt::Key_Backtab, true, true},
                        Case{"Tab while it opens", Qt::Key_Tab, true, false},
                        Case{"Tab, opened by the pointer", Qt::Key_Tab, false, true}}) {
    SCOPED_TRACE(c.what);
    chosen.clear();
    QWidget* from = c.byKeys ? static_cast<QWidget*>(menu) : slider;
    from->setFocus(Qt::TabFocusReason);
    if (c.byKeys)
      QTest::keyClick(menu, Qt::Key_Space);
    else
      menu->switchExpanded();
    pump(c.settled ? 2 : 0.05);
    ASSERT_TRUE(c.settled ? menu->expanded() : menu->animating());
    QTest::keyClick(QApplication::focusWidget(), c.key, c.key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
    EXPECT_NE(QApplication::focusWidget(), from) << "the focus moved on";
    pump(3);
    EXPECT_FALSE(menu->expanded()) << "no menu left open behind the focus";
    EXPECT_FALSE(menu->animating());
    EXPECT_EQ(chosen, std::vector<uint64_t>{kQVExportTypeNone}) << "closed without a choice";
  }

  row->setDelegate(nullptr);
  // The open strength slider keeps its place: Tab goes from its button to its knob.
  slider->setFocus(Qt::TabFocusReason);
  switchAndSettle(slider);
  ASSERT_TRUE(slider->expanded());
  QTest::keyClick(slider, Qt::Key_Tab);
  pump(2);
  EXPECT_TRUE(slider->expanded());
}

TEST_F(BeginRow, PressesOutsideCloseWhateverIsOpen) {
  switchAndSettle(row->exportMenu());
  QVExportSpringMenu* menu = row->exportMenu();
  pressAt(menu->expandedLabel(), QPoint(5, 5));  // the title line: the menu's own click closes it
  EXPECT_FALSE(menu->expanded());

  switchAndSettle(menu);
  // Inside the open menu's list: it stays open (the row itself is not chosen without a release over it).
  QTest::mousePress(menu->menuContentView(), Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  pump(2);
  EXPECT_TRUE(menu->expanded());
  // Released, as a hand lifts it: a button left down stays down for the whole application (the next test's
  // clicks would come with it held).
  QTest::mouseRelease(menu->menuContentView(), Qt::RightButton, Qt::NoModifier, QPoint(5, 5));
  pump(2);
  EXPECT_TRUE(menu->expanded()) << "a release inside the list without a press on a row chooses nothing";
  pressAt(window.get(), QPoint(100, 100));
  EXPECT_FALSE(menu->expanded()) << "a press elsewhere closed it";

  switchAndSettle(row->sliderMenu());
  pressAt(window.get(), QPoint(100, 100));
  EXPECT_FALSE(row->sliderMenu()->expanded());

  // Hidden, the row does not watch the application.
  switchAndSettle(menu);
  row->hide();
  EXPECT_FALSE(row->monitor()->isInstalled());
  pressAt(window.get(), QPoint(100, 100));
  EXPECT_TRUE(menu->expanded());
  row->show();
  EXPECT_TRUE(row->monitor()->isInstalled());
}

}  // namespace
