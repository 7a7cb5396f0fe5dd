#include "QVAppKit/QVImageBridge.h"

#include <QColorSpace>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>

#include "rova/Color.h"

namespace QVImageBridge {
namespace {

struct Holder {
  std::shared_ptr<const void> owner;
};

void release(void* info) { delete static_cast<Holder*>(info); }

std::optional<QImage::Format> directFormat(const CGImage& image) {
  const auto alpha = image.alphaInfo();
  const uint32_t order = image.bitmapInfo & (7u << 12);
  const size_t components = image.componentsPerPixel();
  if (image.isFloat()) return std::nullopt;
  if (image.bitsPerComponent == 8) {
    if (components == 1 && alpha == kCGImageAlphaNone) return QImage::Format_Grayscale8;
    if (components == 3 && alpha == kCGImageAlphaNone) return QImage::Format_RGB888;
    if (components != 4) return std::nullopt;
    if (order == kCGBitmapByteOrder32Little) {
      // B, G, R, A in memory: Qt's native 32-bit formats on a little-endian machine.
      switch (alpha) {
        case kCGImageAlphaPremultipliedFirst:
          return QImage::Format_ARGB32_Premultiplied;
        case kCGImageAlphaFirst:
          return QImage::Format_ARGB32;
        case kCGImageAlphaNoneSkipFirst:
          return QImage::Format_RGB32;
        default:
          return std::nullopt;
      }
    }
    switch (alpha) {
      case kCGImageAlphaPremultipliedLast:
        return QImage::Format_RGBA8888_Premultiplied;
      case kCGImageAlphaLast:
        return QImage::Format_RGBA8888;
      case kCGImageAlphaNoneSkipLast:
        return QImage::Format_RGBX8888;
      default:
        return std::nullopt;
    }
  }
  if (image.bitsPerComponent == 16) {
    if (components == 1 && alpha == kCGImageAlphaNone) return QImage::Format_Grayscale16;
    if (components != 4) return std::nullopt;
    switch (alpha) {
      case kCGImageAlphaPremultipliedLast:
        return QImage::Format_RGBA64_Premultiplied;
      case kCGImageAlphaLast:
        return QImage::Format_RGBA64;
      case kCGImageAlphaNoneSkipLast:
        return QImage::Format_RGBX64;
      default:
        return std::nullopt;
    }
  }
  return std::nullopt;
}

// Reads one component of a pixel scaled to 0..65535.
uint16_t component(const CGImage& image, const uint8_t* pixel, size_t index) {
  if (image.isFloat()) {
    float v;
    std::memcpy(&v, pixel + index * 4, 4);
    return uint16_t(std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f);
  }
  if (image.bitsPerComponent == 16) {
    uint16_t v;
    std::memcpy(&v, pixel + index * 2, 2);
    return v;
  }
  return uint16_t(pixel[index] * 257);
}

QImage converted(const CGImage& image) {
  const size_t components = image.componentsPerPixel();
  const size_t bytesPerPixel = image.bitsPerPixel / 8;
  const auto alpha = image.alphaInfo();
  const bool alphaFirst =
      alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaFirst || alpha == kCGImageAlphaNoneSkipFirst;
  const bool hasAlpha = image.hasAlpha();
  const bool premultiplied = alpha == kCGImageAlphaPremultipliedFirst || alpha == kCGImageAlphaPremultipliedLast;
  const bool little32 = (image.bitmapInfo & (7u << 12)) == kCGBitmapByteOrder32Little && image.bitsPerComponent == 8;
  QImage out(int(image.width), int(image.height),
             premultiplied ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBA64);
  for (size_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.row(y);
    auto* dst = reinterpret_cast<QRgba64*>(out.scanLine(int(y)));
    for (size_t x = 0; x < image.width; ++x) {
      const uint8_t* p = row + x * bytesPerPixel;
      uint16_t c[4] = {0, 0, 0, 65535};
      if (components <= 2) {
        c[0] = c[1] = c[2] = component(image, p, 0);
        if (components == 2) c[3] = component(image, p, 1);
      } else {
        const size_t first = alphaFirst ? 1 : 0;
        for (size_t i = 0; i < 3; ++i) c[i] = component(image, p, first + i);
        if (hasAlpha) c[3] = component(image, p, alphaFirst ? 0 : 3);
        if (little32) {
          // B, G, R, A (or A first reversed) in memory.
          c[0] = component(image, p, 2);
          c[1] = component(image, p, 1);
          c[2] = component(image, p, 0);
          if (hasAlpha) c[3] = component(image, p, 3);
        }
      }
      dst[x] = QRgba64::fromRgba64(c[0], c[1], c[2], c[3]);
    }
  }
  return out;
}

// The sRGB tone curve over every 16-bit and every 8-bit code of linear light.
const std::array<uint16_t, 65536>& encode16() {
  static const auto table = [] {
    std::array<uint16_t, 65536> t{};
    for (size_t i = 0; i < t.size(); ++i)
      t[i] = uint16_t(std::lround(rova::linearToSrgb(float(i) / 65535.0f) * 65535.0f));
    return t;
  }();
  return table;
}
const std::array<uint8_t, 256>& encode8() {
  static const auto table = [] {
    std::array<uint8_t, 256> t{};
    for (size_t i = 0; i < t.size(); ++i) t[i] = uint8_t(std::lround(rova::linearToSrgb(float(i) / 255.0f) * 255.0f));
    return t;
  }();
  return table;
}

// Where the colour samples of a pixel lie, for the layouts the tone curve is applied to by table:
// the first colour byte or sample, how many samples a pixel has, and which sample is alpha (-1 none).
struct SampleLayout {
  int colours, stride, alpha;
  bool premultiplied;
};
std::optional<SampleLayout> sampleLayout(QImage::Format format) {
  switch (format) {
    case QImage::Format_RGBA64:
      return SampleLayout{3, 4, 3, false};
    case QImage::Format_RGBX64:
      return SampleLayout{3, 4, -1, false};
    case QImage::Format_RGBA64_Premultiplied:
      return SampleLayout{3, 4, 3, true};
    case QImage::Format_Grayscale16:
    case QImage::Format_Grayscale8:
      return SampleLayout{1, 1, -1, false};
    case QImage::Format_RGB888:
      return SampleLayout{3, 3, -1, false};
    case QImage::Format_RGBX8888:
    case QImage::Format_RGB32:  // B, G, R, X in memory: the curve is the same for each colour
      return SampleLayout{3, 4, -1, false};
    case QImage::Format_RGBA8888:
    case QImage::Format_ARGB32:
      return SampleLayout{3, 4, 3, false};
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_ARGB32_Premultiplied:
      return SampleLayout{3, 4, 3, true};
    default:
      return std::nullopt;
  }
}

template <typename Sample, size_t N>
void encodeRow(const Sample* in, Sample* out, int width, const SampleLayout& layout, const std::array<Sample, N>& table) {
  constexpr float kMax = float(N - 1);
  for (int x = 0; x < width; ++x, in += layout.stride, out += layout.stride) {
    const Sample a = layout.alpha >= 0 ? in[layout.alpha] : Sample(N - 1);
    if (!layout.premultiplied || a == Sample(N - 1)) {
      for (int c = 0; c < layout.colours; ++c) out[c] = table[in[c]];
    } else if (a == 0) {
      for (int c = 0; c < layout.colours; ++c) out[c] = 0;
    } else {
      // Premultiplied and partly transparent: the curve applies to the colour, not to colour times alpha.
      const float alpha = float(a) / kMax;
      for (int c = 0; c < layout.colours; ++c) {
        const float colour = std::min(1.0f, float(in[c]) / kMax / alpha);
        out[c] = Sample(std::lround(std::min(1.0f, rova::linearToSrgb(colour)) * alpha * kMax));
      }
    }
    // Alpha as it was; a padding sample is full, as Qt's layouts with an X have it.
    for (int c = layout.colours; c < layout.stride; ++c) out[c] = c == layout.alpha ? in[c] : Sample(N - 1);
  }
}

// Linear light with sRGB (Rec. 709) primaries, as the engine hands its previews over, differs from
// sRGB by the tone curve alone: one look-up a sample, into a new image (the source may be the
// bitmap's own buffer). Qt's general transform of the same took 100 to 500 ms for a 2000 x 1332
// preview, on the main thread, each time a view showed one. Null for a layout not handled here.
QImage encodedFromLinear(const QImage& image) {
  const auto layout = sampleLayout(image.format());
  if (!layout) return {};
  QImage out(image.size(), image.format());
  if (out.isNull()) return {};
  const bool wide = image.depth() / std::max(1, layout->stride) == 16;
  for (int y = 0; y < image.height(); ++y) {
    if (wide) {
      encodeRow(reinterpret_cast<const uint16_t*>(image.constScanLine(y)), reinterpret_cast<uint16_t*>(out.scanLine(y)),
                image.width(), *layout, encode16());
    } else {
      encodeRow(image.constScanLine(y), out.scanLine(y), image.width(), *layout, encode8());
    }
  }
  out.setColorSpace(QColorSpace::SRgb);
  return out;
}

// The bitmaps converted last, each with its conversion: the views that show one preview (the single
// image's picture, both sides of the split line, the strength's blend) ask for it in turn, and each
// conversion is a pass over every pixel on the main thread. A bitmap no longer held elsewhere drops out.
// Room for four 2000 px previews (24 MB each at 16 bits): every preview made is readied here, and the
// gallery makes forty one after another that no view shows yet.
class RecentConversions {
 public:
  static constexpr qsizetype kBytes = 100'000'000;
  QImage find(const CGImageRef& bitmap) {
    std::lock_guard guard(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->source.lock() != bitmap) continue;
      QImage found = it->image;
      entries_.splice(entries_.begin(), entries_, it);
      return found;
    }
    return {};
  }
  void add(const CGImageRef& bitmap, const QImage& image) {
    std::lock_guard guard(mutex_);
    entries_.push_front({bitmap, image});
    qsizetype bytes = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
      bytes += it->image.sizeInBytes();
      if (it->source.expired() || (it != entries_.begin() && bytes > kBytes)) {
        bytes -= it->image.sizeInBytes();
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }

 private:
  struct Entry {
    std::weak_ptr<const CGImage> source;
    QImage image;
  };
  std::mutex mutex_;
  std::list<Entry> entries_;
};
std::atomic<uint64_t> gConversions{0};

RecentConversions& recentConversions() {
  static RecentConversions recent;
  return recent;
}

// The bitmap as Qt shows it, in sRGB.
QImage shownImage(const CGImageRef& bitmap, rova::ImageDataColorProfileType type) {
  QImage image;
  if (auto format = directFormat(*bitmap)) {
    auto* holder = new Holder{bitmap->owner};
    image = QImage(bitmap->bytes, int(bitmap->width), int(bitmap->height), qsizetype(bitmap->bytesPerRow), *format,
                   release, holder);
  } else {
    image = converted(*bitmap);
  }
  if (type == rova::kColorProfileNative || type == rova::kColorProfileWorking) {
    if (QImage encoded = encodedFromLinear(image); !encoded.isNull()) return encoded;
  }
  if (type != rova::kColorProfileSRGB && type != rova::kColorProfileGeneric && type != rova::kColorProfileGray) {
    const auto icc = CGColorSpaceCopyICCData(bitmap->colorSpace);
    const QColorSpace space =
        QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(icc.data()), qsizetype(icc.size())));
    if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
      image.setColorSpace(space);
      image.convertToColorSpace(QColorSpace::SRgb);
    }
  }
  return image;
}

}  // namespace

