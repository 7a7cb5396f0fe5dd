// Every written file as other programs read it: exiftool's validation, libtiff and ImageMagick.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include "Ombrel/Classes/Business/ExportManager/QVImageExportOptions.h"
#include "Ombrel/Classes/Business/ExportManager/QVImageSaver.h"
#include "QVCore/Utils/QVImageUtils.h"
#include "QVPlatform/ImageIO/QVShareManager.h"
#include "common/TestSupport.h"
#include "tests/Ombrel/Classes/Business/ExportManager/SaverTestImages.h"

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

void writeSourceFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
}

using solvane::test::plainJpeg;

// Where the GPS fixtures were: 48°51'29.89" N, 2°17'40.20" W.
struct Position {
  double latitude, longitude;
};
constexpr Position kWhere{48 + 51 / 60.0 + 29.89 / 3600, -(2 + 17 / 60.0 + 40.2 / 3600)};

// The GPS position tags of kWhere, with its altitude, date and time.
void addPosition(Exiv2::ExifData& exif) {
  exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  exif["Exif.GPSInfo.GPSLatitude"] = Exiv2::URationalValue();
  exif["Exif.GPSInfo.GPSLatitude"].setValue("48/1 51/1 2989/100");
  exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
  exif["Exif.GPSInfo.GPSLongitude"] = Exiv2::URationalValue();
  exif["Exif.GPSInfo.GPSLongitude"].setValue("2/1 17/1 4020/100");
  exif["Exif.GPSInfo.GPSAltitudeRef"] = Exiv2::DataValue(Exiv2::unsignedByte);
  exif["Exif.GPSInfo.GPSAltitudeRef"].setValue("0");
  exif["Exif.GPSInfo.GPSAltitude"] = Exiv2::URational(355, 10);
  exif["Exif.GPSInfo.GPSTimeStamp"] = Exiv2::URationalValue();
  exif["Exif.GPSInfo.GPSTimeStamp"].setValue("7/1 8/1 9/1");
  exif["Exif.GPSInfo.GPSDateStamp"] = "2024:05:06";
}

// A camera's JPEG as cameras write one: IFD0 with its YCbCr layout, an EXIF directory of the
// capture (sub-second times, 35 mm focal length, a unique id, versions, components), the maker's
// note, GPS, an interoperability directory and a thumbnail.
fs::path cameraJpeg(const fs::path& dir) {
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
  addPosition(exif);
  exif["Exif.Canon.OwnerName"] = "Owner Of The Camera";
  exif["Exif.Canon.FirmwareVersion"] = "Firmware 1.0";
  return solvane::test::writeJpegWithExif(plainJpeg(), exif, true, dir / "camera.jpg");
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
  writeSourceFile(path, jpeg);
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

// A phone's JPEG with GPS data: kWhere, the processing method as the raw bytes of its tag (none
// when null: the bytes hold the character code first) and the GPS version as given (none when
// null: "2 2 0 0" as bytes, anything else as text).
fs::path gpsJpeg(const fs::path& path, const std::string* method, const char* version) {
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Phone Maker";
  exif["Exif.Image.Model"] = "Phone";
  exif["Exif.Photo.DateTimeOriginal"] = "2024:05:06 07:08:09";
  if (version && std::string(version) == "2 2 0 0") {
    exif["Exif.GPSInfo.GPSVersionID"] = Exiv2::DataValue(Exiv2::unsignedByte);
    exif["Exif.GPSInfo.GPSVersionID"].setValue(version);
  } else if (version) {
    exif["Exif.GPSInfo.GPSVersionID"] = version;
  }
  addPosition(exif);
  if (method)
    exif["Exif.GPSInfo.GPSProcessingMethod"] =
        Exiv2::DataValue(reinterpret_cast<const Exiv2::byte*>(method->data()), long(method->size()));
  return solvane::test::writeJpegWithExif(plainJpeg(), exif, false, path);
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

// What exiftool reads of a file: its validation findings beyond minor ones, and its tags by group
// ("GPS", "XMP-exif") and name, as numbers where they are numbers.
struct ExiftoolReading {
  std::vector<std::string> findings;
  std::map<std::string, std::map<std::string, std::string>> tags;
};

// exiftool once over all `files` (it starts slowly): each file's reading, by path.
std::map<std::string, ExiftoolReading> readWithExiftool(const std::vector<fs::path>& files) {
  std::string command = "exiftool -validate -warning -error -a -s -G1 -n -GPS:all -XMP-exif:all";
  for (const auto& f : files) command += " " + quoted(f);
  const CommandResult r = run(command);
  EXPECT_LE(r.status, 1) << r.output;
  std::map<std::string, ExiftoolReading> readings;
  ExiftoolReading* current = files.size() == 1 ? &readings[files[0].string()] : nullptr;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("======== ", 0) == 0) {
      current = &readings[line.substr(9)];
      continue;
    }
    const size_t open = line.find('['), close = line.find(']'), colon = line.find(" : ");
    if (!current || open != 0 || close == std::string::npos || colon == std::string::npos) continue;
    const std::string group = line.substr(1, close - 1);
    std::string name = line.substr(close + 1, colon - close - 1);
    name.erase(0, name.find_first_not_of(' '));
    name.erase(name.find_last_not_of(' ') + 1);
    const std::string value = line.substr(colon + 3);
    if ((name == "Warning" || name == "Error") && value.rfind("[minor]", 0) != 0)
      current->findings.push_back(name + ": " + value);
    current->tags[group][name] = value;
  }
  return readings;
}

