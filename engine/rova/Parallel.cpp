#include "rova/Parallel.h"

#include <sched.h>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <climits>
#include <thread>
#include <vector>

// oneTBB hands its tasks from thread to thread inside libtbb, which is not built with the thread
// sanitizer: it never sees those hand-overs and reports TBB's own task fields as races. Under it the
// pieces run on threads of their own instead, so what it checks is the sharing in the loops' bodies.
#if defined(__SANITIZE_THREAD__)
#define ROVA_LOOPS_ON_PLAIN_THREADS 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ROVA_LOOPS_ON_PLAIN_THREADS 1
#endif
#endif

namespace rova {

namespace {

// Set while this thread runs a piece of a loop: a loop started inside one runs its pieces here, in
// order, as the loop around it already keeps the cores busy.
thread_local bool tInsideLoop = false;

struct InsideLoop {
  bool was = tInsideLoop;
  InsideLoop() { tInsideLoop = true; }
  ~InsideLoop() { tInsideLoop = was; }
};

}  // namespace

int onlineCores() {
  static const int cores = std::max(1, int(std::thread::hardware_concurrency()));
  return cores;
}

int usableCores() {
  cpu_set_t usable;
  return sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 2;
}

void parallelFor(int64_t count, int64_t grain, const std::function<void(int64_t, int64_t)>& body) {
  if (count <= 0) return;
  grain = std::max<int64_t>(1, grain);
  if ((count + grain - 1) / grain > INT32_MAX) grain = (count + INT32_MAX - 1) / INT32_MAX;
  const int64_t pieces = (count + grain - 1) / grain;
  auto run = [&](int64_t first, int64_t last) {
    InsideLoop inside;
    for (int64_t p = first; p < last; ++p) body(p * grain, std::min(count, (p + 1) * grain));
  };
  if (pieces <= 1) return body(0, count);
  if (tInsideLoop) return run(0, pieces);
#ifdef ROVA_LOOPS_ON_PLAIN_THREADS
  const int64_t threads = std::min<int64_t>(pieces, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> workers;
  for (int64_t t = 1; t < threads; ++t) workers.emplace_back(run, pieces * t / threads, pieces * (t + 1) / threads);
  run(0, pieces / threads);
  for (auto& worker : workers) worker.join();
  return;
#endif
  // Loops started by several threads at once (photos of a batch rendered side by side) share the
  // workers. Each run of pieces is isolated: a thread waiting inside one (a library's own parallel
  // call) only helps with that call's work, never starts another piece of this loop on top of the
  // one it is in.
  tbb::parallel_for(tbb::blocked_range<int64_t>(0, pieces), [&](const tbb::blocked_range<int64_t>& r) {
    tbb::this_task_arena::isolate([&] { run(r.begin(), r.end()); });
  });
}

}  // namespace rova
