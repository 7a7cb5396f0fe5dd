// Creation, loading, the engine list and notifications of the processor; the render path is
// QVRovaProcessorRenderer, to which the render methods here forward.
#include "QVCore/ImageProcessing/Processor/QVRovaProcessor.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "QVCore/ImageProcessing/Layers/QVIPEffectsProvider.h"
#include "QVCore/ImageProcessing/Layers/QVIPLayerFactory.h"
#include "QVCore/ImageProcessing/RovaBridge/QVImageReader.h"
#include "QVCore/ImageProcessing/RovaBridge/QVRovaHelper.h"
#include "QVPlatform/Additions.h"
#include "QVPlatform/Localization.h"
#include "QVPlatform/Log.h"
#include "rova/codecs/Codecs.h"
#include "rova/reader/ImageReader.h"

// The renderer and the state store get a reference to this processor. Both are owned here and
// destroyed with it.
QVRovaProcessor::QVRovaProcessor()
    : renderer_(std::make_unique<QVRovaProcessorRenderer>(*this)),
      stateStore_(std::make_unique<QVRovaProcessorStateStore>(*this)) {}

QVRovaProcessor::~QVRovaProcessor() {
  // The layers may outlive the processor: they let go of the engine processor. Their own engine
  // work may still be queued, so this runs behind it on the queue (which outlives its owner).
  std::vector<LayerPtr> tree = layerStack_.layers();
  // The initial layer is added to the list when it is not in the stack, so it is detached too.
  if (initialLayer_ && std::find(tree.begin(), tree.end(), initialLayer_) == tree.end())
    tree.insert(tree.begin(), initialLayer_);
  qv::Block detach = [tree] {
    for (const auto& layer : tree) layer->reset();
  };
  // From any other thread the detach is queued, so it follows the engine work already waiting
  // there. On the processing queue itself it runs inline.
  if (imageProcessingQueue_ && qv::OperationQueue::currentQueue() != imageProcessingQueue_)
    imageProcessingQueue_->addOperationWithBlock(std::move(detach));
  else
    detach();
  terminateToken_.reset();
  syncTokens_.clear();
  renderer_.reset();  // cancels and interrupts the renders it still holds
}

namespace {

// Queues a load whose completion must be answered exactly once: `work` answers it on every path it
// takes; when the operation is cancelled before it starts (cancelProcessingQueue), `unanswered`
// answers it with nothing once the operation has finished, so a waiter is never stranded.
void addLoadOperation(const std::shared_ptr<qv::OperationQueue>& queue, qv::Block work, qv::Block unanswered) {
  // The flag is set only once the block really starts. The finish observer reads false only for an
  // operation cancelled before it began, and answers that waiter with nothing. A block that ran
  // answers the completion itself.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto op = qv::BlockOperation::make([ran, work = std::move(work)] {
    ran->store(true);
    work();
  });
  op->addFinishObserver([ran, unanswered = std::move(unanswered)] {
    if (!ran->load() && unanswered) unanswered();
  });
  queue->addOperation(op);
}

// The engine's update callback: holds the processor weakly; the main-thread half runs later.
std::function<void()> updateCallbackFor(std::weak_ptr<QVRovaProcessor> weak) {
  // The load state is refreshed at once, on whatever thread the engine calls from. update() is
  // deferred to the main thread, and only when updatesModelOnMainThread is true. The weak hold
  // lets an engine outlive the processor without calling into it.
  return [weak] {
    auto p = weak.lock();
    if (!p) return;
    p->updateLoadStateFromLayer(p->initialImageLayer());
    if (!p->updatesModelOnMainThread()) return;
    qv::MainExecutor::shared().async([weak] {
      if (auto processor = weak.lock()) processor->update();
    });
  };
}

}  // namespace

void QVRovaProcessor::setUp() {
  // Each processor starts with its own engine. A zero canvas size means "unknown", so canvasSize()
  // will read it from the engine.
  cppProcessor_ = std::make_shared<rova::ImageProcessor>();
  cppProcessor_->setUpdateCallback(updateCallbackFor(weakSelf()));
  canvasSize_ = CGSizeZero;
  localCacheDisabled_ = false;
  setNotify(true);
  auto weak = weakSelf();
  // On application termination the processing queue is cancelled, through a weak reference so the
  // observer does not keep the processor alive.
  terminateToken_ = qv::NotificationCenter::defaultCenter().addObserver(kQVApplicationWillTerminateNotification,
                                                                        nullptr, [weak](const qv::Notification&) {
                                                                          if (auto p = weak.lock())
                                                                            p->applicationWillTerminate();
                                                                        });
}

void QVRovaProcessor::applicationWillTerminate() { cancelProcessingQueue(); }

std::string QVRovaProcessor::description() const {
  char text[64];
  // The text holds the object's address. imageProcessingQueue uses it in the queue name "ipq_…",
  // so each processor's queue is named distinctly.
  std::snprintf(text, sizeof text, "<QVRovaProcessor: %p>", static_cast<const void*>(this));
  return text;
}

QVRovaProcessor::Ptr QVRovaProcessor::initWithURL(const std::string& path) {
  auto p = init();
  // The processor is returned even when no layer could be made; it then has no initial layer.
  if (auto layer = p->loadImageFromURL(path)) p->setInitialLayer(layer);
  return p;
}

QVRovaProcessor::Ptr QVRovaProcessor::initWithRovaProcessor(const rova::ImageProcessorPtr& engine) {
  auto p = init();
  p->adoptRovaProcessor(engine);
  return p;
}

QVRovaProcessor::Ptr QVRovaProcessor::initWithImageProcessor(QVRovaProcessor& other) {
  rova::ImageProcessorPtr copy;
  // The engine is copied on the other processor's queue, and the call waits for it. The copy is
  // taken between that queue's operations, and the by-reference capture stays valid.
  other.performOnImageProcessingQueue(
      [&] {
        if (auto engine = other.cppProcessor()) copy = std::make_shared<rova::ImageProcessor>(*engine);
      },
      true);
  auto p = init();
  if (!copy) return p;
  // The engine's copy has no update callback; this processor listens to its own copy.
  copy->setUpdateCallback(updateCallbackFor(p->weakSelf()));
  p->adoptRovaProcessor(copy);
  auto otherLayers = other.layers();
  auto active = other.activeLayer();
  // The active layer is matched by position. If the other processor's active layer is at index 2,
  // this processor's layer at index 2 becomes active, when it has at least three. It is set
  // directly on the stack, with no history or notification.
  auto it = std::find(otherLayers.begin(), otherLayers.end(), active);
  auto mine = p->layers();
  if (it != otherLayers.end() && size_t(it - otherLayers.begin()) < mine.size()) {
    std::lock_guard<std::recursive_mutex> lock(p->mutex_);
    p->layerStack_.setActive(mine[size_t(it - otherLayers.begin())]);
  }
  return p;
}

