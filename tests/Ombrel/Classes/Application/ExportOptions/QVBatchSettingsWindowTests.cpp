// The export options window on the offscreen platform: its shape and layout, the lock of the other
// windows and the menus, its one answer, and the lists driven by mouse and keys.
#include "Ombrel/Classes/Application/ExportOptions/QVBatchSettingsWindowController.h"

#include <gtest/gtest.h>

#include <set>

#include <QApplication>
#include <QFontDatabase>
#include <QPushButton>
#include <QTest>

#include "Ombrel/Classes/Application/ApplicationTestSupport.h"
#include "Ombrel/Classes/Application/Menus/QVMenuController.h"
#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVDisplayKind.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVAppKit/QVFonts.h"
#include "QVAppKit/QVSegmentedControl.h"
#include "QVAppKit/QVSliderView.h"
#include "QVAppKit/QVTextField.h"
#include "QVPlatform/MainExecutor.h"
#include "tests/Ombrel/Classes/Application/ExportOptions/ExportOptionsTestSupport.h"
#include "tests/Ombrel/Classes/Application/LayoutCheck.h"
#include "tests/Ombrel/Classes/Application/RingCheck.h"

namespace {

using export_options_test::PresetStoreFixture;

void pumpWindow() {
  for (int i = 0; i < 3; ++i) {
    qv::MainExecutor::shared().runUntilIdle();
    QApplication::processEvents();
  }
}

// The top-left rectangle of a widget inside another (Qt's space).
QRect rectIn(QWidget* widget, QWidget* ancestor) {
  return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

class QVBatchSettingsWindowTest : public PresetStoreFixture {
 protected:
  void SetUp() override {
    PresetStoreFixture::SetUp();
    writeShipped();
    write(user / "Mine.plist", presetDictionary(2, "U1"));
    main = std::make_unique<QVSolvaneWindow>();
    button = new QPushButton("Export", main->contentView());
    button->setGeometry(100, 100, 120, 40);
    QObject::connect(button, &QPushButton::clicked, [this] { ++mainClicks; });
    main->show();
    QVBatchSettingsWindowController::setParentWindowProvider([this] { return main.get(); });
    QVMenuController::setEnabledImportExportMenu(true);
  }
  void TearDown() override {
    controller.reset();
    pumpWindow();
    QVBatchSettingsWindowController::setParentWindowProvider(nullptr);
    main.reset();
    PresetStoreFixture::TearDown();
  }
  // Opens the window with a completion that records each answer.
  void open() {
    controller = QVBatchSettingsWindowController::make(makeStore());
    controller->showWithCompletion([this](std::shared_ptr<QVBatchPreset> preset) { answers.push_back(preset); });
    pumpWindow();
  }
  QVBatchPresetSelectorViewController* selector() { return controller->selectorViewController(); }
  QVSettingsPresetTableView* table(int64_t type) { return selector()->tableForType(type); }
  void clickRow(QVSettingsPresetTableView* list, int row, Qt::KeyboardModifiers modifiers = {}) {
    QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                      list->visualRect(list->model()->index(row, 0)).center());
    pumpWindow();
  }
  // Clicks the main window where its button is, as the window system delivers it.
  void clickMainButton() {
    QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, button->mapTo(main.get(), QPoint(60, 20)));
    pumpWindow();
  }
  bool importItemEnabled() {
    QVMenuItem item("Import More...");
    item.setTag(QVMenuTagImportMore);
    return QVMenuController::validateMenuItem(&item, 1);
  }

  std::unique_ptr<QVSolvaneWindow> main;
  QPushButton* button = nullptr;
  int mainClicks = 0;
  std::shared_ptr<QVBatchSettingsWindowController> controller;
  std::vector<std::shared_ptr<QVBatchPreset>> answers;
};

