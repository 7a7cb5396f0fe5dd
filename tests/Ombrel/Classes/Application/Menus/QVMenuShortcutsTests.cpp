#include <gtest/gtest.h>

#include <QApplication>
#include <QKeySequence>
#include <QTest>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <map>

#include "Ombrel/Classes/Application/ApplicationTestSupport.h"
#include "Ombrel/Classes/Application/Menus/QVMenu.h"
#include "Ombrel/Classes/Application/Menus/QVMenuController.h"
#include "Ombrel/Classes/Application/Menus/QVMenuShortcuts.h"

namespace {

QKeySequence keys(const char* text) { return QKeySequence(QString::fromLatin1(text)); }

// Each command takes the desktop's standard key (the one the menu shows first) and the keys a Linux
// user presses for it; the item made with a macOS key equivalent takes the standard key instead.
TEST(QVMenuShortcuts, EachCommandTakesTheDesktopsStandardKey) {
  const struct {
    int64_t tag;
    QKeySequence::StandardKey standard;
    const char* pressed;  // what the user presses on a Linux desktop
  } cases[] = {
      {QVMenuTagOpenFiles, QKeySequence::Open, "Ctrl+O"},
      {QVMenuTagImportMore, QKeySequence::Open, "Ctrl+O"},
      {QVMenuTagStartOver, QKeySequence::New, "Ctrl+N"},
      {QVMenuTagExportPhotos, QKeySequence::SaveAs, "Ctrl+Shift+S"},
      {QVMenuTagExportPhotos, QKeySequence::SaveAs, "Ctrl+S"},
      {QVMenuTagExportPhotos, QKeySequence::SaveAs, "Ctrl+E"},
      {QVMenuTagSelectAll, QKeySequence::SelectAll, "Ctrl+A"},
      {QVMenuTagCloseWindow, QKeySequence::Close, "Ctrl+W"},
      {QVMenuTagFullScreen, QKeySequence::FullScreen, "F11"},
      {QVMenuTagQuit, QKeySequence::Quit, "Ctrl+Q"},
      {QVMenuTagHelp, QKeySequence::HelpContents, "F1"},
      {QVMenuTagApply, QKeySequence::Save, "Ctrl+S"},
      {QVMenuTagCancel, QKeySequence::Cancel, "Esc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "tag " << c.tag << " " << c.pressed);
    const QList<QKeySequence> bound = QVMenuShortcuts::keysForTag(c.tag);
    ASSERT_FALSE(bound.isEmpty());
    // The menu shows the platform theme's standard key, or the desktops' usual one without it.
    const QList<QKeySequence> theme = QKeySequence::keyBindings(c.standard);
    const auto entry = std::find_if(QVMenuShortcuts::table().begin(), QVMenuShortcuts::table().end(),
                                    [&](const QVMenuShortcut& e) { return e.tag == c.tag; });
    ASSERT_NE(entry, QVMenuShortcuts::table().end());
    EXPECT_EQ(entry->key, c.standard);
    EXPECT_EQ(bound.front(), theme.isEmpty() ? keys(entry->desktopKey) : theme.front());
    for (const QKeySequence& standard : theme) EXPECT_TRUE(bound.contains(standard));
    EXPECT_TRUE(bound.contains(keys(c.pressed)));
    QVMenuItem item("x", nullptr, "z");
    item.setTag(c.tag);
    EXPECT_EQ(item.shortcuts(), bound);
  }
  // Items without a standard key keep Control with their key equivalent.
  QVMenuItem other("x", nullptr, "z");
  other.setTag(12345);
  EXPECT_EQ(other.shortcut(), keys("Ctrl+Z"));
}

// The menus the application builds: Control+H (hide, a macOS habit) is bound to nothing, and no
// key is bound twice among the items shown together outside plug-in mode (an ambiguous key runs
// neither item).
TEST(QVMenuShortcuts, TheBuiltMenusBindNoKeyTwiceAndNothingToControlH) {
  QVMenu file("File");
  file.addItem("Open Photos...", QVMenuTagOpenFiles, &QVMenuResponder::addImages, "o");
  file.addItem("Export Photos...", QVMenuTagExportPhotos, &QVMenuResponder::exportPhotos);
  file.addItem("Select All", QVMenuTagSelectAll, &QVMenuResponder::selectAllPhotos);
  file.addItem("Close Window", QVMenuTagCloseWindow, &QVMenuResponder::closeWindow);
  file.addItem("Hide <AppName>", QVMenuTagHide, &QVMenuResponder::hide);
  file.addItem("Full Screen", QVMenuTagFullScreen, &QVMenuResponder::toggleFullScreen);
  file.addItem("<AppName> Help", QVMenuTagHelp, &QVMenuResponder::onHelpMenuItem);
  QVMenu titleBar;
  QVMenuController::addFileItemsToMenu(&titleBar, nullptr);
  std::map<QString, int64_t> owner;
  for (QMenu* menu : {static_cast<QMenu*>(&file), static_cast<QMenu*>(&titleBar)}) {
    for (QAction* action : menu->actions()) {
      auto* item = dynamic_cast<QVMenuItem*>(action);
      if (!item) continue;
      for (const QKeySequence& key : item->shortcuts()) {
        EXPECT_NE(key, keys("Ctrl+H")) << item->title();
        // "Open Photos..." and "Import More..." share Open: one of them is hidden at any time.
        const bool openPair = key == QKeySequence(QKeySequence::Open);
        const auto [it, fresh] = owner.emplace(key.toString(), item->tag());
        EXPECT_TRUE(fresh || openPair || it->second == item->tag())
            << key.toString().toStdString() << " on tags " << it->second << " and " << item->tag();
      }
    }
  }
}

// A command runs once a press, however long the key is held: the window system's repeats (a key
// held past the repeat delay, or released while the program was busy, comes as a train of presses)
// run nothing. Held F11 turned full screen on and off with each repeat, so a press could end where
// it began. The presses go the whole way a key takes (the window system's event, the shortcut map).
TEST(QVMenuShortcuts, AHeldKeyRunsItsCommandOncePerPress) {
  struct Responder : QVMenuResponder {
    int fullScreen = 0, quits = 0;
    void toggleFullScreen(QVMenuItem*) override { ++fullScreen; }
    void exitApp(QVMenuItem*) override { ++quits; }
  } responder;
  QWidget window;
  window.resize(200, 100);
  QVMenu menu("File", &window);
  QVMenuItem* full = menu.addItem("Full Screen", QVMenuTagFullScreen, &QVMenuResponder::toggleFullScreen);
  QVMenuItem* quit = menu.addItem("Quit", QVMenuTagQuit, &QVMenuResponder::exitApp);
  for (QVMenuItem* item : {full, quit}) {
    item->setTarget(&responder);
    window.addAction(item);
  }
  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QWindow* native = window.windowHandle();
  ASSERT_NE(native, nullptr);
  const struct {
    int key;
    Qt::KeyboardModifiers modifiers;
    const int Responder::*count;
  } cases[] = {{Qt::Key_F11, Qt::NoModifier, &Responder::fullScreen}, {Qt::Key_Q, Qt::ControlModifier, &Responder::quits}};
  for (const auto& c : cases) {
    SCOPED_TRACE(QKeySequence(c.key | c.modifiers).toString().toStdString());
    auto press = [&](bool repeat) {
      qt_handleKeyEvent(native, QEvent::KeyPress, c.key, c.modifiers, {}, repeat);
      if (repeat) qt_handleKeyEvent(native, QEvent::KeyRelease, c.key, c.modifiers, {}, true);
    };
    const int before = responder.*c.count;
    press(false);
    EXPECT_EQ(responder.*c.count, before + 1);
    for (int i = 0; i < 5; ++i) press(true);
    EXPECT_EQ(responder.*c.count, before + 1) << "a held key ran the command again";
    qt_handleKeyEvent(native, QEvent::KeyRelease, c.key, c.modifiers, {}, false);
    press(false);
    EXPECT_EQ(responder.*c.count, before + 2) << "a second press did not run it";
    qt_handleKeyEvent(native, QEvent::KeyRelease, c.key, c.modifiers, {}, false);
  }
}

}  // namespace
