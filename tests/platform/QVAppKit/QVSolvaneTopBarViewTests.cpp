#include "QVAppKit/QVSolvaneTopBarView.h"

#include <gtest/gtest.h>

#include <QAccessibleInterface>
#include <QApplication>
#include <QKeyEvent>
#include <memory>

#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVSpringButton.h"

namespace {

struct Delegate : QVSolvaneTopBarViewDelegate {
  int clicks = 0;
  void didClickImportMoreButton(QVSolvaneTopBarView*) override { ++clicks; }
};

class TopBar : public ::testing::Test {
 protected:
  void SetUp() override {
    QVAccessibility::install();  // before the views are made: an interface is made once per view
    menu = std::make_shared<QMenu>();
    menu->addAction("Preferences…");
    menu->addAction("Check for Updates…");
    bar.reset(QVSolvaneTopBarView::topBarWithMenu(menu));
    bar->setFrame(CGRectMake(0, 0, 900, 38));
    bar->setTitle("Solvane");
  }
  void TearDown() override {
    bar.reset();
    QVSolvaneTopBarView::setPluginModeQuery(nullptr);
    QVSolvaneTopBarView::setMenuPresenter(nullptr);
    QApplication::setLayoutDirection(Qt::LeftToRight);
  }
  std::shared_ptr<QMenu> menu;
  std::unique_ptr<QVSolvaneTopBarView> bar;
};

TEST_F(TopBar, ImportButtonKindsAndAnimatableViews) {
  EXPECT_EQ(bar->importButtonType(), 0u);
  EXPECT_EQ(bar->animatableViews().count(QVTopBarImportButtonKey), 0u);
  EXPECT_EQ(bar->animatableViews().size(), 2u);
  bar->setImportButtonType(1);
  auto* text = dynamic_cast<QVTitleBarButton*>(bar->importMoreButton());
  ASSERT_TRUE(text);
  EXPECT_EQ(text->title(), "+ IMPORT MORE");
  EXPECT_EQ(text->kerning(), 4.29);
  EXPECT_TRUE(text->canMoveWindow());
  EXPECT_EQ(bar->animatableViews().at(QVTopBarImportButtonKey), text);
  bar->setImportButtonType(1);
  EXPECT_EQ(bar->importMoreButton(), text);  // the same kind is not rebuilt
  bar->setImportButtonType(2);
  auto* spring = dynamic_cast<QVRoundedSpringButton*>(bar->importMoreButton());
  ASSERT_TRUE(spring);
  EXPECT_EQ(spring->title(), std::optional<std::string>("IMPORT MORE"));
  EXPECT_EQ(spring->frame().size.height, 24);
  EXPECT_FALSE(spring->hoverEnabled());
  EXPECT_EQ(bar->importMoreButtonContainer()->subviews().size(), 1u);
  bar->setImportButtonType(7);
  EXPECT_EQ(bar->importMoreButton(), nullptr);
  EXPECT_TRUE(bar->importMoreButtonContainer()->subviews().empty());
}

TEST_F(TopBar, ImportButtonStaysAtEveryWidthTheTitleGivesWayAndNotAsAPlugIn) {
  bar->setImportButtonType(1);
  bar->setTitle("Solvane — a long photo name from the card 3000x2250.jpg");
  const double whole = bar->titleWidthConstant();
  // From a wide bar down to the least width a window with the bar may have.
  for (double width : {1400.0, 900.0, 606.0, 544.0}) {
    bar->setFrame(CGRectMake(0, 0, width, 38));
    bar->layout();
    const CGRect import = bar->importMoreButtonContainer()->frame();
    const CGRect title = bar->solvaneButton()->frame();
    // The title's room in the button: up to the chevron, 6 points before it.
    const double titleRoom = bar->arrowImage()->frame().origin.x - 6 - title.origin.x;
    EXPECT_FALSE(bar->importMoreButtonContainer()->isHidden()) << width;
    EXPECT_GT(import.size.width, 0) << width;
    EXPECT_LE(import.origin.x + import.size.width + 10, title.origin.x) << width << ": the title never covers it";
    EXPECT_LE(bar->arrowImage()->frame().origin.x + bar->arrowImage()->frame().size.width, width) << width;
    EXPECT_LE(bar->arrowImage()->frame().origin.x + bar->arrowImage()->frame().size.width,
              title.origin.x + title.size.width) << width << ": the chevron outside the button";
    EXPECT_LE(titleRoom, whole) << width;
    if (titleRoom < whole) {
      // Shortened, its middle elided; what is spoken is still the whole title.
      EXPECT_NE(QString::fromStdString(bar->solvaneButton()->title()).indexOf(QChar(0x2026)), -1) << width;
      EXPECT_EQ(bar->solvaneButton()->accessibleName(), QString::fromStdString(bar->title())) << width;
    }
  }
  bar->setFrame(CGRectMake(0, 0, 1400, 38));
  bar->layout();
  // Room again: the whole title, centred with its chevron, both inside the button (a press on the
  // chevron opens the menu, and the keyboard's ring goes round both).
  const CGRect button = bar->solvaneButton()->frame(), arrow = bar->arrowImage()->frame();
  EXPECT_EQ(bar->solvaneButton()->titleFrame().origin.x, 0);
  EXPECT_NEAR(button.origin.x + button.size.width / 2, 1400 / 2.0, 1);
  EXPECT_GE(arrow.origin.x, button.origin.x + whole);
  EXPECT_LE(arrow.origin.x + arrow.size.width, button.origin.x + button.size.width) << "the chevron outside the button";
  EXPECT_GE(arrow.origin.y, button.origin.y);
  EXPECT_LE(arrow.origin.y + arrow.size.height, button.origin.y + button.size.height);
  QVSolvaneTopBarView::setPluginModeQuery([] { return true; });
  bar->layout();
  EXPECT_TRUE(bar->importMoreButtonContainer()->isHidden());
}

// Tab goes through the bar as it reads, from the leading edge at every width: the window's buttons,
// "+ IMPORT MORE", then the title's menu (the title came before the button on its left). The zoom
// button shown disabled (the window at its largest) is passed over, a stop again once it takes input.
TEST_F(TopBar, ItsTabStopsFollowItsReadingOrderAndPassOverADisabledZoom) {
  bar->setImportButtonType(1);
  for (double width : {1400.0, 544.0}) {
    bar->setFrame(CGRectMake(0, 0, width, 38));
    bar->layout();
    const std::vector<QWidget*> stops = bar->tabStops();
    ASSERT_EQ(stops.size(), 5u);
    EXPECT_EQ(stops[3], bar->importMoreButton()) << width;
    EXPECT_EQ(stops[4], bar->solvaneButton()) << width;
    for (size_t i = 1; i < stops.size(); ++i)
      EXPECT_LT(stops[i - 1]->mapTo(bar.get(), QPoint(0, 0)).x(), stops[i]->mapTo(bar.get(), QPoint(0, 0)).x())
          << width << ": stop " << i << " lies left of the one before it";
  }
  QWidget* zoom = bar->resizeButton();
  ASSERT_TRUE(zoom->focusPolicy() & Qt::TabFocus);
  bar->resizeButton()->setEnabled(false);
  EXPECT_FALSE(zoom->focusPolicy() & Qt::TabFocus) << "a disabled zoom button is a Tab stop";
  bar->resizeButton()->setEnabled(true);
  EXPECT_TRUE(zoom->focusPolicy() & Qt::TabFocus);
}

TEST_F(TopBar, ShownButtonsArePackedAgainWhenTheyComeBackWithoutAResize) {
  // Maximised to the screen and then full screen is one size (openbox): leaving full screen shows
  // the buttons again with no resize, and they must not stay piled where the hidden ones were laid.
  QWidget window;
  bar->setParent(&window);
  window.show();  // the buttons follow the window they are shown in
  bar->layout();
  const double minimise = bar->minimizeButton()->frame().origin.x, zoom = bar->resizeButton()->frame().origin.x;
  ASSERT_LT(bar->closeButton()->frame().origin.x, minimise);
  ASSERT_LT(minimise, zoom);
  window.setWindowState(Qt::WindowMaximized);
  window.setWindowState(Qt::WindowMaximized | Qt::WindowFullScreen);
  EXPECT_TRUE(bar->closeButton()->isHidden());
  bar->layout();  // the resize to the screen's size
  window.setWindowState(Qt::WindowMaximized);
  EXPECT_FALSE(bar->closeButton()->isHidden());
  bar->layoutSubtreeIfNeeded();
  EXPECT_EQ(bar->minimizeButton()->frame().origin.x, minimise);
  EXPECT_EQ(bar->resizeButton()->frame().origin.x, zoom);
  // A window's own choice packs them as well: without the minimise button, zoom takes its place.
  bar->setShowMinimizeButton(false);
  bar->layoutSubtreeIfNeeded();
  EXPECT_EQ(bar->resizeButton()->frame().origin.x, minimise);
  bar->setParent(nullptr);
}

TEST_F(TopBar, ImportClickReachesTheDelegate) {
  auto delegate = std::make_shared<Delegate>();
  bar->setDelegate(delegate);
  bar->setImportButtonType(1);
  static_cast<QVTitleBarButton*>(bar->importMoreButton())->performClick();
  EXPECT_EQ(delegate->clicks, 1);
}

TEST_F(TopBar, TitleWidthFollowsTheText) {
  const double short_ = bar->titleWidthConstant();
  bar->setTitle("Solvane — Landscape.jpg");
  EXPECT_GT(bar->titleWidthConstant(), short_);
  EXPECT_EQ(bar->title(), "Solvane — Landscape.jpg");
  // Drawn as typed (no contextual alternates), spoken as it is.
  EXPECT_EQ(QString::fromStdString(bar->solvaneButton()->title()).remove(QChar(0x200C)),
            QString::fromStdString("Solvane — Landscape.jpg"));
  EXPECT_EQ(bar->solvaneButton()->accessibleName(), QString::fromStdString("Solvane — Landscape.jpg"));
}

TEST_F(TopBar, ShowTitleBringsTheArrowBack) {
  bar->setShowArrowNearTitle(false);
  EXPECT_TRUE(bar->arrowImage()->isHidden());
  bar->setShowTitle(false);
  EXPECT_TRUE(bar->solvaneButton()->isHidden());
  bar->setShowTitle(true);
  EXPECT_FALSE(bar->arrowImage()->isHidden());
  bar->setShowMinimizeButton(false);
  EXPECT_TRUE(bar->minimizeButton()->isHidden());
}

TEST_F(TopBar, MenuIsCentredUnderTheSenderInBothDirections) {
  const double menuWidth = menu->sizeHint().width();
  auto* sender = bar->solvaneButton();
  sender->setFrame(CGRectMake(0, 0, 80, 24));
  EXPECT_EQ(bar->menuLocationForSender(sender), CGPointMake(40 - menuWidth / 2, -10));
  QApplication::setLayoutDirection(Qt::RightToLeft);
  EXPECT_EQ(bar->menuLocationForSender(sender), CGPointMake(40 + menuWidth / 2, -10));
  std::unique_ptr<QVSolvaneTopBarView> rtl(QVSolvaneTopBarView::topBar());
  EXPECT_EQ(rtl->arrowTrailingConstant(), 5);
  EXPECT_EQ(bar->arrowTrailingConstant(), 0);
}

TEST_F(TopBar, ShowMenuPopsUpTheMenuBelowTheTitle) {
  QMenu* shown = nullptr;
  QPoint at;
  QVSolvaneTopBarView::setMenuPresenter([&](QMenu* m, QPoint p) {
    shown = m;
    at = p;
  });
  auto* sender = bar->solvaneButton();
  bar->showMenu(sender);
  EXPECT_EQ(shown, menu.get());
  EXPECT_EQ(at.y(), sender->mapToGlobal(QPoint(0, sender->height() + 10)).y());
  shown = nullptr;
  std::unique_ptr<QVSolvaneTopBarView> plain(QVSolvaneTopBarView::topBar());
  EXPECT_FALSE(plain->topBarMenu());
  plain->showMenu(plain->solvaneButton());
  EXPECT_EQ(shown, nullptr);
}

// Opened by the keyboard (Space on the title reached by Tab), the menu starts on its first item, so
// a screen reader says it and the arrows go on from there; opened by a click, nothing is highlighted.
TEST_F(TopBar, TheMenuOpenedByKeysStartsOnItsFirstItem) {
  QVSolvaneTopBarView::setMenuPresenter([](QMenu* m, QPoint p) { m->popup(p); });
  QWidget window;
  bar->setParent(&window);
  window.show();
  QApplication::setActiveWindow(&window);
  QApplication::processEvents();
  QWidget* title = bar->solvaneButton();
  struct Case {
    const char* how;
    bool byKeys;
    QAction* active;
  };
  for (const Case& c : {Case{"a click", false, nullptr}, Case{"Space", true, menu->actions().front()}}) {
    if (QWidget* focus = QApplication::focusWidget()) focus->clearFocus();
    if (c.byKeys) {
      title->setFocus(Qt::TabFocusReason);
      QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
      QApplication::sendEvent(title, &space);
    } else {
      bar->showMenu(title);
    }
    QApplication::processEvents();
    ASSERT_TRUE(menu->isVisible()) << c.how;
    EXPECT_EQ(menu->activeAction(), c.active) << c.how;
    menu->hide();
    QApplication::processEvents();
  }
  // A first item that holds a submenu (Export, on the photo screen) is highlighted, not opened: opened,
  // it took the arrows, and Up went round its two rows instead of the menu's.
  QMenu exports(QStringLiteral("Export"));
  exports.addAction("Save To Disk");
  exports.addAction("Email");
  menu->insertMenu(menu->actions().front(), &exports);
  title->setFocus(Qt::TabFocusReason);
  QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
  QApplication::sendEvent(title, &space);
  QApplication::processEvents();
  ASSERT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->activeAction(), exports.menuAction());
  EXPECT_FALSE(exports.isVisible()) << "the submenu waits for Right or Return";
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(menu.get(), &down);
  EXPECT_EQ(menu->activeAction(), menu->actions().at(1)) << "the arrows go on down the menu";
  menu->hide();
  QApplication::processEvents();
  bar->setParent(nullptr);
}

