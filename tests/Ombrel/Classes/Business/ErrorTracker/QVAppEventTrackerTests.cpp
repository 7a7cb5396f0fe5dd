/*
 * Tests for the error tracker covering the reason table, the upload and stored forms of an event,
 * the path from tracking to an upload, crash capture and the reading of crash notes. The fixture
 * builds a tracker on a fresh temporary folder, with one log per event type taken from kLogFiles.
 * A recording delegate stands in for the uploader: it either answers each upload at once or holds
 * its completion until the test calls it. A fake reachability probe decides whether an upload is
 * tried at all. Crash tests crash a forked child, then start a new tracker on the same folder and
 * wait for it to turn the child's crash notes into events.
 */
#include "Ombrel/Classes/Business/ErrorTracker/QVAppEventTracker.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <fstream>

#include "Ombrel/Classes/Business/ErrorTracker/QVCrashCapture.h"
#include "QVPlatform/PropertyList.h"
#include "common/TestSupport.h"
#include "tests/Ombrel/Classes/Common/Reachability/FakeReachabilityProbe.h"

namespace fs = std::filesystem;
using solvane::test::FakeProbeInstaller;
using solvane::test::FakeReachabilityProbe;

namespace {

// Event type to log file name, given to setupStorageBasePath; storageForType(type) later returns
// the storage for that file. Type 4 has no log here, and the reason table also gives it no reason.
const std::map<uint64_t, std::string> kLogFiles = {
    {0, "Errors.log"}, {1, "Info.log"}, {2, "ImageLoads.log"}, {3, "ImageExports.log"}};

// The facade's part: records every upload; answers at once when told how, else keeps the
// completion for the test to call.
class TrackerRecordingDelegate : public QVAppEventTrackerDelegate {
 public:
  using Completion = std::function<void(const std::optional<qv::Error>&)>;
  // The batch is recorded and the completion kept under the lock, but the completion is called
  // after the lock is released. An answer that calls uploadsSoFar(), as the concurrency test's
  // does, would otherwise lock this non-recursive mutex twice and hang.
  void eventTrackerDidTrackEventsOnline(QVAppEventTracker&, const std::vector<std::shared_ptr<QVAppEvent>>& events,
                                        Completion sendCompletion) override {
    // Copied under the lock, so the choice between answering now and keeping the completion
    // matches the upload just recorded.
    std::function<std::optional<qv::Error>(size_t)> answer;
    size_t index;
    {
      std::lock_guard lock(mutex);
      uploads.push_back(events);
      // This upload's position, which autoAnswer receives as its argument. completion(i) indexes
      // only the completions that were kept, so its numbering matches the upload numbering only
      // while no earlier upload was auto-answered.
      index = uploads.size() - 1;
      answer = autoAnswer;
      if (!answer) completions.push_back(sendCompletion);
    }
    // Notified after the lock is released, so a waiter in waitForUploads can take the lock at
    // once.
    cv.notify_all();
    if (answer) sendCompletion(answer(index));
  }
  // Gives up after ten seconds and returns false, so a missing upload fails the test instead of
  // hanging it.
  bool waitForUploads(size_t count) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return uploads.size() >= count; });
  }
  // Returns a copy, so callers can walk the batches without holding the lock while more uploads
  // arrive.
  std::vector<std::vector<std::shared_ptr<QVAppEvent>>> uploadsSoFar() {
    std::lock_guard lock(mutex);
    return uploads;
  }
  // at() throws if the i-th kept completion does not exist yet.
  Completion completion(size_t i) {
    std::lock_guard lock(mutex);
    return completions.at(i);
  }

  // When set, each upload is answered as soon as it arrives: nullopt means success and an error
  // means failure. Tests set it before the uploads it should answer, since it is read without
  // waiting.
  std::function<std::optional<qv::Error>(size_t)> autoAnswer;

 private:
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::vector<std::shared_ptr<QVAppEvent>>> uploads;
  std::vector<Completion> completions;
};

