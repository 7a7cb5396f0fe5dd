/*
 * Image helpers over the platform image I/O layer and the rova decoding engine: sizes, properties,
 * colour spaces, thumbnails, DNG camera profile extraction and debug JPEG export. Size lookups
 * first try a per-process cache keyed by path and validated by the engine's file stamp, then
 * native image I/O, then the engine. Thumbnails run through up to three producers, the engine's
 * quick path, native image I/O and the engine's full decode. The engine paths turn float RGB into
 * 8-bit TIFF data, which is decoded again to an image at the wanted size. extractDcpFromDng copies
 * the profile tags of a DNG's first IFD into a standalone TIFF-structured profile file.
 */
#include "QVCore/Utils/QVImageUtils.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "QVCore/Utils/QVIPImageCanvas.h"
#include "QVPlatform/Additions.h"
#include "QVPlatform/Dispatch.h"
#include "QVPlatform/Log.h"
#include "QVPlatform/Places.h"
#include "rova/Color.h"
#include "rova/codecs/Codecs.h"
#include "rova/reader/ImageReader.h"

namespace {

// Lower-cased ASCII extension without the dot, for example "DCR" becomes "dcr". Used both for
// format detection and for choosing thumbnail paths.
std::string lowerExtension(const std::string& path) {
  std::string ext = qv::pathExtension(path);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return ext;
}

// min(1, max(v, 0)) x 255 rounded to the nearest step, with NaN as 0.
uint8_t toByte(float v) {
  // The negated comparison sends NaN and every value at or below 0 to 0. For example, 0.5 gives
  // 128 (127.5 + 0.5, truncated).
  if (!(v > 0)) return 0;
  return uint8_t(std::min(v, 1.0f) * 255.0f + 0.5f);
}

// The user's Downloads folder: XDG's when set, else beside the other places of this user.
std::string downloadsDirectory() {
  // The first of three environment variables that is set and non-empty wins: a home override, then
  // XDG_DOWNLOAD_DIR as given, then HOME with "/Downloads". When none is set, the temporary folder
  // is used.
  if (const char* home = std::getenv("SOLVANE_HOME"); home && *home) return std::string(home) + "/Downloads";
  if (const char* xdg = std::getenv("XDG_DOWNLOAD_DIR"); xdg && *xdg) return xdg;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + "/Downloads";
  return qv::places::temporaryDirectory();
}

// Gives every debug export in this process a distinct number in its file name.
std::atomic<uint64_t> gDebugExportCounter{0};

// The sizes of files as last read, each while its file stays as it was then (the engine's file stamp:
// the same device, inode, length, modification and change times; a file written over in place at the
// same length with its old modification time put back, as `cp -p` and `rsync -t` do, still has a new
// change time). Each task that reads a photo (its thumbnail, its preview, its enhancement) asks for its
// size; a HEIF answered each time with libheif parsing the whole file twice (its boxes, then its
// metadata), a JPEG with its header and metadata read again.
class FileSizes {
 public:
  // A cached size counts only while the file's current stamp equals the one stored with it.
  bool find(const std::string& path, const rova::codecs::FileStamp& stamp, CGSize& size) {
    std::lock_guard guard(mutex_);
    const auto it = sizes_.find(path);
    if (it == sizes_.end() || !(it->second.stamp == stamp)) return false;
    size = it->second.size;
    return true;
  }
  void keep(const std::string& path, const rova::codecs::FileStamp& stamp, CGSize size) {
    std::lock_guard guard(mutex_);
    // Past 4096 paths the whole cache is dropped at once instead of evicting single entries.
    if (sizes_.size() >= kMostKept) sizes_.clear();  // a session's photos; past that, start again
    sizes_[path] = {stamp, size};
  }

