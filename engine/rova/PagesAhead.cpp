#include "rova/PagesAhead.h"

#include "rova/Parallel.h"

#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <utility>

namespace rova {

namespace {
// The whole pages of [data, data + bytes), as addresses [begin, end); empty for no data.
std::pair<uintptr_t, uintptr_t> wholePages(const void* data, size_t bytes) {
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(page - 1);
  return data && end > begin ? std::pair{begin, end} : std::pair{begin, begin};
}
}  // namespace

// One such thread spent nearly all its time clearing while a decoder waited on it about half of the
// decode: a few share the chunks (chunk i to thread i mod n), so the pages are ready ahead of the
// rows at the decoder's pace.
void PagesAhead::start(void* data, size_t bytes) {
  stop();
#ifdef MADV_POPULATE_WRITE
  constexpr size_t kWorthIt = size_t(16) << 20;
  constexpr int kMaxThreads = 3;
  static constexpr uintptr_t kChunk = uintptr_t(2) << 20;
  const auto [begin, end] = wholePages(data, bytes);
  if (end - begin < kWorthIt) return;
  stop_.store(false);
  // Half the processors this process may run on.
  const int threads = std::clamp(usableCores() / 2, 1, kMaxThreads);
  try {
    for (int t = 0; t < threads; ++t)
      threads_.emplace_back([this, begin, end, t, threads] {
        for (uintptr_t p = begin + kChunk * uintptr_t(t); p < end && !stop_.load(std::memory_order_relaxed);
             p += kChunk * uintptr_t(threads))
          if (madvise(reinterpret_cast<void*>(p), std::min<uintptr_t>(kChunk, end - p), MADV_POPULATE_WRITE) != 0)
            return;  // not supported here, or no memory: the writes fault the pages in as before
      });
  } catch (const std::system_error&) {
    // No more threads to be had: the writes fault the other pages in.
  }
#else
  (void)data;
  (void)bytes;
#endif
}

void populateInParallel(const void* data, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  constexpr uintptr_t kPiece = uintptr_t(256) << 10;
  const auto [begin, end] = wholePages(data, bytes);
  if (end - begin < 2 * kPiece) return;
  parallelFor(int64_t((end - begin + kPiece - 1) / kPiece), 1, [&](int64_t p0, int64_t p1) {
    const uintptr_t from = begin + uintptr_t(p0) * kPiece, to = std::min(end, begin + uintptr_t(p1) * kPiece);
    // Failing (not supported here, or no memory), the writes fault the pages in as before.
    madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
  });
#else
  (void)data;
  (void)bytes;
#endif
}

void PagesAhead::stop() {
  stop_.store(true);
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace rova
