/*
 * Provides the platform image as an immutable object shared through NSImageRef, backed either by a
 * fixed bitmap or by a drawing handler. A lazy image runs its handler under a per-image mutex and
 * keeps only the drawing for the last pixel size asked for. A process-wide display hook is held in
 * a shared_ptr behind a global mutex, copied out under the lock and run outside it. Encoding draws
 * the bitmap, then writes it through an image destination at 8 or 16 bits.
 */
#include "QVPlatform/ImageIO/NSImage.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "QVPlatform/ImageIO/ImageIO.h"
#include "QVPlatform/Log.h"

NSImage::NSImage(CGImageRef image, CGSize size, DrawingHandler handler)
    : bitmap_(std::move(image)), size_(size), handler_(std::move(handler)) {}

namespace {
std::mutex gPreparationMutex;
// The hook is held through a shared_ptr so that a caller can run its copy while another thread
// installs a replacement.
std::shared_ptr<const NSImage::DisplayPreparation> gPreparation;
}  // namespace

void NSImage::setDisplayPreparation(DisplayPreparation prepare) {
  // An empty function is stored as nullptr, so prepareForDisplay does nothing. The allocation
  // happens before the lock is taken.
  auto installed = prepare ? std::make_shared<const DisplayPreparation>(std::move(prepare)) : nullptr;
  std::lock_guard guard(gPreparationMutex);
  gPreparation = std::move(installed);
}

void NSImage::prepareForDisplay(const NSImageRef& image) {
  if (!image) return;
  std::shared_ptr<const DisplayPreparation> prepare;
  {
    std::lock_guard guard(gPreparationMutex);
    prepare = gPreparation;
  }
  // Runs outside the lock, so a slow hook does not block other threads, and the hook may itself
  // call setDisplayPreparation.
  if (prepare) (*prepare)(image);
}

NSImageRef NSImage::imageWithCGImage(CGImageRef image, CGSize size) {
  if (!image || image->width == 0 || image->height == 0) return nullptr;
  // An empty size means one point per pixel: a 4000×3000 bitmap is 4000×3000 points.
  if (CGSizeIsEmpty(size)) size = CGSizeMake(double(image->width), double(image->height));
  return std::make_shared<NSImage>(std::move(image), size, nullptr);
}

NSImageRef NSImage::imageKeeping(const NSImageRef& image, std::shared_ptr<const void> alive) {
  // The image comes back unchanged for a null image or keeper, a lazy image, or no bitmap.
  if (!image || !alive || image->isLazy() || !image->bitmap_) return image;
  auto bitmap = std::make_shared<::CGImage>(*image->bitmap_);
  // The new bitmap's owner holds both the previous owner and `alive`, so each lives as long as the
  // new bitmap.
  bitmap->owner = std::make_shared<std::pair<std::shared_ptr<const void>, std::shared_ptr<const void>>>(
      image->bitmap_->owner, std::move(alive));
  return imageWithCGImage(std::move(bitmap), image->size());
}

NSImageRef NSImage::imageWithSize(CGSize size, DrawingHandler handler) {
  if (!handler || CGSizeIsEmpty(size)) return nullptr;
  return std::make_shared<NSImage>(nullptr, size, std::move(handler));
}

NSImageRef NSImage::imageWithData(const std::vector<uint8_t>& data) {
  auto source = CGImageSourceCreateWithData(data);
  if (!source || CGImageSourceGetCount(source) == 0) return nullptr;
  return imageWithCGImage(CGImageSourceCreateImageAtIndex(source, 0));
}

CGImageRef NSImage::CGImage() const {
  if (bitmap_) return bitmap_;
  // Points are truncated with a floor of 1 pixel, so 0.4×10.9 points draws at 1×10 pixels.
  return CGImageForPixelSize(size_t(std::max(1.0, std::trunc(size_.width))),
                             size_t(std::max(1.0, std::trunc(size_.height))));
}

CGImageRef NSImage::CGImageForPixelSize(size_t pixelWidth, size_t pixelHeight) const {
  if (bitmap_) return bitmap_;
  if (pixelWidth == 0 || pixelHeight == 0) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // A cache hit needs the same pixel size. Another size replaces the kept drawing, and the handler
  // runs under the lock, so concurrent callers wait rather than draw twice.
  if (drawn_ && drawnWidth_ == pixelWidth && drawnHeight_ == pixelHeight) return drawn_;
  CGImageRef made = handler_(pixelWidth, pixelHeight);
  // A failed drawing is not kept, so the next call tries again.
  if (!made) {
    QVLogWarning("NSImage: the drawing handler made no bitmap for %zux%zu", pixelWidth, pixelHeight);
    return nullptr;
  }
  drawn_ = made;
  drawnWidth_ = pixelWidth;
  drawnHeight_ = pixelHeight;
  return drawn_;
}

size_t NSImage::heldBytes() const {
  if (bitmap_) return bitmap_->byteCount;
  std::lock_guard<std::mutex> lock(mutex_);
  return drawn_ ? drawn_->byteCount : 0;
}

CGColorSpaceRef NSImage::colorSpace() const {
  auto image = CGImage();
  if (image && image->colorSpace) return image->colorSpace;
  return CGColorSpaceCreateWithName(kCGColorSpaceSRGB);
}

std::vector<uint8_t> NSImage::encoded(const char* type) const {
  auto image = CGImage();
  if (!image) return {};
  auto data = std::make_shared<std::vector<uint8_t>>();
  auto destination = CGImageDestinationCreateWithData(data, type, 1);
  if (!destination) return {};
  qv::Dictionary properties;
  // Anything over 8 bits per component, float included, is written at 16 bits.
  properties[kCGImagePropertyDepth] = qv::Value(int64_t(image->bitsPerComponent > 8 ? 16 : 8));
  CGImageDestinationAddImage(destination, image, qv::Value(properties));
  std::string error;
  if (!CGImageDestinationFinalize(destination, &error)) {
    QVLogWarning("NSImage: cannot encode as %s: %s", type, error.c_str());
    return {};
  }
  return std::move(*data);
}

std::vector<uint8_t> NSImage::TIFFRepresentation() const { return encoded(kUTTypeTIFF); }
std::vector<uint8_t> NSImage::PNGRepresentation() const { return encoded(kUTTypePNG); }
