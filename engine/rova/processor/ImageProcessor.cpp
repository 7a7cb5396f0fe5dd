/*
 * Holds an ordered stack of layers, bottom first, with crop, orientation and display-overlay
 * settings, all guarded by one mutex, and renders them on request. startProcessing copies that
 * state under the lock, works out the region, scale and output size, and hashes every input into a
 * key. It then returns at once when the key matches the cached result, streams the render in bands
 * when decideBands allows it, or renders whole and draws the mask and hot/cold overlays onto the
 * result. Changing the bottom picture invalidates the cache key through notifyUpdate, which runs
 * the update callback outside the lock.
 */
#include "rova/processor/ImageProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rova/effects/EffectIDs.h"
#include "rova/effects/factory/EffectFactory.h"
#include "rova/kernels/RenderPool.h"
#include "rova/layers/ImageLayer.h"
#include "rova/layers/SourceSampling.h"
#include "rova/processor/BandPlan.h"
#include "rova/processor/Render.h"

namespace rova {

ImageProcessor::ImageProcessor() : pool_(std::make_shared<detail::RenderPool>()) {}

// A copy gets a fresh pool and a deep copy of every layer; the shown-mask layer is remapped to its
// copy by matching pointers. The update callback and the cached results are not carried over.
ImageProcessor::ImageProcessor(const ImageProcessor& other) : pool_(std::make_shared<detail::RenderPool>()) {
  std::lock_guard<std::mutex> lock(other.mutex_);
  for (auto& layer : other.layers_) {
    layers_.push_back(layer->copy());
    if (layer == other.showMaskLayer_) showMaskLayer_ = layers_.back();
  }
  crop_ = other.crop_;
  orientation_ = other.orientation_;
  showHot_ = other.showHot_;
  showCold_ = other.showCold_;
  overlayType_ = other.overlayType_;
}

void ImageProcessor::setUpdateCallback(std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  updateCallback_ = std::move(callback);
}

// Clears the cache key so the next startProcessing renders anew. The callback runs after the lock
// is released, so a callback that reenters the processor does not block on mutex_.
void ImageProcessor::notifyUpdate() {
  std::function<void()> callback;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    callback = updateCallback_;
    hasLastKey_ = false;
  }
  if (callback) callback();
}

// A layer already in the stack is refused, and an index past the end appends. Only an image layer
// inserted at position 0 triggers a notification.
bool ImageProcessor::addLayer(BaseLayerPtr layer, size_t index) {
  if (!layer) return false;
  bool bottomChanged;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(layers_.begin(), layers_.end(), layer) != layers_.end()) return false;
    index = std::min(index, layers_.size());
    layers_.insert(layers_.begin() + index, layer);
    bottomChanged = index == 0 && layer->kind() == kLayerKindImage;
  }
  // Called after the lock is released, because notifyUpdate takes mutex_ itself and std::mutex is
  // not recursive.
  if (bottomChanged) notifyUpdate();
  return true;
}

bool ImageProcessor::removeLayer(const BaseLayerPtr& layer) {
  bool bottomChanged;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = std::find(layers_.begin(), layers_.end(), layer);
    if (it == layers_.end()) return false;
    bottomChanged = it == layers_.begin() && layer->kind() == kLayerKindImage;
    layers_.erase(it);
    // A removed layer can no longer have its mask shown.
    if (showMaskLayer_ == layer) showMaskLayer_ = nullptr;
  }
  if (bottomChanged) notifyUpdate();
  return true;
}

// The index applies to the stack after the layer is taken out: moving B to 3 in A,B,C,D,E gives
// A,C,D,B,E. Moving never notifies.
bool ImageProcessor::moveLayer(const BaseLayerPtr& layer, size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(layers_.begin(), layers_.end(), layer);
  if (it == layers_.end()) return false;
  layers_.erase(it);
  layers_.insert(layers_.begin() + std::min(index, layers_.size()), layer);
  return true;
}

// Returns -1 when the layer is not in the stack.
int64_t ImageProcessor::layerIndex(const BaseLayerPtr& layer) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(layers_.begin(), layers_.end(), layer);
  return it == layers_.end() ? -1 : int64_t(it - layers_.begin());
}