// Reads QVCodeName from each event; at() throws if an event has none.
std::vector<int64_t> codes(const std::vector<std::shared_ptr<QVAppEvent>>& events) {
  std::vector<int64_t> out;
  for (const auto& e : events) out.push_back(e->info.at("QVCodeName").asInt());
  return out;
}

class QVAppEventTrackerTest : public ::testing::Test {
 protected:
  // The version is set before any storage is set up, because a different analytics version makes
  // set-up start the logs afresh, as NewAnalyticsVersionStartsTheLogsAfresh checks.
  void SetUp() override {
    QVAppEventTracker::setAnalyticsVersion(1);
    dir = solvane::test::makeTempDir("tracker");
    tracker = std::make_shared<QVAppEventTracker>();
    tracker->setupStorageBasePath(dir.string(), kLogFiles);
    tracker->setDelegate(delegate);
  }
  // Reads through the tracker's own storage for the type, so it shows what is in that log now.
  std::vector<std::shared_ptr<QVAppEvent>> stored(uint64_t type) {
    return tracker->storageForType(type)->readAllEvents();
  }

  // Reports the network as reachable by default, so a tracked event is uploaded at once; tests set
  // the flags to 0 to block uploads.
  FakeProbeInstaller probe{std::make_shared<FakeReachabilityProbe>(kReachabilityFlagsReachable)};
  fs::path dir;
  std::shared_ptr<QVAppEventTracker> tracker;
  // Shared with the tracker through setDelegate. Tests that call setDelegate({}) leave no
  // uploader, so their records stay in the logs for reading.
  std::shared_ptr<TrackerRecordingDelegate> delegate = std::make_shared<TrackerRecordingDelegate>();
};

}  // namespace

// Type 0 names codes 1, 3, 4 and 5, and any other code, negative ones included, gets "Unknown
// Error". Type 1 has no reason for code 3. Types 2 and 3 give one fixed reason for any code, and
// an unknown type gives nullopt.
TEST(QVAppEventReasons, TableOfTypesAndCodes) {
  struct Case {
    uint64_t type;
    int64_t code;
    std::optional<std::string> reason;
  };
  const Case cases[] = {
      {0, 1, "Load image of wrong size"},
      {0, 3, "App crashed"},
      {0, 4, "Image Validation Failed"},
      {0, 5, "App crashed before launch"},
      {0, 2, "Unknown Error"},
      {0, -7, "Unknown Error"},
      {1, 1, "App was launched"},
      {1, 2, "Sample Image Button Clicked"},
      {1, 3, std::nullopt},
      {2, 42, "Image Load"},
      {3, 0, "Image Export"},
      {4, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.code));
    EXPECT_EQ(QVAppEventTracker::reasonFromEventType(c.type, c.code), c.reason);
  }
}