void QVRovaProcessor::adoptRovaProcessor(const rova::ImageProcessorPtr& engine) {
  if (!engine) return;
  cppProcessor_ = engine;
  std::vector<rova::BaseLayerPtr> topLevel;
  rova::CropDescription crop = rova::CropDescriptionNone;
  rova::Size canvas;
  // Top-level engine layers, crop and canvas are read on the queue, and the call waits for them.
  // The [&] capture is valid only because of that wait.
  performOnImageProcessingQueue(
      [&] {
        for (const auto& layer : engine->layers())
          if (layer->level() == 0) topLevel.push_back(layer);
        crop = engine->getCropDescription();
        canvas = engine->canvasSize();
      },
      true);
  // An engine crop becomes a crop description built from the engine's canvas size, crop rectangle
  // and rotation.
  if (!crop.isNone()) {
    auto description = std::make_shared<QVTCropDescription>();
    CGSize canvasSize = CGSizeMake(canvas.width, canvas.height);
    description->setImageSize(canvasSize);
    description->setCropRect(rova::cgRectFromRectROI(crop.rect(), canvasSize));
    description->setRotation(crop.rotation);
    setCropDescriptionField(description);
  }
  for (size_t i = 0; i < topLevel.size(); ++i) {
    auto layer = QVIPLayerFactory::layerWithCppLayer(topLevel[i], weakAs<QVParentLayerProtocol>(), engine);
    if (!layer) continue;
    auto image = std::dynamic_pointer_cast<QVIPImageLayer>(layer);
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only the first top-level layer can become the initial layer, and only if it is an image
    // layer. It joins the stack only when useInitialLayerAsFirst is true. loadedImageState_ stores
    // its load state plus one, matching updateLoadStateFromLayer.
    if (i == 0 && image) {
      initialLayer_ = image;
      loadedImageState_ = uint64_t(image->loadState()) + 1;
      if (useInitialLayerAsFirst()) layerStack_.append(image);
    } else {
      layerStack_.append(layer);
    }
  }
  auto list = layers();
  // The topmost layer becomes active, with the state-change notification skipped.
  if (!list.empty()) setActiveLayer(list.back(), true);
}

// ---- Initial layer ----

QVRovaProcessor::LayerPtr QVRovaProcessor::initialLayer() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return initialLayer_;
}

QVRovaProcessor::ImageLayerPtr QVRovaProcessor::initialImageLayer() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return initialLayer_;
}

QVRovaProcessor::ImageLayerPtr QVRovaProcessor::loadingLayer() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return loadingLayer_;
}

std::string QVRovaProcessor::initialLayerDefaultName() const {
  return qv::QVSLocalization::localizedStringForKey("Original Image");
}

// Loads install their layer from the processing queue while the main thread reads the model: the
// layer is attached completely before it is published under the lock, so whoever sees it as the
// initial layer sees it with this processor as parent, its engine processor and its sublayers.
// That includes its develop layer: the engine's update after a load makes the main thread ask the
// published layer for it, and a develop layer inserted there would change the sublayer list while
// the load (still on the processing queue) walks it to validate the engine's list.
void QVRovaProcessor::setInitialLayer(const ImageLayerPtr& layer) {
  if (layer) {
    // Re-installing the current layer returns before it is touched. The check at 800 repeats this
    // under the lock, since another thread may install a layer in between.
    if (layer == initialImageLayer()) return;
    layer->developLayer();
    layer->setProcessor(cppProcessor_);
    layer->setLevel(0);
    // Sublayers made before the layer had a processor get it now; without a parent yet this
    // records no history step and reports nothing.
    if (!layer->subLayers().empty()) layer->QVIPLayer::setLayers(layer->subLayers());
    layer->setParent(weakAs<QVParentLayerProtocol>());
  }
  ImageLayerPtr old;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (layer == initialLayer_) return;
    old = initialLayer_;
    initialLayer_ = layer;
    if (old) layerStack_.removeAll(old);
    if (layer && useInitialLayerAsFirst()) layerStack_.insert(layer, 0);
    // The cached canvas size is cleared and the generation raised. canvasSize() then reads the new
    // picture's size, and discards a read that began before this change.
    canvasSize_ = CGSizeZero;
    ++canvasGeneration_;
    updateLoadStateFromLayer(layer);
  }
  if (old) {
    // The replaced layer stops reporting here. The main thread may still be reading it, so it is
    // detached there, unless it came back into this processor meanwhile.
    auto weak = weakSelf();
    qv::dispatchOnMainThread([weak, old] {
      auto p = weak.lock();
      if (!p || old->parent().get() != static_cast<QVParentLayerProtocol*>(p.get())) return;
      auto list = p->layers();
      if (p->initialLayer() != old && std::find(list.begin(), list.end(), old) == list.end()) old->setParent({});
    });
  }
  // The engine's layer list is rebuilt from the new model, after the lock is released.
  doRovaLayersValidation();
  postOnMainThread(kQVImageProcessorIninitialLayerUpdated);
}

void QVRovaProcessor::updateLoadStateFromLayer(const ImageLayerPtr& layer) {
  int state = layer ? layer->loadState() : -1;
  // Load states 0 to 3 map to 1 to 4, so state 2 stores 3. No layer (-1) or any other state stores
  // 0.
  loadedImageState_ = (state >= 0 && state <= 3) ? uint64_t(state) + 1 : 0;
}

bool QVRovaProcessor::configureInitialLayer(const ImageLayerPtr& layer, const std::vector<std::string>& paths,
                                            bool fastRawPreview) {
  // Only the first path is read. An empty list or a missing layer gives false without touching the
  // layer.
  if (!layer || paths.empty()) return false;
  return layer->configureWithImageAtURL(paths.front(), fastRawPreview);
}

// ---- Loading ----