TEST_F(QVBatchSettingsWindowTest, AnApplicationWindowAboveTheMainWindowLaidOutAsDesigned) {
  // The main window away from the screen's centre.
  main->setFrame(CGRectMake(200, 150, 1200, 800));
  open();
  QVSolvaneWindow* window = controller->solvaneWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(controller->isModal());
  EXPECT_EQ(window->frame().size.width, 750);
  EXPECT_EQ(window->frame().size.height, 526);
  // Over the middle of the main window.
  EXPECT_NEAR(CGRectGetMidX(window->frame()), CGRectGetMidX(main->frame()), 1);
  EXPECT_NEAR(CGRectGetMidY(window->frame()), CGRectGetMidY(main->frame()), 1);
  EXPECT_EQ(window->minSize().width, window->maxSize().width);
  EXPECT_TRUE(QVSCornerRadiiIsEqual(window->cornerRadii(), QVSMakeCornerRadii(6, 6, 6, 6)));
  // Transient for the main window: kept above it, never above other applications.
  EXPECT_EQ(window->parentWidget(), main.get());
  EXPECT_TRUE(window->isWindow());
  EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
  ASSERT_NE(controller->topBar(), nullptr);
  EXPECT_EQ(controller->topBar()->title(), "EXPORT OPTIONS");
  EXPECT_FALSE(controller->topBar()->showArrowNearTitle());
  EXPECT_TRUE(window->isTitleBarVisible());

  QWidget* content = window->contentView();
  auto* s = selector();
  // The default list shows every default preset (up to six) without scrolling.
  const int defaults = table(1)->model()->rowCount();
  const int listHeight = std::max(86, 20 + 4 + std::min(defaults, 6) * 20 + 2);
  EXPECT_EQ(rectIn(s->defaultPresetsViews().containerView, content), QRect(18, 54, 200, listHeight));
  EXPECT_EQ(rectIn(s->customPresetsViews().containerView, content).top(), 54 + listHeight + 20);
  EXPECT_GE(table(1)->viewport()->height(), defaults * 20);
  EXPECT_EQ(rectIn(s->okButton(), content), QRect(750 - 16 - 116, 526 - 16 - 28, 116, 28));
  QWidget* pane = s->settingsVC()->view();
  EXPECT_EQ(rectIn(pane, content), QRect(18 + 200 + 16, 54, 750 - 16 - 234, 526 - 16 - 28 - 16 - 54));
  const auto& strips = s->settingsVC()->strips();
  EXPECT_EQ(rectIn(strips[0], pane), QRect(0, 74, pane->width(), 2));
  EXPECT_EQ(rectIn(strips[1], pane).top(), 204);
  EXPECT_EQ(rectIn(strips[2], pane).top(), 332);
  const auto& titles = s->settingsVC()->titleLabels();
  EXPECT_EQ(rectIn(titles[0], pane), QRect(16, 16, 160, 12));
  EXPECT_EQ(rectIn(titles[1], pane).top(), 74 + 2 + 24);
  EXPECT_EQ(rectIn(titles[3], pane).bottom() + 1, 332 - 24);
  EXPECT_EQ(rectIn(titles[4], pane).top(), 332 + 2 + 24);
  EXPECT_EQ(rectIn(s->settingsVC()->savingVC()->view(), pane), QRect(160, 0, pane->width() - 160, 74));
  EXPECT_EQ(rectIn(s->settingsVC()->namingVC()->view(), pane), QRect(176, 92, pane->width() - 176, 204 - 16 - 92));
  EXPECT_EQ(rectIn(s->settingsVC()->resizeVC()->view(), pane).bottom() + 1, pane->height());
  // Opening with nothing remembered shows the first default preset as stored.
  EXPECT_EQ(table(1)->selectedRow(), 0);
  EXPECT_EQ(table(2)->selectedRow(), -1);
  EXPECT_FALSE(s->saveButton()->isVisible());
}

