#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTest>

#include "Ombrel/Classes/Application/About/QVAboutWindowController.h"
#include "Ombrel/Classes/Application/ApplicationTestSupport.h"
#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVApplicationInfo/QVApplicationInfo.h"
#include "QVPlatform/Bundle.h"
#include "tests/Ombrel/Classes/Application/RingCheck.h"

namespace {

TEST(QVAboutContent, PlacementOverTheReferenceOrCentredOnTheScreen) {
  struct Case {
    CGSize size;
    std::optional<CGRect> reference;
    CGPoint expected;
  };
  const CGRect screen = CGRectMake(0, 0, 2560, 1440);
  const Case cases[] = {
      // Half of 599 is 299.5, which rounds to 300.
      {CGSizeMake(401, 300), CGRectMake(100, 100, 1000, 700), CGPointMake(400, 300)},
      {CGSizeMake(400, 300), CGRectMake(-50, 20, 400, 300), CGPointMake(-50, 20)},
      // A reference smaller than the window: the window overhangs it evenly.
      {CGSizeMake(400, 300), CGRectMake(500, 500, 200, 100), CGPointMake(400, 400)},
      {CGSizeMake(400, 300), std::nullopt, CGPointMake(1080, 570)},
  };
  for (const Case& c : cases) {
    const CGPoint origin = QVAboutContent::originForWindowSize(c.size, c.reference, screen);
    EXPECT_EQ(origin.x, c.expected.x);
    EXPECT_EQ(origin.y, c.expected.y);
  }
}

TEST(QVAboutContent, TextsFromTheRecord) {
  const QVAboutRecord record{"Solvane", "2.0.1", "207", "© <Year> <AppName>, <AppName> Labs <Year>"};
  EXPECT_EQ(QVAboutContent::appNameText(record), "SOLVANE");
  EXPECT_EQ(QVAboutContent::versionText(record), "VERSION 2.0.1 (207)");
  EXPECT_EQ(QVAboutContent::copyrightText(record.copyright, record.displayName, 2026),
            "© 2026 Solvane, Solvane Labs 2026");
  // A name that holds a placeholder is not expanded again.
  EXPECT_EQ(QVAboutContent::copyrightText("<AppName>", "<AppName> Pro", 2026), "<AppName> Pro");
  EXPECT_EQ(QVAboutContent::copyrightText("All rights reserved.", "Solvane", 2026), "All rights reserved.");
  EXPECT_GE(QVAboutContent::currentYear(), 2024);
}

TEST(QVAboutContent, TheBuildRecordIsTheBundlesInformation) {
  const auto& info = qv::Bundle::mainBundle().infoDictionary();
  EXPECT_EQ(info["CFBundleName"].asString(), QVApplicationInfo::displayName);
  EXPECT_EQ(info["CFBundleShortVersionString"].asString(), QVApplicationInfo::shortVersion);
  EXPECT_EQ(info["CFBundleVersion"].asString(), QVApplicationInfo::buildNumber);
  EXPECT_EQ(info["CFBundleIdentifier"].asString(), QVApplicationInfo::bundleIdentifier);
  EXPECT_NE(std::string(QVApplicationInfo::copyright).find("<Year>"), std::string::npos);
}

class QVAboutWindowTest : public ::testing::Test {
 protected:
  QVAboutWindowController controller{QVAboutRecord{"Solvane", "2.0.0", "200", "Copyright © <Year> <AppName>."}};
};

TEST_F(QVAboutWindowTest, LabelsAndTheContactsTable) {
  EXPECT_EQ(controller.appNameLabel()->title(), std::optional<std::string>("SOLVANE"));
  EXPECT_EQ(controller.versionLable()->title(), std::optional<std::string>("VERSION 2.0.0 (200)"));
  EXPECT_EQ(controller.copyrightLabel()->title(),
            "Copyright © " + std::to_string(QVAboutContent::currentYear()) + " Solvane.");

  QTableWidget* table = controller.tableView();
  ASSERT_EQ(table->rowCount(), 4);
  ASSERT_EQ(table->columnCount(), 2);
  EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "roles");
  const char* roles[] = {"Support Team", "", "Partnerships", ""};
  const char* names[] = {QVAboutContent::kSupportEmail, "", QVAboutContent::kPartnershipsEmail, ""};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(table->item(row, 0)->text().toStdString(), roles[row]);
    EXPECT_EQ(table->item(row, 1)->text().toStdString(), names[row]);
    EXPECT_FALSE(table->item(row, 1)->flags() & Qt::ItemIsSelectable);
  }
  EXPECT_EQ(table->selectionMode(), QAbstractItemView::NoSelection);
  // Every row holds a line of its fonts, whatever font the desktop's widgets get, and the table
  // holds every row: nothing scrolls or is cut.
  int rows = 0;
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 2; ++column)
      EXPECT_GE(table->rowHeight(row), QFontMetrics(table->item(row, column)->font()).height()) << row;
    rows += table->rowHeight(row);
  }
  EXPECT_GE(table->height(), rows);
}