QVRovaProcessor::ImageLayerPtr QVRovaProcessor::loadImageFromURL(const std::string& path) {
  // Only makes and names the layer. The caller installs it, as initWithURL does with
  // setInitialLayer. The previews of the earlier picture are dropped.
  auto layer = std::dynamic_pointer_cast<QVIPImageLayer>(QVIPLayerFactory::layerWithUrl(path));
  if (!layer) return nullptr;
  layer->setName(initialLayerDefaultName());
  layerStack_.setActive(layer);
  dropOriginalPreviews();
  return layer;
}

void QVRovaProcessor::loadImageFromURLs(const std::vector<std::string>& paths, Completion completion) {
  loadImageFromURLs(paths, QVImageReader::isFastRawPreview(), std::move(completion));
}

void QVRovaProcessor::loadImageFromURLs(const std::vector<std::string>& paths, bool useFastRaw, Completion completion) {
  // Falls back to a plain image layer when the factory gives nothing, or something that is not an
  // image layer.
  auto layer = std::dynamic_pointer_cast<QVIPImageLayer>(QVIPLayerFactory::imageLayer());
  if (!layer) layer = QVIPImageLayer::make();
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Recorded so cancelProcessingQueue can mark this layer's read as cancelled while it runs.
    loadingLayer_ = layer;
  }
  auto weak = weakSelf();
  // Delivered on the main thread, with nothing when the load was cancelled or the processor is gone.
  auto nothing = [completion] {
    qv::MainExecutor::shared().async([completion] {
      if (completion) completion(nullptr, nullptr, nullptr, CGSizeZero, CGRectZero);
    });
  };
  addLoadOperation(
      imageProcessingQueue(),
      [weak, layer, paths, useFastRaw, completion, nothing] {
        auto p = weak.lock();
        if (!p) return nothing();
        // The file is read on the processing queue. The layer is installed on the main thread in
        // the block below.
        bool ok = p->configureInitialLayer(layer, paths, useFastRaw);
        qv::MainExecutor::shared().async([weak, layer, ok, completion] {
          auto processor = weak.lock();
          if (!processor) {
            if (completion) completion(nullptr, nullptr, nullptr, CGSizeZero, CGRectZero);
            return;
          }
          QVIPImagePtr preview, thumbnail;
          if (ok) {
            layer->setName(processor->initialLayerDefaultName());
            processor->installLoadedLayer(layer);
            preview = processor->originalLowResImage();
            thumbnail = processor->getOriginalThumbnail();
          }
          // A cancelled read marks the processor invalid, whether or not configuring reported
          // success.
          if (layer->readImageCanceled()) processor->invalid_ = true;
          {
            std::lock_guard<std::recursive_mutex> lock(processor->mutex_);
            // The field is cleared only if it still holds this load's layer. A newer load started
            // meanwhile keeps its own.
            if (processor->loadingLayer_ == layer) processor->loadingLayer_.reset();
          }
          if (completion) completion(preview, thumbnail, nullptr, CGSizeZero, CGRectZero);
        });
      },
      nothing);
}

void QVRovaProcessor::installLoadedLayer(const ImageLayerPtr& layer) {
  dropOriginalPreviews();
  setInitialLayer(layer);
  LayerPtr active = layer;
  // When the picture is not part of the stack, a new adjustment layer named "Adjustment Layer 1"
  // is appended. It becomes active instead of the picture.
  if (!useInitialLayerAsFirst()) {
    // A fresh adjustment layer above the picture is where the user starts working.
    active = QVIPLayerFactory::layer();
    active->setName(qv::QVSLocalization::localizedStringForKey("Adjustment Layer") + " 1");
    addLayer(active);
  }
  setActiveLayer(active, true);
  postOnMainThread(kQVImageProcessorImageDidLoad);
}

void QVRovaProcessor::loadImageAtURL(const std::string& path, CGSize fitSize,
                                     std::function<void(QVIPImagePtr)> completion) {
  auto weak = weakSelf();
  auto nothing = [completion] {
    if (completion) completion(nullptr);
  };
  // Unlike loadImageFromURLs, everything here, installing the layer included, runs on the
  // processing queue. The completion is called from there, not on the main thread.
  addLoadOperation(
      imageProcessingQueue(),
      [weak, path, fitSize, completion, nothing] {
        auto p = weak.lock();
        if (!p) return nothing();
        auto layer = std::dynamic_pointer_cast<QVIPImageLayer>(QVIPLayerFactory::imageLayer());
        if (!layer) layer = QVIPImageLayer::make();
        {
          std::lock_guard<std::recursive_mutex> lock(p->mutex_);
          p->loadingLayer_ = layer;
        }
        QVIPImagePtr fitted;
        if (p->isReducedReadForFitSize()) layer->setReadFitSize(fitSize);
        std::string reason;
        bool configured = false;
        {
          // One read of the file serves the header questions and the pixels (later opens of the
          // unchanged file share these bytes); an export keeps what its writer reads of them, the
          // header and metadata (not a JPEG's picture data beside the render).
          rova::codecs::Bytes source;
          source.open(path, nullptr);
          // A picture rendered once for a file at its own size, with no original to hand back,
          // renders in bands from its packed samples, its floats never whole, so the export's
          // memory does not grow with the photo.
          layer->setReadPacked(
              p->isExportMode() && p->isSingleRender() && !p->isLoadFittingImage() &&
              rova::ImageReader::exportsInBands(
                  source.data(), source.size(), rova::codecs::lowerExtension(path),
                  {int(std::clamp(fitSize.width, 0.0, 1e9)), int(std::clamp(fitSize.height, 0.0, 1e9))}));
          bool fastRaw = QVImageReader::isFastRawPreview();
          // Fast raw preview stays on for a raw file only when a half-size decode still covers the
          // fit size.
          if (fastRaw && rova::ImageReader::instance().isRawImageFile(path)) {
            const rova::Size s = rova::ImageReader::instance().getImageSize(path);
            fastRaw = halfSizeCovers(CGSizeMake(s.width, s.height), fitSize);
          }
          configured = layer->configureWithImageAtURL(path, fastRaw, &reason);
          std::lock_guard<std::recursive_mutex> lock(p->mutex_);
          // The reason is kept only on failure. A successful load clears any earlier error.
          p->lastLoadError_ = configured ? std::string() : reason;
          // The source's metadata is held only in export mode, and only after a successful
          // configure.
          p->heldSource_ = configured && p->isExportMode() ? source.holdMetadata() : nullptr;
        }
        if (configured) {
          layer->setName(p->initialLayerDefaultName());
          p->dropOriginalPreviews();
          p->setInitialLayer(layer);
          // The returned image fits fitSize when loading a fitting image, and the full canvas
          // otherwise.
          fitted = p->imageFittingSize(p->isLoadFittingImage() ? fitSize : p->canvasSize());
        }
        if (layer->readImageCanceled()) p->invalid_ = true;
        {
          std::lock_guard<std::recursive_mutex> lock(p->mutex_);
          if (p->loadingLayer_ == layer) p->loadingLayer_.reset();
        }
        if (completion) completion(fitted);
      },
      nothing);
}

