// The plug-in installer: the file-based installer in a temporary data folder, and the installer
// screen and window offscreen over an installer whose properties the test sets.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QAccessibleInterface>
#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "Ombrel/Classes/Application/Controllers/QVSolvaneWindowController.h"
#include "Ombrel/Classes/Application/Menus/QVMenuController.h"
#include "Ombrel/Classes/Application/PluginMode/QVPluginController.h"
#include "Ombrel/Classes/Application/PluginMode/QVPluginInstallWindowController.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVImageView.h"
#include "QVAppKit/QVLabel.h"
#include "QVAppKit/QVLoadingSpinnerView.h"
#include "QVAppKit/QVSpringButton.h"
#include "QVPlatform/MainExecutor.h"
#include "common/TestSupport.h"

namespace fs = std::filesystem;

namespace {

class QVPluginInstallerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a folder named after itself, so no test sees files another test wrote.
    dir = solvane::test::makeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The second argument is the launcher that every written template names; the first test reads
    // it back as the "launcher" field.
    installer =
        std::make_shared<QVSolvanePluginsInstaller>((dir / "data").string(), "/opt/solvane/bin/SolvaneBriskoBridge");
    // The launch info gives the plug-in name that the template file names come from. That is why
    // the expected paths below end in SolvaneBrisko.
    installer->setLaunchInfo(QVPluginController::launchInfo());
  }
  // Waits for the installer's work, then runs what it sent to the main thread.
  void settle() {
    // Waiting comes first so that the worker has posted all its results before the main executor
    // drains them. Drained first, a result posted afterwards would not be applied when the test
    // checks.
    installer->waitUntilIdle();
    qv::MainExecutor::shared().runUntilIdle();
  }
  fs::path dir;
  std::shared_ptr<QVSolvanePluginsInstaller> installer;
};

TEST_F(QVPluginInstallerTest, InstallAndUninstallTheTemplatesInTheDataFolder) {
  const fs::path lightroom = dir / "data/Adobe/Lightroom/External Editor Presets/SolvaneBrisko.lrtemplate";
  const fs::path photoshop = dir / "data/Solvane/Plug-ins/Photoshop/SolvaneBrisko.json";
  EXPECT_EQ(installer->photoshopLightroomPluginPath(), lightroom.string());
  EXPECT_EQ(installer->photoshopPluginPath(), photoshop.string());

  // The observer may run on the installer's worker, so the list of key paths is guarded by a
  // mutex.
  std::vector<std::string> changes;
  std::mutex mutex;
  installer->addObserver([&](const std::string& keyPath) {
    std::lock_guard guard(mutex);
    changes.push_back(keyPath);
  });
  // A check reports both keys, Photoshop first and then Lightroom, even when neither value
  // changed.
  installer->checkAndUpdatePluginsAsync();
  installer->waitUntilIdle();
  EXPECT_FALSE(installer->isLightroomPluginInstalled());
  EXPECT_EQ(changes, (std::vector<std::string>{"photoshopPluginInstalled", "lightroomPluginInstalled"}))
      << "a check answers even when nothing changed";
  changes.clear();

  // One install gives three notifications in this order: executing turns on, then installed, then
  // executing turns off.
  installer->installLightroomPlugin();
  installer->waitUntilIdle();
  EXPECT_TRUE(fs::is_regular_file(lightroom));
  EXPECT_TRUE(installer->isLightroomPluginInstalled());
  EXPECT_FALSE(installer->isLightroomInstallationExecuting());
  EXPECT_FALSE(installer->isPhotoshopPluginInstalled());
  EXPECT_EQ(changes, (std::vector<std::string>{"lightroomInstallationExecuting", "lightroomPluginInstalled",
                                               "lightroomInstallationExecuting"}));
  // The template is JSON. Its launcher is the path given to the constructor, and its only argument
  // is -QVWait.
  std::ifstream in(lightroom);
  const auto json = nlohmann::json::parse(in);
  EXPECT_EQ(json["launcher"], "/opt/solvane/bin/SolvaneBriskoBridge");
  EXPECT_EQ(json["arguments"], nlohmann::json::array({"-QVWait"}));
  EXPECT_EQ(json["applicationName"], "Solvane Brisko");
  EXPECT_EQ(json["applicationUUID"], kQVPluginApplicationUUID);

  // The Photoshop template differs by one extra argument, -QVPhotoshopPluginOwner, after -QVWait.
  installer->installPhotoshopPlugin();
  installer->waitUntilIdle();
  std::ifstream ps(photoshop);
  EXPECT_EQ(nlohmann::json::parse(ps)["arguments"], nlohmann::json::array({"-QVWait", "-QVPhotoshopPluginOwner"}));
  EXPECT_TRUE(installer->isPhotoshopPluginInstalled());

  // The button on an installed host uninstalls; a template removed behind its back is noticed.
  installer->installLightroomPlugin();
  // A second install call on an installed host removes the template, because the same call
  // toggles.
  installer->waitUntilIdle();
  EXPECT_FALSE(fs::exists(lightroom));
  EXPECT_FALSE(installer->isLightroomPluginInstalled());
  // The file is removed outside the installer, so the status changes only once a validation reads
  // the disk again.
  fs::remove(photoshop);
  installer->validatePhotoshopInstallStatusAsync();
  installer->waitUntilIdle();
  EXPECT_FALSE(installer->isPhotoshopPluginInstalled());
}

