// Every written file as other programs read it: exiftool's validation, libtiff and ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <limits>
#include <sstream>

#include "Ombrel/Classes/Business/ExportManager/QVImageSaver.h"
#include "common/TestSupport.h"

namespace fs = std::filesystem;

namespace {

struct CommandResult {
  int status = -1;
  std::string output;
};

// A command's status and its output and errors together.
CommandResult run(const std::string& command) {
  CommandResult r;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) r.output.append(buf, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// exiftool's validation findings that are more than minor. One is not ours to mend: exiftool
// requires a TIFF's GPS directory to state GPSProcessingMethod, which the standard leaves optional;
// a source without one gets none invented (it would claim how the position was found).
std::vector<std::string> validationFindings(const fs::path& file) {
  const CommandResult r = run("exiftool -validate -warning -error -a -s3 " + quoted(file));
  std::vector<std::string> findings;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.find("[minor]") != std::string::npos) continue;
    if (line == "Missing required TIFF GPS tag 0x001b GPSProcessingMethod") continue;
    // The summary line ("OK", "3 Warnings (all minor)", "4 Warnings (3 minor)"): the findings follow it.
    if (line == "OK" || line.find(" Warning") != std::string::npos) continue;
    findings.push_back(line);
  }
  if (r.status != 0) findings.push_back("exiftool status " + std::to_string(r.status));
  return findings;
}

std::vector<uint8_t> plainJpeg() {
  auto buf = std::make_shared<std::vector<uint8_t>>(48 * 32 * 3, uint8_t(90));
  auto image = CGImageCreate(48, 32, 8, 24, 48 * 3, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaNone, buf);
  auto data = std::make_shared<std::vector<uint8_t>>();
  auto dest = CGImageDestinationCreateWithData(data, kUTTypeJPEG, 1);
  CGImageDestinationAddImage(dest, image, {});
  EXPECT_TRUE(CGImageDestinationFinalize(dest));
  return *data;
}

void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