void QVRovaProcessor::dropOriginalPreviews() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  originalLowResImage_.reset();
  originalCroppedLowResImage_.reset();
}

rova::ImageDataRGBfPtr QVRovaProcessor::originalImageForPreview() {
  rova::ImageDataRGBfPtr data;
  auto engine = cppProcessor_;
  bool develop = !QVImageReader::isApplyRawDevelop();
  // The second argument is the inverse of the reader's apply-raw-develop setting. The read waits
  // on the processing queue.
  performOnImageProcessingQueue([&] { data = engine->getOriginalImageWithRawDevelop(false, develop); }, true);
  return data;
}

// Built lazily. The lock is not held during the queue wait, so two callers may both build the
// image; the later store replaces the earlier.
QVIPImagePtr QVRovaProcessor::originalLowResImage() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (originalLowResImage_) return originalLowResImage_;
  }
  auto data = originalImageForPreview();
  if (!data) return nullptr;
  auto image = QVIPImage::initWithImageData(data, true);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  originalLowResImage_ = image;
  return image;
}

QVIPImagePtr QVRovaProcessor::originalCroppedLowResImage() {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (originalCroppedLowResImage_) return originalCroppedLowResImage_;
  }
  auto image = originalLowResImage();
  if (!image) return nullptr;
  auto crop = cropDescription();
  // Without a crop, or with an identity crop, the cropped preview is the same image object as the
  // uncropped one.
  if (crop && !crop->isIdentity()) image = image->imageWithCropRect(lowResRect(), crop->rotation());
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  originalCroppedLowResImage_ = image;
  return image;
}

std::string QVRovaProcessor::lastLoadError() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return lastLoadError_;
}

bool QVRovaProcessor::halfSizeCovers(CGSize picture, CGSize fitSize) {
  // Example: a 6000×4000 picture with a 2000×2000 fit needs about 2000×1333. The half-size decode
  // gives 3000×2000, which covers it. A 4000×4000 fit needs 4000 wide, so fast raw is refused.
  if (picture.width <= 0 || picture.height <= 0 || fitSize.width <= 0 || fitSize.height <= 0) return false;
  const rova::Size need = QVRovaHelper::pixelSize(fittingSize(picture, fitSize));
  // Half-size decodes round up.
  return std::ceil(picture.width / 2) >= need.width && std::ceil(picture.height / 2) >= need.height;
}

// Scales down into the box, keeping the aspect ratio, and never scales up. 4000×3000 into
// 1000×1000 gives ratios 4 and 3, hence 1000×750. 800×600 has a largest ratio of 0.8 and comes
// back unchanged. Any non-positive side returns the canvas.
CGSize QVRovaProcessor::fittingSize(CGSize canvas, CGSize box) {
  if (canvas.width <= 0 || canvas.height <= 0 || box.width <= 0 || box.height <= 0) return canvas;
  double rw = canvas.width / box.width, rh = canvas.height / box.height;
  if (std::max(rw, rh) < 1) return canvas;
  if (rw > rh) return CGSizeMake(box.width, canvas.height / rw);
  return CGSizeMake(canvas.width / rh, box.height);
}

QVIPImagePtr QVRovaProcessor::imageFittingSize(CGSize size) {
  CGSize canvas = canvasSize();
  CGSize fitted = fittingSize(canvas, size);
  rova::ImageDataRGBfPtr data;
  bool sizeOnly = false;
  auto engine = cppProcessor_;
  performOnImageProcessingQueue(
      [&] {
        auto image = engine->getOriginalImage();
        if (!image) return;
        // At full size, a picture read packed for banded export yields an image carrying only its
        // size. Any other case decodes floats, resized when the fit differs.
        if (fitted == canvas && image->source() && image->source()->packed()) {
          // Packed for a render in bands: the caller learns the size, no floats are made.
          sizeOnly = true;
          return;
        }
        if (fitted == canvas)
          data = image->imageData();
        else
          data = image->imageData(QVRovaHelper::pixelSize(fitted));
      },
      true);
  if (sizeOnly) return QVIPImage::initWithSize(canvas);
  return data ? QVIPImage::initWithImageData(data, true) : nullptr;
}

// ---- Geometry and engine access ----

CGSize QVRovaProcessor::canvasSize() {
  // A 0×0 cache means "unknown". The generation taken here tells whether setInitialLayer ran
  // during the read.
  uint64_t generation;
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (canvasSize_.width != 0 || canvasSize_.height != 0) return canvasSize_;
    generation = canvasGeneration_;
  }
  rova::Size size;
  auto engine = cppProcessor_;
  performOnImageProcessingQueue([&] { size = engine->canvasSize(); }, true);
  CGSize read = CGSizeMake(size.width, size.height);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // A new picture installed meanwhile: the size read may be the old one's, so it is not kept.
  if (generation == canvasGeneration_) canvasSize_ = read;
  return read;
}

CGSize QVRovaProcessor::imageSize() {
  auto crop = cropDescription();
  // The crop rectangle's size when a real crop exists, the canvas otherwise.
  if (crop && !crop->isIdentity()) return crop->cropRect().size;
  return canvasSize();
}

CGSize QVRovaProcessor::pictureSize() const {
  const auto layer = initialImageLayer();
  return layer ? layer->pictureSize() : CGSizeZero;
}

std::shared_ptr<QVTCropDescription> QVRovaProcessor::cropDescription() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return cropDescription_;
}

void QVRovaProcessor::setCropDescriptionField(std::shared_ptr<QVTCropDescription> crop) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  cropDescription_ = std::move(crop);
}

rova::ImagePtr QVRovaProcessor::originalImage() {
  rova::ImagePtr image;
  auto engine = cppProcessor_;
  // The engine is queried on its queue and the call waits, so the read falls between renders. The
  // accessors below follow the same pattern.
  performOnImageProcessingQueue([&] { image = engine->getOriginalImage(); }, true);
  return image;
}