BaseLayerPtr ImageProcessor::layerAtIndex(size_t index) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index < layers_.size() ? layers_[index] : nullptr;
}

size_t ImageProcessor::getLayersCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return layers_.size();
}

std::vector<BaseLayerPtr> ImageProcessor::layers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return layers_;
}

namespace {
// Tags are added onto the target rather than replacing its own. Level is copied too, so the new
// layer keeps its place in the hierarchy of sublayers.
void copyCommonSettings(const BaseLayer& from, BaseLayer& to) {
  for (auto& tag : from.tags()) to.setTag(tag);
  to.setLevel(from.level());
  to.setEnabled(from.isEnabled());
  to.setOpacity(from.opacity());
  to.setEffectAmount(from.getEffectAmount());
  to.setBlendMode(from.blendMode());
  to.setUseMask(from.isUseMask());
  to.setMask(from.getMask());
  to.setTransformSettings(from.transformSettings());
}
}  // namespace

// The replacement takes the old layer's shared settings, then has its transform type set to none.
// It inherits the shown-mask role if the old layer had it. No notification follows, even at index
// 0.
BaseLayerPtr ImageProcessor::convertLayerAtIndexToAdjustmentLayer(size_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (index >= layers_.size()) return nullptr;
  auto layer = std::make_shared<AdjustmentLayer>(0);
  copyCommonSettings(*layers_[index], *layer);
  ImageTransformSettings t = layer->transformSettings();
  t.transformType = ImageTransformSettings::kNoTransform;
  layer->setTransformSettings(t);
  if (showMaskLayer_ == layers_[index]) showMaskLayer_ = layer;
  layers_[index] = layer;
  return layer;
}

// Fails on an out-of-range index or a null image. Replacing index 0 changes the bottom picture, so
// that case notifies once the lock is released.
BaseLayerPtr ImageProcessor::convertLayerAtIndexToImageLayer(size_t index, ImagePtr image) {
  BaseLayerPtr result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (index >= layers_.size() || !image) return nullptr;
    auto layer = std::make_shared<ImageLayer>(std::move(image));
    copyCommonSettings(*layers_[index], *layer);
    if (showMaskLayer_ == layers_[index]) showMaskLayer_ = layer;
    layers_[index] = layer;
    result = layer;
  }
  if (index == 0) notifyUpdate();
  return result;
}

// Null unless the first layer is an ImageLayer with a source image; canvasSize and the
// original-image queries depend on this.
std::shared_ptr<ImageLayer> ImageProcessor::bottomImageLayer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (layers_.empty()) return nullptr;
  auto image = std::dynamic_pointer_cast<ImageLayer>(layers_.front());
  return image && image->getSourceImage() ? image : nullptr;
}

// Empty when there is no bottom picture, which makes startProcessing refuse to render.
Size ImageProcessor::canvasSize() const {
  auto bottom = bottomImageLayer();
  if (!bottom) return {};
  return ImageTransformSettings::orientedSize(orientation(), bottom->getSourceImage()->size());
}

CropDescription ImageProcessor::getCropDescription() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return crop_;
}
void ImageProcessor::setCropDescription(const CropDescription& crop) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any crop that describes no crop is stored as CropDescriptionNone, so isNone checks and the
  // cache key see one form.
  crop_ = crop.isNone() ? CropDescriptionNone : crop;
}
void ImageProcessor::setCropRect(const RectRoi& rect) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Keeps the current rotation and replaces only the rectangle.
  crop_ = {crop_.rotation, rect.x, rect.y, rect.width, rect.height};
  if (crop_.isNone()) crop_ = CropDescriptionNone;
}
int ImageProcessor::orientation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return orientation_;
}
void ImageProcessor::setOrientation(int orientation) {
  // Values outside 1 to 8 are ignored and the current orientation stays.
  if (orientation < 1 || orientation > 8) return;
  std::lock_guard<std::mutex> lock(mutex_);
  orientation_ = orientation;
}

