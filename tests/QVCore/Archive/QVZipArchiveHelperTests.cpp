/*
 * Checks QVZipArchiveHelper's document packing on real temporary folders. A document directory is
 * zipped into a single file at its own path, and unzipping that file recreates the directory tree
 * in a new folder directly inside the platform temporary directory. Packing that fails must leave
 * the directory and its content untouched, with nothing beside it. Unzipping something that is not
 * a zip answers false or an empty optional.
 */
#include "QVCore/Archive/QVZipArchiveHelper.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "QVCore/Archive/ZipTestSupport.h"
#include "QVPlatform/Places.h"
#include "common/TestSupport.h"

namespace fs = std::filesystem;

namespace {
// Lists only the names directly inside dir. The order from directory_iterator is unspecified,
// which is why the result is compared only against single-name lists.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  return names;
}
}  // namespace

TEST(QVZipArchiveHelper, PacksADocumentInPlaceAndUnpacksIt) {
  fs::path dir = solvane::test::makeTempDir("zip-document");
  fs::path doc = dir / "Photo.slvdoc";
  ziptest::writeText(doc / "state.plist", "<plist/>");
  ziptest::writeText(doc / "resources" / "layer.bin", std::string(5000, 'L'));

  // A path with a trailing slash is accepted and still yields a regular file at doc itself,
  // replacing the folder of the same name.
  ASSERT_TRUE(QVZipArchiveHelper::zipDocumentAtURL(doc.string() + "/"));
  EXPECT_TRUE(fs::is_regular_file(doc));
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"Photo.slvdoc"});  // nothing left beside it

  std::optional<std::string> unpacked = QVZipArchiveHelper::unzipDocumentAtURL(doc.string());
  ASSERT_TRUE(unpacked);
  EXPECT_EQ(fs::path(*unpacked).parent_path(), fs::path(qv::places::temporaryDirectory()));
  EXPECT_EQ(ziptest::readText(fs::path(*unpacked) / "state.plist"), "<plist/>");
  EXPECT_EQ(ziptest::readText(fs::path(*unpacked) / "resources" / "layer.bin"), std::string(5000, 'L'));
}

TEST(QVZipArchiveHelper, KeepsTheDocumentWhenPackingFails) {
  fs::path dir = solvane::test::makeTempDir("zip-document-fail");
  fs::path doc = dir / "Broken.slvdoc";
  ziptest::writeText(doc / "state.plist", "<plist/>");
  // A FIFO inside the document cannot be archived, so the zip is forced to fail while a readable
  // file sits beside it.
  ASSERT_EQ(::mkfifo((doc / "pipe").c_str(), 0600), 0);  // cannot be archived
  EXPECT_FALSE(QVZipArchiveHelper::zipDocumentAtURL(doc.string()));
  EXPECT_TRUE(fs::is_directory(doc));
  EXPECT_EQ(ziptest::readText(doc / "state.plist"), "<plist/>");
  EXPECT_EQ(namesIn(dir), std::vector<std::string>{"Broken.slvdoc"});
}

TEST(QVZipArchiveHelper, UnzipFailuresAnswerNothing) {
  fs::path dir = solvane::test::makeTempDir("zip-helper-fail");
  ziptest::writeText(dir / "not-a-zip", "plain text");
  EXPECT_FALSE(QVZipArchiveHelper::unzipFileAtPath((dir / "not-a-zip").string(), (dir / "out").string()));
  EXPECT_FALSE(QVZipArchiveHelper::unzipDocumentAtURL((dir / "not-a-zip").string()));
}