rova::ImageDataRGBfPtr QVRovaProcessor::lastResult() {
  rova::ImageDataRGBfPtr data;
  auto engine = cppProcessor_;
  performOnImageProcessingQueue([&] { data = engine->getLastResult(); }, true);
  return data;
}

rova::ImageDataRGBfPtr QVRovaProcessor::lastResultThumbnail() {
  rova::ImageDataRGBfPtr data;
  auto engine = cppProcessor_;
  performOnImageProcessingQueue([&] { data = engine->getLastResultThumbnail(); }, true);
  return data;
}

uint64_t QVRovaProcessor::imageWidth() {
  // Zero when no render has produced a result yet.
  auto data = lastResult();
  return data ? uint64_t(data->width()) : 0;
}

uint64_t QVRovaProcessor::imageHeight() {
  auto data = lastResult();
  return data ? uint64_t(data->height()) : 0;
}

QVIPImagePtr QVRovaProcessor::getOriginalThumbnail() {
  rova::ImageDataRGBfPtr data;
  auto engine = cppProcessor_;
  performOnImageProcessingQueue([&] { data = engine->getOriginalThumbnail(); }, true);
  return data ? QVIPImage::initWithImageData(data) : nullptr;
}

std::shared_ptr<QVExifInfo> QVRovaProcessor::exifInfo() const {
  auto layer = initialImageLayer();
  return layer ? layer->exifInfo() : nullptr;
}

QVIPEffectsProvider& QVRovaProcessor::effectsProvider() const { return QVIPEffectsProvider::sharedEffectsProvider(); }

// ---- Queue ----

std::shared_ptr<qv::OperationQueue> QVRovaProcessor::imageProcessingQueue() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  // Made on first use under the lock and named from description().
  if (!imageProcessingQueue_) imageProcessingQueue_ = qv::OperationQueue::make("ipq_" + description(), 1);
  return imageProcessingQueue_;
}

void QVRovaProcessor::performOnImageProcessingQueue(qv::Block block, bool sync) {
  auto queue = imageProcessingQueue();
  // A synchronous call made from the queue itself runs the block inline, instead of queuing it
  // behind the operation that is waiting for it.
  if (sync && qv::OperationQueue::currentQueue() == queue) return block();
  auto op = queue->addOperationWithBlock(std::move(block));
  if (sync) op->waitUntilFinished();
}

void QVRovaProcessor::setSuspendProcessing(bool suspend) { imageProcessingQueue()->setSuspended(suspend); }

// ---- Layer stack ----

std::vector<QVRovaProcessor::LayerPtr> QVRovaProcessor::layers() const { return layerStack_.layers(); }

void QVRovaProcessor::addLayer(const LayerPtr& layer) { addLayer(layer, layers().size()); }

void QVRovaProcessor::addLayer(const LayerPtr& layer, uint64_t index) {
  if (!layer) return;
  // An index equal to the count appends. Larger indexes are ignored without any notice.
  if (index > layerStack_.count()) return;
  // Processor, parent and level are set before the insert, and the crop after it. Sublayers are
  // set again so they pick up this processor. Then the engine list is revalidated.
  layer->setProcessor(cppProcessor_);
  layer->setParent(weakAs<QVParentLayerProtocol>());
  layer->setLevel(0);
  layerStack_.insert(layer, size_t(index));
  layer->setCropDescription(cropDescription());
  if (!layer->subLayers().empty()) layer->setLayers(layer->subLayers());
  doRovaLayersValidation();
  // Notifications go out only while notify_ is set. Callers that turn it off post their own
  // afterwards.
  if (notify_) {
    setNeedsDisplayWithInfo(qv::Dictionary{{kQVChangeTypeStateInfoKey, kQVImageProcessorLayersListDidChange}});
    postOnMainThread(kQVImageProcessorLayersListDidChange, {{kQVImageProcessorAddedLayersIndexes, qv::Value(index)}});
  }
}

QVRovaProcessor::LayerPtr QVRovaProcessor::activeLayer() const { return layerStack_.active(); }

QVRovaProcessor::LayerPtr QVRovaProcessor::editedLayer() const { return layerStack_.edited(); }

void QVRovaProcessor::setEditedLayerField(LayerPtr layer) { layerStack_.setEdited(std::move(layer)); }

void QVRovaProcessor::setActiveLayer(const LayerPtr& layer, bool skipStateDidChangeNotification) {
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A null layer, the current active layer, or one outside the stack changes nothing, and
    // registers no history.
    if (!layer || layer == layerStack_.active()) return;
    if (!layerStack_.contains(layer)) return;
  }
  if (auto history = historyManager()) history->registerHistoryWithActionName(layer->name() + ": Activated");
  layerStack_.setActive(layer);
  // Mask drawing goes on on the new active layer when it can be edited; else it ends.
  if (editedLayer()) setEditedLayer(canEditLayer(layer) ? layer : nullptr);
  validateActiveLayer(skipStateDidChangeNotification);
  setNeedsDisplayWithInfo(qv::Dictionary{{kQVChangeTypeStateInfoKey, kQVImageProcessorActiveLayerDidChange}});
  postOnMainThread(kQVImageProcessorActiveLayerDidChange);
}

void QVRovaProcessor::validateActiveLayer(bool skip) {
  auto list = layers();
  auto active = activeLayer();
  // Layers at or below the active index are marked active and those above inactive. With four
  // layers and the active one at 1, layers 0 and 1 are on. Without an active layer in the list,
  // SIZE_MAX marks all of them active.
  size_t a = size_t(std::find(list.begin(), list.end(), active) - list.begin());
  if (a == list.size()) a = SIZE_MAX;
  for (size_t i = 0; i < list.size(); ++i) list[i]->setActive(a >= i, skip);
}

void QVRovaProcessor::moveLayer(const LayerPtr& layerRef, int64_t index) {
  LayerPtr layer = layerRef;  // the caller's reference may be an element of the list that moves
  {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // A negative index, or a move the stack refuses, returns before any history step is
    // registered.
    if (index < 0 || !layerStack_.canMove(layer, size_t(index))) return;
  }
  if (auto history = historyManager())
    history->registerHistoryWithActionNameAdditionalInfo(layer->name() + ": Moved To Position",
                                                         qv::Value(std::to_string(index + 1)));
  if (!layerStack_.move(layer, size_t(index))) return;
  // Moving only the layer's own engine layer would leave its engine sublayers behind: the list is
  // brought back to the walk of the model, which keeps the unchanged part below the move.
  doRovaLayersValidation();
  validateActiveLayer(false);
  postOnMainThread(kQVImageProcessorLayersArrangementDidChange);
  setNeedsDisplay();
}

