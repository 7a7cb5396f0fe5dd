/*
 * Builds the facade's task managers on their queues and turns each finished operation into the
 * callers' completions: enhanced images with or without the lens-correction picture, or the loaded
 * source image. It also sizes the screens' queue and the whole-picture decode budget, both drawn
 * from one quarter of the available memory.
 */
#include "Ombrel/Classes/Business/QVProcessingManager.h"

#include <algorithm>

#include "Ombrel/Classes/Basic/QVQueueManager.h"
#include "Ombrel/Classes/Business/QVImageLoadingOperation.h"
#include "Ombrel/Classes/Business/QVImageProcessingOperation.h"

std::shared_ptr<QVProcessingManager> QVProcessingManager::make() {
  return std::make_shared<QVProcessingManager>(QVQueueManager::shared().imageProcessingQueue());
}

std::shared_ptr<QVProcessingManager> QVProcessingManager::makeForScreens(int64_t photosAtOnce) {
  return std::make_shared<QVProcessingManager>(
      QVRecordedOperationQueue::queueWithName("QVScreenImages.Queue", std::max<int64_t>(1, photosAtOnce)));
}

// Worked: 8 cores allow at most 2; with 16 GB free, 0.25 × 16e9 / 250e6 = 16 is clamped to 2; with
// 800 MB free, 0.8 truncates to 0 and is raised to 1.
int64_t QVProcessingManager::screenPhotosAtOnce(double availableBytes, unsigned cores) {
  const int64_t byCores = std::max<int64_t>(1, int64_t(cores) / 4);
  if (availableBytes <= 0) return 1;
  return std::clamp<int64_t>(int64_t(0.25 * availableBytes / kScreenBytesInFlight), 1, byCores);
}

// With 16 GB and 2 photos: 4e9 − 5e8 = 3.5e9 bytes; with 2 GB and 2 photos nothing is left, and
// the floor of 1 byte lets one decode run alone.
double QVProcessingManager::wholeDecodeBytes(double availableBytes, int64_t photosAtOnce) {
  if (availableBytes <= 0) return 0;
  return std::max(1.0, 0.25 * availableBytes - double(photosAtOnce) * kScreenBytesInFlight);
}

std::shared_ptr<QVImageTaskOperation> QVProcessingManager::makeOperation(const TaskPtr& params) {
  return QVImageProcessingOperation::initWithTaskParams(params);
}

void QVProcessingManager::processImageWithTaskParams(const TaskPtr& params, Completion completion) {
  // An empty completion returns before any task is queued, so nothing is processed at all.
  if (!completion) return;
  processImageWithTaskParams(params, [completion = std::move(completion)](const std::string& path, NSImageRef image,
                                                                          NSImageRef processed, NSImageRef) {
    completion(path, std::move(image), std::move(processed));
  });
}

void QVProcessingManager::processImageWithTaskParams(const TaskPtr& params, LensCompletion completion) {
  if (!completion) return;
  performTaskWithParams(params, [completion = std::move(completion)](std::shared_ptr<QVImageTaskOperation> op) {
    // The operation is nullptr once it is gone, and another operation class fails the cast; either
    // way the completion is skipped.
    auto processing = std::dynamic_pointer_cast<QVImageProcessingOperation>(op);
    if (!processing) return;
    completion(processing->params()->path(), processing->originalImage(), processing->processedImage(),
               processing->lensCorrectionImage());
  });
}

std::shared_ptr<QVImageLoader> QVImageLoader::make() {
  return std::make_shared<QVImageLoader>(QVQueueManager::shared().imageLoadingQueue());
}

std::shared_ptr<QVImageTaskOperation> QVImageLoader::makeOperation(const TaskPtr& params) {
  return QVImageLoadingOperation::initWithTaskParams(params);
}

void QVImageLoader::loadImageAtPath(const std::string& path, int64_t type, Completion completion) {
  // Unlike the processing form, an empty completion still runs the load.
  auto params = QVImageTaskParams::imageTaskParamsWithImagePath(path, type, 3);
  performTaskWithParams(params, [completion = std::move(completion)](std::shared_ptr<QVImageTaskOperation> op) {
    auto loading = std::dynamic_pointer_cast<QVImageLoadingOperation>(op);
    if (completion && loading) completion(loading->params()->path(), loading->loadedImage());
  });
}