#if defined(SOLVANE_BUILT_PROGRAM) && defined(SOLVANE_BUILT_LAUNCHER)
// The templates name the launcher beside the running program: the build puts it there, so a
// template written by a program run from the build names a launcher that exists.
TEST(QVPluginInstallerLauncher, TheTemplatesLauncherBesideTheBuiltProgramIsTheBuiltLauncher) {
  // This test is compiled only when the build defines both the program path and the launcher path.
  const fs::path program = SOLVANE_BUILT_PROGRAM;
  // The helper takes the program's folder, not the program file itself.
  const std::string launcher = QVSolvanePluginsInstaller::launcherPathBesideProgram(program.parent_path().string());
  // Comparing as fs::path matches element by element, not raw string to raw string.
  EXPECT_EQ(fs::path(launcher), fs::path(SOLVANE_BUILT_LAUNCHER));
}
#endif

TEST_F(QVPluginInstallerTest, AFailedInstallWriteReportsNotInstalled) {
  // A file where the template's folder should be: the folder cannot be made.
  fs::create_directories(dir / "data/Adobe/Lightroom");
  // A regular file sits where the folder should go, so making the folder fails. The install must
  // then leave both installed and executing false.
  std::ofstream(dir / "data/Adobe/Lightroom/External Editor Presets") << "in the way";
  installer->installLightroomPlugin();
  installer->waitUntilIdle();
  EXPECT_FALSE(installer->isLightroomPluginInstalled());
  EXPECT_FALSE(installer->isLightroomInstallationExecuting());
}

// Whatever is planted at the template's name or at the name the old installer wrote its
// temporary file under, nothing is written through a link, nothing that is not our regular file
// counts as installed or is removed, and no check waits on a FIFO.
TEST_F(QVPluginInstallerTest, NothingIsWrittenThroughALinkAndOnlyOurOwnFileIsRemoved) {
  const fs::path folder = dir / "data/Adobe/Lightroom/External Editor Presets";
  const fs::path lightroom = folder / "SolvaneBrisko.lrtemplate";
  // Every case plants one thing, then runs the same cycle: check, install, then inspect the
  // planted name and the victim file.
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool installs;  // the button installs (the name was free)
  } cases[] = {
      {"a link at the old temporary name",
       [&] { fs::create_symlink(dir / "victim", fs::path(lightroom.string() + ".part")); }, true},
      {"a link at the template's name", [&] { fs::create_symlink(dir / "victim", lightroom); }, false},
      {"a dangling link at the template's name", [&] { fs::create_symlink(dir / "nowhere", lightroom); }, false},
      {"a FIFO at the template's name", [&] { ASSERT_EQ(::mkfifo(lightroom.c_str(), 0600), 0); }, false},
      {"a folder at the template's name", [&] { fs::create_directories(lightroom / "inside"); }, false},
  };
  // Each case starts from an empty data folder and a fresh victim, so nothing an earlier case left
  // behind can affect it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "data");
    fs::create_directories(folder);
    std::ofstream(dir / "victim") << "the user's file";
    c.plant();
    // symlink_status does not follow links, so a planted link, even a dangling one, is recorded as
    // a symlink and not as its target.
    const auto kindBefore = fs::symlink_status(lightroom).type();
    // A check made right after planting must not count the planted entry as installed.
    installer->checkAndUpdatePluginsAsync();
    installer->waitUntilIdle();
    EXPECT_FALSE(installer->isLightroomPluginInstalled()) << "only our regular file counts";
    installer->installLightroomPlugin();
    installer->waitUntilIdle();
    // Only the case with a link at the old .part name installs, because there the template's own
    // name was still free.
    EXPECT_EQ(installer->isLightroomPluginInstalled(), c.installs);
    EXPECT_FALSE(installer->isLightroomInstallationExecuting());
    if (c.installs) {
      // The installed entry must itself be a regular file, not a link that resolves to one.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lightroom)));
      std::ifstream in(lightroom);
      // The "host" field tells this template apart from the Photoshop one.
      EXPECT_EQ(nlohmann::json::parse(in)["host"], "Lightroom");
    } else {
      // In a refused case the planted entry keeps its kind: it is neither replaced nor removed.
      EXPECT_EQ(fs::symlink_status(lightroom).type(), kindBefore) << "left as it was";
    }
    std::ifstream victim(dir / "victim");
    // The whole victim file is read and compared, so any write through a link in any case would
    // show here.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "the user's file");
  }
  // A plug-in name that would leave its folder gives no template at all.
  for (const char* name : {"../escape", "..", ""}) {
    SCOPED_TRACE(name);
    QVPluginLaunchInfo info = QVPluginController::launchInfo();
    info.pluginAppName = name;
    installer->setLaunchInfo(info);
    // A refused name gives an empty path for both hosts, and installing then writes nothing.
    EXPECT_EQ(installer->photoshopLightroomPluginPath(), "");
    EXPECT_EQ(installer->photoshopPluginPath(), "");
    installer->installLightroomPlugin();
    installer->waitUntilIdle();
    EXPECT_FALSE(installer->isLightroomPluginInstalled());
  }
  // This confirms that "../escape" did not leave a template one folder up.
  EXPECT_FALSE(fs::exists(dir / "data/Adobe/Lightroom/escape.lrtemplate"));
}

