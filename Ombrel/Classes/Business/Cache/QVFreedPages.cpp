#include "Ombrel/Classes/Business/Cache/QVFreedPages.h"

#include <malloc.h>

#include <memory>
#include <mutex>
#include <utility>

#include "rova/Heap.h"
#include "rova/LargeBufferReuse.h"

namespace {
struct FreedPagesState {
  std::mutex mutex;
  int working = 0;
  bool pending = false;  // freed while work was under way
  std::function<void()> handBack;
  std::function<size_t()> freeBytes;
  std::unique_ptr<rova::LargeBufferReuse> reuse;  // while a run of photos is under way
};

FreedPagesState& freedPagesState() {
  static FreedPagesState state;
  return state;
}

void handBackNow(std::unique_lock<std::mutex>& lock) {
  FreedPagesState& s = freedPagesState();
  s.pending = false;
  std::function<void()> handBack = s.handBack;
  // A pass over the arenas takes a few milliseconds: not under the lock the tasks take as they start.
  lock.unlock();
  if (handBack)
    handBack();
  else
    malloc_trim(0);
}

// The bytes of the heap's free blocks (its arenas', not blocks mapped on their own), whether their
// pages are still resident or were handed back before. The allocator's count walks every arena's
// free lists: read outside the lock the tasks take as they start.
size_t heapFreeBytes() {
  std::function<size_t()> freeBytes;
  {
    FreedPagesState& s = freedPagesState();
    std::lock_guard guard(s.mutex);
    freeBytes = s.freeBytes;
  }
  return freeBytes ? freeBytes() : mallinfo2().fordblks;
}
}  // namespace

QVFreedPages::Work::Work() {
  FreedPagesState& s = freedPagesState();
  std::lock_guard guard(s.mutex);
  // A second task under way makes a run of photos, whose buffers the next ones take again. One task
  // alone (one photo exported) keeps nothing: while buffers are kept, fresh ones go without the
  // huge-page hint, and a lone camera raw's decode then faulted four times the pages.
  if (++s.working == 2 && !s.reuse) s.reuse = std::make_unique<rova::LargeBufferReuse>(kKeptWhileWorking);
}

void QVFreedPages::Work::end() {
  if (ended_.exchange(true)) return;
  FreedPagesState& s = freedPagesState();
  std::unique_lock lock(s.mutex);
  if (--s.working > 0) return;
  // The kept buffers go first (outside the lock: unmapping takes a while), so a hand-back returns
  // their pages with the rest; work begun meanwhile keeps its own.
  std::unique_ptr<rova::LargeBufferReuse> kept = std::move(s.reuse);
  lock.unlock();
  kept.reset();
  lock.lock();
  if (s.working == 0 && s.pending) handBackNow(lock);
}

void QVFreedPages::noteFreed() {
  const bool pastKeptTop = heapFreeBytes() > rova::kHeapTrimBytes;
  FreedPagesState& s = freedPagesState();
  std::unique_lock lock(s.mutex);
  if (s.working > 0 && !pastKeptTop) {
    s.pending = true;
    return;
  }
  handBackNow(lock);
}

int QVFreedPages::workUnderWay() {
  FreedPagesState& s = freedPagesState();
  std::lock_guard guard(s.mutex);
  return s.working;
}

void QVFreedPages::setFreeBytes(std::function<size_t()> freeBytes) {
  FreedPagesState& s = freedPagesState();
  std::lock_guard guard(s.mutex);
  s.freeBytes = std::move(freeBytes);
}

void QVFreedPages::setHandBack(std::function<void()> handBack) {
  FreedPagesState& s = freedPagesState();
  std::lock_guard guard(s.mutex);
  s.handBack = std::move(handBack);
}