void ImageProcessor::setShowMaskLayer(BaseLayerPtr layer) {
  std::lock_guard<std::mutex> lock(mutex_);
  showMaskLayer_ = std::move(layer);
}
BaseLayerPtr ImageProcessor::showMaskLayer() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return showMaskLayer_;
}
void ImageProcessor::setShowHotPixels(bool show) {
  std::lock_guard<std::mutex> lock(mutex_);
  showHot_ = show;
}
bool ImageProcessor::showHotPixels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return showHot_;
}
void ImageProcessor::setShowColdPixels(bool show) {
  std::lock_guard<std::mutex> lock(mutex_);
  showCold_ = show;
}
bool ImageProcessor::showColdPixels() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return showCold_;
}
void ImageProcessor::setOverlayPixelsType(int type) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Any type outside 0 to 2 becomes 0. In drawOverlays, type 0 marks hot pixels red and cold ones
  // blue, type 1 marks them black and white, and type 2 marks them white and black.
  overlayType_ = type >= 0 && type <= 2 ? type : 0;
}
int ImageProcessor::overlayPixelsType() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return overlayType_;
}

namespace {

// Folds v into h in the hash_combine manner, so the result depends on the order of folding, and
// reordering the key's inputs changes every key.
uint64_t mixKey(uint64_t h, uint64_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }
// Hashes a double by its bit pattern, so values are compared exactly and 0.0 and -0.0 give
// different keys.
uint64_t hashBits(uint64_t h, double v) {
  uint64_t b;
  std::memcpy(&b, &v, 8);
  return mixKey(h, b);
}

ImageDataRGBfPtr fitted(const ImageDataRGBf& src, int side) {
  // Scales the longer side to at most side and never enlarges. For example, 6000 x 4000 with side
  // 512 gives s of about 0.0853 and an image of 512 x 341.
  double s = std::min(1.0, double(side) / std::max(src.width(), src.height()));
  return resize(src, std::max(1, int(std::lround(src.width() * s))), std::max(1, int(std::lround(src.height() * s))));
}

// The display overlays, drawn into a result in place.
void drawOverlays(ImageDataRGBf& result, const float* maskValues, bool hot, bool cold, int type) {
  const int w = result.width();
  detail::parallelRows(result.height(), 16, [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      float* px = result.floats() + size_t(y) * w * 3;
      for (int x = 0; x < w; ++x, px += 3) {
        if (maskValues) {
          // The mask tints a pixel toward red by half its value: a mask of 1 moves red halfway to
          // 1 and halves green and blue, while 0 leaves the pixel unchanged.
          float m = 0.5f * std::clamp(maskValues[size_t(y) * w + x], 0.f, 1.f);
          px[0] += (1 - px[0]) * m, px[1] -= px[1] * m, px[2] -= px[2] * m;
        }
        if (!hot && !cold) continue;
        // Hot means any channel at or above 1 and cold means any channel at or below 0, both
        // tested after the mask tint. A pixel that is both is marked hot.
        const bool isHot = hot && std::max({px[0], px[1], px[2]}) >= 1.f;
        const bool isCold = cold && std::min({px[0], px[1], px[2]}) <= 0.f;
        // Type 2 also paints every pixel that is neither hot nor cold mid grey, so only clipped
        // pixels stand out; types 0 and 1 leave such pixels alone.
        const float grey = type == 2 ? 0.5f : -1.f;
        float r[3];
        if (isHot) {
          if (type == 0)
            r[0] = 1, r[1] = 0, r[2] = 0;
          else
            r[0] = r[1] = r[2] = type == 1 ? 0.f : 1.f;
        } else if (isCold) {
          if (type == 0)
            r[0] = 0, r[1] = 0, r[2] = 1;
          else
            r[0] = r[1] = r[2] = type == 1 ? 1.f : 0.f;
        } else if (grey >= 0) {
          r[0] = r[1] = r[2] = grey;
        } else {
          continue;
        }
        px[0] = r[0], px[1] = r[1], px[2] = r[2];
      }
    }
  });
}

}  // namespace

