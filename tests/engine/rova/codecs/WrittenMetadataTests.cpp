#include "rova/codecs/WrittenMetadata.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <exiv2/exiv2.hpp>
#include <limits>
#include <map>

namespace codecs = rova::codecs;
using rova::MetadataEntry;

namespace {

MetadataEntry number(const char* key, std::vector<double> values) {
  MetadataEntry e{key, "", std::move(values), true};
  for (double x : e.numbers) e.text += (e.text.empty() ? "" : " ") + std::to_string(x);
  return e;
}

MetadataEntry text(const char* key, const char* value) { return {key, value, {}, false}; }

std::vector<uint8_t> encoded(codecs::Format format) {
  codecs::Bitmap b;
  EXPECT_TRUE(b.allocate(16, 12, 3, 8));
  std::fill(b.pixels.begin(), b.pixels.end(), uint8_t(90));
  codecs::EncodeOptions o;
  o.format = format;
  std::string error;
  auto bytes = codecs::encode(b, o, &error);
  EXPECT_FALSE(bytes.empty()) << error;
  return bytes;
}

// Every EXIF datum exiv2 reads from file bytes, key to text, and how often each key appears.
struct Read {
  std::map<std::string, std::string> values;
  std::map<std::string, int> times;
};
Read exifOf(const std::vector<uint8_t>& file) {
  Read r;
  auto img = Exiv2::ImageFactory::open(file.data(), long(file.size()));
  img->readMetadata();
  for (const auto& d : img->exifData()) {
    r.values[d.key()] = d.toString();
    ++r.times[d.key()];
  }
  return r;
}

bool hasChunk(const std::vector<uint8_t>& png, const char* type, const char* text = nullptr) {
  for (size_t pos = 8; pos + 12 <= png.size();) {
    const uint32_t n =
        uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 | uint32_t(png[pos + 2]) << 8 | png[pos + 3];
    if (std::memcmp(&png[pos + 4], type, 4) == 0 &&
        (!text || std::string(reinterpret_cast<const char*>(&png[pos + 8]), n).find(text) != std::string::npos))
      return true;
    pos += 12 + n;
  }
  return false;
}

}  // namespace

