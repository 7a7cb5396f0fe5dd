#include "rova/codecs/SafeFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "common/TestSupport.h"
#include "rova/codecs/Codecs.h"

using rova::codecs::checkWritable;
using rova::codecs::writeFileSafely;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void putText(const fs::path& p, const std::string& content) { std::ofstream(p, std::ios::binary) << content; }

std::set<std::string> entries(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

mode_t modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

mode_t currentUmask() {
  const mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

// Runs in a child, as the programs start: exits 0 when a write larger than the file-size limit
// fails with the reason, and a program it then starts is ended by the limit's signal as usual
// (killed by SIGXFSZ: the default disposition, not an ignored signal inherited).
void writeUnderFileSizeLimit(const fs::path& target) {
  rova::codecs::reportFileSizeLimitAsError();
  const rlimit limit{4096, 4096};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const std::string big(100000, 'x');
  std::string error;
  const bool ok = writeFileSafely(target.string(), big.data(), big.size(), &error);
  if (ok || error.find("too large") == std::string::npos) std::_Exit(1);
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", "exec head -c 100000 /dev/zero > \"$0\"", (target.string() + ".child").c_str(),
            static_cast<char*>(nullptr));
    std::_Exit(126);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::unlink((target.string() + ".child").c_str());
  std::_Exit(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ ? 0 : 2);
}

}  // namespace

// Both kinds of temporary file: unnamed (O_TMPFILE) and named exclusively beside the target.
class SafeFileBothWays : public ::testing::TestWithParam<bool> {
 protected:
  rova::codecs::SafeWriteOptions options() const {
    rova::codecs::SafeWriteOptions o;
    o.unnamedTemporary = GetParam();
    return o;
  }
};
INSTANTIATE_TEST_SUITE_P(Temporary, SafeFileBothWays, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Unnamed" : "Named"; });

TEST(SafeFile, WritesNewFilesAndReplacesKeepingPermissions) {
  const fs::path dir = solvane::test::makeTempDir("safe-write");
  const fs::path fresh = dir / "fresh.jpg";
  std::string error;
  ASSERT_TRUE(writeFileSafely(fresh.string(), "abc", 3, &error)) << error;
  EXPECT_EQ(slurp(fresh), "abc");
  EXPECT_EQ(modeOf(fresh), 0666 & ~currentUmask());

  for (mode_t mode : {mode_t(0600), mode_t(0640), mode_t(0444)}) {
    SCOPED_TRACE(mode);
    const fs::path target = dir / "private.png";
    fs::remove(target);
    putText(target, "old content");
    ASSERT_EQ(::chmod(target.c_str(), mode), 0);
    // A file its owner made read-only is this user's to replace only as root.
    if (::geteuid() != 0 && (mode & 0200) == 0) {
      EXPECT_FALSE(writeFileSafely(target.string(), "new", 3, &error));
      EXPECT_EQ(slurp(target), "old content");
      continue;
    }
    ASSERT_TRUE(writeFileSafely(target.string(), "new", 3, &error)) << error;
    EXPECT_EQ(slurp(target), "new");
    EXPECT_EQ(modeOf(target), mode);
  }
  EXPECT_EQ(entries(dir), (std::set<std::string>{"fresh.jpg", "private.png"}));
}

TEST_P(SafeFileBothWays, NeverTouchesLinksOrForeignFilesBesideTheTarget) {
  const fs::path dir = solvane::test::makeTempDir("safe-links");
  const fs::path victim = dir / "victim.txt";
  putText(victim, "precious");
  // Names an older writer used for its temporary files, planted as links and as the user's own files.
  const fs::path target = dir / "out.jpg";
  fs::create_symlink(victim, dir / "out.jpg.partial");
  fs::create_symlink(victim, dir / "out.jpg.tmp");
  putText(dir / ".out.jpg.tmp", "user file");
  std::string error;
  ASSERT_TRUE(writeFileSafely(target.string(), "picture", 7, &error, options())) << error;
  EXPECT_EQ(slurp(target), "picture");
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(dir / ".out.jpg.tmp"), "user file");

  // A link at the target's own name is replaced by the file; what it points to stays.
  const fs::path linked = dir / "linked.jpg";
  fs::create_symlink(victim, linked);
  ASSERT_TRUE(writeFileSafely(linked.string(), "new", 3, &error, options())) << error;
  EXPECT_FALSE(fs::is_symlink(linked));
  EXPECT_EQ(slurp(linked), "new");
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(entries(dir).size(), 6u);
}