TEST_F(QVAboutWindowTest, ShownOverTheMainWindowOrCentred) {
  QWidget main;
  main.setGeometry(100, 100, 1000, 700);
  controller.startForWindow(&main);
  QWidget* window = controller.window();
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->pos(), QPoint(100 + 300, 100 + 188));
  window->close();

  controller.startForWindow(nullptr);
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  EXPECT_EQ(window->geometry().center().x() - screen.center().x(), 0);
  EXPECT_LE(std::abs(window->geometry().center().y() - screen.center().y()), 1);
  window->close();
}

TEST_F(QVAboutWindowTest, EscapeAndControlWCloseIt) {
  for (auto [key, modifiers] : {std::pair{Qt::Key_Escape, Qt::NoModifier}, std::pair{Qt::Key_W, Qt::ControlModifier}}) {
    controller.startForWindow(nullptr);
    ASSERT_TRUE(controller.window()->isVisible());
    QTest::keyClick(controller.window(), key, modifiers);
    EXPECT_FALSE(controller.window()->isVisible()) << key;
  }
  // Other keys leave it open.
  controller.startForWindow(nullptr);
  QTest::keyClick(controller.window(), Qt::Key_W);
  EXPECT_TRUE(controller.window()->isVisible());
  controller.window()->close();
}

// A visible way to close it: the close button in the top-left corner, which a click presses.
TEST_F(QVAboutWindowTest, ItsCloseButtonShowsInTheTopLeftCornerAndClosesIt) {
  controller.startForWindow(nullptr);
  QWidget* window = controller.window();
  QVWindowButton* button = controller.closeButton();
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(button->isVisible());
  const QRect frame = button->geometry();
  EXPECT_EQ(frame.topLeft(), QPoint(12, 12));
  EXPECT_EQ(frame.size(), QSize(14, 14));
  QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(7, 7));
  EXPECT_FALSE(window->isVisible());
}

}  // namespace

// By keys: the window takes no Tab stop of its own (one would show nothing); Tab reaches its close
// button, named for a screen reader, whose ring shows and which Space presses.
TEST_F(QVAboutWindowTest, TabReachesTheNamedCloseButtonAndSpacePressesIt) {
  QVAccessibility::install();
  controller.startForWindow(nullptr);
  QWidget* window = controller.window();
  // To a screen reader the window is a dialog named by its title.
  QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(window);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->role(), QAccessible::Dialog);
  EXPECT_EQ(dialog->text(QAccessible::Name), window->windowTitle());
  QApplication::setActiveWindow(window);
  window->setFocus();
  QTest::keyClick(window, Qt::Key_Tab);
  QVWindowButton* button = controller.closeButton();
  ASSERT_EQ(QApplication::focusWidget(), button);
  EXPECT_TRUE(QVFocusRing::isShowing(button));
  EXPECT_EQ(button->accessibleName(), "Close");
  QTest::keyClick(button, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), button) << "the one stop of the window";
  QTest::keyClick(button, Qt::Key_Space);
  EXPECT_FALSE(window->isVisible());
}

// The close button's ring as the window renders it: whole, and the only one.
TEST_F(QVAboutWindowTest, ItsOneTabStopDrawsAWholeRing) {
  controller.startForWindow(nullptr);
  const auto stops = ring_check::tabRound(controller.window());
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops.front().control, controller.closeButton());
  EXPECT_TRUE(stops.front().fault.empty()) << ring_check::describe(stops.front());
}

// Opened by the keyboard (Space on a button reached by Tab), the window's first focus, its close
// button, shows the ring: the user is on the keys. Opened by a click it shows none until a key.
TEST_F(QVAboutWindowTest, OpenedByAKeyItsFirstFocusShowsTheRing) {
  QWidget main;
  main.setGeometry(100, 100, 600, 400);
  auto* opener = new QPushButton("About", &main);
  opener->setGeometry(20, 20, 120, 30);
  QObject::connect(opener, &QPushButton::clicked, [&] { controller.startForWindow(&main); });
  // The application's own buttons, which answer Space as the application's do.
  QVFocusRing::ringPushButtons(&main);
  main.show();
  struct Case {
    const char* how;
    bool byKey;
  };
  for (const Case& c : {Case{"by Space on a button", true}, Case{"by a click", false}}) {
    SCOPED_TRACE(c.how);
    QApplication::setActiveWindow(&main);
    if (c.byKey) {
      opener->setFocus(Qt::TabFocusReason);
      QTest::keyClick(opener, Qt::Key_Space);
    } else {
      QTest::mouseClick(opener, Qt::LeftButton);
    }
    QWidget* window = controller.window();
    ASSERT_TRUE(window->isVisible());
    QApplication::setActiveWindow(window);
    QApplication::processEvents();
    QVWindowButton* close = controller.closeButton();
    EXPECT_EQ(QApplication::focusWidget(), close) << ring_check::nameOf(QApplication::focusWidget());
    EXPECT_EQ(QVFocusRing::isShowing(close), c.byKey);
    window->close();
    QApplication::processEvents();
  }
}
