// The EXIF a written file carries: one allow-list, checked values, each tag once.
#include "rova/codecs/WrittenMetadata.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>

#include <zlib.h>
#include <exiv2/exiv2.hpp>

#include "QVBase/NumberText.h"

namespace rova::codecs {

namespace {

// The written file types, as a mask.
enum : uint8_t {
  kJpeg = 1,
  kTiff = 2,
  kPng = 4,
  kWebP = 8,
  kJp2 = 16,
  kEvery = kJpeg | kTiff | kPng | kWebP | kJp2,
};

// Who gives a tag its value in a written file.
enum class Source : uint8_t {
  Carried,  // the source file's value, when it has one
  Writer,   // the writer states it for the picture it writes (sizes, colour space)
  Here,     // stated below for the type that requires it, whatever the source said
  Default,  // the source's value, else stated below (a value readers require of the type)
};

struct Tag {
  const char* key;
  uint8_t count;  // values the tag holds; 0 for any number (text: any length)
  uint8_t types;
  Source source = Source::Carried;
};

// Everything a written file may carry of EXIF, in tag order within each directory. Left out on
// purpose: how the source stored its pixels (layout, compression, samples, YCbCr coding, strips
// and tiles), the colour of its encoding (white point, primaries, transfer function), positions
// in its pixels (subject area and location), pointers to directories and blocks written on their
// own (profile, XMP, IPTC, Photoshop resources, thumbnail, interoperability), DNG and raw-data
// tags, and ImageUniqueID: the written picture is another image, and two images must not claim
// one id.
constexpr Tag kTags[] = {
    // IFD0
    {"Exif.Image.ImageDescription", 0, kEvery},
    {"Exif.Image.Make", 0, kEvery},
    {"Exif.Image.Model", 0, kEvery},
    {"Exif.Image.Orientation", 1, kEvery},
    {"Exif.Image.XResolution", 1, kEvery, Source::Default},
    {"Exif.Image.YResolution", 1, kEvery, Source::Default},
    {"Exif.Image.ResolutionUnit", 1, kEvery, Source::Default},
    {"Exif.Image.Software", 0, kEvery},
    {"Exif.Image.DateTime", 20, kEvery},
    {"Exif.Image.Artist", 0, kEvery},
    // A JPEG's chroma samples sit centred (libjpeg's way), whatever the source's did.
    {"Exif.Image.YCbCrPositioning", 1, kJpeg, Source::Here},
    {"Exif.Image.Copyright", 0, kEvery},
    // Exif IFD
    {"Exif.Photo.ExposureTime", 1, kEvery},
    {"Exif.Photo.FNumber", 1, kEvery},
    {"Exif.Photo.ExposureProgram", 1, kEvery},
    {"Exif.Photo.SpectralSensitivity", 0, kEvery},
    {"Exif.Photo.ISOSpeedRatings", 0, kEvery},
    {"Exif.Photo.SensitivityType", 1, kEvery},
    {"Exif.Photo.StandardOutputSensitivity", 1, kEvery},
    {"Exif.Photo.RecommendedExposureIndex", 1, kEvery},
    {"Exif.Photo.ISOSpeed", 1, kEvery},
    {"Exif.Photo.ExifVersion", 4, kEvery, Source::Default},
    {"Exif.Photo.DateTimeOriginal", 20, kEvery},
    {"Exif.Photo.DateTimeDigitized", 20, kEvery},
    {"Exif.Photo.OffsetTime", 7, kEvery},
    {"Exif.Photo.OffsetTimeOriginal", 7, kEvery},
    {"Exif.Photo.OffsetTimeDigitized", 7, kEvery},
    // Y, Cb, Cr: true of a JPEG's samples only; the other types hold RGB.
    {"Exif.Photo.ComponentsConfiguration", 4, kJpeg, Source::Here},
    {"Exif.Photo.ShutterSpeedValue", 1, kEvery},
    {"Exif.Photo.ApertureValue", 1, kEvery},
    {"Exif.Photo.BrightnessValue", 1, kEvery},
    {"Exif.Photo.ExposureBiasValue", 1, kEvery},
    {"Exif.Photo.MaxApertureValue", 1, kEvery},
    {"Exif.Photo.SubjectDistance", 1, kEvery},
    {"Exif.Photo.MeteringMode", 1, kEvery},
    {"Exif.Photo.LightSource", 1, kEvery},
    {"Exif.Photo.Flash", 1, kEvery},
    {"Exif.Photo.FocalLength", 1, kEvery},
    {"Exif.Photo.UserComment", 0, kEvery},
    {"Exif.Photo.SubSecTime", 0, kEvery},
    {"Exif.Photo.SubSecTimeOriginal", 0, kEvery},
    {"Exif.Photo.SubSecTimeDigitized", 0, kEvery},
    {"Exif.Photo.FlashpixVersion", 4, kEvery, Source::Default},
    {"Exif.Photo.ColorSpace", 1, kEvery, Source::Writer},
    // A TIFF states its size in IFD0 (ImageWidth, ImageLength): the EXIF copy is for compressed files.
    {"Exif.Photo.PixelXDimension", 1, kEvery & ~kTiff, Source::Writer},
    {"Exif.Photo.PixelYDimension", 1, kEvery & ~kTiff, Source::Writer},
    {"Exif.Photo.FocalPlaneXResolution", 1, kEvery},
    {"Exif.Photo.FocalPlaneYResolution", 1, kEvery},
    {"Exif.Photo.FocalPlaneResolutionUnit", 1, kEvery},
    {"Exif.Photo.ExposureIndex", 1, kEvery},
    {"Exif.Photo.SensingMethod", 1, kEvery},
    {"Exif.Photo.FileSource", 1, kEvery},
    {"Exif.Photo.SceneType", 1, kEvery},
    {"Exif.Photo.CustomRendered", 1, kEvery},
    {"Exif.Photo.ExposureMode", 1, kEvery},
    {"Exif.Photo.WhiteBalance", 1, kEvery},
    {"Exif.Photo.DigitalZoomRatio", 1, kEvery},
    {"Exif.Photo.FocalLengthIn35mmFilm", 1, kEvery},
    {"Exif.Photo.SceneCaptureType", 1, kEvery},
    {"Exif.Photo.GainControl", 1, kEvery},
    {"Exif.Photo.Contrast", 1, kEvery},
    {"Exif.Photo.Saturation", 1, kEvery},
    {"Exif.Photo.Sharpness", 1, kEvery},
    {"Exif.Photo.SubjectDistanceRange", 1, kEvery},
    {"Exif.Photo.CameraOwnerName", 0, kEvery},
    {"Exif.Photo.BodySerialNumber", 0, kEvery},
    {"Exif.Photo.LensSpecification", 4, kEvery},
    {"Exif.Photo.LensMake", 0, kEvery},
    {"Exif.Photo.LensModel", 0, kEvery},
    {"Exif.Photo.LensSerialNumber", 0, kEvery},
    // GPS IFD
    // The GPS directory is written as of version 2.3 (its tags above are of that version).
    {"Exif.GPSInfo.GPSVersionID", 4, kEvery, Source::Here},
    {"Exif.GPSInfo.GPSLatitudeRef", 2, kEvery},
    {"Exif.GPSInfo.GPSLatitude", 3, kEvery},
    {"Exif.GPSInfo.GPSLongitudeRef", 2, kEvery},
    {"Exif.GPSInfo.GPSLongitude", 3, kEvery},
    {"Exif.GPSInfo.GPSAltitudeRef", 1, kEvery},
    {"Exif.GPSInfo.GPSAltitude", 1, kEvery},
    {"Exif.GPSInfo.GPSTimeStamp", 3, kEvery},
    {"Exif.GPSInfo.GPSSatellites", 0, kEvery},
    {"Exif.GPSInfo.GPSStatus", 2, kEvery},
    {"Exif.GPSInfo.GPSMeasureMode", 2, kEvery},
    {"Exif.GPSInfo.GPSDOP", 1, kEvery},
    {"Exif.GPSInfo.GPSSpeedRef", 2, kEvery},
    {"Exif.GPSInfo.GPSSpeed", 1, kEvery},
    {"Exif.GPSInfo.GPSTrackRef", 2, kEvery},
    {"Exif.GPSInfo.GPSTrack", 1, kEvery},
    {"Exif.GPSInfo.GPSImgDirectionRef", 2, kEvery},
    {"Exif.GPSInfo.GPSImgDirection", 1, kEvery},
    {"Exif.GPSInfo.GPSMapDatum", 0, kEvery},
    {"Exif.GPSInfo.GPSDestLatitudeRef", 2, kEvery},
    {"Exif.GPSInfo.GPSDestLatitude", 3, kEvery},
    {"Exif.GPSInfo.GPSDestLongitudeRef", 2, kEvery},
    {"Exif.GPSInfo.GPSDestLongitude", 3, kEvery},
    {"Exif.GPSInfo.GPSDestBearingRef", 2, kEvery},
    {"Exif.GPSInfo.GPSDestBearing", 1, kEvery},
    {"Exif.GPSInfo.GPSDestDistanceRef", 2, kEvery},
    {"Exif.GPSInfo.GPSDestDistance", 1, kEvery},
    {"Exif.GPSInfo.GPSProcessingMethod", 0, kEvery},
    {"Exif.GPSInfo.GPSAreaInformation", 0, kEvery},
    {"Exif.GPSInfo.GPSDateStamp", 11, kEvery},
    {"Exif.GPSInfo.GPSDifferential", 1, kEvery},
};

// The value each Source::Here tag is written with, and each Source::Default tag without a value.
constexpr std::pair<const char*, const char*> kStatedHere[] = {
    {"Exif.Image.XResolution", "72/1"},
    {"Exif.Image.YResolution", "72/1"},
    {"Exif.Image.ResolutionUnit", "2"},  // inches
    {"Exif.Image.YCbCrPositioning", "1"},
    {"Exif.Photo.ExifVersion", "48 50 51 50"},  // "0232"
    {"Exif.Photo.ComponentsConfiguration", "1 2 3 0"},
    {"Exif.Photo.FlashpixVersion", "48 49 48 48"},  // "0100"
    {"Exif.GPSInfo.GPSVersionID", "2 3 0 0"},
};

// A text or byte value longer than this is no camera's: it is left out.
constexpr size_t kLongestValue = 64 * 1024;

const Tag* tagFor(const std::string& key) {
  for (const auto& t : kTags)
    if (key == t.key) return &t;
  return nullptr;
}

uint8_t typeMask(Format f) {
  switch (f) {
    case Format::JPEG:
      return kJpeg;
    case Format::TIFF:
      return kTiff;
    case Format::PNG:
      return kPng;
    case Format::WebP:
      return kWebP;
    case Format::JPEG2000:
      return kJp2;
    default:
      return 0;
  }
}

// The maker-note block's tags worth writing: those with bytes; none when no note has any.
std::vector<Exiv2::Exifdatum> makerNoteData(const std::vector<uint8_t>& block) {
  std::vector<Exiv2::Exifdatum> out;
  if (block.empty() || block.size() > std::numeric_limits<uint32_t>::max()) return out;
  try {
    Exiv2::ExifData notes;
    Exiv2::ExifParser::decode(notes, block.data(), uint32_t(block.size()));
    for (const auto& d : notes)
      if (isMakerNoteDatum(d) && d.count() > 0 && d.size() > 0) out.push_back(d);
  } catch (const std::exception&) {
    out.clear();
  }
  return out;
}

bool isIntegerType(Exiv2::TypeId t) {
  switch (t) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
      return true;
    default:
      return false;
  }
}

// The range an integer type holds.
std::pair<double, double> integerRange(Exiv2::TypeId t) {
  switch (t) {
    case Exiv2::unsignedByte:
      return {0, 255};
    case Exiv2::unsignedShort:
      return {0, 65535};
    case Exiv2::unsignedLong:
      return {0, 4294967295.0};
    case Exiv2::signedByte:
      return {-128, 127};
    case Exiv2::signedShort:
      return {-32768, 32767};
    default:
      return {-2147483648.0, 2147483647.0};
  }
}

// The value text of a numeric entry for its tag's type; empty when a number does not fit it.
std::string numbersAsText(const MetadataEntry& e, Exiv2::TypeId type) {
  std::string t;
  for (double x : e.numbers) {
    std::string one;
    if (!std::isfinite(x)) return {};
    if (type == Exiv2::unsignedRational || type == Exiv2::signedRational) {
      int64_t n = 0, d = 1;
      if (!rationalOf(x, type == Exiv2::signedRational, n, d)) return {};
      one = std::to_string(n) + "/" + std::to_string(d);
    } else if (isIntegerType(type)) {
      const auto [lo, hi] = integerRange(type);
      const double r = std::round(x);
      if (r < lo || r > hi) return {};
      one = std::to_string(int64_t(r));
    } else if (type == Exiv2::tiffFloat || type == Exiv2::tiffDouble) {
      if (type == Exiv2::tiffFloat && std::fabs(x) > double(std::numeric_limits<float>::max())) return {};
      one = qv::generalText(x, 17);  // exiv2 reads it back in the C locale
    } else {
      return {};
    }
    t += (t.empty() ? "" : " ") + one;
  }
  return t;
}

// The tag's value read from the entry as its type; null when it does not read or does not fit.
Exiv2::Value::AutoPtr valueOf(const MetadataEntry& e, const Tag& tag, const Exiv2::ExifKey& key) {
  Exiv2::TypeId type = key.defaultTypeId();
  if (type == Exiv2::invalidTypeId) type = Exiv2::asciiString;
  std::string text = e.text;
  if (e.isNumeric && !e.numbers.empty() &&
      (isIntegerType(type) || type == Exiv2::unsignedRational || type == Exiv2::signedRational ||
       type == Exiv2::tiffFloat || type == Exiv2::tiffDouble)) {
    // exiv2 hands over at most 64 numbers: an entry of that many was cut short.
    if (e.numbers.size() >= 64) return Exiv2::Value::AutoPtr();
    text = numbersAsText(e, type);
    if (text.empty()) return Exiv2::Value::AutoPtr();
  } else if (type == Exiv2::asciiString) {
    // A camera pads with NULs and spaces; a NUL inside would end the text for every reader.
    while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
    if (text.empty() || text.find('\0') != std::string::npos) return Exiv2::Value::AutoPtr();
  }
  if (text.size() > kLongestValue) return Exiv2::Value::AutoPtr();
  Exiv2::Value::AutoPtr v = Exiv2::Value::create(type);
  if (v->read(text) != 0 || v->count() == 0 || v->size() == 0) return Exiv2::Value::AutoPtr();
  // Text tags of a fixed length count their closing NUL (the text here has none).
  const long count = type == Exiv2::asciiString ? long(text.size()) + 1 : v->count();
  if (tag.count && count != tag.count) return Exiv2::Value::AutoPtr();
  if (type == Exiv2::asciiString || isIntegerType(type) || type == Exiv2::unsignedRational ||
      type == Exiv2::signedRational)
    return v;
  // Float types and bytes of no type: every value finite.
  for (long i = 0; i < v->count(); ++i)
    if (!std::isfinite(v->toFloat(i))) return Exiv2::Value::AutoPtr();
  return v;
}

// Whether an entry's value reads as its tag's type and fits it.
bool valueFits(const MetadataEntry& e, const Tag& tag) {
  try {
    return valueOf(e, tag, Exiv2::ExifKey(e.key)).get() != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

const char* statedValue(const char* key) {
  for (const auto& [k, value] : kStatedHere)
    if (std::strcmp(k, key) == 0) return value;
  return nullptr;
}

constexpr const char* kGpsProcessingMethod = "Exif.GPSInfo.GPSProcessingMethod";

// The method the standard names that a GPSProcessingMethod value states ("charset=Ascii GPS" as
// exiv2 gives it, of any character code, or the bare name), in the standard's spelling; null for
// any other text.
const char* gpsMethodOf(const std::string& value) {
  std::string text = value;
  if (text.rfind("charset=", 0) == 0) {
    const size_t space = text.find(' ');
    text = space == std::string::npos ? std::string() : text.substr(space + 1);
  }
  while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
  while (!text.empty() && (text.front() == '\0' || text.front() == ' ')) text.erase(0, 1);
  for (const char* method : {"GPS", "CELLID", "WLAN", "MANUAL"})
    if (text.size() == std::strlen(method) &&
        std::equal(text.begin(), text.end(), method, [](char a, char b) { return std::toupper(uint8_t(a)) == b; }))
      return method;
  return nullptr;
}

bool isXmpGpsKey(const std::string& key) { return key.rfind("Xmp.exif.GPS", 0) == 0; }

// Appends the position of `gps` (GPS entries whose values fit their tags) as XMP entries, in the
// exif namespace's GPS properties as exiv2 converts them (coordinates as "48,51.4981667N", the
// date and time stamps as one date), the version the GPS tags are of stated as for a directory.
void appendXmpPosition(std::vector<MetadataEntry>& out, const std::vector<MetadataEntry>& gps) {
  Exiv2::ExifData exif;
  for (const auto& e : gps) {
    const Tag* t = tagFor(e.key);
    const Exiv2::ExifKey key(e.key);
    if (auto v = valueOf(e, *t, key); v.get()) exif.add(key, v.get());
  }
  const Exiv2::ExifKey version("Exif.GPSInfo.GPSVersionID");
  Exiv2::Value::AutoPtr v = Exiv2::Value::create(version.defaultTypeId());
  if (v->read(statedValue(version.key().c_str())) == 0) exif.add(version, v.get());
  Exiv2::XmpData xmp;
  Exiv2::copyExifToXmp(exif, xmp);
  for (const auto& d : xmp) {
    if (!isXmpGpsKey(d.key())) continue;
    std::string text = d.toString();
    // exiv2 copies a text with a character code as its EXIF form ("charset=Ascii ..."): XMP
    // holds the text itself.
    if (d.key() == "Xmp.exif.GPSAreaInformation") {
      auto it = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSAreaInformation"));
      if (it == exif.end()) continue;
      if (const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&it->value())) text = comment->comment();
    }
    if (!text.empty()) out.push_back({d.key(), text, {}, false});
  }
}

}  // namespace

bool isMakerNoteDatum(const Exiv2::Exifdatum& d) {
  return d.key() == kMakerNoteKey || d.groupName() == "MakerNote" || Exiv2::ExifTags::isMakerGroup(d.groupName());
}

bool rationalOf(double x, bool isSigned, int64_t& numerator, int64_t& denominator) {
  if (!std::isfinite(x) || (!isSigned && x < 0)) return false;
  const double top = isSigned ? 2147483647.0 : 4294967295.0;
  const double a = std::fabs(x);
  if (a > top) return false;
  // The first convergent of the continued fraction that is close enough, else the last that fits
  // both halves.
  int64_t h0 = 0, h1 = 1, k0 = 1, k1 = 0;
  double y = a;
  for (int i = 0; i < 40; ++i) {
    const double whole = std::floor(y);
    if (whole > top) break;
    const auto w = int64_t(whole);
    const int64_t h2 = w * h1 + h0, k2 = w * k1 + k0;
    if (double(h2) > top || double(k2) > top) break;
    h0 = h1, h1 = h2, k0 = k1, k1 = k2;
    const double rest = y - whole;
    // Close within a float's precision: the numbers mostly come from exiv2 as floats (1/250 reads
    // as 0.0040000002), and the simplest fraction that close is the one the camera wrote.
    if (rest < 1e-12 || std::fabs(a - double(h1) / double(k1)) <= 1.5e-7 * a) break;
    y = 1.0 / rest;
  }
  if (k1 == 0) return false;
  numerator = x < 0 ? -h1 : h1;
  denominator = k1;
  return true;
}

bool insertPngExif(std::vector<uint8_t>& png, const uint8_t* exif, size_t size) {
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  if (png.size() < 8 || std::memcmp(png.data(), kSignature, 8) != 0 || size > 0x7fffffffu) return false;
  auto be32 = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; };
  size_t pos = 8, before = 0;
  while (pos + 12 <= png.size()) {
    const uint32_t length = be32(&png[pos]);
    if (length > png.size() - pos - 12) return false;
    const uint8_t* type = &png[pos + 4];
    if (std::memcmp(type, "eXIf", 4) == 0) {
      png.erase(png.begin() + long(pos), png.begin() + long(pos + 12 + length));
      continue;
    }
    if (std::memcmp(type, "IDAT", 4) == 0 || std::memcmp(type, "IEND", 4) == 0) {
      before = pos;
      break;
    }
    pos += 12 + length;
  }
  if (!before) return false;
  std::vector<uint8_t> chunk(12 + size);
  const auto n = uint32_t(size);
  const uint8_t head[8] = {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n), 'e', 'X', 'I', 'f'};
  std::memcpy(chunk.data(), head, 8);
  if (size) std::memcpy(chunk.data() + 8, exif, size);
  const uint32_t crc = uint32_t(crc32(crc32(0L, nullptr, 0), chunk.data() + 4, uInt(4 + size)));
  const uint8_t tail[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
  std::memcpy(chunk.data() + 8 + size, tail, 4);
  png.insert(png.begin() + long(before), chunk.begin(), chunk.end());
  return true;
}