void QVRovaProcessor::doRovaLayersValidation() {
  auto initial = initialLayer();
  if (!initial) return;
  auto list = layers();
  std::vector<LayerPtr> expected;
  // The expected engine list starts with the initial layer's sublayers when that layer is not in
  // the stack. Then come each stack layer's sublayers in stack order.
  if (std::find(list.begin(), list.end(), initial) == list.end()) expected = initial->rovaWaySublayers();
  for (const auto& layer : list) {
    auto part = layer->rovaWaySublayers();
    expected.insert(expected.end(), part.begin(), part.end());
  }
  std::vector<rova::BaseLayerPtr> wanted;
  for (const auto& layer : expected) wanted.push_back(layer->cppLayer());
  auto weak = weakSelf();
  qv::Block work = [weak, wanted] {
    auto p = weak.lock();
    if (!p || !p->cppProcessor_) return;
    auto engine = p->cppProcessor_;
    // The common prefix is kept and everything after it is rebuilt. Engine [a,b,c] against wanted
    // [a,b,d,e] keeps a and b, removes c, and appends d and e. When both lists match, nothing
    // changes.
    size_t i = 0, n = engine->getLayersCount();
    while (i < n && i < wanted.size() && engine->layerAtIndex(i) == wanted[i]) ++i;
    if (i < n || n < wanted.size()) {
      while (engine->getLayersCount() > i) engine->removeLayer(engine->layerAtIndex(i));
      for (size_t k = i; k < wanted.size(); ++k) {
        // A missing engine layer stops the appends, leaving the list short, and schedules another
        // pass.
        if (!wanted[k]) {
          QVLogError("ROVA LAYERS VALIDATION FAILED");
          p->scheduleRovaLayersValidation();
          break;
        }
        engine->addLayer(wanted[k], rova::ImageProcessor::kAppend);
      }
    }
  };
  // Loads on the processing queue install their layer there: the list must be right at once.
  auto queue = imageProcessingQueue();
  // On the processing queue the rebuild runs inline. Elsewhere it is queued behind the queue's
  // pending work.
  if (qv::OperationQueue::currentQueue() == queue)
    work();
  else
    queue->addOperationWithBlock(std::move(work));
}

void QVRovaProcessor::scheduleRovaLayersValidation() {
  // Debounced: each call takes a new number, and only the latest one still runs its pass when its
  // 0.2-second timer fires. If calls 4 and 5 come close together, timer 4 sees 5 and does nothing.
  const uint64_t number = ++scheduledValidation_;
  auto weak = weakSelf();
  qv::MainExecutor::shared().asyncAfter(double(0.2f), [weak, number] {
    auto p = weak.lock();
    if (p && p->scheduledValidation_.load() == number) p->doRovaLayersValidation();
  });
}

// ---- Notifications and counters ----

void QVRovaProcessor::setNotify(bool notify) {
  notify_ = notify;
  // The flag and the queue's permission change together, so queued notifications follow the same
  // switch.
  notificationQueue()->setAllowsSendingNotifications(notify);
}

std::shared_ptr<QVNotificationQueue> QVRovaProcessor::notificationQueue() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!notificationQueue_)
    notificationQueue_ =
        QVNotificationQueue::make(kQVImageProcessorStateDidChange, std::weak_ptr<void>(sharedAs<QVModelObject>()));
  return notificationQueue_;
}

void QVRovaProcessor::setNeedsDisplayWithInfo(const QVNotificationQueue::Info& info) {
  notificationQueue()->queueNotificationWithInfo(info);
}

void QVRovaProcessor::forcePostStateNotifications() {
  auto queue = notificationQueue();
  // Both of these act on the notification queue only on the main thread.
  qv::dispatchOnMainThread([queue] { queue->forcePostDefferedNotifications(); });
}

void QVRovaProcessor::setPostStateNotificationsSuspended(bool suspended) {
  auto queue = notificationQueue();
  qv::dispatchOnMainThread([queue, suspended] { queue->setSuspended(suspended); });
}

// The counter changes on the processing queue and on the main thread; each change and the
// processing flag it implies are one step under the lock, and only a change of the flag posts.
void QVRovaProcessor::increaseProcessingCounter() {
  bool started;
  {
    std::lock_guard<std::mutex> lock(processingMutex_);
    ++processingCounter_;
    // Only the 0→1 change posts the start notification. Going 1→2 posts nothing.
    started = !processing_.exchange(true);
  }
  if (started) postOnMainThread(kQVImageProcessorDidStartProcessingNotification);
}

void QVRovaProcessor::decreaseProcessingCounter() {
  bool ended;
  {
    std::lock_guard<std::mutex> lock(processingMutex_);
    // A decrease at zero is ignored, so an extra call cannot wrap the counter. Only the 1→0 change
    // posts the end notification.
    if (processingCounter_ == 0) return;
    ended = --processingCounter_ == 0 && processing_.exchange(false);
  }
  if (ended) postOnMainThread(kQVImageProcessorDidEndProcessingNotification);
}

void QVRovaProcessor::update() {
  // The render caches and original previews are dropped before the initial layer updates, so the
  // next render and preview read the new state.
  clearCaches();
  dropOriginalPreviews();
  if (auto layer = initialImageLayer()) layer->update();
  postOnMainThread(kQVImageProcessorDidUpdate);
  setNeedsDisplay();
}

namespace {

// Change kinds and keys that layers and masks report.
constexpr const char* kLayerStateChangeType = "QVLayerDidChangeStateNotification";
constexpr const char* kLayerStateNeedProgressKey = "QVLayerDidChangeStateNeedProgress";
constexpr const char* kMaskSettingsChangeKey = "kQVLayerMaskSettingsDidChange";

}  // namespace