TEST(QVAppEventForms, UploadFormPerType) {
  QVAppEvent error;
  error.type = 0;
  error.info = {{"QVCodeName", 4}, {"QVReasonName", "Image Validation Failed"}};
  error.appVersion = "2.0";
  error.OSVersion = "12";
  error.locationType = 2;
  error.sessionID = "abc";
  error.callStack.emplace();
  for (int i = 0; i < 25; ++i) error.callStack->push_back("frame " + std::to_string(i));
  const qv::Dictionary form = error.serializeDic();
  // Of the 25 frames only the first 10 are sent, joined by newlines with no newline at the end.
  EXPECT_EQ(form.at("callstack").asString(),
            "frame 0\nframe 1\nframe 2\nframe 3\nframe 4\nframe 5\nframe 6\nframe 7\nframe 8\nframe 9");
  // The whole form: the session ID goes under "num_start_app" and the reason text under "type",
  // and nothing else is added.
  EXPECT_EQ(qv::Value(form), qv::Value(qv::Dictionary{{"app_v", "2.0"},
                                                      {"os_v", "12"},
                                                      {"location", 2},
                                                      {"num_start_app", "abc"},
                                                      {"code", 4},
                                                      {"type", "Image Validation Failed"},
                                                      {"callstack", form.at("callstack")}}));
  // A missing stack and an empty one both leave out the "callstack" key.
  error.callStack.reset();
  EXPECT_FALSE(error.serializeDic().count("callstack"));
  error.callStack.emplace();
  EXPECT_FALSE(error.serializeDic().count("callstack"));

  QVAppEvent load;
  load.type = 2;
  load.info = {{"QVImageExtensionKey", "jpg"},
               {"QVImageSizeKey", "6000x4000"},
               {"QVCountKey", 3},
               {"QVImageCountKey", 7},
               {"QVImageExportTypeKey", 1}};
  const qv::Dictionary loadForm = load.serializeDic();
  EXPECT_EQ(loadForm.at("ext_img").asString(), "jpg");
  EXPECT_EQ(loadForm.at("res_img").asString(), "6000x4000");
  EXPECT_EQ(loadForm.at("num").asInt(), 3);
  EXPECT_EQ(loadForm.at("count_img").asInt(), 7);
  // export_type is sent only for type 3 and count_img only for type 2, although both events carry
  // both keys in info.
  EXPECT_FALSE(loadForm.count("export_type")) << "exports only";
  EXPECT_FALSE(loadForm.count("code"));

  QVAppEvent exported = load;
  exported.type = 3;
  exported.info["QVImageSliderValueKey"] = 0.75;
  const qv::Dictionary exportForm = exported.serializeDic();
  EXPECT_EQ(exportForm.at("export_type").asInt(), 1);
  EXPECT_EQ(exportForm.at("per_slider").asDouble(), 0.75);
  EXPECT_FALSE(exportForm.count("count_img")) << "loads only";
}

TEST(QVAppEventForms, StoredFormIsABinaryPropertyListWithTheFieldsAtTopLevel) {
  QVAppEvent event;
  event.type = 1;
  event.info = {{"QVCodeName", 1}};
  event.appVersion = "2.0";
  event.sessionID = "s";
  const qv::Bytes data = event.archivedData();
  ASSERT_GE(data.size(), 8u);
  // The stored form begins with the binary property list magic, so it can be read back with
  // qv::PropertyList::read.
  EXPECT_EQ(std::string(data.begin(), data.begin() + 8), "bplist00");
  qv::Error error;
  const qv::Value archive = qv::PropertyList::read(data, &error);
  EXPECT_EQ(archive["QVTypeKey"].asInt(), 1);
  EXPECT_EQ(archive["QVInfoKey"]["QVCodeName"].asInt(), 1);
  EXPECT_FALSE(archive.contains("QVCallstackKey")) << "only with a call stack";
  for (const char* key : {"QVAppVersionKey", "QVOSVersionKey", "QVAppLocationTypeKey", "QVAppSessionIDKey"}) {
    EXPECT_TRUE(archive.contains(key)) << key;
  }
  // Bytes that are not a property list, and empty bytes, give no event at all.
  EXPECT_EQ(QVAppEvent::initWithData(qv::Bytes{1, 2, 3}), nullptr);
  EXPECT_EQ(QVAppEvent::initWithData({}), nullptr);
}

TEST_F(QVAppEventTrackerTest, TrackedEventsCarryReasonCallStackAndTheRunsEnvironment) {
  // The provider replaces the system environment for these events; it is reset afterwards so later
  // tests see the default again.
  QVAppEventEnvironment::setEnvironmentProvider([] { return QVAppEventEnvironment{"2.1", "12", 1, "feed"}; });
  tracker->setDelegate({});
  tracker->trackEvent(0, 4);
  tracker->trackEvent(1, 2);
  // Each info dictionary becomes its own record, saved in the order given.
  tracker->trackEventsOfType(2, {{{"QVCountKey", 1}}, {{"QVCountKey", 2}}});
  QVAppEventEnvironment::setEnvironmentProvider(nullptr);

  const auto errors = stored(0);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0]->info.at("QVReasonName").asString(), "Image Validation Failed");
  ASSERT_TRUE(errors[0]->callStack);
  EXPECT_FALSE(errors[0]->callStack->empty());
  EXPECT_EQ(errors[0]->appVersion, "2.1");
  EXPECT_EQ(errors[0]->locationType, 1u);
  EXPECT_EQ(errors[0]->sessionID, "feed");
  const auto infos = stored(1);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0]->info.at("QVReasonName").asString(), "Sample Image Button Clicked");
  EXPECT_FALSE(infos[0]->callStack);
  const auto loads = stored(2);
  ASSERT_EQ(loads.size(), 2u);
  EXPECT_EQ(loads[1]->info.at("QVCountKey").asInt(), 2);
}