QImage imageFromCGImage(const CGImageRef& bitmap) {
  if (!bitmap || !bitmap->bytes || bitmap->width == 0 || bitmap->height == 0) return {};
  const auto type = bitmap->colorSpace ? bitmap->colorSpace->profileType() : rova::kColorProfileSRGB;
  const bool inSRGB = type == rova::kColorProfileSRGB || type == rova::kColorProfileGeneric || type == rova::kColorProfileGray;
  const bool direct = directFormat(*bitmap).has_value();
  if (!inSRGB || !direct) {
    if (QImage found = recentConversions().find(bitmap); !found.isNull()) return found;
  }
  QImage image = shownImage(bitmap, type);
  if ((!inSRGB || !direct) && !image.isNull()) {
    ++gConversions;
    recentConversions().add(bitmap, image);
  }
  return image;
}


QImage imageFromNSImage(const NSImageRef& image, QSize pixelSize) {
  if (!image) return {};
  if (pixelSize.isEmpty()) return imageFromCGImage(image->CGImage());
  return imageFromCGImage(image->CGImageForPixelSize(size_t(pixelSize.width()), size_t(pixelSize.height())));
}

uint64_t conversionCount() { return gConversions.load(); }

void installDisplayPreparation() {
  NSImage::setDisplayPreparation([](const NSImageRef& image) {
    // Only a bitmap already there: a lazy image draws at the size a view asks for.
    if (image && !image->isLazy()) (void)imageFromCGImage(image->CGImage());
  });
}

bool sharesBuffer(const QImage& image, const CGImageRef& bitmap) {
  return bitmap && bitmap->bytes && image.constBits() == bitmap->bytes;
}

}  // namespace QVImageBridge