// A camera's JPEG as cameras write one: IFD0 with its YCbCr layout, an EXIF directory of the
// capture (sub-second times, 35 mm focal length, a unique id, versions, components), the maker's
// note, GPS, an interoperability directory and a thumbnail.
fs::path cameraJpeg(const fs::path& dir) {
  std::vector<uint8_t> jpeg = plainJpeg();
  auto img = Exiv2::ImageFactory::open(jpeg.data(), long(jpeg.size()));
  img->readMetadata();
  Exiv2::ExifData exif;
  const Exiv2::byte components[] = {1, 2, 3, 0};
  exif["Exif.Image.Make"] = "Canon";
  exif["Exif.Image.Model"] = "Canon EOS 5D Mark III";
  exif["Exif.Image.Orientation"] = uint16_t(6);
  exif["Exif.Image.XResolution"] = Exiv2::URational(72, 1);
  exif["Exif.Image.YResolution"] = Exiv2::URational(72, 1);
  exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
  exif["Exif.Image.DateTime"] = "2024:05:06 07:08:09";
  exif["Exif.Image.Artist"] = "A Photographer";
  exif["Exif.Image.YCbCrPositioning"] = uint16_t(2);
  exif["Exif.Image.Copyright"] = "A Photographer";
  exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
  exif["Exif.Photo.FNumber"] = Exiv2::URational(28, 10);
  exif["Exif.Photo.ExposureProgram"] = uint16_t(3);
  exif["Exif.Photo.ISOSpeedRatings"] = uint16_t(400);
  exif["Exif.Photo.SensitivityType"] = uint16_t(2);
  exif["Exif.Photo.ExifVersion"] = Exiv2::DataValue(reinterpret_cast<const Exiv2::byte*>("0230"), 4);
  exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
  exif["Exif.Photo.DateTimeDigitized"] = "2024:05:06 07:08:09";
  exif["Exif.Photo.ComponentsConfiguration"] = Exiv2::DataValue(components, 4);
  exif["Exif.Photo.ShutterSpeedValue"] = Exiv2::Rational(8, 1);
  exif["Exif.Photo.ApertureValue"] = Exiv2::URational(3, 1);
  exif["Exif.Photo.ExposureBiasValue"] = Exiv2::Rational(-1, 3);
  exif["Exif.Photo.MeteringMode"] = uint16_t(5);
  exif["Exif.Photo.Flash"] = uint16_t(16);
  exif["Exif.Photo.FocalLength"] = Exiv2::URational(50, 1);
  exif["Exif.Photo.UserComment"] = "charset=Ascii A comment";
  exif["Exif.Photo.SubSecTime"] = "42";
  exif["Exif.Photo.SubSecTimeOriginal"] = "42";
  exif["Exif.Photo.SubSecTimeDigitized"] = "42";
  exif["Exif.Photo.FlashpixVersion"] = Exiv2::DataValue(reinterpret_cast<const Exiv2::byte*>("0100"), 4);
  exif["Exif.Photo.ColorSpace"] = uint16_t(1);
  exif["Exif.Photo.PixelXDimension"] = uint32_t(5760);
  exif["Exif.Photo.PixelYDimension"] = uint32_t(3840);
  exif["Exif.Photo.FocalPlaneXResolution"] = Exiv2::URational(5760000, 1461);
  exif["Exif.Photo.FocalPlaneYResolution"] = Exiv2::URational(3840000, 972);
  exif["Exif.Photo.FocalPlaneResolutionUnit"] = uint16_t(2);
  exif["Exif.Photo.CustomRendered"] = uint16_t(0);
  exif["Exif.Photo.ExposureMode"] = uint16_t(0);
  exif["Exif.Photo.WhiteBalance"] = uint16_t(0);
  exif["Exif.Photo.FocalLengthIn35mmFilm"] = uint16_t(50);
  exif["Exif.Photo.SceneCaptureType"] = uint16_t(0);
  exif["Exif.Photo.ImageUniqueID"] = "0123456789abcdef0123456789abcdef";
  exif["Exif.Photo.BodySerialNumber"] = "012345678901";
  exif["Exif.Photo.LensSpecification"] = Exiv2::URationalValue();
  exif["Exif.Photo.LensSpecification"].setValue("24/1 70/1 0/1 0/1");
  exif["Exif.Photo.LensModel"] = "EF24-70mm f/2.8L II USM";
  exif["Exif.Photo.CompressedBitsPerPixel"] = Exiv2::URational(3, 1);
  exif["Exif.Iop.InteroperabilityIndex"] = "R98";
  exif["Exif.Iop.InteroperabilityVersion"] = Exiv2::DataValue(reinterpret_cast<const Exiv2::byte*>("0100"), 4);
  exif["Exif.GPSInfo.GPSVersionID"] = Exiv2::DataValue(components, 4, Exiv2::invalidByteOrder, Exiv2::unsignedByte);
  exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  exif["Exif.GPSInfo.GPSLatitude"] = Exiv2::URationalValue();
  exif["Exif.GPSInfo.GPSLatitude"].setValue("48/1 51/1 2989/100");
  exif["Exif.GPSInfo.GPSLongitudeRef"] = "E";
  exif["Exif.GPSInfo.GPSLongitude"] = Exiv2::URationalValue();
  exif["Exif.GPSInfo.GPSLongitude"].setValue("2/1 17/1 4020/100");
  exif["Exif.GPSInfo.GPSTimeStamp"] = Exiv2::URationalValue();
  exif["Exif.GPSInfo.GPSTimeStamp"].setValue("7/1 8/1 9/1");
  exif["Exif.GPSInfo.GPSDateStamp"] = "2024:05:06";
  exif["Exif.Canon.OwnerName"] = "Owner Of The Camera";
  exif["Exif.Canon.FirmwareVersion"] = "Firmware 1.0";
  Exiv2::ExifThumb(exif).setJpegThumbnail(jpeg.data(), long(jpeg.size()));
  img->setExifData(exif);
  img->writeMetadata();
  auto& io = img->io();
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf bytes = io.read(long(io.size()));
  const fs::path path = dir / "camera.jpg";
  writeFile(path, {bytes.pData_, bytes.pData_ + bytes.size_});
  return path;
}

// A little-endian TIFF structure written by hand, for EXIF no library would write.
struct TiffBlock {
  std::vector<uint8_t> bytes{'I', 'I', 42, 0, 8, 0, 0, 0};
  void u16(uint32_t v) {
    bytes.push_back(uint8_t(v));
    bytes.push_back(uint8_t(v >> 8));
  }
  void u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(uint8_t(v >> (8 * i)));
  }
  struct Entry {
    uint16_t tag, type;
    uint32_t count, valueOrOffset;
  };
  // A directory of entries (in tag order), then `next` as its next-directory offset.
  void directory(const std::vector<Entry>& entries) {
    u16(uint32_t(entries.size()));
    for (const auto& e : entries) {
      u16(e.tag);
      u16(e.type);
      u32(e.count);
      u32(e.valueOrOffset);
    }
    u32(0);
  }
};

// A JPEG whose APP1 holds `tiff` as its EXIF.
fs::path jpegWithExif(const fs::path& path, const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> jpeg = plainJpeg();
  std::vector<uint8_t> app1 = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  const size_t length = app1.size() - 2;
  app1[2] = uint8_t(length >> 8);
  app1[3] = uint8_t(length);
  jpeg.insert(jpeg.begin() + 2, app1.begin(), app1.end());
  writeFile(path, jpeg);
  return path;
}

