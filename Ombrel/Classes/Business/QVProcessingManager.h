#pragma once
// The task managers the facade owns: processing (enhanced images: full size on the serial
// "QVImageProcessing.Queue", whose share an export widens; thumbnails and previews, what the screens
// show, on "QVScreenImages.Queue", several photos at once) and loading (source images, on
// "QVImageLoading.Queue"). Their completions receive the path of the finished operation's task,
// which for a displaced urgent preview is not the request's own.
#include "Ombrel/Classes/Business/QVSyncTaskManager.h"
#include "QVPlatform/ImageIO/NSImage.h"

class QVProcessingManager : public QVImageTaskManager {
 public:
  using Completion = std::function<void(const std::string& path, NSImageRef image, NSImageRef processedImage)>;
  using LensCompletion = std::function<void(const std::string& path, NSImageRef image, NSImageRef processedImage,
                                            NSImageRef lensCorrectionImage)>;
  // On the process-wide processing queue.
  static std::shared_ptr<QVProcessingManager> make();
  // On a queue of its own that works on `photosAtOnce` photos at once (the screens' renditions).
  static std::shared_ptr<QVProcessingManager> makeForScreens(int64_t photosAtOnce);
  // How many photos the screens' renditions are made of at once. A preview's render spreads over
  // every core, but its decode and the steps around its renders are one core's, so a few photos at
  // once keep the cores busy: two on eight cores. (With three, forty 12 MP photos in the gallery were
  // enhanced about a second sooner on a quiet machine, 8 s against 9.5, but the program's peak
  // passed 1.2 GiB.) Each photo under way holds about kScreenBytesInFlight; a quarter of the memory
  // available bounds them. At least one.
  static int64_t screenPhotosAtOnce(double availableBytes, unsigned cores);
  static constexpr double kScreenBytesInFlight = 250e6;
  // What the decodes of whole HEIF and AVIF pictures may hold at once (their full-size planes while
  // decoding, rova::codecs::DecodeAllowance): the rest of that quarter once the screens' photos have
  // their share, at least one decode at a time (1 byte: one alone); 0 (no bound) where the memory is
  // not known.
  static double wholeDecodeBytes(double availableBytes, int64_t photosAtOnce);
  using QVImageTaskManager::QVImageTaskManager;

  std::shared_ptr<QVImageTaskOperation> makeOperation(const TaskPtr& params) override;
  void processImageWithTaskParams(const TaskPtr& params, Completion completion);
  void processImageWithTaskParams(const TaskPtr& params, LensCompletion completion);
};

class QVImageLoader : public QVImageTaskManager {
 public:
  using Completion = std::function<void(const std::string& path, NSImageRef image)>;
  // On the process-wide loading queue.
  static std::shared_ptr<QVImageLoader> make();
  using QVImageTaskManager::QVImageTaskManager;

  std::shared_ptr<QVImageTaskOperation> makeOperation(const TaskPtr& params) override;
  // Loads at priority 3, without export preset; the completion is optional.
  void loadImageAtPath(const std::string& path, int64_t type, Completion completion);
};
