#include "rova/PagesAhead.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace rova;

namespace {

// Which of the pages of [p, p + bytes) are in memory.
std::vector<unsigned char> residentPages(void* p, size_t bytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> in((bytes + page - 1) / page);
  EXPECT_EQ(mincore(p, bytes, in.data()), 0);
  return in;
}

}  // namespace

// The pages of fresh memory are asked for ahead of its writer, and what memory holds is never
// changed: the range may start and end inside pages that hold something already.
TEST(PagesAhead, PopulatingInParallelBringsThePagesInAndLeavesTheBytes) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE)), bytes = 300 * page;  // large enough to be worth the threads
  auto* map =
      static_cast<unsigned char*>(mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(map, MAP_FAILED);
  // Written before: the first page's tail, a page in the middle, the last page's head.
  std::memset(map + page - 100, 0x5A, 100);
  std::memset(map + 20 * page, 0xA5, page);
  std::memset(map + bytes - page, 0x3C, 50);
  const size_t from = page - 10, to = bytes - page + 20;  // not on page boundaries
  populateInParallel(map + from, to - from);
  // Supported by the kernel (as on every machine this runs on), every whole page of the range is in.
#ifdef MADV_POPULATE_WRITE
  const auto in = residentPages(map, bytes);
  for (size_t i = 1; i + 1 < in.size(); ++i) EXPECT_TRUE(in[i] & 1) << "page " << i;
#endif
  for (size_t i = 0; i < bytes; ++i) {
    const unsigned char want = i >= page - 100 && i < page                  ? 0x5A
                               : i >= 20 * page && i < 21 * page            ? 0xA5
                               : i >= bytes - page && i < bytes - page + 50 ? 0x3C
                                                                            : 0;
    if (map[i] != want) {
      ADD_FAILURE() << "byte " << i << " is " << int(map[i]) << ", not " << int(want);
      break;
    }
  }
  munmap(map, bytes);
  populateInParallel(nullptr, bytes);  // nothing to do
}