// EXIF a broken writer leaves: a maker note past the end of the block, tags of no values, a tag
// claiming a billion values, rationals of 0/0 and floating-point values that are NaN and infinite.
fs::path malformedJpeg(const fs::path& dir) {
  enum : uint16_t { kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7, kFloat = 11, kDouble = 12 };
  TiffBlock t;
  // IFD0 at 8: 4 entries → 2 + 48 + 4 = 54 bytes, ends at 62; the EXIF directory follows.
  const uint32_t exifAt = 8 + 2 + 4 * 12 + 4;
  const uint32_t exifEntries = 8;
  const uint32_t dataAt = exifAt + 2 + exifEntries * 12 + 4;
  t.directory({{0x010f, kAscii, 4, uint32_t('B' | 'a' << 8 | 'd' << 16)},  // Make "Bad"
               {0x0110, kAscii, 0, 0},                                     // Model of no values
               {0x011a, kRational, 1, dataAt},                             // XResolution 0/0
               {0x8769, kLong, 1, exifAt}});
  t.directory({{0x829a, kFloat, 1, 0x7f800000},            // ExposureTime +inf
               {0x829d, kDouble, 1, dataAt + 8},           // FNumber NaN
               {0x8827, kShort, 1000000000, dataAt + 16},  // ISO, a billion values
               {0x9000, kUndefined, 4, uint32_t('0' | '2' << 8 | '3' << 16 | '0' << 24)},
               {0x920a, kRational, 1, dataAt},          // FocalLength 0/0
               {0x927c, kUndefined, 4096, 0x00fffff0},  // MakerNote past the end
               {0xa002, kLong, 0, 0},                   // PixelXDimension, no values
               {0xa405, kShort, 1, 35}});
  t.u32(0);  // 0/0
  t.u32(0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  uint8_t nanBytes[8];
  std::memcpy(nanBytes, &nan, 8);
  t.bytes.insert(t.bytes.end(), nanBytes, nanBytes + 8);
  t.u16(100);
  return jpegWithExif(dir / "malformed.jpg", t.bytes);
}

// A 16-bit render, as an export hands it over.
NSImageRef render() {
  constexpr size_t w = 64, h = 40;
  auto buf = std::make_shared<std::vector<uint8_t>>(w * h * 6);
  for (size_t y = 0; y < h; ++y)
    for (size_t x = 0; x < w; ++x) {
      const uint16_t px[3] = {uint16_t(x * 1000), uint16_t(y * 1600), uint16_t((x + y) * 500)};
      std::memcpy(buf->data() + (y * w + x) * 6, px, 6);
    }
  return NSImage::imageWithCGImage(CGImageCreate(w, h, 16, 48, w * 6, CGColorSpaceCreateDeviceRGB(),
                                                 kCGImageAlphaNone | kCGBitmapByteOrder16Little, buf));
}

}  // namespace

// Every output type written from a camera's photo and from photos of broken EXIF passes exiftool's
// validation (nothing beyond minor findings), and ImageMagick reads each without a warning;
// libtiff reads every TIFF without one.
TEST(QVImageSaverValidity, EveryOutputTypeIsAcceptedByEveryReader) {
  ASSERT_EQ(run("command -v exiftool tiffinfo identify").status, 0) << "scripts/deps.sh installs the readers";
  const fs::path dir = solvane::test::makeTempDir("saver-validity");
  const fs::path sources[] = {cameraJpeg(dir), malformedJpeg(dir)};
  using Tiff = QVImageSaver::FormatOptions::Tiff;
  struct Case {
    const char* type;
    const char* extension;
    QVImageSaver::FormatOptions format;
  } cases[] = {
      {kUTTypeJPEG, "jpg", {kUTTypeJPEG, 0.9, std::nullopt}},
      {kUTTypePNG, "png", {kUTTypePNG, 1.0, std::nullopt}},
      {kUTTypeTIFF, "tif", {kUTTypeTIFF, 1.0, Tiff{5, 16}}},
      {kUTTypeTIFF, "8.tif", {kUTTypeTIFF, 1.0, Tiff{1, 8}}},
      {kUTTypeWebP, "webp", {kUTTypeWebP, 0.9, std::nullopt}},
      {kUTTypeJPEG2000, "jp2", {kUTTypeJPEG2000, 1.0, std::nullopt}},
  };
  const NSImageRef image = render();
  for (const fs::path& source : sources)
    for (const Case& c : cases) {
      const fs::path out = dir / (source.stem().string() + "-out." + c.extension);
      SCOPED_TRACE(out.filename().string());
      auto error = QVImageSaver::saveImage(image, source.string(), out.string(), c.type, true, &c.format, nullptr);
      ASSERT_FALSE(error) << error->userInfo["reason"].asString();
      for (const auto& finding : validationFindings(out)) ADD_FAILURE() << "exiftool: " << finding;
      const CommandResult identify = run("identify " + quoted(out));
      EXPECT_EQ(identify.status, 0) << identify.output;
      EXPECT_EQ(identify.output.find("arning"), std::string::npos) << identify.output;
      if (std::string(c.type) == kUTTypeTIFF) {
        const CommandResult tiffinfo = run("tiffinfo " + quoted(out));
        EXPECT_EQ(tiffinfo.status, 0) << tiffinfo.output;
        EXPECT_EQ(tiffinfo.output.find("arning"), std::string::npos) << tiffinfo.output;
        EXPECT_EQ(tiffinfo.output.find("rror"), std::string::npos) << tiffinfo.output;
      }
    }
}
