// The facade's image interface, effect strength, cancellation and cleaning.
#include <algorithm>
#include <atomic>
#include <chrono>

#include "Ombrel/Classes/Basic/QVCallbackOperation.h"
#include "Ombrel/Classes/Basic/QVQueueManager.h"
#include "Ombrel/Classes/Business/Cache/QVCacheManager.h"
#include "Ombrel/Classes/Business/Presets/QVEffectsPresetManager.h"
#include "Ombrel/Classes/Business/QVApp.h"
#include "Ombrel/Classes/Business/QVAppSettings.h"
#include "Ombrel/Classes/Business/QVImageSettingsManager.h"
#include "Ombrel/Classes/Business/QVProcessingManager.h"
#include "Ombrel/Classes/Helpers/QVSolvaneHelpers.h"
#include "QVCore/Utils/QVImageUtils.h"
#include "QVPlatform/Dispatch.h"
#include "QVPlatform/ImageIO/NSImageAdditions.h"
#include "QVPlatform/Log.h"
#include "QVPlatform/NotificationCenter.h"

namespace {
using ImageCompletion = QVApp::ImageCompletion;
using ProcessingCompletion = QVApp::ProcessingCompletion;

// Image types passed to QVCacheManager and QVSolvaneHelpers as imageType.
constexpr int64_t kThumbnail = 0;
constexpr int64_t kPreview = 1;
constexpr int64_t kFullSize = 2;
constexpr int64_t kLensedPreview = 3;
// Used directly as a cache type, not derived through originalCacheType or processedCacheType.
constexpr uint64_t kBlurredCacheType = 5;
constexpr double kBlurRadius = 3.0;
// A cell's request: ahead of the previews queued for every photo (2), behind the photo on screen (4).
constexpr int64_t kCellPriority = 3;

// A preview's picture fitted into the thumbnail's box, drawn on the caller's thread.
NSImageRef thumbnailOfPreview(const NSImageRef& image) {
  // A fit below one pixel on either side, e.g. from an image of zero height, gives no thumbnail.
  const CGSize fit = QVImageUtils::convertSize(image->size(), QVSolvaneHelpers::sizeFromImageType(kThumbnail));
  if (fit.width < 1 || fit.height < 1) return nullptr;
  auto drawn = qv::imageFitToSize(image, fit);
  auto bitmap = drawn ? drawn->CGImage() : nullptr;
  // The drawn bitmap is wrapped with the fitted size as its image size.
  return bitmap ? NSImage::imageWithCGImage(bitmap, fit) : nullptr;
}
}  // namespace

// ---- Cache reads ----

NSImageRef QVApp::blurredImageAtPath(const std::string& path) { return storedImage(path, kBlurredCacheType); }

// Inside the photo-library extension, processed images are never read from the cache.
NSImageRef QVApp::processedImageAtPath(const std::string& path, int64_t imageType) {
  if (isPhotosExtension()) return nullptr;
  return storedImage(path, QVCacheManager::processedCacheType(uint64_t(imageType)));
}

// Looks up the original cache type for the given image type.
NSImageRef QVApp::originalImageAtPath(const std::string& path, int64_t imageType) {
  return storedImage(path, QVCacheManager::originalCacheType(uint64_t(imageType)));
}

// The lensed preview is stored as an original of type 3.
NSImageRef QVApp::lensedPreviewAtPath(const std::string& path) { return originalImageAtPath(path, kLensedPreview); }

// Cache type 0 means no cache. Images whose store is still pending are found in held_ first, under
// the mutex. The lock is released before the cache manager reads from disk.
NSImageRef QVApp::storedImage(const std::string& path, uint64_t cacheType) {
  if (cacheType == 0) return nullptr;
  {
    auto app = shared();
    std::lock_guard guard(app->heldMutex_);
    if (auto it = app->held_.find({cacheType, path}); it != app->held_.end()) return it->second;
  }
  return QVCacheManager::readImageEntityOfType(cacheType, path);
}

