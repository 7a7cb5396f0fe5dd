#pragma once
// Time for the window's frame-change rules in tests: moved by hand, with the event loop's posted
// blocks run when the test says so.
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "Ombrel/Classes/Application/MainWindow/QVGeometryNegotiation.h"

namespace app_test {

class ManualClock : public QVGeometryNegotiation::Clock {
 public:
  int64_t nowMs() const override { return now; }
  void startTimeout(int ms, std::function<void()> fire) override {
    timeoutAt = now + ms;
    timeout = std::move(fire);
  }
  void stopTimeout() override { timeout = nullptr; }
  void later(std::function<void()> block) override { posted.push_back(std::move(block)); }

  // Time passes; a timeout due fires.
  void advance(int ms) {
    now += ms;
    if (timeout && now >= timeoutAt) std::exchange(timeout, nullptr)();
  }
  // The event loop runs what was posted.
  void runPosted() {
    for (auto& block : std::exchange(posted, {})) block();
  }

  int64_t now = 1000;
  int64_t timeoutAt = 0;
  std::function<void()> timeout;
  std::vector<std::function<void()>> posted;
};

}  // namespace app_test
