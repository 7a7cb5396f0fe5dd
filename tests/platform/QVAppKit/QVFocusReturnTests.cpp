#include "QVAppKit/QVFocusReturn.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QWidget>
#include <memory>
#include <string>

// The offscreen platform hands the focus on as a bare X server does: to nobody. Each case shows
// windows, gives one the focus, closes one, and names the window that must have the keyboard then.
namespace {

class FocusReturn : public ::testing::Test {
 protected:
  void SetUp() override { QVFocusReturn::install(); }
  void TearDown() override { QVFocusReturn::uninstall(); }
  static void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  static void activate(QWidget* window) {
    window->activateWindow();
    settle();
    ASSERT_EQ(QApplication::activeWindow(), window);
  }
};

QWidget* showWindow(QWidget* window) {
  window->resize(300, 200);
  window->show();
  QApplication::processEvents();
  return window;
}

TEST_F(FocusReturn, TheWindowTheUserReturnsToTakesTheKeyboard) {
  struct Case {
    std::string name;
    // Which of main, other, closing gets the focus before `closing` closes (0, 1, 2), and whether
    // `closing` is main's (as the quick preview is); the window expected active afterwards.
    int activeBefore;
    bool mainsTool;
    int expected;
  };
  const Case cases[] = {
      {"the preview that had the focus closes: its parent", 2, true, 0},
      {"a window of its own closes: the window active before it", 2, false, 1},
      {"a window in the background closes: the focus stays", 1, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget main, other;
    showWindow(&main);
    showWindow(&other);
    auto* closing = new QWidget(c.mainsTool ? &main : nullptr, Qt::Tool | Qt::FramelessWindowHint);
    closing->setAttribute(Qt::WA_DeleteOnClose);
    showWindow(closing);
    QWidget* windows[] = {&main, &other, closing};
    activate(&main);
    activate(&other);
    activate(windows[c.activeBefore]);
    QWidget* expected = windows[c.expected];
    closing->close();
    settle();
    EXPECT_EQ(QApplication::activeWindow(), expected);
  }
}

TEST_F(FocusReturn, AClosedDialogGivesTheFocusToTheModalOneStillUpOrItsParent) {
  QWidget main;
  showWindow(&main);
  auto first = std::make_unique<QDialog>(&main);
  first->setModal(true);
  showWindow(first.get());
  activate(first.get());
  // A question asked from the dialog: when it closes, the dialog still up gets the keyboard.
  auto second = std::make_unique<QDialog>(first.get());
  second->setWindowModality(Qt::ApplicationModal);
  showWindow(second.get());
  activate(second.get());
  second->hide();
  settle();
  EXPECT_EQ(QApplication::activeWindow(), first.get());
  first->hide();
  settle();
  EXPECT_EQ(QApplication::activeWindow(), &main);
}

TEST_F(FocusReturn, PopupsAndMinimisedWindowsAreLeftAlone) {
  QWidget main, other;
  showWindow(&main);
  showWindow(&other);
  activate(&main);
  QMenu menu(&main);
  EXPECT_FALSE(QVFocusReturn::takesFocus(&menu));
  menu.addAction("One");
  menu.popup(QPoint(10, 10));
  settle();
  menu.hide();
  settle();
  EXPECT_EQ(QApplication::activeWindow(), &main);

  // Not a candidate once minimised: the window it was asked from is, while shown.
  activate(&other);
  other.showMinimized();
  settle();
  std::vector<QPointer<QWidget>> recent{&main, &other};
  EXPECT_EQ(QVFocusReturn::windowToReturnTo(nullptr, nullptr, recent), &main);
  main.hide();
  EXPECT_EQ(QVFocusReturn::windowToReturnTo(nullptr, nullptr, recent), nullptr);
}

}  // namespace
