// A JPEG whose XMP passes a segment's 64 KB, as exiftool writes it (the rest in extended XMP
// segments): read whole, and written whole into every JPEG made from it, as exiftool and exiv2 read
// it back; a damaged extended part is left out with a note, never a crash or a note pointing at
// nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>

#include <exiv2/exiv2.hpp>
#include <nlohmann/json.hpp>

#include "common/TestSupport.h"
#include "engine/rova/EngineTestFiles.h"
#include "rova/codecs/Codecs.h"
#include "rova/codecs/ExtendedXmp.h"

namespace codecs = rova::codecs;
namespace fs = std::filesystem;

namespace {

std::string runCommand(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[65536];
    for (size_t got; (got = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, got);
    pclose(p);
  }
  return out;
}

std::vector<uint8_t> readBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

codecs::Bitmap xmpPicture(int w, int h) {
  codecs::Bitmap b;
  EXPECT_TRUE(b.allocate(w, h, 3, 8));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) b.row(y)[x * 3 + c] = uint8_t((x * 7 + y * 3 + c * 60) & 255);
  return b;
}

std::string keyword(int i) { return "keyword number " + std::to_string(10000 + i); }

std::string description(size_t bytes) {
  std::string d(bytes, ' ');
  for (size_t i = 0; i < bytes; ++i) d[i] = char('a' + i % 26);
  return d;
}

// A JPEG with these keywords and description written by exiftool (which puts what passes 64 KB into
// extended XMP segments).
fs::path exiftoolSource(const fs::path& dir, const std::string& name, int keywords, size_t descriptionBytes,
                        const std::vector<std::string>& more = {}) {
  const fs::path plain = dir / (name + "-plain.jpg"), args = dir / (name + ".args"), out = dir / (name + ".jpg");
  enginetest::writeFile(plain, codecs::encode(xmpPicture(64, 48), {}, nullptr));
  {
    std::ofstream a(args);
    for (const auto& line : more) a << line << "\n";
    for (int i = 0; i < keywords; ++i) a << "-XMP-dc:Subject=" << keyword(i) << "\n";
    a << "-XMP-dc:Description=" << description(descriptionBytes) << "\n";
    a << "-XMP-xmp:Rating=3\n";
  }
  fs::remove(out);
  runCommand("exiftool -q -o '" + out.string() + "' -@ '" + args.string() + "' '" + plain.string() + "'");
  return out;
}

// The segments of the extended part (marker to marker) in the bytes, in order.
std::vector<std::pair<size_t, size_t>> extensionSegments(const std::vector<uint8_t>& jpeg) {
  static const std::string kNamespace("http://ns.adobe.com/xmp/extension/", 35);
  std::vector<std::pair<size_t, size_t>> out;
  size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF && jpeg[at + 1] != 0xDA) {
    const size_t length = size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (jpeg[at + 1] == 0xE1 && length > 2 + kNamespace.size() &&
        std::equal(kNamespace.begin(), kNamespace.end(), jpeg.begin() + std::ptrdiff_t(at + 4)))
      out.emplace_back(at, 2 + length);
    at += 2 + length;
  }
  return out;
}

// What exiftool reads of each file: its keywords, description, extended-XMP note and validation.
std::map<std::string, nlohmann::json> readWithExiftool(const std::vector<fs::path>& files) {
  std::string command = "exiftool -q -m -j -validate -XMP-dc:Subject -XMP-dc:Description -XMP-xmpNote:HasExtendedXMP";
  for (const auto& f : files) command += " '" + f.string() + "'";
  std::map<std::string, nlohmann::json> out;
  const auto json = nlohmann::json::parse(runCommand(command), nullptr, false);
  if (json.is_array())
    for (const auto& file : json) out[file.value("SourceFile", "")] = file;
  return out;
}

size_t keywordCount(const nlohmann::json& file) {
  if (!file.contains("Subject")) return 0;
  return file["Subject"].is_array() ? file["Subject"].size() : 1;
}

