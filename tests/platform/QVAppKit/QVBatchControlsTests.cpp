// The pop-up, the check box that can ignore clicks and the segmented control: what they report.
#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <memory>

#include "AppKitTestSupport.h"
#include "MouseTestSupport.h"
#include "QVAppKit/QVDisabledButton.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVAppKit/QVPopUpButton.h"
#include "QVAppKit/QVSegmentedControl.h"

namespace {

TEST(QVPopUpButton, TagsSelectSilentlyAndOnlyChoicesAct) {
  QVPopUpButton popup;
  int acted = 0;
  popup.setAction([&](QVPopUpButton*) { ++acted; });
  popup.setTitles({"None", "LZW", "PackBits"});
  for (int i = 0; i < 3; ++i) popup.setTagOfItemAtIndex(i, std::vector<int64_t>{1, 5, 32773}[size_t(i)]);
  EXPECT_EQ(popup.indexOfSelectedItem(), 0);  // new items select the first
  EXPECT_TRUE(popup.selectItemWithTag(32773));
  EXPECT_EQ(popup.titleOfSelectedItem(), "PackBits");
  EXPECT_EQ(popup.selectedTag(), 32773);
  popup.selectItemAtIndex(7);  // outside: nothing selected
  EXPECT_EQ(popup.titleOfSelectedItem(), std::nullopt);
  EXPECT_EQ(popup.selectedTag(), std::nullopt);
  popup.setTitles({"A", "B"});
  EXPECT_EQ(acted, 0);
  popup.chooseItemAtIndex(1);
  popup.chooseItemAtIndex(1);
  popup.chooseItemAtIndex(5);  // no such item
  EXPECT_EQ(acted, 2);
  EXPECT_EQ(popup.tagOfItemAtIndex(1), std::nullopt);  // tags went with the old items
}

// Tags are no data of the items: setting them changes nothing in the list (Qt tells a screen reader
// of every data change of the chosen item, one event per tag set while the pop-up was filled).
TEST(QVPopUpButton, TagsChangeNoItemData) {
  QVPopUpButton popup;
  popup.setTitles({"8 Bits", "16 Bits"});
  int changes = 0;
  QObject::connect(popup.model(), &QAbstractItemModel::dataChanged, &popup, [&] { ++changes; });
  popup.setTagOfItemAtIndex(0, 8);
  popup.setTagOfItemAtIndex(1, 16);
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(popup.tagOfItemAtIndex(0), 8);
  EXPECT_EQ(popup.tagOfItemAtIndex(1), 16);
  EXPECT_TRUE(popup.selectItemWithTag(16));
  EXPECT_EQ(popup.indexOfSelectedItem(), 1);
  popup.setTagOfItemAtIndex(2, 32);  // no such item
  EXPECT_EQ(popup.tagOfItemAtIndex(2), std::nullopt);
}

TEST(QVPopUpButton, IsWideEnoughForItsLongestTitleBesideThePictogram) {
  QVPopUpButton popup;
  popup.setTitles({"A", "A much longer title"});
  const int wide = popup.sizeHint().width();
  popup.setTitles({"A"});
  EXPECT_GT(wide, popup.sizeHint().width());
  EXPECT_EQ(popup.sizeHint().height(), 28);
}

// The width its owner's layout gave it holds when its items change, narrower than it would like (the
// toolkit used to resize it to its wish a moment later, over the label beside it).
TEST(QVPopUpButton, KeepsTheWidthItsLayoutGaveItWhenItsItemsChange) {
  QWidget row;
  row.resize(300, 28);
  auto* popup = new QVPopUpButton(&row);
  popup->setTitles({"None", "LZW"});
  row.show();
  popup->setGeometry(10, 0, 40, 28);
  ASSERT_GT(popup->sizeHint().width(), 40);
  popup->setTitles({"None", "LZW", "PackBits", "Deflate"});
  popup->selectItemAtIndex(2);
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < 200) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(popup->geometry(), QRect(10, 0, 40, 28));
}