// The title button says it opens a menu: a menu button, collapsed, expanded while its menu shows,
// and ShowMenu opens it; without a menu it is a plain button.
TEST_F(TopBar, TheTitleButtonReadsAsAMenuButtonCollapsedUntilItsMenuShows) {
  int presented = 0;
  QVSolvaneTopBarView::setMenuPresenter([&](QMenu* m, QPoint p) {
    ++presented;
    m->popup(p);
  });
  bar->show();
  QAccessibleInterface* button = QAccessible::queryAccessibleInterface(bar->solvaneButton());
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->role(), QAccessible::ButtonMenu);
  EXPECT_TRUE(button->state().expandable);
  EXPECT_TRUE(button->state().collapsed);
  EXPECT_FALSE(button->state().expanded);
  ASSERT_TRUE(button->actionInterface());
  EXPECT_TRUE(button->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
  button->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
  QApplication::processEvents();
  EXPECT_EQ(presented, 1);
  ASSERT_TRUE(menu->isVisible());
  EXPECT_TRUE(button->state().expanded);
  EXPECT_FALSE(button->state().collapsed);
  // ShowMenu leaves an open menu as it is.
  button->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
  QApplication::processEvents();
  EXPECT_EQ(presented, 1);
  menu->hide();
  EXPECT_TRUE(button->state().collapsed);

  std::unique_ptr<QVSolvaneTopBarView> plain(QVSolvaneTopBarView::topBar());
  QAccessibleInterface* plainButton = QAccessible::queryAccessibleInterface(plain->solvaneButton());
  EXPECT_EQ(plainButton->role(), QAccessible::Button);
  EXPECT_FALSE(plainButton->state().expandable);
  EXPECT_FALSE(plainButton->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
}

TEST_F(TopBar, DoubleClickZoomsUnlessControlIsHeld) {
  QWidget window;
  bar->setParent(&window);
  EXPECT_FALSE(bar->handleDoubleClick(Qt::ControlModifier));
  EXPECT_FALSE(window.windowState() & Qt::WindowMaximized);
  EXPECT_TRUE(bar->handleDoubleClick(Qt::NoModifier));
  EXPECT_TRUE(window.windowState() & Qt::WindowMaximized);
  bar->setParent(nullptr);
}

}  // namespace

