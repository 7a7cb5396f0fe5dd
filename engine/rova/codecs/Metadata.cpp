// Metadata through exiv2 (EXIF, IPTC, XMP), completed from LibRaw for RAW files; lens-correction
// profile lookup through lensfun.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>

#include <lensfun/lensfun.h>
#include <exiv2/exiv2.hpp>

#include "rova/LensDatabase.h"
#include "rova/codecs/Codecs.h"
#include "rova/codecs/ExtendedXmp.h"
#include "rova/codecs/WrittenMetadata.h"

namespace rova::codecs {

namespace {

void initExiv2() {
  static std::once_flag once;
  std::call_once(once, [] {
    Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize();
  });
}

// exiv2's XMP toolkit is not thread-safe; one metadata operation at a time.
std::mutex gExivMutex;

bool isNumericType(Exiv2::TypeId t) {
  switch (t) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
      return true;
    default:
      return false;
  }
}

bool isXmpArray(Exiv2::TypeId t) { return t == Exiv2::xmpBag || t == Exiv2::xmpSeq || t == Exiv2::xmpAlt; }

template <class Datum>
MetadataEntry entryOf(const Datum& d) {
  MetadataEntry e;
  e.key = d.key();
  e.isNumeric = isNumericType(d.typeId());
  if (e.isNumeric) {
    const long n = std::min<long>(d.count(), 64);
    for (long i = 0; i < n; ++i) e.numbers.push_back(double(d.toFloat(i)));
  }
  if (isXmpArray(d.typeId()))
    for (long i = 0; i < d.count(); ++i) e.items.push_back(d.toString(i));
  e.text = d.toString();
  return e;
}

// The maker note as one block: its tags (with the make, which selects the note's layout) encoded
// as a little TIFF-structured EXIF block. Empty when the file has none.
std::vector<uint8_t> makerNoteBlock(const Exiv2::ExifData& exif) {
  Exiv2::ExifData notes;
  bool any = false;
  for (const auto& d : exif)
    if (isMakerNoteDatum(d)) {
      notes.add(d);
      any = true;
    } else if (d.key() == "Exif.Image.Make" || d.key() == "Exif.Image.Model") {
      notes.add(d);
    }
  if (!any) return {};
  Exiv2::Blob blob;
  Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, notes);
  return {blob.begin(), blob.end()};
}

}  // namespace

bool isSourceOnlyMetadataKey(const std::string& key) {
  static const char* kSizes[] = {"Exif.Photo.PixelXDimension", "Exif.Photo.PixelYDimension", "Exif.Image.ImageWidth",
                                 "Exif.Image.ImageLength",     "Xmp.exif.PixelXDimension",   "Xmp.exif.PixelYDimension",
                                 "Xmp.tiff.ImageWidth",        "Xmp.tiff.ImageLength",       "Xmp.xmp.Thumbnails"};
  if (key.rfind("Exif.Thumbnail.", 0) == 0) return true;
  return std::any_of(std::begin(kSizes), std::end(kSizes), [&](const char* k) { return key == k; });
}

namespace {

float firstNumber(const Exiv2::ExifData& exif, const char* key, float fallback) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end() || it->count() == 0) return fallback;
  float v = it->toFloat(0);
  return std::isfinite(v) ? v : fallback;
}