// A coordinate of XMP ("48,51.4981667N" or "48,51,29.89N") in degrees, south and west negative.
std::optional<double> xmpDegrees(const std::string& text) {
  if (text.empty()) return std::nullopt;
  const char ref = text.back();
  double parts[3] = {0, 0, 0};
  std::istringstream in(text.substr(0, text.size() - 1));
  std::string part;
  for (int i = 0; i < 3 && std::getline(in, part, ','); ++i) parts[i] = std::stod(part);
  const double degrees = parts[0] + parts[1] / 60 + parts[2] / 3600;
  return ref == 'S' || ref == 'W' ? -degrees : degrees;
}

// Where a file is as exiv2 reads it: from its GPS tags, else from its XMP's. `inXmp` tells which.
std::optional<Position> exiv2Position(const fs::path& file, bool& inXmp, std::string& method) {
  auto img = Exiv2::ImageFactory::open(file.string());
  img->readMetadata();
  const auto& exif = img->exifData();
  auto find = [&](const char* key) { return exif.findKey(Exiv2::ExifKey(key)); };
  auto degrees = [&](const char* key, const char* refKey) -> std::optional<double> {
    auto v = find(key), ref = find(refKey);
    if (v == exif.end() || v->count() != 3 || ref == exif.end()) return std::nullopt;
    const double d = v->toFloat(0) + v->toFloat(1) / 60 + v->toFloat(2) / 3600;
    return ref->toString() == "S" || ref->toString() == "W" ? -d : d;
  };
  method = find("Exif.GPSInfo.GPSProcessingMethod") != exif.end()
               ? find("Exif.GPSInfo.GPSProcessingMethod")->toString()
               : "";
  inXmp = false;
  if (auto lat = degrees("Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef"))
    if (auto lon = degrees("Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef")) return Position{*lat, *lon};
  const auto& xmp = img->xmpData();
  auto lat = xmp.findKey(Exiv2::XmpKey("Xmp.exif.GPSLatitude")), lon = xmp.findKey(Exiv2::XmpKey("Xmp.exif.GPSLongitude"));
  if (lat == xmp.end() || lon == xmp.end()) return std::nullopt;
  inXmp = true;
  auto a = xmpDegrees(lat->toString()), b = xmpDegrees(lon->toString());
  if (!a || !b) return std::nullopt;
  return Position{*a, *b};
}

