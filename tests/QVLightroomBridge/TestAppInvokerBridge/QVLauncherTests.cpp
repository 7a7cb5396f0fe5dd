// The real lookup and launch, with a fake application that records how it was started; and the
// launcher program itself, run as a host runs it.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>

#include "LauncherTestSupport.h"
#include "QVLightroomBridge/TestAppInvokerBridge/QVAppBundle.h"
#include "QVLightroomBridge/TestAppInvokerBridge/QVLauncher.h"
#include "common/TestSupport.h"

// The environment handed to every spawned launcher; startProgram passes it whole, so settings
// applied by ScopedEnvironment in the test reach the child.
extern char** environ;

namespace fs = std::filesystem;
using launcher_test::FakeApplication;
using launcher_test::ScopedEnvironment;
using Strings = std::vector<std::string>;

namespace {

const Strings kPluginFlags = {"-QVLightroomPluginOwner", "-QVPluginMode"};

TEST(QVLauncherLookup, FindsTheManifestByOverrideInstallPrefixOrDesktopEntry) {
  const fs::path root = solvane::test::makeTempDir("launcher-lookup");
  // Held for the whole test: the desktop entry planted under root/data-dirs is found below, so the
  // lookup reads its data folders from this environment and not from the user's.
  ScopedEnvironment world(launcher_test::closedWorld(root));
  const fs::path prefix = root / "prefix";
  // The identifier differs in case from the bundle's, yet this folder is found below, so the
  // comparison ignores case.
  launcher_test::writeManifest(prefix / "bin", "Com.Solvane.Brisko", "Solvane");
  // An empty libexec: a launcher there has no manifest of its own and must reach ../bin.
  fs::create_directories(prefix / "libexec");
  const fs::path other = root / "other";
  launcher_test::writeManifest(other, "com.solvane.other", "Solvane");

  // The launcher's own folder, then ../bin beside it; another application's manifest does not count.
  EXPECT_EQ(QVLauncher::targetedAppURLForLauncherIn((prefix / "bin").string()), (prefix / "bin").string());
  EXPECT_EQ(QVLauncher::targetedAppURLForLauncherIn((prefix / "libexec").string()), (prefix / "bin").string());
  // A manifest is there, but for another identifier, so the lookup answers nothing.
  EXPECT_EQ(QVLauncher::targetedAppURLForLauncherIn(other.string()), std::nullopt);
  // Before any desktop entry exists, a folder without a manifest has nowhere else to look.
  EXPECT_EQ(QVLauncher::targetedAppURLForLauncherIn((root / "nowhere").string()), std::nullopt);

  // A desktop entry named after the identifier (in any case) whose program sits beside a manifest.
  const fs::path installed = root / "opt" / "solvane";
  launcher_test::writeManifest(installed, "com.solvane.brisko", "Solvane");
  std::ofstream(installed / "Solvane") << "#!/bin/sh\n";
  fs::create_directories(root / "data-dirs" / "applications");
  // The file name's case differs from the identifier's. Exec quotes the program's path and ends
  // with a %F field code; the manifest is looked for in the program's folder.
  std::ofstream(root / "data-dirs" / "applications" / "COM.solvane.Brisko.desktop")
      << "[Desktop Entry]\nType=Application\nName=Solvane Brisko\nExec=\"" << (installed / "Solvane").string()
      << "\" %F\nNoDisplay=true\n";
  EXPECT_EQ(QVLauncher::targetedAppURLForLauncherIn((root / "nowhere").string()), installed.string());
  // The launcher's own folder still comes before the desktop entry.
  EXPECT_EQ(QVLauncher::targetedAppURLForLauncherIn((prefix / "bin").string()), (prefix / "bin").string());

  // The override is the only place looked at when set.
  {
    ScopedEnvironment override({{"SOLVANE_BRISKO_BUNDLE", other.string()}});
    // With the override set, the valid manifest in prefix/bin is not used and no fallback is
    // tried; a wrong identifier there gives nothing.
    EXPECT_EQ(QVLauncher::targetedAppURLForLauncherIn((prefix / "bin").string()), std::nullopt);
  }
  {
    ScopedEnvironment override({{"SOLVANE_BRISKO_BUNDLE", installed.string()}});
    EXPECT_EQ(QVLauncher::targetedAppURLForLauncherIn((root / "nowhere").string()), installed.string());
  }
}

// Each launch here runs the fake application: the bundle's manifest names its program.
class QVLauncherLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = solvane::test::makeTempDir("launcher-launch");
    bundle_ = (root_ / "bundle").string();
    launcher_test::writeManifest(bundle_, "com.solvane.brisko", FakeApplication::program());
  }
  fs::path root_;
  std::string bundle_;
};