bool ImageProcessor::startProcessing(const ImageProcessorSettings& settings) {
  detail::RenderRequest rq;
  BaseLayerPtr maskLayer;
  bool hot, cold;
  int overlayType;
  {
    // One snapshot of the layer list and settings is taken under the lock. The render then works
    // on that list without the lock, so adding or removing layers meanwhile does not affect it.
    std::lock_guard<std::mutex> lock(mutex_);
    rq.layers = layers_;
    rq.orientation = orientation_;
    rq.crop = settings.applyCrop ? crop_ : CropDescriptionNone;
    maskLayer = showMaskLayer_;
    hot = showHot_, cold = showCold_, overlayType = overlayType_;
  }
  rq.interrupted = settings.interrupted.get();
  // canvasSize takes the lock itself, so it must be called after the snapshot's lock is released.
  rq.canvas = canvasSize();
  if (rq.canvas.isEmpty()) return false;
  rq.frame = rq.crop.isNone() ? rq.canvas : rq.crop.size();
  const RectRoiF frame{0, 0, double(rq.frame.width), double(rq.frame.height)};
  // A zero region means the whole frame. Any other region is clipped to the frame, and one lying
  // wholly outside it fails.
  RectRoiF region = settings.region.isZero() ? frame : settings.region.intersection(frame);
  if (region.isEmpty()) return false;
  rq.region = region;
  double scale = 1;
  // A box of the region's own proportions but for a pixel (an export's size worked out from the photo's, with the
  // photo read reduced and its sides rounded up: 3000 x 2250 read at 6/8 is 2250 x 1688) is the size made: the
  // larger scale meets it on one side and passes it by less than a pixel on the other, where the smaller scale
  // would give up a pixel of the edge asked for. That larger scale is the photo's own: what it passes by is the
  // rounding's part row.
  bool boxMade = false;
  if (!settings.outputSize.isEmpty()) {
    const Size box = settings.outputSize;
    // For example, a region of 3000 x 2250 and a box of 2250 x 1688 give sw = 0.75 and sh of about
    // 0.750222. At the larger scale the width comes to about 2250.67, off by less than 1, and the
    // height to exactly 1688, so the box is taken as is.
    const double sw = box.width / region.width, sh = box.height / region.height, larger = std::max(sw, sh);
    // Otherwise the smaller scale fits the region inside the box with its proportions kept.
    scale = std::min(sw, sh);
    if (std::fabs(region.width * larger - box.width) < 1 && std::fabs(region.height * larger - box.height) < 1) {
      scale = larger;
      boxMade = true;
    }
  }
  // Low resolution caps the scale at kLowResScale and gives up the exact box, so the size is
  // worked out from the region again.
  if (settings.lowRes && kLowResScale < scale) {
    scale = kLowResScale;
    boxMade = false;
  }
  rq.scale = scale;
  // Sizes are rounded to the nearest pixel, with at least 1 on each side.
  rq.outputSize = boxMade ? settings.outputSize
                          : Size{std::max(1, int(std::lround(region.width * scale))),
                                 std::max(1, int(std::lround(region.height * scale)))};
  rq.lowRes = settings.lowRes;
  rq.quickPreview = settings.quickPreview;
  rq.exportMode = settings.exportMode;
  rq.consumeSource = settings.consumeSource;
  rq.pool = pool_.get();

  // The key of everything that decides the pixels.
  uint64_t key = 0;
  // Each layer adds its state hash and its address, so reordering layers or swapping in another
  // layer with equal state still changes the key.
  for (auto& layer : rq.layers) key = mixKey(mixKey(key, layer->stateHash()), reinterpret_cast<uintptr_t>(layer.get()));
  // The mask layer's address and the flags are hashed as doubles as well. A null mask layer
  // contributes 0 for its state.
  for (double v : {region.x, region.y, region.width, region.height, scale, double(rq.orientation),
                   double(rq.crop.rotation), double(rq.crop.x), double(rq.crop.y), double(rq.crop.width),
                   double(rq.crop.height), double(settings.lowRes), double(settings.quickPreview),
                   double(settings.exportMode), double(reinterpret_cast<uintptr_t>(maskLayer.get())),
                   maskLayer ? double(maskLayer->stateHash()) : 0.0, double(hot), double(cold), double(overlayType)})
    key = hashBits(key, v);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With useCache, an unchanged key and a result still held, the last result stands and nothing
    // is rendered.
    if (settings.useCache && hasLastKey_ && key == lastKey_ && lastResult_) return true;
  }

  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reset first, so a whole render or an early failure below never reports bands left over from
    // an earlier render.
    lastInBands_ = false;
  }
  // Bands pay where the picture is packed: a picture already whole in floats is rendered in its own
  // buffer (consumeSource) with less beside it than bands and a bitmap would need. The layers are
  // asked about once the render has planned them.
  auto bottom = rq.layers.empty() ? nullptr : std::dynamic_pointer_cast<ImageLayer>(rq.layers.front());
  std::vector<StageNeed> overlays;
  // Overlays draw over the whole result, so asking for any of them makes decideBands refuse bands.
  if (maskLayer || hot || cold) overlays.push_back(StageNeed::Overlay);
  if (settings.bands && decideBands(bandPicture(bottom.get()), overlays).bands) {
    // Bands of whole groups of four 16-row MCUs (what a JPEG writer takes as a strip): a band's
    // buffers, from the source rows to the file pixels, stay few and small enough to be found in the
    // cache by the next stage; twice as tall cost as much CPU at 24 MP and more at 96, with a fifth
    // more memory, and half as tall made the stages' margins a third of the rows.
    constexpr int kBandRows = 64;
    const auto done = detail::renderInBands(rq, kBandRows, settings.bands);
    // A band render leaves no result here, so the cache is emptied. Done reports success,
    // NotStreamable falls through to a whole render, and any other outcome returns false.
    if (done != detail::BandRender::NotStreamable) {
      std::lock_guard<std::mutex> lock(mutex_);
      lastResult_ = nullptr;
      lastThumbnail_ = nullptr;
      hasLastKey_ = false;
      lastInBands_ = done == detail::BandRender::Done;
      return lastInBands_;
    }
  }
  ImageDataRGBfPtr result = detail::render(rq);
  // A render made once is not followed by another of its size: the pool lets go of its buffers, the
  // result's among them, so the result has no other owner and its bitmap for the file can be written
  // into its own floats (a preview's export: no 8-bit copy in fresh memory beside them).
  if (settings.consumeSource) pool_->clear();
  // A failed or interrupted render returns false and leaves the previous cached result and key as
  // they were.
  if (!result || (rq.interrupted && rq.interrupted->load(std::memory_order_relaxed))) return false;

  if (maskLayer || hot || cold) {
    ImageDataFPtr maskValues;
    if (maskLayer)
      if (MaskImagePtr mask = maskLayer->getMask()) {
        // The mask preview is taken for the same region, output size and crop as the render. Its
        // values therefore line up one to one with the result's pixels, which drawOverlays reads
        // at y * width + x.
        ImageTransformSettings t;
        t.sourceRect = region;
        t.outputSize = rq.outputSize;
        t.cropDescription = rq.crop;
        maskValues = maskLayer->maskPreviewForTransform(t);
      }
    drawOverlays(*result, maskValues ? maskValues->data() : nullptr, hot, cold, overlayType);
  }

  // The lock is held until the return, so the result, its key and the key flag are published
  // together.
  std::lock_guard<std::mutex> lock(mutex_);
  lastResult_ = result;
  lastThumbnail_ = nullptr;  // made when first asked for
  lastKey_ = key;
  hasLastKey_ = true;
  return true;
}