TEST_F(QVPluginInstallerTest, StatusTableForBothHosts) {
  QVAccessibility::install();  // before the views are made: an interface is made once per view
  QVPluginInstallWindowController window(QVPluginController::launchInfo(), installer);
  auto* screen = window.installViewController();
  // The window has a fixed size of 560 by 215. The menu test expects the same size.
  EXPECT_EQ(window.window()->size(), QSize(560, 215));
  EXPECT_EQ(screen->launchInfo().pluginAppName, "SolvaneBrisko");
  struct Row {
    int64_t status;
    const char* button;
    const char* text;
    bool themed, icon, spinner, enabled;
    double alpha;
  } rows[] = {
      {kQVPluginStatusInstalled, "Uninstall", "Installed", true, true, false, true, 1.0},
      {kQVPluginStatusInstalling, "Install", "Not Installed", false, false, true, false, 0.3},
      {kQVPluginStatusNotInstalled, "Install", "Not Installed", false, false, false, true, 1.0},
      {kQVPluginStatusUnknown, "Install", "Not Installed", false, false, false, false, 0.3},
  };
  // Both host types are checked against one table, so the rows behave the same way for each host.
  for (int64_t type : {kQVPluginTypePhotoshop, kQVPluginTypeLightroom}) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::to_string(type) + " status " + std::to_string(row.status));
      auto pack = screen->uiPackForPluginType(type);
      ASSERT_TRUE(pack);
      // Each status is applied to the row directly, without the installer. While installing, the
      // spinner shows and animates and the button is dimmed to 0.3 and disabled. An unknown status
      // also disables and dims the button, but shows no spinner.
      screen->updateUIForPluginType(type, row.status, *pack);
      EXPECT_EQ(pack->installButton->title(), row.button);
      EXPECT_EQ(pack->statusTitle->title(), row.text);
      // Only the installed status uses the theme color; every other status is white.
      EXPECT_EQ(pack->statusTitle->titleColor(), row.themed ? QVUIStyle::themeColor() : QColor(Qt::white));
      EXPECT_EQ(!pack->icon->isHidden(), row.icon);
      EXPECT_EQ(!pack->spinnerView->isHidden(), row.spinner);
      EXPECT_EQ(pack->spinnerView->animating(), row.spinner);
      EXPECT_EQ(pack->installButton->isEnabled(), row.enabled);
      EXPECT_DOUBLE_EQ(pack->installButton->alpha(), row.alpha);
      // Each row has a button of the same title: it tells a screen reader its application and the
      // row's status (Orca said "Install push button" for both, nothing of which it installs).
      QAccessibleInterface* button = QAccessible::queryAccessibleInterface(pack->installButton);
      ASSERT_NE(button, nullptr);
      EXPECT_EQ(button->text(QAccessible::Name).toStdString(), row.button);
      // The description is the host name, a comma and the status text. For example, the installing
      // row reads "Adobe Photoshop, Not Installed".
      EXPECT_EQ(button->text(QAccessible::Description).toStdString(),
                std::string(type == kQVPluginTypePhotoshop ? "Adobe Photoshop" : "Adobe Lightroom") + ", " + row.text);
    }
  }
  // A type of 3 is neither host, so no pack is returned.
  EXPECT_FALSE(screen->uiPackForPluginType(3));
}

