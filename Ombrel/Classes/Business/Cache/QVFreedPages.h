#pragma once
// When the pages the image cache's evictions free go back to the system. The allocator keeps freed
// memory for the next block (rova/Heap.h); a trim (malloc_trim) hands its free pages back, and the
// next photo's decode and renders then have every page cleared and mapped afresh: on a virtual
// machine some 40 microseconds a page, a quarter of a 12 MP HEIC's processor time when the trims
// came every few seconds among twenty photos being enhanced. So the pages an eviction frees are
// handed back once no image task is under way (the photos' work done, their pages no longer about
// to be taken again), and at once when none is, or when the heap's free blocks already pass what it
// keeps of its free top (rova::kHeapTrimBytes, 256 MB: more than two photos' work takes again), so a
// long busy session does not keep every page it ever freed. A process that worked on hundreds of
// photos still shrinks to what it holds when it comes to rest.
//
// While a run of photos is under way (two tasks or more at once), buffers past malloc's largest
// mapping (a 12 MP photo's 2000-pixel preview in floats: 36 MB) are kept for the next photo's
// (rova::LargeBufferReuse), up to kKeptWhileWorking, instead of mapped and cleared afresh for each
// photo; they go when the work ends. One task alone keeps nothing.
#include <atomic>
#include <cstddef>
#include <functional>

class QVFreedPages {
 public:
  static constexpr size_t kKeptWhileWorking = size_t(256) << 20;
  // An image task under way, from when it is made (queued) until it has run, or is gone unrun.
  class Work {
   public:
    Work();
    ~Work() { end(); }
    Work(const Work&) = delete;
    Work& operator=(const Work&) = delete;
    // The task's work is over (once; later calls and the destructor do nothing).
    void end();

   private:
    std::atomic<bool> ended_{false};
  };

  // Pages were freed: handed back now if no task is under way, else when the last one ends.
  static void noteFreed();
  // How many tasks are under way.
  static int workUnderWay();
  // What hands the pages back (malloc_trim(0) unless a test sets another; nullptr puts it back).
  static void setHandBack(std::function<void()> handBack);
  // What reads the heap's free bytes (the allocator's own count unless a test sets another).
  static void setFreeBytes(std::function<size_t()> freeBytes);
};