// Rationals within 32 bits: the simple fraction a number (also one read as a float) stands for,
// refused where the number is not finite or outside the type.
TEST(WrittenMetadata, RationalsFitTheirTypeOrAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double x;
    bool isSigned;
    bool ok;
    int64_t num, den;
  } cases[] = {
      {0.004, false, true, 1, 250},
      {1.8, false, true, 9, 5},
      {double(1.0f / 250), false, true, 1, 250},  // as exiv2 hands it over, a float
      {double(29.89f), false, true, 2989, 100},
      {35.5, false, true, 71, 2},
      {-0.7, true, true, -7, 10},
      {0, false, true, 0, 1},
      {4294967295.0, false, true, 4294967295, 1},
      {4294967296.0, false, false, 0, 0},
      {2147483648.0, true, false, 0, 0},
      {-1, false, false, 0, 0},
      {nan, false, false, 0, 0},
      {inf, true, false, 0, 0},
      {-inf, true, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    int64_t n = -99, d = -99;
    ASSERT_EQ(codecs::rationalOf(c.x, c.isSigned, n, d), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(n, c.num);
    EXPECT_EQ(d, c.den);
  }
  // A fraction without a short form still comes close, within 32 bits.
  int64_t n = 0, d = 0;
  ASSERT_TRUE(codecs::rationalOf(1.0 / 3.0, false, n, d));
  EXPECT_NEAR(double(n) / double(d), 1.0 / 3.0, 1e-9);
  EXPECT_LE(d, 4294967295);
}

// Entries as a merge hands them over (a tag twice, values no reader takes, tags that describe the
// source) written into every type: each tag once, only good values, the type's own tags stated.
TEST(WrittenMetadata, EveryTypeGetsEachTagOnceWithGoodValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<MetadataEntry> entries = {
      text("Exif.Image.Make", "Maker"),
      text("Exif.Photo.SubSecTimeOriginal", "12"),
      number("Exif.Photo.FocalLengthIn35mmFilm", {50}),
      text("Exif.Photo.SubSecTimeOriginal", "12"),
      number("Exif.Photo.FocalLengthIn35mmFilm", {50}),
      number("Exif.Photo.FNumber", {nan}),
      number("Exif.Photo.ExposureTime", {std::numeric_limits<double>::infinity()}),
      number("Exif.Photo.ISOSpeedRatings", std::vector<double>(64, 100)),  // cut short at reading
      number("Exif.Photo.Flash", {70000}),                                 // past a short
      number("Exif.GPSInfo.GPSLatitude", {48, 51}),                        // two of three
      text("Exif.Photo.ImageUniqueID", "0123456789abcdef0123456789abcdef"),
      number("Exif.Image.YCbCrPositioning", {2}),
      text("Exif.Photo.ComponentsConfiguration", "4 5 6 0"),
      text("Exif.Photo.LensModel", ""),
      number("Exif.Photo.ExposureBiasValue", {-0.7}),
      number("Exif.Photo.PixelXDimension", {16}),
      {rova::kMakerNoteKey, "", {}, false, {}, {1, 2, 3}},  // no block exiv2 reads
  };
  struct Case {
    codecs::Format format;
    bool jpegTags;
  } cases[] = {{codecs::Format::JPEG, true},
               {codecs::Format::TIFF, false},
               {codecs::Format::PNG, false},
               {codecs::Format::WebP, false},
               {codecs::Format::JPEG2000, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(codecs::typeIdentifier(c.format));
    std::vector<uint8_t> file = encoded(c.format);
    std::string error;
    ASSERT_TRUE(codecs::writeMetadata(file, entries, &error)) << error;
    const Read r = exifOf(file);
    for (const auto& [key, times] : r.times) EXPECT_EQ(times, 1) << key;
    const std::map<std::string, std::string> written = {
        {"Exif.Image.Make", "Maker"},
        {"Exif.Photo.SubSecTimeOriginal", "12"},
        {"Exif.Photo.FocalLengthIn35mmFilm", "50"},
        {"Exif.Photo.ExposureBiasValue", "-7/10"},
        {"Exif.Photo.ExifVersion", "48 50 51 50"},
        {"Exif.Photo.FlashpixVersion", "48 49 48 48"},
        {"Exif.Image.XResolution", "72/1"},
        {"Exif.Image.ResolutionUnit", "2"},
    };
    for (const auto& [key, value] : written) {
      ASSERT_TRUE(r.values.count(key)) << key;
      EXPECT_EQ(r.values.at(key), value) << key;
    }
    for (const char* key :
         {"Exif.Photo.FNumber", "Exif.Photo.ExposureTime", "Exif.Photo.ISOSpeedRatings", "Exif.Photo.Flash",
          "Exif.GPSInfo.GPSLatitude", "Exif.Photo.ImageUniqueID", "Exif.Photo.LensModel", "Exif.Photo.MakerNote"})
      EXPECT_FALSE(r.values.count(key)) << key;
    // The size: a TIFF states it in its IFD0 only.
    EXPECT_EQ(r.values.count("Exif.Photo.PixelXDimension") ? r.values.at("Exif.Photo.PixelXDimension") : "",
              c.format == codecs::Format::TIFF ? "" : "16");
    // Of a JPEG's samples, stated for it whatever the source said; the other types hold RGB.
    EXPECT_EQ(r.values.count("Exif.Image.YCbCrPositioning") ? r.values.at("Exif.Image.YCbCrPositioning") : "",
              c.jpegTags ? "1" : "");
    EXPECT_EQ(
        r.values.count("Exif.Photo.ComponentsConfiguration") ? r.values.at("Exif.Photo.ComponentsConfiguration") : "",
        c.jpegTags ? "1 2 3 0" : "");
    if (c.format == codecs::Format::PNG) {
      EXPECT_TRUE(hasChunk(file, "eXIf"));
      EXPECT_FALSE(hasChunk(file, "zTXt", "exif")) << "no EXIF in a text chunk";
      EXPECT_FALSE(hasChunk(file, "tEXt", "exif")) << "no EXIF in a text chunk";
      EXPECT_FALSE(hasChunk(file, "iTXt", "Raw profile type exif")) << "no EXIF in a text chunk";
    }
  }
}

// Without EXIF in, none comes out: the required tags are stated only for a file that has EXIF. The
// XMP copy of the source's unique id stays behind with the EXIF one.
TEST(WrittenMetadata, NoExifInNoneStated) {
  const auto chosen = codecs::metadataForWrittenFile(
      codecs::Format::JPEG, {text("Xmp.xmp.Rating", "3"), text("Xmp.exif.ImageUniqueID", "0123456789abcdef")});
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].key, "Xmp.xmp.Rating");
}