ImageDataRGBfPtr ImageProcessor::getLastResult() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastResult_;
}

bool ImageProcessor::lastRenderWasInBands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastInBands_;
}

ImageDataRGBfPtr ImageProcessor::getLastResultThumbnail() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Made under the lock on first request and kept until the next render, a release or clearCache.
  if (!lastThumbnail_ && lastResult_) lastThumbnail_ = fitted(*lastResult_, kThumbnailSide);
  return lastThumbnail_;
}

ImagePtr ImageProcessor::getOriginalImage() const {
  auto bottom = bottomImageLayer();
  return bottom ? bottom->getSourceImage() : nullptr;
}

// Renders only the bottom picture, with none of the layers above it. The oriented canvas is fitted
// to full size or to kLowResScale, and here the size is truncated rather than rounded.
ImageDataRGBfPtr ImageProcessor::getOriginalImageWithRawDevelop(bool fullResolution, bool applyRawDevelop) const {
  auto bottom = bottomImageLayer();
  if (!bottom) return nullptr;
  Size canvas = canvasSize();
  double s = fullResolution ? 1.0 : kLowResScale;
  Size out{std::max(1, int(canvas.width * s)), std::max(1, int(canvas.height * s))};
  // Working on a copy means setting its transform leaves the stack's own layer as it was.
  ImageLayer layer(*bottom);
  ImageTransformSettings t;
  t.canvasSize = canvas;
  t.outputSize = out;
  t.orientation = orientation();
  layer.setTransformSettings(t);
  return applyRawDevelop ? layer.getWorkingImageWithRawDevelop() : layer.getWorkingImage();
}