// Every label of the window stands whole and clear of the controls, and no two controls touch,
// with each type's rows (TIFF's compression and depth share one row) in Inter and in the families
// a desktop without Inter draws the window in (wider than Inter: the compression pop-up covered
// all of DEPTH but "TH").
TEST_F(QVBatchSettingsWindowTest, NoLabelUnderAControlAndNoControlsTouchInEveryFamily) {
  write(shipped / "TIFF.plist", presetDictionary(1, "D3", "public.tiff"));
  for (const char* family : {"Inter", "Noto Sans", "DejaVu Sans"}) {
    SCOPED_TRACE(family);
    ASSERT_TRUE(QFontDatabase::families().contains(family)) << "scripts/deps.sh installs it";
    const QString before = QVFonts::useFamily(family);
    open();
    for (int row = 0; row < table(1)->model()->rowCount(); ++row) {
      clickRow(table(1), row);
      const std::string preset = table(1)->model()->index(row, 0).data().toString().toStdString();
      SCOPED_TRACE(preset);
      QWidget* pane = selector()->settingsVC()->view();
      const auto found = layout_check::faults(pane);
      EXPECT_TRUE(found.empty()) << layout_check::joined(found);
      // The check sees the rows it is about.
      std::set<std::string> labels;
      for (const auto& piece : layout_check::pieces(pane))
        if (piece.label) labels.insert(piece.name);
      if (preset == "TIFF") {
        EXPECT_TRUE(labels.count("label \"DEPTH\"") && labels.count("label \"COMPRESSION\""));
      }
    }
    controller->hide();
    controller.reset();
    pumpWindow();
    QVFonts::useFamily(before);
  }
}

// Under Wayland the window is the main window's popup, over it (a window of its own went
// where the compositor liked); none of the main window's content is made native by it (a question
// later shown inside the main window drew where weston never showed it); Escape given to it closes
// it, answering nothing.
TEST_F(QVBatchSettingsWindowTest, UnderWaylandThePopupOfTheMainWindowOverItsMiddle) {
  QVDisplayKind::setQuery([] { return QVDisplayKind::Kind::Wayland; });
  open();
  QVSolvaneWindow* window = controller->solvaneWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowType(), Qt::ToolTip);
  EXPECT_EQ(window->parentWidget(), main.get());
  ASSERT_TRUE(window->windowHandle());
  EXPECT_EQ(window->windowHandle()->transientParent(), main->windowHandle());
  // A popup's place is its offset from its parent's top-left: centred across; taller than this main
  // window, from its top (centred, it rose above the main window, and above the screen with the main
  // window at the screen's top: weston 10 does not slide a popup back).
  ASSERT_GT(window->height(), main->height());
  EXPECT_EQ(window->geometry().topLeft(), QPoint((main->width() - window->width()) / 2, 0));
  for (QWidget* child : main->findChildren<QWidget*>())
    if (!child->isWindow()) EXPECT_FALSE(child->internalWinId()) << child->metaObject()->className();
  QTest::keyClick(window->windowHandle(), Qt::Key_Escape);
  pumpWindow();
  EXPECT_FALSE(controller->solvaneWindow() && controller->solvaneWindow()->isVisible());
  EXPECT_EQ(answers.size(), 1u);
  QVDisplayKind::setQuery(nullptr);
}

TEST_F(QVBatchSettingsWindowTest, WhileOpenOtherWindowsAndTheMenusAreLockedAndAfterwardsBack) {
  clickMainButton();
  ASSERT_EQ(mainClicks, 1) << "the main window takes clicks before";
  open();
  EXPECT_FALSE(main->userInteractionEnabled());
  EXPECT_FALSE(QVMenuController::isImportExportMenuEnabled());
  EXPECT_FALSE(importItemEnabled());
  clickMainButton();
  EXPECT_EQ(mainClicks, 1) << "clicks into the main window are ignored";
  // The controller still lives; closing the window unlocks at once.
  controller->solvaneWindow()->close();
  pumpWindow();
  EXPECT_TRUE(main->userInteractionEnabled());
  EXPECT_TRUE(QVMenuController::isImportExportMenuEnabled());
  EXPECT_TRUE(importItemEnabled());
  clickMainButton();
  EXPECT_EQ(mainClicks, 2);
  EXPECT_EQ(answers, (std::vector<std::shared_ptr<QVBatchPreset>>{nullptr}));

  // A controller that goes away without its window closing unlocks as well.
  open();
  EXPECT_FALSE(main->userInteractionEnabled());
  controller.reset();
  pumpWindow();
  EXPECT_TRUE(main->userInteractionEnabled());
  EXPECT_TRUE(QVMenuController::isImportExportMenuEnabled());
}

