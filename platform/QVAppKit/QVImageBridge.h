#pragma once
// The platform image on screen. A bitmap whose layout Qt can read (8-bit RGB(A/X), BGRA, grey,
// 16-bit RGBA/RGBX and grey) is wrapped without a copy: the QImage shares the bitmap's buffer and
// keeps it alive. Other layouts (16-bit RGB, float, ARGB in big-endian order) are converted once.
// Bitmaps in another colour space than sRGB are converted to sRGB for the display (a copy): the
// engine's linear-light previews by the sRGB tone curve alone, a table look-up a sample, others by
// Qt's colour transform. The last conversions are kept while their bitmaps live (at most 160 MB), so
// the views that show one preview convert it once between them. Any thread.
#include <QImage>

#include "QVPlatform/ImageIO/NSImage.h"

namespace QVImageBridge {
// The bitmap as a QImage, sharing its buffer where the layout allows; null for no bitmap.
QImage imageFromCGImage(const CGImageRef& image);
// The image's bitmap for a pixel size (lazy images draw at that size), ready to draw in sRGB.
QImage imageFromNSImage(const NSImageRef& image, QSize pixelSize = {});
// Installs the conversion above as the images' display preparation (NSImage::setDisplayPreparation):
// a preview made on a background thread is converted there, and the main thread finds it ready.
void installDisplayPreparation();
// How many conversions were made in this process (a bitmap taken from the kept ones is none).
uint64_t conversionCount();
// True when `image` reads the buffer of `bitmap` in place.
bool sharesBuffer(const QImage& image, const CGImageRef& bitmap);
}  // namespace QVImageBridge