TEST_F(QVLauncherLaunchTest, ANormalLaunchStartsItsOwnSessionAndDoesNotWait) {
  FakeApplication fake(root_ / "fake");
  ScopedEnvironment env(fake.environment());
  std::ostringstream log;
  // Errors go to this stream; it stays empty when the launch succeeds.
  QVLauncher launcher(log);
  // The third argument is whether to wait and the fourth whether to launch silently. "a b" must
  // arrive as one argument, and the flag is passed on unchanged.
  ASSERT_TRUE(launcher.launchApplicationAtURL(bundle_, {"a b", "-QVExportPresets", "c"}, false, false));
  // The fake writes its record on start and then holds at its gate until release.
  ASSERT_TRUE(fake.waitForRecord());
  EXPECT_EQ(fake.arguments(), (Strings{"a b", "-QVExportPresets", "c"}));
  EXPECT_EQ(fake.pid(), launcher.application());
  EXPECT_EQ(fake.sessionId(), fake.pid());  // it leads a session of its own
  EXPECT_FALSE(fake.ended());               // returned while the program still runs
  fake.release();
  // The launcher does not reap a program it did not wait for, so the test collects the exit status
  // itself.
  EXPECT_EQ(launcher_test::waitForChild(launcher.application()), 0);
  EXPECT_EQ(log.str(), "");
}

TEST_F(QVLauncherLaunchTest, ASilentLaunchIsAPlainChild) {
  FakeApplication fake(root_ / "fake");
  // Ungated, the fake ends by itself; the launch waits, so it has already ended when the call
  // returns.
  ScopedEnvironment env(fake.environment(/*gated=*/false));
  QVLauncher launcher;
  ASSERT_TRUE(launcher.launchApplicationAtURL(bundle_, {"x"}, true, true));
  EXPECT_TRUE(fake.ended());
  EXPECT_EQ(fake.arguments(), Strings{"x"});
  // A silent launch stays in the test's own session.
  EXPECT_EQ(fake.sessionId(), ::getsid(0));
}

TEST_F(QVLauncherLaunchTest, WaitingReturnsOnlyOnceTheProgramHasEnded) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "normal");
    FakeApplication fake(root_ / (silent ? "silent" : "normal"));
    ScopedEnvironment env(fake.environment());
    QVLauncher launcher;
    // On another thread, so the test can see the call still blocked while the fake is held.
    auto launched =
        std::async(std::launch::async, [&] { return launcher.launchApplicationAtURL(bundle_, {"p"}, true, silent); });
    ASSERT_TRUE(fake.waitForRecord());
    // A zero-length wait that times out means the launch has not returned yet.
    EXPECT_EQ(launched.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    fake.release();
    EXPECT_TRUE(launched.get());
    EXPECT_TRUE(fake.ended());
  }
}

TEST_F(QVLauncherLaunchTest, AFolderWithoutAManifestOrAMissingProgramIsNotLaunched) {
  const fs::path broken = root_ / "broken";
  // This manifest names a program that does not exist; "empty" has no manifest at all.
  launcher_test::writeManifest(broken, "com.solvane.brisko", "missing-program");
  for (const std::string& url : {(root_ / "empty").string(), broken.string()}) {
    std::ostringstream log;
    QVLauncher launcher(log);
    EXPECT_FALSE(launcher.launchApplicationAtURL(url, {}, true, false));
    EXPECT_EQ(launcher.application(), 0);
    // rfind from position 0 returns 0 only when the log starts with the prefix.
    EXPECT_EQ(log.str().rfind("Error: Could not launch application: ", 0), 0u) << log.str();
  }
}

// ---- The program ----

