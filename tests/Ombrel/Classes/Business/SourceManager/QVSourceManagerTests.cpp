/*
 * Tests for the source list and for the checks a photo file must pass before it is shown. The list
 * tests use SourceRecordingDelegate to turn each delegate callback into a short string, so a whole
 * sequence of notifications is compared as one vector. ListFixture builds a list and clears what
 * its own setup reported. The validation fixture makes a temporary directory, points error logging
 * into it and records alerts, so each test can check which files were refused, the reason for
 * each, the alerts shown and the error codes logged. The last tests cover cut-short JPEG detection
 * and the extension and RAW helpers.
 */
#include "Ombrel/Classes/Business/SourceManager/QVSourceManager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include <gtest/gtest.h>

#include "Ombrel/Classes/Helpers/NSString+RAW.h"
#include "Ombrel/Classes/Helpers/QVImageHelpers.h"
#include "common/TestSupport.h"
#include "tests/Ombrel/Classes/Business/AppTestSupport.h"
#include "tests/Ombrel/Classes/Common/Reachability/FakeReachabilityProbe.h"

namespace fs = std::filesystem;
using solvane::test::AlertRecorder;
using solvane::test::writeImage;
using solvane::test::writePNG;

namespace {

class SourceRecordingDelegate : public QVSourceManagerDelegate {
 public:
  void sourceManagerDidDeleteImagePath(const std::string& path) override { calls.push_back("delete " + path); }
  void sourceManagerDidChangeSelectionFromIndex(uint64_t from, uint64_t to) override {
    calls.push_back("select " + index(from) + "->" + index(to));
  }
  void sourceManagerDidUpdateImagePaths(const std::vector<std::string>& paths, bool cleanCache,
                                        PathsCallback processPaths) override {
    calls.push_back("update " + std::to_string(paths.size()) + (cleanCache ? " clean" : ""));
    callback = std::move(processPaths);
  }
  // The no-selection sentinel prints as "none", so deleting the only selected entry is recorded as
  // "select 0->none".
  static std::string index(uint64_t i) { return i == QVSourceManagerNoSelection ? "none" : std::to_string(i); }
  std::vector<std::string> calls;
  PathsCallback callback;
};

struct ListFixture {
  std::shared_ptr<QVSourceManager> list = std::make_shared<QVSourceManager>();
  std::shared_ptr<SourceRecordingDelegate> delegate = std::make_shared<SourceRecordingDelegate>();
  // The calls are cleared last so the update and select notifications caused by this setup never
  // show up in a case's expected calls.
  explicit ListFixture(std::vector<std::string> paths, uint64_t selected) {
    list->setDelegate(delegate);
    list->setImagesPaths(paths);
    list->setSelectedImageIdx(selected);
    delegate->calls.clear();
  }
};

}  // namespace

// Each case records the selection before and after, the path then selected and the exact
// notifications. For example, deleting "a" before a selected "c" at index 2 shifts the index to 1
// without a select call, because the selected path is unchanged. Deleting the selected middle "b"
// keeps index 1, but the path becomes "c", so "select 1->1" is still reported.
TEST(QVSourceManager, DeletingMovesTheSelection) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    uint64_t selected, deleted;
    uint64_t index;
    std::optional<std::string> selectedPath;
    std::vector<std::string> calls;
  } cases[] = {
      {"the selected last entry", {"a", "b", "c"}, 2, 2, 1, "b", {"delete c", "select 2->1"}},
      {"an entry before the selection", {"a", "b", "c"}, 2, 0, 1, "c", {"delete a"}},
      {"an entry after the selection", {"a", "b", "c"}, 0, 2, 0, "a", {"delete c"}},
      {"the selected middle entry", {"a", "b", "c"}, 1, 1, 1, "c", {"delete b", "select 1->1"}},
      {"the only entry", {"a"}, 0, 0, QVSourceManagerNoSelection, std::nullopt, {"delete a", "select 0->none"}},
      {"beyond the end", {"a", "b"}, 1, 5, 1, "b", {}},
  };
  // Each case gets a fresh fixture, so one case's deletions and recorded calls never carry into
  // the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ListFixture f(c.paths, c.selected);
    f.list->deleteImageAtIndex(c.deleted);
    EXPECT_EQ(f.list->selectedImageIdx(), c.index);
    EXPECT_EQ(f.list->selectedImagePath(), c.selectedPath);
    EXPECT_EQ(f.delegate->calls, c.calls);
  }
}

