#pragma once
// Runs the main window's changes of screen for its controller: makes the transition of a pair of
// modes, starts it, and hands its end screen over to be shown (through `complete`). A drop made
// while the motion still moves completes the transition once it has come to rest. Cancelled
// transitions run back to their start screen and are kept until the screen changes.
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Ombrel/Classes/Application/MainWindow/QVMainScreen.h"
#include "Ombrel/Classes/Application/Transitions/QVAnimatedScreenTransition.h"

class QVTransitionRunner {
 public:
  struct Host {
    // Makes the screen of a mode.
    QVMainScreenMaker screens;
    // The transition's end becomes the current screen in mode `to`.
    std::function<void(int64_t to, std::unique_ptr<QVScreenTransition> transition)> complete;
  };
  explicit QVTransitionRunner(Host host) : host_(std::move(host)) {}
  ~QVTransitionRunner();

  QVScreenTransition* current() const { return transition_.get(); }
  // Starts the transition from `from` to `to` (with `end`, or a new screen of `to`); `completion`
  // gets its end screen once the motion ends.
  void start(int64_t from, int64_t to, std::unique_ptr<QVMainScreen> end,
             std::function<void(QVMainScreen* end)> completion);
  // The same, completed at its end; then `then` runs.
  void startAndComplete(int64_t from, int64_t to, std::unique_ptr<QVMainScreen> end, std::function<void()> then);
  // What screens ask: a transition unless one runs; its end made the current screen (once still).
  void begin(int64_t from, int64_t to, std::function<void(QVMainScreen* end)> done);
  void finish(int64_t from, int64_t to, std::function<void(QVMainScreen* end)> prepare);
  void cancel();
  // A screen shown directly: whatever runs (or runs back) stops without reporting.
  void stopAll();

  // Registers the animated transitions between the modes, each made with what it starts from (the
  // screen, the container, the photos shown); none makes them change at once.
  static void registerAnimatedTransitions(std::function<std::optional<QVAnimatedScreenTransition::Context>()> scene);

 private:
  Host host_;
  std::unique_ptr<QVScreenTransition> transition_;
  // `transition_` still moves; what completes it once it stands still (a drop made meanwhile).
  bool moving_ = false;
  std::function<void()> finishWhenStill_;
  std::vector<std::unique_ptr<QVScreenTransition>> cancelled_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