TEST_F(QVBatchSettingsWindowTest, ContinueAnswersOnceWithACopyThenTheCloseSaysNothing) {
  open();
  auto shown = selector()->model().settings().preset();
  ASSERT_NE(shown, nullptr);
  // The caller drops the window in its completion, as the export panel does.
  std::shared_ptr<QVBatchPreset> result;
  int calls = 0;
  controller->showWithCompletion([&](std::shared_ptr<QVBatchPreset> preset) {
    ++calls;
    result = preset;
    controller.reset();
  });
  QPointer<QWidget> window = selector()->view()->window();
  selector()->okClicked();
  pumpWindow();
  EXPECT_EQ(calls, 1);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(result->type(), 2);
  EXPECT_NE(result->uuid(), shown->uuid());
  EXPECT_EQ(result->name(), "Unknown");
  EXPECT_EQ(controller, nullptr);
  EXPECT_TRUE(!window || !window->isVisible());
  EXPECT_TRUE(main->userInteractionEnabled());
}

TEST_F(QVBatchSettingsWindowTest, AnEditThenACloseAnswersNilOnceAndKeepsTheEditAsInterim) {
  qv::UserDefaults::standardUserDefaults().setObject(qv::Value("U1"), kQVLastPresetSelectedUUIDKey);
  open();
  EXPECT_EQ(table(2)->selectedRow(), 0);
  auto* resize = selector()->settingsVC()->resizeVC();
  auto section = resize->presetSetting();
  section->setType(1);
  section->setValue("900");
  resize->notifyPresetSettingDidChange();
  EXPECT_TRUE(selector()->model().editingMode());
  EXPECT_TRUE(selector()->saveButton()->isVisible());
  EXPECT_EQ(table(2)->selectedRow(), -1);
  controller->solvaneWindow()->close();
  pumpWindow();
  controller->solvaneWindow()->close();
  controller->finishWithResult(nullptr);
  EXPECT_EQ(answers, (std::vector<std::shared_ptr<QVBatchPreset>>{nullptr}));
  auto interimPreset = QVBatchPresetManager::loadBatchPresetAtPath(interim.string());
  ASSERT_NE(interimPreset, nullptr);
  EXPECT_EQ(interimPreset->resizing()->value(), "900");
  EXPECT_FALSE(qv::UserDefaults::standardUserDefaults().stringForKey(kQVLastPresetSelectedUUIDKey).has_value());

  // The next opening shows the edit again, in editing mode.
  answers.clear();
  open();
  EXPECT_TRUE(selector()->model().editingMode());
  EXPECT_EQ(selector()->settingsVC()->resizeVC()->presetSetting()->value(), "900");
}

TEST_F(QVBatchSettingsWindowTest, NothingToShowAnswersNil) {
  std::filesystem::remove_all(shipped);
  std::filesystem::remove(user / "Mine.plist");
  open();
  selector()->okClicked();
  pumpWindow();
  EXPECT_EQ(answers, (std::vector<std::shared_ptr<QVBatchPreset>>{nullptr}));
}

