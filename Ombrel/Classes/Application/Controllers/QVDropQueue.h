#pragma once
// The drops the program makes itself (the sample photo, files handed to the program), one at a
// time. Paths that arrive while the screen still takes the previous drop (puts its photo up, moves
// to the next screen) wait, never lost, and follow as one drop once it settles. A drop the screen
// let go of without taking it (what it waited for was called off) is made again, a few times at
// most. The queue looks at the screen again a little later while anything waits.
//
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QVMainScreen;

class QVDropQueue {
 public:
  struct Host {
    // No transition runs, nothing is being validated, the screen is not busy with a drop and no
    // export is under way.
    std::function<bool()> settled;
    std::function<QVMainScreen*()> screen;
    // The screen showed what the drop does: the paths are dropped.
    std::function<void(const std::vector<std::string>& paths)> take;
    // Runs the block after `seconds` while the host lives.
    std::function<void(double seconds, std::function<void()> block)> after;
  };
  explicit QVDropQueue(Host host) : host_(std::move(host)) {}
  ~QVDropQueue() { *alive_ = false; }

  void add(const std::vector<std::string>& paths);
  const std::vector<std::string>& queued() const { return queued_; }
  // Ends the drop in flight once the screen has settled, then starts the queued one.
  void check();

 private:
  struct InFlight {
    std::vector<std::string> paths;
    uint64_t ticket = 0;
    bool taken = false;  // the screen was given the drop
    int attempts = 0;
  };
  void checkLater();

  Host host_;
  std::vector<std::string> queued_;
  std::optional<InFlight> inFlight_;
  uint64_t tickets_ = 0;
  int queuedAttempts_ = 0;
  bool checkScheduled_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