// Keeps the image in held_ until updateCacheImage reports completion, so storedImage finds it
// while the write is pending. A null image or cache type 0 is not held, but is still passed on to
// updateCacheImage.
void QVApp::storeImage(NSImageRef image, const std::string& path, uint64_t cacheType, qv::Block completion) {
  auto app = shared();
  if (image && cacheType != 0) {
    std::lock_guard guard(app->heldMutex_);
    auto& held = app->held_[{cacheType, path}];
    // Every caller joined to one operation stores its images: one store of them is enough.
    if (held == image) {
      if (completion) completion();
      return;
    }
    held = image;
  }
  // Weak, so a pending store does not keep the application alive.
  std::weak_ptr<QVApp> weakApp = app;
  QVCacheManager::updateCacheImage(image, path, cacheType, [weakApp, image, path, cacheType, completion] {
    if (auto self = weakApp.lock(); self && image) {
      std::lock_guard guard(self->heldMutex_);
      // A newer image of the photo may have taken its place meanwhile.
      if (auto it = self->held_.find({cacheType, path}); it != self->held_.end() && it->second == image)
        self->held_.erase(it);
    }
    if (completion) completion();
  });
}

// An empty path matches every path and an empty type list matches every type, so clean's ({}, {})
// drops all held images.
void QVApp::forgetHeldImages(const std::string& path, const std::vector<uint64_t>& cacheTypes) {
  auto app = shared();
  std::lock_guard guard(app->heldMutex_);
  for (auto it = app->held_.begin(); it != app->held_.end();) {
    const bool matches =
        (path.empty() || it->first.second == path) &&
        (cacheTypes.empty() || std::find(cacheTypes.begin(), cacheTypes.end(), it->first.first) != cacheTypes.end());
    it = matches ? app->held_.erase(it) : std::next(it);
  }
}

// Only full-size images go to processingManager; every other type goes to screenImagesManager.
std::shared_ptr<QVProcessingManager> QVApp::processingManagerForType(int64_t imageType) {
  return imageType == kFullSize ? processingManager() : screenImagesManager();
}

// ---- Loading ----

void QVApp::loadImageAtPath(const std::string& path, int64_t imageType, ImageCompletion completion) {
  // The cache is read first. After a load, a failed thumbnail of a photo that decodesOnlyWhole is
  // made from its preview at kCellPriority, and only the small source is passed back.
  if (auto cached = originalImageAtPath(path, imageType)) {
    if (completion) completion(path, cached);
    return;
  }
  imageLoader()->loadImageAtPath(
      path, imageType, [imageType, completion](const std::string& loadedPath, NSImageRef image) {
        if (!image && imageType == kThumbnail && QVImageUtils::decodesOnlyWhole(loadedPath)) {
          thumbnailsFromPreview(loadedPath, kCellPriority,
                                [completion](const std::string& p, NSImageRef source, NSImageRef) {
                                  if (completion) completion(p, source);
                                });
          return;
        }
        // Also reached with a null image, which storeImage then does not hold.
        storeImage(image, loadedPath, QVCacheManager::originalCacheType(imageType));
        if (completion) completion(loadedPath, image);
      });
}

// Made from the type-0 thumbnail, blurred with radius 3, darkened, then stored under
// kBlurredCacheType. A missing thumbnail stores and returns null.
void QVApp::loadBlurredImageAtPath(const std::string& path, ImageCompletion completion) {
  if (auto cached = blurredImageAtPath(path)) {
    if (completion) completion(path, cached);
    return;
  }
  loadImageAtPath(path, 0, [completion](const std::string& loadedPath, NSImageRef thumbnail) {
    NSImageRef blurred = thumbnail ? qv::darkImage(qv::blurredImageWithRadius(thumbnail, kBlurRadius)) : nullptr;
    storeImage(blurred, loadedPath, kBlurredCacheType);
    if (completion) completion(loadedPath, blurred);
  });
}

// ---- Processing ----

void QVApp::processImagesAtPaths(const qv::Array& paths, int64_t imageType, bool shown) {
  // Entries that are not strings are skipped. Each path is queued at priority 2 with no
  // completion; observers still hear of the result.
  for (const auto& path : paths)
    if (const std::string* text = path.string()) {
      auto params = QVImageTaskParams::imageTaskParamsWithImagePath(*text, imageType, 2);
      params->setShownOnScreen(shown);
      processImageWithTaskParams(params, nullptr);
    }
}