std::string text(const Exiv2::ExifData& exif, const char* key) {
  auto it = exif.findKey(Exiv2::ExifKey(key));
  if (it == exif.end()) return {};
  std::string s = it->toString();
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

void fillExif(const Exiv2::ExifData& exif, OrvantaExifData& r) {
  r.isoSpeed = firstNumber(exif, "Exif.Photo.ISOSpeedRatings", r.isoSpeed);
  r.shutterSpeed = firstNumber(exif, "Exif.Photo.ExposureTime", r.shutterSpeed);
  r.fNumber = firstNumber(exif, "Exif.Photo.FNumber", r.fNumber);
  r.focalLength = firstNumber(exif, "Exif.Photo.FocalLength", r.focalLength);
  r.ev = firstNumber(exif, "Exif.Photo.ExposureBiasValue", r.ev);
  r.cameraName = text(exif, "Exif.Image.Make");
  r.cameraModel = text(exif, "Exif.Image.Model");
  r.lensModel = text(exif, "Exif.Photo.LensModel");
  r.dateTimeOriginal = text(exif, "Exif.Photo.DateTimeOriginal");
  if (r.dateTimeOriginal.empty()) r.dateTimeOriginal = text(exif, "Exif.Image.DateTime");
  int o = int(firstNumber(exif, "Exif.Image.Orientation", 1));
  r.orientation = o >= 1 && o <= 8 ? o : 1;
  auto spec = exif.findKey(Exiv2::ExifKey("Exif.Photo.LensSpecification"));
  if (spec != exif.end() && spec->count() >= 2) {
    r.minFocalLen = spec->toFloat(0);
    r.maxFocalLen = spec->toFloat(1);
  }
}

void findLensProfiles(OrvantaExifData& r) {
  if (r.cameraName.empty() || r.cameraModel.empty()) return;
  std::lock_guard lock(lensDatabaseMutex());
  lfDatabase* db = sharedLensDatabase();
  if (!db) return;
  const lfCamera** cams = db->FindCamerasExt(r.cameraName.c_str(), r.cameraModel.c_str(), 0);
  if (!cams || !cams[0]) {
    lf_free(cams);
    return;
  }
  r.lcpCameraProfile = cams[0]->Model ? lf_mlstr_get(cams[0]->Model) : r.cameraModel;
  if (!r.lensModel.empty()) {
    const lfLens** lenses = db->FindLenses(cams[0], nullptr, r.lensModel.c_str(), 0);
    if (lenses && lenses[0] && lenses[0]->Model) r.lcpLensProfile = lf_mlstr_get(lenses[0]->Model);
    lf_free(lenses);
  }
  lf_free(cams);
}

Exiv2::Image::AutoPtr openExiv(const uint8_t* d, size_t n) {
  Exiv2::Image::AutoPtr img = Exiv2::ImageFactory::open(d, long(n));
  if (img.get()) img->readMetadata();
  return img;
}

}  // namespace

