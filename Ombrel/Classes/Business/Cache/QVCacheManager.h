#pragma once
// The cache as the facade speaks of it: by source path and image type (0 thumbnail, 1 preview,
// 2 full size, 3 lens-corrected preview), each mapped to the cache type of its source rendition
// and of its processed rendition (0, no class, when there is none). Stores run on "QVCache.Queue";
// their completions run on background threads, also when the store was cancelled.
//
// Storing an image (its TIFF, the archive, the entity store's write) can fall behind the photos
// being processed on a busy machine; the images waiting to be stored then pile up in memory. So
// the images queued to be stored add up to at most the waiting bound
// (`kQVCacheManagerWaitingBytesLimit`). An image past it is not thrown away: a finished
// enhancement costs far more to make again than to keep. It waits in memory, in order, and is
// queued as earlier stores end; its completion runs once it is stored, so its caller holds it
// meanwhile. Those deferred images have a bound of the same size, so at most twice the bound is
// held; an image past both is not stored (logged; its completion runs at once) and is made again
// when it is next asked for. One image is always let into each, whatever its size.
//
// Cleaning a photo (or the whole cache) drops its stores not yet written, waiting or queued: one
// written after the clean would bring back what the clean took away. A waiting store's completion
// runs at once; a queued one ends without writing when its turn comes. A store already being
// written when the clean comes still ends as it began.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QVPlatform/Dispatch.h"
#include "QVPlatform/ImageIO/NSImage.h"

inline constexpr uint64_t kQVCacheManagerWaitingBytesLimit = 128'000'000;

class QVCacheManager {
 public:
  static std::map<uint64_t, uint64_t> originalCacheTypes();
  static std::map<uint64_t, uint64_t> processedCacheTypes();
  static uint64_t originalCacheType(uint64_t imageType);
  static uint64_t processedCacheType(uint64_t imageType);

  // The image of the entity in memory, when it holds one.
  static NSImageRef readImageEntityOfType(uint64_t cacheType, const std::string& path);
  static NSImageRef cachedOriginalImageAtPath(const std::string& path, uint64_t imageType);
  static NSImageRef cachedProcessedImageAtPath(const std::string& path, uint64_t imageType);
  static NSImageRef cachedBlurredImageAtPath(const std::string& path);

  static void updateCacheImage(NSImageRef image, const std::string& path, uint64_t cacheType,
                               qv::Block completion = nullptr);
  // The pixel bytes of the images queued to be stored, and the bound of those and of the deferred.
  static uint64_t waitingBytes();
  static void setWaitingBytesLimit(uint64_t limit);

  static void clean(bool longTerm);
  static void cleanAt(const std::string& path, bool longTermClean);
  // For each image type in order: its source cache type's key, then its processed one's.
  static void cleanAt(const std::string& path, const std::vector<uint64_t>& imageTypes, bool longTermClean);
};