ImageDataRGBfPtr ImageProcessor::getOriginalThumbnail() const {
  auto bottom = bottomImageLayer();
  if (!bottom) return nullptr;
  Size canvas = canvasSize();
  // The same fit as fitted: the longer side is at most kThumbnailSide and the picture is never
  // enlarged.
  double s = std::min(1.0, double(kThumbnailSide) / std::max(canvas.width, canvas.height));
  ImageLayer layer(*bottom);
  ImageTransformSettings t;
  t.canvasSize = canvas;
  t.outputSize = {std::max(1, int(std::lround(canvas.width * s))), std::max(1, int(std::lround(canvas.height * s)))};
  t.orientation = orientation();
  layer.setTransformSettings(t);
  return layer.getWorkingImage();
}

void ImageProcessor::releaseLastResult() {
  std::lock_guard<std::mutex> lock(mutex_);
  lastResult_ = nullptr;
  lastThumbnail_ = nullptr;
  hasLastKey_ = false;
}

// Unlike releaseLastResult, this also empties the pool's buffers.
void ImageProcessor::clearCache() {
  std::lock_guard<std::mutex> lock(mutex_);
  lastResult_ = nullptr;
  lastThumbnail_ = nullptr;
  hasLastKey_ = false;
  pool_->clear();
}

std::pair<std::shared_ptr<ImageProcessor>, std::shared_ptr<ImageProcessor>>
ImageProcessor::getImageLayerPreviewAndBackgroundProcessors(const BaseLayerPtr& layer) const {
  // Works on a snapshot from layers(), so no lock is held while layers are copied.
  std::vector<BaseLayerPtr> list = layers();
  auto it = std::find(list.begin(), list.end(), layer);
  // The preview holds the image layer and the following layers at deeper levels, its sublayers;
  // the background holds every layer before it. For example, with levels 0,0,1,2,0 and the layer
  // at index 1, end stops at 4, so the preview takes indices 1 to 3 with levels 0,1,2 and the
  // background takes index 0.
  if (it == list.end() || layer->kind() != kLayerKindImage) return {nullptr, nullptr};
  const size_t index = size_t(it - list.begin());
  const uint64_t level = layer->level();
  size_t end = index + 1;
  while (end < list.size() && list[end]->level() > level) ++end;

  auto make = [this](const std::vector<BaseLayerPtr>& from, uint64_t levelShift) {
    auto p = std::make_shared<ImageProcessor>();
    for (auto& l : from) {
      BaseLayerPtr c = l->copy();
      // Subtracting with a floor of zero keeps the unsigned level from wrapping below 0.
      c->setLevel(c->level() - std::min(c->level(), levelShift));
      // Writes p's members directly: p is new and not yet shared, so no lock is needed.
      p->layers_.push_back(c);
    }
    p->crop_ = getCropDescription();
    p->orientation_ = orientation();
    return p;
  };
  auto preview = make(std::vector<BaseLayerPtr>(list.begin() + index, list.begin() + end), level);
  auto background = make(std::vector<BaseLayerPtr>(list.begin(), list.begin() + index), 0);
  return {preview, background};
}

}  // namespace rova