 private:
  static constexpr size_t kMostKept = 4096;
  struct Entry {
    rova::codecs::FileStamp stamp;
    CGSize size;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, Entry> sizes_;
};

FileSizes& fileSizes() {
  static FileSizes sizes;
  return sizes;
}

}  // namespace

bool QVImageUtils::isRawImage(const std::string& path) { return rova::ImageReader::instance().isRawImageFile(path); }

bool QVImageUtils::isDngImage(const std::string& path) { return rova::ImageReader::instance().isDngImageFile(path); }

bool QVImageUtils::decodesOnlyWhole(const std::string& path) {
  // The brands of the file type box, at its start, tell.
  rova::codecs::Bytes head;
  bool whole = false;
  // Reads at most 256 bytes; an unreadable file counts as decodable in parts.
  if (!head.openPrefix(path, 256, &whole, nullptr)) return false;
  // Detection uses both the leading bytes and the extension. Only HEIF and AVIF answer true.
  const auto format = rova::codecs::detectFormat(head.data(), head.size(), lowerExtension(path));
  return format == rova::codecs::Format::HEIF || format == rova::codecs::Format::AVIF;
}

CGSize QVImageUtils::sizeForImageWithPath(const std::string& path) {
  CGSize size{};
  rova::codecs::FileStamp stamp;
  // When the stamp cannot be read, the cache is neither asked nor filled, and the size is read
  // from the file every time.
  const bool known = rova::codecs::stampOfFile(path, stamp);
  if (known && fileSizes().find(path, stamp, size)) return size;
  // Raw files other than DNG skip native image I/O and go straight to the engine. Any other file
  // falls back to the engine when native reading yields 0 by 0.
  if (!isRawImage(path) || isDngImage(path)) size = getImageSizeNatively(path);
  if (size.width == 0 && size.height == 0) {
    rova::Size engineSize = rova::ImageReader::instance().getImageSize(path);
    size = CGSizeMake(engineSize.width, engineSize.height);
  }
  // A file that could not be read is asked again next time (it may still be being written).
  if (known && size.width > 0 && size.height > 0) fileSizes().keep(path, stamp, size);
  return size;
}

CGSize QVImageUtils::getImageSizeNatively(const std::string& path) {
  auto source = imageSourceForImageAtPath(path);
  if (!source) return {};
  qv::Value properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
  if (!properties.isDictionary()) return {};
  // Sizes are pixel sizes as stored. EXIF orientations 5 to 8 turn the picture a quarter turn, so
  // width and height are swapped to give the displayed size.
  double width = properties[kCGImagePropertyPixelWidth].asDouble();
  double height = properties[kCGImagePropertyPixelHeight].asDouble();
  const qv::Value* orientation = properties.find(kCGImagePropertyOrientation);
  if (orientation && orientation->asInt() >= 5) std::swap(width, height);
  return CGSizeMake(width, height);
}

// Scales down to fit inside fitSize, keeping the aspect ratio, and never scales up. For example,
// 4000x3000 into 200x200 gives ratios 20 and 15, so the result is 200x150. A 100x80 image into
// 200x200 comes back as 100x80.
CGSize QVImageUtils::convertSize(CGSize size, CGSize fitSize) {
  const double rw = size.width / fitSize.width;
  const double rh = size.height / fitSize.height;
  if (std::max(rw, rh) < 1) return size;
  if (rw > rh) return CGSizeMake(fitSize.width, size.height / rw);
  return CGSizeMake(size.width / rh, fitSize.height);
}

int64_t QVImageUtils::colorDepthAtPath(const std::string& path) {
  return rova::ImageReader::instance().getColorDepth(path);
}

std::string QVImageUtils::imageTypeAtPath(const std::string& path) {
  auto source = imageSourceForImageAtPath(path);
  return source ? CGImageSourceGetType(source) : std::string();
}

qv::Value QVImageUtils::imagePropertiesAtPath(const std::string& path) {
  // The header and metadata are all it reads: what an export keeps of its photo serves.
  auto source = path.empty() ? imageSourceForImageAtPath(path) : CGImageSourceCreateForPropertiesWithURL(path);
  if (!source) return {};
  qv::Value properties = CGImageSourceCopyPropertiesAtIndex(source, 0);
  if (!properties.isDictionary()) return {};
  // Orientation is removed both at the top level and in the TIFF dictionary, and the EXIF colour
  // space is removed, so a written export does not carry these values from the source. A TIFF
  // dictionary is always present in the result, even if empty.
  properties.erase(kCGImagePropertyOrientation);
  qv::Value tiff = properties[kCGImagePropertyTIFFDictionary];
  if (!tiff.isDictionary()) tiff = qv::Dictionary{};
  tiff.erase(kCGImagePropertyTIFFOrientation);
  properties.set(kCGImagePropertyTIFFDictionary, std::move(tiff));
  if (properties[kCGImagePropertyExifDictionary].isDictionary()) {
    qv::Value exif = properties[kCGImagePropertyExifDictionary];
    exif.erase(kCGImagePropertyExifColorSpace);
    properties.set(kCGImagePropertyExifDictionary, std::move(exif));
  }
  return properties;
}

bool QVImageUtils::canOpenImageAtURL(const std::string& path) {
  return rova::ImageReaderObjCHelper::canOpenImageAtURL(path);
}

// The only check is for an empty path, which is logged and gives null; any other path is passed to
// image I/O.
CGImageSourceRef QVImageUtils::imageSourceForImageAtPath(const std::string& path) {
  if (path.empty()) {
    QV_LOG_FAILURE("[NSURL fileURLWithPath:" + path + "]");
    return nullptr;
  }
  return CGImageSourceCreateWithURL(path);
}

// ---- Thumbnails ----------------------------------------------------------------------------------

CGImageRef QVImageUtils::thumbnailJPEGFromImageAtPath(const std::string& path, double size) {
  // Producers run from fastest to slowest until one gives an image: the engine's quick thumbnail,
  // then native image I/O, then the engine's full decode. "dcr" files skip the quick path, and
  // "mef" files skip both the quick and the native paths.
  const std::string ext = lowerExtension(path);
  CGImageRef image;
  if (ext != "dcr" && ext != "mef") image = createCGImageQuickly(path, size);
  if (!image && ext != "mef") image = createCGImageNatively(path, size);
  if (!image) image = createCGImageHardly(path, size);
  return image;
}

// The thumbnail is encoded as TIFF with lossy quality 1.0 and the given TIFF compression code. An
// empty result means that no producer made an image or that encoding failed.
QVImageUtils::Data QVImageUtils::thumbnailJPEGDataFromImageAtPath(const std::string& path, double size) {
  CGImageRef image = thumbnailJPEGFromImageAtPath(path, size);
  if (!image) return {};
  auto data = std::make_shared<std::vector<uint8_t>>();
  auto destination = CGImageDestinationCreateWithData(data, kUTTypeTIFF, 1);
  qv::Value properties = qv::Dictionary{{kCGImageDestinationLossyCompressionQuality, qv::Value(1.0)}};
  properties.set(kCGImagePropertyTIFFDictionary, qv::Dictionary{{kCGImagePropertyTIFFCompression, qv::Value(6)}});
  CGImageDestinationAddImage(destination, image, properties);
  if (!CGImageDestinationFinalize(destination)) return {};
  return std::move(*data);
}

CGImageRef QVImageUtils::createCGImageQuickly(const std::string& path, double size) {
  return createCGImageFromThumbnailData(thumbnailDataQuickly(path, size), size);
}

CGImageRef QVImageUtils::createCGImageNatively(const std::string& path, double size) {
  auto source = imageSourceForImageAtPath(path);
  CGImageRef image = newCGImageThumbnailFromImageSource(source, size, true, false);
  // A picture smaller than asked for on both sides is not good enough as a thumbnail.
  if (image && double(image->width) < size && double(image->height) < size) return nullptr;
  return image;
}

CGImageRef QVImageUtils::createCGImageHardly(const std::string& path, double size) {
  return createCGImageFromThumbnailData(thumbnailDataHardly(path, size), size);
}

QVImageUtils::Data QVImageUtils::thumbnailDataQuickly(const std::string& path, double size) {
  // The engine is asked for int(size) pixels with -1 as its last argument; both engine paths
  // return float RGB that is repacked as TIFF data and scaled again by image I/O.
  return thumbnailDataFromImageData(rova::ImageReader::instance().getThumbnailQuickly(path, int(size), -1));
}

QVImageUtils::Data QVImageUtils::thumbnailDataHardly(const std::string& path, double size) {
  return thumbnailDataFromImageData(rova::ImageReader::instance().getThumbnailHardly(path, int(size), -1));
}

QVImageUtils::Data QVImageUtils::thumbnailDataFromImageData(const rova::ImageDataRGBfPtr& data) {
  if (!data) return {};
  const size_t width = size_t(data->width()), height = size_t(data->height());
  // Packed 8-bit RGB, three bytes per pixel and no row padding, converted one row per dispatched
  // task. The rows are disjoint, so the tasks write without locking.
  std::vector<uint8_t> bytes(width * height * 3);
  qv::dispatchApply(height, [&](size_t y) {
    const float* in = reinterpret_cast<const float*>(data->row(int(y)));
    uint8_t* out = bytes.data() + y * width * 3;
    for (size_t i = 0; i < width * 3; ++i) out[i] = toByte(in[i]);
  });
  // The engine's colour profile tags the bitmap; if no colour space exists for it, device RGB is
  // used.
  CGColorSpaceRef space = CGColorSpaceCreateWithProfileType(data->colorProfileType());
  if (!space) space = CGColorSpaceCreateDeviceRGB();
  return tiffDataFromBitmapRGB(bytes.data(), width, height, space);
}

CGImageRef QVImageUtils::createCGImageFromThumbnailData(const Data& data, double size) {
  if (data.empty()) return nullptr;
  auto source = CGImageSourceCreateWithData(data);
  if (!source) return nullptr;
  return createCGImageFromImageSource(source, size);
}

CGImageRef QVImageUtils::createCGImageFromImageSource(const CGImageSourceRef& source, double size) {
  return newCGImageThumbnailFromImageSource(source, size, true, false);
}

CGImageRef QVImageUtils::newCGImageThumbnailFromImageSource(const CGImageSourceRef& source, double maxPixelSize,
                                                            bool withTransform, bool canUseExistingThumbnail) {
  if (!source) return nullptr;
  qv::Value options = qv::Dictionary{
      {kCGImageSourceShouldCache, qv::Value(false)},
      {kCGImageSourceThumbnailMaxPixelSize, qv::Value(maxPixelSize)},
      {kCGImageSourceCreateThumbnailWithTransform, qv::Value(withTransform)},
  };
  options.set(canUseExistingThumbnail ? kCGImageSourceCreateThumbnailFromImageIfAbsent
                                      : kCGImageSourceCreateThumbnailFromImageAlways,
              qv::Value(true));
  return CGImageSourceCreateThumbnailAtIndex(source, 0, options);
}

QVImageUtils::Data QVImageUtils::tiffDataFromBitmapRGB(const uint8_t* bytes, size_t width, size_t height,
                                                       const CGColorSpaceRef& space) {
  // Bytes must hold width * height * 3 packed RGB values; they are copied, so the caller's buffer
  // may be freed afterwards.
  if (!bytes || width == 0 || height == 0) return {};
  auto pixels = std::make_shared<const std::vector<uint8_t>>(bytes, bytes + width * height * 3);
  CGImageRef image = CGImageCreate(width, height, 8, 24, 3 * width, space, kCGImageAlphaNone, pixels);
  if (!image) return {};
  auto data = std::make_shared<std::vector<uint8_t>>();
  auto destination = CGImageDestinationCreateWithData(data, kUTTypeTIFF, 1);
  CGImageDestinationAddImage(destination, image);
  if (!CGImageDestinationFinalize(destination)) return {};
  return std::move(*data);
}

rova::ImageDataColorProfileType QVImageUtils::colorProfileTypeForColorSpace(int64_t colorSpace) {
  // Colour space codes 0 to 4 map to native, sRGB, Adobe RGB, ProPhoto and the working profile.
  // Any other code gives the unknown profile.
  switch (colorSpace) {
    case 0:
      return rova::kColorProfileNative;
    case 1:
      return rova::kColorProfileSRGB;
    case 2:
      return rova::kColorProfileAdobeRGB;
    case 3:
      return rova::kColorProfileProPhoto;
    case 4:
      return rova::kColorProfileWorking;
    default:
      return rova::kColorProfileUnknown;
  }
}

CGColorSpaceRef QVImageUtils::cgColorSpaceForColorSpace(int64_t colorSpace) {
  return CGColorSpaceCreateWithProfileType(colorProfileTypeForColorSpace(colorSpace));
}

CGColorSpaceRef QVImageUtils::defaultBitmapColorSpace() { return CGColorSpaceCreateWithName(kCGColorSpaceSRGB); }

CGImageRef QVImageUtils::cgImageFromCGImage(const CGImageRef& image, CGSize size, int64_t colorSpace, int64_t depth) {
  // Only 8 and 16 bits per component are accepted.
  if (!image || (depth != 8 && depth != 16)) return nullptr;
  // Code 0 asks for no conversion: the bitmap keeps its own colour space (and its numbers).
  CGColorSpaceRef space = colorSpace == 0 ? image->colorSpace : cgColorSpaceForColorSpace(colorSpace);
  // Code 0 falls back to sRGB when the image has no colour space, while any other code whose space
  // cannot be made fails.
  if (!space) space = colorSpace == 0 ? defaultBitmapColorSpace() : nullptr;
  if (!space) return nullptr;
  QVIPImageCanvas canvas{int64_t(size.width), int64_t(size.height)};
  if (!canvas.isValid()) return nullptr;
  if (!canvas.drawImage(image, CGRectMake(0, 0, double(canvas.width()), double(canvas.height())))) return nullptr;
  // Colours are converted from the image's space to the target only when a target code was given.
  // The canvas is drawn at the full requested size, stretching the image to it.
  if (colorSpace != 0) canvas.matchColors(image->colorSpace, space);
  return canvas.makeImage(size_t(depth), std::move(space));
}

// ---- Camera profiles --------------------------------------------------------------------------------

std::string QVImageUtils::canonizeDcpName(const std::string& name) {
  // Keeps lower-cased ASCII letters and digits, drops other ASCII such as spaces and dashes, and
  // passes every byte at or above 0x80 unchanged. For example, "Canon EOS-5D" becomes
  // "canoneos5d".
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (c >= 0x80) {
      out.push_back(char(c));  // other scripts' letters are kept as they are
    } else if (std::isalnum(c)) {
      out.push_back(char(std::tolower(c)));
    }
  }
  return out;
}