namespace {

// The entries of a file's EXIF, IPTC and XMP (the caller holds gExivMutex).
void appendEntries(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp,
                   ImageMetadata& out) {
  for (const auto& e : exif) {
    // Maker notes travel as one block (below); other large binary blobs stay in the file.
    if (isMakerNoteDatum(e) || (!isNumericType(e.typeId()) && e.size() > 4096)) continue;
    out.entries.push_back(entryOf(e));
  }
  // A position kept in the XMP alone (as a TIFF we write may keep it) reads as GPS tags.
  if (std::none_of(exif.begin(), exif.end(), [](const auto& e) { return e.groupName() == "GPSInfo"; })) {
    Exiv2::ExifData position;
    addExifPositionFromXmp(xmp, position);
    for (const auto& e : position) out.entries.push_back(entryOf(e));
  }
  try {
    if (auto block = makerNoteBlock(exif); !block.empty()) {
      MetadataEntry note;
      note.key = kMakerNoteKey;
      note.bytes = std::move(block);
      out.entries.push_back(std::move(note));
    }
  } catch (const std::exception&) {
    // A maker note exiv2 cannot re-encode is left behind.
  }
  for (const auto& e : iptc) out.entries.push_back(entryOf(e));
  for (const auto& e : xmp) out.entries.push_back(entryOf(e));
  fillExif(exif, out.exif);
}

// A HEIF's EXIF and XMP, as its items hold them (exiv2 does not read the container). The picture
// libheif decodes is already turned by the file's own transforms: the EXIF orientation, which
// states the same turn, reads as 1 so that nothing turns the picture again.
bool appendHeifEntries(const uint8_t* d, size_t n, ImageMetadata& out) {
  std::vector<uint8_t> exifBlock;
  std::string packet;
  if (!detail::heifMetadataBlocks(d, n, exifBlock, packet)) return false;
  Exiv2::ExifData exif;
  Exiv2::XmpData xmp;
  if (!exifBlock.empty()) {
    try {
      Exiv2::ExifParser::decode(exif, exifBlock.data(), uint32_t(exifBlock.size()));
    } catch (const std::exception&) {
      exif.clear();
    }
  }
  if (!packet.empty() && !detail::decodeXmp(xmp, packet, "HEIF: the XMP"))
    detail::note("HEIF: the XMP does not read; left out");
  if (exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation")) != exif.end())
    exif["Exif.Image.Orientation"] = uint16_t(1);
  if (xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")) != xmp.end()) xmp["Xmp.tiff.Orientation"] = "1";
  appendEntries(exif, Exiv2::IptcData(), xmp, out);
  return true;
}

}  // namespace

bool readMetadata(const uint8_t* d, size_t n, const std::string& ext, ImageMetadata& out) {
  initExiv2();
  bool any = false;
  const Format f = detectFormat(d, n, ext);
  {
    std::lock_guard lock(gExivMutex);
    try {
      if (f == Format::HEIF || f == Format::AVIF) {
        any = appendHeifEntries(d, n, out);
      } else if (auto img = openExiv(d, n); img.get()) {
        // exiv2 drops a packet that does not read whole; one that does not for a byte of another
        // encoding costs that byte's value alone.
        if (img->xmpData().empty() && !img->xmpPacket().empty() &&
            !detail::decodeXmp(img->xmpData(), img->xmpPacket(), "the XMP"))
          detail::note("the XMP does not read; left out");
        if (f == Format::JPEG) {
          // What the extended part costs never costs the rest: the EXIF and the standard XMP stay.
          try {
            detail::addExtendedXmp(d, n, img->xmpData());
          } catch (const std::exception& e) {
            detail::note(std::string("JPEG: the extended XMP could not be read (") + e.what() + "); left out");
          }
        }
        appendEntries(img->exifData(), img->iptcData(), img->xmpData(), out);
        any = true;
      }
    } catch (const std::exception& e) {
      // What was read before stays (a failure for memory part way among them), and the log says
      // what was not; a file exiv2 does not know (some RAWs) has nothing it could have read.
      const auto* exiv = dynamic_cast<const Exiv2::Error*>(&e);
      if (!exiv || (exiv->code() != Exiv2::kerMemoryContainsUnknownImageType &&
                    exiv->code() != Exiv2::kerFileContainsUnknownImageType))
        detail::note(std::string("metadata: not read past a fault (") + e.what() + ")");
      any = any || !out.entries.empty();
    }
  }
  if (f == Format::RAW || f == Format::DNG) any = detail::rawMetadata(d, n, out.exif) || any;
  out.exif.isAppleCamera = out.exif.cameraName == "Apple";
  if (out.exif.shutterSpeed > 0) out.exif.minShutter = out.exif.maxShutter = out.exif.shutterSpeed;
  findLensProfiles(out.exif);
  return any;
}

namespace {
std::atomic<uint64_t> gBytesGivenToExiv2{0};

// The XMP packet a JPEG's standard XMP segment takes, at most, as measured by the toolkit's own
// serialisation (exiv2 writes it more compactly): under the segment's 65,504 bytes.
constexpr size_t kStandardXmpBytes = 65000;

bool writeMetadataInto(std::vector<uint8_t>& file, const std::vector<MetadataEntry>& given, std::string* error) {
  initExiv2();
  std::lock_guard lock(gExivMutex);
  try {
    const Format format = detectFormat(file.data(), file.size());
    const std::vector<MetadataEntry> entries = metadataForWrittenFile(format, given);
    // A JPEG's metadata lies in the segments before its scan, and exiv2 copies the file from the
    // start of the scan on as it finds it: only the segments up to the scan's header go through it
    // (closed by an end-of-image marker), and the picture data is put back behind what it writes. A
    // large picture's data was otherwise copied four times over on one thread after the encode.
    size_t sosLength = 0;
    const size_t scanAt =
        format == Format::JPEG ? detail::jpegHeaderLength(file.data(), file.size(), &sosLength) : 0;
    Exiv2::ExifData pngExif;
    // With `scan`, through the segments before it; false when what exiv2 gave back does not end as
    // they did (the whole file goes through then).
    auto write = [&](size_t scan) -> bool {
      std::vector<uint8_t> head;
      if (scan) {
        head.reserve(scan + 2);
        head.assign(file.begin(), file.begin() + std::ptrdiff_t(scan));
        head.push_back(0xFF);
        head.push_back(0xD9);
      }
      const std::vector<uint8_t>& exivInput = scan ? head : file;
      gBytesGivenToExiv2 += exivInput.size();
      auto img = openExiv(exivInput.data(), exivInput.size());
      if (!img.get()) throw Exiv2::Error(Exiv2::kerFileContainsUnknownImageType);
      auto& exif = img->exifData();
      auto& iptc = img->iptcData();
      auto& xmp = img->xmpData();
      // Every key written replaces all values the file had under it (IPTC keys may repeat).
      std::set<std::string> keys;
      for (const auto& e : entries) keys.insert(e.key);
      const bool newMakerNote = keys.count(kMakerNoteKey) != 0;
      for (auto it = exif.begin(); it != exif.end();)
        it = keys.count(it->key()) || (newMakerNote && isMakerNoteDatum(*it)) ? exif.erase(it) : std::next(it);
      for (auto it = iptc.begin(); it != iptc.end();) it = keys.count(it->key()) ? iptc.erase(it) : std::next(it);
      for (auto it = xmp.begin(); it != xmp.end();) it = keys.count(it->key()) ? xmp.erase(it) : std::next(it);
      // A PNG keeps its EXIF in its own chunk, written below; exiv2 would put it in a text chunk.
      pngExif.clear();
      addWrittenExifEntries(format == Format::PNG ? pngExif : exif, entries);
      for (const auto& e : entries) {
        // An entry exiv2 does not know or cannot parse is left out; the others are still written.
        try {
          if (e.key.rfind("Iptc.", 0) == 0) {
            Exiv2::IptcKey key(e.key);
            Exiv2::Value::AutoPtr v = Exiv2::Value::create(Exiv2::IptcDataSets::dataSetType(key.tag(), key.record()));
            if (v->read(e.text) == 0) iptc.add(key, v.get());
          } else if (e.key.rfind("Xmp.", 0) == 0) {
            Exiv2::XmpKey key(e.key);
            const Exiv2::TypeId type = Exiv2::XmpProperties::propertyType(key);
            if (e.items.empty() && e.text.rfind("type=", 0) == 0) {
              // An array or structure that holds the entries with paths below it ("…[1]/ns:field").
              Exiv2::XmpTextValue v;
              if (v.read(e.text) == 0) xmp.add(key, &v);
            } else if (isXmpArray(type) || !e.items.empty()) {
              Exiv2::XmpArrayValue v(isXmpArray(type) ? type : Exiv2::xmpBag);
              for (const auto& item : e.items.empty() ? std::vector<std::string>{e.text} : e.items) v.read(item);
              xmp.add(key, &v);
            } else if (type == Exiv2::langAlt) {
              Exiv2::LangAltValue v;
              if (v.read(e.text) == 0) xmp.add(key, &v);
            } else {
              xmp[e.key] = e.text;
            }
          }
        } catch (const std::exception&) {
        }
      }
      // XMP the toolkit cannot serialise would be dropped whole: leave out what lies inside arrays
      // and structures first, then all of it, so the rest (and the EXIF) is still written.
      std::string packet;
      if (!xmp.empty() && Exiv2::XmpParser::encode(packet, xmp) != 0) {
        for (auto it = xmp.begin(); it != xmp.end();)
          it = it->key().find_first_of("[/") != std::string::npos || it->toString().rfind("type=", 0) == 0
                   ? xmp.erase(it)
                   : std::next(it);
        if (Exiv2::XmpParser::encode(packet, xmp) != 0) xmp.clear();
      }
      // A JPEG's XMP segment holds 64 KB: what does not fit goes into extended XMP segments.
      std::vector<std::vector<uint8_t>> extendedXmp;
      if (format == Format::JPEG && !detail::splitXmpForJpeg(xmp, kStandardXmpBytes, extendedXmp))
        throw std::runtime_error("the XMP could not be split into the segments a JPEG holds");
      // A written picture never carries its source's thumbnail (it would show the old picture).
      Exiv2::ExifThumb(exif).erase();
      img->writeMetadata();
      Exiv2::BasicIo& io = img->io();
      io.seek(0, Exiv2::BasicIo::beg);
      Exiv2::DataBuf buf = io.read(long(io.size()));
      if (buf.size_ <= 0) throw Exiv2::Error(Exiv2::kerFailedToReadImageData);
      const uint8_t* out = buf.pData_;
      size_t written = size_t(buf.size_);
      std::vector<uint8_t> withExtended;
      if (!extendedXmp.empty()) {
        withExtended.assign(out, out + written);
        if (!detail::insertExtendedXmpSegments(withExtended, extendedXmp))
          throw std::runtime_error("the extended XMP found no XMP segment to follow");
        out = withExtended.data(), written = withExtended.size();
      }
      if (scan) {
        // What came back must end with the scan's header as given and the end marker after it.
        if (!sosLength || written < sosLength + 2 || out[written - 2] != 0xFF || out[written - 1] != 0xD9 ||
            !std::equal(file.begin() + std::ptrdiff_t(scan - sosLength), file.begin() + std::ptrdiff_t(scan),
                        out + (written - 2 - sosLength)))
          return false;
        const size_t newHead = written - 2;
        if (newHead <= scan) {
          std::copy(out, out + newHead, file.begin() + std::ptrdiff_t(scan - newHead));
          file.erase(file.begin(), file.begin() + std::ptrdiff_t(scan - newHead));
        } else {
          file.insert(file.begin(), out, out + (newHead - scan));
          std::copy(out + (newHead - scan), out + newHead, file.begin() + std::ptrdiff_t(newHead - scan));
        }
      } else {
        file.assign(out, out + written);
      }
      return true;
    };
    bool written = false;
    if (scanAt) {
      try {
        written = write(scanAt);
      } catch (const std::exception&) {
        // Whatever exiv2 finds wrong with the segments alone, the whole file answers for below.
      }
    }
    if (!written) write(0);
    if (!pngExif.empty()) {
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode(blob, Exiv2::bigEndian, pngExif);
      if (!insertPngExif(file, blob.data(), blob.size())) throw Exiv2::Error(Exiv2::kerImageWriteFailed);
    }
    return true;
  } catch (const std::exception& ex) {
    if (error) *error = std::string("metadata: ") + ex.what();
    return false;
  }
}

}  // namespace

bool writeMetadata(std::vector<uint8_t>& file, const std::vector<MetadataEntry>& entries, std::string* error) {
  return writeMetadataInto(file, entries, error);
}

uint64_t detail::bytesGivenToExiv2() { return gBytesGivenToExiv2.load(); }

int metadataOrientation(const uint8_t* d, size_t n) {
  initExiv2();
  std::lock_guard lock(gExivMutex);
  try {
    auto img = openExiv(d, n);
    if (!img.get()) return 1;
    auto it = img->exifData().findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
    if (it == img->exifData().end() || it->count() == 0) return 1;
    long o = it->toLong(0);
    return o >= 1 && o <= 8 ? int(o) : 1;
  } catch (const std::exception&) {
    return 1;
  }
}

bool decodeEmbeddedPreview(const uint8_t* d, size_t n, const std::string& ext, Bitmap& out, std::string* error) {
  const Format f = detectFormat(d, n, ext);
  if (f == Format::RAW || f == Format::DNG) return detail::rawEmbeddedPreview(d, n, out, error);
  if (f == Format::HEIF || f == Format::AVIF) return detail::heifEmbeddedPreview(d, n, out, error);
  if (f == Format::Unknown) return false;
  initExiv2();
  Exiv2::DataBuf thumb;
  {
    std::lock_guard lock(gExivMutex);
    try {
      auto img = openExiv(d, n);
      if (!img.get()) return false;
      Exiv2::ExifThumbC t(img->exifData());
      thumb = t.copy();
    } catch (const std::exception&) {
      return false;
    }
  }
  if (thumb.size_ <= 0) {
    if (error) *error = "no embedded thumbnail";
    return false;
  }
  DecodeRequest req;
  DecodeResult res;
  if (!detail::decodeJPEG(thumb.pData_, size_t(thumb.size_), req, res, error)) return false;
  out = std::move(res.bitmap);
  return true;
}

}  // namespace rova::codecs
