#include "Ombrel/Classes/Application/Controllers/QVDropQueue.h"

#include <utility>

#include "Ombrel/Classes/Application/MainWindow/QVMainScreen.h"
#include "QVPlatform/Log.h"

namespace {
// How often a waiting drop looks at the screen again, and how often a drop the screen let go of
// without taking it is made again before it is given up (neither screen does that today).
constexpr double kCheckInterval = 0.05;
constexpr int kMaximumAttempts = 3;
}  // namespace

void QVDropQueue::add(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  queued_.insert(queued_.end(), paths.begin(), paths.end());
  check();
}

void QVDropQueue::checkLater() {
  if (checkScheduled_) return;
  checkScheduled_ = true;
  host_.after(kCheckInterval, [this, alive = alive_] {
    if (!*alive) return;
    checkScheduled_ = false;
    check();
  });
}

void QVDropQueue::check() {
  if (!inFlight_ && queued_.empty()) return;
  if (!host_.settled()) {
    checkLater();
    return;
  }
  if (inFlight_) {
    InFlight done = std::move(*inFlight_);
    inFlight_.reset();
    if (!done.taken && done.attempts >= kMaximumAttempts) {
      QVLogError("the screen did not take %zu dropped paths after %d attempts", done.paths.size(), done.attempts);
    } else if (!done.taken) {
      // The screen settled without taking them (what it waited for was called off): once more.
      queued_.insert(queued_.begin(), done.paths.begin(), done.paths.end());
      queuedAttempts_ = done.attempts;
    }
  }
  if (queued_.empty()) return;
  InFlight drop;
  drop.paths = std::exchange(queued_, {});
  drop.ticket = ++tickets_;
  drop.attempts = std::exchange(queuedAttempts_, 0) + 1;
  inFlight_ = drop;
  // The program's own drop never replaces the photo shown, whatever keys are held.
  host_.screen()->dragEntered(drop.paths, false, [this, alive = alive_, ticket = drop.ticket, paths = drop.paths] {
    if (!*alive || !inFlight_ || inFlight_->ticket != ticket || inFlight_->taken) return;
    inFlight_->taken = true;
    host_.take(paths);
  });
  checkLater();
}
