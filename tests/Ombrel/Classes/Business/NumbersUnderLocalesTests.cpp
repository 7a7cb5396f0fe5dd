// Every reader and writer of numbers in text gives the same values and the same bytes under a decimal-comma
// locale as under C. Qt sets the C library's locale from the user's environment when it starts; the test sets
// it itself (setlocale), as a test program without an application would otherwise never see it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "Ombrel/Classes/Business/Batch/QVBatchPreset.h"
#include "Ombrel/Classes/Business/Batch/QVBatchSettingsFormat.h"
#include "Ombrel/Classes/Business/Batch/QVBatchSettingsResizing.h"
#include "Ombrel/Classes/Business/NetworkManager/QVURLSerializer.h"
#include "QVBase/NumberText.h"
#include "QVCore/Model/Entities/QVLayerState.h"
#include "QVPlatform/ImageIO/ImageIO.h"
#include "QVPlatform/PropertyList.h"
#include "QVPlatform/UserDefaults.h"
#include "common/TestSupport.h"
#include "rova/presets/PlistReading.h"

namespace {

// A locale whose decimal separator is a comma; when setlocale cannot switch to it, the test is
// skipped rather than failed.
constexpr const char* kDecimalComma = "de_DE.UTF-8";

// Reals in plain and exponent notation, plus a date, so readers must parse both forms; the engine
// case also writes this same text to a file.
const char* const kPlist = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>quality</key>
	<real>0.9</real>
	<key>small</key>
	<real>-2.5e-3</real>
	<key>when</key>
	<date>2024-05-06T07:08:09Z</date>
</dict>
</plist>
)";

// Built once and shared by the writing cases; 1234567.125 is exactly representable in binary, so
// its C text is expected digit for digit.
const qv::Value& reals() {
  static const qv::Value v = qv::Dictionary{{"quality", 0.9}, {"small", -2.5e-3}, {"big", 1234567.125}};
  return v;
}

// A writer that gives nothing becomes "(none)" under both locales, so it still compares equal but
// then fails the underC check.
std::string textOrNone(const std::optional<std::string>& text) { return text ? *text : "(none)"; }

// A 16 x 8 JPEG written with GPS and exposure values, and its properties as read back.
std::string metadataRoundTrip() {
  // 16 x 8 pixels at 3 bytes each: 384 bytes of grey 120, with rows 48 bytes long.
  auto pixels = std::make_shared<std::vector<uint8_t>>(16 * 8 * 3, uint8_t(120));
  auto image = CGImageCreate(16, 8, 8, 24, 16 * 3, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaNone, pixels);
  // The GPS time stamp keeps fractional seconds inside a string, and the other values are reals,
  // so both kinds of number pass through the metadata writer.
  const qv::Value properties = qv::Dictionary{
      {"{GPS}", qv::Dictionary{{"TimeStamp", "07:08:09.25"}, {"Latitude", 48.1375}, {"LatitudeRef", "N"}}},
      {"{Exif}", qv::Dictionary{{"ExposureTime", 0.004}, {"FNumber", 5.6}}}};
  auto data = std::make_shared<std::vector<uint8_t>>();
  auto destination = CGImageDestinationCreateWithData(data, kUTTypeJPEG, 1);
  CGImageDestinationAddImage(destination, image, properties);
  std::string error;
  // Returns a text instead of failing, so a failed write appears in both runs and is caught by the
  // underC check.
  if (!CGImageDestinationFinalize(destination, &error)) return "not written: " + error;
  const qv::Value back = CGImageSourceCopyPropertiesAtIndex(CGImageSourceCreateWithData(*data), 0);
  return back["{GPS}"].description() + " " + back["{Exif}"]["ExposureTime"].description() + " " +
         back["{Exif}"]["FNumber"].description();
}

struct Case {
  const char* name;
  std::function<std::string()> run;
  const char* underC;  // a part of the text under C: the numbers read or written right there
};