struct ProgramRun {
  pid_t pid = 0;
  fs::path out, err;
  // The file's whole text; the run's output files are read only after the child has ended.
  std::string read(const fs::path& path) const {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
};

// Starts the launcher program with the arguments and does not wait for it. Its stdout and stderr
// are truncated into files in `folder`; the caller reaps the pid.
ProgramRun startProgram(const fs::path& folder, const Strings& arguments) {
  ProgramRun run{0, folder / "stdout", folder / "stderr"};
  // argv[0] is also the path spawned: posix_spawn does not search PATH.
  std::vector<std::string> words = {SOLVANE_LAUNCHER_PROGRAM};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // The strings live in `words` until the spawn is done.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, run.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, run.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  EXPECT_EQ(posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// Runs the real launcher program in the closed world, with every display setting removed.
class SolvaneBriskoBridgeTest : public QVLauncherLaunchTest {
 protected:
  void SetUp() override {
    QVLauncherLaunchTest::SetUp();
    // No display: an alert could never be answered here.
    auto values = launcher_test::closedWorld(root_);
    values.insert({{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}});
    world_ = std::make_unique<ScopedEnvironment>(values);
  }
  // Dropped at the end of each test, so its settings last only for that test.
  void TearDown() override { world_.reset(); }
  std::unique_ptr<ScopedEnvironment> world_;
};

TEST_F(SolvaneBriskoBridgeTest, VersionWritesExactlyItsBytesAndStartsNothing) {
  FakeApplication fake(root_ / "fake");
  ScopedEnvironment env(fake.environment(false));
  ScopedEnvironment bundle({{"SOLVANE_BRISKO_BUNDLE", bundle_}});
  // Output files land in root_; the version goes to stdout with no newline, and -QVWait and the
  // input do not start anything.
  const auto run = startProgram(root_, {"in.jpg", "-QVVersion", "-QVWait"});
  EXPECT_EQ(launcher_test::waitForChild(run.pid), 0);
  EXPECT_EQ(run.read(run.out), "1.0.11");
  // No record: the fake was never started.
  EXPECT_FALSE(fs::exists(root_ / "fake" / "record"));
}

TEST_F(SolvaneBriskoBridgeTest, WaitFlagHoldsTheLauncherUntilTheApplicationEnds) {
  ScopedEnvironment bundle({{"SOLVANE_BRISKO_BUNDLE", bundle_}});
  for (bool wait : {true, false}) {
    SCOPED_TRACE(wait ? "-QVWait" : "no wait");
    const fs::path folder = root_ / (wait ? "wait" : "nowait");
    FakeApplication fake(folder);
    ScopedEnvironment env(fake.environment());
    const auto run = startProgram(folder, wait ? Strings{"photo.jpg", "-QVWait"} : Strings{"photo.jpg"});
    ASSERT_TRUE(fake.waitForRecord());
    // The launcher appends the two plug-in flags after the photo and does not pass -QVWait on.
    EXPECT_EQ(fake.arguments(), (Strings{"photo.jpg", "-QVLightroomPluginOwner", "-QVPluginMode"}));
    if (wait) {
      int status = 0;
      // WNOHANG returns 0 while the launcher is still running, held by the gated application.
      EXPECT_EQ(::waitpid(run.pid, &status, WNOHANG), 0);  // the gate still holds the application
      fake.release();
      EXPECT_EQ(launcher_test::waitForChild(run.pid), 0);
      EXPECT_TRUE(fake.ended());
    } else {
      EXPECT_EQ(launcher_test::waitForChild(run.pid), 0);  // ends while the application runs on
      EXPECT_FALSE(fake.ended());
      fake.release();
      // The fake ends only after release; eventually keeps polling until it has.
      EXPECT_TRUE(launcher_test::eventually([&] { return fake.ended(); }));
    }
    EXPECT_EQ(run.read(run.err), "");
  }
}

TEST_F(SolvaneBriskoBridgeTest, AMissingApplicationEndsWithZeroAndALine) {
  launcher_test::writeManifest(root_ / "other", "com.solvane.other", FakeApplication::program());
  FakeApplication fake(root_ / "fake");
  ScopedEnvironment env(fake.environment(false));
  // A bundle path to another application's manifest; no bundle at all in the closed world; a
  // bundle path that does not exist, with -QVWait.
  for (const Strings& arguments : {Strings{"-QVExportPresets", "-QVAppBundlePath", (root_ / "other").string()},
                                   Strings{"x"}, Strings{"-QVAppBundlePath", (root_ / "none").string(), "-QVWait"}}) {
    const auto run = startProgram(root_, arguments);
    EXPECT_EQ(launcher_test::waitForChild(run.pid), 0);
    // With no display, the message can only reach stderr.
    EXPECT_NE(run.read(run.err).find("Could not find Solvane Brisko on your computer."), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(root_ / "fake" / "record"));
}

// Every hostile setting ends the launcher with 0 and a line naming what went wrong: a display that
// cannot be reached (Qt would abort), a FIFO where the desktop entry or the manifest is read (it
// would wait forever), a manifest padded far beyond any real one.
TEST_F(SolvaneBriskoBridgeTest, EveryPathEndsWithZeroAndItsReasonWhateverIsPlanted) {
  FakeApplication fake(root_ / "fake");
  ScopedEnvironment env(fake.environment(false));
  struct Case {
    const char* name;
    std::map<std::string, std::optional<std::string>> environment;
    std::function<Strings(const fs::path& dir)> plant;  // answers the launcher's arguments
    // A piece of the text expected on the launcher's stderr.
    const char* says;
  } cases[] = {
      {"a display that cannot be reached",
       {{"DISPLAY", ":9999"}},
       [](const fs::path&) { return Strings{"x"}; },
       "Error: the alert could not be shown: no display could be reached (DISPLAY=:9999)\n"},
      {"X11 asked for on a display that cannot be reached",
       {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":9999"}},
       [](const fs::path&) { return Strings{"x"}; },
       "Error: the alert could not be shown: no display could be reached (QT_QPA_PLATFORM=xcb, DISPLAY=:9999)\n"},
      {"a platform plug-in that does not exist",
       {{"QT_QPA_PLATFORM", "nosuchplugin"}},
       [](const fs::path&) { return Strings{"x"}; },
       "Error: the alert could not be shown: the display platform could not be started "
       "(QT_QPA_PLATFORM=nosuchplugin): Could not find the Qt platform plugin \"nosuchplugin\" in \"\"\n"},
      {"a FIFO as the desktop entry",
       {},
       [this](const fs::path&) {
         // Planted under root_ and not under the case's folder, so it is removed at the end of
         // every case.
         fs::create_directories(root_ / "data-home" / "applications");
         ::mkfifo((root_ / "data-home" / "applications" / "com.solvane.brisko.desktop").c_str(), 0600);
         return Strings{"-QVExportPresets", "x"};
       },
       "Could not find Solvane Brisko"},
      {"a FIFO as the manifest",
       {},
       [](const fs::path& dir) {
         fs::create_directories(dir / "bundle");
         ::mkfifo((dir / "bundle" / QVAppBundle::kManifestName).c_str(), 0600);
         return Strings{"-QVExportPresets", "-QVAppBundlePath", (dir / "bundle").string()};
       },
       "not a regular file"},
      {"a padded manifest",
       {},
       [](const fs::path& dir) {
         launcher_test::writeManifest(dir / "bundle", "com.solvane.brisko", FakeApplication::program());
         // 64u << 20 bytes is 64 MiB; resize_file pads the real manifest with zero bytes.
         fs::resize_file(dir / "bundle" / QVAppBundle::kManifestName, 64u << 20);
         return Strings{"-QVExportPresets", "-QVAppBundlePath", (dir / "bundle").string()};
       },
       "larger than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root_ / c.name;
    fs::create_directories(dir);
    // Applied on top of the fixture's environment, and only for this case.
    ScopedEnvironment caseEnvironment(c.environment);
    // Planting happens after the case's environment is set and before the launcher starts.
    const Strings arguments = c.plant(dir);
    const auto run = startProgram(dir, arguments);
    EXPECT_EQ(launcher_test::waitForChild(run.pid), 0);
    const std::string said = run.read(run.err);
    EXPECT_NE(said.find(c.says), std::string::npos) << said;
    // The alert child's end is that one line: never Qt's abort text, never a signal.
    EXPECT_EQ(said.find("Reinstalling"), std::string::npos) << said;
    EXPECT_EQ(said.find("could not be shown ("), std::string::npos) << said;
    // Removes the planted FIFO entry so later cases do not see it; this does nothing when the
    // folder is missing.
    fs::remove_all(root_ / "data-home" / "applications");
  }
  // None of the cases ever started the application.
  EXPECT_FALSE(fs::exists(root_ / "fake" / "record"));
}

}  // namespace
