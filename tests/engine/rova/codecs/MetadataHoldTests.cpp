#include <gtest/gtest.h>

#include <lcms2.h>
#include <exiv2/exiv2.hpp>

#include <fstream>
#include <random>

#include "common/TestSupport.h"
#include "rova/codecs/Codecs.h"
#include "rova/reader/ImageReader.h"

namespace codecs = rova::codecs;
namespace fs = std::filesystem;

namespace {

// A noisy picture (its compressed data far larger than its header) with EXIF, XMP and a profile.
std::vector<uint8_t> jpegWithMetadata() {
  codecs::Bitmap b;
  EXPECT_TRUE(b.allocate(400, 300, 3, 8));
  std::mt19937 random(7);
  for (auto& v : b.pixels) v = uint8_t(random());
  codecs::EncodeOptions o;
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  if (srgb && cmsSaveProfileToMem(srgb, nullptr, &n) && n > 0) {
    o.icc.resize(n);
    if (!cmsSaveProfileToMem(srgb, o.icc.data(), &n)) o.icc.clear();
  }
  if (srgb) cmsCloseProfile(srgb);
  EXPECT_FALSE(o.icc.empty());
  std::string error;
  std::vector<uint8_t> bytes = codecs::encode(b, o, &error);
  auto img = Exiv2::ImageFactory::open(bytes.data(), long(bytes.size()));
  img->readMetadata();
  img->exifData()["Exif.Image.Make"] = "Maker";
  img->exifData()["Exif.Image.Orientation"] = uint16_t(6);
  img->xmpData()["Xmp.dc.title"] = "lang=\"x-default\" The title";
  img->writeMetadata();
  auto& io = img->io();
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf buf = io.read(long(io.size()));
  return {buf.pData_, buf.pData_ + buf.size_};
}

void put(const fs::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

}  // namespace

// An export keeps of its photo only what its writer reads (the header and metadata), not the
// compressed picture beside the render: read from the kept bytes they must be what the whole file
// gives, without a second read of the file, and no reader of the pixels may ever get them.
TEST(MetadataHold, AJpegKeepsItsHeaderAndMetadataOnlyAndTheyReadAsTheWholeFile) {
  const fs::path dir = solvane::test::makeTempDir("metadata-hold");
  const fs::path path = dir / "photo.jpg";
  const std::vector<uint8_t> file = jpegWithMetadata();
  put(path, file);
  codecs::ImageInfo wholeInfo;
  rova::ImageMetadata wholeMetadata;
  ASSERT_TRUE(codecs::readInfo(file.data(), file.size(), "jpg", wholeInfo, nullptr));
  ASSERT_TRUE(codecs::readMetadata(file.data(), file.size(), "jpg", wholeMetadata));
  ASSERT_TRUE(wholeMetadata.find("Exif.Image.Make"));

  codecs::Bytes none;
  EXPECT_FALSE(none.openHeldMetadata(path));  // nothing held: nothing read either
  std::shared_ptr<const void> kept;
  {
    codecs::Bytes whole;
    ASSERT_TRUE(whole.open(path, nullptr));
    kept = whole.holdMetadata();
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(codecs::Bytes::heldFor(path), kept);
  const uint64_t readBefore = codecs::Bytes::bytesReadFromFiles();
  codecs::Bytes metadata;
  ASSERT_TRUE(metadata.openMetadata(path, nullptr));
  // The size of the photo asked again (as the preset's choice does after the load) comes from them.
  const rova::Size size = rova::ImageReader::instance().getImageSize(path.string());
  EXPECT_EQ(size.width, 300);  // turned by its orientation
  EXPECT_EQ(size.height, 400);
  EXPECT_EQ(codecs::Bytes::bytesReadFromFiles(), readBefore);  // from the kept bytes
  EXPECT_LT(metadata.size(), file.size() / 10);
  ASSERT_GE(metadata.size(), 2u);
  EXPECT_EQ(metadata.data()[metadata.size() - 2], 0xFF);
  EXPECT_EQ(metadata.data()[metadata.size() - 1], 0xD9);

  codecs::ImageInfo info;
  rova::ImageMetadata read;
  ASSERT_TRUE(codecs::readInfo(metadata.data(), metadata.size(), "jpg", info, nullptr));
  ASSERT_TRUE(codecs::readMetadata(metadata.data(), metadata.size(), "jpg", read));
  EXPECT_EQ(info.size.width, wholeInfo.size.width);
  EXPECT_EQ(info.size.height, wholeInfo.size.height);
  EXPECT_EQ(info.orientation, 6);
  EXPECT_FALSE(info.icc.empty());
  EXPECT_EQ(info.icc, wholeInfo.icc);
  ASSERT_EQ(read.entries.size(), wholeMetadata.entries.size());
  for (size_t i = 0; i < read.entries.size(); ++i) {
    EXPECT_EQ(read.entries[i].key, wholeMetadata.entries[i].key);
    EXPECT_EQ(read.entries[i].text, wholeMetadata.entries[i].text);
  }

  // An open for the pixels reads the whole file, never the kept header.
  codecs::Bytes pixels;
  ASSERT_TRUE(pixels.open(path, nullptr));
  EXPECT_EQ(pixels.size(), file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), pixels.data()));
  EXPECT_EQ(codecs::Bytes::bytesReadFromFiles() - readBefore, file.size());
}

