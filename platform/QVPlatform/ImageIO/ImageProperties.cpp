// The property dictionaries of the image I/O layer and the engine's metadata entries, one into the
// other: what a source reports of a file's metadata and what a destination writes of its properties.
#include "QVPlatform/ImageIO/ImageIO.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <string_view>

#include "QVBase/NumberText.h"
#include "rova/codecs/Codecs.h"

namespace codecs = rova::codecs;

namespace {

// How a metadata entry appears in a property dictionary.
enum class Kind { Number, Int, IntArray, NumberArray, String, StringArray, Coordinate, Time };

// One row of the mapping table: the exiv2-style key an entry carries, the property section it goes
// into (or the top level), the key inside that section, and the Kind that decides how values
// convert in both directions. For example, "Exif.Photo.FNumber" becomes {Exif} "FNumber" as a
// single number.
struct Field {
  const char* exiv;
  const char* dict;  // nested dictionary, or "" for the top level
  const char* key;
  Kind kind;
};

// Both directions walk this table in row order. propertiesFromMetadata applies every entry whose
// key equals a row's exiv key, and metadataFromProperties emits entries in this order. Section
// keys are not always the exiv2 tag name ("SubsecTimeOriginal", "FocalLenIn35mmFilm"), so lookups
// by tag go through the exiv column.
constexpr Field kFields[] = {
    {"Exif.Photo.ISOSpeedRatings", "{Exif}", "ISOSpeedRatings", Kind::IntArray},
    {"Exif.Photo.ISOSpeed", "{Exif}", "ISOSpeed", Kind::Int},
    {"Exif.Photo.ExposureTime", "{Exif}", "ExposureTime", Kind::Number},
    {"Exif.Photo.FNumber", "{Exif}", "FNumber", Kind::Number},
    {"Exif.Photo.FocalLength", "{Exif}", "FocalLength", Kind::Number},
    {"Exif.Photo.FocalLengthIn35mmFilm", "{Exif}", "FocalLenIn35mmFilm", Kind::Int},
    {"Exif.Photo.ExposureBiasValue", "{Exif}", "ExposureBiasValue", Kind::Number},
    {"Exif.Photo.ShutterSpeedValue", "{Exif}", "ShutterSpeedValue", Kind::Number},
    {"Exif.Photo.ApertureValue", "{Exif}", "ApertureValue", Kind::Number},
    {"Exif.Photo.MaxApertureValue", "{Exif}", "MaxApertureValue", Kind::Number},
    {"Exif.Photo.BrightnessValue", "{Exif}", "BrightnessValue", Kind::Number},
    {"Exif.Photo.ExposureProgram", "{Exif}", "ExposureProgram", Kind::Int},
    {"Exif.Photo.ExposureMode", "{Exif}", "ExposureMode", Kind::Int},
    {"Exif.Photo.WhiteBalance", "{Exif}", "WhiteBalance", Kind::Int},
    {"Exif.Photo.MeteringMode", "{Exif}", "MeteringMode", Kind::Int},
    {"Exif.Photo.Flash", "{Exif}", "Flash", Kind::Int},
    {"Exif.Photo.SceneCaptureType", "{Exif}", "SceneCaptureType", Kind::Int},
    {"Exif.Photo.DateTimeOriginal", "{Exif}", "DateTimeOriginal", Kind::String},
    {"Exif.Photo.DateTimeDigitized", "{Exif}", "DateTimeDigitized", Kind::String},
    {"Exif.Photo.SubSecTimeOriginal", "{Exif}", "SubsecTimeOriginal", Kind::String},
    {"Exif.Photo.LensModel", "{Exif}", "LensModel", Kind::String},
    {"Exif.Photo.LensMake", "{Exif}", "LensMake", Kind::String},
    {"Exif.Photo.LensSpecification", "{Exif}", "LensSpecification", Kind::NumberArray},
    {"Exif.Photo.BodySerialNumber", "{Exif}", "BodySerialNumber", Kind::String},
    {"Exif.Photo.ColorSpace", "{Exif}", "ColorSpace", Kind::Int},
    {"Exif.Photo.PixelXDimension", "{Exif}", "PixelXDimension", Kind::Int},
    {"Exif.Photo.PixelYDimension", "{Exif}", "PixelYDimension", Kind::Int},
    {"Exif.Image.Make", "{TIFF}", "Make", Kind::String},
    {"Exif.Image.Model", "{TIFF}", "Model", Kind::String},
    {"Exif.Image.Orientation", "{TIFF}", "Orientation", Kind::Int},
    {"Exif.Image.DateTime", "{TIFF}", "DateTime", Kind::String},
    {"Exif.Image.Software", "{TIFF}", "Software", Kind::String},
    {"Exif.Image.Artist", "{TIFF}", "Artist", Kind::String},
    {"Exif.Image.Copyright", "{TIFF}", "Copyright", Kind::String},
    {"Exif.Image.ImageDescription", "{TIFF}", "ImageDescription", Kind::String},
    {"Exif.Image.XResolution", "{TIFF}", "XResolution", Kind::Number},
    {"Exif.Image.YResolution", "{TIFF}", "YResolution", Kind::Number},
    {"Exif.Image.ResolutionUnit", "{TIFF}", "ResolutionUnit", Kind::Int},
    {"Exif.GPSInfo.GPSLatitudeRef", "{GPS}", "LatitudeRef", Kind::String},
    {"Exif.GPSInfo.GPSLatitude", "{GPS}", "Latitude", Kind::Coordinate},
    {"Exif.GPSInfo.GPSLongitudeRef", "{GPS}", "LongitudeRef", Kind::String},
    {"Exif.GPSInfo.GPSLongitude", "{GPS}", "Longitude", Kind::Coordinate},
    {"Exif.GPSInfo.GPSAltitudeRef", "{GPS}", "AltitudeRef", Kind::Int},
    {"Exif.GPSInfo.GPSAltitude", "{GPS}", "Altitude", Kind::Number},
    {"Exif.GPSInfo.GPSTimeStamp", "{GPS}", "TimeStamp", Kind::Time},
    {"Exif.GPSInfo.GPSDateStamp", "{GPS}", "DateStamp", Kind::String},
    {"Exif.GPSInfo.GPSImgDirectionRef", "{GPS}", "ImgDirectionRef", Kind::String},
    {"Exif.GPSInfo.GPSImgDirection", "{GPS}", "ImgDirection", Kind::Number},
    {"Exif.GPSInfo.GPSSpeedRef", "{GPS}", "SpeedRef", Kind::String},
    {"Exif.GPSInfo.GPSSpeed", "{GPS}", "Speed", Kind::Number},
    {"Iptc.Application2.Keywords", "{IPTC}", "Keywords", Kind::StringArray},
    {"Iptc.Application2.Caption", "{IPTC}", "Caption/Abstract", Kind::String},
    {"Iptc.Application2.ObjectName", "{IPTC}", "ObjectName", Kind::String},
    {"Iptc.Application2.Headline", "{IPTC}", "Headline", Kind::String},
    {"Iptc.Application2.Byline", "{IPTC}", "By-line", Kind::StringArray},
    {"Iptc.Application2.Copyright", "{IPTC}", "CopyrightNotice", Kind::String},
    {"Iptc.Application2.Credit", "{IPTC}", "Credit", Kind::String},
    {"Iptc.Application2.Source", "{IPTC}", "Source", Kind::String},
    {"Iptc.Application2.City", "{IPTC}", "City", Kind::String},
    {"Iptc.Application2.SubLocation", "{IPTC}", "SubLocation", Kind::String},
    {"Iptc.Application2.ProvinceState", "{IPTC}", "Province/State", Kind::String},
    {"Iptc.Application2.CountryName", "{IPTC}", "Country/PrimaryLocationName", Kind::String},
    {"Iptc.Application2.DateCreated", "{IPTC}", "DateCreated", Kind::String},
    {"Iptc.Application2.SpecialInstructions", "{IPTC}", "SpecialInstructions", Kind::String},
    {"Iptc.Application2.Writer", "{IPTC}", "Writer/Editor", Kind::String},
};

// Numbers become text through qv::generalText with precision 10. This text is both the
// space-separated form of numeric entries and what is written when a number stands where text is
// wanted.
std::string formatNumber(double v) { return qv::generalText(v, 10); }

// "hh:mm:ss.ss", as EXIF's GPS time is shown; seconds with two decimals, at least two digits before the point.
std::string timeText(int hours, int minutes, double seconds) {
  char head[32];
  // 32 bytes is enough for two ints of at most 11 characters each ("-2147483648"), two colons and
  // the terminator.
  std::snprintf(head, sizeof head, "%02d:%02d:", hours, minutes);
  std::string s = qv::fixedText(seconds, 2);
  // Pads to five characters, after a leading minus if there is one. For example, 7.5 seconds gives
  // "7.50", which becomes "07.50", so hours 9 and minutes 5 give "09:05:07.50".
  if (s.size() < 5) s.insert(s[0] == '-' ? 1 : 0, 5 - s.size(), '0');
  return head + s;
}

// "h:m:s" back into its numbers (spaces before each allowed); false unless all three read.
bool readTime(std::string_view text, int& hours, int& minutes, double& seconds) {
  auto skipSpaces = [&] {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  };
  // Hours, then minutes: each must be an integer followed directly by ':'.
  for (int* whole : {&hours, &minutes}) {
    skipSpaces();
    // std::from_chars accepts no leading '+', so one is dropped here first.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *whole);
    // Fails on no digits, on overflow of int, on text ending right after the digits, or on any
    // separator other than ':'.
    if (ec != std::errc() || end == text.data() + text.size() || *end != ':') return false;
    text.remove_prefix(size_t(end - text.data()) + 1);
  }
  skipSpaces();
  // The seconds are whatever qv::leadingNumber reads from the rest. For "12:30:15.5" this gives
  // 12, 30 and 15.5.
  auto s = qv::leadingNumber(text);
  if (!s) return false;
  seconds = *s;
  return true;
}

// Writes a value into a nested dictionary of `root`, making the dictionary when needed.
void put(qv::Value& root, const char* dict, const char* key, qv::Value v) {
  // An empty section name writes at the top level.
  if (!*dict) {
    root.set(key, std::move(v));
    return;
  }
  // A missing section, or a non-dictionary value under the section's name, is replaced by an empty
  // dictionary before the key is written into it.
  if (!root.find(dict) || !root[dict].isDictionary()) root.set(dict, qv::Dictionary{});
  root.dictionary()->at(dict).set(key, std::move(v));
}

// The EXIF directories whose other tags (those kFields does not name) a property dictionary
// carries under their exiv2 tag names, in the section of their directory ("Exif.Photo.LightSource"
// as {Exif} "LightSource", "Exif.GPSInfo.GPSMapDatum" as {GPS} "MapDatum").
struct ExifDirectory {
  // The group is matched as a prefix of the entry key and removed to get the tag name.
  const char* group;      // exiv2 key prefix
  const char* dict;       // property section
  const char* tagPrefix;  // left out of the section's key
};
// The three prefixes do not overlap, so an entry matches at most one directory. Only the GPS
// directory strips a tag prefix: "GPSMapDatum" becomes "MapDatum".
constexpr ExifDirectory kExifDirectories[] = {
    {"Exif.Image.", kCGImagePropertyTIFFDictionary, ""},
    {"Exif.Photo.", kCGImagePropertyExifDictionary, ""},
    {"Exif.GPSInfo.", kCGImagePropertyGPSDictionary, "GPS"},
};

// True when a table row already owns this section and key. A tag whose derived name equals a table
// key is then neither written nor read twice.
bool namedByTable(const char* dict, const std::string& key) {
  return std::any_of(std::begin(kFields), std::end(kFields),
                     [&](const Field& f) { return std::strcmp(f.dict, dict) == 0 && key == f.key; });
}

// Whether kFields maps a tag (exiv2 key): its section key may be spelled otherwise than exiv2's tag
// name ("SubsecTimeOriginal", "FocalLenIn35mmFilm"), and the tag must come out once.
bool tagInTable(const std::string& exivKey) {
  return std::any_of(std::begin(kFields), std::end(kFields), [&](const Field& f) { return exivKey == f.exiv; });
}

// An integer of a number read from a file; none for NaN, an infinity or a number past int64.
std::optional<int64_t> integerOf(double x) {
  // 9e18 stays below the int64 maximum (about 9.22e18), so std::llround cannot overflow. Halves
  // round away from zero: 2.5 gives 3 and 100.4 gives 100.
  if (!std::isfinite(x) || std::fabs(x) >= 9.0e18) return std::nullopt;
  return int64_t(std::llround(x));
}

// A number as the dictionaries hold it: an integer when it is one.
qv::Value numberValue(double x) {
  // 9e15 stays below 2^53, so every whole number under it converts to int64 exactly. Thus 3.0
  // becomes the integer 3, while 2.5 and 1e16 stay doubles.
  if (std::isfinite(x) && x == std::floor(x) && std::fabs(x) < 9.0e15) return qv::Value(int64_t(x));
  return qv::Value(x);
}

// Adds the EXIF entries kFields does not name and a written picture may carry (see
// codecs::isCarriedExifKey) to their sections; a value a section holds already stays.
void putOtherExifEntries(qv::Value& root, const std::vector<rova::MetadataEntry>& entries) {
  for (const auto& e : entries) {
    // Entries with raw bytes (the maker note is written separately), tags a written picture does
    // not carry, and tags the table maps are all left to other code.
    if (!e.bytes.empty() || !codecs::isCarriedExifKey(e.key) || tagInTable(e.key)) continue;
    // exiv2 hands over at most 64 numbers of an entry: a longer one is left out, never cut short.
    if (e.isNumeric && (e.numbers.empty() || e.numbers.size() >= 64)) continue;
    for (const auto& d : kExifDirectories) {
      // rfind with position 0 is a starts-with test.
      if (e.key.rfind(d.group, 0) != 0) continue;
      std::string name = e.key.substr(std::strlen(d.group));
      if (*d.tagPrefix && name.rfind(d.tagPrefix, 0) == 0) name.erase(0, std::strlen(d.tagPrefix));
      // An empty name, or one the table uses in that section, drops the entry. The break ends the
      // directory search because no other prefix can match.
      if (name.empty() || namedByTable(d.dict, name)) break;
      const qv::Value* section = root.find(d.dict);
      // The table pass runs before this one (see propertiesFromMetadata), so the table's values
      // win over a same-named tag.
      if (section && section->find(name)) break;
      qv::Value v;
      // Text entries keep their text. One number becomes a scalar, and several become an array,
      // each through numberValue. A LightSource of 21 is therefore the integer 21.
      if (!e.isNumeric) {
        v = e.text;
      } else if (e.numbers.size() == 1) {
        v = numberValue(e.numbers[0]);
      } else {
        qv::Array a;
        for (double x : e.numbers) a.push_back(numberValue(x));
        v = std::move(a);
      }
      put(root, d.dict, name.c_str(), std::move(v));
      break;
    }
  }
}

// The entries for the section values kFields does not name that are EXIF tags a written picture
// may carry.
void addOtherExifEntries(std::vector<rova::MetadataEntry>& out, const qv::Value& props) {
  for (const auto& d : kExifDirectories) {
    const qv::Value* section = props.find(d.dict);
    // A missing section, or one that is not a dictionary, contributes nothing.
    if (!section || !section->isDictionary()) continue;
    for (const auto& [name, v] : *section->dictionary()) {
      if (namedByTable(d.dict, name)) continue;
      // The inverse of the naming in putOtherExifEntries: {GPS} "MapDatum" becomes
      // "Exif.GPSInfo.GPSMapDatum".
      const std::string key = std::string(d.group) + d.tagPrefix + name;
      if (!codecs::isCarriedExifKey(key) || tagInTable(key)) continue;
      // The fields are key, text, numbers and isNumeric, as in the aggregates elsewhere in this
      // file.
      rova::MetadataEntry e{key, {}, {}, false};
      // A number gives one value, and a non-empty array of numbers gives all of them. Strings keep
      // their text. Any other value, such as a mixed or empty array or a dictionary, is skipped.
      if (v.isNumber()) {
        e.numbers = {v.asDouble()};
      } else if (v.isArray() && !v.array()->empty() &&
                 std::all_of(v.array()->begin(), v.array()->end(), [](const qv::Value& x) { return x.isNumber(); })) {
        for (const auto& x : *v.array()) e.numbers.push_back(x.asDouble());
      } else if (v.isString()) {
        e.text = v.asString();
      } else {
        continue;
      }
      // Numeric exactly when numbers were read. The text is then those numbers joined by single
      // spaces.
      e.isNumeric = !e.numbers.empty();
      for (double x : e.numbers) e.text += (e.text.empty() ? "" : " ") + formatNumber(x);
      out.push_back(std::move(e));
    }
  }
}

}  // namespace

