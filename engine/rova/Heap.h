#pragma once
// How the process's heap is set up, first thing in main() before any thread starts, so that freed
// memory is taken again instead of faulted in afresh:
// - one arena for every thread (kHeapArenas, limitHeapArenas, ImageData.h);
// - blocks up to detail::kLargePixelBufferBytes (32 MB, malloc's largest mapping threshold) come from
//   the heaps from the start, and a heap hands its free top back to the system only past
//   kHeapTrimBytes. Left alone, malloc maps each block above 128 kB on its own and unmaps it when it
//   is freed, raising that bound only as such blocks are freed, and trims a heap's top past twice
//   the bound. A decoder that allocates its pictures and tables anew for each photo (libde265 under
//   libheif: some 120 MB of fresh pages for a 12 MP HEIC) then had every page faulted in again,
//   which on a virtual machine cost about as much as the decode itself.
// What the heaps keep goes back to the system where the image cache lets pictures go (malloc_trim
// after an eviction, once no image task is under way); a process's peak is what it held at once. Buffers above 32 MB stay mappings of
// their own (see detail::allocatePixels and LargeBufferReuse).
#include <cstddef>

namespace rova {

inline constexpr size_t kHeapTrimBytes = size_t(256) << 20;
// Returns false where the allocator has no such settings (each is still tried).
bool configureHeap();

}  // namespace rova