namespace {

// The tags of a DNG's IFD 0 that make up its camera profile (DNG 1.4, "Camera Profiles").
constexpr uint16_t kProfileTags[] = {
    50708,                       // UniqueCameraModel
    50721, 50722,                // ColorMatrix1, ColorMatrix2
    50778, 50779,                // CalibrationIlluminant1, CalibrationIlluminant2
    50932,                       // ProfileCalibrationSignature
    50936,                       // ProfileName
    50937, 50938, 50939,         // ProfileHueSatMapDims, ProfileHueSatMapData1, ProfileHueSatMapData2
    50940, 50941, 50942,         // ProfileToneCurve, ProfileEmbedPolicy, ProfileCopyright
    50964, 50965,                // ForwardMatrix1, ForwardMatrix2
    50981, 50982,                // ProfileLookTableDims, ProfileLookTableData
    51107, 51108, 51109, 51110,  // map and table encodings, BaselineExposureOffset, DefaultBlackRender
};
// A source without ColorMatrix1 yields no profile file.
constexpr uint16_t kColorMatrix1 = 50721;

// Byte sizes of the TIFF field types. Unknown types give 0, which makes extractDcpFromDng skip the
// entry.
size_t tiffTypeSize(uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
      return 4;
    case 5:
    case 10:
    case 12:
      return 8;
    default:
      return 0;
  }
}