void QVRovaProcessor::childWillChangeState(const std::shared_ptr<QVModelObject>&, const QVChangeInfo& info) {
  // Only layer-state changes that ask for progress, while history is being applied, matter here.
  // The exchange lets only the first of them post, until the flag is set back to false.
  if (info.changeType() != kLayerStateChangeType || !info[kLayerStateNeedProgressKey].asBool()) return;
  auto history = historyManager();
  if (!history || !history->applyingHistoryLevel()) return;
  if (needProgressForChangingState_.exchange(true)) return;
  qv::NotificationCenter::defaultCenter().post(kQVImageProcessorHardStateStartChangeNotification,
                                               sharedAs<QVModelObject>());
}

void QVRovaProcessor::childDidChangeState(const std::shared_ptr<QVModelObject>& child, const QVChangeInfo& info) {
  const std::string type = info.changeType();
  if (type == kQVLayerDidChangeSublayersNotification) {
    // A layer that leaves the tree while its mask is being drawn is no longer edited.
    if (auto edited = editedLayer()) {
      auto editedObject = std::static_pointer_cast<QVModelObject>(edited);
      // The edited layer counts as removed when it is the single modified layer or appears in the
      // modified-layers list. Mask drawing then ends.
      bool removed = info.object(kQVModifyedLayer) == editedObject;
      if (auto it = info.objects.find(kQVModifyedLayers); it != info.objects.end())
        removed = removed || std::find(it->second.begin(), it->second.end(), editedObject) != it->second.end();
      if (removed) setEditedLayer(nullptr);
    }
  } else if (type == kQVImageLayerPositionDidChange) {
    // A sublayer moved inside a top-level layer; the initial layer has no index in the stack.
    qv::Dictionary userInfo;
    auto list = layers();
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const LayerPtr& l) { return std::static_pointer_cast<QVModelObject>(l) == child; });
    // An index is added only for a top-level stack layer. A change inside the initial layer, when
    // it is not in the stack, posts with empty info.
    if (child && it != list.end()) userInfo[kQVSublayersIndexes] = qv::Array{qv::Value(uint64_t(it - list.begin()))};
    postOnMainThread(kQVImageProcessorFiltersArrangementDidChange, std::move(userInfo));
  }
  // Any change to mask settings empties the previews cache, whatever the change type.
  if (info.contains(kMaskSettingsChangeKey)) previewsCache()->removeAllObjects();
  if (type == kQVLayerDidChangeSublayersNotification) doRovaLayersValidation();
  if (!notify()) return;
  // In async mode the change is queued. Otherwise it is posted at once.
  if (isNotifyAsync())
    setNeedsDisplayWithInfo(info.values);
  else
    notificationQueue()->forcePostNotificationWithInfo(info.values);
}

// ---- Rendering, caches and cancellation (the renderer's) ----

std::string QVRovaProcessor::renderSettingsText(const QVIPProcessParams& params) const {
  // Rendering, caches and cancellation all forward to renderer_, which lives exactly as long as
  // this processor.
  return renderer_->renderSettingsText(params);
}

std::string QVRovaProcessor::renderKey(const QVIPProcessParams& params) const { return renderer_->renderKey(params); }

std::string QVRovaProcessor::stateID() { return renderer_->defaultStateID(); }

std::shared_ptr<QVRovaCache> QVRovaProcessor::previewsCache() { return renderer_->previewsCache(); }

std::shared_ptr<QVRovaCache> QVRovaProcessor::originalRoiCache() { return renderer_->originalRoiCache(); }

std::shared_ptr<QVRovaCache> QVRovaProcessor::thumbnailsCache() { return renderer_->thumbnailsCache(); }

void QVRovaProcessor::clearCaches() { renderer_->clearCaches(); }

QVRovaProcessor::OperationPtr QVRovaProcessor::operationForProcessImageWithParams(
    const std::shared_ptr<QVIPProcessParams>& params, Completion completion) {
  return renderer_->operationForProcessImageWithParams(params, std::move(completion));
}

QVRovaProcessor::OperationPtr QVRovaProcessor::operationForProcessImageRect(CGRect rect, CGSize fitSize,
                                                                            int64_t colorspace, int64_t depth,
                                                                            bool applyCrop, Completion completion) {
  return renderer_->operationForProcessImageRect(rect, fitSize, colorspace, depth, applyCrop, std::move(completion));
}

QVRovaProcessor::OperationPtr QVRovaProcessor::operationForProcessImageRect(
    CGRect rect, CGSize fitSize, int64_t colorspace, int64_t depth, bool applyCrop, bool disableShowMask,
    bool disableHotPixels, bool disableColdPixels, bool disableCache, bool obtainOriginalRoi, bool async,
    bool runCallbackInBackground, Completion completion) {
  return renderer_->operationForProcessImageRect(rect, fitSize, colorspace, depth, applyCrop, disableShowMask,
                                                 disableHotPixels, disableColdPixels, disableCache, obtainOriginalRoi,
                                                 async, runCallbackInBackground, std::move(completion));
}

void QVRovaProcessor::processImageWithParams(const std::shared_ptr<QVIPProcessParams>& params, Completion completion) {
  renderer_->processImageWithParams(params, std::move(completion));
}

void QVRovaProcessor::processImageRect(CGRect rect, CGSize fitSize, Completion completion) {
  renderer_->processImageRect(rect, fitSize, std::move(completion));
}

void QVRovaProcessor::processImageRect(CGRect rect, CGSize fitSize, int64_t colorspace, int64_t depth,
                                       bool obtainOriginalRoi, bool async, Completion completion) {
  renderer_->processImageRect(rect, fitSize, colorspace, depth, obtainOriginalRoi, async, std::move(completion));
}

void QVRovaProcessor::processFullSizeImageWithColorspace(int64_t colorspace, int64_t depth, Completion completion) {
  // The defaults render at imageSize (the crop's size when cropped), with nothing disabled, the
  // cache used, and asynchronously.
  processFullSizeImageWithColorspace(colorspace, imageSize(), depth, false, false, false, false, true,
                                     std::move(completion));
}

void QVRovaProcessor::processFullSizeImageWithColorspace(int64_t colorspace, CGSize newSize, int64_t depth,
                                                         bool disableShowMask, bool disableHotPixels,
                                                         bool disableColdPixels, bool disableCache, bool async,
                                                         Completion completion) {
  renderer_->processFullSizeImageWithColorspace(colorspace, newSize, depth, disableShowMask, disableHotPixels,
                                                disableColdPixels, disableCache, async, std::move(completion));
}