// Static so that both runs use the same cases in the same order, since results are compared by
// index.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"property list read from XML", [] { return qv::PropertyList::read(std::string(kPlist), nullptr).description(); },
       "\"quality\":0.90000000000000002"},
      {"property list written as XML", [] { return textOrNone(qv::PropertyList::toXML(reals(), nullptr)); },
       "<real>0.9"},
      {"property list through binary",
       [] { return qv::PropertyList::read(*qv::PropertyList::toBinary(reals(), nullptr), nullptr).description(); },
       "\"small\":-0.0025000000000000001"},
      {"JSON read and written",
       [] {
         return qv::PropertyList::fromJSON(R"({"quality": 0.9, "small": -2.5e-3})", nullptr).description() + " " +
                textOrNone(qv::PropertyList::toJSON(reals(), false, nullptr));
       },
       "\"quality\":0.9,"},
      {"a value's canonical text (digests)", [] { return reals().description(); }, "\"big\":1234567.125,"},
      {"user defaults written and read again",
       [] {
         // The stored file's contents and the double read back at 17 digits both go into the text,
         // so a comma written to the file or a misread value shows up.
         qv::UserDefaults defaults("locale-test-suite");
         defaults.setDouble(0.9, "quality");
         qv::UserDefaults::resetStandardUserDefaults();
         return solvane::test::contents(defaults.path()) + " " +
                qv::generalText(qv::UserDefaults("locale-test-suite").doubleForKey("quality"), 17);
       },
       "<real>0.9"},
      {"shipped batch preset read and written",
       [] {
         // Reads the shipped preset from the resources folder named by SOLVANE_RESOURCES.
         const std::string path =
             std::string(std::getenv("SOLVANE_RESOURCES")) + "/BatchPresets/JPEG Long Edge 2048.plist";
         auto preset = QVBatchPreset::initWithDic(qv::PropertyList::readFile(path, nullptr));
         return qv::generalText(preset->format()->quality(), 17) + " " +
                textOrNone(qv::PropertyList::toXML(preset->serialize(), nullptr));
       },
       "0.90000000000000002 <?xml"},
      {"engine's preset files",
       [] {
         // The engine's reader takes a path, so kPlist is written to a fresh temporary file.
         const auto file = solvane::test::makeTempDir("engine-plist") / "preset.plist";
         std::ofstream(file) << kPlist;
         auto root = rova::presets::readPlist(file);
         return qv::generalText(rova::presets::number(rova::presets::get(root.get(), "quality")), 17);
       },
       "0.90000000000000002"},
      {"layer state's canvas size text",
       [] {
         // The size text uses ", " to separate its two numbers, so under a decimal comma the parse
         // and the format must both keep the point.
         const CGSize read = QVLayerState::sizeFromString("{0.5, 1234.25}");
         return QVLayerState::stringFromSize(CGSizeMake(0.5, 1234.25)) + " " + qv::generalText(read.width, 17) + "x" +
                qv::generalText(read.height, 17);
       },
       "{0.5, 1234.25} 0.5x1234.25"},
      {"photo metadata written and read back", metadataRoundTrip, "\"TimeStamp\":\"07:08:09.25\""},
      {"numbers in a request's query",
       [] {
         // Covers a small fraction and an exponent-sized value; only "ev=0.25" is pinned under C.
         return AFQueryStringFromParameters({{"ev", 0.25}, {"gain", -1.5e-7}});
       },
       "ev=0.25"},
  };
  return all;
}

// Runs every case under `locale` (the C library's, all categories) and gives back their texts; the locale
// before is restored.
std::vector<std::string> runUnder(const char* locale) {
  // Copied into a string because the pointer setlocale returns may be overwritten by the next
  // setlocale call.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  std::vector<std::string> out;
  // If the locale cannot be set, the result stays empty; the size assertion in the test catches
  // that.
  if (std::setlocale(LC_ALL, locale))
    for (const Case& c : cases()) out.push_back(c.run());
  std::setlocale(LC_ALL, before.c_str());
  return out;
}

TEST(NumbersUnderLocales, ReadersAndWritersGiveTheSameUnderADecimalComma) {
  // Probes whether the comma locale exists, then restores the old locale at once so each run
  // starts from the original state.
  const std::string before = std::setlocale(LC_ALL, nullptr);
  if (!std::setlocale(LC_ALL, kDecimalComma)) GTEST_SKIP() << kDecimalComma << " is not generated (scripts/deps.sh)";
  std::setlocale(LC_ALL, before.c_str());
  // C runs first, and its texts are the reference for the comma run.
  const auto c = runUnder("C");
  const auto comma = runUnder(kDecimalComma);
  // Stops before indexing if the comma run produced nothing.
  ASSERT_EQ(comma.size(), cases().size());
  for (size_t i = 0; i < cases().size(); ++i) {
    // Tags each failure with its case's name.
    SCOPED_TRACE(cases()[i].name);
    EXPECT_EQ(comma[i], c[i]);
    // The C run itself holds the numbers: a case wrong under both would otherwise pass.
    EXPECT_NE(c[i].find(cases()[i].underC), std::string::npos) << c[i];
  }
}

}  // namespace