void QVApp::processImageAtPath(const std::string& path, int64_t imageType, int64_t priority,
                               ProcessingCompletion completion) {
  processImageAtPath(path, imageType, priority, nullptr, std::move(completion));
}

void QVApp::processImageAtPath(const std::string& path, int64_t imageType, int64_t priority,
                               std::shared_ptr<QVBatchPreset> batchPreset, ProcessingCompletion completion) {
  processImageWithTaskParams(
      QVImageTaskParams::imageTaskParamsWithImagePath(path, imageType, priority, std::move(batchPreset)),
      std::move(completion));
}

// The caller's completion runs first, then observers are notified under the request's type.
void QVApp::processImageWithTaskParams(const std::shared_ptr<QVImageTaskParams>& params,
                                       ProcessingCompletion completion) {
  if (!params) return;
  const int64_t imageType = params->type();
  checkCacheAndProcessImageWithTaskParams(
      params, [imageType, completion](const std::string& path, NSImageRef image, NSImageRef processed) {
        if (completion) completion(path, image, processed);
        notifyObserversWithOriginalImage(image, processed, path, imageType);
      });
}

// The auto colour-temperature preset, when enabled, comes before the photo's default preset. A
// missing manager gives an empty list.
std::vector<std::shared_ptr<QVPreset>> QVApp::effectsPresetsForImagePath(const std::string& path) {
  std::vector<std::shared_ptr<QVPreset>> presets;
  auto manager = effectsPresetManager();
  if (!manager) return presets;
  if (autoColorTemperatureEnabled())
    if (auto preset = manager->autoColorTemperaturePreset()) presets.push_back(std::move(preset));
  if (auto preset = manager->defaultPresetForImagePath(path)) presets.push_back(std::move(preset));
  return presets;
}