// A JPEG written with the metadata read, at `path`; false when it could not be encoded.
bool writeJpegWith(const rova::ImageMetadata& read, const fs::path& path) {
  codecs::EncodeOptions o;
  o.metadata = read.entries;
  std::string error;
  const std::vector<uint8_t> out = codecs::encode(xmpPicture(64, 48), o, &error);
  EXPECT_FALSE(out.empty()) << error;
  enginetest::writeFile(path, out);
  return !out.empty();
}

// Captures the codecs' notes while alive.
struct Notes {
  std::mutex mutex;
  std::vector<std::string> lines;
  Notes() {
    codecs::setNoteHandler([this](const std::string& line) {
      std::lock_guard lock(mutex);
      lines.push_back(line);
    });
  }
  ~Notes() { codecs::setNoteHandler(nullptr); }
};

}  // namespace

// Under 64 KB, just over it and several hundred KB (2800 keywords and a description of 100,001
// bytes): every keyword and the whole description read from the source, and are in every JPEG
// written from it, whole (encode) or its header alone (as a file written while its strips are
// encoded), as exiftool reads them and as exiv2 reads the standard part joined to the extended
// part its note names by MD5.
TEST(ExtendedXmp, EveryKeywordAndTheWholeDescriptionGoThroughEveryJpegWritten) {
  ASSERT_FALSE(runCommand("command -v exiftool").empty()) << "scripts/deps.sh installs exiftool";
  const fs::path dir = solvane::test::makeTempDir("extended-xmp");
  struct Case {
    const char* name;
    int keywords;
    size_t descriptionBytes;
    bool extended;  // exiftool needs extended segments for it
  } cases[] = {
      {"under", 40, 2000, false},
      {"just-over", 40, 66000, true},
      {"hundreds", 2800, 100001, true},
  };
  std::vector<fs::path> written;
  std::map<std::string, const Case*> caseOf;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const fs::path source = exiftoolSource(dir, k.name, k.keywords, k.descriptionBytes);
    const std::vector<uint8_t> bytes = readBytes(source);
    ASSERT_FALSE(bytes.empty());
    ASSERT_EQ(!extensionSegments(bytes).empty(), k.extended) << "exiftool wrote the source as expected";
    rova::ImageMetadata read;
    ASSERT_TRUE(codecs::readMetadata(bytes.data(), bytes.size(), "jpg", read));
    ASSERT_TRUE(read.find("Xmp.dc.subject"));
    EXPECT_EQ(read.find("Xmp.dc.subject")->items.size(), size_t(k.keywords));
    ASSERT_TRUE(read.find("Xmp.dc.description"));
    EXPECT_NE(read.find("Xmp.dc.description")->text.find(description(k.descriptionBytes)), std::string::npos);
    EXPECT_FALSE(read.find("Xmp.xmpNote.HasExtendedXMP")) << "the source's note names the source's part";

    codecs::EncodeOptions o;
    o.metadata = read.entries;
    std::string error;
    const std::vector<uint8_t> whole = codecs::encode(xmpPicture(200, 120), o, &error);
    ASSERT_FALSE(whole.empty()) << error;
    std::vector<uint8_t> header = codecs::encode(xmpPicture(40, 24), {}, &error);
    const size_t scan = codecs::detail::jpegHeaderLength(header.data(), header.size());
    ASSERT_GT(scan, 0u);
    header.resize(scan);
    header.insert(header.end(), {0xFF, 0xD9});
    ASSERT_TRUE(codecs::writeMetadata(header, read.entries, &error)) << error;
    for (const auto& [name, file] : {std::pair{"whole", &whole}, {"header", &header}}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(!extensionSegments(*file).empty(), k.extended);
      for (const auto& [at, size] : extensionSegments(*file)) EXPECT_LE(size - 2 - 2 - 35 - 32 - 8, 65400u);
      // exiv2 alone reads the standard part; its note names the extended part by its MD5.
      auto img = Exiv2::ImageFactory::open(file->data(), long(file->size()));
      ASSERT_TRUE(img.get());
      img->readMetadata();
      auto note = std::find_if(img->xmpData().begin(), img->xmpData().end(),
                               [](const auto& d) { return d.key() == "Xmp.xmpNote.HasExtendedXMP"; });
      ASSERT_EQ(note != img->xmpData().end(), k.extended);
      if (k.extended) {
        std::string problem;
        const std::string rest =
            codecs::detail::joinedExtendedXmp(file->data(), file->size(), note->toString(), &problem);
        EXPECT_EQ(codecs::detail::md5Hex(rest), note->toString()) << problem;
      }
      rova::ImageMetadata back;
      ASSERT_TRUE(codecs::readMetadata(file->data(), file->size(), "jpg", back));
      ASSERT_TRUE(back.find("Xmp.dc.subject"));
      EXPECT_EQ(back.find("Xmp.dc.subject")->items, read.find("Xmp.dc.subject")->items);
      ASSERT_TRUE(back.find("Xmp.dc.description"));
      EXPECT_EQ(back.find("Xmp.dc.description")->text, read.find("Xmp.dc.description")->text);
      ASSERT_TRUE(back.find("Xmp.xmp.Rating"));
      const fs::path path = dir / (std::string(k.name) + "-" + name + ".jpg");
      enginetest::writeFile(path, *file);
      written.push_back(path);
      caseOf[path.string()] = &k;
    }
  }
  const auto readings = readWithExiftool(written);
  ASSERT_EQ(readings.size(), written.size());
  for (const auto& [path, file] : readings) {
    SCOPED_TRACE(path);
    const Case& k = *caseOf.at(path);
    EXPECT_EQ(file.value("Validate", ""), "OK");
    EXPECT_EQ(keywordCount(file), size_t(k.keywords));
    EXPECT_EQ(file.value("Description", ""), description(k.descriptionBytes));
    EXPECT_EQ(file.contains("HasExtendedXMP"), k.extended);
  }
}