TEST_F(QVBatchSettingsWindowTest, OneSelectionAcrossTheListsThatEmptySpaceNeverClears) {
  open();
  ASSERT_EQ(table(1)->selectedRow(), 0);
  clickRow(table(2), 0);
  EXPECT_EQ(table(2)->selectedRow(), 0);
  EXPECT_EQ(table(1)->selectedRow(), -1) << "selecting in one list clears the other";
  EXPECT_EQ(selector()->model().settings().preset()->uuid(), "U1");
  // A click on empty space below the rows, or a control-click on the selected row, keeps it.
  QTest::mouseClick(table(2)->viewport(), Qt::LeftButton, {}, QPoint(50, table(2)->viewport()->height() - 5));
  pumpWindow();
  EXPECT_EQ(table(2)->selectedRow(), 0);
  clickRow(table(2), 0, Qt::ControlModifier);
  EXPECT_EQ(table(2)->selectedRow(), 0);
  // Keys move within the list.
  clickRow(table(1), 0);
  QTest::keyClick(table(1), Qt::Key_Down);
  pumpWindow();
  EXPECT_EQ(table(1)->selectedRow(), 1);
  EXPECT_EQ(selector()->model().settings().preset()->uuid(), "D2");
  EXPECT_EQ(selector()->model().store()->selectedPresetUUID(), "D2");
}

TEST_F(QVBatchSettingsWindowTest, SaveNamesTheRowInPlaceRefusingBadNames) {
  open();
  selector()->saveClicked();
  pumpWindow();
  QLineEdit* editor = selector()->nameEditor();
  ASSERT_NE(editor, nullptr);
  EXPECT_EQ(editor->text(), "Unknown");
  EXPECT_EQ(table(2)->model()->rowCount(), 2);
  EXPECT_EQ(table(2)->selectedRow(), 1);
  for (const char* typed : {"", "a/b", ".x", "Mine"}) {
    SCOPED_TRACE(typed);
    editor->setText(typed);
    QTest::keyClick(editor, Qt::Key_Return);
    pumpWindow();
    EXPECT_EQ(selector()->nameEditor(), editor) << "the editor stays open";
    EXPECT_FALSE(selector()->namingMessage().isEmpty());
  }
  EXPECT_EQ(userFiles(), (std::vector<std::string>{"Mine.plist"}));
  editor->setText(" Alps ");
  QTest::keyClick(editor, Qt::Key_Tab);
  pumpWindow();
  EXPECT_EQ(selector()->nameEditor(), nullptr);
  EXPECT_TRUE(selector()->namingMessage().isEmpty());
  EXPECT_EQ(userFiles(), (std::vector<std::string>{"Alps.plist", "Mine.plist"}));
  EXPECT_EQ(table(2)->model()->index(0, 0).data().toString(), "Alps");
  EXPECT_EQ(table(2)->selectedRow(), 0);
}

TEST_F(QVBatchSettingsWindowTest, ClosingTheWindowOrLeavingTheEditorWhileNamingSavesTheName) {
  open();
  // The focus moves elsewhere: the name is taken.
  selector()->saveClicked();
  pumpWindow();
  ASSERT_NE(selector()->nameEditor(), nullptr);
  selector()->nameEditor()->setText("Dusk");
  selector()->nameEditor()->setFocus();
  pumpWindow();
  selector()->nameEditor()->clearFocus();
  pumpWindow();
  EXPECT_EQ(selector()->nameEditor(), nullptr);
  EXPECT_EQ(userFiles(), (std::vector<std::string>{"Dusk.plist", "Mine.plist"}));

  selector()->saveClicked();
  pumpWindow();
  ASSERT_NE(selector()->nameEditor(), nullptr);
  selector()->nameEditor()->setText("Evening");
  controller->solvaneWindow()->close();
  pumpWindow();
  EXPECT_EQ(userFiles(), (std::vector<std::string>{"Dusk.plist", "Evening.plist", "Mine.plist"}));
  EXPECT_EQ(answers.size(), 1u);
}