// Everything runs on appQueue. Full size never reads or writes this cache: it takes the lens path
// or plain processing. Other types return a cached pair directly. A thumbnail comes from its
// preview. A preview with automatic lens correction keeps source, lensed and processed images.
// Anything else is processed and stored.
void QVApp::checkCacheAndProcessImageWithTaskParams(const std::shared_ptr<QVImageTaskParams>& params,
                                                    ProcessingCompletion completion) {
  if (!params) return;
  QVQueueManager::shared().appQueue()->addBlockOperation([params, completion] {
    const int64_t type = params->type();
    const std::string& requestPath = params->path();
    // Appends to params' own preset list. Each branch calls it at most once, so presets are not
    // doubled.
    auto extendPresets = [&] {
      auto presets = effectsPresetsForImagePath(requestPath);
      params->effectsPresets().insert(params->effectsPresets().end(), presets.begin(), presets.end());
    };
    if (type == kFullSize) {
      if (autoLensCorrectionEnabled()) {
        // With true, the completion receives the lensed image as the source whenever one was made.
        processImageWithLensCorrectionAndTaskParams(params, true, nullptr, nullptr, completion);
        return;
      }
      extendPresets();
      processingManager()->processImageWithTaskParams(
          params, QVProcessingManager::Completion(
                      [completion](const std::string& path, NSImageRef image, NSImageRef processed) {
                        if (completion) completion(path, image, processed);
                      }));
      return;
    }
    NSImageRef cachedSource = storedImage(requestPath, QVCacheManager::originalCacheType(uint64_t(type)));
    NSImageRef cachedProcessed = storedImage(requestPath, QVCacheManager::processedCacheType(uint64_t(type)));
    // Both must be present; a photo with only one of the two is processed again.
    if (cachedSource && cachedProcessed) {
      // Made for no screen (the gallery's previews are), it is readied now, on this queue, for the
      // screen that is to show it, rather than by the main thread when it is shown.
      if (type == kPreview && params->shownOnScreen())
        for (const NSImageRef& shown : {cachedSource, cachedProcessed, lensedPreviewAtPath(requestPath)})
          NSImage::prepareForDisplay(shown);
      if (completion) completion(requestPath, cachedSource, cachedProcessed);
      return;
    }
    // Every photo the screens show is previewed anyway: a thumbnail of its own would decode and
    // enhance the photo a second time.
    if (type == kThumbnail) return thumbnailsFromPreview(requestPath, params->priority(), completion);
    if (type == kPreview && autoLensCorrectionEnabled()) {
      auto sourceStored = [](const std::string& path, NSImageRef image) {
        storeImage(image, path, QVCacheManager::originalCacheType(kPreview));
      };
      // The lensed preview, which the screen compares with, is read from memory until its store
      // has ended (storeImage): the result need not wait for the store, an encode and a write
      // behind the cache queue's other stores.
      // Without a lens-corrected picture (a lens the database does not know leaves the source as it
      // is) the screen compares with the source: none is kept, nor one of an earlier read.
      auto lensedStored = [](const std::string& path, NSImageRef lensed) {
        if (!lensed) return cleanAt(path, {uint64_t(kLensedPreview)});
        storeImage(lensed, path, QVCacheManager::originalCacheType(kLensedPreview));
      };
      auto processedStored = [completion](const std::string& path, NSImageRef image, NSImageRef processed) {
        storeImage(processed, path, QVCacheManager::processedCacheType(kPreview));
        if (completion) completion(path, image, processed);
        // After the preview is told: the thumbnails are for cells that wait less.
        storeThumbnailsFromPreview(path, image, processed);
      };
      // With false, the completion receives the uncorrected source, even when a lensed image
      // exists.
      processImageWithLensCorrectionAndTaskParams(params, false, sourceStored, lensedStored, processedStored);
      return;
    }
    extendPresets();
    processingManagerForType(type)->processImageWithTaskParams(
        params, QVProcessingManager::Completion(
                    [type, completion](const std::string& path, NSImageRef image, NSImageRef processed) {
                      // Both images are stored before the completion runs. For a preview, its
                      // thumbnails follow after the completion.
                      storeImage(processed, path, QVCacheManager::processedCacheType(uint64_t(type)));
                      storeImage(image, path, QVCacheManager::originalCacheType(uint64_t(type)));
                      if (completion) completion(path, image, processed);
                      if (type == kPreview) storeThumbnailsFromPreview(path, image, processed);
                    }));
  });
}

// Works on a copy, so the caller's params keep no lens preset and gain no presets. Callbacks run
// in the order source, lensed, processed; each one is skipped when null.
void QVApp::processImageWithLensCorrectionAndTaskParams(const std::shared_ptr<QVImageTaskParams>& params,
                                                        bool treatLensedImageAsOriginal,
                                                        ImageCompletion originalCompletion,
                                                        ImageCompletion lensedCompletion,
                                                        ProcessingCompletion processedCompletion) {
  if (!params) return;
  auto lensParams = params->copy();
  lensParams->setLensCorrectionPreset(effectsPresetManager()->lensCorrectionPreset());
  auto presets = effectsPresetsForImagePath(lensParams->path());
  lensParams->effectsPresets().insert(lensParams->effectsPresets().end(), presets.begin(), presets.end());
  processingManagerForType(params->type())
      ->processImageWithTaskParams(
          lensParams, QVProcessingManager::LensCompletion(
                          [treatLensedImageAsOriginal, originalCompletion, lensedCompletion, processedCompletion](
                              const std::string& path, NSImageRef source, NSImageRef processed, NSImageRef lensed) {
                            if (originalCompletion) originalCompletion(path, source);
                            if (lensedCompletion) lensedCompletion(path, lensed);
                            if (processedCompletion)
                              processedCompletion(path, treatLensedImageAsOriginal && lensed ? lensed : source,
                                                  processed);
                          }));
}