#include "MouseTestSupport.h"

namespace {

TEST(QVTitleBarButton, ADragMovesTheWindowOnlyWhenAllowed) {
  QObject target;
  for (bool canMove : {false, true}) {
    std::unique_ptr<QVTitleBarButton> button(QVMake<QVTitleBarButton>(CGRectMake(0, 0, 100, 30)));
    int clicks = 0;
    button->setTarget(&target);
    button->setAction([&](QObject*, QVAbstractButton*) { ++clicks; });
    button->setCanMoveWindow(canMove);
    mouse_test::press(button.get(), QPointF(10, 10));
    mouse_test::drag(button.get(), QPointF(30, 12));
    // Allowed: the window takes the drag over and the button gives up its press.
    EXPECT_EQ(button->isPressed(), !canMove) << canMove;
    mouse_test::release(button.get(), QPointF(30, 12));
    EXPECT_EQ(clicks, canMove ? 0 : 1) << canMove;
    // A click without travel stays a click either way.
    mouse_test::press(button.get(), QPointF(10, 10));
    mouse_test::drag(button.get(), QPointF(11, 10));
    mouse_test::release(button.get(), QPointF(11, 10));
    EXPECT_EQ(clicks, canMove ? 1 : 2) << canMove;
  }
}

}  // namespace