// Where a file is as exiftool reads it: from its GPS directory, else from its XMP.
std::optional<Position> exiftoolPosition(const ExiftoolReading& r) {
  auto number = [](const std::map<std::string, std::string>& g, const char* name) -> std::optional<double> {
    auto it = g.find(name);
    if (it == g.end()) return std::nullopt;
    return std::stod(it->second);
  };
  if (auto gps = r.tags.find("GPS"); gps != r.tags.end()) {
    auto lat = number(gps->second, "GPSLatitude"), lon = number(gps->second, "GPSLongitude");
    if (!lat || !lon) return std::nullopt;
    auto ref = [&](const char* name) {
      auto it = gps->second.find(name);
      return it == gps->second.end() ? std::string() : it->second;
    };
    return Position{ref("GPSLatitudeRef") == "S" ? -*lat : *lat, ref("GPSLongitudeRef") == "W" ? -*lon : *lon};
  }
  if (auto xmp = r.tags.find("XMP-exif"); xmp != r.tags.end()) {
    auto lat = number(xmp->second, "GPSLatitude"), lon = number(xmp->second, "GPSLongitude");
    if (lat && lon) return Position{*lat, *lon};
  }
  return std::nullopt;
}

}  // namespace

// Every output type, by every road a picture is written (a preset or solvane-render, the export
// options, a plug-in's result), from a camera's photo, from photos of broken EXIF and from photos
// whose GPS data states its processing method well, badly or not at all and its version well,
// badly or not at all: exiftool's validation finds nothing beyond minor findings, ImageMagick reads
// each without a warning and libtiff every TIFF; the position survives, and exiv2 and exiftool read
// it back alike. A processing method the standard names is carried (restated as ASCII), another is
// not; a TIFF whose GPS data has none carries the position in its XMP.
TEST(QVImageSaverValidity, EveryOutputTypeIsAcceptedByEveryReader) {
  ASSERT_EQ(run("command -v exiftool tiffinfo identify").status, 0) << "scripts/deps.sh installs the readers";
  const fs::path dir = solvane::test::makeTempDir("saver-validity");
  const std::string ascii("ASCII\0\0\0", 8), undefinedCode(8, '\0');
  const std::string methodGps = ascii + "GPS", methodCellId = ascii + "cellid", methodWlan = undefinedCode + "WLAN",
                    methodManual = ascii + "MANUAL", methodFoo = ascii + "foo";
  struct Source {
    fs::path path;
    bool hasPosition;
    const char* method;  // the method the written GPS data states; null: none
  } sources[] = {
      {cameraJpeg(dir), true, nullptr},  // its GPS version is "1 2 3 0"
      {malformedJpeg(dir), false, nullptr},
      {gpsJpeg(dir / "method-gps.jpg", &methodGps, "2 2 0 0"), true, "GPS"},
      {gpsJpeg(dir / "method-cellid.jpg", &methodCellId, "2 2 0 0"), true, "CELLID"},
      {gpsJpeg(dir / "method-wlan-undefined-code.jpg", &methodWlan, "2 2 0 0"), true, "WLAN"},
      {gpsJpeg(dir / "method-manual-version-text.jpg", &methodManual, "2.2"), true, "MANUAL"},
      {gpsJpeg(dir / "method-foo.jpg", &methodFoo, "2 2 0 0"), true, nullptr},
      {gpsJpeg(dir / "no-method.jpg", nullptr, "2 2 0 0"), true, nullptr},
      {gpsJpeg(dir / "no-method-no-version.jpg", nullptr, nullptr), true, nullptr},
      {gpsJpeg(dir / "method-gps-no-version.jpg", &methodGps, nullptr), true, "GPS"},
  };
  using Tiff = QVImageSaver::FormatOptions::Tiff;
  enum class Road { Preset, ExportOptions, PlugIn };
  struct Case {
    const char* type;
    const char* extension;
    Road road;
    QVImageSaver::FormatOptions format;
  } cases[] = {
      {kUTTypeJPEG, "jpg", Road::Preset, {kUTTypeJPEG, 0.9, std::nullopt}},
      {kUTTypePNG, "png", Road::Preset, {kUTTypePNG, 1.0, std::nullopt}},
      {kUTTypeTIFF, "tif", Road::Preset, {kUTTypeTIFF, 1.0, Tiff{5, 16}}},
      {kUTTypeTIFF, "8.tif", Road::Preset, {kUTTypeTIFF, 1.0, Tiff{1, 8}}},
      {kUTTypeWebP, "webp", Road::Preset, {kUTTypeWebP, 0.9, std::nullopt}},
      {kUTTypeJPEG2000, "jp2", Road::Preset, {kUTTypeJPEG2000, 1.0, std::nullopt}},
      {kUTTypeJPEG, "options.jpg", Road::ExportOptions, {}},
      {kUTTypeTIFF, "options.tif", Road::ExportOptions, {}},
      {kUTTypeJPEG, "plugin.jpg", Road::PlugIn, {}},
      {kUTTypeTIFF, "plugin.tif", Road::PlugIn, {}},
  };
  const NSImageRef image = render();
  struct Written {
    fs::path path;
    const Source* source;
    const Case* c;
  };
  std::vector<Written> written;
  for (const Source& source : sources)
    for (const Case& c : cases) {
      const fs::path out = dir / (source.path.stem().string() + "-out." + c.extension);
      SCOPED_TRACE(out.filename().string());
      if (c.road == Road::Preset) {
        auto error =
            QVImageSaver::saveImage(image, source.path.string(), out.string(), c.type, true, &c.format, nullptr);
        ASSERT_FALSE(error) << error->userInfo["reason"].asString();
      } else if (c.road == Road::ExportOptions) {
        auto options = QVImageExportOptions::defaultOptionsWithType(c.type);
        auto error = QVImageSaver::saveImageWithOptions(image, source.path.string(), out.string(), *options);
        ASSERT_FALSE(error) << error->userInfo["reason"].asString();
      } else {
        // A plug-in's result carries its source's properties as they are read.
        qv::Value properties = QVImageUtils::imagePropertiesAtPath(source.path.string());
        properties.set(kCGImagePropertyDepth, int64_t(8));
        std::string reason;
        ASSERT_TRUE(QVShareManager::shared().saveImage(image->CGImage(), out.string(), c.type, properties, &reason))
            << reason;
      }
      written.push_back({out, &source, &c});
    }
  std::vector<fs::path> paths;
  for (const auto& w : written) paths.push_back(w.path);
  const auto readings = readWithExiftool(paths);
  for (const auto& w : written) {
    SCOPED_TRACE(w.path.filename().string());
    const auto reading = readings.find(w.path.string());
    ASSERT_NE(reading, readings.end());
    for (const auto& finding : reading->second.findings) ADD_FAILURE() << "exiftool: " << finding;
    const CommandResult identify = run("identify " + quoted(w.path));
    EXPECT_EQ(identify.status, 0) << identify.output;
    EXPECT_EQ(identify.output.find("arning"), std::string::npos) << identify.output;
    const bool tiff = std::string(w.c->type) == kUTTypeTIFF;
    if (tiff) {
      const CommandResult tiffinfo = run("tiffinfo " + quoted(w.path));
      EXPECT_EQ(tiffinfo.status, 0) << tiffinfo.output;
      EXPECT_EQ(tiffinfo.output.find("arning"), std::string::npos) << tiffinfo.output;
      EXPECT_EQ(tiffinfo.output.find("rror"), std::string::npos) << tiffinfo.output;
    }
    bool inXmp = false;
    std::string method;
    const auto byExiv2 = exiv2Position(w.path, inXmp, method);
    const auto byExiftool = exiftoolPosition(reading->second);
    if (!w.source->hasPosition) {
      EXPECT_FALSE(byExiv2);
      EXPECT_FALSE(byExiftool);
      continue;
    }
    for (const auto& position : {byExiv2, byExiftool}) {
      ASSERT_TRUE(position) << "the position is lost";
      EXPECT_NEAR(position->latitude, kWhere.latitude, 1e-6);
      EXPECT_NEAR(position->longitude, kWhere.longitude, 1e-6);
    }
    // Where the position is: a TIFF's GPS directory only with a method it may state.
    EXPECT_EQ(inXmp, tiff && !w.source->method);
    EXPECT_EQ(method, w.source->method ? std::string("charset=Ascii ") + w.source->method : "");
    const auto gps = reading->second.tags.find("GPS");
    if (inXmp) {
      EXPECT_EQ(gps, reading->second.tags.end());
    } else {
      ASSERT_NE(gps, reading->second.tags.end());
      EXPECT_EQ(gps->second.count("GPSVersionID") ? gps->second.at("GPSVersionID") : "", "2 3 0 0");
      const auto m = gps->second.find("GPSProcessingMethod");
      EXPECT_EQ(m == gps->second.end() ? "" : m->second, w.source->method ? w.source->method : "");
    }
  }
}