TEST(QVSourceManager, ReplacingAddingAndSelecting) {
  ListFixture f({"a", "b"}, 1);
  f.list->addImageWithPaths({"b", "a"});  // all present: nothing changes
  EXPECT_EQ(f.list->selectedImagePath(), "b");
  // "a" is already present and is dropped, while the new "c" is kept twice. unprocessedPaths lists
  // the added paths ahead of the ones already held, and after this the selected path is empty even
  // though the index was 1.
  f.list->addImageWithPaths({"c", "a", "c"});
  EXPECT_EQ(f.list->imagesPaths(), (std::vector<std::string>{"a", "b", "c", "c"}));
  EXPECT_EQ(f.list->unprocessedPaths(), (std::vector<std::string>{"c", "c", "a", "b"}));
  EXPECT_FALSE(f.list->selectedImagePath());
  EXPECT_TRUE(f.delegate->calls.empty()) << "additions are not reported";

  // Passing the identical list back is treated as no change, so no update reaches the delegate.
  f.list->setImagesPaths(f.list->imagesPaths());  // the very list held: nothing
  EXPECT_TRUE(f.delegate->calls.empty());
  // With false as the second argument the delegate reports no "clean", and the selected index
  // stays 1 until the owner calls the callback.
  f.list->setImagesPaths({"x", "y"}, false);
  EXPECT_EQ(f.delegate->calls, std::vector<std::string>{"update 2"});
  EXPECT_EQ(f.list->selectedImageIdx(), 1u) << "the index is kept";
  // Only this call through the delegate's stored callback replaces the held paths, and it leaves
  // nothing unprocessed.
  f.delegate->callback({"y"});
  EXPECT_EQ(f.list->imagesPaths(), std::vector<std::string>{"y"});
  EXPECT_TRUE(f.list->unprocessedPaths().empty());

  f.delegate->calls.clear();
  // An index past the end of a non-empty list produces no notification, and re-selecting 0 while
  // its path is held produces none either, so exactly one select call is expected.
  f.list->setSelectedImageIdx(7);  // beyond the end of a non-empty list
  f.list->setSelectedImageIdx(0);
  f.list->setSelectedImageIdx(0);  // the same, with its path held
  EXPECT_EQ(f.delegate->calls, std::vector<std::string>{"select 1->0"});
  // The unknown "zz" is skipped. Deleting "y" empties the list, so the selection drops to none
  // after the delete notification.
  f.list->deleteImagesWithPaths({"zz", "y"});
  EXPECT_EQ(f.delegate->calls, (std::vector<std::string>{"select 1->0", "delete y", "select 0->none"}));
}

class QVSourceValidation : public ::testing::Test {
 protected:
  // Logging goes under this test's temporary directory, so storedErrorCodes sees only the errors
  // this test logged.
  void SetUp() override {
    dir = solvane::test::makeTempDir("validation");
    QVAppEventTracker::shared()->setupStorageBasePath((dir / "Logs").string(), {{0, "Errors.log"}});
  }
  std::string png(const std::string& name, size_t w, size_t h) {
    writePNG(dir / name, w, h);
    return (dir / name).string();
  }
  std::string junk(const std::string& name) {
    std::ofstream(dir / name) << "not an image";
    return (dir / name).string();
  }
  solvane::test::FakeProbeInstaller offline{std::make_shared<solvane::test::FakeReachabilityProbe>(0)};
  AlertRecorder recorder;
  fs::path dir;
};

