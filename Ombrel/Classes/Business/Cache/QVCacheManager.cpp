#include "Ombrel/Classes/Business/Cache/QVCacheManager.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <mutex>

#include "Ombrel/Classes/Basic/QVCallbackOperation.h"
#include "Ombrel/Classes/Basic/QVQueueManager.h"
#include "Ombrel/Classes/Business/Cache/QVTypedCache.h"
#include "QVPlatform/Log.h"

namespace {
std::atomic<uint64_t> gWaitingBytes{0};
std::atomic<uint64_t> gWaitingBytesLimit{kQVCacheManagerWaitingBytesLimit};

uint64_t lookUp(const std::map<uint64_t, uint64_t>& table, uint64_t imageType) {
  auto it = table.find(imageType);
  return it == table.end() ? 0 : it->second;
}
}  // namespace

std::map<uint64_t, uint64_t> QVCacheManager::originalCacheTypes() { return {{0, 1}, {1, 2}, {2, 4}, {3, 3}}; }
std::map<uint64_t, uint64_t> QVCacheManager::processedCacheTypes() { return {{0, 6}, {1, 7}, {2, 8}}; }
uint64_t QVCacheManager::originalCacheType(uint64_t imageType) { return lookUp(originalCacheTypes(), imageType); }
uint64_t QVCacheManager::processedCacheType(uint64_t imageType) { return lookUp(processedCacheTypes(), imageType); }

NSImageRef QVCacheManager::readImageEntityOfType(uint64_t cacheType, const std::string& path) {
  auto entity =
      std::dynamic_pointer_cast<QVImageEntityContainable>(QVTypedCache::shared().readObjectOfType(cacheType, path));
  return entity ? entity->image() : nullptr;
}

NSImageRef QVCacheManager::cachedOriginalImageAtPath(const std::string& path, uint64_t imageType) {
  return readImageEntityOfType(originalCacheType(imageType), path);
}

NSImageRef QVCacheManager::cachedProcessedImageAtPath(const std::string& path, uint64_t imageType) {
  return readImageEntityOfType(processedCacheType(imageType), path);
}

NSImageRef QVCacheManager::cachedBlurredImageAtPath(const std::string& path) { return readImageEntityOfType(5, path); }

uint64_t QVCacheManager::waitingBytes() { return gWaitingBytes.load(); }
void QVCacheManager::setWaitingBytesLimit(uint64_t limit) { gWaitingBytesLimit = limit; }

namespace {
// What a store not yet written is for. Cleaning its photo drops it: written after the clean, it would
// bring back the picture the clean took away (a deleted photo's, or one made before its settings
// changed).
struct StoreTicket {
  std::string path;
  uint64_t cacheType = 0;
  std::atomic<bool> dropped{false};
};
using StoreTicketRef = std::shared_ptr<StoreTicket>;

// A store past the backlog's bound, kept with its image until the backlog has room for it.
struct DeferredStore {
  NSImageRef image;
  StoreTicketRef ticket;
  qv::Block completion;
  uint64_t bytes = 0;
};
std::mutex gDeferredMutex;
std::deque<DeferredStore> gDeferred;
uint64_t gDeferredBytes = 0;
// The stores queued and not yet ended (guarded by gDeferredMutex).
std::list<StoreTicketRef> gQueued;

// Counts an image into the backlog when it fits; one image is always let in, whatever its size.
bool reserveWaiting(uint64_t bytes) {
  uint64_t waiting = gWaitingBytes.load();
  do {
    if (waiting > 0 && waiting + bytes > gWaitingBytesLimit.load()) return false;
  } while (!gWaitingBytes.compare_exchange_weak(waiting, waiting + bytes));
  return true;
}

void startDeferredStores();

// Queues the store of an image already counted into the backlog.
void startStore(DeferredStore store) {
  // Told once, however the store ends: done, without an image, or cancelled.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::list<StoreTicketRef>::iterator queued;
  {
    std::lock_guard guard(gDeferredMutex);
    queued = gQueued.insert(gQueued.end(), store.ticket);
  }
  qv::Block finish = [bytes = store.bytes, ended, queued, completion = store.completion] {
    if (ended->exchange(true)) return;
    {
      std::lock_guard guard(gDeferredMutex);
      gQueued.erase(queued);
    }
    gWaitingBytes -= bytes;
    if (completion) completion();
    startDeferredStores();
  };
  auto operation = QVCallbackOperation::make();
  std::weak_ptr<QVCallbackOperation> weakOperation = operation;
  operation->addCallback([image = store.image, ticket = store.ticket, finish] {
    if (!image || ticket->path.empty() || ticket->dropped.load()) return finish();
    QVTypedCache::shared().updateCachedObject(QVCacheObject{{}, image}, ticket->cacheType, ticket->path, finish);
  });
  // A cancelled store runs none of its callbacks; its caller is still told it has ended.
  operation->setFinishedCallback([weakOperation, finish] {
    auto finished = weakOperation.lock();
    if (!finished || finished->isCancelled()) finish();
  });
  QVQueueManager::shared().cacheQueue()->addOperation(operation);
}

// Moves the deferred stores that now fit into the backlog, oldest first. They are queued outside
// the lock: a store that ends at once comes back here.
void startDeferredStores() {
  std::vector<DeferredStore> ready;
  {
    std::lock_guard guard(gDeferredMutex);
    while (!gDeferred.empty() && reserveWaiting(gDeferred.front().bytes)) {
      gDeferredBytes -= gDeferred.front().bytes;
      ready.push_back(std::move(gDeferred.front()));
      gDeferred.pop_front();
    }
  }
  for (auto& store : ready) startStore(std::move(store));
}
}  // namespace

