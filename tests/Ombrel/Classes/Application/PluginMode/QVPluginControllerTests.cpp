// The plug-in controller headless: the host's arguments in a mode manager of the test's own, the
// facade's completions run by the test, the real export writer into a temporary folder, and the
// quit, the alerts and the host notifications recorded. Delays run on the main executor's manual
// clock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Ombrel/Classes/Business/QVApp.h"
#include "Ombrel/Classes/Business/QVImageSettingsManager.h"
#include "QVPlatform/NotificationCenter.h"
#include "common/TestSupport.h"
#include "rova/Color.h"
#include "tests/Ombrel/Classes/Application/PluginMode/PluginTestSupport.h"

namespace fs = std::filesystem;
using namespace plugin_test;
using solvane::test::makeTempDir;

namespace {

// Each test gets a fresh fixture, so every recorder and fake starts empty. `start()` may be called
// several times in one test. Each call reconfigures the same mode manager and replaces the
// controller. The recorders persist across those calls, which is why table tests clear them or
// count from a saved size.
class QVPluginControllerTest : public ::testing::Test {
 protected:
  // Work still queued on the shared main executor from an earlier test is drained before this
  // test's fakes exist, so it cannot land in this test's recorders.
  void SetUp() override {
    qv::MainExecutor::shared().runUntilIdle();
    // The temporary folder is named after the running test, so tests that create files such as
    // `a.jpg` do not collide with one another.
    dir = makeTempDir(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Quits are scheduled 1.0 s after a run ends and 0.3 s after a cancel. Moving the clock 5 s
  // fires them while the recorders still live; the fixture's fields are destroyed only after
  // `TearDown` returns.
  void TearDown() override {
    // The controller goes first, so nothing it scheduled afterwards can reach a released
    // controller through the executor.
    controller.reset();
    // Scheduled quits of this test go (the recorders outlive them).
    qv::MainExecutor::shared().advance(5);
    // After the clock moves, `runUntilIdle` runs what became due, such as the terminator call
    // recorded by `RecordingTerminator`.
    qv::MainExecutor::shared().runUntilIdle();
  }

  // The controller over a mode manager configured with these arguments (after the program path).
  void start(std::vector<std::string> arguments) {
    // `configureWithArguments` takes a full argument list with the program name in front. For
    // example, `{"-QVPluginMode"}` becomes `{"Solvane", "-QVPluginMode"}`.
    arguments.insert(arguments.begin(), "Solvane");
    // The manager is the fixture's own. Its `runState()` is read directly by tests after a run to
    // check Applied, Failed or Cancelled.
    manager.configureWithArguments(arguments);
    // Every collaborator of the controller is injected here, so the test sees each side effect:
    // host posts, alerts, quits and written files.
    QVPluginController::Services services;
    services.facade = facade;
    services.writer = writer;
    services.alerts = alerts;
    services.terminator = terminator;
    services.notifier = notifier;
    // This is a raw pointer to the fixture's manager. The manager outlives every controller
    // because `TearDown` resets the controller first.
    services.modeManager = &manager;
    // Reassigning `controller` releases the previous instance held here, so only the newest
    // configuration is exercised.
    controller = QVPluginController::make(services);
    // One updater serves every controller in a test, so progress assertions clear `updater->calls`
    // after `start()`.
    controller->setProgressUpdater(updater);
  }
  // This writes a real image of the given type (JPEG by default) in the test's folder and returns
  // its path. Sources must exist for the writer to read their type.
  std::string file(const std::string& name, const std::string& type = kUTTypeJPEG) {
    const auto path = dir / name;
    writeImageFile(path, type);
    return path.string();
  }
  // Runs the main executor's due work, then moves its clock by `seconds`.
  void advance(double seconds) {
    auto& main = qv::MainExecutor::shared();
    main.runUntilIdle();
    main.advance(seconds);
    main.runUntilIdle();
  }

  // This is the per-test temporary folder from `SetUp`, under which each case builds its own
  // files.
  fs::path dir;
  // The mode manager holds the parsed host arguments and the run state (Running, Applied, Failed,
  // Cancelled) that tests assert on.
  QVSPluginModeManager manager;
  // This facade stands in for the engine. Tests answer its pending requests with `complete()` or
  // `completeWith()` and inspect its `calls`, `pending` and `exporting`.
  std::shared_ptr<FakeFacade> facade = std::make_shared<FakeFacade>();
  // This is the export writer. Tests can make it fail for given paths (`failing`), hook each write
  // (`beforeWrite`) and read back `written` and `replaced`.
  std::shared_ptr<TestWriter> writer = std::make_shared<TestWriter>();
  std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
  // This records each exit status and clock time of a quit instead of ending the process.
  std::shared_ptr<RecordingTerminator> terminator = std::make_shared<RecordingTerminator>();
  // This records every host post in order. `of()`, `pathsOf()` and `endings()` give views of those
  // posts.
  std::shared_ptr<RecordingNotifier> notifier = std::make_shared<RecordingNotifier>();
  std::shared_ptr<RecordingUpdater> updater = std::make_shared<RecordingUpdater>();
  std::shared_ptr<QVPluginController> controller;
};

// `savePathForPath` maps a source to its target and reports through the out-parameter whether the
// host named exactly that target. In the pair-versus-save-path case, a pair `/h/a.jpg` →
// `/o/p.png` wins over `-QVSavePath /o/s.tif`, giving `/o/p.png`. A source the host did not name
// gets the save path's extension beside it: `/h/b.jpg` with `/o/y.tif` gives `/h/b.tif`, not
// named.
TEST_F(QVPluginControllerTest, SavePathTable) {
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    std::string source, expected;
    // True means the target is the file the host asked for, which is what allows it to be
    // replaced.
    bool named;  // the host named exactly that file
  } cases[] = {
      {"in place when the save path is the host image",
       {"-QVImagePath", "/h/a.jpg", "-QVSavePath", "/h/a.jpg"},
       "/h/a.jpg",
       "/h/a.jpg",
       true},
      {"the source's pair",
       {"-QVSavePair", "/h/a.jpg", "/o/a-edit.tif", "-QVSavePair", "/h/b.jpg", "/o/b.png"},
       "/h/b.jpg",
       "/o/b.png",
       true},
      {"a pair wins over the save path's extension",
       {"-QVSavePath", "/o/s.tif", "-QVSavePair", "/h/a.jpg", "/o/p.png"},
       "/h/a.jpg",
       "/o/p.png",
       true},
      {"a pair wins over a save path that is the host image",
       {"-QVImagePath", "/h/a.jpg", "-QVSavePath", "/h/a.jpg", "-QVSavePair", "/h/b.jpg", "/o/b.jpg"},
       "/h/b.jpg",
       "/o/b.jpg",
       true},
      {"the host image goes to its save path, in another folder too",
       {"-QVImagePath", "/h/x.jpg", "-QVSavePath", "/o/y.tif"},
       "/h/x.jpg",
       "/o/y.tif",
       true},
      {"another source: the save path's extension beside it",
       {"-QVImagePath", "/h/x.jpg", "-QVSavePath", "/o/y.tif"},
       "/h/b.jpg",
       "/h/b.tif",
       false},
      {"the host's one file handed over alone: in place", {"/h/x.jpg"}, "/h/x.jpg", "/h/x.jpg", true},
      {"fallback: the source itself, not named", {"-QVImagePath", "/h/x.jpg"}, "/h/b.jpg", "/h/b.jpg", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A plain file argument is a host image only when it exists.
    std::vector<std::string> arguments = c.arguments;
    // None of these `/h` paths exist, so a lone path case is rewritten as an explicit
    // `-QVImagePath` to still stand for the host image.
    if (arguments.size() == 1) arguments = {"-QVImagePath", arguments[0]};
    start(arguments);
    // The flag starts at the opposite of the expected value, so a call that never sets it fails
    // the next check.
    bool named = !c.named;
    EXPECT_EQ(controller->savePathForPath(c.source, &named), c.expected);
    EXPECT_EQ(named, c.named);
  }
  // With a host image and a save path, the export path is the save path and the only source is the
  // host image.
  start({"-QVImagePath", "/h/x.jpg", "-QVSavePath", "/o/y.tif"});
  EXPECT_EQ(controller->exportPath(), "/o/y.tif");
  EXPECT_EQ(controller->paths(), std::vector<std::string>{"/h/x.jpg"});
}

// `outputTypeFor(readType, output)` picks a type in this order. A writable extension decides
// first, in any case (`.TIFF` gives TIFF). With no extension, the type read is used unless extras
// are given, nothing was read or the type read cannot be written; each of those gives TIFF. An
// extension no writer handles, such as `.cr2`, gives an empty type.
TEST_F(QVPluginControllerTest, OutputTypeTable) {
  struct Case {
    const char* name;
    bool extras;
    std::string readType, output, expected;
  } cases[] = {
      {"the name's JPEG", false, kUTTypeJPEG, "/o/a.jpg", kUTTypeJPEG},
      {"a target ending in tiff", false, kUTTypeJPEG, "/o/a.tiff", kUTTypeTIFF},
      {"any case of tiff", false, kUTTypePNG, "/o/a.TIFF", kUTTypeTIFF},
      {"a .tif name holds a TIFF, whatever the source", false, kUTTypeJPEG, "/o/a.tif", kUTTypeTIFF},
      {"a .png name holds a PNG", false, kUTTypeJPEG, "/o/a.png", kUTTypePNG},
      {"extras never put TIFF under a .jpg name", true, kUTTypeJPEG, "/o/a.jpg", kUTTypeJPEG},
      {"no extension: the type read", false, kUTTypePNG, "/o/a", kUTTypePNG},
      {"no extension with extras: TIFF", true, kUTTypeJPEG, "/o/a", kUTTypeTIFF},
      {"no extension, no type read: TIFF", false, "", "/o/a", kUTTypeTIFF},
      {"no extension, a type we cannot write: TIFF", false, kUTTypeRawImage, "/o/a", kUTTypeTIFF},
      {"an extension no writer writes: none", false, kUTTypeRawImage, "/o/a.cr2", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only whether `-QVExtrasPath` is present varies between cases; its value is not looked at by
    // these checks.
    start(c.extras ? std::vector<std::string>{"-QVExtrasPath", "/h/res"} : std::vector<std::string>{});
    EXPECT_EQ(controller->outputTypeFor(c.readType, c.output), c.expected);
  }
}

// Where each result of a run lands, what it holds and which files stay as they were: the host's and
// the user's files are replaced only when the host named exactly that file, a camera RAW never,
// two results never share a file, and every failure reaches the host with its reason.
TEST_F(QVPluginControllerTest, SaveRulesTable) {
  // Each case builds a small tree, runs a full plug-in export and then checks the files, the host
  // posts, the run state, the alerts and the exit status.
  struct Case {
    const char* name;
    // Files made first: relative path and kind ("jpeg", "png", "raw", "folder", "link:<relative target>";
    // "read-only jpeg", "read-only folder": without any write permission).
    std::vector<std::pair<std::string, std::string>> files;
    // The arguments; "@" stands for the case's folder.
    std::vector<std::string> arguments;
    // These appear in the same order as the saved-result posts, which are compared index by index
    // further down.
    std::vector<std::pair<std::string, std::string>> written;  // relative path, type (each a result)
    // The contents of these files are snapshotted before the run and must match byte for byte
    // afterwards.
    std::vector<std::string> untouched;                        // relative paths left as they were
    // True expects exactly one failed-result post, a failure ending before the OK ending, the
    // Failed state, one alert and exit status 1.
    bool fails;
  } cases[] = {
      {"a save path in another folder is honoured, the original untouched",
       {{"h/a.jpg", "jpeg"}, {"o", "folder"}},
       {"-QVImagePath", "@/h/a.jpg", "-QVSavePath", "@/o/a.jpg"},
       {{"o/a.jpg", kUTTypeJPEG}},
       {"h/a.jpg"},
       false},
      {"a .tif save path holds a TIFF",
       {{"h/a.jpg", "jpeg"}},
       {"-QVImagePath", "@/h/a.jpg", "-QVSavePath", "@/h/a.tif"},
       {{"h/a.tif", kUTTypeTIFF}},
       {"h/a.jpg"},
       false},
      {"in place when asked for exactly: a complete file over it",
       {{"h/a.jpg", "jpeg"}},
       {"-QVImagePath", "@/h/a.jpg", "-QVSavePath", "@/h/a.jpg"},
       {{"h/a.jpg", kUTTypeJPEG}},
       {},
       false},
      {"a camera RAW handed over alone: a TIFF beside it",
       {{"h/p.dng", "raw"}},
       {"@/h/p.dng"},
       {{"h/p.tif", kUTTypeTIFF}},
       {"h/p.dng"},
       false},
      {"a camera RAW as its own save path: beside it under a free name",
       {{"h/p.dng", "raw"}, {"h/p.tif", "png"}},
       {"-QVImagePath", "@/h/p.dng", "-QVSavePath", "@/h/p.dng"},
       {{"h/p_2.tif", kUTTypeTIFF}},
       {"h/p.dng", "h/p.tif"},
       false},
      {"two pairs bound for one target: the second under a free name",
       {{"h/a.jpg", "jpeg"}, {"h/b.jpg", "jpeg"}, {"o", "folder"}},
       {"-QVSavePair", "@/h/a.jpg", "@/o/same.jpg", "-QVSavePair", "@/h/b.jpg", "@/o/./same.jpg"},
       {{"o/same.jpg", kUTTypeJPEG}, {"o/same_2.jpg", kUTTypeJPEG}},
       {"h/a.jpg", "h/b.jpg"},
       false},
      {"a name no writer writes: a TIFF of that name",
       {{"h/a.jpg", "jpeg"}, {"o", "folder"}},
       {"-QVSavePair", "@/h/a.jpg", "@/o/a.psd"},
       {{"o/a.tif", kUTTypeTIFF}},
       {"h/a.jpg"},
       false},
      {"a link at the save path is replaced, never followed",
       {{"h/a.jpg", "jpeg"}, {"u/keep.jpg", "jpeg"}, {"o/link.jpg", "link:u/keep.jpg"}},
       {"-QVImagePath", "@/h/a.jpg", "-QVSavePath", "@/o/link.jpg"},
       {{"o/link.jpg", kUTTypeJPEG}},
       {"h/a.jpg", "u/keep.jpg"},
       false},
      {"a folder at the save path: a failure",
       {{"h/a.jpg", "jpeg"}, {"o/a.jpg", "folder"}},
       {"-QVImagePath", "@/h/a.jpg", "-QVSavePath", "@/o/a.jpg"},
       {},
       {"h/a.jpg"},
       true},
      {"a read-only host photo edited in place: refused, kept as it was",
       {{"h/a.jpg", "read-only jpeg"}},
       {"@/h/a.jpg"},
       {},
       {"h/a.jpg"},
       true},
      {"a read-only save path: refused, the other result still written",
       {{"h/a.jpg", "jpeg"}, {"h/b.jpg", "jpeg"}, {"o/a.jpg", "read-only jpeg"}},
       {"-QVSavePair", "@/h/a.jpg", "@/o/a.jpg", "-QVSavePair", "@/h/b.jpg", "@/o/b.jpg"},
       {{"o/b.jpg", kUTTypeJPEG}},
       {"h/a.jpg", "o/a.jpg"},
       true},
      {"a read-only folder: nothing written into it",
       {{"h/a.jpg", "jpeg"}, {"o/keep.jpg", "jpeg"}, {"o", "read-only folder"}},
       {"-QVImagePath", "@/h/a.jpg", "-QVSavePath", "@/o/a.jpg"},
       {},
       {"h/a.jpg", "o/keep.jpg"},
       true},
      {"a name that is not UTF-8: written and reported by its exact bytes",
       {{"h/caf\xe9.jpg", "jpeg"}},
       {"-QVImagePath", "@/h/caf\xe9.jpg", "-QVSavePath", "@/h/caf\xe9-out.jpg"},
       {{"h/caf\xe9-out.jpg", kUTTypeJPEG}},
       {"h/caf\xe9.jpg"},
       false},
      {"a missing folder: a failure, the other result still written",
       {{"h/a.jpg", "jpeg"}, {"h/b.jpg", "jpeg"}},
       {"-QVSavePair", "@/h/a.jpg", "@/nowhere/a.jpg", "-QVSavePair", "@/h/b.jpg", "@/h/b-out.jpg"},
       {{"h/b-out.jpg", kUTTypeJPEG}},
       {"h/a.jpg", "h/b.jpg"},
       true},
  };
  // Each case gets its own `caseN` folder, so a file left by one case cannot be mistaken for the
  // result of another.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir / ("case" + std::to_string(n++));
    std::map<std::string, std::string> before;
    for (const auto& [relative, kind] : c.files) {
      const fs::path path = root / relative;
      // Folder kinds create the path itself; every other kind needs only its parent to exist.
      fs::create_directories(kind == "folder" || kind == "read-only folder" ? path : path.parent_path());
      if (kind == "jpeg" || kind == "png") writeImageFile(path, kind == "png" ? kUTTypePNG : kUTTypeJPEG);
      if (kind == "raw") ASSERT_TRUE(writeCameraRaw(path));
      // The text after `link:` is relative to the case folder. The symlink points at the absolute
      // target, so a write that followed it would change `u/keep.jpg`.
      if (kind.rfind("link:", 0) == 0) fs::create_symlink(root / kind.substr(5), path);
      // A read-only JPEG is written normally first; the permissions are stripped just below.
      if (kind == "read-only jpeg") writeImageFile(path, kUTTypeJPEG);
      // Write bits are removed for everyone. A read-only folder keeps `owner_exec` so its files
      // can still be opened for the before/after comparison.
      if (kind.rfind("read-only", 0) == 0)
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read |
                                  (kind == "read-only folder" ? fs::perms::owner_exec : fs::perms::none));
    }
    // The snapshot is taken before `start()`, so any write by the run shows up as a difference.
    for (const auto& relative : c.untouched) before[relative] = contents(root / relative);
    std::vector<std::string> arguments;
    for (auto argument : c.arguments) {
      // `substr(1)` keeps the slash after `@`, so `@/h/a.jpg` becomes `<case folder>/h/a.jpg`.
      if (!argument.empty() && argument[0] == '@') argument = root.string() + argument.substr(1);
      arguments.push_back(argument);
    }
    // Plug-in mode is what makes the controller post to the host and schedule its quit, which the
    // rest of this case checks.
    arguments.push_back("-QVPluginMode");
    notifier->clear();
    alerts->reasons.clear();
    // The terminator persists across cases, so only the quit added by this case is counted,
    // against this saved size.
    const size_t quits = terminator->statuses.size();
    start(arguments);
    // A true result means the export started and the facade now holds one request per source.
    ASSERT_TRUE(controller->exportImages());
    for (const auto& source : controller->paths()) facade->complete(source);
    // Completions are handled on the main thread, so nothing is written or posted until this
    // flush.
    advance(0);
    for (const auto& [relative, type] : c.written) {
      EXPECT_EQ(fileType(root / relative), type) << relative;
      // `symlink_status` does not follow links, so a link left at the target would fail here even
      // though its target is a regular file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(root / relative))) << relative << " is a file of its own";
    }
    for (const auto& relative : c.untouched) EXPECT_EQ(contents(root / relative), before[relative]) << relative;
    // The host learns where every result went, by the exact bytes of its name, and of every failure
    // with its reason.
    const auto saved = notifier->of(kQVHostResultSaved);
    const auto savedPaths = notifier->pathsOf(kQVHostResultSaved);
    ASSERT_EQ(saved.size(), c.written.size());
    for (size_t i = 0; i < saved.size(); ++i) {
      ASSERT_EQ(saved[i].size(), 3u);
      EXPECT_EQ(fs::path(saved[i][2]).lexically_normal(), (root / c.written[i].first).lexically_normal());
      ASSERT_EQ(savedPaths[i].size(), 3u);
      EXPECT_EQ(fs::path(savedPaths[i][2]).lexically_normal().string(),
                (root / c.written[i].first).lexically_normal().string());
      // The reported name must open the very file that was written, not a re-encoded spelling of
      // it.
      EXPECT_TRUE(fs::is_regular_file(savedPaths[i][2])) << "the name the host hears is the file's";
      EXPECT_TRUE(fs::exists(savedPaths[i][0]));
    }
    const auto failed = notifier->of(kQVHostResultFailed);
    // However many results fail, each failing case here expects exactly one failed post.
    EXPECT_EQ(failed.size(), c.fails ? 1u : 0u);
    for (const auto& f : failed) EXPECT_FALSE(f.at(2).empty()) << "a reason";
    // Failed posts carry only source and target, with their reason in the third entry of `of()`.
    for (const auto& f : notifier->pathsOf(kQVHostResultFailed)) EXPECT_EQ(f.size(), 2u) << "source and target";
    // The failure ending comes before the OK ending, and OK is posted exactly once in both
    // outcomes.
    EXPECT_EQ(notifier->endings(), (c.fails ? std::vector<std::string>{kQVHostTerminationFailed, kQVHostTerminationOK}
                                            : std::vector<std::string>{kQVHostTerminationOK}));
    EXPECT_EQ(manager.runState(),
              c.fails ? QVSPluginModeManager::RunState::Failed : QVSPluginModeManager::RunState::Applied);
    EXPECT_EQ(alerts->reasons.size(), c.fails ? 1u : 0u);
    // The quit is scheduled one second after the end, so this second makes it fire.
    advance(1.0);
    ASSERT_EQ(terminator->statuses.size(), quits + 1);
    EXPECT_EQ(terminator->statuses.back(), c.fails ? 1 : 0);
    // Full owner permissions are restored so the temporary folder can later be removed; read-only
    // files need only a writable parent for that.
    for (const auto& [relative, kind] : c.files)
      if (kind == "read-only folder") fs::permissions(root / relative, fs::perms::owner_all);
  }
}

// What the host hears when a run ends, in order: the per-result posts, then the failure when an
// image has no result or the cancel, and "app_termination_ok" last of all, exactly once, whatever
// the outcome (the host's word that the program ends); the exit status tells the outcome.
TEST_F(QVPluginControllerTest, EndMessageSequencesTable) {
  const std::string saved = kQVHostResultSaved, failed = kQVHostResultFailed, ok = kQVHostTerminationOK,
                    failure = kQVHostTerminationFailed, cancel = kQVHostTerminationCancel;
  // Every photo is written in place through a pair naming it twice, so each result is named by the
  // host and may replace its source.
  struct Case {
    const char* name;
    // Each photo handed over to be written in place: "a" processed, "-a" not processed, "!a"
    // processed but read-only.
    std::vector<std::string> photos;
    bool cancelled;
    std::vector<std::string> expected;
    int status;
  } cases[] = {
      {"one written", {"a"}, false, {saved, ok}, 0},
      {"three written", {"a", "b", "c"}, false, {saved, saved, saved, ok}, 0},
      {"the one photo not processed", {"-a"}, false, {failed, failure, ok}, 1},
      {"one of three not processed", {"a", "-b", "c"}, false, {saved, saved, failed, failure, ok}, 1},
      {"the one photo read-only", {"!a"}, false, {failed, failure, ok}, 1},
      {"one of two read-only", {"!a", "b"}, false, {saved, failed, failure, ok}, 1},
      {"cancelled before any result", {"a", "b"}, true, {cancel, ok}, 0},
      {"no photos", {}, false, {ok}, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = dir / ("end" + std::to_string(n++));
    fs::create_directories(root);
    std::vector<std::string> arguments = {"-QVPluginMode"};
    std::vector<std::pair<std::string, bool>> sources;  // path, processed
    for (const auto& photo : c.photos) {
      // The comparison yields a bool that becomes 0 or 1, dropping a leading marker: `-b` becomes
      // `b.jpg` and `a` stays `a.jpg`.
      const std::string path = (root / (photo.substr(photo[0] == '-' || photo[0] == '!') + ".jpg")).string();
      writeImageFile(path, kUTTypeJPEG);
      if (photo[0] == '!')
        fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      arguments.insert(arguments.end(), {"-QVSavePair", path, path});
      // Only `-` marks an unprocessed photo. A `!` photo is processed, and its failure comes from
      // writing over a read-only file.
      sources.emplace_back(path, photo[0] != '-');
    }
    notifier->clear();
    const size_t quits = terminator->statuses.size();
    start(arguments);
    // With no sources, `exportImages()` refuses to start, as a later test shows, so the apply
    // command `exportWithType(0)` ends the run instead.
    if (sources.empty()) {
      controller->exportWithType(0);
    } else {
      ASSERT_TRUE(controller->exportImages());
    }
    // The cancel comes before any completion, so the later completions produce no posts. The
    // expected sequence is cancel then OK, with status 0.
    if (c.cancelled) controller->cancelPlugin();
    for (const auto& [path, processed] : sources) facade->complete(path, processed);
    advance(0);
    // `posted` holds every post in order, per-result ones included, not just the endings.
    EXPECT_EQ(notifier->posted, c.expected);
    advance(1.0);
    // Exactly one quit follows, whatever the outcome, and its status tells the outcome.
    ASSERT_EQ(terminator->statuses.size(), quits + 1) << "the program ends once";
    EXPECT_EQ(terminator->statuses.back(), c.status);
  }
}

// Only a file the host named is replaced; every other write takes its name exclusively.
TEST_F(QVPluginControllerTest, OnlyNamedTargetsAreWrittenOverTheRestTakeTheirNamesExclusively) {
  // Both pairs target `same.jpg`, so the plan must give one of them another name.
  const std::string a = file("a.jpg"), b = file("b.jpg");
  start(
      {"-QVSavePair", a, (dir / "same.jpg").string(), "-QVSavePair", b, (dir / "same.jpg").string(), "-QVPluginMode"});
  // The first claimant keeps the named target and may replace it. The second gets the next free
  // name, `same_2.jpg`, with a note explaining the rename.
  const auto plan = controller->planDestinations(controller->paths());
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_TRUE(plan[0].replace);
  EXPECT_FALSE(plan[1].replace);
  EXPECT_EQ(plan[1].path, (dir / "same_2.jpg").string());
  EXPECT_FALSE(plan[1].note.empty());
  // A name taken between the plan and the write: the next free one, never over it.
  controller->exportImages();
  // The hook runs before each write. It creates `same_2.jpg` as a PNG just once, if absent, so
  // that name is taken between planning and writing.
  writer->beforeWrite = [this](const std::string& path) {
    if (path == (dir / "same_2.jpg").string() && !fs::exists(path)) writeImageFile(path, kUTTypePNG);
  };
  facade->complete(a);
  facade->complete(b);
  advance(0);
  // The exclusive write gives up on the taken name and leaves the PNG alone, moving on to
  // `same_3.jpg`.
  EXPECT_EQ(fileType(dir / "same_2.jpg"), kUTTypePNG) << "left as it was";
  EXPECT_EQ(fileType(dir / "same_3.jpg"), kUTTypeJPEG);
  // There is one entry per write attempt: the named target replaced, the refused exclusive attempt
  // on `same_2`, then `same_3`.
  EXPECT_EQ(writer->replaced, (std::vector<bool>{true, false, false}));
}

// The host's image unreadable and without an extension, handed over alone: a TIFF in its place.
TEST_F(QVPluginControllerTest, AnUnreadableHostImageWithoutExtensionIsWrittenAsTIFF) {
  const std::string host = (dir / "host").string();
  // This is a text file with no extension, so no type can be read from it. By the output-type
  // rules that means TIFF.
  std::ofstream(host) << "not an image";
  start({"-QVImagePath", host, "-QVPluginMode"});
  ASSERT_TRUE(controller->exportImages());
  facade->complete(host);
  advance(0);
  EXPECT_EQ(fileType(host), kUTTypeTIFF);
}

// Progress reports `started`, then `0/n` when the run begins, then one count per completed image.
// For example, for two images: `started`, `0/2`, `1/2`, `2/2`.
TEST_F(QVPluginControllerTest, ProgressSequencesForOneTwoAndThreeImages) {
  const std::vector<std::vector<std::string>> expected = {
      {"started", "0/1", "1/1"},
      {"started", "0/2", "1/2", "2/2"},
      {"started", "0/3", "1/3", "2/3", "3/3"},
  };
  for (size_t n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    std::vector<std::string> arguments = {"-QVPluginMode"};
    std::vector<std::string> sources;
    for (size_t i = 0; i < n; ++i) {
      sources.push_back(file("p" + std::to_string(n) + std::to_string(i) + ".jpg"));
      arguments.insert(arguments.end(), {"-QVSavePair", sources.back(), sources.back() + ".out.jpg"});
    }
    start(arguments);
    updater->calls.clear();
    notifier->clear();
    writer->written.clear();
    ASSERT_TRUE(controller->exportImages());
    // All `n` requests are pending before any completes, so the images are processed side by side
    // rather than one after another.
    EXPECT_EQ(facade->pending.size(), n) << "every image is asked at once";
    for (size_t i = 0; i < n; ++i) {
      EXPECT_TRUE(notifier->posted.empty()) << "nothing ends before the last image";
      // Nothing is written until every image has answered; the writes all happen after the last
      // completion.
      EXPECT_TRUE(writer->written.empty());
      facade->complete(sources[i]);
      advance(0);
    }
    EXPECT_EQ(updater->calls, expected[n - 1]);
    EXPECT_EQ(writer->written.size(), n);
    EXPECT_EQ(notifier->endings(), std::vector<std::string>{kQVHostTerminationOK});
    EXPECT_EQ(notifier->of(kQVHostResultSaved).size(), n);
  }
}

// Completions arrive out of order and the middle one fails. The two successes are still written,
// the failure names `b.jpg` with a reason, and the quit comes 1.0 s after the end with status 1.
TEST_F(QVPluginControllerTest, ThreeImagesOneFailingGiveTwoFilesAFailureToTheHostAndAQuitOneSecondLater) {
  std::vector<std::string> sources = {file("a.jpg"), file("b.jpg"), file("c.jpg")};
  std::vector<std::string> arguments = {"-QVLightroomPluginOwner", "-QVPluginMode"};
  for (const auto& s : sources) arguments.insert(arguments.end(), {"-QVSavePair", s, s + ".result.jpg"});
  start(arguments);
  ASSERT_TRUE(controller->exportImages());
  EXPECT_TRUE(facade->exporting);
  facade->complete(sources[1], false);
  facade->complete(sources[0]);
  facade->complete(sources[2]);
  advance(0);
  // This is the clock time at which the run ended, the reference for the one-second quit delay.
  const double last = qv::MainExecutor::shared().now();
  EXPECT_TRUE(fs::exists(sources[0] + ".result.jpg"));
  EXPECT_FALSE(fs::exists(sources[1] + ".result.jpg"));
  EXPECT_TRUE(fs::exists(sources[2] + ".result.jpg"));
  EXPECT_EQ(controller->exportedPaths().size(), 2u);
  // The image without a result is a failure: the host hears it with its reason, then that the
  // program ends.
  EXPECT_EQ(notifier->endings(), (std::vector<std::string>{kQVHostTerminationFailed, kQVHostTerminationOK}));
  const auto failed = notifier->of(kQVHostResultFailed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0][0], sources[1]);
  EXPECT_EQ(failed[0][1], sources[1] + ".result.jpg");
  EXPECT_NE(failed[0][2].find("could not be read or processed"), std::string::npos);
  EXPECT_EQ(notifier->of(kQVHostResultSaved).size(), 2u);
  EXPECT_EQ(manager.runState(), QVSPluginModeManager::RunState::Failed);
  ASSERT_EQ(alerts->reasons.size(), 1u);
  EXPECT_NE(alerts->reasons[0].find("b.jpg"), std::string::npos);
  EXPECT_FALSE(facade->exporting);
  // There is one track call for the whole run of three images with type 0, and one `saved` call
  // per written result.
  EXPECT_EQ(std::count(facade->calls.begin(), facade->calls.end(), "track 3 type 0"), 1);
  EXPECT_EQ(std::count(facade->calls.begin(), facade->calls.end(), "saved"), 2);
  // At 0.99 s no quit has happened; after a further 0.02 s exactly one has, about 1.0 s after the
  // end within 0.011 s.
  advance(0.99);
  EXPECT_TRUE(terminator->times.empty());
  advance(0.02);
  ASSERT_EQ(terminator->times.size(), 1u);
  EXPECT_NEAR(terminator->times[0] - last, 1.0, 0.011);
  EXPECT_EQ(terminator->statuses, std::vector<int>{1});
}

// A completion delivered on another thread only schedules work on the main executor. The part
// count and progress change only when that executor runs.
TEST_F(QVPluginControllerTest, CompletionsHopToTheMainThreadBeforeTouchingTheCount) {
  const std::string a = file("a.jpg"), b = file("b.jpg");
  start({"-QVSavePair", a, a + ".out.jpg", "-QVSavePair", b, b + ".out.jpg", "-QVPluginMode"});
  controller->exportImages();
  // Before any answer, `processingPart()` reads 1; after one of two images it reads 2.
  EXPECT_EQ(controller->processingPart(), 1u);
  std::thread worker([&] { facade->complete(a); });
  worker.join();
  EXPECT_EQ(controller->processingPart(), 1u) << "nothing changed off the main thread";
  // Only `started` and `0/2` exist so far, because the worker's completion has not yet been
  // handled.
  EXPECT_EQ(updater->calls.size(), 2u);
  qv::MainExecutor::shared().runUntilIdle();
  EXPECT_EQ(controller->processingPart(), 2u);
  EXPECT_EQ(updater->calls.back(), "1/2");
}

// With no sources, `exportImages()` and `prepareExportPaths()` for a path not handed over both
// start nothing and post nothing. The apply command, `exportWithType(0)`, still ends the run:
// progress `0/0`, OK, Applied, and a quit with status 0 one second later.
TEST_F(QVPluginControllerTest, NoPathsEndsAtOnceButTheApplyCommandStartsNothing) {
  start({"-QVPluginMode"});
  EXPECT_FALSE(controller->exportImages());
  EXPECT_FALSE(controller->prepareExportPaths({"/elsewhere.jpg"}));
  EXPECT_TRUE(notifier->posted.empty());
  EXPECT_TRUE(facade->calls.empty());

  controller->exportWithType(0);
  EXPECT_EQ(updater->calls, (std::vector<std::string>{"started", "0/0"}));
  EXPECT_EQ(notifier->posted, std::vector<std::string>{kQVHostTerminationOK});
  EXPECT_EQ(manager.runState(), QVSPluginModeManager::RunState::Applied);
  EXPECT_FALSE(facade->exporting);
  advance(1.0);
  EXPECT_EQ(terminator->statuses, std::vector<int>{0});
}

// A target without an extension takes its own source's type: the PNG source gives a PNG and the
// JPEG source gives a JPEG.
TEST_F(QVPluginControllerTest, TargetsWithoutAnExtensionTakeTheirOwnSourcesType) {
  const std::string png = file("a.png", kUTTypePNG), jpeg = file("b.jpg", kUTTypeJPEG);
  const std::string pngOut = (dir / "a-out").string(), jpegOut = (dir / "b-out").string();
  start({"-QVSavePair", png, pngOut, "-QVSavePair", jpeg, jpegOut, "-QVPluginMode"});
  controller->exportImages();
  facade->complete(png);
  facade->complete(jpeg);
  advance(0);
  EXPECT_EQ(fileType(pngOut), kUTTypePNG);
  EXPECT_EQ(fileType(jpegOut), kUTTypeJPEG);

  // With a host image too: each result is its own source's (type and metadata).
  const std::string host = file("host.png", kUTTypePNG);
  const std::string out = (dir / "c-out").string();
  // A PNG host image does not impose its type on a pair's JPEG source.
  start({"-QVImagePath", host, "-QVSavePair", jpeg, out, "-QVPluginMode"});
  controller->exportImages();
  facade->complete(jpeg);
  advance(0);
  EXPECT_EQ(fileType(out), kUTTypeJPEG);
}

// An in-place result is written beside the original and renamed over it, so the inode changes and
// the content is the processed value of about 200.
TEST_F(QVPluginControllerTest, AWriteInPlaceReplacesTheOriginalOnlyWhenItSucceeds) {
  const std::string host = file("host.jpg");
  struct stat before {};
  ASSERT_EQ(::stat(host.c_str(), &before), 0);
  start({"-QVImagePath", host, "-QVSavePath", host, "-QVPluginMode"});
  controller->exportImages();
  facade->complete(host);
  advance(0);
  struct stat after {};
  ASSERT_EQ(::stat(host.c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "written beside it and renamed over it";
  EXPECT_NEAR(firstComponent(host), 200, 3) << "the result replaced the original";
  EXPECT_EQ(fileType(host), kUTTypeJPEG);

  // A write that fails leaves the original whole, is shown once and the run still ends.
  const std::string other = file("other.jpg");
  std::ifstream in(other, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // Writes to `other.jpg` are refused. The original must keep its exact bytes, one alert must
  // carry the writer's reason, and the host must hear a failure with that same reason.
  writer->failing = {other};
  notifier->clear();
  start({"-QVImagePath", other, "-QVSavePath", other, "-QVPluginMode"});
  controller->exportImages();
  facade->complete(other);
  advance(0);
  std::ifstream again(other, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), {}), bytes);
  EXPECT_EQ(alerts->shown, 1);
  ASSERT_EQ(alerts->reasons.size(), 1u);
  EXPECT_NE(alerts->reasons[0].find("refused by the test"), std::string::npos) << "the reason, for the user";
  EXPECT_EQ(notifier->endings(), (std::vector<std::string>{kQVHostTerminationFailed, kQVHostTerminationOK}));
  ASSERT_EQ(notifier->of(kQVHostResultFailed).size(), 1u);
  EXPECT_EQ(notifier->of(kQVHostResultFailed)[0][2], "refused by the test");
  // A refused write is not counted among the exported paths.
  EXPECT_TRUE(controller->exportedPaths().empty());
}

// The engine's result is in linear light; the host gets it display-referred, in the colour space of
// the source's profile, so a viewer that ignores profiles shows it as bright as the source.
TEST_F(QVPluginControllerTest, AResultInLinearLightIsWrittenInItsSourcesColourSpace) {
  // A 16-bit picture in linear light, every sample 0.2.
  const size_t w = 32, h = 24;
  // Six bytes per pixel hold three 16-bit samples.
  auto pixels = std::make_shared<std::vector<uint8_t>>(w * h * 6);
  for (size_t i = 0; i < w * h * 3; ++i) {
    // `0.2 * 65535 = 13107.0`; adding 0.5 and truncating gives 13107.
    const uint16_t v = uint16_t(0.2 * 65535 + 0.5);
    std::memcpy(pixels->data() + i * 2, &v, 2);
  }
  // The 16-bit image is built in the native linear profile and handed over as the engine's result.
  const auto linear = NSImage::imageWithCGImage(
      CGImageCreate(w, h, 16, 48, w * 6, CGColorSpaceCreateWithProfileType(rova::kColorProfileNative),
                    kCGImageAlphaNone | kCGBitmapByteOrder16Little, pixels));
  // Linear 0.2 is encoded with each source profile's transfer curve before being written as 8
  // bits. For sRGB, `linearToSrgb(0.2)` ≈ 0.4845, and × 255 gives about 124. For Adobe RGB, 0.2
  // raised to 256/563 is about 0.481, and × 255 gives about 123.
  struct Case {
    const char* name;
    const char* sourceSpace;
    int expected;  // the first sample written
    const char* profile;
  } cases[] = {
      {"an sRGB source", kCGColorSpaceSRGB, int(std::lround(255 * rova::linearToSrgb(0.2f))), "sRGB"},
      {"an Adobe RGB source", kCGColorSpaceAdobeRGB1998, int(std::lround(255 * std::pow(0.2, 256.0 / 563.0))),
       "Adobe RGB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path source = dir / (std::string(c.name) + ".png");
    // The source's own pixels are all 90. Only its colour space matters here, because its pixels
    // are replaced by the linear result.
    auto bytes = std::make_shared<std::vector<uint8_t>>(w * h * 3, 90);
    auto destination = CGImageDestinationCreateWithURL(source.string(), kUTTypePNG, 1);
    CGImageDestinationAddImage(destination, CGImageCreate(w, h, 8, 24, w * 3, CGColorSpaceCreateWithName(c.sourceSpace),
                                                          kCGImageAlphaNone, bytes));
    ASSERT_TRUE(CGImageDestinationFinalize(destination));
    const std::string out = (dir / (std::string(c.name) + "-out.png")).string();
    start({"-QVSavePair", source.string(), out, "-QVPluginMode"});
    controller->exportImages();
    // Instead of the facade's default result, the linear image above is returned for this source.
    facade->completeWith(source.string(), linear);
    advance(0);
    // A tolerance of one step allows for rounding in the conversion.
    EXPECT_NEAR(firstComponent(out), c.expected, 1);
    auto space = CGImageSourceCopyColorSpace(CGImageSourceCreateWithURL(out));
    ASSERT_TRUE(space);
    // The written file carries the source's profile, found by name in the colour space read back.
    EXPECT_NE(space->name.find(c.profile), std::string::npos) << space->name;
  }
}

TEST_F(QVPluginControllerTest, StrengthZeroWritesTheSourceThroughTheApplicationsBlend) {
  // The fake facade delegates blending to the application's own facade, so each image's stored
  // amount takes effect.
  facade->blender = QVPluginController::makeAppFacade();
  const std::string zero = file("zero.jpg"), full = file("full.jpg");
  // An amount of 0 for `zero.jpg` and 1 for `full.jpg` are stored before the run reads them.
  QVApp::imageSettingsManager()->updateAmount(0.0, zero);
  QVApp::imageSettingsManager()->updateAmount(1.0, full);
  start({"-QVSavePair", zero, zero + ".out.png", "-QVSavePair", full, full + ".out.png", "-QVPluginMode"});
  controller->exportImages();
  facade->complete(zero);
  facade->complete(full);
  advance(0);
  // With amount 0 the result equals the unprocessed source (40); with amount 1 it is the processed
  // value (200).
  EXPECT_EQ(firstComponent(zero + ".out.png"), 40) << "the unprocessed source";
  EXPECT_EQ(firstComponent(full + ".out.png"), 200) << "the processed image";
}

// A cancel in plug-in mode posts cancel then OK at once and sets Cancelled. It asks the facade to
// cancel and clean, and quits 0.3 s later; the will-terminate notification fires only at that
// quit.
TEST_F(QVPluginControllerTest, ACancelInPluginModePostsCancelThenOkAndQuitsAfterAThirdOfASecond) {
  int willTerminate = 0;
  // The observer counts will-terminate notifications. Its token is held in a local for the whole
  // test.
  auto token = qv::NotificationCenter::defaultCenter().addObserver(kQVApplicationWillTerminateNotification, nullptr,
                                                                   [&](const qv::Notification&) { ++willTerminate; });
  const std::string a = file("a.jpg");
  start({"-QVImagePath", a, "-QVSavePath", a, "-QVPluginMode"});
  controller->exportImages();
  const double began = qv::MainExecutor::shared().now();
  controller->cancelPlugin();
  EXPECT_EQ(notifier->posted, (std::vector<std::string>{kQVHostTerminationCancel, kQVHostTerminationOK}));
  EXPECT_EQ(manager.runState(), QVSPluginModeManager::RunState::Cancelled);
  EXPECT_NE(std::find(facade->calls.begin(), facade->calls.end(), "cancel and clean"), facade->calls.end());
  // A late answer of the cancelled run writes nothing.
  facade->complete(a);
  advance(0.29);
  EXPECT_NEAR(firstComponent(a), 90, 3) << "the host's image is untouched";
  EXPECT_TRUE(terminator->times.empty());
  EXPECT_EQ(willTerminate, 0);
  advance(0.02);
  ASSERT_EQ(terminator->times.size(), 1u);
  EXPECT_NEAR(terminator->times[0] - began, 0.3, 0.011);
  EXPECT_EQ(willTerminate, 1);

  // Outside plug-in mode: nothing is posted, but the application still ends.
  notifier->clear();
  // Outside plug-in mode the cancel posts nothing, but a quit still follows after 0.3 s.
  start({"-QVImagePath", a});
  controller->cancelPlugin();
  advance(0.3);
  EXPECT_TRUE(notifier->posted.empty());
  EXPECT_EQ(terminator->times.size(), 2u);
}

// A run ended from outside (a signal, the display gone): the host hears the end once, "ok" last, and
// the status agrees with what it heard.
TEST_F(QVPluginControllerTest, AnAbruptEndTellsTheHostOnceAndAgreesOnTheStatus) {
  using State = QVSPluginModeManager::RunState;
  const std::string a = file("a.jpg");
  struct Case {
    const char* name;
    bool pluginMode;
    State before;
    int signal;  // 0: the display went away
    std::vector<std::string> posted;
    State after;
    int status;
  } cases[] = {
      {"SIGTERM during the export", true, State::Running, SIGTERM,
       {kQVHostTerminationCancel, kQVHostTerminationOK}, State::Cancelled, 128 + SIGTERM},
      {"SIGHUP during the export", true, State::Running, SIGHUP,
       {kQVHostTerminationCancel, kQVHostTerminationOK}, State::Cancelled, 128 + SIGHUP},
      {"display lost during the export", true, State::Running, 0,
       {kQVHostTerminationFailed, kQVHostTerminationOK}, State::Failed, 1},
      {"display lost after the results", true, State::Applied, 0, {}, State::Applied, 0},
      {"SIGINT after the results", true, State::Applied, SIGINT, {}, State::Applied, 0},
      {"display lost after a failure", true, State::Failed, 0, {}, State::Failed, 1},
      {"SIGTERM after a cancel", true, State::Cancelled, SIGTERM, {}, State::Cancelled, 0},
      {"SIGTERM outside plug-in mode", false, State::Running, SIGTERM, {}, State::Running, 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    notifier->clear();
    if (c.pluginMode)
      start({"-QVImagePath", a, "-QVSavePath", a, "-QVPluginMode"});
    else
      start({"-QVImagePath", a});
    // These calls move the manager to the state the run had reached before the abrupt end.
    if (c.before == State::Applied) manager.applyPluginMode();
    if (c.before == State::Failed) manager.failPluginMode("earlier");
    if (c.before == State::Cancelled) manager.cancelPluginMode();
    EXPECT_EQ(QVPluginController::endAbruptly(*notifier, manager, c.signal, "the display went away"), c.status);
    EXPECT_EQ(notifier->posted, c.posted);
    EXPECT_EQ(manager.runState(), c.after);
    // The reason passed in is the single entry of the failure post.
    if (c.signal == 0 && !c.posted.empty())
      EXPECT_EQ(notifier->of(kQVHostTerminationFailed), (std::vector<std::vector<std::string>>{{"the display went away"}}));
    // The window closed afterwards (the program quitting) cancels nothing more.
    notifier->clear();
    // After the abrupt end, closing the window again posts nothing, so the host hears the end only
    // once.
    controller->cancelPlugin();
    EXPECT_TRUE(notifier->posted.empty());
  }
}

// The user's cancel, `cancelProcessing()`, drops the run: a late completion writes nothing, and no
// post or quit follows even 2 s later. A later `exportImages()` starts a new run that writes
// normally.
TEST_F(QVPluginControllerTest, TheUsersCancelDropsTheRunAndAnotherExportStartsAfresh) {
  const std::string a = file("a.jpg");
  start({"-QVSavePair", a, a + ".out.jpg", "-QVPluginMode"});
  controller->exportImages();
  // Unlike `cancelPlugin()`, this cancel only stops the facade's export; no host post follows and
  // no quit is scheduled.
  controller->cancelProcessing();
  EXPECT_FALSE(facade->exporting);
  facade->complete(a);
  advance(2);
  EXPECT_FALSE(fs::exists(a + ".out.jpg"));
  EXPECT_TRUE(notifier->posted.empty());
  EXPECT_TRUE(terminator->times.empty());
  controller->exportImages();
  facade->complete(a);
  advance(0);
  EXPECT_TRUE(fs::exists(a + ".out.jpg"));
}

}  // namespace