TEST_F(QVSourceValidation, MinimumSizeInEitherOrientation) {
  struct Case {
    size_t w, h;
    bool passes;
  } cases[] = {{800, 600, true}, {600, 800, true}, {799, 600, false}, {800, 599, false}, {700, 700, false}};
  for (const auto& c : cases) {
    const auto path = png(std::to_string(c.w) + "x" + std::to_string(c.h) + ".png", c.w, c.h);
    EXPECT_EQ(QVImageHelpers::validateSizeForPath(path), c.passes) << path;
  }
  const auto ok = png("ok.png", 800, 600), small = png("small.png", 799, 600);
  // Each passing duplicate is kept every time it appears, while the small file given twice
  // produces one alert, one named entry and one logged code 1.
  EXPECT_EQ(QVSourceManager::validatedFilenames({ok, small, ok, small}), (std::vector<std::string>{ok, ok}));
  EXPECT_EQ(recorder.alerts->shown(), std::vector<std::string>{"less than minimum size"});
  const auto named = recorder.alerts->tooSmall();
  ASSERT_EQ(named.size(), 1u) << "named once";
  EXPECT_EQ(named[0], (QVUnopenableFile{small, QVUnopenableReason::TooSmall, "", "", 799, 600}));
  EXPECT_EQ(solvane::test::storedErrorCodes(), std::vector<int64_t>{1});
}

// Alerts come one per excluded extension, in first-seen order, so x3f appears once despite three
// x3f files. Then one alert covers the unreadable files (broken.jpg and e.X3F), and the too-small
// PNG comes last.
TEST_F(QVSourceValidation, OneAlertPerExcludedExtensionThenUnreadableThenTooSmall) {
  const std::vector<std::string> paths = {junk("a.x3f"), png("tiny.png", 10, 10), junk("b.x3f"), junk("c.kdc"),
                                          junk("d.x3f"), junk("broken.jpg"),      junk("e.X3F")};
  qv::Error error;
  EXPECT_FALSE(QVImageHelpers::validateImageAtPath(paths[0], &error));
  EXPECT_EQ(error.domain, "com.orvanta.image");
  EXPECT_EQ(error.code, 2);
  EXPECT_FALSE(QVImageHelpers::validateImageAtPath(paths.back(), &error));
  EXPECT_EQ(error.code, 1) << "capital X3F is no excluded type; the reader refuses it";

  EXPECT_TRUE(QVSourceManager::validatedFilenames(paths).empty());
  EXPECT_EQ(recorder.alerts->shown(), (std::vector<std::string>{"not supported: x3f", "not supported: kdc",
                                                                "source not available", "less than minimum size"}));
  // Four codes are logged, the same count as the four alerts shown above.
  EXPECT_EQ(solvane::test::storedErrorCodes(), (std::vector<int64_t>{4, 4, 4, 1}));
}

// The caller's block runs once, before the first alert, with what passed: the window behind the
// alert is put right while nothing holds it yet. Nothing refused: no block, no alert.
TEST_F(QVSourceValidation, TheBlockBeforeTheAlertsRunsOnceBeforeTheFirstWithWhatPassed) {
  const auto ok = png("ok.png", 800, 600);
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    std::vector<std::vector<std::string>> blocks;  // what each run of the block was given
  } cases[] = {
      {"all pass", {ok}, {}},
      {"an extension and a small one", {junk("a.x3f"), ok, png("tiny.png", 10, 10)}, {{ok}}},
      {"none passes", {junk("broken.jpg")}, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder keeps alerts across cases, so each case measures only what it adds.
    const size_t alertsBefore = recorder.alerts->shown().size();
    std::vector<std::vector<std::string>> blocks;
    std::vector<size_t> alertsAtBlock;
    // In the "none passes" case the block still runs once, with an empty list, because a file was
    // refused.
    QVSourceManager::validatedFilenames(c.paths, [&](const std::vector<std::string>& valid) {
      blocks.push_back(valid);
      alertsAtBlock.push_back(recorder.alerts->shown().size());
    });
    EXPECT_EQ(blocks, c.blocks);
    for (size_t at : alertsAtBlock) EXPECT_EQ(at, alertsBefore) << "an alert came before the block";
    // Alerts are shown exactly when the block ran, which is when at least one path was refused.
    EXPECT_EQ(recorder.alerts->shown().size() > alertsBefore, !c.blocks.empty());
  }
}