TEST_F(QVAppEventTrackerTest, DefaultSessionIsLowerCaseHexWithoutHyphens) {
  const std::string session = QVAppEventEnvironment::systemDefault().sessionID;
  // 32 lowercase hex digits, which is a UUID with its hyphens removed and its letters lowered.
  EXPECT_EQ(session.size(), 32u);
  EXPECT_EQ(session.find_first_not_of("0123456789abcdef"), std::string::npos) << session;
}

TEST_F(QVAppEventTrackerTest, LaunchIsTrackedOnceAndSetsTheCrashCode) {
  tracker->setDelegate({});
  // Before launch a crash counts as code 5 ("App crashed before launch"); after launch it counts
  // as code 3.
  EXPECT_EQ(tracker->crashTypeForCurrentLaunchStatus(), 5);
  tracker->setAppLaunched(true);
  // A second launch without a reset adds no second "App was launched" record.
  tracker->setAppLaunched(true);
  EXPECT_EQ(tracker->crashTypeForCurrentLaunchStatus(), 3);
  const auto infos = stored(1);
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0]->info.at("QVReasonName").asString(), "App was launched");
  tracker->setAppLaunched(false);
  tracker->setAppLaunched(true);
  EXPECT_EQ(stored(1).size(), 2u) << "a new launch after a reset is a new event";
}

TEST_F(QVAppEventTrackerTest, FailedUploadKeepsTheLogAndTheNextAttemptSendsOldAndNew) {
  tracker->trackEvent(0, 1);
  ASSERT_EQ(delegate->uploadsSoFar().size(), 1u);
  // A failed completion removes nothing, so the next tracked event sends the whole log, 1 then 4,
  // in one upload.
  delegate->completion(0)(qv::Error("QVNetworkErrorDomain", 404, "Server error, status code = 500"));
  EXPECT_EQ(stored(0).size(), 1u);
  tracker->trackEvent(0, 4);
  const auto uploads = delegate->uploadsSoFar();
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(codes(uploads[1]), (std::vector<int64_t>{1, 4}));
}

TEST_F(QVAppEventTrackerTest, SuccessfulUploadEmptiesTheLogButKeepsRecordsSavedMeanwhile) {
  tracker->trackEvent(0, 1);
  // Only one upload per log runs at a time. On success, only the records that upload carried are
  // removed, so 3 stays.
  tracker->trackEvent(0, 3);  // saved while the first upload runs: no second upload starts
  ASSERT_EQ(delegate->uploadsSoFar().size(), 1u);
  EXPECT_EQ(codes(delegate->uploadsSoFar()[0]), (std::vector<int64_t>{1}));
  delegate->completion(0)(std::nullopt);
  EXPECT_EQ(codes(stored(0)), (std::vector<int64_t>{3}));
  delegate->completion(0)(std::nullopt);  // a second call of the same completion changes nothing
  EXPECT_EQ(codes(stored(0)), (std::vector<int64_t>{3}));
  // Nothing starts a new upload by itself after the first succeeds; this call sends the record
  // that was left.
  tracker->trySendStorage();
  ASSERT_EQ(delegate->uploadsSoFar().size(), 2u);
  delegate->completion(1)(std::nullopt);
  EXPECT_TRUE(stored(0).empty());
}