bool isCarriedExifKey(const std::string& key) {
  const Tag* t = tagFor(key);
  return t && (t->source == Source::Carried || t->source == Source::Default);
}

std::vector<MetadataEntry> metadataForWrittenFile(Format format, const std::vector<MetadataEntry>& entries) {
  const uint8_t type = typeMask(format);
  std::vector<MetadataEntry> out;
  // The last entry of each EXIF key, in the table's order.
  std::map<const Tag*, const MetadataEntry*> exif;
  const MetadataEntry* makerNote = nullptr;
  for (const auto& e : entries) {
    if (e.key.rfind("Exif.", 0) != 0) {
      // The XMP copy of the unique id would claim the source's id as well; the note of a JPEG's
      // extended XMP names the source's part (the JPEG writer names its own).
      if (e.key != "Xmp.exif.ImageUniqueID" && e.key != "Xmp.xmpNote.HasExtendedXMP") out.push_back(e);
    } else if (e.key == kMakerNoteKey) {
      if (!e.bytes.empty()) makerNote = &e;
    } else if (const Tag* t = tagFor(e.key); t && (t->types & type) && t->source != Source::Here) {
      exif[t] = &e;
    }
  }
  // The entries whose values fit their tags, in the table's order; the GPS processing method only
  // as one of the methods the standard names, restated in its character-code form.
  std::vector<MetadataEntry> carried;
  bool exifDirectory = makerNote != nullptr, gpsDirectory = false, gpsMethod = false;
  for (const auto& t : kTags) {
    auto it = exif.find(&t);
    if (it == exif.end() || !valueFits(*it->second, t)) continue;
    if (std::strcmp(t.key, kGpsProcessingMethod) == 0) {
      const char* method = gpsMethodOf(it->second->text);
      if (!method) continue;
      carried.push_back({t.key, std::string("charset=Ascii ") + method, {}, false});
      gpsMethod = true;
    } else {
      carried.push_back(*it->second);
    }
    if (std::strncmp(t.key, "Exif.Photo.", 11) == 0) exifDirectory = true;
    if (std::strncmp(t.key, "Exif.GPSInfo.", 13) == 0) gpsDirectory = true;
  }
  if (carried.empty() && !makerNote) return out;
  // A TIFF's GPS directory must state how the position was found (readers check it there); when
  // the source does not say, none is made up: the position goes into the XMP packet instead, in
  // the exif namespace's GPS properties, and the source's own XMP copy of a position gives way.
  const bool gpsInXmp = gpsDirectory && !gpsMethod && type == kTiff;
  if (gpsInXmp) {
    std::vector<MetadataEntry> gps;
    for (const auto& e : carried)
      if (e.key.rfind("Exif.GPSInfo.", 0) == 0) gps.push_back(e);
    out.erase(std::remove_if(out.begin(), out.end(), [](const MetadataEntry& e) { return isXmpGpsKey(e.key); }),
              out.end());
    appendXmpPosition(out, gps);
    gpsDirectory = false;
  }
  auto next = carried.begin();
  for (const auto& t : kTags) {
    if (!(t.types & type)) continue;
    if (next != carried.end() && next->key == t.key) {
      if (!(gpsInXmp && next->key.rfind("Exif.GPSInfo.", 0) == 0)) out.push_back(*next);
      ++next;
    } else if (t.source == Source::Here || t.source == Source::Default) {
      // A directory's own tags only where the directory is written.
      if (std::strncmp(t.key, "Exif.Photo.", 11) == 0 && !exifDirectory) continue;
      if (std::strncmp(t.key, "Exif.GPSInfo.", 13) == 0 && !gpsDirectory) continue;
      if (const char* value = statedValue(t.key)) out.push_back({t.key, value, {}, false});
    }
  }
  if (makerNote && !makerNoteData(makerNote->bytes).empty()) out.push_back(*makerNote);
  return out;
}

void addExifPositionFromXmp(const Exiv2::XmpData& xmp, Exiv2::ExifData& exif) {
  Exiv2::XmpData position;
  for (const auto& d : xmp)
    if (isXmpGpsKey(d.key())) position.add(d);
  if (!position.empty()) Exiv2::copyXmpToExif(position, exif);
}

void addWrittenExifEntries(Exiv2::ExifData& exif, const std::vector<MetadataEntry>& entries) {
  for (const auto& e : entries) {
    if (e.key.rfind("Exif.", 0) != 0) continue;
    try {
      if (e.key == kMakerNoteKey) {
        for (const auto& d : makerNoteData(e.bytes)) exif.add(d);
        continue;
      }
      const Tag* t = tagFor(e.key);
      if (!t) continue;
      const Exiv2::ExifKey key(e.key);
      if (auto v = valueOf(e, *t, key); v.get()) exif.add(key, v.get());
    } catch (const std::exception&) {
      // A tag exiv2 cannot take is left out; the others are still written.
    }
  }
}

}  // namespace rova::codecs