void QVRovaProcessor::processNotCroppedFullSizeImageWithColorspace(int64_t colorspace, CGSize newSize, int64_t depth,
                                                                   bool disableShowMask, bool disableHotPixels,
                                                                   bool disableColdPixels, bool disableCache,
                                                                   bool async, Completion completion) {
  renderer_->processNotCroppedFullSizeImageWithColorspace(colorspace, newSize, depth, disableShowMask, disableHotPixels,
                                                          disableColdPixels, disableCache, async,
                                                          std::move(completion));
}

CGSize QVRovaProcessor::lowResFitSize(CGSize size) { return QVRovaProcessorRenderer::lowResFitSize(size); }

void QVRovaProcessor::processLowResAndClampResult(bool clamp, bool async, Completion completion) {
  renderer_->processLowResAndClampResult(clamp, async, std::move(completion));
}

void QVRovaProcessor::processOriginalLowResAndClampResult(Completion completion) {
  renderer_->processOriginalLowResAndClampResult(std::move(completion));
}

QVIPImagePtr QVRovaProcessor::obtainOriginalRoiFromLayer(const rova::BaseLayerPtr& layer, bool) {
  return renderer_->originalRoiFromLayer(layer);
}

QVRovaProcessor::OperationPtr QVRovaProcessor::processImageRectOperation() const {
  return renderer_->operation(QVRovaProcessorRenderer::Kind::ImageRect);
}

void QVRovaProcessor::cancelImageProcessingOperations() { renderer_->cancelImageProcessingOperations(); }

void QVRovaProcessor::cancelProcessingQueue() {
  cancelImageProcessingOperations();
  // Marking the loading layer's read as cancelled lets a read already running stop.
  // loadImageFromURLs and loadImageAtURL then mark the processor invalid.
  if (auto loading = loadingLayer()) loading->setReadImageCanceled(true);
  auto queue = imageProcessingQueue();
  // The queue is suspended while its operations are cancelled, then resumed. Load operations
  // cancelled before they start still answer their waiters through addLoadOperation.
  queue->setSuspended(true);
  queue->cancelAllOperations();
  queue->setSuspended(false);
}

void QVRovaProcessor::cancelProcessingOperationsAndCompletions() {
  renderer_->cancelProcessingOperationsAndCompletions();
}

// ---- Saved state and history (the state store's) ----

void QVRovaProcessor::setHistoryManager(std::weak_ptr<QVHistoryManagerProtocol> history) {
  stateStore_->setHistoryManager(std::move(history));
}

void QVRovaProcessor::historyManagerSaveStateForHistoryWithUUID(QVHistoryManagerProtocol& manager,
                                                                const std::string& uuid,
                                                                QVHistoryManagerDelegate::Completion completion) {
  stateStore_->saveState(manager, uuid, std::move(completion));
}

void QVRovaProcessor::historyManagerRestoreStateForUUID(QVHistoryManagerProtocol& manager, const std::string& uuid,
                                                        QVHistoryManagerDelegate::Completion completion) {
  stateStore_->restoreState(manager, uuid, std::move(completion));
}

void QVRovaProcessor::historyManagerRemoveStateForUUID(QVHistoryManagerProtocol& manager, const std::string& uuid) {
  stateStore_->removeState(manager, uuid);
}

std::optional<std::vector<std::string>> QVRovaProcessor::historyManagerAllTexturesFromStateUUID(
    QVHistoryManagerProtocol&, const std::string& uuid) {
  // A missing state comes back as an empty list, never as nullopt.
  return allTexturesFromStateUUID(uuid).value_or(std::vector<std::string>{});
}

std::optional<std::vector<std::string>> QVRovaProcessor::allTexturesFromStateUUID(const std::string& uuid) {
  return stateStore_->allTexturesFromStateUUID(uuid);
}

qv::Array QVRovaProcessor::allSublayersForLayers(const qv::Array& entries) {
  return QVRovaProcessorStateStore::allSublayersForLayers(entries);
}

QVRovaProcessor::LayerPtr QVRovaProcessor::findLayerWithState(const std::shared_ptr<QVLayerStateModelProtocol>& state,
                                                              const std::vector<LayerPtr>& list) {
  return QVRovaProcessorStateStore::findLayerWithState(state, list);
}

void QVRovaProcessor::updateWithNotifyAsync(const std::function<void()>& block) {
  // Asynchronous notification holds only while the block runs. Without a block it is switched on
  // and straight off.
  enableNotifyAsync();
  if (block) block();
  disableNotifyAsync();
}

// ---- Memory and geometry ----

void QVRovaProcessor::clearMemory() {
  clearCaches();
  dropOriginalPreviews();
  auto weak = weakSelf();
  performOnImageProcessingQueue(
      [weak] {
        // The engine's cache is cleared on the queue, after the work already queued there.
        if (auto p = weak.lock()) p->cppProcessor()->clearCache();
      },
      false);
}

void QVRovaProcessor::reset() {
  if (auto initial = initialLayer()) initial->reset();
  for (const auto& layer : layers()) layer->reset();
}

CGSize QVRovaProcessor::lowResSize() {
  CGSize canvas = canvasSize();
  // Each side is floored on its own. A 4001×3001 canvas at a scale of 0.25 gives 1000×750.
  return CGSizeMake(std::floor(canvas.width * lowResScale()), std::floor(canvas.height * lowResScale()));
}

CGRect QVRovaProcessor::lowResRect() const {
  auto crop = cropDescription();
  // The zero rectangle when there is no crop. Each component is floored on its own: a crop of
  // (101, 50, 399, 300) at scale 0.5 gives (50, 25, 199, 150).
  if (!crop) return CGRectZero;
  CGRect r = crop->cropRect();
  const double s = lowResScale();
  return CGRectMake(std::floor(r.origin.x * s), std::floor(r.origin.y * s), std::floor(r.size.width * s),
                    std::floor(r.size.height * s));
}

void QVRovaProcessor::updateCropRect(CGRect rect) {
  // The rectangle is in canvas coordinates and is turned into a truncated engine region. It is
  // applied on the queue without waiting, and cropDescription_ is left unchanged here.
  const rova::RectRoi region = rova::truncated(rova::rectRoiFromCGRect(rect, canvasSize()));
  auto weak = weakSelf();
  performOnImageProcessingQueue(
      [weak, region] {
        if (auto p = weak.lock()) p->cppProcessor()->setCropRect(region);
      },
      false);
}
