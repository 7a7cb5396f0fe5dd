#include "Ombrel/Classes/Business/Cache/QVFreedPages.h"

#include <malloc.h>

#include <mutex>
#include <utility>

namespace {
struct FreedPagesState {
  std::mutex mutex;
  int working = 0;
  bool pending = false;  // freed while work was under way
  std::function<void()> handBack;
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
}  // namespace

QVFreedPages::Work::Work() {
  FreedPagesState& s = freedPagesState();
  std::lock_guard guard(s.mutex);
  ++s.working;
}

void QVFreedPages::Work::end() {
  if (ended_.exchange(true)) return;
  FreedPagesState& s = freedPagesState();
  std::unique_lock lock(s.mutex);
  if (--s.working == 0 && s.pending) handBackNow(lock);
}

void QVFreedPages::noteFreed() {
  FreedPagesState& s = freedPagesState();
  std::unique_lock lock(s.mutex);
  if (s.working > 0) {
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

void QVFreedPages::setHandBack(std::function<void()> handBack) {
  FreedPagesState& s = freedPagesState();
  std::lock_guard guard(s.mutex);
  s.handBack = std::move(handBack);
}
