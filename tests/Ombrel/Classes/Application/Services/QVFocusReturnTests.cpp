#include "Ombrel/Classes/Application/Services/QVFocusReturn.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWindow>
#include <QWidget>
#include <string>
#include <vector>

namespace {
using Window = QVFocusReturnRules::Window;

// Windows named by letters; the answer is the letter chosen, "" for none.
const char* const kMain = "main";
const char* const kPreview = "preview";
const char* const kDialog = "dialog";
const char* const kAlert = "alert";
const char* const kOptions = "options";
const char* const kTip = "tip";

struct Case {
  const char* what;
  std::vector<Window> windows;
  const void* closed;
  const char* expected;
};

Window shown(const char* id, uint64_t lastActive, const void* parent = nullptr) {
  Window w;
  w.id = id;
  w.shown = true;
  w.lastActive = lastActive;
  w.transientParent = parent;
  return w;
}
Window hidden(const char* id, uint64_t lastActive, const void* parent = nullptr) {
  Window w = shown(id, lastActive, parent);
  w.shown = false;
  return w;
}
Window modal(Window w) {
  w.modal = true;
  return w;
}
Window noFocus(Window w) {
  w.takesFocus = false;
  return w;
}

TEST(QVFocusReturnRules, TheWindowTheUserReturnsToAfterAClose) {
  const std::vector<Case> cases = {
      {"the quick preview closes: its main window", {shown(kMain, 1), hidden(kPreview, 2, kMain)}, kPreview, kMain},
      {"the save dialog closes: the main window, though another was active since",
       {shown(kMain, 1), shown(kOptions, 3), hidden(kDialog, 4, kMain)},
       kDialog,
       kMain},
      {"an alert over Export Options closes: Export Options, not the main window",
       {shown(kMain, 3), shown(kOptions, 4, kMain), hidden(kAlert, 5, kOptions)},
       kAlert,
       kOptions},
      {"the alert's parent went first: up the chain to the main window",
       {shown(kMain, 1), hidden(kOptions, 2, kMain), hidden(kAlert, 3, kOptions)},
       kAlert,
       kMain},
      {"a window without a parent: the one active last",
       {shown(kMain, 2), shown(kOptions, 1), hidden(kAlert, 3)},
       kAlert,
       kMain},
      {"a modal window still shown holds the user, whatever the parent",
       {shown(kMain, 1), modal(shown(kDialog, 2, kMain)), hidden(kAlert, 3, kMain)},
       kAlert,
       kDialog},
      {"a modal window hidden counts for nothing",
       {shown(kMain, 1), modal(hidden(kDialog, 2, kMain)), hidden(kAlert, 3, kDialog)},
       kAlert,
       kMain},
      {"a tool tip never takes the focus, however recent",
       {shown(kMain, 1), noFocus(shown(kTip, 5)), hidden(kPreview, 2)},
       kPreview,
       kMain},
      {"a parent that takes no focus is passed over for the one active last",
       {shown(kMain, 1), noFocus(shown(kTip, 2)), hidden(kAlert, 3, kTip)},
       kAlert,
       kMain},
      {"nothing left shown: none", {hidden(kMain, 1), hidden(kPreview, 2, kMain)}, kPreview, ""},
      {"the closed window is never chosen, even shown again in the list",
       {shown(kPreview, 9), shown(kMain, 1)},
       kPreview,
       kMain},
      {"a transient chain that loops ends", {hidden(kAlert, 1, kOptions), hidden(kOptions, 2, kAlert)}, kAlert, ""},
      {"the closed window missing from the list: the one active last",
       {shown(kMain, 1), shown(kOptions, 2)},
       kAlert,
       kOptions},
  };
  for (const Case& c : cases) {
    const void* chosen = QVFocusReturnRules::windowAfterClose(c.windows, c.closed);
    EXPECT_EQ(std::string(chosen ? static_cast<const char*>(chosen) : ""), c.expected) << c.what;
  }
}

// A main window shown, with a focus return that records whom it activates.
struct RecordedMain : ::testing::Test {
  std::vector<QWidget*> activated;
  QVFocusReturn focusReturn{[this](QWidget* window) { activated.push_back(window); }};
  QWidget main;

  void SetUp() override {
    main.resize(200, 100);
    main.show();
  }
};

// A main window and its preview, the preview active.
struct MainAndPreview : RecordedMain {
  QWidget* preview = nullptr;

  void SetUp() override {
    RecordedMain::SetUp();
    preview = new QWidget(&main, Qt::Window);
    preview->resize(100, 80);
    preview->show();
    activatePreview();
  }
  void activatePreview() {
    preview->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(preview));
    activated.clear();
  }
};