void QVCacheManager::updateCacheImage(NSImageRef image, const std::string& path, uint64_t cacheType,
                                      qv::Block completion) {
  auto ticket = std::make_shared<StoreTicket>();
  ticket->path = path;
  ticket->cacheType = cacheType;
  DeferredStore store{image, std::move(ticket), std::move(completion), image ? image->heldBytes() : 0};
  bool counted = false, skipped = false;
  {
    std::lock_guard guard(gDeferredMutex);
    // Stores keep their order: while some wait for room, a new one waits behind them.
    counted = gDeferred.empty() && reserveWaiting(store.bytes);
    if (!counted) {
      if (gDeferredBytes > 0 && gDeferredBytes + store.bytes > gWaitingBytesLimit.load()) {
        QVLog(256, "Cache store skipped, %llu MB waiting: %s",
              (unsigned long long)((gWaitingBytes.load() + gDeferredBytes) / 1'000'000), path.c_str());
        skipped = true;
      } else {
        gDeferredBytes += store.bytes;
        gDeferred.push_back(std::move(store));
      }
    }
  }
  // Told outside the lock: a caller may store again from its completion.
  if (skipped) {
    if (store.completion) store.completion();
    return;
  }
  if (counted) startStore(std::move(store));
  startDeferredStores();
}

namespace {
// Drops the stores not yet written that `cleaned` names: a waiting one leaves the list at once (its
// caller told, as for a store given up), a queued one ends without writing when its turn comes.
void dropStores(const std::function<bool(const StoreTicket&)>& cleaned) {
  std::vector<DeferredStore> dropped;
  {
    std::lock_guard guard(gDeferredMutex);
    for (const auto& ticket : gQueued)
      if (cleaned(*ticket)) ticket->dropped = true;
    for (auto it = gDeferred.begin(); it != gDeferred.end();) {
      if (!cleaned(*it->ticket)) {
        ++it;
        continue;
      }
      gDeferredBytes -= it->bytes;
      dropped.push_back(std::move(*it));
      it = gDeferred.erase(it);
    }
  }
  // Told outside the lock, as a caller may store again from its completion; the stores behind the
  // dropped ones may now move up.
  for (auto& store : dropped)
    if (store.completion) store.completion();
  if (!dropped.empty()) startDeferredStores();
}
}  // namespace

void QVCacheManager::clean(bool longTerm) {
  dropStores([](const StoreTicket&) { return true; });
  QVTypedCache::shared().clean(longTerm);
}

void QVCacheManager::cleanAt(const std::string& path, bool longTermClean) {
  dropStores([&path](const StoreTicket& store) { return store.path == path; });
  QVTypedCache::shared().cleanAt(path, longTermClean);
}

void QVCacheManager::cleanAt(const std::string& path, const std::vector<uint64_t>& imageTypes, bool longTermClean) {
  dropStores([&](const StoreTicket& store) {
    return store.cacheType != 0 && store.path == path && std::any_of(imageTypes.begin(), imageTypes.end(), [&](uint64_t imageType) {
             return store.cacheType == originalCacheType(imageType) || store.cacheType == processedCacheType(imageType);
           });
  });
  auto& cache = QVTypedCache::shared();
  for (uint64_t imageType : imageTypes) {
    cache.cleanForKey(QVTypedCache::cacheKeyAtPath(path, originalCacheType(imageType)), longTermClean);
    cache.cleanForKey(QVTypedCache::cacheKeyAtPath(path, processedCacheType(imageType)), longTermClean);
  }
}