struct ProfileEntry {
  uint16_t tag, type;
  uint32_t count;
  std::vector<uint8_t> value;  // in the file's byte order
};

}  // namespace

// Reads the whole DNG, checks the byte-order mark and the magic 42, walks IFD 0 only and keeps the
// profile tags. The kept entries are written, in their IFD order, into a single-IFD file with the
// same byte order.
bool QVImageUtils::extractDcpFromDng(const std::string& dngPath, const std::string& destinationPath) {
  auto file = qv::readFileBytes(dngPath);
  if (!file || file->size() < 8) return false;
  const std::vector<uint8_t>& b = *file;
  const bool little = b[0] == 'I' && b[1] == 'I';
  if (!little && !(b[0] == 'M' && b[1] == 'M')) return false;
  auto u16 = [&](size_t at) -> uint16_t {
    return little ? uint16_t(b[at] | b[at + 1] << 8) : uint16_t(b[at] << 8 | b[at + 1]);
  };
  auto u32 = [&](size_t at) -> uint32_t {
    return little ? uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24
                  : uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | uint32_t(b[at + 3]);
  };
  if (u16(2) != 42) return false;
  const size_t ifd = u32(4);
  if (ifd + 2 > b.size()) return false;
  const size_t count = u16(ifd);
  // The header and every 12-byte entry of IFD 0 must lie inside the file, or no profile is
  // written.
  if (ifd + 2 + count * 12 > b.size()) return false;

  std::vector<ProfileEntry> entries;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = ifd + 2 + i * 12;
    const uint16_t tag = u16(at);
    if (std::find(std::begin(kProfileTags), std::end(kProfileTags), tag) == std::end(kProfileTags)) continue;
    const uint16_t type = u16(at + 2);
    const uint32_t n = u32(at + 4);
    // A value of 4 bytes or less sits in the entry's offset field itself; larger ones are read
    // from the offset stored there.
    const uint64_t bytes = uint64_t(tiffTypeSize(type)) * n;
    if (bytes == 0) continue;
    const uint64_t from = bytes <= 4 ? at + 8 : u32(at + 8);
    if (from + bytes > b.size()) return false;  // a value reaching past the file: not a sound DNG
    entries.push_back({tag, type, n, std::vector<uint8_t>(b.begin() + from, b.begin() + from + bytes)});
  }
  if (std::none_of(entries.begin(), entries.end(), [](auto& e) { return e.tag == kColorMatrix1; })) return false;

  // A profile file is a TIFF structure of the same byte order with its own magic number ("RC").
  std::vector<uint8_t> out;
  auto put16 = [&](uint16_t v) {
    if (little) {
      out.push_back(uint8_t(v));
      out.push_back(uint8_t(v >> 8));
    } else {
      out.push_back(uint8_t(v >> 8));
      out.push_back(uint8_t(v));
    }
  };
  auto put32 = [&](uint32_t v) {
    if (little) {
      for (int s = 0; s < 32; s += 8) out.push_back(uint8_t(v >> s));
    } else {
      for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
    }
  };
  out.push_back(b[0]);
  out.push_back(b[1]);
  put16(0x4352);
  put32(8);
  put16(uint16_t(entries.size()));
  // Out-of-line values start after the 8-byte header, the 2-byte count, the 12-byte entries and
  // the 4-byte next-IFD offset. With 3 entries that is 8 + 2 + 36 + 4 = 50.
  size_t dataAt = 8 + 2 + entries.size() * 12 + 4;
  std::vector<uint8_t> tail;
  for (auto& e : entries) {
    put16(e.tag);
    put16(e.type);
    put32(e.count);
    // Values keep the source's byte order, which is also the output's, so no swapping is needed.
    // Short values are padded to the 4-byte field.
    if (e.value.size() <= 4) {
      for (size_t k = 0; k < 4; ++k) out.push_back(k < e.value.size() ? e.value[k] : 0);
    } else {
      put32(uint32_t(dataAt + tail.size()));
      tail.insert(tail.end(), e.value.begin(), e.value.end());
      if (tail.size() % 2) tail.push_back(0);  // values start on word boundaries
    }
  }
  // Next-IFD offset 0: the profile has exactly one IFD.
  put32(0);
  out.insert(out.end(), tail.begin(), tail.end());
  // The file is written atomically, so a failed write leaves no partial profile at the
  // destination.
  return qv::writeFileAtomically(destinationPath, out.data(), out.size());
}

// ---- Debug export ------------------------------------------------------------------------------------

void QVImageUtils::saveCGImageToDownloads(const CGImageRef& image, const std::string& name, bool async) {
  if (!image) return;
  // The image and name are captured by value so the asynchronous task does not depend on the
  // caller's objects. Each call writes "<name><n>.jpeg", and encoding errors are ignored.
  auto save = [image, name] {
    const uint64_t n = gDebugExportCounter.fetch_add(1);
    const std::string folder = downloadsDirectory();
    if (!qv::createDirectory(folder)) return;
    const std::string path = folder + "/" + name + std::to_string(n) + ".jpeg";
    auto destination = CGImageDestinationCreateWithURL(path, kUTTypeJPEG, 1);
    if (!destination) return;
    CGImageDestinationAddImage(destination, image);
    CGImageDestinationFinalize(destination);
  };
  if (async) {
    qv::DispatchQueue::global()->async(std::move(save));
  } else {
    save();
  }
}