TEST(SafeFile, RefusesUnwritableTargetsWithTheirReasonAndWritesNothing) {
  const fs::path dir = solvane::test::makeTempDir("safe-refuse");
  putText(dir / "plain", "x");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  fs::create_directory(dir / "locked");
  ::chmod((dir / "locked").c_str(), 0500);
  const bool root = ::geteuid() == 0;
  struct Case {
    std::string path, reason;
  } cases[] = {
      {(dir / "missing" / "out.jpg").string(), "does not exist"},
      {(dir / "plain" / "out.jpg").string(), "is not a folder"},
      {(dir / "folder").string(), "a folder has that name"},
      {(dir / "folder/").string(), "no file name"},
      {(dir / "pipe.jpg").string(), "not a regular file"},
      {(dir / "locked" / "out.jpg").string(), "not writable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    if (root && c.reason == "not writable") continue;  // root writes anywhere
    std::string error;
    EXPECT_FALSE(checkWritable(c.path, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    error.clear();
    EXPECT_FALSE(writeFileSafely(c.path, "x", 1, &error));
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
  EXPECT_EQ(entries(dir), (std::set<std::string>{"plain", "folder", "pipe.jpg", "locked"}));
  EXPECT_TRUE(entries(dir / "folder").empty());
  ::chmod((dir / "locked").c_str(), 0700);
  EXPECT_TRUE(entries(dir / "locked").empty());

  // A missing folder is made only when asked for.
  std::string error;
  rova::codecs::SafeWriteOptions make;
  make.createFolder = true;
  EXPECT_TRUE(writeFileSafely((dir / "new" / "sub" / "out.jpg").string(), "x", 1, &error, make)) << error;
}

TEST(SafeFile, TheStickyFolderRule) {
  const uid_t owner = 1000, other = 1001, folderOwner = 1002;
  struct Case {
    mode_t folderMode;
    uid_t user;
    bool allowed;
  } cases[] = {
      {0777, other, true},         // no sticky bit: the folder's permission decides
      {01777, other, false},       // sticky: not another user's file
      {01777, owner, true},        // the file's owner
      {01777, folderOwner, true},  // the folder's owner
      {01777, 0, true},            // root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.folderMode << std::dec << " as " << c.user);
    struct stat folder {}, entry {};
    folder.st_mode = S_IFDIR | c.folderMode;
    folder.st_uid = folderOwner;
    entry.st_mode = S_IFREG | 0666;
    entry.st_uid = owner;
    EXPECT_EQ(rova::codecs::stickyFolderAllows(folder, entry, c.user), c.allowed);
  }
}

// Another user's photo is replaced only when this user may write it: the rename needs only the
// folder's permission, so a folder anyone may write must not let nobody take root's 0644 file.
TEST(SafeFile, ReplacesOnlyFilesThisUserMayWrite) {
  const fs::path dir = solvane::test::makeSharedTempDir("safe-other-user");
  fs::create_directory(dir / "open");
  fs::create_directory(dir / "sticky");
  ::chmod((dir / "open").c_str(), 0777);
  ::chmod((dir / "sticky").c_str(), 01777);
  struct Case {
    const char* name;
    mode_t mode;  // 0: no file there
    bool nobodyOwns;
    bool replaced;
    const char* reason;
  } cases[] = {
      {"open/theirs.jpg", 0644, false, false, "may not write it"},
      {"open/shared.jpg", 0666, false, true, ""},
      {"open/new.jpg", 0, false, true, ""},
      {"sticky/shared.jpg", 0666, false, false, "sticky"},
      {"sticky/mine.jpg", 0644, true, true, ""},
      {"sticky/new.jpg", 0, false, true, ""},
  };
  for (const Case& c : cases) {
    if (!c.mode) continue;
    putText(dir / c.name, "precious");
    ::chmod((dir / c.name).c_str(), c.mode);
    if (c.nobodyOwns) ASSERT_EQ(::chown((dir / c.name).c_str(), 65534, 65534), 0);
  }
  // Each case's outcome as one bit: set when the write succeeded with the expected reason or none.
  bool ran = false;
  const int status = solvane::test::runAsNobody(
      [&] {
        int bits = 0;
        for (size_t i = 0; i < std::size(cases); ++i) {
          std::string error;
          const bool written = writeFileSafely((dir / cases[i].name).string(), "render", 6, &error);
          const bool checked = checkWritable((dir / cases[i].name).string(), &error) == cases[i].replaced;
          if (written == cases[i].replaced && checked && error.find(cases[i].reason) != std::string::npos)
            bits |= 1 << i;
        }
        return bits;
      },
      &ran);
  if (!ran) GTEST_SKIP() << "only root can run a write as another user";
  EXPECT_EQ(status, (1 << std::size(cases)) - 1) << "a clear bit is a case whose outcome or reason was wrong";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slurp(dir / c.name), c.replaced ? "render" : "precious");
    struct stat st {};
    ASSERT_EQ(::stat((dir / c.name).c_str(), &st), 0);
    if (!c.replaced) EXPECT_EQ(st.st_uid, 0u);  // still root's
  }
  EXPECT_EQ(entries(dir / "open"), (std::set<std::string>{"theirs.jpg", "shared.jpg", "new.jpg"}));
  EXPECT_EQ(entries(dir / "sticky"), (std::set<std::string>{"shared.jpg", "mine.jpg", "new.jpg"}));
}

TEST_P(SafeFileBothWays, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  const fs::path dir = solvane::test::makeTempDir("safe-fail");
  const fs::path target = dir / "photo.jpg";
  putText(target, "original");
  std::string error;
  // The writer gives up, throws, or writes part and then gives up.
  EXPECT_FALSE(writeFileSafely(
      target.string(),
      [](FILE* f, std::string* why) {
        std::fputs("half", f);
        *why = "encoder failed";
        return false;
      },
      &error, options()));
  EXPECT_NE(error.find("encoder failed"), std::string::npos) << error;
  EXPECT_FALSE(writeFileSafely(
      target.string(), [](FILE*, std::string*) -> bool { throw std::runtime_error("thrown"); }, &error, options()));
  EXPECT_NE(error.find("thrown"), std::string::npos) << error;
  EXPECT_EQ(slurp(target), "original");
  EXPECT_EQ(entries(dir), std::set<std::string>{"photo.jpg"});
  // A success in the same folder replaces the file, with nothing beside it.
  ASSERT_TRUE(writeFileSafely(target.string(), "new", 3, &error, options())) << error;
  EXPECT_EQ(slurp(target), "new");
  EXPECT_EQ(entries(dir), std::set<std::string>{"photo.jpg"});
}

// A process killed in the middle of a write (kill -9) never touches the target; with an unnamed
// temporary file it leaves nothing behind at all.
TEST_P(SafeFileBothWays, AKilledWriteNeverTouchesTheTarget) {
  const fs::path dir = solvane::test::makeTempDir("safe-kill");
  const fs::path target = dir / "photo.jpg";
  putText(target, "original");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto o = options();
  EXPECT_EXIT(
      {
        std::string error;
        writeFileSafely(
            target.string(),
            [](FILE* f, std::string*) {
              std::fputs("half of a picture", f);
              std::fflush(f);
              std::raise(SIGKILL);
              return true;
            },
            &error, o);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  EXPECT_EQ(slurp(target), "original");
  if (GetParam()) {
    EXPECT_EQ(entries(dir), std::set<std::string>{"photo.jpg"});
  }
}

// A full disk, made with a file-size limit in a child process: writes fail with EFBIG at the limit,
// as they would with ENOSPC. The original stays whole and no temporary file remains.
TEST(SafeFile, AFullDiskIsAnErrorThatKeepsTheOriginal) {
  const fs::path dir = solvane::test::makeTempDir("safe-full");
  const fs::path target = dir / "photo.jpg";
  putText(target, "original");
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(writeUnderFileSizeLimit(target), ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(slurp(target), "original");
  EXPECT_EQ(entries(dir), std::set<std::string>{"photo.jpg"});
}

// Writers racing on one name: each success puts that writer's whole content in place (the last
// rename wins), never a mix, and no temporary file is left.
TEST_P(SafeFileBothWays, ConcurrentWritersNeverMixContent) {
  const fs::path dir = solvane::test::makeTempDir("safe-race");
  const fs::path target = dir / "out.png";
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&, t, o = options()] {
      const std::string content(20000 + t, char('a' + t));
      for (int i = 0; i < 20; ++i) {
        std::string error;
        rova::codecs::SafeWriteOptions quick = o;
        quick.sync = false;
        if (!writeFileSafely(target.string(), content.data(), content.size(), &error, quick)) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string last = slurp(target);
  ASSERT_GE(last.size(), 20000u);
  const int t = int(last.size() - 20000);
  EXPECT_EQ(last, std::string(20000 + t, char('a' + t)));
  EXPECT_EQ(entries(dir), std::set<std::string>{"out.png"});
}

TEST(SafeFile, ReadsOnlyRegularFilesWithinTheCapAndNeverBlocks) {
  const fs::path dir = solvane::test::makeTempDir("safe-read");
  putText(dir / "small", "12345");
  putText(dir / "empty", "");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "small", dir / "link");
  struct Case {
    std::string name;
    uint64_t cap;
    const char* reason;  // nullptr: reads
  } cases[] = {
      {"small", 5, nullptr},
      {"link", 100, nullptr},
      {"empty", 100, nullptr},
      {"small", 4, "larger than 4 bytes"},
      {"pipe", 100, "not a regular file"},
      {"folder", 100, "a folder, not a file"},
      {"missing", 100, "no such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes;
    std::string error;
    const bool ok = rova::codecs::readFileSafely((dir / c.name).string(), c.cap, bytes, &error);
    EXPECT_EQ(ok, c.reason == nullptr) << error;
    if (c.reason) {
      EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    if (ok) {
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.name == "empty" ? "" : "12345");
    }
  }
  rova::codecs::ReadableFile file;
  std::string error;
  EXPECT_FALSE(file.open((dir / "empty").string(), &error));
  EXPECT_NE(error.find("empty file"), std::string::npos) << error;
}

// Not replacing: the file goes into place only while the name is free; one that is there stays and
// the write fails with the reason, leaving nothing beside it.
TEST_P(SafeFileBothWays, WithoutReplacingAnExistingFileIsKept) {
  const struct {
    bool existing, replace, written;
  } cases[] = {
      {false, false, true},
      {true, false, false},
      {true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "existing " << c.existing << ", replace " << c.replace);
    const fs::path dir = solvane::test::makeTempDir("safe-noreplace");
    const fs::path target = dir / "photo.jpg";
    if (c.existing) putText(target, "theirs");
    auto o = options();
    o.replace = c.replace;
    std::string error;
    EXPECT_EQ(writeFileSafely(target.string(), "mine", 4, &error, o), c.written) << error;
    EXPECT_EQ(slurp(target), c.written ? "mine" : "theirs");
    if (!c.written) {
      EXPECT_NE(error.find("exists already"), std::string::npos) << error;
    }
    EXPECT_EQ(entries(dir), std::set<std::string>{"photo.jpg"});
  }
}

// Any path the system takes can be written: near PATH_MAX (the temporary file's own name would not
// fit as a path) and with a name near NAME_MAX.
TEST_P(SafeFileBothWays, LongTargetPathsAndNames) {
  const fs::path dir = solvane::test::makeTempDir("safe-long");
  fs::path deep = dir;
  while (deep.string().size() < 4090 - 200) deep /= std::string(200, 'd');
  fs::create_directories(deep);
  const std::string name(4090 - deep.string().size() - 1, 'p');
  const fs::path nearPathMax = deep / name;
  ASSERT_EQ(nearPathMax.string().size(), 4090u);
  const fs::path nearNameMax = dir / (std::string(250, 'n') + ".jpg");
  for (const fs::path& target : {nearPathMax, nearNameMax}) {
    std::string error;
    auto o = options();
    o.replace = false;
    EXPECT_TRUE(writeFileSafely(target.string(), "bytes", 5, &error, o)) << error;
    EXPECT_EQ(slurp(target), "bytes");
    EXPECT_EQ(entries(target.parent_path()).size(), target == nearPathMax ? 1u : 2u) << "nothing left beside it";
  }
}

TEST(SafeFile, OpensOfAHeldUnchangedFileShareOneReadAndAChangedFileIsReadAgain) {
  const fs::path dir = solvane::test::makeTempDir("shared-bytes");
  const fs::path p = dir / "photo.jpg";
  const std::string first(200000, 'a'), second(200000, 'b');
  putText(p, first);
  auto text = [](const rova::codecs::Bytes& b) {
    return std::string(reinterpret_cast<const char*>(b.data()), b.size());
  };
  std::shared_ptr<const void> held;
  const uint8_t* where = nullptr;
  {
    rova::codecs::Bytes a;
    ASSERT_TRUE(a.open(p, nullptr));
    where = a.data();
    held = a.hold();
    rova::codecs::Bytes again;
    ASSERT_TRUE(again.open(p, nullptr));
    EXPECT_EQ(again.data(), where);
  }
  struct Case {
    const char* what;
    std::function<void()> change;  // done to the file before the open
    bool shared;
    const std::string* content;
  };
  const Case cases[] = {
      {"held by hold() alone", [] {}, true, &first},
      {"rewritten in place with the same size",
       [&] {
         putText(p, second);
         const timespec later[2] = {{2000000000, 0}, {2000000000, 0}};
         ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), later, 0), 0);
       },
       false, &second},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    rova::codecs::Bytes b;
    ASSERT_TRUE(b.open(p, nullptr));
    EXPECT_EQ(b.data() == where, c.shared);
    EXPECT_EQ(text(b), *c.content);
  }
  // A prefix of a held whole file comes from the held bytes too.
  rova::codecs::Bytes whole, prefix;
  ASSERT_TRUE(whole.open(p, nullptr));
  bool all = true;
  ASSERT_TRUE(prefix.openPrefix(p, 1000, &all, nullptr));
  EXPECT_EQ(prefix.data(), whole.data());
  EXPECT_EQ(prefix.size(), 1000u);
  EXPECT_FALSE(all);
}

// A file of several megabytes is read in pieces side by side: every byte lands where it belongs,
// whether the size is a whole number of pieces or not.
TEST(SafeFile, ALargeFileReadsWholeByteForByte) {
  const fs::path dir = solvane::test::makeTempDir("large-read");
  for (const size_t size : {size_t(2) << 20, (size_t(5) << 20) + 123}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    uint32_t state = uint32_t(size);
    for (char& c : content) state = state * 1664525u + 1013904223u, c = char(state >> 24);
    const fs::path p = dir / ("raw-" + std::to_string(size) + ".dng");  // a RAW name: no header is asked of it
    putText(p, content);
    rova::codecs::Bytes b;
    std::string error;
    ASSERT_TRUE(b.open(p, &error)) << error;
    ASSERT_EQ(b.size(), size);
    EXPECT_EQ(0, std::memcmp(b.data(), content.data(), size));
  }
}