// Returns early when both thumbnails are already stored; if only one is stored, both are redrawn.
// Neither thumbnail is stored unless both draw. Observers are told under the thumbnail type.
void QVApp::storeThumbnailsFromPreview(const std::string& path, const NSImageRef& source, const NSImageRef& processed) {
  if (!source || !processed || isPhotosExtension()) return;
  if (storedImage(path, QVCacheManager::processedCacheType(kThumbnail)) &&
      storedImage(path, QVCacheManager::originalCacheType(kThumbnail)))
    return;
  // Drawn here, on the preview's thread, rather than by whoever first shows them.
  NSImageRef smallSource = thumbnailOfPreview(source), smallProcessed = thumbnailOfPreview(processed);
  if (!smallSource || !smallProcessed) return;
  storeImage(smallProcessed, path, QVCacheManager::processedCacheType(kThumbnail));
  storeImage(smallSource, path, QVCacheManager::originalCacheType(kThumbnail));
  notifyObserversWithOriginalImage(smallSource, smallProcessed, path, kThumbnail);
}

// The preview is requested at the caller's priority, but the completion receives thumbnails. In
// the photo-library extension none are stored, so they are drawn afresh for each call.
void QVApp::thumbnailsFromPreview(const std::string& path, int64_t priority, ProcessingCompletion completion) {
  auto preview = QVImageTaskParams::imageTaskParamsWithImagePath(path, kPreview, priority);
  checkCacheAndProcessImageWithTaskParams(
      preview, [completion](const std::string& p, NSImageRef source, NSImageRef processed) {
        storeThumbnailsFromPreview(p, source, processed);
        NSImageRef smallSource = originalImageAtPath(p, kThumbnail);
        NSImageRef smallProcessed = storedImage(p, QVCacheManager::processedCacheType(kThumbnail));
        // Not stored (the photo-library extension keeps no thumbnails): made for this caller.
        if (source && !smallSource) smallSource = thumbnailOfPreview(source);
        if (processed && !smallProcessed) smallProcessed = thumbnailOfPreview(processed);
        if (completion) completion(p, smallSource, smallProcessed);
      });
}

// The notification object is the image key for the path and type, and sender points at that same
// string.
void QVApp::notifyObserversWithOriginalImage(NSImageRef image, NSImageRef processedImage, const std::string& path,
                                             int64_t imageType) {
  auto result = std::make_shared<QVImageProcessingResult>();
  result->setPath(path);
  result->setImage(std::move(image));
  result->setProcessedImage(std::move(processedImage));
  qv::Notification notification;
  notification.name = kQVAppDidProcessImageNotification;
  notification.object = std::make_shared<std::string>(*QVSolvaneHelpers::imageKeyAtPath(path, uint64_t(imageType)));
  notification.sender = notification.object.get();
  notification.userObjects[kQVAppProcessingResultKey] = result;
  qv::NotificationCenter::defaultCenter().post(notification);
}

// ---- Effect strength ----

struct QVApp::BlendRequest {
  // Set from each call to applyBoostAmount; the latest call's values are the ones blended.
  double amount = 1;
  NSImageRef original;
  NSImageRef processed;
  int colorDepth = 8;
  // Every waiting caller's completion; a displaced request's caller receives the blend that ran.
  std::vector<BlendCompletion> completions;
  // Incremented on every call, so a scheduled run can tell whether a newer call arrived after it.
  uint64_t generation = 0;
};

double QVApp::boostAmountForImagePath(const std::string& path) {
  return imageSettingsManager()->amountAtImagePath(path);
}

// Keeps one request per path. Example: two calls in quick succession leave generation 2. The first
// timer finds 2, not 1, and returns. The second blends the latest amount and answers both
// completions.
void QVApp::applyBoostAmount(double amount, const std::string& path, NSImageRef originalImage,
                             NSImageRef processedImage, int colorDepth, BlendCompletion completion) {
  auto app = shared();
  {
    std::lock_guard guard(app->blendMutex_);
    auto& request = app->pendingBlends_[path];
    if (!request) request = std::make_shared<BlendRequest>();
    request->amount = amount;
    request->original = std::move(originalImage);
    request->processed = std::move(processedImage);
    request->colorDepth = colorDepth;
    if (completion) request->completions.push_back(std::move(completion));
    ++request->generation;
  }
  app->scheduleBlend(path);
}