TEST_F(QVAppEventTrackerTest, RecordsWaitForADelegateAndForTheNetwork) {
  tracker->setDelegate({});
  tracker->trackEvent(2, 0);
  EXPECT_EQ(stored(2).size(), 1u);
  tracker->setDelegate(delegate);
  // With flags 0 the tracker saves the record and makes no attempt to upload it.
  probe.probe().set(0);
  tracker->trackEvent(2, 0);
  EXPECT_TRUE(delegate->uploadsSoFar().empty()) << "unreachable: no attempt";

  delegate->autoAnswer = [](size_t) { return std::nullopt; };
  tracker->setupReachabilityObserver();
  // The change reaches the tracker on the monitor's queue, so the upload comes on another thread;
  // hence waitForUploads rather than a direct check.
  probe.probe().set(kReachabilityFlagsReachable);  // the monitor's reachable block tries every log
  ASSERT_TRUE(delegate->waitForUploads(1));
  // An empty block run synchronously on the serial queue returns only after the blocks queued
  // before it, so the success's removal has finished before the log is read.
  tracker->reachability()->reachabilitySerialQueue()->sync([] {});
  EXPECT_EQ(delegate->uploadsSoFar()[0].size(), 2u);
  EXPECT_TRUE(stored(2).empty());
  // Stops the monitor so it does not keep calling the tracker after the test ends.
  tracker->reachability()->stopNotifier();
}

TEST_F(QVAppEventTrackerTest, StartTrackingInstallsTheCaptureAndTriesEveryLog) {
  probe.probe().set(0);
  tracker->trackEvent(2, 0);
  tracker->trackEvent(3, 0);
  EXPECT_TRUE(delegate->uploadsSoFar().empty());
  // The probe now reports reachable, but nothing observes it yet, so no upload starts until
  // startTracking.
  probe.probe().set(kReachabilityFlagsReachable);  // nobody observes yet
  delegate->autoAnswer = [](size_t) { return std::nullopt; };
  tracker->startTracking();
  EXPECT_TRUE(QVCrashCapture::isInstalled());
  EXPECT_EQ(delegate->uploadsSoFar().size(), 2u) << "one upload per log with records";
  EXPECT_TRUE(stored(2).empty());
  EXPECT_TRUE(stored(3).empty());
  // Removes the capture so handlers installed here do not stay in force for later tests.
  tracker->unsubscribeForUncaughtExceptions();
  EXPECT_FALSE(QVCrashCapture::isInstalled());
  tracker->reachability()->stopNotifier();
}

TEST_F(QVAppEventTrackerTest, NewAnalyticsVersionStartsTheLogsAfresh) {
  tracker->setDelegate({});
  tracker->trackEvent(3, 0);
  auto again = std::make_shared<QVAppEventTracker>();
  again->setupStorageBasePath(dir.string(), kLogFiles);
  EXPECT_EQ(again->storageForType(3)->readAllEvents().size(), 1u) << "same version: kept";
  // Expected: after version 0 is set, the next set-up finds the logs stale and empties them, and
  // analyticsVersion() reads 1 afterwards.
  QVAppEventTracker::setAnalyticsVersion(0);
  auto upgraded = std::make_shared<QVAppEventTracker>();
  upgraded->setupStorageBasePath(dir.string(), kLogFiles);
  EXPECT_TRUE(upgraded->storageForType(3)->readAllEvents().empty());
  EXPECT_EQ(QVAppEventTracker::analyticsVersion(), 1);
}

// ---- Crashes ----------------------------------------------------------------------------------

