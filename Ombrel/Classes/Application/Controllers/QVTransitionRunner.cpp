/*
 * Runs one screen transition at a time and hands its end screen to `host_.complete`. `start`
 * builds the transition for a pair of modes and runs its animation; `begin` reuses one that is
 * already running; `finish` completes it either at once or, while it still moves, through
 * `finishWhenStill_`, which the animation's end callback runs. `cancel` runs the transition back
 * and parks it in `cancelled_`, and `stopAll` drops everything without reporting. Callbacks check
 * the shared `alive_` flag before touching members.
 */
#include "Ombrel/Classes/Application/Controllers/QVTransitionRunner.h"

#include <utility>

QVTransitionRunner::~QVTransitionRunner() {
  *alive_ = false;
  transition_.reset();
  cancelled_.clear();
}

void QVTransitionRunner::start(int64_t from, int64_t to, std::unique_ptr<QVMainScreen> end,
                               std::function<void(QVMainScreen* end)> completion) {
  transition_ = QVScreenTransitions::make(from, to, std::move(end), host_.screens);
  // Lets the callback tell whether `transition_` is still this one. If a later start, cancel or
  // completion replaced or took it, `moving_` and the pending finish belong to another transition
  // and are left alone.
  QVScreenTransition* started = transition_.get();
  moving_ = true;
  transition_->animateTransition(
      [this, alive = alive_, started, completion = std::move(completion)](QVMainScreen* end) {
        std::function<void()> finish;
        if (*alive && transition_.get() == started) {
          moving_ = false;
          // The exchange empties `finishWhenStill_`, so a deferred finish runs at most once.
          finish = std::exchange(finishWhenStill_, nullptr);
        }
        // Completion runs before the deferred finish. Otherwise, for `startAndComplete`, the
        // finish would already have moved `transition_` away and the completion would find nothing
        // to complete.
        if (completion) completion(end);
        if (finish) finish();
      });
}

void QVTransitionRunner::startAndComplete(int64_t from, int64_t to, std::unique_ptr<QVMainScreen> end,
                                          std::function<void()> then) {
  start(from, to, std::move(end), [this, alive = alive_, to, then = std::move(then)](QVMainScreen*) {
    // Skipped when the runner is gone or `transition_` was already taken by `cancel`, `stopAll` or
    // a `finish`.
    if (!*alive || !transition_) return;
    host_.complete(to, std::move(transition_));
    if (then) then();
  });
}

void QVTransitionRunner::begin(int64_t from, int64_t to, std::function<void(QVMainScreen* end)> done) {
  if (transition_) {
    // When a transition already runs, `done` gets its end screen now and is not called again when
    // the motion ends.
    if (done) done(transition_->endScreen());
    return;
  }
  start(from, to, nullptr, std::move(done));
}

void QVTransitionRunner::finish(int64_t from, int64_t to, std::function<void(QVMainScreen* end)> prepare) {
  if (!transition_) start(from, to, nullptr, nullptr);
  if (!transition_) return;
  // `prepare` sees the end screen before it is handed over, on both the immediate and the deferred
  // path.
  if (prepare) prepare(transition_->endScreen());
  if (moving_) {
    // A drop made while the photo still moves: the end screen takes over when the motion has come
    // to rest, not in the middle of it.
    finishWhenStill_ = [this, alive = alive_, to] {
      // The transition is checked again because `stopAll` or another `finish` may have taken it
      // before it came to rest.
      if (*alive && transition_) host_.complete(to, std::move(transition_));
    };
    return;
  }
  host_.complete(to, std::move(transition_));
}

void QVTransitionRunner::cancel() {
  // Clearing these keeps a drop that is still pending from completing the transition being
  // cancelled.
  moving_ = false;
  finishWhenStill_ = nullptr;
  if (auto transition = std::move(transition_)) {
    transition->cancelTransition();
    // Kept alive here while it runs back; only `stopAll` or destruction frees it.
    cancelled_.push_back(std::move(transition));
  }
}

void QVTransitionRunner::stopAll() {
  transition_.reset();
  moving_ = false;
  finishWhenStill_ = nullptr;
  cancelled_.clear();
}

void QVTransitionRunner::registerAnimatedTransitions(
    std::function<std::optional<QVAnimatedScreenTransition::Context>()> scene) {
  // Only these five mode pairs get this maker; any other pair keeps whatever `QVScreenTransitions`
  // already has.
  for (auto [from, to] : {std::pair<int64_t, int64_t>{0, 1}, {0, 2}, {1, 2}, {2, 1}, {2, 0}}) {
    QVScreenTransitions::setMaker(
        from, to,
        [scene](int64_t f, int64_t t, std::unique_ptr<QVMainScreen> end) -> std::unique_ptr<QVScreenTransition> {
          // `scene` is asked each time a transition is made. When there is no `scene` or no
          // context, the change is immediate.
          auto context = scene ? scene() : std::nullopt;
          if (!context) return std::make_unique<QVImmediateScreenTransition>(f, t, std::move(end));
          return std::make_unique<QVAnimatedScreenTransition>(f, t, std::move(end), std::move(*context));
        });
  }
}