// An extended part with a chunk missing, a chunk out of its range, or chunks of another GUID: the
// standard part reads, the extended part is left out with a note, and the JPEG written from it
// carries no note pointing at nothing.
TEST(ExtendedXmp, ADamagedExtendedPartIsLeftOutWithANote) {
  ASSERT_FALSE(runCommand("command -v exiftool").empty()) << "scripts/deps.sh installs exiftool";
  const fs::path dir = solvane::test::makeTempDir("extended-xmp-damaged");
  const std::vector<uint8_t> good = readBytes(exiftoolSource(dir, "good", 2800, 100001));
  const auto segments = extensionSegments(good);
  ASSERT_GE(segments.size(), 2u);
  constexpr size_t kOffsetAt = 4 + 35 + 32 + 4, kGuidAt = 4 + 35;
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
  } cases[] = {
      {"a chunk missing",
       [&](std::vector<uint8_t>& f) {
         const auto [at, size] = segments[1];
         f.erase(f.begin() + std::ptrdiff_t(at), f.begin() + std::ptrdiff_t(at + size));
       }},
      {"a chunk out of range", [&](std::vector<uint8_t>& f) { f[segments[1].first + kOffsetAt] = 0x7F; }},
      {"another GUID",
       [&](std::vector<uint8_t>& f) {
         for (const auto& [at, size] : segments) f[at + kGuidAt] = f[at + kGuidAt] == 'A' ? 'B' : 'A';
       }},
  };
  std::vector<fs::path> written;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> file = good;
    k.damage(file);
    Notes notes;
    rova::ImageMetadata read;
    ASSERT_TRUE(codecs::readMetadata(file.data(), file.size(), "jpg", read));
    ASSERT_TRUE(read.find("Xmp.xmp.Rating")) << "the standard part reads";
    EXPECT_FALSE(read.find("Xmp.xmpNote.HasExtendedXMP"));
    ASSERT_EQ(notes.lines.size(), 1u);
    EXPECT_NE(notes.lines[0].find("extended XMP"), std::string::npos) << notes.lines[0];
    written.push_back(dir / (std::string(k.name) + ".jpg"));
    ASSERT_TRUE(writeJpegWith(read, written.back()));
  }
  for (const auto& [path, file] : readWithExiftool(written)) {
    SCOPED_TRACE(path);
    EXPECT_EQ(file.value("Validate", ""), "OK");
    EXPECT_FALSE(file.contains("HasExtendedXMP"));
  }
}