namespace {

// Runs `crash` in a child process with the crash capture installed; returns how it ended.
int crashInChild(QVAppEventTracker& tracker, const std::function<void()>& crash) {
  // Only the child installs the capture, so the test process keeps its own handlers. A crash there
  // ends only the child.
  const pid_t child = fork();
  if (child == 0) {
    // A core limit of 0 stops the crash from writing a core file.
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    tracker.subscribeForUncaughtExceptions();
    crash();
    // Reached only if the crash returned. _exit skips exit handlers and test teardown in the
    // child, and 99 shows up as a normal exit, not a signal.
    _exit(99);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return status;
}

}  // namespace

TEST_F(QVAppEventTrackerTest, FatalSignalLeavesOneCrashEventAndDiesByTheSameSignal) {
  tracker->setDelegate({});
  // Launched first, so the crash is recorded with code 3 rather than 5.
  tracker->setAppLaunched(true);
  const int status = crashInChild(*tracker, [] { raise(SIGSEGV); });
  // The handler records its note and the child still dies by the same signal, so the parent sees a
  // normal crash.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);

  auto nextRun = std::make_shared<QVAppEventTracker>();
  nextRun->setupStorageBasePath(dir.string(), kLogFiles);
  // The notes are read at start-up without making it wait, so the test waits for them before
  // reading the log.
  nextRun->waitForCrashNotes();
  const auto crashes = nextRun->storageForType(0)->readAllEvents();
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0]->type, 0u);
  EXPECT_EQ(crashes[0]->info.at("QVCodeName").asInt(), 3);
  EXPECT_EQ(crashes[0]->info.at("QVReasonName").asString(), "Kernel Crash: Segmentation fault, Signal: SEGV");
  ASSERT_TRUE(crashes[0]->callStack);
  EXPECT_FALSE(crashes[0]->callStack->empty());
  // The forked child shares this process's environment, so the note carries the current session.
  EXPECT_EQ(crashes[0]->sessionID, QVAppEventEnvironment::current().sessionID) << "the crashed run's session";

  auto thirdRun = std::make_shared<QVAppEventTracker>();
  thirdRun->setupStorageBasePath(dir.string(), kLogFiles);
  thirdRun->waitForCrashNotes();
  // The first run used up the note, so a third start adds no second event.
  EXPECT_EQ(thirdRun->storageForType(0)->readAllEvents().size(), 1u) << "a note becomes an event once";
}

TEST_F(QVAppEventTrackerTest, UncaughtExceptionLeavesOneCrashEventAndAborts) {
  tracker->setDelegate({});
  // An exception leaving a thread ends the process through std::terminate, which aborts; no launch
  // was set, hence code 5.
  const int status =
      crashInChild(*tracker, [] { std::thread([] { throw std::runtime_error("Disk on fire"); }).join(); });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  EXPECT_EQ(WTERMSIG(status), SIGABRT);

  auto nextRun = std::make_shared<QVAppEventTracker>();
  nextRun->setupStorageBasePath(dir.string(), kLogFiles);
  nextRun->waitForCrashNotes();
  const auto crashes = nextRun->storageForType(0)->readAllEvents();
  ASSERT_EQ(crashes.size(), 1u);
  EXPECT_EQ(crashes[0]->info.at("QVCodeName").asInt(), 5);
  EXPECT_EQ(crashes[0]->info.at("QVReasonName").asString(), "Exception Crash: Disk on fire");
}

// Many notes (a crash loop) become events at start-up in one pass, only the newest of them, and
// the start-up does not wait for them.
TEST_F(QVAppEventTrackerTest, ManyCrashNotesKeepOnlyTheNewest) {
  const size_t count = 5000;
  // Waits first, so the fixture's own read of the notes cannot run while this test writes the
  // file.
  tracker->waitForCrashNotes();  // the fixture's own set-up is done with the notes file
  {
    std::ofstream notes(dir / kQVCrashNotesFileName);
    for (size_t i = 0; i < count; ++i)
      notes << "QVCrashNote\ncode 3\nreason crash " << i << "\napp 1\nos x\nlocation 0\nsession s\nstack\nframe\nend\n";
  }
  auto nextRun = std::make_shared<QVAppEventTracker>();
  nextRun->setupStorageBasePath(dir.string(), kLogFiles);
  nextRun->waitForCrashNotes();
  const auto crashes = nextRun->storageForType(0)->readAllEvents();
  ASSERT_EQ(crashes.size(), QVCrashCapture::kMaximumCrashNotes);
  // Only the newest are kept, in order. With a limit of N, the first kept note is "crash 5000-N"
  // and the last is "crash 4999".
  EXPECT_EQ(crashes.front()->info.at("QVReasonName").asString(),
            "crash " + std::to_string(count - QVCrashCapture::kMaximumCrashNotes));
  EXPECT_EQ(crashes.back()->info.at("QVReasonName").asString(), "crash " + std::to_string(count - 1));
  EXPECT_FALSE(fs::exists(dir / kQVCrashNotesFileName)) << "read once, then gone";
}