TEST_F(QVBatchSettingsWindowTest, DeleteAndBackspaceAskAndDeleteOnlyOnOK) {
  open();
  // A default preset: nothing asked.
  QTest::keyClick(table(1), Qt::Key_Delete);
  pumpWindow();
  EXPECT_TRUE(alerts->deleteAsked.empty());
  clickRow(table(2), 0);
  alerts->deleteAnswer = false;
  QTest::keyClick(table(2), Qt::Key_Delete);
  pumpWindow();
  EXPECT_EQ(alerts->deleteAsked.size(), 1u);
  EXPECT_EQ(table(2)->model()->rowCount(), 1);
  alerts->deleteAnswer = true;
  QTest::keyClick(table(2), Qt::Key_Backspace);
  pumpWindow();
  EXPECT_EQ(alerts->deleteAsked.size(), 2u);
  EXPECT_EQ(table(2)->model()->rowCount(), 0);
  EXPECT_TRUE(userFiles().empty());
}

}  // namespace

namespace {

// What the keyboard is on: a control, and for a segmented control its segment.
struct Stop {
  QWidget* control;
  int part;
  bool operator==(const Stop& other) const { return control == other.control && part == other.part; }
};

std::pair<QWidget*, int> stopAt(QWidget* focus) {
  auto* segments = dynamic_cast<QVSegmentedControl*>(focus);
  return {focus, segments ? segments->focusedSegment() : -1};
}

Stop stopNow() {
  const auto [control, part] = stopAt(QApplication::focusWidget());
  return {control, part};
}

// The ring the control shows while the keyboard is on it, whatever draws it.
bool showsRing(QWidget* control) {
  if (QVFocusRing::isShowing(control)) return true;
  if (auto* segments = dynamic_cast<QVSegmentedControl*>(control)) return segments->showsFocusRing();
  if (auto* list = dynamic_cast<QVSettingsPresetTableView*>(control)) return list->showsFocusRing();
  // A slider rings its knob, an editable field its edge, while it holds the focus.
  if (dynamic_cast<QVSliderView*>(control)) return control->hasFocus();
  if (auto* field = dynamic_cast<QVTextField*>(control)) return field->hasFocus() && !field->isReadOnly();
  return false;
}

}  // namespace

// By keys alone: Tab goes round every control of the window in reading order (the close button,
// the lists, then the sections from the top: saving, the naming segments one by one, format,
// resize), each showing its ring; Escape closes the window as its close button does. To a screen
// reader the window is a dialog named by its title.
TEST_F(QVBatchSettingsWindowTest, TabReachesEveryControlInReadingOrderAndEscapeCloses) {
  QVAccessibility::install();
  open();
  QWidget* window = controller->window();
  QAccessibleInterface* dialog = QAccessible::queryAccessibleInterface(window);
  EXPECT_EQ(dialog->role(), QAccessible::Dialog);
  EXPECT_EQ(dialog->text(QAccessible::Name), "Export Options");
  QApplication::setActiveWindow(window);
  window->setFocus(Qt::OtherFocusReason);  // Tab from the window itself: its first stop
  pumpWindow();

  std::vector<Stop> stops;
  for (int i = 0; i < 80; ++i) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
    const Stop stop = stopNow();
    ASSERT_NE(stop.control, nullptr) << i;
    if (!stops.empty() && stop == stops.front()) break;
    EXPECT_TRUE(showsRing(stop.control)) << i << " " << typeid(*stop.control).name();
    stops.push_back(stop);
  }
  auto at = [&](QWidget* control, int part = -1) {
    const auto found = std::find(stops.begin(), stops.end(), Stop{control, part});
    return found == stops.end() ? -1 : int(found - stops.begin());
  };
  QVBatchPresetSettingsViewController* pane = selector()->settingsVC();
  QVSegmentedControl* segments = pane->namingVC()->namingSegmentedControl();
  const int order[] = {at(controller->topBar()->closeButton()),
                       at(table(kQVBatchPresetTypeDefault)),
                       at(table(kQVBatchPresetTypeUser)),
                       at(pane->savingVC()->shouldOverwriteCheckbox()),
                       at(segments, 0),
                       at(segments, 1),
                       at(segments, 2),
                       at(segments, 3),
                       at(pane->formatVC()->formatButton()),
                       at(pane->formatVC()->colorProfileButton()),
                       at(pane->resizeVC()->resizePopupButton()),
                       at(pane->resizeVC()->dontEnlargeCheckbox())};
  for (size_t i = 0; i < std::size(order); ++i) {
    EXPECT_GE(order[i], 0) << i << " is reached";
    if (i > 0) EXPECT_GT(order[i], order[i - 1]) << i << " comes after " << i - 1;
  }
  EXPECT_EQ(order[0], 0) << "the close button first, at the top left";

  // Each section's pop-up reads by its section's title, spoken as words; the slider by its title.
  const std::pair<QWidget*, QString> labelled[] = {{pane->namingVC()->namingSectionPopupButton(), "Naming"},
                                                   {pane->formatVC()->formatButton(), "Format"},
                                                   {pane->formatVC()->colorProfileButton(), "Color profile"},
                                                   {pane->resizeVC()->resizePopupButton(), "Resize"}};
  for (const auto& [control, label] : labelled) {
    const auto labels = QAccessible::queryAccessibleInterface(control)->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1) << label.toStdString();
    EXPECT_EQ(labels.front().first->text(QAccessible::Name), label);
  }
  EXPECT_EQ(QAccessible::queryAccessibleInterface(pane->formatVC()->qualitySlider())->text(QAccessible::Name),
            "Quality");

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  pumpWindow();
  EXPECT_FALSE(window->isVisible());
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers.front(), nullptr) << "Escape answers as the close button does";
}

