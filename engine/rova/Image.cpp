#include "rova/Image.h"

#include <cmath>

#include "rova/Parallel.h"

namespace rova {

ImageSource::ImageSource(ImageDataRGBfPtr data, ImageMetadata metadata, double decodedScale, Size originalSize)
    : data_(std::move(data)),
      size_(data_ ? Size{data_->width(), data_->height()} : Size{}),
      metadata_(std::move(metadata)),
      scale_(decodedScale > 0 ? decodedScale : 1.0),
      original_(originalSize) {
  if (original_.isZero() && data_)
    original_ = {int(std::lround(data_->width() / scale_)), int(std::lround(data_->height() / scale_))};
}

ImageSource::ImageSource(std::shared_ptr<const PackedPixels> packed, ImageMetadata metadata, double decodedScale,
                         Size originalSize)
    : packed_(std::move(packed)),
      size_(packed_ ? packed_->size() : Size{}),
      metadata_(std::move(metadata)),
      scale_(decodedScale > 0 ? decodedScale : 1.0),
      original_(originalSize) {
  if (original_.isZero() && packed_)
    original_ = {int(std::lround(size_.width / scale_)), int(std::lround(size_.height / scale_))};
}

const ImageDataRGBfPtr& ImageSource::data() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!data_ && packed_) {
    data_ = packed_->unpack();
    if (data_) packed_.reset();
  }
  return data_;
}

std::shared_ptr<const PackedPixels> ImageSource::packed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return packed_;
}

bool ImageSource::hasPixels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return data_ || packed_;
}

ImageDataRGBfPtr ImageSource::giveUpData() {
  data();
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(data_);
}

ImageDataRGBfPtr PackedPixels::unpack() const {
  if (released()) return nullptr;
  const Size s = size();
  auto out = ImageDataRGBf::createUninitialized(s.width, s.height, colorProfileType());
  if (!out) return nullptr;
  parallelFor(s.height, rowsPerPiece(s.width), [&](int64_t y0, int64_t y1) {
    rows(int(y0), int(y1), 0, s.width, out->floats() + size_t(y0) * s.width * 3, size_t(s.width) * 3);
  });
  return out;
}

Image::Image(std::shared_ptr<ImageSource> source) : source_(std::move(source)) {}

std::shared_ptr<Image> Image::make(ImageDataRGBfPtr data, ImageMetadata metadata) {
  if (!data) return nullptr;
  return std::make_shared<Image>(std::make_shared<ImageSource>(std::move(data), std::move(metadata)));
}

const ImageMetadata& Image::metadata() const {
  static const ImageMetadata empty;
  return source_ ? source_->metadata() : empty;
}

ImageDataColorProfileType Image::colorProfileType() const {
  if (!source_) return kColorProfileUnknown;
  if (auto packed = source_->packed()) return packed->colorProfileType();
  return source_->data() ? source_->data()->colorProfileType() : kColorProfileUnknown;
}

ImageDataRGBfPtr Image::imageData(Size size, RectRoi roi, bool share) const {
  if (!source_ || !source_->data()) return nullptr;
  const auto& data = source_->data();
  RectRoi whole{0, 0, data->width(), data->height()};
  RectRoi r = roi.isZero() ? whole : roi.intersection(whole);
  if (r.isEmpty()) return nullptr;
  Size out = size.isZero() ? Size{r.width, r.height} : size;
  if (out.isEmpty()) return nullptr;
  if (r == whole && out.width == r.width && out.height == r.height) return share ? data : data->copy();
  if (out.width == r.width && out.height == r.height) return data->copy(r);
  if (r == whole) return resize(*data, out.width, out.height, true);
  auto region = data->copy(r);
  return region ? resize(*region, out.width, out.height, true) : nullptr;
}

}  // namespace rova