TEST(QVCrashCaptureSignals, ReasonsUseTheSystemsDescriptionAndShortName) {
  // The handled signals, in this order; the reason joins the system's description of the signal
  // with its short name.
  EXPECT_EQ(QVCrashCapture::signals(), (std::vector<int>{SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS}));
  EXPECT_EQ(QVCrashCapture::signalReason(SIGABRT), "Kernel Crash: Aborted, Signal: ABRT");
  EXPECT_EQ(QVCrashCapture::signalReason(SIGBUS), "Kernel Crash: Bus error, Signal: BUS");
}

// ---- Concurrency ------------------------------------------------------------------------------

// Several threads track events while uploads succeed and fail: every record is delivered by
// exactly one successful upload or is still in the log.
TEST_F(QVAppEventTrackerTest, ConcurrentTrackingLosesAndDuplicatesNothing) {
  std::mutex mutex;
  std::multiset<int64_t> delivered;
  // Every third upload (index 0, 3, 6, ...) fails and leaves its records in the log. Each other
  // upload adds its codes to delivered before reporting success.
  delegate->autoAnswer = [&](size_t index) -> std::optional<qv::Error> {
    if (index % 3 == 0) return qv::Error("QVNetworkErrorDomain", 404, "down");
    const auto uploads = delegate->uploadsSoFar();
    std::lock_guard lock(mutex);
    for (int64_t code : codes(uploads[index])) delivered.insert(code);
    return std::nullopt;
  };
  // Code t*1000+i is unique for each record (4 threads, 40 each, so 160 codes), so any duplicate
  // is a record sent twice.
  constexpr int kThreads = 4, kPerThread = 40;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        tracker->trackEvent(0, {{"QVCodeName", t * 1000 + i}}, std::nullopt);
        // Extra send attempts race with the uploads that tracking itself starts.
        if (i % 7 == 0) tracker->trySendStorage();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::multiset<int64_t> all = delivered;
  for (int64_t code : codes(stored(0))) all.insert(code);
  // Delivered plus still stored must be exactly the 160 tracked records, so none was lost.
  EXPECT_EQ(all.size(), size_t(kThreads * kPerThread));
  EXPECT_EQ(std::set<int64_t>(all.begin(), all.end()).size(), all.size()) << "no record twice";
}

