#pragma once
// Scratch handed to the pieces of a parallel loop running at one time and back again: as many are
// made as pieces run side by side, each faulting its pages in once, not one for every piece (a piece's
// fresh buffer of a few hundred kilobytes is a fresh mapping, cleared page by page, every time).
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace rova {

template <class T>
class ScratchPool {
 public:
  explicit ScratchPool(std::function<std::unique_ptr<T>()> make) : make_(std::move(make)) {}
  std::unique_ptr<T> take() {
    {
      std::lock_guard lock(mutex_);
      if (!free_.empty()) {
        auto s = std::move(free_.back());
        free_.pop_back();
        return s;
      }
    }
    return make_();
  }
  void give(std::unique_ptr<T> s) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(s));
  }

 private:
  std::function<std::unique_ptr<T>()> make_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<T>> free_;
};

}  // namespace rova