void QVApp::scheduleBlend(const std::string& path) {
  uint64_t generation;
  {
    std::lock_guard guard(blendMutex_);
    // Read under a new lock, so a call in between may already have raised the generation. Two
    // timers can then carry the same value: the first takes and erases the request, and the second
    // finds nothing.
    generation = pendingBlends_[path]->generation;
  }
  std::weak_ptr<QVApp> weakSelf = weak_from_this();
  qv::MainExecutor::shared().asyncAfter(kQVBoostAmountCoalescingDelay, [weakSelf, path, generation] {
    if (auto self = weakSelf.lock()) self->runBlend(path, generation);
  });
}

// Runs on the main executor. The request is removed from pendingBlends_ so that later calls start
// a fresh one.
void QVApp::runBlend(const std::string& path, uint64_t generation) {
  std::shared_ptr<BlendRequest> request;
  {
    std::lock_guard guard(blendMutex_);
    auto it = pendingBlends_.find(path);
    // A later request for the photo restarted the quiet period.
    if (it == pendingBlends_.end() || it->second->generation != generation) return;
    request = std::move(it->second);
    pendingBlends_.erase(it);
  }
  auto operation = QVCallbackOperation::make();
  std::weak_ptr<QVCallbackOperation> weakOperation = operation;
  // Shared between the blend and the finish callback, so the completions run once: with the blend,
  // or with null if cancelled.
  auto delivered = std::make_shared<std::atomic<bool>>(false);
  auto deliver = [request, delivered](const NSImageRef& image) {
    if (delivered->exchange(true)) return;
    for (const auto& completion : request->completions) completion(image);
  };
  operation->addCallback([request, path, deliver] {
    // The weight is 1 - amount, e.g. 0.7 for an amount of 0.3. The amount is saved only when the
    // blend actually runs.
    NSImageRef blended =
        qv::blendWith(request->processed, request->original, 1.0 - request->amount, request->colorDepth);
    imageSettingsManager()->updateAmount(request->amount, path);
    deliver(blended);
  });
  // A cancelled blend still answers its callers, with no image.
  operation->setFinishedCallback([weakOperation, deliver] {
    auto finished = weakOperation.lock();
    if (!finished || finished->isCancelled()) deliver(nullptr);
  });
  // Queued under "QVBlend_" followed by the path.
  QVQueueManager::shared().imageBlendingQueue()->setObject(operation, "QVBlend_" + path);
}

// Only an amount strictly between 0 and 1 is blended. An amount of 0 returns the original at once;
// any other amount returns the processed image, with nothing blended or saved.
void QVApp::applyBoostAmountIfNeededWithOriginalImage(NSImageRef originalImage, NSImageRef processedImage,
                                                      const std::string& path, BlendCompletion completion) {
  const double amount = boostAmountForImagePath(path);
  if (amount > 0 && amount < 1) {
    // Blended at the render's depth: a render without a preset is linear light, whose darks 8 bits
    // would hold only as coarse steps (the writer brings the result to the file's depth and curve).
    const CGImageRef rendered = processedImage ? processedImage->CGImage() : nullptr;
    // 16 bits when the render has more than 8 bits per component, otherwise 8; a missing render
    // counts as 8.
    const int depth = rendered && rendered->bitsPerComponent > 8 ? 16 : 8;
    applyBoostAmount(amount, path, std::move(originalImage), std::move(processedImage), depth, std::move(completion));
    return;
  }
  if (!completion) return;
  // Here the completion runs synchronously on the caller's thread, not after the coalescing delay.
  completion(amount == 0 ? originalImage : processedImage);
}

// ---- Cancellation ----

void QVApp::cancelLoadingImageAtPath(const std::string& path, int64_t imageType) {
  // Cancels in the image loader only; processing is left running.
  imageLoader()->cancelTaskAtPath(path, imageType);
}

void QVApp::cancelProcessingImageAtPath(const std::string& path, int64_t imageType) {
  // Uses the same manager choice as processing, so full size and other types reach different
  // managers.
  processingManagerForType(imageType)->cancelTaskAtPath(path, imageType);
}