// The notes file is one of the program's own: whatever else is at its name is never waited on (a
// FIFO held the quit, which waits for the notes' reader), never read through (a link to /dev/zero
// or to another file), and a file grown past any run's notes is read only at its end.
TEST_F(QVAppEventTrackerTest, CrashNotesOfEveryKindAreReadBoundedOrLeftAlone) {
  using solvane::test::Put;
  tracker->waitForCrashNotes();
  const std::string note = "QVCrashNote\ncode 3\nreason last crash\napp 1\nos x\nlocation 0\nsession s\nstack\nend\n";
  struct Case {
    Put put;
    size_t events;
  };
  // Only a regular file is read. Every other kind at the notes' name must give no events and must
  // leave the victim's contents alone.
  for (const Case& c : {Case{Put::Fifo, 0}, Case{Put::LinkToZero, 0}, Case{Put::LinkToFile, 0},
                        Case{Put::DanglingLink, 0}, Case{Put::Folder, 0}, Case{Put::File, 1}}) {
    // A separate folder per case, so no case sees another's notes or victim.
    const fs::path run = solvane::test::makeTempDir("notes");
    const fs::path notes = run / kQVCrashNotesFileName, victim = run / "victim";
    solvane::test::place(c.put, notes, victim);
    if (c.put == Put::File) {
      // Many megabytes of an old crash loop, the newest note last.
      std::ofstream out(notes, std::ios::binary | std::ios::trunc);
      const std::string old(1000, 'x');
      // About 5 MB of old notes before the newest, so a reader that stays bounded still reaches
      // the end and keeps "last crash" as its final event.
      for (int i = 0; i < 5000; ++i) out << "QVCrashNote\ncode 3\nreason " << old << "\nstack\nend\n";
      out << note;
    }
    auto nextRun = std::make_shared<QVAppEventTracker>();
    // Set-up and the wait run under endsSoon, so a reader blocked on a FIFO fails the test instead
    // of hanging it.
    ASSERT_TRUE(solvane::test::endsSoon([&] {
      nextRun->setupStorageBasePath(run.string(), kLogFiles);
      nextRun->waitForCrashNotes();
    })) << solvane::test::describe(c.put);
    const auto crashes = nextRun->storageForType(0)->readAllEvents();
    if (c.put == Put::File) {
      ASSERT_EQ(crashes.size(), QVCrashCapture::kMaximumCrashNotes);
      EXPECT_EQ(crashes.back()->info.at("QVReasonName").asString(), "last crash");
    } else {
      EXPECT_EQ(crashes.size(), c.events) << solvane::test::describe(c.put);
    }
    EXPECT_EQ(solvane::test::contents(victim), "victim")
        << "neither read nor emptied through " << solvane::test::describe(c.put);
  }
}

// The capture's own note file is opened at install: never through a link, never a FIFO.
TEST(QVCrashCaptureInstall, OnlyARegularFileOrAFreeNameTakesTheNotes) {
  using solvane::test::Put;
  for (Put put : {Put::Nothing, Put::File, Put::Fifo, Put::LinkToFile, Put::LinkToZero, Put::DanglingLink}) {
    const fs::path dir = solvane::test::makeTempDir("install");
    const fs::path notes = dir / "Crash.notes", victim = dir / "victim";
    solvane::test::place(put, notes, victim);
    bool installed = false;
    ASSERT_TRUE(solvane::test::endsSoon([&] { installed = QVCrashCapture::install(notes.string(), "1", "x", 0, "s"); }))
        << solvane::test::describe(put);
    // Only a free name or an existing regular file takes the notes.
    EXPECT_EQ(installed, put == Put::Nothing || put == Put::File) << solvane::test::describe(put);
    // Uninstalled on every pass, so the next install starts from nothing.
    QVCrashCapture::uninstall();
    EXPECT_EQ(solvane::test::contents(victim), "victim") << solvane::test::describe(put);
  }
}

// An alternate signal stack the installing thread already has belongs to whoever set it (a runtime
// frees its own when the thread ends): install keeps it rather than putting its own in its place.
TEST(QVCrashCaptureInstall, KeepsTheAlternateStackTheThreadAlreadyHas) {
  const fs::path dir = solvane::test::makeTempDir("altstack");
  std::thread([&] {
    // At least SIGSTKSZ bytes, which a signal stack must have.
    std::vector<char> own(std::max<size_t>(SIGSTKSZ, 64 * 1024));
    stack_t mine{}, before{}, after{};
    mine.ss_sp = own.data();
    mine.ss_size = own.size();
    ASSERT_EQ(sigaltstack(&mine, &before), 0);
    EXPECT_TRUE(QVCrashCapture::install((dir / "Crash.notes").string(), "1", "x", 0, "s"));
    ASSERT_EQ(sigaltstack(nullptr, &after), 0);
    QVCrashCapture::uninstall();
    // The thread's own stack is still in place after install, with the same address and size.
    EXPECT_EQ(after.ss_sp, own.data());
    EXPECT_EQ(after.ss_size, own.size());
    ASSERT_EQ(sigaltstack(&before, nullptr), 0);  // the runtime's own back before the thread ends
  }).join();
}
