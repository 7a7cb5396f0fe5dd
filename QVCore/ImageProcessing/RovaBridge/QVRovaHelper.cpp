/*
 * Converts engine RGB float data into platform bitmaps and reads and writes the engine's image
 * files. A bitmap is built in three steps: bitmapFormatFor picks the pixel format for a
 * colour-space code, bitmapOf writes the pixels, and imageOver wraps the bytes and the object that
 * keeps them alive in a CGImage. The pixels go either into a fresh byte buffer or into the data's
 * own floats. QVBandedBitmap builds the same opaque bitmap one band at a time. Its first writeRows
 * call fixes the size, format and destination; later calls fill rows and can feed a JPEG strip
 * encoder; image() hands the buffer over once every row has been written. The file readers check
 * the header against the byte count before they allocate anything.
 */
#include "QVCore/ImageProcessing/RovaBridge/QVRovaHelper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "QVCore/Utils/QVImageUtils.h"
#include "rova/Color.h"
#include "rova/FilePixels.h"
#include "rova/ImageCompressorProxy.h"

namespace {

// Builds the value least significant byte first, whatever the host's byte order; the final cast
// lets a header byte with its top bit set come out as a negative size.
int32_t readInt32LE(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

// Reinterprets the assembled bits as a float through memcpy rather than by casting a pointer into
// the byte buffer.
float readFloatLE(const uint8_t* p) {
  uint32_t bits = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

// Null data gives a null image, so a failed decode can be passed straight through by the callers
// below.
rova::ImagePtr imageOf(rova::ImageDataRGBfPtr data) {
  if (!data) return nullptr;
  return std::make_shared<rova::Image>(std::make_shared<rova::ImageSource>(std::move(data), rova::ImageMetadata{}));
}

// The pixel format of a bitmap for a colour space code; false for a code without a profile type.
bool bitmapFormatFor(int64_t colorspace, int64_t depth, rova::FilePixelFormat* format) {
  format->depth = int(depth);
  format->channels = 4;  // the data's straight alpha, or a fourth component that is ignored (skipped last)
  format->rounding = rova::FilePixelFormat::Rounding::Nearest;
  // With code 0 the format's colour space stays as default-constructed, so the data keeps its own
  // profile; any other code must map to a known profile type.
  if (colorspace != 0) {
    format->colorSpace = QVImageUtils::colorProfileTypeForColorSpace(colorspace);
    if (format->colorSpace == rova::kColorProfileUnknown) return false;
  }
  return true;
}

}  // namespace

rova::Size QVRovaHelper::pixelSize(CGSize size) {
  auto side = [](double v) {
    // Written as !(v > 0) so that NaN, which compares false, gives 0 just as negatives do.
    if (!(v > 0)) return 0;
    // The value is rounded first and then clamped, so 0.3 rounds to 0 and is raised to 1, and a
    // very large side is capped at kMaxImageSide.
    return int(std::clamp<double>(std::llround(v), 1, rova::kMaxImageSide));
  };
  return {side(size.width), side(size.height)};
}

rova::ImageDataColorProfileType QVRovaHelper::colorProfileTypeForColorSpace(int64_t colorSpace) {
  return QVImageUtils::colorProfileTypeForColorSpace(colorSpace);
}

int64_t QVRovaHelper::colorSpaceForColorProfileType(int64_t profileType) {
  switch (profileType) {
    case rova::kColorProfileSRGB:
      return 1;
    case rova::kColorProfileProPhoto:
      return 3;
    case rova::kColorProfileAdobeRGB:
      return 2;
    case rova::kColorProfileWorking:
      return 4;
    default:
      return 0;  // generic, native, grey and anything else
  }
}

CGColorSpaceRef QVRovaHelper::cgColorSpaceForQVImageColorSpace(int64_t colorSpace) {
  return QVImageUtils::cgColorSpaceForColorSpace(colorSpace);
}

namespace {

// The image over bytes written as `format` says, whoever keeps them (the layout is the one just
// written, so there is nothing for CGImageCreate to check).
CGImageRef imageOver(const uint8_t* bytes, std::shared_ptr<const void> owner, size_t width, size_t height,
                     const rova::FilePixelFormat& format, int64_t depth, rova::ImageDataColorProfileType type,
                     bool hasAlpha, std::shared_ptr<const rova::codecs::JpegStripsAhead> ahead = nullptr) {
  // The type is the one the pixel writer reported, which can differ from the data's own after a
  // conversion; an unknown type yields no space and therefore no image.
  CGColorSpaceRef space = CGColorSpaceCreateWithProfileType(type);
  if (!space) return nullptr;
  const bool three = format.channels == 3;
  // A three-component layout has no alpha at all; a four-component one carries straight alpha last
  // when the data has alpha, and otherwise its fourth component is skipped.
  const uint32_t alpha = three ? kCGImageAlphaNone : hasAlpha ? kCGImageAlphaLast : kCGImageAlphaNoneSkipLast;
  const size_t bytesPerPixel = format.bytesPerPixel();
  auto image = std::make_shared<CGImage>();
  image->width = width;
  image->height = height;
  image->bitsPerComponent = size_t(depth);
  image->bitsPerPixel = size_t(format.channels) * size_t(depth);
  image->bytesPerRow = bytesPerPixel * width;
  // 16-bit components are written little-endian, so the byte order is stated; 8-bit components
  // need no byte order.
  image->bitmapInfo = alpha | (depth == 16 ? kCGBitmapByteOrder16Little : kCGBitmapByteOrderDefault);
  image->colorSpace = std::move(space);
  // The owner keeps the memory that `bytes` points into alive for as long as the image exists.
  image->owner = std::move(owner);
  image->bytes = bytes;
  image->byteCount = width * height * bytesPerPixel;
  image->jpegStripsAhead = std::move(ahead);
  return image;
}

// The bitmap of createCGImageWith; with `inPlace`, written into the data's own floats, which the
// bitmap then keeps (the data is taken from `data` once they are written).
CGImageRef bitmapOf(rova::ImageDataRGBfPtr& data, int64_t colorspace, int64_t depth, bool packed, bool inPlace) {
  if (!data) return nullptr;
  if (depth != 8 && depth != 16) return nullptr;
  rova::FilePixelFormat format;
  if (!bitmapFormatFor(colorspace, depth, &format)) return nullptr;
  // `packed` drops the fourth component only when there is no alpha that would need it.
  const bool hasAlpha = data->hasAlpha(), three = packed && !hasAlpha;
  if (three) format.channels = 3;
  const size_t width = size_t(data->width()), height = size_t(data->height());
  const size_t bytesPerPixel = format.bytesPerPixel();
  rova::ImageDataColorProfileType type = data->colorProfileType();
  std::shared_ptr<const void> owner;
  const uint8_t* bytes = nullptr;
  // The writer can update `type`, and the pointer is taken from the floats only after writing
  // succeeded; on failure the caller's `data` is left untouched.
  if (inPlace) {
    if (!rova::writeFilePixelsInPlace(*data, format, &type)) return nullptr;
    bytes = reinterpret_cast<const uint8_t*>(data->floats());
    // `data` is a reference, so this empties the caller's pointer; from here on the bitmap alone
    // holds the floats.
    owner = std::move(data);
  } else {
    // Rows are tightly packed (stride bytesPerPixel × width), which matches the bytesPerRow that
    // imageOver records.
    auto pixels = std::make_shared<CGPixelBytes>(width * height * bytesPerPixel);
    if (!rova::writeFilePixels(*data, format, pixels->data(), bytesPerPixel * width, &type)) return nullptr;
    bytes = pixels->data();
    owner = std::move(pixels);
  }
  return imageOver(bytes, std::move(owner), width, height, format, depth, type, hasAlpha);
}

}  // namespace

QVBandedBitmap::QVBandedBitmap(int64_t colorspace, int64_t depth, bool clamp)
    : colorspace_(colorspace), depth_(depth), clamp_(clamp) {}

void QVBandedBitmap::writeOver(std::shared_ptr<const rova::PackedPixels> packed, rova::Size whole) {
  rova::FilePixelFormat format;
  // Any mismatch (no picture, another size, depth other than 8, or an unmapped code) is ignored
  // silently, and writeRows then allocates its own buffer.
  if (!packed || packed->size() != whole || depth_ != 8 || !bitmapFormatFor(colorspace_, depth_, &format)) return;
  format.channels = 3;
  if (format.bytesPerPixel() != 3) return;
  overRows_ = packed->rowsToWriteOver();
  // The picture is kept only when it really offers rows to write over.
  if (overRows_) over_ = std::move(packed);
}

bool QVBandedBitmap::writeRows(int y, const rova::ImageDataRGBf& rows, rova::Size whole) {
  // Setup runs once, on the first band; `format_` and `size_` are fixed here for every later call.
  if (!pixels_) {
    if ((depth_ != 8 && depth_ != 16) || !bitmapFormatFor(colorspace_, depth_, &format_)) return false;
    format_.channels = 3;  // an opaque picture, packed for the file
    if (!rova::isAcceptableImageSize(whole.width, whole.height)) return false;
    size_ = whole;
    // The packed picture's rows are used only when its size still matches; over_ is released
    // either way, so afterwards the picture is held only through owner_.
    if (over_ && over_->size() == whole) {
      pixels_ = overRows_;
      owner_ = over_;
    } else {
      auto pixels =
          std::make_shared<CGPixelBytes>(size_t(whole.width) * size_t(whole.height) * format_.bytesPerPixel());
      pixels_ = pixels->data();
      owner_ = std::move(pixels);
    }
    over_ = nullptr;
    // Worked out from the first band's profile type only, and then used for every band.
    saturates_ = QVRovaHelper::createCGImageSaturatesEachComponent(rows, colorspace_);
  }
  // Checked on every call, the first one included: with whole = 100×50, a 20-row band at y = 40 is
  // refused because 40 + 20 > 50.
  if (rows.width() != size_.width || y < 0 || y + rows.height() > size_.height || rows.hasAlpha()) return false;
  const size_t rowBytes = size_t(size_.width) * format_.bytesPerPixel();
  uint8_t* out = pixels_ + size_t(y) * rowBytes;
  rova::ImageDataColorProfileType type = rows.colorProfileType();
  bool ok;
  // The copy is clamped so a colour transform never sees out-of-range values; when each component
  // saturates on its own, clamping would change nothing and the copy is skipped.
  if (clamp_ && !saturates_) {
    // As the whole result's bitmap: out-of-range components are clamped before a colour transform.
    auto clamped = rows.copy();
    if (!clamped) return false;
    rova::clamp(*clamped);
    ok = rova::writeFilePixels(*clamped, format_, out, rowBytes, &type);
  } else {
    ok = rova::writeFilePixels(rows, format_, out, rowBytes, &type);
  }
  // The last band's reported type is the one image() gives the bitmap.
  type_ = type;
  rowsWritten_ += rows.height();
  // Bands come in order: every row above this band's end is final, so the strips there can be encoded.
  if (ok && jpegQuality_ >= 0 && depth_ == 8 && format_.bytesPerPixel() == 3 && rowsWritten_ == y + rows.height()) {
    if (!ahead_) ahead_ = std::make_shared<rova::codecs::JpegStripsAhead>(size_.width, size_.height, 3, jpegQuality_);
    // The strips are encoded on the strips' own thread, which may still read rows after the image
    // is made from these bytes: the rows keep their owner.
    const uint8_t* base = pixels_;
    // The lambda copies owner_, so the buffer stays alive for the encoder even after image() has
    // moved owner_ away.
    ahead_->rowsReady({size_.width, size_.height, 3,
                       [base, rowBytes, owner = owner_](int r) { return base + size_t(r) * rowBytes; }},
                      rowsWritten_);
  }
  return ok;
}

CGImageRef QVBandedBitmap::image() {
  // Every row must be in: a 50-row picture needs bands that add up to exactly 50 rows.
  if (!pixels_ || rowsWritten_ != size_.height) return nullptr;
  // pixels_ is cleared here, so a second call returns nullptr.
  const uint8_t* bytes = std::exchange(pixels_, nullptr);
  return imageOver(bytes, std::move(owner_), size_t(size_.width), size_t(size_.height), format_, depth_, type_, false,
                   std::move(ahead_));
}

CGImageRef QVRovaHelper::createCGImageWith(const rova::ImageDataRGBfPtr& data, int64_t colorspace, int64_t depth,
                                           bool packed) {
  // bitmapOf takes a non-const reference; with inPlace false it never moves from it, so a local
  // copy is enough.
  rova::ImageDataRGBfPtr held = data;
  return bitmapOf(held, colorspace, depth, packed, false);
}

CGImageRef QVRovaHelper::createCGImageInPlace(rova::ImageDataRGBfPtr& data, int64_t colorspace, int64_t depth,
                                              bool packed) {
  // Writing in place only when this pointer is the sole holder means no other holder ever sees its
  // floats overwritten.
  return bitmapOf(data, colorspace, depth, packed, data && data.use_count() == 1);
}

bool QVRovaHelper::createCGImageSaturatesEachComponent(const rova::ImageDataRGBf& data, int64_t colorspace) {
  rova::FilePixelFormat format;
  // Depth 8 is passed only to build a format; a code without a profile type gives false.
  return bitmapFormatFor(colorspace, 8, &format) && rova::writesEachComponentAlone(data.colorProfileType(), format);
}

CGImageRef QVRovaHelper::createCGImageWithMaskData(const rova::ImageDataFPtr& mask, CGSize size) {
  // Without a mask, the size's sides are truncated toward zero by the integer cast.
  const int64_t w = mask ? mask->width() : int64_t(size.width);
  const int64_t h = mask ? mask->height() : int64_t(size.height);
  if (!rova::isAcceptableImageSize(w, h)) return nullptr;
  // Each pixel takes 16 bytes, four 32-bit floats, which is why CGImageCreate below gets 32 bits
  // per component and 128 per pixel.
  auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(w) * size_t(h) * 16);
  float* out = reinterpret_cast<float*>(pixels->data());
  const float* in = mask ? mask->data() : nullptr;
  for (size_t i = 0, n = size_t(w) * size_t(h); i < n; ++i, out += 4) {
    const float m = in ? in[i] : 1.0f;
    out[0] = m;
    out[1] = 0;
    out[2] = 0;
    out[3] = m;
  }
  return CGImageCreate(size_t(w), size_t(h), 32, 128, size_t(w) * 16, CGColorSpaceCreateDeviceRGB(),
                       kCGImageAlphaPremultipliedLast | kCGBitmapFloatComponents | kCGBitmapByteOrder32Little,
                       std::move(pixels));
}

rova::ImagePtr QVRovaHelper::rovaImagePtrFromRovaimagedata(const std::vector<uint8_t>& bytes) {
  // Fewer than 8 bytes cannot even hold the width and height.
  if (bytes.size() < 8) return nullptr;
  const int32_t width = readInt32LE(bytes.data());
  const int32_t height = readInt32LE(bytes.data() + 4);
  // The header is checked against the length before anything is allocated or copied: a file cut
  // short (or a hostile header) must not be read past its end.
  if (!rova::isAcceptableImageSize(width, height)) return nullptr;
  // Computed in 64 bits so the product cannot wrap: 1000×1000 needs 8 + 12,000,000 bytes. Bytes
  // beyond that count are ignored.
  const uint64_t needed = 8 + 12 * uint64_t(width) * uint64_t(height);
  if (bytes.size() < needed) return nullptr;
  auto data = rova::ImageDataRGBf::createUninitialized(width, height, rova::kColorProfileNative);
  if (!data) return nullptr;
  const uint8_t* p = bytes.data() + 8;
  float* out = data->floats();
  // Three floats a pixel, each read little-endian from 4 bytes, in the file's order from the top
  // row.
  for (size_t i = 0, n = data->pixelCount() * 3; i < n; ++i, p += 4) out[i] = readFloatLE(p);
  return imageOf(std::move(data));
}

rova::ImagePtr QVRovaHelper::rovaImagePtrFromRovacompressedimagedata(const std::vector<uint8_t>& bytes,
                                                                     qv::Error* error) {
  std::string reason;
  auto image = imageOf(rova::ImageCompressorProxy::uncompress(bytes, &reason));
  // The error is filled only on failure, and it carries the compressor's reason.
  if (!image) qv::setError(error, qv::Error(kQVRovaHelperErrorDomain, kQVRovaHelperErrorMalformedData, reason));
  return image;
}

std::vector<uint8_t> QVRovaHelper::compressedImageDataForImage(const rova::ImagePtr& image) {
  if (!image) return {};
  auto data = image->imageData(rova::Size{}, rova::RectRoi{}, true);
  // Data the image cannot provide yields empty bytes, just as a missing image does.
  if (!data) return {};
  return rova::ImageCompressorProxy::compress(*data);
}