TEST_F(QVPluginInstallerTest, AChangeFromTheWorkerIsAppliedOnlyAfterTheMainLoopRuns) {
  QVPluginInstallWindowController window(QVPluginController::launchInfo(), installer);
  auto* screen = window.installViewController();
  // The pack is copied, but its widget fields are pointers into the screen, so later reads see the
  // live widgets.
  auto lightroom = *screen->uiPackForPluginType(kQVPluginTypeLightroom);
  window.show();
  // Settling finishes the installer's work and applies what it posted, so the row shows the state
  // on disk.
  settle();
  EXPECT_EQ(lightroom.statusTitle->title(), "Not Installed");
  EXPECT_TRUE(lightroom.installButton->isEnabled()) << "answered: not installed";

  installer->installLightroomPlugin();
  installer->waitUntilIdle();
  // The worker has finished, yet the row still shows the old state, because updates reach the view
  // only through the main executor.
  EXPECT_EQ(lightroom.statusTitle->title(), "Not Installed") << "not before the main loop runs";
  qv::MainExecutor::shared().runUntilIdle();
  EXPECT_EQ(lightroom.statusTitle->title(), "Installed");
  EXPECT_EQ(lightroom.installButton->title(), "Uninstall");

  // The button uninstalls through the installer.
  screen->pluginButtonClicked(kQVPluginTypeLightroom);
  settle();
  EXPECT_EQ(lightroom.statusTitle->title(), "Not Installed");
  EXPECT_EQ(screen->pluginStatusForType(kQVPluginTypeLightroom), kQVPluginStatusNotInstalled);
}

// Done hides the window, and so does Escape (a keyboard user's way out: it did nothing).
TEST_F(QVPluginInstallerTest, DoneOrEscapeHidesTheWindow) {
  // Each path gets a fresh window, so a window hidden by the first pass cannot affect the second.
  for (const bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Escape" : "Done");
    QVPluginInstallWindowController window(QVPluginController::launchInfo(), installer);
    window.show();
    settle();
    EXPECT_TRUE(window.window()->isVisible());
    // The window is not modal, so it does not block other windows while it is open.
    EXPECT_FALSE(window.isModal());
    if (escape) {
      // The window must be active for the cancel button to take focus and receive the key.
      QApplication::setActiveWindow(window.window());
      window.installViewController()->cancelButton()->setFocus(Qt::TabFocusReason);
      QTest::keyClick(window.installViewController()->cancelButton(), Qt::Key_Escape);
    } else {
      window.installViewController()->onCancelButton();
    }
    // The executor is drained before checking visibility, so whatever the Done or Escape path
    // posted to the main thread has run by then.
    qv::MainExecutor::shared().runUntilIdle();
    EXPECT_FALSE(window.window()->isVisible());
  }
}

}  // namespace

namespace {

TEST(QVPluginInstallMenu, TheInstallPluginsItemIsEnabledAndOpensTheInstallerWindow) {
  auto controller = QVSolvaneWindowController::make();
  QVMenuItem item("Install Plug-ins...");
  item.setTag(QVMenuTagInstallPlugins);
  // The menu item is validated by its tag, not by its title.
  EXPECT_TRUE(controller->validateMenuItem(&item));
  EXPECT_TRUE(item.isVisible()) << "shown outside plug-in mode";
  // The window only exists after the executor runs. It is then found by its title among the
  // visible top-level widgets.
  controller->installPlugins();
  qv::MainExecutor::shared().runUntilIdle();
  QWidget* installer = nullptr;
  for (QWidget* window : QApplication::topLevelWidgets())
    if (window->isVisible() && window->windowTitle() == "Install Plug-ins") installer = window;
  ASSERT_NE(installer, nullptr);
  EXPECT_EQ(installer->size(), QSize(560, 215));
  // The window is closed so it does not linger into later tests.
  installer->close();
}

}  // namespace