// Every Tab stop shows its ring as the window renders it: whole round the focused control (a list's
// row, a segment, the slider's knob, a check box, the close button), and on no other control. A check
// box's ring hugs its box and title, not the row it sits in (the row is wider than both).
TEST_F(QVBatchSettingsWindowTest, EveryTabStopDrawsAWholeRingOnItsControlAlone) {
  open();
  const auto stops = ring_check::tabRound(controller->window(), 60, [](QWidget* focus) { return stopAt(focus); });
  EXPECT_GE(stops.size(), 16u);
  for (const auto& stop : stops) EXPECT_TRUE(stop.fault.empty()) << ring_check::describe(stop);
  QVBatchPresetSettingsViewController* pane = selector()->settingsVC();
  for (QVDisabledButton* checkbox : {pane->savingVC()->shouldOverwriteCheckbox(), pane->resizeVC()->dontEnlargeCheckbox()})
    EXPECT_LE(checkbox->width(), checkbox->sizeHint().width()) << checkbox->text().toStdString();
}

// Opened by the keyboard (Space on the main window's button reached by Tab), the window's first
// focus, its close button, shows the ring: the user is on the keys. Opened by a click it shows none
// until a key.
TEST_F(QVBatchSettingsWindowTest, OpenedByAKeyItsFirstFocusShowsTheRing) {
  // The main window's button answers Space as the application's own do.
  QVFocusRing::ringPushButtons(main.get());
  struct Case {
    const char* how;
    bool byKey;
  };
  for (const Case& c : {Case{"by Space on a button", true}, Case{"by a click", false}}) {
    SCOPED_TRACE(c.how);
    QApplication::setActiveWindow(main.get());
    const int clicks = mainClicks;
    if (c.byKey) {
      button->setFocus(Qt::TabFocusReason);
      QTest::keyClick(button, Qt::Key_Space);
    } else {
      clickMainButton();
    }
    ASSERT_EQ(mainClicks, clicks + 1);
    open();
    QWidget* window = controller->window();
    ASSERT_TRUE(window->isVisible());
    QApplication::setActiveWindow(window);
    pumpWindow();
    QWidget* close = controller->topBar()->closeButton();
    EXPECT_EQ(QApplication::focusWidget(), close) << ring_check::nameOf(QApplication::focusWidget());
    EXPECT_EQ(QVFocusRing::isShowing(close), c.byKey);
    window->close();
    pumpWindow();
    controller.reset();
  }
}