namespace {

// Where `text` first lies in the bytes from `from` on (npos when not there).
size_t findText(const std::vector<uint8_t>& bytes, const std::string& text, size_t from = 0) {
  const auto it = std::search(bytes.begin() + std::ptrdiff_t(from), bytes.end(), text.begin(), text.end());
  return it == bytes.end() ? std::string::npos : size_t(it - bytes.begin());
}

// Names the extended part by the MD5 of its bytes as they are now, in the standard part's note and
// in every segment, as a writer would have.
void renameExtendedPart(std::vector<uint8_t>& f, const std::string& guid) {
  std::string part;
  for (const auto& [at, size] : extensionSegments(f))
    part.append(f.begin() + std::ptrdiff_t(at + 4 + 35 + 32 + 8), f.begin() + std::ptrdiff_t(at + size));
  const std::string md5 = codecs::detail::md5Hex(part);
  for (size_t at = findText(f, guid); at != std::string::npos; at = findText(f, guid, at + 1))
    std::copy(md5.begin(), md5.end(), f.begin() + std::ptrdiff_t(at));
}

}  // namespace

// Hostile and careless extended parts, each judged by what exiftool reads of the file: a declared
// length of 4 GB (the chunks cover 90 KB) costs no allocation and takes nothing from the rest; a
// forged chunk over another is not joined (the part it spoils is left out with a note, or the
// genuine chunk kept where it comes first); a byte that is not UTF-8, in either part, costs no more
// than its own value.
TEST(ExtendedXmp, AHostileOrCarelessExtendedPartCostsNoMoreThanItself) {
  ASSERT_FALSE(runCommand("command -v exiftool").empty()) << "scripts/deps.sh installs exiftool";
  const fs::path dir = solvane::test::makeTempDir("extended-xmp-hostile");
  const std::vector<uint8_t> good = readBytes(
      exiftoolSource(dir, "good", 2800, 100001, {"-EXIF:Make=Solvane Test Camera Co.", "-XMP-dc:Title=Harbour"}));
  const auto segments = extensionSegments(good);
  ASSERT_GE(segments.size(), 2u);
  constexpr size_t kGuidAt = 4 + 35, kLengthAt = 4 + 35 + 32, kChunkAt = 4 + 35 + 32 + 8;
  const std::string guid(good.begin() + std::ptrdiff_t(segments[0].first + kGuidAt),
                         good.begin() + std::ptrdiff_t(segments[0].first + kGuidAt + 32));
  // A copy of the first segment whose chunk says other keywords and another description, as one
  // that forges the part would.
  auto forged = [&] {
    std::vector<uint8_t> s(good.begin() + std::ptrdiff_t(segments[0].first),
                           good.begin() + std::ptrdiff_t(segments[0].first + segments[0].second));
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"keyword number 1", "X"}, {"abc", "XYZ"}})
      for (size_t at = findText(s, from, kChunkAt); at != std::string::npos; at = findText(s, from, at))
        std::copy(to.begin(), to.end(), s.begin() + std::ptrdiff_t(at));
    return s;
  };
  struct Case {
    const char* name;
    std::function<bool(std::vector<uint8_t>&)> change;
    bool extendedRead;     // every keyword and the whole description read
    const char* noteSays;  // nullptr: no note
    std::string title = "Harbour";
    std::string keyword10005 = keyword(10005 - 10000);
  } cases[] = {
      {"a declared length of 4 GB",
       [&](std::vector<uint8_t>& f) {
         for (const auto& [at, size] : segments)
           for (int i = 0; i < 4; ++i) f[at + kLengthAt + size_t(i)] = i < 3 ? 0xFF : 0xF0;
         return true;
       },
       false, "misses its last chunk"},
      {"a forged chunk before the genuine one",
       [&](std::vector<uint8_t>& f) {
         const auto s = forged();
         f.insert(f.begin() + std::ptrdiff_t(segments[0].first), s.begin(), s.end());
         return true;
       },
       false, "MD5"},
      {"a forged chunk after the genuine ones",
       [&](std::vector<uint8_t>& f) {
         const auto s = forged();
         const auto& last = segments.back();
         f.insert(f.begin() + std::ptrdiff_t(last.first + last.second), s.begin(), s.end());
         return true;
       },
       true, nullptr},
      {"a Latin-1 byte in the extended part",
       [&](std::vector<uint8_t>& f) {
         const size_t at = findText(f, keyword(5), segments[0].first + kChunkAt);
         if (at == std::string::npos) return false;
         f[at + 8] = 0xE9;  // "keyword \xE9umber 10005"
         renameExtendedPart(f, guid);
         return true;
       },
       true, "Latin-1", "Harbour", "keyword \xC3\xA9umber 10005"},
      {"a Latin-1 byte in the standard part",
       [&](std::vector<uint8_t>& f) {
         const size_t at = findText(f, "Harbour");
         if (at == std::string::npos || at > segments[0].first) return false;
         f[at + 3] = 0xE9;
         return true;
       },
       true, "Latin-1", "Har\xC3\xA9our"},
  };
  std::vector<fs::path> written;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::vector<uint8_t> file = good;
    ASSERT_TRUE(k.change(file)) << "the file is made as the case needs";
    Notes notes;
    rova::ImageMetadata read;
    ASSERT_TRUE(codecs::readMetadata(file.data(), file.size(), "jpg", read));
    // The rest of the metadata is all there: the EXIF and the standard part.
    ASSERT_TRUE(read.find("Exif.Image.Make"));
    EXPECT_EQ(read.find("Exif.Image.Make")->text, "Solvane Test Camera Co.");
    ASSERT_TRUE(read.find("Xmp.xmp.Rating"));
    ASSERT_TRUE(read.find("Xmp.dc.title"));
    EXPECT_NE(read.find("Xmp.dc.title")->text.find(k.title), std::string::npos) << read.find("Xmp.dc.title")->text;
    const auto* subject = read.find("Xmp.dc.subject");
    if (k.extendedRead) {
      ASSERT_TRUE(subject);
      ASSERT_EQ(subject->items.size(), 2800u);
      EXPECT_EQ(subject->items[5], k.keyword10005);
      EXPECT_EQ(std::count_if(subject->items.begin(), subject->items.end(),
                              [](const std::string& s) { return s.rfind("X", 0) == 0; }),
                0)
          << "a forged chunk was joined";
      ASSERT_TRUE(read.find("Xmp.dc.description"));
      EXPECT_NE(read.find("Xmp.dc.description")->text.find(description(100001)), std::string::npos);
    } else {
      EXPECT_FALSE(subject) << "the extended part is left out whole";
    }
    if (k.noteSays) {
      ASSERT_EQ(notes.lines.size(), 1u);
      EXPECT_NE(notes.lines[0].find(k.noteSays), std::string::npos) << notes.lines[0];
    } else {
      EXPECT_TRUE(notes.lines.empty()) << notes.lines.front();
    }
    written.push_back(dir / (std::string(k.name) + ".jpg"));
    ASSERT_TRUE(writeJpegWith(read, written.back()));
  }
  // What we wrote reads as we read it.
  const auto readings = readWithExiftool(written);
  ASSERT_EQ(readings.size(), written.size());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto& file = readings.at((dir / (std::string(k.name) + ".jpg")).string());
    EXPECT_EQ(file.value("Validate", ""), "OK");
    EXPECT_EQ(keywordCount(file), k.extendedRead ? 2800u : 0u);
  }
}