void QVApp::cancelProcessingAt(const std::string& path) {
  // Without a type, the path's tasks are cancelled in both managers.
  processingManager()->cancelTaskAtPath(path);
  screenImagesManager()->cancelTaskAtPath(path);
}

void QVApp::cancel() {
  // The screen manager's syncQueue is cancelled in addition to the shared queues.
  QVQueueManager::shared().cancelTasksOnAllQueues();
  screenImagesManager()->syncQueue()->cancelAllOperations();
}

// Tasks in both managers and on the shared queues are cancelled before the caches are cleaned.
void QVApp::cancelProcessingAndClean(bool longTerm) {
  processingManager()->cancelAllTasks();
  screenImagesManager()->cancelAllTasks();
  QVQueueManager::shared().cancelTasksOnAllQueues();
  clean(longTerm);
}

void QVApp::cancelExportProcessing() {
  QVQueueManager::shared().cancelTasksOnAllQueues();
  // Source image paths are kept.
  clean(false, false);
}

// Counts below 1 become 1. A missing application or manager makes this a no-op.
void QVApp::setPhotosProcessedAtOnce(int64_t count) {
  // An export manager may give its share back while the application goes away.
  auto app = shared();
  auto manager = app ? app->processingManager_ : nullptr;
  if (auto queue = manager ? manager->syncQueue() : nullptr)
    queue->setMaxConcurrentOperationCount(std::max<int64_t>(1, count));
}

// Only operations already executing before cancelProcessing are waited for. All waits share one
// deadline: with 2 s and 1.5 s spent on the first, the next gets 0.5 s. Returns false if any wait
// ran out. The observer is removed either way.
bool QVApp::cancelImageOperationsAndWaitUntilDone(double limitSeconds) {
  auto& queues = QVQueueManager::shared();
  std::vector<std::shared_ptr<qv::Operation>> running;
  // The processing queues may run several photos at once (a batch export, the screens' previews):
  // every one is waited for.
  for (const auto& queue : {processingManager()->syncQueue(), screenImagesManager()->syncQueue(),
                            imageLoader()->syncQueue(), queues.imageBlendingQueue()})
    if (queue)
      for (auto& operation : queue->operations())
        if (operation->isExecuting()) running.push_back(std::move(operation));
  cancelProcessing();
  // A negative limit is clamped to zero, so no wait blocks.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(0.0, limitSeconds));
  bool allEnded = true;
  for (const auto& operation : running) {
    auto ended = std::make_shared<qv::DispatchSemaphore>(0);
    const uint64_t observer = operation->addFinishObserver([ended] { ended->signal(); });
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (!ended->wait(std::max(0.0, left))) {
      allEnded = false;
      QVLogError("quit: gave up waiting for a running image operation after %.1f s", limitSeconds);
    }
    operation->removeFinishObserver(observer);
  }
  return allEnded;
}

// ---- Cleaning ----

void QVApp::clean(bool longTerm, bool removeSourceImagePaths) {
  // Source paths go first, then the disk caches, then every held image; otherwise storedImage
  // would keep returning held images after the cache was cleaned.
  if (removeSourceImagePaths) sourceManager()->setImagesPaths({});
  QVCacheManager::clean(longTerm);
  forgetHeldImages({}, {});
  QVSolvaneHelpers::cleanTempDirectory();
  // Image settings are cleared only for a long-term clean.
  if (longTerm) imageSettingsManager()->clean();
}

// Each image type becomes both of its cache types for the held map, e.g. {3} gives
// originalCacheType(3) and processedCacheType(3). An empty list leaves cacheTypes empty, which
// forgets every held type for the path.
void QVApp::cleanAt(const std::string& path, const std::vector<uint64_t>& imageTypes) {
  QVCacheManager::cleanAt(path, imageTypes, true);
  std::vector<uint64_t> cacheTypes;
  for (uint64_t imageType : imageTypes)
    cacheTypes.insert(cacheTypes.end(),
                      {QVCacheManager::originalCacheType(imageType), QVCacheManager::processedCacheType(imageType)});
  forgetHeldImages(path, cacheTypes);
}