// GPS data in each type: a processing method the standard names is carried, restated as ASCII, any
// other text is not; a TIFF's GPS directory must state one, so a TIFF whose GPS data has none keeps
// the position in its XMP (the source's own XMP copy of a position gives way), and the position
// reads back as GPS tags. GPS tags whose values do not fit make no GPS directory.
TEST(WrittenMetadata, GpsDataKeepsItsPositionAndStatesOnlyANamedMethod) {
  const std::vector<MetadataEntry> position = {
      text("Exif.GPSInfo.GPSLatitudeRef", "N"),      number("Exif.GPSInfo.GPSLatitude", {48, 51, 29.89}),
      text("Exif.GPSInfo.GPSLongitudeRef", "W"),     number("Exif.GPSInfo.GPSLongitude", {2, 17, 40.2}),
      text("Exif.GPSInfo.GPSAreaInformation", "charset=Ascii Paris"),
      text("Exif.GPSInfo.GPSVersionID", "2.2"),      // of the wrong type: stated anew
      text("Xmp.exif.GPSLatitude", "10,0.0000000S"),  // a copy that disagrees
  };
  struct Case {
    codecs::Format format;
    const char* method;         // the source's GPSProcessingMethod, null for none
    const char* writtenMethod;  // as the file carries it, "" for none
    bool inXmp;
  } cases[] = {
      {codecs::Format::JPEG, "charset=Ascii GPS", "charset=Ascii GPS", false},
      {codecs::Format::JPEG, "charset=Unicode WLAN", "charset=Ascii WLAN", false},
      {codecs::Format::JPEG, "charset=Ascii foo", "", false},
      {codecs::Format::JPEG, nullptr, "", false},
      {codecs::Format::PNG, "charset=Ascii gps", "charset=Ascii GPS", false},
      {codecs::Format::WebP, "charset=Ascii Manual", "charset=Ascii MANUAL", false},
      {codecs::Format::JPEG2000, "CELLID", "charset=Ascii CELLID", false},
      {codecs::Format::TIFF, "charset=Ascii GPS", "charset=Ascii GPS", false},
      {codecs::Format::TIFF, "charset=Ascii GPS receiver", "", true},
      {codecs::Format::TIFF, nullptr, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(codecs::typeIdentifier(c.format)) + " " + (c.method ? c.method : "no method"));
    std::vector<MetadataEntry> entries = position;
    if (c.method) entries.push_back(text("Exif.GPSInfo.GPSProcessingMethod", c.method));
    std::vector<uint8_t> file = encoded(c.format);
    std::string error;
    ASSERT_TRUE(codecs::writeMetadata(file, entries, &error)) << error;
    auto img = Exiv2::ImageFactory::open(file.data(), long(file.size()));
    img->readMetadata();
    std::map<std::string, std::string> exif, xmp;
    for (const auto& d : img->exifData()) exif[d.key()] = d.toString();
    for (const auto& d : img->xmpData()) xmp[d.key()] = d.toString();
    if (c.inXmp) {
      for (const auto& [key, value] : exif) EXPECT_NE(key.rfind("Exif.GPSInfo.", 0), 0u) << key;
      EXPECT_EQ(xmp["Xmp.exif.GPSLatitude"], "48,51.4981667N");
      EXPECT_EQ(xmp["Xmp.exif.GPSLongitude"], "2,17.6700000W");
      EXPECT_EQ(xmp["Xmp.exif.GPSVersionID"], "2.3.0.0");
      EXPECT_FALSE(xmp.count("Xmp.exif.GPSProcessingMethod"));
      EXPECT_EQ(xmp["Xmp.exif.GPSAreaInformation"], "Paris") << "XMP holds the text, not its character code";
    } else {
      EXPECT_EQ(exif["Exif.GPSInfo.GPSLatitude"], "48/1 51/1 2989/100");
      EXPECT_EQ(exif["Exif.GPSInfo.GPSLongitudeRef"], "W");
      EXPECT_EQ(exif["Exif.GPSInfo.GPSVersionID"], "2 3 0 0");
      EXPECT_EQ(exif["Exif.GPSInfo.GPSAreaInformation"], "charset=Ascii Paris");
      EXPECT_EQ(exif.count("Exif.GPSInfo.GPSProcessingMethod") ? exif["Exif.GPSInfo.GPSProcessingMethod"] : "",
                c.writtenMethod);
    }
    // The engine's own reader finds the position wherever the file keeps it.
    rova::ImageMetadata read;
    ASSERT_TRUE(codecs::readMetadata(file.data(), file.size(), "", read));
    const MetadataEntry* latitude = read.find("Exif.GPSInfo.GPSLatitude");
    ASSERT_TRUE(latitude);
    ASSERT_EQ(latitude->numbers.size(), 3u);
    EXPECT_NEAR(latitude->numbers[0] + latitude->numbers[1] / 60 + latitude->numbers[2] / 3600, 48.858303, 1e-6);
    ASSERT_TRUE(read.find("Exif.GPSInfo.GPSLongitudeRef"));
    EXPECT_EQ(read.find("Exif.GPSInfo.GPSLongitudeRef")->text, "W");
  }
  // GPS tags none of which fits: no GPS directory, not even its version.
  const auto chosen = codecs::metadataForWrittenFile(
      codecs::Format::JPEG, {text("Exif.Image.Make", "Maker"), number("Exif.GPSInfo.GPSLatitude", {48, 51})});
  for (const auto& e : chosen) EXPECT_NE(e.key.rfind("Exif.GPSInfo.", 0), 0u) << e.key;
}