TEST(QVDisabledButton, ClicksPassOnlyWhileInteractionIsEnabled) {
  QVDisabledButton checkbox;
  checkbox.resize(120, 28);
  checkbox.setTitle("Overwrite");
  int acted = 0;
  checkbox.setAction([&](QVDisabledButton*) { ++acted; });
  checkbox.setState(true);  // from code: silent
  EXPECT_EQ(acted, 0);
  auto click = [&] {
    mouse_test::press(&checkbox, QPointF(7, 14));
    mouse_test::release(&checkbox, QPointF(7, 14));
  };
  checkbox.setInteractionEnabled(false);
  click();
  checkbox.performClick();
  EXPECT_TRUE(checkbox.state());
  EXPECT_EQ(acted, 0);
  checkbox.setInteractionEnabled(true);
  click();
  EXPECT_FALSE(checkbox.state());
  click();
  EXPECT_TRUE(checkbox.state());
  EXPECT_EQ(acted, 2);
}

TEST(QVSegmentedControl, AClickOnASegmentSelectsItAndActsOnce) {
  QVSegmentedControl control;
  control.resize(400, 28);
  control.setTitles({"PREFIX", "BASE", "SUFFIX", "LETTERS"});
  std::vector<int> acted;
  control.setAction([&](QVSegmentedControl* c) { acted.push_back(c->selectedSegment()); });
  control.setSelectedSegment(0);
  EXPECT_TRUE(acted.empty());
  EXPECT_EQ(control.segmentAtPoint(QPointF(250, 14)), 2);
  EXPECT_EQ(control.segmentAtPoint(QPointF(450, 14)), -1);
  mouse_test::press(&control, QPointF(250, 14));
  mouse_test::release(&control, QPointF(250, 14));
  // A press that ends on another segment is no click.
  mouse_test::press(&control, QPointF(50, 14));
  mouse_test::release(&control, QPointF(150, 14));
  EXPECT_EQ(acted, std::vector<int>{2});
  EXPECT_EQ(control.selectedSegment(), 2);
  control.setSelectedSegment(9);
  EXPECT_EQ(control.selectedSegment(), -1);
}

using appkit_test::typeKey;

// By keys each segment is a Tab stop of its own between the controls before and after it, with the
// ring round the segment; Space selects it as a click does (once), the arrows move between segments.
// The check box after it is a Tab stop too while it takes input, and Space clicks it.
TEST(QVSegmentedControl, TabStopsOnEachSegmentAndSpaceSelectsIt) {
  QWidget window;
  window.resize(600, 100);
  auto* before = new QVDisabledButton(&window);
  before->setGeometry(10, 10, 100, 28);
  auto* control = new QVSegmentedControl(&window);
  control->setGeometry(120, 10, 400, 28);
  control->setTitles({"PREFIX", "BASE", "SUFFIX", "LETTERS"});
  control->setSelectedSegment(0);
  auto* after = new QVDisabledButton(&window);
  after->setGeometry(10, 50, 100, 28);
  std::vector<int> acted;
  control->setAction([&](QVSegmentedControl* c) { acted.push_back(c->selectedSegment()); });
  int checks = 0;
  after->setAction([&](QVDisabledButton*) { ++checks; });
  appkit_test::focusByTab(&window, before);
  ASSERT_TRUE(before->hasFocus());
  EXPECT_TRUE(QVFocusRing::isShowing(before));

  std::vector<int> segments;
  for (int i = 0; i < 4; ++i) {
    typeKey(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), control) << i;
    EXPECT_TRUE(control->showsFocusRing());
    segments.push_back(control->focusedSegment());
  }
  EXPECT_EQ(segments, (std::vector<int>{0, 1, 2, 3}));
  typeKey(control, Qt::Key_Space);
  EXPECT_EQ(acted, std::vector<int>{3});
  typeKey(control, Qt::Key_Left);
  EXPECT_EQ(control->focusedSegment(), 2);
  EXPECT_EQ(control->selectedSegment(), 3) << "moving the keyboard chooses nothing";
  typeKey(control, Qt::Key_Return);
  EXPECT_EQ(acted, (std::vector<int>{3, 2}));
  typeKey(control, Qt::Key_Tab);
  typeKey(control, Qt::Key_Tab);
  ASSERT_TRUE(after->hasFocus()) << "past the last segment, on to the next control";
  EXPECT_FALSE(control->showsFocusRing());
  EXPECT_TRUE(QVFocusRing::isShowing(after));
  typeKey(after, Qt::Key_Space);
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(after->state());
  typeKey(after, Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_TRUE(control->hasFocus());
  EXPECT_EQ(control->focusedSegment(), 3) << "Shift+Tab comes back to the last segment";
  // A check box that takes no input is no stop: Tab from the last segment wraps to the first box.
  after->setInteractionEnabled(false);
  typeKey(control, Qt::Key_Tab);
  EXPECT_TRUE(before->hasFocus());
}

}  // namespace