// The window the user returns to is given the focus while the closed one is being taken away, not
// a turn of the event loop later: until then no window of the program is active, and a key typed in
// that gap (Ctrl+O right after Escape closed the quick preview) went to a window with no shortcut
// answering it.
TEST_F(MainAndPreview, GivesTheFocusBackAsTheActiveWindowHides) {
  preview->hide();
  EXPECT_EQ(activated, std::vector<QWidget*>{&main}) << "no window chosen as the preview hid";
}

// A preview shrinking back into its cell is still on the screen for its animation; a key typed
// then is the main window's, so the keyboard goes back as the shrink begins, once, and a preview
// shown again before it closed hands it on again when it next goes.
TEST_F(MainAndPreview, AWindowThatBeginsToGoHandsTheKeyboardOnBeforeItHides) {
  QVFocusReturn::windowIsGoing(preview);
  EXPECT_EQ(activated, std::vector<QWidget*>{&main}) << "the keyboard stayed with the going preview";
  QVFocusReturn::windowIsGoing(preview);
  EXPECT_EQ(activated.size(), 1u) << "told twice, it handed the keyboard on twice";

  QVFocusReturn::windowStays(preview);
  activatePreview();
  QVFocusReturn::windowIsGoing(preview);
  EXPECT_EQ(activated, std::vector<QWidget*>{&main});
}

// Export Options over the main window: it locks the main window without being a modal window to Qt
// or the window manager, and holds the user while it is up.
struct MainAndOptions : RecordedMain {
  QWidget* options = nullptr;

  void SetUp() override {
    RecordedMain::SetUp();
    main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&main));
    options = new QWidget(&main, Qt::Dialog);
    options->resize(100, 80);
    QVFocusReturn::windowHoldsTheUser(options, true);
  }
  // The window system gives `window` the focus (the platform window asked straight: a widget's own
  // request is dropped while a window over it has the focus, which Qt counts as the widget's).
  static void focusFromTheWindowSystem(QWidget* window) {
    window->windowHandle()->requestActivate();
    EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == window->windowHandle(); }));
  }
  // A window of its own over `parent`, shown and active.
  QWidget* activeWindowOver(QWidget* parent, Qt::WindowModality modality = Qt::NonModal) {
    auto* window = new QWidget(parent, Qt::Window);
    window->setWindowModality(modality);
    window->resize(60, 40);
    window->show();
    window->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(window));
    return window;
  }
};

// The save dialog closes as Export Options opens (ADVANCED SETTINGS...): the keyboard goes to Export
// Options, also where the window system activated the main window after it, never to the main
// window it locks.
TEST_F(MainAndOptions, TheWindowThatHoldsTheUserTakesTheKeyboardWhateverWasActivatedLast) {
  QWidget* dialog = activeWindowOver(&main, Qt::WindowModal);
  activated.clear();
  // The dialog is rejected as Export Options is asked to show on the next turn: the keyboard is given
  // back to the dialog's parent at once, and then asked for by Export Options as it shows.
  dialog->hide();
  options->show();
  QCoreApplication::processEvents();  // the give-back's second turn
  ASSERT_FALSE(activated.empty());
  EXPECT_EQ(activated.back(), options) << "the last activation asked for went to the locked main window";

  // Export Options active, then the main window activated late (the manager's fallback from the
  // dialog): handed back.
  options->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(options));
  activated.clear();
  focusFromTheWindowSystem(&main);
  EXPECT_EQ(activated, std::vector<QWidget*>{options});

  // Shown again, it asks for the keyboard itself: a manager that does not focus a new window would
  // leave it with the main window.
  options->hide();
  activated.clear();
  options->show();
  EXPECT_EQ(activated, std::vector<QWidget*>{options});
}

// What stands over Export Options (its folder chooser, a question) or asks modally keeps the keyboard;
// once Export Options no longer holds the user the main window keeps it too.
TEST_F(MainAndOptions, WindowsOverItOrModalOnesAndAFreedMainWindowAreNotHeld) {
  options->show();
  activated.clear();
  activeWindowOver(options);
  EXPECT_TRUE(activated.empty()) << "a window over Export Options lost the keyboard to it";
  QWidget* question = activeWindowOver(&main, Qt::ApplicationModal);
  EXPECT_TRUE(activated.empty()) << "a modal question lost the keyboard to Export Options";
  question->hide();

  QVFocusReturn::windowHoldsTheUser(options, false);
  activated.clear();  // the question's give-back
  focusFromTheWindowSystem(&main);
  EXPECT_TRUE(activated.empty()) << "the main window, free again, lost the keyboard";
}

}  // namespace

