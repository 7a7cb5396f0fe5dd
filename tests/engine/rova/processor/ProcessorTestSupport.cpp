/*
 * Test helpers that build pictures, processors and adjustment layers, render them and compare
 * results. PackedFloats serves an existing float buffer through the PackedPixels interface,
 * copying out the rows and columns asked for, and packedImage wraps it in an ImageSource so the
 * processor sees a packed picture. makeData fills each pixel through a callback, and makeImage
 * adds metadata. render runs one uncached render and returns its result, or nullptr.
 */
#include "engine/rova/processor/ProcessorTestSupport.h"

#include <algorithm>
#include <cmath>

namespace proctest {

namespace {

class PackedFloats : public rova::PackedPixels {
 public:
  explicit PackedFloats(rova::ImageDataRGBfPtr data) : data_(std::move(data)) {}
  rova::Size size() const override { return {data_->width(), data_->height()}; }
  rova::ImageDataColorProfileType colorProfileType() const override { return data_->colorProfileType(); }
  // For rows y0 to y1 and columns x0 to x1 (both ends exclusive), copies 3 floats per pixel into
  // out, starting each row rowFloats floats after the last; x0 = 2 and x1 = 5 copy 9 floats per
  // row. &row(y)[x1].r serves as the end pointer.
  void rows(int y0, int y1, int x0, int x1, float* out, size_t rowFloats) const override {
    for (int y = y0; y < y1; ++y)
      std::copy(&data_->row(y)[x0].r, &data_->row(y)[x1].r, out + size_t(y - y0) * rowFloats);
  }

 private:
  rova::ImageDataRGBfPtr data_;
};

}  // namespace

rova::ImagePtr packedImage(const rova::ImageDataRGBfPtr& floats) {
  return std::make_shared<rova::Image>(
      std::make_shared<rova::ImageSource>(std::make_shared<PackedFloats>(floats), rova::ImageMetadata{}));
}

rova::ImageDataRGBfPtr makeData(int w, int h, const Fill& fill) {
  auto d = rova::ImageDataRGBf::create(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) fill(x, y, &d->row(y)[x].r);
  return d;
}

rova::ImagePtr makeImage(int w, int h, const Fill& fill, rova::OrvantaExifData exif) {
  rova::ImageMetadata metadata;
  metadata.exif = exif;
  return rova::Image::make(makeData(w, h, fill), metadata);
}

rova::ImagePtr makeTestPicture(int w, int h) {
  return makeImage(w, h, [w, h](int x, int y, float* c) {
    const float gx = float(x) / w, gy = float(y) / h;
    c[0] = 0.05f + 0.6f * gx;
    c[1] = 0.05f + 0.5f * gy;
    c[2] = 0.1f + 0.3f * gx * gy;
    // 16-pixel squares of flat 0.7, on the right half only, add hard edges beside the gradients.
    if ((x / 16 + y / 16) % 2 == 0 && x > w / 2) c[0] = c[1] = c[2] = 0.7f;  // checkerboard of edges
    // Written after the checkerboard, so the bottom quarter is dark even where a square would be.
    if (y > h * 3 / 4) c[0] = c[1] = c[2] = 0.02f;                           // a dark band
  });
}

std::shared_ptr<rova::ImageProcessor> makeProcessor(const rova::ImagePtr& image) {
  auto p = std::make_shared<rova::ImageProcessor>();
  p->addLayer(std::make_shared<rova::ImageLayer>(image));
  return p;
}

std::shared_ptr<rova::AdjustmentLayer> makeLayer(const rova::ImagePtr& image,
                                                 std::initializer_list<const char*> effects, uint64_t level) {
  auto layer = std::make_shared<rova::AdjustmentLayer>(0);
  layer->setLevel(level);
  auto context = std::make_shared<rova::EffectParametersContext>(image);
  for (const char* id : effects) layer->addEffect(rova::EffectFactory::instance().makeEffectWithID(id, context));
  return layer;
}

rova::ImageDataRGBfPtr render(rova::ImageProcessor& p, rova::RectRoiF region, rova::Size fit) {
  rova::ImageProcessorSettings s;
  s.region = region;
  s.outputSize = fit;
  s.useCache = false;
  if (!p.startProcessing(s)) return nullptr;
  return p.getLastResult();
}

float maxDifference(const rova::ImageDataRGBf& a, const rova::ImageDataRGBf& b) {
  // Any size mismatch returns infinity, so any "less than" bound fails.
  if (a.width() != b.width() || a.height() != b.height()) return INFINITY;
  float m = 0;
  for (size_t i = 0; i < a.pixelCount() * 3; ++i) m = std::max(m, std::fabs(a.floats()[i] - b.floats()[i]));
  return m;
}

}  // namespace proctest
