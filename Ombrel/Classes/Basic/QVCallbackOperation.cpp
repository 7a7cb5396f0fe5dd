/*
 * Runs the registered callbacks once, when the operation runs, then its finished callback.
 * Callbacks live in a thread-safe dictionary keyed by a new UUID. `main` sets `called_` and takes
 * the callbacks under `calledMutex_`, and `addCallback` checks under the same lock, so a late
 * block is called at once instead of being lost. The finished callback has its own mutex, which
 * `waitUntilDone` uses to chain its signal after any callback already set.
 */
#include "Ombrel/Classes/Basic/QVCallbackOperation.h"

#include "QVPlatform/Additions.h"
#include "QVPlatform/Dispatch.h"

std::string QVCallbackOperation::addCallback(qv::Block block) {
  if (!block) return {};
  std::string identifier = qv::stringWithUUID();
  {
    std::lock_guard guard(calledMutex_);
    // Checking and storing under the lock `main` takes means a block lands either in main's
    // snapshot or in the call just below, never in both and never in neither.
    if (!called_) {
      callbacks_.setObject(std::move(block), identifier);
      return identifier;
    }
  }
  if (!isCancelled()) block();
  return identifier;
}

bool QVCallbackOperation::removeCallbackWithID(const std::string& identifier) {
  if (identifier.empty()) return false;
  // Answers true whether or not the identifier was registered.
  callbacks_.removeObjectForKey(identifier);
  return true;
}

qv::Block QVCallbackOperation::finishedCallback() const {
  std::lock_guard guard(finishedMutex_);
  return finishedCallback_;
}

void QVCallbackOperation::setFinishedCallback(qv::Block block) {
  std::lock_guard guard(finishedMutex_);
  finishedCallback_ = std::move(block);
}

void QVCallbackOperation::performFinishedCallback() {
  if (auto callback = finishedCallback()) callback();
}

void QVCallbackOperation::main() {
  std::vector<qv::Block> toCall;
  {
    std::lock_guard guard(calledMutex_);
    called_ = true;
    if (!isCancelled()) toCall = callbacks_.allValues();
  }
  // Called outside the lock, so a callback that adds another callback does not block on
  // `calledMutex_`.
  for (const auto& callback : toCall) callback();
  performFinishedCallback();
}

void QVCallbackOperation::waitUntilDone() {
  if (isFinished()) return;
  auto done = std::make_shared<qv::DispatchSemaphore>(0);
  {
    std::lock_guard guard(finishedMutex_);
    qv::Block previous = std::move(finishedCallback_);
    finishedCallback_ = [previous, done] {
      if (previous) previous();
      done->signal();
    };
  }
  // The finished callback may already have been read (or the operation finished) before ours was
  // installed: the end of the operation tells the waiter too, at once when it has already ended.
  uint64_t observer = addFinishObserver([done] { done->signal(); });
  // The semaphore may be signalled twice, by the chained finished callback and by the observer; a
  // single wait returns on the first.
  done->wait();
  removeFinishObserver(observer);
}