// Files that are not JPEG (their metadata may lie anywhere in them) keep their whole bytes.
TEST(MetadataHold, OtherFilesKeepTheirWholeBytes) {
  const fs::path dir = solvane::test::makeTempDir("metadata-hold-png");
  const fs::path path = dir / "photo.png";
  codecs::Bitmap b;
  ASSERT_TRUE(b.allocate(32, 32, 3, 8));
  std::fill(b.pixels.begin(), b.pixels.end(), uint8_t(40));
  codecs::EncodeOptions png;
  png.format = codecs::Format::PNG;
  const std::vector<uint8_t> file = codecs::encode(b, png, nullptr);
  put(path, file);
  codecs::Bytes whole;
  ASSERT_TRUE(whole.open(path, nullptr));
  EXPECT_EQ(whole.holdMetadata(), whole.hold());
  codecs::Bytes metadata;
  ASSERT_TRUE(metadata.openMetadata(path, nullptr));
  EXPECT_EQ(metadata.data(), whole.data());
  EXPECT_EQ(metadata.size(), file.size());
}

// Where the compressed data starts: after the first scan's header, and nowhere when the markers do
// not lead there (the whole file is then kept).
TEST(MetadataHold, TheHeaderEndsAfterTheFirstScansHeader) {
  const std::vector<uint8_t> sos = {0xFF, 0xDA, 0x00, 0x04, 0x01, 0x02};
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const std::vector<uint8_t> soi = {0xFF, 0xD8}, app1 = {0xFF, 0xE1, 0x00, 0x05, 'a', 'b', 'c'},
                             data = {0x12, 0x34, 0xFF, 0x00, 0x56, 0xFF, 0xD9};
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    size_t length;
  };
  const Case cases[] = {
      {"segments, then the scan", join({soi, app1, sos, data}), 2 + 7 + 6},
      {"fill bytes before a marker", join({soi, {0xFF, 0xFF}, app1, sos, data}), 2 + 2 + 7 + 6},
      {"no start of image", join({app1, sos, data}), 0},
      {"the end before any scan", join({soi, app1, {0xFF, 0xD9}}), 0},
      {"a segment running past the end", join({soi, {0xFF, 0xE1, 0x40, 0x00, 'a'}}), 0},
      {"a length under its own two bytes", join({soi, {0xFF, 0xE1, 0x00, 0x01}, sos}), 0},
      {"bytes between segments", join({soi, app1, {0x00}, sos, data}), 0},
      {"a scan header cut short", join({soi, app1, {0xFF, 0xDA, 0x00, 0x08, 0x01}}), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(codecs::detail::jpegHeaderLength(c.bytes.data(), c.bytes.size()), c.length);
  }
}
