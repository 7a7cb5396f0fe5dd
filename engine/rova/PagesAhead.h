#pragma once
// Fresh memory about to be written top to bottom (a decoded picture) is cleared by the kernel page by
// page as it is first touched: on the thread writing it that doubled a one-piece decode's work. A
// PagesAhead asks the kernel for the pages on threads of its own, in chunks taken in turn from the
// top (the order the rows come in); it never touches the contents, so it never races the writer.
// Buffers under 16 MB are left to the writer (not worth the threads); a preview's 40 MB float picture
// is not: its faults kept the thread converting the decoder's rows busy the whole decode. The pages
// are asked for 2 MB at a time, so a mapping made meanwhile (a thread's stack, the decoder's ring)
// waits for one short call, not for 8 MB of clearing. Stops (and joins its threads) when destroyed or
// asked to; without MADV_POPULATE_WRITE it does nothing.
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace rova {

class PagesAhead {
 public:
  PagesAhead() = default;
  PagesAhead(const PagesAhead&) = delete;
  PagesAhead& operator=(const PagesAhead&) = delete;
  ~PagesAhead() { stop(); }

  // Starts on [data, data + bytes) with up to half the processors this process may use, at most three.
  void start(void* data, size_t bytes);
  void stop();

 private:
  std::vector<std::thread> threads_;
  std::atomic<bool> stop_{false};
};

// Asks the kernel for the pages of fresh memory about to be written whole at once (a vector of a few
// megabytes made and filled in one go) on the worker threads, a piece each, instead of letting the one
// thread writing it fault them in one by one: on a picture's first analysis those faults, one thread's,
// were a third of its time. Memory under a few hundred kilobytes is left to the writer. Does nothing
// without MADV_POPULATE_WRITE.
void populateInParallel(const void* data, size_t bytes);

}  // namespace rova