// A PNG whose header declares that size (its header checksum right).
std::string pngDeclaring(const fs::path& path, uint32_t width, uint32_t height) {
  // A real 16x16 PNG is written first so every other byte is valid, and only the declared size is
  // patched.
  writePNG(path, 16, 16);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  // These are the first 33 bytes of the PNG: an 8-byte signature, a 4-byte chunk length, the
  // 4-byte chunk type at offset 12, 13 data bytes at 16 to 28 (width at 16, height at 20) and the
  // 4-byte CRC at 29.
  char header[33];
  file.read(header, sizeof header);
  for (auto [at, value] : {std::pair{16, width}, {20, height}}) {  // big-endian
    // Each value is written most significant byte first. For example, 60000 is 0x0000EA60, which
    // becomes the bytes 00 00 EA 60.
    for (int i = 0; i < 4; ++i) header[at + i] = char(value >> (24 - 8 * i));
  }
  uint32_t crc = 0xFFFFFFFFu;  // CRC-32 of the chunk's type and data
  // The CRC covers bytes 12 to 28, the 17 bytes of type and data, bit by bit. (0u - (crc & 1u)) is
  // all ones when the low bit is set and zero otherwise, so the polynomial is xored in only for
  // odd values.
  for (int i = 12; i < 29; ++i) {
    crc ^= uint8_t(header[i]);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc = ~crc;
  // The inverted CRC is stored big-endian after the data, so a reader that checks it accepts the
  // patched size.
  for (int i = 0; i < 4; ++i) header[29 + i] = char(crc >> (24 - 8 * i));
  // The read moved the stream position, so it is reset before the header is written back in place.
  file.seekp(0);
  file.write(header, sizeof header);
  return path.string();
}

// Each file that cannot be opened is named with its reason, in the order given; a pipe and a
// device are only looked at, never opened (opening the pipe would wait for a writer for ever,
// reading the device would never end).
TEST_F(QVSourceValidation, EachUnopenableFileIsNamedWithItsReason) {
  using R = QVUnopenableReason;
  // A zero-byte file is refused as Empty rather than as NotAnImage.
  std::ofstream(dir / "empty.jpg").close();
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.jpg");
  const std::string latin1 = png("caf\xe9.png", 800, 600);  // "café.png" in Latin-1: not UTF-8
  const struct {
    std::string path;
    R reason;
    std::string kind;
    int64_t width = 0, height = 0;
  } cases[] = {
      {(dir / "empty.jpg").string(), R::Empty, ""},
      {(dir / "pipe.jpg").string(), R::NotRegularFile, "named pipe"},
      {"/dev/zero", R::NotRegularFile, "device"},
      {(dir / "folder.jpg").string(), R::NotRegularFile, "folder"},
      {junk("notes\xe9.jpg"), R::NotAnImage, ""},
      {pngDeclaring(dir / "huge.png", 60000, 60000), R::TooLarge, "", 60000, 60000},
      {(dir / "gone.jpg").string(), R::Missing, ""},
      {(dir / "empty.jpg" / "below").string(), R::Missing, ""},
  };
  std::vector<std::string> paths;
  for (const auto& c : cases) paths.push_back(c.path);
  // The Latin-1 PNG is valid and is the only one kept. Inserting it among the paths checks that a
  // name that is not UTF-8 still opens, and it leaves the named entries matching the cases by
  // index.
  paths.insert(paths.begin() + 3, latin1);
  // The repeated missing path adds no second entry, so the count of named files still equals the
  // number of cases.
  paths.push_back((dir / "gone.jpg").string());  // named once

  EXPECT_EQ(QVSourceManager::validatedFilenames(paths), std::vector<std::string>{latin1});
  // All the unopenable files share one "source not available" alert and one logged code 4.
  EXPECT_EQ(recorder.alerts->shown(), std::vector<std::string>{"source not available"});
  const auto named = recorder.alerts->unopenable();
  ASSERT_EQ(named.size(), std::size(cases));
  for (size_t i = 0; i < named.size(); ++i) {
    SCOPED_TRACE(cases[i].path);
    EXPECT_EQ(named[i].path, cases[i].path) << "the name's bytes as they were given";
    EXPECT_EQ(named[i].reason, cases[i].reason);
    EXPECT_EQ(named[i].kind, cases[i].kind);
    EXPECT_EQ(named[i].width, cases[i].width);
    EXPECT_EQ(named[i].height, cases[i].height);
  }
  EXPECT_EQ(solvane::test::storedErrorCodes(), std::vector<int64_t>{4});

  // A file this user may not read (root reads everything).
  if (::geteuid() != 0) {
    const std::string locked = png("locked.png", 800, 600);
    fs::permissions(locked, fs::perms::none);
    const QVUnopenableFile why = QVImageHelpers::whyImageCannotOpen(locked);
    EXPECT_EQ(why.reason, R::Unreadable);
    EXPECT_EQ(why.systemError, std::strerror(EACCES));
  }
}

// What the user is told of each photo refused on opening, or that fails once open: the file by
// name, with why. A cut-off JPEG is refused on opening (its end is missing); a cut-off PNG reads
// its header and passes, its picture does not decode, and the decoder says why.
TEST_F(QVSourceValidation, EachRefusedOrUndecodablePhotoIsNamedWithWhy) {
  using R = QVUnopenableReason;
  writeImage(dir / "whole.jpg", 900, 700, kUTTypeJPEG, true);
  const auto whole = fs::file_size(dir / "whole.jpg");
  fs::copy_file(dir / "whole.jpg", dir / "cut.jpg");
  // Halving the file keeps its headers but drops the rest of its picture data.
  fs::resize_file(dir / "cut.jpg", whole / 2);
  const std::string wholePng = png("whole.png", 900, 700);
  fs::copy_file(wholePng, dir / "cut.png");
  fs::resize_file(dir / "cut.png", fs::file_size(wholePng) / 2);
  const struct {
    const char* name;
    std::string path;
    bool opens;  // passes the checks on opening
    const char* alert;
    R reason;
    int64_t width = 0, height = 0;
    const char* decoderSays = "";
  } cases[] = {
      {"too large", pngDeclaring(dir / "wide.png", 20000, 20000), false, "source not available", R::TooLarge, 20000,
       20000},
      {"too small", png("small.png", 640, 480), false, "less than minimum size", R::TooSmall, 640, 480},
      {"not an image", junk("notes.jpg"), false, "source not available", R::NotAnImage},
      {"a cut-off JPEG", (dir / "cut.jpg").string(), false, "source not available", R::Damaged, 0, 0,
       "ends before its picture"},
      {"a cut-off PNG", (dir / "cut.png").string(), true, "", R::Damaged, 0, 0, "premature end of data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AlertRecorder told;
    const auto kept = QVSourceManager::validatedFilenames({c.path});
    EXPECT_EQ(kept.size(), c.opens ? 1u : 0u);
    // A file that opens is explained by whyImageCannotDecode. A too-small file is found in the
    // tooSmall list, and every other refusal in the unopenable list.
    const auto named = c.opens ? std::vector<QVUnopenableFile>{*QVImageHelpers::whyImageCannotDecode(c.path)}
                       : c.reason == R::TooSmall ? told.alerts->tooSmall()
                                                 : told.alerts->unopenable();
    EXPECT_EQ(told.alerts->shown(), c.opens ? std::vector<std::string>{} : std::vector<std::string>{c.alert});
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0].path, c.path);
    EXPECT_EQ(named[0].reason, c.reason);
    EXPECT_EQ(named[0].width, c.width);
    EXPECT_EQ(named[0].height, c.height);
    // For cases with no decoder text, find("") returns 0, so the check always passes.
    EXPECT_NE(named[0].systemError.find(c.decoderSays), std::string::npos) << named[0].systemError;
  }
  EXPECT_EQ(QVImageHelpers::whyImageCannotDecode((dir / "whole.jpg").string()), std::nullopt) << "it decodes";
}