namespace qv {

Value propertiesFromMetadata(const rova::ImageMetadata& m) {
  Value root = Dictionary{};
  // Pixel dimensions are written only when the source reported a non-zero size.
  if (!m.pixelSize.isZero()) {
    root.set(kCGImagePropertyPixelWidth, m.pixelSize.width);
    root.set(kCGImagePropertyPixelHeight, m.pixelSize.height);
  }
  if (m.bitsPerSample) root.set(kCGImagePropertyDepth, m.bitsPerSample);
  // One or two samples per pixel (grey, or grey with alpha) reads as Gray. Any other count reads
  // as RGB.
  root.set(kCGImagePropertyColorModel, m.samplesPerPixel == 1 || m.samplesPerPixel == 2
                                           ? kCGImagePropertyColorModelGray
                                           : kCGImagePropertyColorModelRGB);
  root.set(kCGImagePropertyHasAlpha, m.hasAlpha);
  if (m.isFloat) root.set(kCGImagePropertyIsFloat, true);
  // A profile name appears only when the ICC bytes make a colour space.
  if (!m.iccProfile.empty())
    if (auto cs = rova::createColorSpaceFromICC(m.iccProfile.data(), m.iccProfile.size()))
      root.set(kCGImagePropertyProfileName, cs->name());
  // Rows are the outer loop, so output follows table order. Every entry with the row's key is
  // applied, which is how repeated entries reach the StringArray case.
  for (const auto& f : kFields) {
    for (const auto& e : m.entries) {
      if (e.key != f.exiv) continue;
      switch (f.kind) {
        case Kind::Number:
          // Only the first number counts, and only when it is finite.
          if (!e.numbers.empty() && std::isfinite(e.numbers[0])) put(root, f.dict, f.key, e.numbers[0]);
          break;
        case Kind::Int:
          if (!e.numbers.empty())
            if (auto i = integerOf(e.numbers[0])) put(root, f.dict, f.key, *i);
          break;
        case Kind::IntArray:
        // Each element is filtered on its own: an ISO of {100, NaN} gives [100]. An array left
        // empty is not written.
        case Kind::NumberArray: {
          Array a;
          for (double x : e.numbers) {
            if (f.kind == Kind::IntArray) {
              if (auto i = integerOf(x)) a.emplace_back(*i);
            } else if (std::isfinite(x)) {
              a.emplace_back(x);
            }
          }
          if (a.empty()) break;
          put(root, f.dict, f.key, std::move(a));
          break;
        }
        case Kind::String:
          // Text goes in as it is, empty text included.
          put(root, f.dict, f.key, e.text);
          break;
        case Kind::StringArray: {
          // Starts from the array already stored, so repeated entries accumulate. Two Keywords
          // entries "a" and "b" give ["a", "b"]. A non-array value under the key is replaced.
          const Value* d = *f.dict ? root.find(f.dict) : &root;
          Array a;
          if (d && d->find(f.key) && (*d)[f.key].isArray()) a = *(*d)[f.key].array();
          a.push_back(e.text);
          put(root, f.dict, f.key, std::move(a));
          break;
        }
        case Kind::Coordinate:
          // Degrees, minutes and seconds become decimal degrees: {48, 51, 29.88} gives 48 + 0.85 +
          // 0.0083 = 48.8583. No sign is applied, since the hemisphere stays in the Ref string.
          if (e.numbers.size() >= 3 && std::isfinite(e.numbers[0] + e.numbers[1] / 60 + e.numbers[2] / 3600))
            put(root, f.dict, f.key, e.numbers[0] + e.numbers[1] / 60 + e.numbers[2] / 3600);
          break;
        case Kind::Time:
          // Hours and minutes become ints: a NaN or a huge number is no time.
          if (e.numbers.size() >= 3 &&
              std::all_of(e.numbers.begin(), e.numbers.begin() + 3, [](double x) { return std::fabs(x) < 1e6; })) {
            // int() truncates, so {14, 30, 5.25} gives "14:30:05.25".
            put(root, f.dict, f.key, timeText(int(e.numbers[0]), int(e.numbers[1]), e.numbers[2]));
          }
          break;
      }
    }
  }
  // Must follow the table pass, whose values it keeps.
  putOtherExifEntries(root, m.entries);
  for (const auto& e : m.entries) {
    // The maker note is written as bytes, and only when it has some.
    if (e.key == rova::kMakerNoteKey && !e.bytes.empty()) {
      put(root, kCGImagePropertyExifDictionary, kQVImagePropertyExifMakerNote, Bytes(e.bytes));
    } else if (e.key.rfind("Xmp.", 0) == 0) {
      Value v = e.text;
      if (!e.items.empty()) {
        Array a;
        for (const auto& item : e.items) a.push_back(item);
        v = std::move(a);
      }
      put(root, kQVImagePropertyXMPDictionary, e.key.c_str() + 4, std::move(v));
    }
  }
  // The orientation also stands at the top level when the file states one.
  if (const Value* tiff = root.find(kCGImagePropertyTIFFDictionary); tiff && tiff->find("Orientation"))
    root.set(kCGImagePropertyOrientation, (*tiff)["Orientation"]);
  else if (m.exif.orientation != 1)
    root.set(kCGImagePropertyOrientation, m.exif.orientation);
  // DPI copies the TIFF resolutions whatever their ResolutionUnit.
  if (const Value* tiff = root.find(kCGImagePropertyTIFFDictionary)) {
    if (tiff->find("XResolution")) root.set(kCGImagePropertyDPIWidth, (*tiff)["XResolution"]);
    if (tiff->find("YResolution")) root.set(kCGImagePropertyDPIHeight, (*tiff)["YResolution"]);
  }
  return root;
}

// Properties for a bitmap with no file behind it: orientation 1, 72 by 72 resolution, and
// ResolutionUnit 2, the TIFF code for inches. Gray is chosen only for exactly one colour
// component.
Value propertiesForImage(const CGImageRef& image) {
  if (!image) return {};
  Value root = Dictionary{};
  root.set(kCGImagePropertyPixelWidth, int64_t(image->width));
  root.set(kCGImagePropertyPixelHeight, int64_t(image->height));
  root.set(kCGImagePropertyDepth, int64_t(image->bitsPerComponent));
  root.set(kCGImagePropertyColorModel,
           image->colorComponents() == 1 ? kCGImagePropertyColorModelGray : kCGImagePropertyColorModelRGB);
  root.set(kCGImagePropertyHasAlpha, image->hasAlpha());
  if (image->isFloat()) root.set(kCGImagePropertyIsFloat, true);
  if (image->colorSpace && image->colorSpace->space)
    root.set(kCGImagePropertyProfileName, image->colorSpace->space->name());
  root.set(kCGImagePropertyOrientation, int64_t(1));
  root.set(kCGImagePropertyDPIWidth, 72.0);
  root.set(kCGImagePropertyDPIHeight, 72.0);
  root.set(kCGImagePropertyTIFFDictionary, Dictionary{{kCGImagePropertyTIFFOrientation, Value(int64_t(1))},
                                                      {"XResolution", Value(72.0)},
                                                      {"YResolution", Value(72.0)},
                                                      {"ResolutionUnit", Value(int64_t(2))}});
  return root;
}

std::vector<rova::MetadataEntry> metadataFromProperties(const Value& props) {
  std::vector<rova::MetadataEntry> out;
  // Anything but a dictionary gives no entries.
  if (!props.isDictionary()) return out;
  // The entry's text is its numbers joined by spaces.
  auto numeric = [](const char* key, std::vector<double> nums) {
    rova::MetadataEntry e{key, {}, std::move(nums), true};
    for (double x : e.numbers) e.text += (e.text.empty() ? "" : " ") + formatNumber(x);
    return e;
  };
  for (const auto& f : kFields) {
    const Value* d = *f.dict ? props.find(f.dict) : &props;
    if (!d || !d->isDictionary()) continue;
    const Value* v = d->find(f.key);
    // Absent or null values write nothing.
    if (!v || v->isNull()) continue;
    switch (f.kind) {
      case Kind::Number:
      case Kind::Int:
        // Numbers become numeric entries and strings become text entries. Int values are not
        // rounded here, and any other value type is dropped.
        if (v->isNumber())
          out.push_back(numeric(f.exiv, {v->asDouble()}));
        else if (v->isString())
          out.push_back({f.exiv, v->asString(), {}, false});
        break;
      case Kind::IntArray:
      case Kind::NumberArray: {
        std::vector<double> nums;
        // A single number becomes a one-element list, and an empty result writes nothing.
        if (v->isArray())
          for (const auto& x : *v->array()) nums.push_back(x.asDouble());
        else if (v->isNumber())
          nums.push_back(v->asDouble());
        if (!nums.empty()) out.push_back(numeric(f.exiv, nums));
        break;
      }
      case Kind::String:
        // A number stored where text is expected is written as its formatted text.
        if (v->isString() || v->isNumber())
          out.push_back({f.exiv, v->isString() ? v->asString() : formatNumber(v->asDouble()), {}, false});
        break;
      case Kind::StringArray:
        // Each string in the array becomes its own entry, the inverse of the accumulation in
        // propertiesFromMetadata. Non-strings are skipped.
        if (v->isArray()) {
          for (const auto& x : *v->array())
            if (x.isString()) out.push_back({f.exiv, x.asString(), {}, false});
        } else if (v->isString()) {
          out.push_back({f.exiv, v->asString(), {}, false});
        }
        break;
      case Kind::Coordinate: {
        // The absolute value is split back into degrees, minutes and seconds. 48.8583 gives 48,
        // then 0.8583 × 60 = 51.498 gives 51, then 0.498 × 60 = 29.88. The sign is lost; the Ref
        // string carries the hemisphere.
        double a = std::fabs(v->asDouble());
        double deg = std::floor(a), min = std::floor((a - deg) * 60), sec = ((a - deg) * 60 - min) * 60;
        out.push_back(numeric(f.exiv, {deg, min, sec}));
        break;
      }
      case Kind::Time: {
        int h = 0, m = 0;
        double s = 0;
        // "14:30:05.25" gives {14, 30, 5.25}. Text that does not read as a time writes nothing.
        if (readTime(v->asString(), h, m, s)) out.push_back(numeric(f.exiv, {double(h), double(m), s}));
        break;
      }
    }
  }
  // Must follow the table pass, since it skips what the table names.
  addOtherExifEntries(out, props);
  // The maker note is written only when the value holds non-empty bytes.
  if (const Value* exif = props.find(kCGImagePropertyExifDictionary); exif && exif->isDictionary())
    if (const Value* note = exif->find(kQVImagePropertyExifMakerNote); note && note->data() && !note->data()->empty()) {
      rova::MetadataEntry e;
      e.key = rova::kMakerNoteKey;
      e.bytes = *note->data();
      out.push_back(std::move(e));
    }
  // "dc.subject" comes back as "Xmp.dc.subject". Arrays keep only their strings, and are dropped
  // when none remain. Numbers become text, and other values are skipped.
  if (const Value* xmp = props.find(kQVImagePropertyXMPDictionary); xmp && xmp->isDictionary())
    for (const auto& [key, v] : *xmp->dictionary()) {
      rova::MetadataEntry e;
      e.key = "Xmp." + key;
      if (v.isArray()) {
        for (const auto& item : *v.array())
          if (item.isString()) e.items.push_back(item.asString());
        if (e.items.empty()) continue;
      } else if (v.isString()) {
        e.text = v.asString();
      } else if (v.isNumber()) {
        e.text = formatNumber(v.asDouble());
      } else {
        continue;
      }
      out.push_back(std::move(e));
    }
  // A numeric top-level orientation wins. Any orientation read from the TIFF section is removed
  // and one entry is appended, so a TIFF value of 1 with a top-level value of 6 writes a single 6.
  if (const Value* o = props.find(kCGImagePropertyOrientation); o && o->isNumber()) {
    std::erase_if(out, [](const rova::MetadataEntry& e) { return e.key == "Exif.Image.Orientation"; });
    out.push_back(numeric("Exif.Image.Orientation", {o->asDouble()}));
  }
  return out;
}

}  // namespace qv
