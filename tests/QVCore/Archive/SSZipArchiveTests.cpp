/*
 * Exercises SSZipArchive end to end on real temporary folders. Archives are built either through
 * the static createZipFileAtPath calls or by opening an instance, adding data, files or folders,
 * and closing it; they are then read back through unzipFileAtPath and its overloads. The checks
 * cover what unzipping keeps (content, permissions, local-time dates, empty folders), how entry
 * names are decoded, the order of delegate callbacks, overwrite and nesting options, passwords,
 * damage detection, entries and links that would leave the destination, expansion limits and error
 * reporting. Expansion limits are process-wide, so tests that change them go through LimitsGuard.
 */
#include "QVCore/Archive/SSZipArchive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "QVCore/Archive/NSData+SSZipArchive.h"
#include "QVCore/Archive/ZipTestSupport.h"
#include "common/TestSupport.h"

namespace fs = std::filesystem;
using ziptest::LinkEntry;
using ziptest::makeArchiveWithLinks;

namespace {

// Fixture archives prepared ahead of time live in the archive folder of the shared test data
// directory; the foreign-encryption and unsafe-entry tests depend on them.
fs::path archiveFixture(const std::string& name) { return solvane::test::dataDir() / "archive" / name; }

time_t localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A value of -1 lets mktime decide whether daylight saving applies on that date, so the result
  // is the given wall-clock time in the local zone, the zone zip dates are stored in.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

void setMTime(const fs::path& path, time_t t) {
  // UTIME_OMIT leaves the access time alone while the second slot sets the modification time in
  // whole seconds; AT_SYMLINK_NOFOLLOW stamps a link itself rather than its target.
  struct timespec times[2] = {{0, UTIME_OMIT}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

time_t mtimeOf(const fs::path& path) {
  // lstat reports on a link itself; if it fails, st stays zeroed and 0 is returned, which fails
  // the caller's comparison instead of crashing.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mtime;
}

mode_t modeOf(const fs::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  // Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits, so the
  // result compares directly with values such as 0640.
  return st.st_mode & 07777;
}

qv::Bytes bytes(const std::string& s) { return qv::Bytes(s.begin(), s.end()); }

// An archive of data entries, name → content; names ending in "/" are folders.
std::string makeArchive(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries,
                        const SSZipArchive::Password& password = std::nullopt, bool aes = true, int level = -1) {
  // EXPECT rather than ASSERT is used because gtest's ASSERT cannot return from a non-void helper;
  // a failure is recorded and the path is still returned.
  SSZipArchive zip(path.string());
  EXPECT_TRUE(zip.open());
  for (const auto& [name, content] : entries) EXPECT_TRUE(zip.writeData(bytes(content), name, level, password, aes));
  EXPECT_TRUE(zip.close());
  return path.string();
}

struct LimitsGuard {
  // The default member initializer runs before the constructor body, so saved captures the limits
  // in force before the new ones are installed. The destructor puts them back at scope end, even
  // when an assertion leaves the test early.
  SSZipExpansionLimits saved = SSZipArchive::expansionLimits();
  explicit LimitsGuard(SSZipExpansionLimits limits) { SSZipArchive::setExpansionLimits(limits); }
  ~LimitsGuard() { SSZipArchive::setExpansionLimits(saved); }
};

}  // namespace

TEST(SSZipArchive, FolderRoundTripKeepsContentDatesPermissionsAndEmptyFolders) {
  fs::path dir = solvane::test::makeTempDir("zip-roundtrip");
  fs::path src = dir / "src";
  ziptest::writeText(src / "a.txt", "alpha");
  ziptest::writeText(src / "sub" / "b.sh", "#!/bin/sh\n");
  fs::create_directories(src / "empty");
  fs::permissions(src / "a.txt", fs::perms(0640));
  fs::permissions(src / "sub" / "b.sh", fs::perms(0755));
  // Both times have even seconds because zip dates keep only two-second precision.
  const time_t fileTime = localTime(2021, 3, 4, 5, 6, 8);
  const time_t folderTime = localTime(2020, 7, 8, 9, 10, 12);
  setMTime(src / "a.txt", fileTime);
  setMTime(src / "sub" / "b.sh", fileTime);
  setMTime(src / "empty", folderTime);

  std::vector<std::pair<uint64_t, uint64_t>> progress;
  ASSERT_TRUE(SSZipArchive::createZipFileAtPath((dir / "a.zip").string(), src.string(), false, std::nullopt,
                                                [&](uint64_t n, uint64_t total) { progress.emplace_back(n, total); }));
  EXPECT_EQ(progress.size(), 4u);  // a.txt, empty, sub, sub/b.sh
  EXPECT_EQ(progress.back(), std::make_pair(uint64_t(4), uint64_t(4)));

  fs::path out = dir / "out";
  // Only the empty folder gets an entry of its own.
  EXPECT_EQ(ziptest::unzippedNames((dir / "a.zip").string(), out.string()),
            (std::vector<std::string>{"a.txt", "empty/", "sub/b.sh"}));
  EXPECT_EQ(ziptest::readText(out / "a.txt"), "alpha");
  EXPECT_EQ(modeOf(out / "a.txt"), mode_t(0640));
  EXPECT_EQ(modeOf(out / "sub" / "b.sh"), mode_t(0755));
  EXPECT_EQ(mtimeOf(out / "a.txt"), fileTime);
  EXPECT_EQ(mtimeOf(out / "sub" / "b.sh"), fileTime);
  EXPECT_TRUE(fs::is_directory(out / "empty"));
  EXPECT_EQ(mtimeOf(out / "empty"), folderTime);

  // With the third argument true, every name gains the source folder's own name as its first
  // component, as the src/ prefixes show.
  ASSERT_TRUE(SSZipArchive::createZipFileAtPath((dir / "b.zip").string(), src.string(), true));
  EXPECT_EQ(ziptest::unzippedNames((dir / "b.zip").string(), (dir / "out2").string()),
            (std::vector<std::string>{"src/a.txt", "src/empty/", "src/sub/b.sh"}));
}

TEST(SSZipArchive, CreatesArchivesFromFileLists) {
  fs::path dir = solvane::test::makeTempDir("zip-files");
  ziptest::writeText(dir / "one.txt", "1");
  ziptest::writeText(dir / "deep" / "two.txt", "2");
  const std::string zip = (dir / "files.zip").string();
  ASSERT_TRUE(
      SSZipArchive::createZipFileAtPath(zip, {(dir / "one.txt").string(), (dir / "deep" / "two.txt").string()}));
  EXPECT_EQ(ziptest::unzippedNames(zip, (dir / "out").string()), (std::vector<std::string>{"one.txt", "two.txt"}));
  // A missing file fails the whole call; the others are still added.
  EXPECT_FALSE(SSZipArchive::createZipFileAtPath(zip, {(dir / "one.txt").string(), (dir / "missing.txt").string()}));
}

TEST(SSZipArchive, EntryNamesAreDecodedAndSkipped) {
  fs::path dir = solvane::test::makeTempDir("zip-names");
  // Entry indexes are 0 __MACOSX/._a.txt, 1 a.txt, 2 dir\file.txt, 3 the non-UTF-8 name, 4 the
  // empty name and 5 plain/; the expectations below depend on that order.
  const std::string zip = makeArchive(dir / "names.zip", {{"__MACOSX/._a.txt", "resource fork"},
                                                          {"a.txt", "a"},
                                                          {"dir\\file.txt", "backslash"},
                                                          {"\xff\xfe"
                                                           "ab.txt",
                                                           "latin"},
                                                          {"", "unnamed"},
                                                          {"plain/", ""}});
  fs::path out = dir / "out";
  ASSERT_TRUE(SSZipArchive::unzipFileAtPath(zip, out.string()));
  // Entries under __MACOSX are skipped entirely, so not even that folder is created.
  EXPECT_FALSE(fs::exists(out / "__MACOSX"));
  EXPECT_EQ(ziptest::readText(out / "a.txt"), "a");
  // A backslash in a name is taken as a folder separator.
  EXPECT_EQ(ziptest::readText(out / "dir" / "file.txt"), "backslash");
  // A name that is not valid UTF-8 is written under the uppercase hex of its raw bytes, two digits
  // per byte.
  EXPECT_EQ(ziptest::readText(out / "FFFE61622E747874"), "latin");
  // An empty name falls back to the entry's index, 4, since it is the fifth entry.
  EXPECT_EQ(ziptest::readText(out / "4"), "unnamed");
  // A folder entry without POSIX permissions stays usable by its owner.
  ASSERT_TRUE(fs::is_directory(out / "plain"));
  // Only the owner bits are checked, so the test holds whatever the group and other bits end up
  // as.
  EXPECT_EQ(modeOf(out / "plain") & 0700, mode_t(0700));
  // Valid UTF-8 passes through unchanged when the given length covers all of its bytes.
  EXPECT_EQ(SSZipArchive::filenameStringWithCString("caf\xc3\xa9", 5), "caf\xc3\xa9");
  EXPECT_EQ(SSZipArchive::filenameStringWithCString("\xc0\xaf", 2), "C0AF");  // overlong "/" is not UTF-8
}

namespace {
// Records each callback as a short string so whole sequences can be compared. When
// implementsFileInfoForm is false, the file-info form of the did-unzip callback returns false, and
// the unzip then calls the path form instead, as the pathForm check shows. cancelAt names the
// index at which the should-unzip callback answers false.
struct RecordingDelegate : SSZipArchiveDelegate {
  std::vector<std::string> events;
  bool implementsFileInfoForm = true;
  int64_t cancelAt = -1;
  void zipArchiveWillUnzipArchiveAtPath(const std::string&, const SSZipGlobalInfo& info) override {
    events.push_back("willArchive " + std::to_string(info.numberEntry));
  }
  std::optional<bool> zipArchiveShouldUnzipFileAtIndex(int64_t i, int64_t, const std::string&,
                                                       const SSZipFileInfo&) override {
    events.push_back("should " + std::to_string(i));
    return i != cancelAt;
  }
  void zipArchiveWillUnzipFileAtIndex(int64_t i, int64_t, const std::string&, const SSZipFileInfo&) override {
    events.push_back("will " + std::to_string(i));
  }
  bool zipArchiveDidUnzipFileAtIndex(int64_t i, int64_t, const std::string&, const SSZipFileInfo&) override {
    if (!implementsFileInfoForm) return false;
    events.push_back("did " + std::to_string(i));
    return true;
  }
  void zipArchiveDidUnzipFileAtIndexTotalFilesArchivePathUnzippedFilePath(int64_t i, int64_t, const std::string&,
                                                                          const std::string& path) override {
    events.push_back("didPath " + std::to_string(i) + " " + fs::path(path).filename().string());
  }
  void zipArchiveProgressEvent(uint64_t loaded, uint64_t total) override {
    // Progress is reduced to three labels so the sequence does not depend on byte counts: 0 at the
    // start, end when loaded equals total, and a plain label for anything in between.
    events.push_back(loaded == total ? "progress end" : loaded == 0 ? "progress 0" : "progress");
  }
  void zipArchiveDidUnzipArchiveAtPath(const std::string&, const SSZipGlobalInfo&, const std::string&) override {
    events.push_back("didArchive");
  }
};
}  // namespace

TEST(SSZipArchive, DelegateHearsEveryStepAndCanCancel) {
  fs::path dir = solvane::test::makeTempDir("zip-delegate");
  const std::string zip = makeArchive(dir / "d.zip", {{"x.txt", "x"}, {"y.txt", "y"}});
  RecordingDelegate full;
  ASSERT_TRUE(SSZipArchive::unzipFileAtPath(zip, (dir / "out").string(), &full));
  // For each file the order is should, will, progress, did; the archive-level callbacks bracket
  // them, and the final progress event comes after didArchive.
  EXPECT_EQ(full.events,
            (std::vector<std::string>{"willArchive 2", "progress 0", "should 0", "will 0", "progress", "did 0",
                                      "should 1", "will 1", "progress", "did 1", "didArchive", "progress end"}));

  RecordingDelegate pathForm;
  pathForm.implementsFileInfoForm = false;
  ASSERT_TRUE(SSZipArchive::unzipFileAtPath(zip, (dir / "out").string(), &pathForm));
  // Index 5 follows willArchive, progress 0, should 0, will 0 and progress, so it is the first
  // file's completion, now reported through the path form.
  EXPECT_EQ(pathForm.events[5], "didPath 0 x.txt");

  RecordingDelegate canceling;
  canceling.cancelAt = 1;
  qv::Error error;
  bool completed = false;
  // This overload takes the error pointer, the delegate, a null argument and a completion handler.
  // Cancelling makes the call return false and the handler see succeeded false with no error.
  bool ok = SSZipArchive::unzipFileAtPath(zip, (dir / "out3").string(), true, true, std::nullopt, &error, &canceling,
                                          nullptr, [&](const std::string&, bool succeeded, const qv::Error* e) {
                                            completed = true;
                                            EXPECT_FALSE(succeeded);
                                            EXPECT_EQ(e, nullptr);
                                          });
  EXPECT_FALSE(ok);
  EXPECT_TRUE(completed);
  EXPECT_EQ(error.code, 0);  // a cancelled unzip is no error
  // Nothing follows the refusing should 1: no will, did, didArchive or final progress.
  EXPECT_EQ(canceling.events.back(), "should 1");
  // Cancelling does not roll back; x.txt, finished before the refusal, stays.
  EXPECT_TRUE(fs::exists(dir / "out3" / "x.txt"));
  EXPECT_FALSE(fs::exists(dir / "out3" / "y.txt"));
}

TEST(SSZipArchive, OverwriteOffLeavesExistingFilesAlone) {
  fs::path dir = solvane::test::makeTempDir("zip-overwrite");
  fs::path src = dir / "src";
  ziptest::writeText(src / "keep.txt", "new");
  fs::create_directories(src / "folder");
  SSZipArchive writer((dir / "o.zip").string());
  ASSERT_TRUE(writer.open());
  // The file and the folder are added one by one, so the archive holds exactly two entries:
  // keep.txt at index 0 and folder at index 1.
  ASSERT_TRUE(writer.writeFileAtPath((src / "keep.txt").string(), "keep.txt", std::nullopt));
  ASSERT_TRUE(writer.writeFolderAtPath((src / "folder").string(), "folder", std::nullopt));
  ASSERT_TRUE(writer.close());

  fs::path out = dir / "out";
  ziptest::writeText(out / "keep.txt", "old");
  fs::create_directories(out / "folder");
  const time_t oldTime = localTime(2001, 2, 3, 4, 5, 6);
  setMTime(out / "keep.txt", oldTime);
  RecordingDelegate delegate;
  delegate.implementsFileInfoForm = false;
  qv::Error error;
  // The third argument false turns overwriting off.
  ASSERT_TRUE(
      SSZipArchive::unzipFileAtPath((dir / "o.zip").string(), out.string(), false, std::nullopt, &error, &delegate));
  EXPECT_EQ(ziptest::readText(out / "keep.txt"), "old");
  // The existing file is not rewritten at all, so its modification date stays as well.
  EXPECT_EQ(mtimeOf(out / "keep.txt"), oldTime);
  std::vector<std::string> did;
  for (const auto& e : delegate.events)
    if (e.rfind("didPath", 0) == 0) did.push_back(e);
  // A file skipped because it already exists gets no did callback, while the folder entry that
  // already exists is still reported.
  EXPECT_EQ(did, std::vector<std::string>{"didPath 1 folder"});

  ASSERT_TRUE(SSZipArchive::unzipFileAtPath((dir / "o.zip").string(), out.string(), true, std::nullopt, &error));
  EXPECT_EQ(ziptest::readText(out / "keep.txt"), "new");
}

TEST(SSZipArchive, NestedArchivesExpandOnlyWhenAsked) {
  fs::path dir = solvane::test::makeTempDir("zip-nested");
  makeArchive(dir / "inner.zip", {{"inner.txt", "inside"}});
  SSZipArchive outer((dir / "outer.zip").string());
  ASSERT_TRUE(outer.open());
  // The inner archive is stored in a subfolder under an uppercase .ZIP extension, so the checks
  // below also show that the extension match ignores case and that the inner content lands in that
  // subfolder.
  ASSERT_TRUE(outer.writeFileAtPath((dir / "inner.zip").string(), "pack/Inner.ZIP", std::nullopt));
  ASSERT_TRUE(outer.writeData(bytes("top"), "top.txt", std::nullopt));
  ASSERT_TRUE(outer.close());
  const std::string zip = (dir / "outer.zip").string();

  fs::path level1 = dir / "level1";
  // The fifth argument sets the nesting depth. At 1, archives found in the outer one are expanded
  // in place, and the inner archive file itself is then gone.
  ASSERT_TRUE(SSZipArchive::unzipFileAtPath(zip, level1.string(), true, true, 1, std::nullopt, nullptr, nullptr,
                                            nullptr, nullptr));
  EXPECT_EQ(ziptest::readText(level1 / "pack" / "inner.txt"), "inside");
  EXPECT_FALSE(fs::exists(level1 / "pack" / "Inner.ZIP"));
  EXPECT_EQ(ziptest::readText(level1 / "top.txt"), "top");

  fs::path level0 = dir / "level0";
  // At depth 0, inner archives stay as plain files.
  ASSERT_TRUE(SSZipArchive::unzipFileAtPath(zip, level0.string(), true, true, 0, std::nullopt, nullptr, nullptr,
                                            nullptr, nullptr));
  EXPECT_TRUE(fs::is_regular_file(level0 / "pack" / "Inner.ZIP"));
  EXPECT_FALSE(fs::exists(level0 / "pack" / "inner.txt"));
}

TEST(SSZipArchive, MSDOSDatesConvertInLocalTime) {
  // In MS-DOS form, the high 16 bits 0x4A2B hold the date and the low 16 bits 0x5C3D the time. The
  // year is 1980 + (0x4A2B >> 9) = 2017, the month (0x4A2B >> 5) & 15 = 1 and the day 0x4A2B & 31
  // = 11. The hour is 0x5C3D >> 11 = 11, the minute (0x5C3D >> 5) & 63 = 33 and the second 2 ×
  // (0x5C3D & 31) = 58.
  const time_t t = time_t(SSZipArchive::dateWithMSDOSFormat(0x4A2B5C3Du).unixTime());
  std::tm tm{};
  localtime_r(&t, &tm);
  EXPECT_EQ(tm.tm_year + 1900, 2017);
  EXPECT_EQ(tm.tm_mon + 1, 1);
  EXPECT_EQ(tm.tm_mday, 11);
  EXPECT_EQ(tm.tm_hour, 11);
  EXPECT_EQ(tm.tm_min, 33);
  EXPECT_EQ(tm.tm_sec, 58);
  // Both conversions work in local time, so an even second round-trips exactly.
  EXPECT_EQ(SSZipArchive::msdosFormatWithDate(qv::Date::fromUnixTime(double(t))), 0x4A2B5C3Du);
  // Seconds are stored halved: an odd second comes back one lower.
  const time_t odd = localTime(2017, 1, 11, 11, 33, 59);
  EXPECT_EQ(SSZipArchive::msdosFormatWithDate(qv::Date::fromUnixTime(double(odd))), 0x4A2B5C3Du);
}

TEST(SSZipArchive, PasswordsProtectTraditionalAndAesEntries) {
  fs::path dir = solvane::test::makeTempDir("zip-password");
  // Large, and ending in a distinct marker, so a truncated or partly decrypted copy would not
  // compare equal.
  ziptest::writeText(dir / "big.txt", std::string(100000, 'q') + "end");
  for (bool aes : {false, true}) {
    SCOPED_TRACE(aes ? "AES" : "traditional");
    const std::string zip = (dir / (aes ? "aes.zip" : "trad.zip")).string();
    SSZipArchive writer(zip);
    ASSERT_TRUE(writer.open());
    ASSERT_TRUE(writer.writeData(bytes("hello secret"), "small.txt", -1, "pw-1", aes));
    ASSERT_TRUE(writer.writeFileAtPath((dir / "big.txt").string(), std::nullopt, 9, "pw-1", aes));
    // A zero-length entry is encrypted too, covering the empty case.
    ASSERT_TRUE(writer.writeData(bytes(""), "empty.txt", -1, "pw-1", aes));
    ASSERT_TRUE(writer.close());

    EXPECT_TRUE(SSZipArchive::isFilePasswordProtectedAtPath(zip));
    // The error starts non-zero so the check below shows that the password test clears it.
    qv::Error error(SSZipArchiveErrorDomain, 99);
    EXPECT_TRUE(SSZipArchive::isPasswordValidForArchiveAtPath(zip, "pw-1", &error));
    EXPECT_FALSE(SSZipArchive::isPasswordValidForArchiveAtPath(zip, "pw-2", &error));
    EXPECT_EQ(error.code, 0);  // a wrong password is an answer, not an error

    fs::path out = dir / (aes ? "out-aes" : "out-trad");
    // With the right password, every entry comes back byte for byte, including the empty one.
    ASSERT_TRUE(SSZipArchive::unzipFileAtPath(zip, out.string(), true, "pw-1", &error));
    EXPECT_EQ(ziptest::readText(out / "small.txt"), "hello secret");
    EXPECT_EQ(ziptest::readText(out / "big.txt"), ziptest::readText(dir / "big.txt"));
    EXPECT_EQ(ziptest::readText(out / "empty.txt"), "");

    // A wrong password is caught by the password check (-2) or, when a random header passes
    // that one- or two-byte check, by the content checks (-3, -4); no password is always -2.
    EXPECT_FALSE(SSZipArchive::unzipFileAtPath(zip, (dir / "out-wrong").string(), true, "nope", &error));
    EXPECT_TRUE(error.code == SSZipArchiveErrorCodeFailedOpenFileInZip ||
                error.code == SSZipArchiveErrorCodeFileInfoNotLoadable ||
                error.code == SSZipArchiveErrorCodeFileContentNotReadable)
        << error.code;
    EXPECT_FALSE(SSZipArchive::unzipFileAtPath(zip, (dir / "out-none").string(), true, std::nullopt, &error));
    // Without a password the entry cannot even be opened, for both encryption kinds.
    EXPECT_EQ(error.code, SSZipArchiveErrorCodeFailedOpenFileInZip);
    EXPECT_EQ(error.description, "failed to open file in zip file");
  }
  const std::string plain = makeArchive(dir / "plain.zip", {{"p.txt", "p"}});
  const std::string empty = makeArchive(dir / "empty.zip", {});
  for (const std::string& zip : {plain, empty}) {
    // Neither an archive with a plain entry nor one with no entries counts as protected, any
    // password is accepted for them, and a null error pointer is allowed.
    EXPECT_FALSE(SSZipArchive::isFilePasswordProtectedAtPath(zip));
    EXPECT_TRUE(SSZipArchive::isPasswordValidForArchiveAtPath(zip, "whatever", nullptr));
  }
  // Unzipping an archive with no entries succeeds.
  EXPECT_TRUE(SSZipArchive::unzipFileAtPath(empty, (dir / "out-empty").string()));
}

TEST(SSZipArchive, OpensEncryptedArchivesMadeByOtherTools) {
  // One fixture uses AES and the other traditional encryption; both share the password, names and
  // contents checked below.
  for (const char* name : {"aes-7z.zip", "zipcrypto-infozip.zip"}) {
    SCOPED_TRACE(name);
    fs::path dir = solvane::test::makeTempDir("zip-foreign");
    const std::string zip = archiveFixture(name).string();
    EXPECT_TRUE(SSZipArchive::isFilePasswordProtectedAtPath(zip));
    EXPECT_TRUE(SSZipArchive::isPasswordValidForArchiveAtPath(zip, "Solvane-42", nullptr));
    EXPECT_FALSE(SSZipArchive::isPasswordValidForArchiveAtPath(zip, "Solvane-43", nullptr));
    qv::Error error;
    ASSERT_TRUE(SSZipArchive::unzipFileAtPath(zip, (dir / "out").string(), true, "Solvane-42", &error))
        << error.description;
    EXPECT_EQ(ziptest::readText(dir / "out" / "secret.txt"), "Solvane preset pack\n");
    EXPECT_EQ(ziptest::readText(dir / "out" / "docs" / "notes.txt"), "second file\n");
    // The stored local date has an even second, so it comes back exactly.
    EXPECT_EQ(mtimeOf(dir / "out" / "secret.txt"), localTime(2019, 6, 15, 10, 20, 30));
    // A wrong password fails when the first entry is opened, before anything is written for it.
    EXPECT_FALSE(SSZipArchive::unzipFileAtPath(zip, (dir / "wrong").string(), true, "Solvane-43", &error));
    EXPECT_EQ(error.code, SSZipArchiveErrorCodeFailedOpenFileInZip);
    EXPECT_FALSE(fs::exists(dir / "wrong" / "secret.txt"));
  }
}

TEST(SSZipArchive, DamagedEntriesFailTheirChecks) {
  fs::path dir = solvane::test::makeTempDir("zip-damaged");
  const std::string content(3000, 'Z');
  struct Case {
    const char* name;
    SSZipArchive::Password password;
    bool aes;
  };
  for (const Case& c :
       {Case{"plain", std::nullopt, false}, Case{"traditional", "pw", false}, Case{"aes", "pw", true}}) {
    SCOPED_TRACE(c.name);
    // Level 0 stores the data uncompressed, so the offset computed below lands in the entry's
    // content bytes rather than in a deflate stream.
    const std::string zip =
        makeArchive(dir / (std::string(c.name) + ".zip"), {{"z.txt", content}}, c.password, c.aes, 0);
    // Flip one byte in the middle of the stored data (local header, name, and for AES the
    // extra field, salt and verifier come first).
    std::fstream f(zip, std::ios::in | std::ios::out | std::ios::binary);
    // 30 is the fixed size of a local file header and 5 the length of z.txt. For AES, 11 covers
    // its extra field and 18 the salt and password verifier. 1500 is half of the 3000 content
    // bytes.
    const std::streamoff at = 30 + 5 + (c.aes ? 11 + 18 : 0) + 1500;
    f.seekg(at);
    char b = 0;
    f.read(&b, 1);
    // XOR with 1 flips a single bit, the smallest change the integrity checks have to catch.
    b = char(b ^ 0x01);
    f.seekp(at);
    f.write(&b, 1);
    f.close();
    qv::Error error;
    EXPECT_FALSE(SSZipArchive::unzipFileAtPath(zip, (dir / c.name).string(), true, c.password, &error));
    // All three cases, including AES, report the same code and message.
    EXPECT_EQ(error.code, SSZipArchiveErrorCodeFileInfoNotLoadable);
    EXPECT_EQ(error.description, "crc check failed for file");
  }
}

TEST(SSZipArchive, RefusesEntriesThatLeaveTheDestination) {
  ::unlink("/tmp/solvane-absolute-evil.txt");
  // The leftover file is removed first, so the final check cannot be tripped by an earlier run.
  for (const char* name : {"zip-slip.zip", "absolute-path.zip", "symlink-escape.zip"}) {
    SCOPED_TRACE(name);
    fs::path dir = solvane::test::makeTempDir("zip-unsafe");
    // dest sits two levels below dir and does not exist yet. The walk below can therefore see
    // anything written above it, and the exists check shows that nothing was created.
    fs::path dest = dir / "a" / "dest";
    qv::Error error;
    EXPECT_FALSE(SSZipArchive::unzipFileAtPath(archiveFixture(name).string(), dest.string(), true, std::nullopt, &error));
    EXPECT_EQ(error.domain, SSZipArchiveErrorDomain);
    EXPECT_EQ(error.code, SSZipArchiveErrorCodeUnsafeEntry);
    EXPECT_FALSE(fs::exists(dest)) << "a refused archive leaves nothing, not even its safe entries";
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      const std::string p = e.path().string();
      // Folders pass because a and its parents exist anyway; every other path must lie under dest.
      EXPECT_TRUE(e.is_directory() || p.rfind(dest.string() + "/", 0) == 0) << "written outside: " << p;
    }
  }
  EXPECT_FALSE(fs::exists("/tmp/solvane-absolute-evil.txt"));
}

// Links are judged with the whole archive out: a link that looked inside when it was made can
// leave once a later link exists. Callers that need no links refuse them all. A refused archive
// leaves nothing behind.
TEST(SSZipArchive, LinksAreCheckedOnceTheWholeArchiveIsOut) {
  // In the first case, a points to s/../outside.txt, which goes nowhere while s is absent. Once s
  // links to ".", s/.. is dest's parent and a reaches dir/outside.txt. The second case does the
  // same through a folder target. The links flag is passed as the sixth argument, and false
  // refuses any link entry.
  const struct {
    const char* what;
    std::vector<LinkEntry> entries;
    bool links;
    bool succeeds;
  } cases[] = {
      {"a later link turns an earlier one outward",
       {{"good.txt", "good"}, {"a", "s/../outside.txt", true}, {"s", ".", true}},
       true,
       false},
      {"a link through a folder link made after it",
       {{"d", "s/../", true}, {"s", ".", true}, {"good.txt", "good"}},
       true,
       false},
      {"a link that stays inside", {{"inside/file.txt", "inside"}, {"shortcut", "inside/file.txt", true}}, true, true},
      {"no links wanted", {{"inside/file.txt", "inside"}, {"shortcut", "inside/file.txt", true}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = solvane::test::makeTempDir("zip-late-links");
    // A file just outside dest that an escaping link would reach; its content must survive every
    // case.
    ziptest::writeText(dir / "outside.txt", "precious");
    const std::string zip = makeArchiveWithLinks(dir / "l.zip", c.entries);
    const fs::path dest = dir / "dest";
    qv::Error error;
    EXPECT_EQ(SSZipArchive::unzipFileAtPath(zip, dest.string(), true, std::nullopt, &error, c.links), c.succeeds);
    EXPECT_EQ(ziptest::readText(dir / "outside.txt"), "precious");
    if (c.succeeds) {
      ASSERT_TRUE(fs::is_symlink(dest / "shortcut"));
      EXPECT_EQ(ziptest::readText(dest / "shortcut"), "inside");
    } else {
      EXPECT_EQ(error.code, SSZipArchiveErrorCodeUnsafeEntry);
      // symlink_status counts a dangling link as existing, so this also rules out links left
      // behind.
      EXPECT_FALSE(fs::exists(fs::symlink_status(dest))) << "nothing is left";
    }
  }
}

TEST(SSZipArchive, NeverWritesThroughExistingLinks) {
  fs::path dir = solvane::test::makeTempDir("zip-existing-links");
  fs::path outside = dir / "outside";
  ziptest::writeText(outside / "target.txt", "precious");
  fs::path dest = dir / "dest";
  fs::create_directories(dest);
  // Both links exist before unzipping: out leads to a folder outside dest, and x.txt to a file
  // outside it.
  fs::create_directory_symlink(outside, dest / "out");
  fs::create_symlink(outside / "target.txt", dest / "x.txt");
  const std::string zip = makeArchive(dir / "l.zip", {{"out/pwned.txt", "pwned"}, {"x.txt", "fresh"}});
  qv::Error error;
  EXPECT_FALSE(SSZipArchive::unzipFileAtPath(zip, dest.string(), true, std::nullopt, &error));
  EXPECT_EQ(error.code, SSZipArchiveErrorCodeUnsafeEntry);
  // Neither link is followed: nothing new appears outside, and the target keeps its content.
  EXPECT_FALSE(fs::exists(outside / "pwned.txt"));
  EXPECT_EQ(ziptest::readText(outside / "target.txt"), "precious");
  // The link was replaced by the file, and the failed unzip then took the file away again.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest / "x.txt")));
}

TEST(SSZipArchive, ExpansionLimitsStopZipBombs) {
  fs::path dir = solvane::test::makeTempDir("zip-bomb");
  // 4 MiB of zeros compress to very little, so the archive is small while its content exceeds the
  // 1 << 20 in the limits below.
  const std::string big = makeArchive(dir / "big.zip", {{"zeros.bin", std::string(4 << 20, '\0')}});
  // Four one-byte entries that no byte limit of 1 << 20 could stop; only the 3 in the limits below
  // can refuse them.
  const std::string many = makeArchive(dir / "many.zip", {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}});
  SSZipArchive outer((dir / "outer.zip").string());
  ASSERT_TRUE(outer.open());
  // The outer archive holds the big one, so with nesting depth 1 the inner expansion is checked
  // against the same limits.
  ASSERT_TRUE(outer.writeFileAtPath(big, "inner.zip", std::nullopt));
  ASSERT_TRUE(outer.close());
  // Active for the whole loop, and restored when the test ends.
  LimitsGuard limits({3, 1 << 20});
  struct Case {
    std::string archive;
    int64_t nested;
  };
  for (const Case& c : {Case{big, 0}, Case{many, 0}, Case{(dir / "outer.zip").string(), 1}}) {
    SCOPED_TRACE(c.archive);
    fs::path out = solvane::test::makeTempDir("zip-bomb-out");
    qv::Error error;
    EXPECT_FALSE(SSZipArchive::unzipFileAtPath(c.archive, out.string(), true, true, c.nested, std::nullopt, &error,
                                               nullptr, nullptr, nullptr));
    EXPECT_EQ(error.code, SSZipArchiveErrorCodeExpansionLimit);
    // Neither the payload nor the first entries of the many-entry archive are left behind.
    EXPECT_FALSE(fs::exists(out / "zeros.bin"));
    EXPECT_FALSE(fs::exists(out / "1"));
  }
}

// One entry may not be larger than its limit (refused from its declared size, before anything is
// written) nor expand beyond the ratio; what the failed unzip wrote is removed, what was there stays.
TEST(SSZipArchive, EntrySizeAndRatioLimits) {
  std::string noise(8192, '\0');
  uint32_t x = 12345;
  // A linear congruential generator fills the buffer with bytes that barely compress, so the first
  // case trips the 4096-byte entry size rather than a ratio.
  for (char& ch : noise) ch = char((x = x * 1103515245u + 12345u) >> 24);
  const struct {
    const char* what;
    std::string content;
    SSZipExpansionLimits limits;
  } cases[] = {
      {"larger than an entry may be", noise, {100000, 1 << 30, 4096, 100, 1 << 20}},
      {"expands beyond the ratio", std::string(4 << 20, '\0'), {100000, 1 << 30, 1 << 30, 100, 1 << 20}},
      {"beyond the ratio of the whole unzip", std::string(3 << 20, '\0'), {100000, 1 << 30, 1 << 30, 600, 1 << 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dir = solvane::test::makeTempDir("zip-entry-limits");
    const std::string zip = makeArchive(dir / "e.zip", {{"first.txt", "first"}, {"sub/big.bin", c.content}});
    ziptest::writeText(dir / "out" / "mine.txt", "mine");
    LimitsGuard limits(c.limits);
    qv::Error error;
    EXPECT_FALSE(SSZipArchive::unzipFileAtPath(zip, (dir / "out").string(), true, std::nullopt, &error));
    EXPECT_EQ(error.code, SSZipArchiveErrorCodeExpansionLimit);
    // first.txt was written before the big entry failed and is removed again, as is the sub folder
    // the unzip created.
    EXPECT_FALSE(fs::exists(dir / "out" / "first.txt"));
    EXPECT_FALSE(fs::exists(dir / "out" / "sub"));
    EXPECT_EQ(ziptest::readText(dir / "out" / "mine.txt"), "mine");
  }
}

TEST(SSZipArchive, ReportsFailuresInsteadOfSuccess) {
  fs::path dir = solvane::test::makeTempDir("zip-failures");
  qv::Error error;
  // An empty archive path is rejected before any file is touched.
  EXPECT_FALSE(SSZipArchive::unzipFileAtPath("", dir.string(), true, std::nullopt, &error));
  EXPECT_EQ(error.code, SSZipArchiveErrorCodeInvalidArguments);
  EXPECT_EQ(error.description, "received invalid argument(s)");
  EXPECT_FALSE(SSZipArchive::unzipFileAtPath((dir / "missing.zip").string(), dir.string(), true, std::nullopt, &error));
  EXPECT_EQ(error.code, SSZipArchiveErrorCodeFailedOpenZipFile);
  EXPECT_EQ(error.description, "failed to open zip file");
  // The reason carries the system's error text and is checked only by its prefix.
  EXPECT_EQ(error.userInfo["NSLocalizedFailureReason"].asString().rfind("no such file", 0), 0u);
  // An archive path that is a FIFO or a folder fails at once with its reason (minizip's fopen would
  // wait for a writer forever on the FIFO).
  ASSERT_EQ(::mkfifo((dir / "archive-pipe.zip").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.zip");
  for (const char* name : {"archive-pipe.zip", "folder.zip"}) {
    SCOPED_TRACE(name);
    const std::string path = (dir / name).string();
    EXPECT_FALSE(SSZipArchive::unzipFileAtPath(path, (dir / "unpacked").string(), true, std::nullopt, &error));
    EXPECT_EQ(error.code, SSZipArchiveErrorCodeFailedOpenZipFile);
    // Each still carries a non-empty reason, and both password queries answer false for it.
    EXPECT_NE(error.userInfo["NSLocalizedFailureReason"].asString(), "");
    EXPECT_FALSE(SSZipArchive::isFilePasswordProtectedAtPath(path));
    EXPECT_FALSE(SSZipArchive::isPasswordValidForArchiveAtPath(path, "x", &error));
  }

  // An output file that cannot be opened (a folder is in its way) fails the unzip.
  const std::string zip = makeArchive(dir / "f.zip", {{"blocked.txt", "x"}});
  // A folder already sits where blocked.txt has to be written.
  fs::create_directories(dir / "out" / "blocked.txt");
  EXPECT_FALSE(SSZipArchive::unzipFileAtPath(zip, (dir / "out").string(), true, std::nullopt, &error));
  // This failure is reported in the POSIX domain with the errno value, not as an SSZipArchive
  // code.
  EXPECT_EQ(error.domain, "NSPOSIXErrorDomain");
  EXPECT_EQ(error.code, EISDIR);

  // Sources that cannot be read fail their entry, without blocking on a named pipe.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  SSZipArchive writer((dir / "w.zip").string());
  EXPECT_FALSE(writer.writeData(bytes("x"), "early.txt", std::nullopt));  // not open yet
  ASSERT_TRUE(writer.open());
  // A FIFO, a missing path and a folder each fail as sources.
  EXPECT_FALSE(writer.writeFile((dir / "pipe").string(), std::nullopt));
  EXPECT_FALSE(writer.writeFile((dir / "missing").string(), std::nullopt));
  EXPECT_FALSE(writer.writeFile(dir.string(), std::nullopt));
  // Failed additions do not spoil the archive: close still succeeds, while a second close reports
  // false.
  EXPECT_TRUE(writer.close());
  EXPECT_FALSE(writer.close());
}

TEST(SSZipArchive, DataAdditions) {
  // Two uppercase hex digits per byte, with leading zeros kept.
  EXPECT_EQ(NSData_SSZipArchive::hexString({0x00, 0xab, 0x7f, 0xff}), "00AB7FFF");
  // 0xfb 0xff split into the 6-bit groups 62, 63 and 60 (the last padded with zeros). The URL-safe
  // alphabet writes these as -, _ and 8, and one = pads the output to four characters.
  EXPECT_EQ(NSData_SSZipArchive::base64RFC4648({0xfb, 0xff}), "-_8=");
  // Sixteen bytes leave one byte over after the last full group of three, so two = characters pad
  // the output.
  EXPECT_EQ(NSData_SSZipArchive::base64RFC4648(bytes("any carnal pleas")), "YW55IGNhcm5hbCBwbGVhcw==");
}