// A JPEG cut short anywhere (in its headers, in its picture, one byte before its last row ends) is
// found; a whole one is not, also with bytes after its end or with only its end marker (or that
// marker's last byte) missing after its last row, nor any other file.
TEST(QVImageHelpers, ACutShortJpegIsFound) {
  const fs::path dir = solvane::test::makeTempDir("cut-short");
  writeImage(dir / "whole.jpg", 900, 700, kUTTypeJPEG, true);
  writeImage(dir / "whole.png", 90, 70, kUTTypePNG, true);
  std::ifstream in(dir / "whole.jpg", std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Locates the bytes the test names scan, so one case can cut 12 bytes past them.
  const size_t scan = whole.find("\xff\xda");
  ASSERT_NE(scan, std::string::npos);
  const struct {
    const char* what;
    std::string bytes;
    bool cutShort;
  } cases[] = {
      {"whole", whole, false},
      {"bytes after its end", whole + std::string(70000, '\x5a'), false},
      {"cut inside its headers", whole.substr(0, 20), true},
      {"cut right after the start of its scan", whole.substr(0, scan + 12), true},
      {"cut in its picture", whole.substr(0, whole.size() / 2), true},
      {"one byte short", whole.substr(0, whole.size() - 1), false},
      {"its end marker missing", whole.substr(0, whole.size() - 2), false},
      {"one byte of its picture short", whole.substr(0, whole.size() - 3), true},
      {"only its start", whole.substr(0, 3), true},
      {"no JPEG", "not a picture at all", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = dir / "case.jpg";
    // trunc makes each case fully overwrite the file the previous case left.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
    EXPECT_EQ(QVImageHelpers::isCutShortJpeg(path.string()), c.cutShort);
  }
  EXPECT_FALSE(QVImageHelpers::isCutShortJpeg((dir / "whole.png").string()));
  EXPECT_FALSE(QVImageHelpers::isCutShortJpeg((dir / "missing.jpg").string()));
}

TEST(QVImageHelpers, ExtensionsRawSplitAndDeclaredTypes) {
  // An empty extension list accepts any path, and matching ignores case ("JPG" against "Jpg"), but
  // "jpeg" does not match "jpg".
  EXPECT_TRUE(QVImageHelpers::pathHasExtensionWithin("/a.JPG", {}));
  EXPECT_TRUE(QVImageHelpers::pathHasExtensionWithin("/a.JPG", {"png", "Jpg"}));
  EXPECT_FALSE(QVImageHelpers::pathHasExtensionWithin("/a.jpeg", {"jpg"}));

  const auto& declared = QVAllowedFileTypes();
  for (const char* type : {"jpg", "jpeg", "png", "tif", "tiff", "dng", "cr2", "nef", "arw"})
    EXPECT_NE(std::find(declared.begin(), declared.end(), type), declared.end()) << type;
  for (const char* type : {"x3f", "kdc", "exr"})
    EXPECT_EQ(std::find(declared.begin(), declared.end(), type), declared.end()) << type;

  const std::string dng = (solvane::test::dataDir() / "processor" / "bayer-96x64.dng").string();
  const std::string png = (solvane::test::dataDir() / "pipeline" / "plain-20x10.png").string();
  EXPECT_TRUE(QVImageHelpers::isSupportedRAWImage(dng));
  EXPECT_TRUE(QVImageHelpers::validateTwoFactorImageAtPath(png));
  EXPECT_TRUE(NSStringRAW::isDNG("/x.DNG"));
  // A DNG is recognised as a supported RAW file, yet it is not routed to the RAW library.
  EXPECT_FALSE(NSStringRAW::canOpenViaLibRaw(dng)) << "DNG files are not for the RAW library";
  EXPECT_EQ(NSStringRAW::cameraModel(dng), "Bayer One");
  EXPECT_TRUE(NSStringRAW::doesExtensionReferToUTI("JPG", "public.jpeg"));
  EXPECT_FALSE(NSStringRAW::doesExtensionReferToUTI("png", "public.jpeg"));

  std::vector<std::string> raws, others;
  // The split returns the RAW paths and the others through one callback, keeping the order of the
  // others and their duplicates.
  QVSourceManager::splitRawsInImagePaths({png, dng, png}, [&](const auto& r, const auto& o) {
    raws = r;
    others = o;
  });
  EXPECT_EQ(raws, std::vector<std::string>{dng});
  EXPECT_EQ(others, (std::vector<std::string>{png, png}));
}
