#include "QVAppKit/QVImageBridge.h"

#include <gtest/gtest.h>

#include <QColorSpace>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "QVPlatform/ImageIO/CoreGraphics.h"
#include "QVPlatform/ImageIO/NSImage.h"

namespace {

// A bitmap of `w` x 8 pixels in linear light (the engine's previews), its samples a ramp over every
// level with an alpha of its own on each row (opaque on the first), in one of the layouts a render hands over.
struct Layout {
  const char* name;
  size_t bits, components;
  CGImageAlphaInfo alpha;
};
CGImageRef linearRamp(const Layout& layout, size_t w, std::vector<uint8_t>* copy) {
  const size_t h = 8, bytes = layout.bits / 8;
  auto data = std::make_shared<std::vector<uint8_t>>(w * h * layout.components * bytes);
  const double top = layout.bits == 16 ? 65535 : 255;
  for (size_t y = 0; y < h; ++y) {
    const double a = y == 0 ? 1.0 : 1.0 - double(y) / 9.0;
    for (size_t x = 0; x < w; ++x) {
      for (size_t k = 0; k < layout.components; ++k) {
        const bool isAlpha = layout.components == 4 && k == 3;
        const double level = double((x * 7 + k * 13) % w) / double(w - 1);
        const bool premultiplied = layout.alpha == kCGImageAlphaPremultipliedLast;
        const double v = isAlpha ? a : (premultiplied && layout.alpha != kCGImageAlphaNone ? level * a : level);
        const auto code = uint32_t(std::lround(v * top));
        uint8_t* at = data->data() + ((y * w + x) * layout.components + k) * bytes;
        if (bytes == 2) {
          const auto v16 = uint16_t(code);
          std::memcpy(at, &v16, 2);
        } else {
          *at = uint8_t(code);
        }
      }
    }
  }
  *copy = *data;
  return CGImageCreate(w, h, layout.bits, layout.bits * layout.components, w * layout.components * bytes,
                       CGColorSpaceCreateWithProfileType(rova::kColorProfileNative), layout.alpha, data);
}

// What Qt's general transform from the profile's own ICC data makes of the same pixels.
QImage byQtTransform(const CGImageRef& bitmap, QImage::Format format) {
  QImage image(bitmap->bytes, int(bitmap->width), int(bitmap->height), qsizetype(bitmap->bytesPerRow), format);
  image = image.copy();
  const auto icc = CGColorSpaceCopyICCData(bitmap->colorSpace);
  image.setColorSpace(
      QColorSpace::fromIccProfile(QByteArray(reinterpret_cast<const char*>(icc.data()), qsizetype(icc.size()))));
  image.convertToColorSpace(QColorSpace::SRgb);
  return image;
}

TEST(QVImageBridge, LinearLightPreviewsShowAsQtsTransformMakesThemAndTheBitmapStaysAsItWas) {
  const struct {
    Layout layout;
    QImage::Format format;
    // The largest difference allowed, in 16-bit levels: a level of 8 bits (Qt's own tables are coarser
    // than the exact curve); 8-bit premultiplied samples of a nearly transparent pixel hold only a few
    // levels of its colour, which the two round differently.
    int tolerance;
  } cases[] = {
      {{"16-bit RGBA premultiplied", 16, 4, kCGImageAlphaPremultipliedLast}, QImage::Format_RGBA64_Premultiplied, 257},
      {{"16-bit RGBA", 16, 4, kCGImageAlphaLast}, QImage::Format_RGBA64, 257},
      {{"16-bit RGBX", 16, 4, kCGImageAlphaNoneSkipLast}, QImage::Format_RGBX64, 257},
      {{"8-bit RGBA premultiplied", 8, 4, kCGImageAlphaPremultipliedLast},
       QImage::Format_RGBA8888_Premultiplied,
       5 * 257},
      {{"8-bit RGB", 8, 3, kCGImageAlphaNone}, QImage::Format_RGB888, 257},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout.name);
    std::vector<uint8_t> before;
    const CGImageRef bitmap = linearRamp(c.layout, 301, &before);
    const QImage shown = QVImageBridge::imageFromCGImage(bitmap);
    const QImage expected = byQtTransform(bitmap, c.format);
    ASSERT_EQ(shown.size(), expected.size());
    EXPECT_EQ(shown.colorSpace(), QColorSpace(QColorSpace::SRgb));
    EXPECT_FALSE(QVImageBridge::sharesBuffer(shown, bitmap));
    EXPECT_EQ(std::memcmp(bitmap->bytes, before.data(), before.size()), 0) << "the bitmap was written to";
    int worst = 0;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        const QRgba64 a = shown.pixelColor(x, y).rgba64(), b = expected.pixelColor(x, y).rgba64();
        for (int d : {a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue(), a.alpha() - b.alpha()})
          worst = std::max(worst, std::abs(d));
      }
    }
    EXPECT_LE(worst, c.tolerance) << "largest difference in 16-bit levels";
  }
}

TEST(QVImageBridge, SRGBBitmapsAreShownInPlace) {
  std::vector<uint8_t> before;
  const CGImageRef linear = linearRamp({"8-bit RGBA", 8, 4, kCGImageAlphaPremultipliedLast}, 64, &before);
  const CGImageRef srgb =
      CGImageCreate(64, 8, 8, 32, 64 * 4, CGColorSpaceCreateWithProfileType(rova::kColorProfileSRGB),
                    kCGImageAlphaPremultipliedLast, std::make_shared<std::vector<uint8_t>>(before));
  EXPECT_TRUE(QVImageBridge::sharesBuffer(QVImageBridge::imageFromCGImage(srgb), srgb));
  EXPECT_FALSE(QVImageBridge::sharesBuffer(QVImageBridge::imageFromCGImage(linear), linear));
}

// The program readies a preview for the screen on the thread that made it: the view that shows it on
// the main thread gets that conversion, not a pass of its own.
TEST(QVImageBridge, APreviewReadiedOnItsOwnThreadIsShownWithoutAnotherConversion) {
  QVImageBridge::installDisplayPreparation();
  std::vector<uint8_t> samples;
  const CGImageRef bitmap =
      linearRamp({"16-bit RGBA premultiplied", 16, 4, kCGImageAlphaPremultipliedLast}, 257, &samples);
  const NSImageRef preview = NSImage::imageWithCGImage(bitmap);
  const uint64_t before = QVImageBridge::conversionCount();
  std::thread worker([&] { NSImage::prepareForDisplay(preview); });
  worker.join();
  NSImage::setDisplayPreparation(nullptr);
  EXPECT_EQ(QVImageBridge::conversionCount(), before + 1) << "readied on the worker";
  const QImage shown = QVImageBridge::imageFromNSImage(preview);
  const QImage again = QVImageBridge::imageFromCGImage(bitmap);
  EXPECT_EQ(QVImageBridge::conversionCount(), before + 1) << "shown without another conversion";
  EXPECT_EQ(shown.constBits(), again.constBits());
  EXPECT_FALSE(QVImageBridge::sharesBuffer(shown, bitmap));
  EXPECT_EQ(shown.colorSpace(), QColorSpace(QColorSpace::SRgb));
}

}  // namespace
