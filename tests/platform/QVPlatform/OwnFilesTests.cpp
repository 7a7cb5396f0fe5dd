// The program's own files over every kind of thing a name can hold: what is at a name, opening for
// writing, the log's bound and its refusals, a damaged settings file kept and what of it is read.
#include "QVPlatform/OwnFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "QVPlatform/Log.h"
#include "QVPlatform/Places.h"
#include "QVPlatform/PropertyList.h"
#include "QVPlatform/UserDefaults.h"
#include "common/TestSupport.h"
#include "rova/codecs/SafeFile.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace solvane::test;

namespace {

// Replaces the whole file with text, creating or truncating it; binary mode keeps the bytes
// exactly as given.
void writeText(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

// Each kind of entry is placed at its own name and read back through entryAt; all three link cases
// must report Link, so the kind comes from the name itself and not from what a link points to.
TEST(OwnFiles, EntryAtTellsEveryKindWithoutFollowingLinks) {
  const fs::path dir = solvane::test::makeTempDir("entry");
  struct Case {
    Put put;
    EntryKind kind;
    bool taken;
  };
  // Only Nothing leaves the name untaken, and only File counts as regular, which the loop checks
  // as put == Put::File.
  const Case cases[] = {
      {Put::Nothing, EntryKind::Missing, false}, {Put::File, EntryKind::Regular, true},
      {Put::Folder, EntryKind::Folder, true},    {Put::LinkToFile, EntryKind::Link, true},
      {Put::LinkToZero, EntryKind::Link, true},  {Put::DanglingLink, EntryKind::Link, true},
      {Put::Fifo, EntryKind::Other, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Names run entry0, entry1 and so on in case order, so entry1 is the plain file that the
    // identity checks below reuse.
    const fs::path path = dir / ("entry" + std::to_string(n++));
    // Every case shares dir / "victim" as its second path; the check after the loop treats that
    // path as a file.
    place(c.put, path, dir / "victim");
    const Entry entry = entryAt(path.string());
    EXPECT_EQ(entry.kind, c.kind) << describe(c.put);
    EXPECT_EQ(entry.isTaken(), c.taken) << describe(c.put);
    EXPECT_EQ(entry.isRegular(), c.put == Put::File) << describe(c.put);
  }
  // Below a file nothing can be: missing, not unknown.
  EXPECT_EQ(entryAt((dir / "victim" / "below").string()).kind, EntryKind::Missing);
  // Identity and the read-only mark.
  const fs::path file = dir / "entry1";
  // Two separate entryAt results for one name must count as the same file, while the plain file
  // and the victim must not.
  EXPECT_TRUE(entryAt(file.string()).isSameFile(entryAt(file.string())));
  EXPECT_FALSE(entryAt(file.string()).isSameFile(entryAt((dir / "victim").string())));
  // The read-only mark follows the permission bits: false as created, true once chmod 0444 leaves
  // only read bits for owner, group and others.
  EXPECT_FALSE(entryAt(file.string()).isReadOnlyFile());
  ::chmod(file.c_str(), 0444);
  EXPECT_TRUE(entryAt(file.string()).isReadOnlyFile());
}

// Four open modes are crossed with seven kinds of entry, which makes 28 names, each with a victim
// of its own.
TEST(OwnFiles, OnlyARegularFileIsOpenedAndNothingIsWaitedOnOrWrittenThrough) {
  const fs::path dir = solvane::test::makeTempDir("open");
  struct Flags {
    const char* what;
    int flags;
  };
  const Flags modes[] = {{"read", O_RDONLY},
                         {"write", O_WRONLY | O_CREAT},
                         {"append", O_WRONLY | O_CREAT | O_APPEND},
                         {"read and write", O_RDWR}};
  const Put puts[] = {Put::Nothing,    Put::File,         Put::Folder, Put::LinkToFile,
                      Put::LinkToZero, Put::DanglingLink, Put::Fifo};
  int n = 0;
  for (const Flags& mode : modes) {
    for (Put put : puts) {
      const fs::path path = dir / ("own" + std::to_string(n++));
      // n is read after the increment above, so own0 pairs with victim1 and own1 with victim2, and
      // no two paths share a victim.
      const fs::path victim = dir / ("victim" + std::to_string(n));
      place(put, path, victim);
      const bool creates = (mode.flags & O_CREAT) != 0;
      // A descriptor is expected only for an existing regular file, or for an empty name when the
      // mode has O_CREAT: "write" of Nothing opens, "read" of Nothing does not, and a link to a
      // file is refused in every mode.
      const bool opens = put == Put::File || (put == Put::Nothing && creates);
      int fd = -1;
      std::string why;
      // endsSoon covers the FIFO case, where a plain open for reading or for writing alone would
      // block until the other end opens; the assertion stops the test instead of letting it hang.
      ASSERT_TRUE(endsSoon([&] { fd = openOwnFile(path.string(), mode.flags, &why); }))
          << mode.what << " of " << describe(put) << " waited";
      EXPECT_EQ(fd >= 0, opens) << mode.what << " of " << describe(put) << ": " << why;
      if (fd >= 0) {
        // A descriptor that is handed back must have O_NONBLOCK clear.
        EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << "blocking again once known to be a file";
        // One byte is written in every mode except read-only, including read and write, to show
        // the descriptor really allows writing.
        if (mode.flags != O_RDONLY) EXPECT_EQ(::write(fd, "x", 1), 1);
        ::close(fd);
      } else {
        // A refusal must carry a reason, and that reason must name the path it concerns.
        EXPECT_FALSE(why.empty());
        EXPECT_NE(why.find(path.string()), std::string::npos) << why;
      }
      // This is checked after refusals as well as after opens, so a link must not be followed even
      // on the way to refusing it.
      EXPECT_EQ(contents(victim), "victim") << "never written through " << describe(put);
      // Opening, even with O_CREAT, must leave a link in place and not replace it with a file.
      EXPECT_EQ(entryAt(path.string()).kind == EntryKind::Link,
                put == Put::LinkToFile || put == Put::LinkToZero || put == Put::DanglingLink)
          << "a link stays a link";
    }
  }
}

// ---- The log ----------------------------------------------------------------------------------

class LogBound : public ::testing::Test {
 protected:
  // The Logs folder is created here, so the only thing that varies at Log.log is what each test
  // puts there.
  void SetUp() override {
    dir = solvane::test::makeTempDir("logbound");
    path = dir / "Logs" / "Log.log";
    fs::create_directories(path.parent_path());
    // Refusals are kept off stderr while these tests run and are turned back on in TearDown; the
    // level is set to Info so that QVLogInfo lines are written.
    logger.setErrorsToStderr(false);
    logger.setLevel(LogLevel::Info);
  }
  void TearDown() override {
    logger.setMaximumBytes(QVLogger::kDefaultMaximumBytes);
    logger.setErrorsToStderr(true);
    // The output goes back to Logs/Log.log inside the group container folder that places reports.
    logger.setOutputPath(places::groupContainerDirectory() + "/Logs/Log.log");
  }
  // This refers to one process-wide logger, so every setting changed through it is restored in
  // TearDown.
  QVLogger& logger = QVLogger::shared();
  fs::path dir, path;
};

TEST_F(LogBound, ALogLeftTooLongIsPutAsideAtTheFirstLine) {
  // The file holds 5001 bytes, 5000 plus the newline, against a bound of 4000.
  writeText(path, std::string(5000, 'o') + "\n");
  logger.setMaximumBytes(4000);
  // Nothing has been logged yet, so the oversized log is expected to be put aside by the first
  // QVLogInfo below.
  logger.setOutputPath(path.string());
  QVLogInfo("first line of the run");
  // At 5001 bytes the old log must sit whole in Log.log.1, with nothing trimmed, even though it is
  // over 4000.
  EXPECT_EQ(fs::file_size(path.string() + ".1"), 5001u) << "a log just past the bound is kept whole";
  const std::string now = contents(path);
  // The new log holds only the single line, which is far under 200 bytes.
  EXPECT_LT(now.size(), 200u);
  EXPECT_NE(now.find("first line of the run"), std::string::npos);
}

TEST_F(LogBound, ALogFarPastItsBoundKeepsOnlyItsNewestLines) {
  {
    std::ofstream old(path, std::ios::binary);
    for (int i = 0; i < 20000; ++i) old << "old line " << i << "\n";  // about 250 KB
  }
  logger.setMaximumBytes(4000);
  logger.setOutputPath(path.string());
  QVLogInfo("first line of the run");
  const std::string older = contents(path.string() + ".1");
  // Of the roughly 250 KB, only a tail of at most 4000 bytes survives in Log.log.1; it must start
  // at a line boundary and end with the last old line.
  EXPECT_LE(older.size(), 4000u);
  EXPECT_TRUE(older.starts_with("old line ")) << "cut at a whole line";
  EXPECT_TRUE(older.ends_with("old line 19999\n")) << "the newest lines kept";
  EXPECT_NE(contents(path).find("first line of the run"), std::string::npos);
}

TEST_F(LogBound, ALogStaysWithinTwoFilesOfItsBoundWhileWriting) {
  logger.setMaximumBytes(2000);
  logger.setOutputPath(path.string());
  // Each message is at least 25 characters ("photo 0 rendered in 40 ms"), so 500 of them pass 2000
  // bytes many times and the log turns over repeatedly while it is written.
  for (int i = 0; i < 500; ++i) QVLogInfo("photo %d rendered in %d ms", i, 40 + i % 7);
  // Each file may go past the 2000-byte bound by at most 200 bytes.
  EXPECT_LE(fs::file_size(path), 2000u + 200u);
  EXPECT_LE(fs::file_size(path.string() + ".1"), 2000u + 200u);
  EXPECT_NE(contents(path).find("photo 499 rendered"), std::string::npos) << "the newest lines are in the log";
  // Turning over replaces Log.log.1 and does not shift it on to a .2.
  EXPECT_FALSE(fs::exists(path.string() + ".2")) << "only one older file";
}

TEST_F(LogBound, ALogNameHoldingSomethingElseIsNeitherWrittenThroughNorWaitedOn) {
  for (Put put : {Put::LinkToFile, Put::LinkToZero, Put::Fifo, Put::Folder}) {
    // remove_all clears the previous iteration's entry, including the folder, so place starts from
    // an empty name.
    fs::remove_all(path);
    const fs::path victim = dir / "victim";
    place(put, path, victim);
    logger.setOutputPath(path.string());
    // The line must return promptly even with a FIFO at the name, and afterwards the victim must
    // be unchanged.
    ASSERT_TRUE(endsSoon([] { QVLogInfo("a line"); })) << describe(put);
    EXPECT_EQ(contents(victim), "victim") << describe(put);
    logger.setOutputPath((dir / "elsewhere.log").string());  // closes and forgets the refusal
  }
}

// Two programs on one home: the first to ask holds the folder, another gets one of its own (so its
// cleaning removes nothing the first uses), and folders of runs that ended are removed.
TEST(FolderForThisProcess, TheFirstHoldsTheFolderOthersGetTheirOwnAndEndedRunsGo) {
  const fs::path dir = makeTempDir("own-folders");
  const std::string base = (dir / "Store").string();
  // A run that ended without cleaning (its lock free) and one that goes on (its lock held).
  fs::create_directories(base + ".run-999998");
  writeText(base + ".run-999998/left.data", "left");
  // The lock file alone decides which run counts as ended: .run-999998.lock exists but is held by
  // nobody.
  writeText(base + ".run-999998.lock", "");
  fs::create_directories(base + ".run-999999");
  writeText(base + ".run-999999/used.data", "used");
  // held keeps an exclusive flock on .run-999999.lock until it is closed at the end, so that run
  // counts as still going.
  const int held = ::open((base + ".run-999999.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

  // The first request for base is answered with base itself, and a second request gives the same
  // folder.
  EXPECT_EQ(folderForThisProcess(base), base);
  EXPECT_EQ(folderForThisProcess(base), base) << "the same answer again";
  // Cleaning happens within those calls: the ended run's folder and its lock file are gone, while
  // the held run's data is left as it was.
  EXPECT_FALSE(fs::exists(base + ".run-999998"));
  EXPECT_FALSE(fs::exists(base + ".run-999998.lock"));
  EXPECT_EQ(contents(base + ".run-999999/used.data"), "used");

  // A program that asks while another holds the folder (held here by hand: this process's own
  // answer for `base` is kept, and a forked child would inherit it).
  const std::string other = (dir / "Other").string();
  const int holder = ::open((other + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  // In the child, other's lock is already taken, so folderForThisProcess must answer with
  // other.run- followed by the child's own pid.
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string own = folderForThisProcess(other);
    // std::_Exit ends the child at once, without exit handlers or the teardown it inherited from
    // the parent; the exit status carries the result, 0 when the folder matched.
    std::_Exit(own == other + ".run-" + std::to_string(::getpid()) ? 0 : 1);
  }
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The check passes only if the child exited normally with status 0.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(holder);
  ::close(held);
}

// ---- Settings ---------------------------------------------------------------------------------

namespace {

// A settings file as the program writes it, with entries of every kind.
std::string sampleSettings() {
  // The sample starts as an empty Dictionary; its five keys cover text, a boolean, a nested
  // dictionary and an array.
  Value settings = Dictionary{};
  settings.set("NSNavLastRootDirectory", "/home/someone/Photos/Trip");
  settings.set("QVExportFileType", "public.tiff");
  settings.set("QVLensCorrectionEnabled", true);
  settings.set("QVWindowFrame", Value(Dictionary{{"x", 10}, {"y", 20}}));
  settings.set("ZZLastOpened", Value(Array{Value("a.jpg"), Value("b.jpg")}));
  // The result of toXML is dereferenced directly, so the test relies on the conversion succeeding
  // for these values.
  return *PropertyList::toXML(settings);
}

// Every name in the folder that begins with the settings file name plus ".damaged" is collected,
// so both "x.plist.damaged" and "x.plist.damaged-2" are counted.
std::vector<fs::path> damagedCopies(const fs::path& settings) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(settings.parent_path()))
    if (entry.path().filename().string().starts_with(settings.filename().string() + ".damaged"))
      found.push_back(entry.path());
  // Sorting puts the plain ".damaged" copy before any numbered ones.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

TEST(DamagedSettings, TheDamagedFileIsKeptBesideAndItsWholeEntriesAreRead) {
  const std::string xml = sampleSettings();
  // cutAfter keeps the text up to the end of the first match of marker; cutAfter("<true/>") ends
  // right after the boolean's value.
  const auto cutAfter = [&](const std::string& marker) { return xml.substr(0, xml.find(marker) + marker.size()); };
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> keysKept;
  };
  // Each case cuts the sample at a different place and lists the keys whose entries remain whole.
  // An entry cut anywhere is dropped, even QVWindowFrame when its "x" is already complete. The
  // first case keeps the text up to "QVLen", which is find + 5.
  const std::vector<Case> cases = {
      {"cut inside the third key",
       xml.substr(0, xml.find("QVLensCorrection") + 5),
       {"NSNavLastRootDirectory", "QVExportFileType"}},
      {"cut after the third value",
       cutAfter("<true/>"),
       {"NSNavLastRootDirectory", "QVExportFileType", "QVLensCorrectionEnabled"}},
      {"cut inside a nested dictionary",
       xml.substr(0, xml.find("<key>y</key>")),
       {"NSNavLastRootDirectory", "QVExportFileType", "QVLensCorrectionEnabled"}},
      {"cut before the root closes",
       xml.substr(0, xml.rfind("</dict>")),
       {"NSNavLastRootDirectory", "QVExportFileType", "QVLensCorrectionEnabled", "QVWindowFrame", "ZZLastOpened"}},
      {"cut inside the first value", xml.substr(0, xml.find("Photos")), {}},
      {"no property list at all", "this is not a plist", {}},
      {"empty", "", {}},
      {"a binary list cut short",
       [] {
         Value v = Dictionary{{"QVExportFileType", "public.tiff"}};
         auto binary = *PropertyList::toBinary(v);
         return std::string(binary.begin(), binary.begin() + binary.size() / 2);
       }(),
       {}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own domain, from damaged.settings.0 upward, so copies left by earlier
    // cases are not counted.
    const std::string domain = "damaged.settings." + std::to_string(n++);
    const fs::path path = places::userDefaultsDirectory() + "/" + domain + ".plist";
    fs::create_directories(path.parent_path());
    writeText(path, c.bytes);
    UserDefaults::resetStandardUserDefaults();
    UserDefaults settings(domain);
    std::vector<std::string> keys;
    // Keys are gathered in the order dictionaryRepresentation yields them and compared to keysKept
    // as a list.
    for (const auto& [key, value] : settings.dictionaryRepresentation()) keys.push_back(key);
    EXPECT_EQ(keys, c.keysKept) << c.what;
    const auto copies = damagedCopies(path);
    // Every case must leave exactly one copy, including the empty file and the text that is no
    // property list at all.
    ASSERT_EQ(copies.size(), 1u) << c.what;
    EXPECT_EQ(copies[0].filename().string(), domain + ".plist.damaged") << c.what;
    EXPECT_EQ(contents(copies[0]), c.bytes) << c.what << ": the copy holds the damaged bytes as they were";
    if (!c.keysKept.empty()) {
      // What was read is on disk again, readable.
      EXPECT_EQ(PropertyList::readFile(path.string(), nullptr).dictionary()->size(), c.keysKept.size()) << c.what;
      EXPECT_EQ(settings.stringForKey("NSNavLastRootDirectory"), "/home/someone/Photos/Trip") << c.what;
    }
  }
}

namespace {

// In a child on a "full disk" (a file-size limit smaller than the settings): exits 0 when the
// salvaged entries are in use although they cannot be written, and the damaged file still holds
// its name for the next start.
void salvageOnAFullDisk(const std::string& domain, const fs::path& path, const std::string& damaged) {
  // This is called before the limit is lowered. By default, exceeding RLIMIT_FSIZE raises SIGXFSZ,
  // which ends the process, and the child must survive its failed writes to report the result.
  rova::codecs::reportFileSizeLimitAsError();
  // The soft and hard limits are both 64 bytes, below the size of the salvaged settings.
  const rlimit limit{64, 64};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  UserDefaults settings(domain);
  const bool inUse = settings.stringForKey("NSNavLastRootDirectory") == "/home/someone/Photos/Trip" &&
                     settings.stringForKey("QVExportFileType") == "public.tiff";
  // The new value must show in memory even though writing it also fails.
  settings.setObject(Value("public.png"), "QVExportFileType");  // tried again, still no room
  const bool inUseStill = settings.stringForKey("QVExportFileType") == "public.png";
  // The exit status is 0 only when all of these hold: both salvaged strings read back, the new
  // export type is visible, synchronize reports failure, and the settings file still holds exactly
  // the damaged bytes.
  std::_Exit(inUse && inUseStill && !settings.synchronize() && contents(path) == damaged ? 0 : 1);
}

}  // namespace

// A full disk when the salvaged entries are to be written: they are used all the same, and the next
// start with room writes them (the one damaged copy kept, not a second one).
TEST(DamagedSettings, SalvagedEntriesAreUsedOnAFullDiskAndWrittenOnceThereIsRoom) {
  const std::string xml = sampleSettings();
  // The cut falls just before the QVWindowFrame key, which leaves three whole entries: the two
  // strings and the boolean.
  const std::string damaged = xml.substr(0, xml.find("<key>QVWindowFrame"));
  const std::string domain = "full.disk.settings";
  const fs::path path = places::userDefaultsDirectory() + "/" + domain + ".plist";
  fs::create_directories(path.parent_path());
  writeText(path, damaged);
  // The threadsafe style re-executes the test binary for the child instead of forking it directly,
  // so the lowered file-size limit stays within that child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(salvageOnAFullDisk(domain, path, damaged), ::testing::ExitedWithCode(0), "");

  // Back in this process, where the limit does not apply, the next start must read the salvaged
  // entries and write them out.
  UserDefaults::resetStandardUserDefaults();
  UserDefaults settings(domain);
  EXPECT_EQ(settings.stringForKey("NSNavLastRootDirectory"), "/home/someone/Photos/Trip");
  const Value written = PropertyList::readFile(path.string(), nullptr);
  ASSERT_TRUE(written.isDictionary()) << contents(path);
  // The file is written with the three salvaged entries and nothing more.
  EXPECT_EQ(written.dictionary()->size(), 3u);
  EXPECT_EQ(written["QVLensCorrectionEnabled"], Value(true));
  // There is still exactly one copy holding the damaged bytes, so this start made no second one.
  const auto copies = damagedCopies(path);
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(contents(copies[0]), damaged);
}

TEST(DamagedSettings, ACopyNeverReplacesAnEarlierOneAndWhatIsNotAFileIsLeftAlone) {
  const fs::path path = places::userDefaultsDirectory() + "/twice.damaged.plist";
  fs::create_directories(path.parent_path());
  // Each of the two starts finds the file damaged and reads no settings from it.
  for (const char* text : {"first damage", "second damage"}) {
    writeText(path, text);
    UserDefaults::resetStandardUserDefaults();
    UserDefaults settings("twice.damaged");
    EXPECT_TRUE(settings.dictionaryRepresentation().empty());
  }
  // The first copy keeps both its name and its bytes.
  EXPECT_EQ(contents(path.string() + ".damaged"), "first damage");
  // The second damage goes to a name with -2 appended and does not replace the first copy.
  EXPECT_EQ(contents(path.string() + ".damaged-2"), "second damage");

  // Too big to be settings: kept aside unread.
  const fs::path big = places::userDefaultsDirectory() + "/big.settings.plist";
  writeText(big, "");
  // The file is extended with zero bytes to one byte past kMaxSettingsBytes.
  fs::resize_file(big, kMaxSettingsBytes + 1);
  UserDefaults::resetStandardUserDefaults();
  EXPECT_TRUE(UserDefaults("big.settings").dictionaryRepresentation().empty());
  // It is moved aside at its full size without being read.
  EXPECT_EQ(fs::file_size(big.string() + ".damaged"), kMaxSettingsBytes + 1);

  // A FIFO or a link to a device is neither waited on nor moved.
  for (Put put : {Put::Fifo, Put::LinkToZero}) {
    // The two domains are odd.settings.fifo and odd.settings.zero.
    const std::string domain = std::string("odd.settings.") + (put == Put::Fifo ? "fifo" : "zero");
    const fs::path odd = places::userDefaultsDirectory() + "/" + domain + ".plist";
    // The victim's name ends in .victim, not .damaged, so damagedCopies does not count it.
    place(put, odd, odd.string() + ".victim");
    UserDefaults::resetStandardUserDefaults();
    ASSERT_TRUE(endsSoon([&] { EXPECT_TRUE(UserDefaults(domain).dictionaryRepresentation().empty()); }))
        << describe(put);
    // The name must still be taken by what was placed there, which shows nothing was moved.
    EXPECT_TRUE(entryAt(odd.string()).isTaken()) << describe(put);
    EXPECT_TRUE(damagedCopies(odd).empty()) << describe(put);
  }
}
