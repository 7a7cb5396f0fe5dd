// One HEIC photo's read for the gallery (its 2000 px preview from the full decode), by libheif with
// its own libde265 and with libavcodec's HEVC decoder, interleaved, in one process with the heap set
// up as the program sets it (freed pages kept between reads): each read's processor time and the page
// faults it took (fresh pages); then, after the heap's free pages are handed back, what a read holds
// at its peak (resident memory above what the process held before it, every page of it fresh).
// With --two, each read is two at once, each on a thread of its own, as the gallery reads two photos at
// once on eight cores (the figures are then the pair's).
//   bench_heif_decode FILE.heic [ROUNDS (9)] [BOX (2000; 0: the whole picture)] [--two]
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "BenchSupport.h"
#include "rova/Heap.h"
#include "rova/codecs/Codecs.h"
#include "rova/codecs/HeifHevc.h"

namespace {

long minorFaults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

struct Read {
  double cpu = 0, heldMB = 0;
  long faults = 0;
};

bool gTwoAtOnce = false;

void decodeOrExit(const std::vector<uint8_t>& file, const rova::codecs::DecodeRequest& req) {
  rova::codecs::DecodeResult res;
  std::string error;
  if (!rova::codecs::decode(file.data(), file.size(), "heic", req, res, &error)) {
    std::fprintf(stderr, "not read: %s\n", error.c_str());
    std::exit(1);
  }
}

Read readOnce(const std::vector<uint8_t>& file, int box, bool avcodec, bool freshPages) {
  rova::codecs::detail::preferAvcodecHevc(avcodec);
  rova::codecs::DecodeRequest req;
  if (box > 0) req.fitSize = {box, box};
  if (freshPages)
    bench::resetPeakMemory();
  else
    bench::resetPeakMark();
  const double before = bench::processStatusMB("VmRSS:");
  const long faults = minorFaults();
  const double cpu = bench::cpuSeconds();
  if (gTwoAtOnce) {
    std::thread a(decodeOrExit, std::cref(file), std::cref(req)), b(decodeOrExit, std::cref(file), std::cref(req));
    a.join();
    b.join();
  } else {
    decodeOrExit(file, req);
  }
  return {bench::cpuSeconds() - cpu, bench::processStatusMB("VmHWM:") - before, minorFaults() - faults};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE.heic [ROUNDS] [BOX] [--two]\n", argv[0]);
    return 2;
  }
  rova::configureHeap();
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  const int box = argc > 3 ? std::atoi(argv[3]) : 2000;
  gTwoAtOnce = argc > 4 && std::string(argv[4]) == "--two";
  if (!rova::codecs::detail::heifHevcThroughAvcodec()) std::printf("libavcodec's HEVC decoder is not loaded\n");
  // One read each first: libraries loaded, tables made, the heap grown.
  readOnce(file, box, false, false);
  readOnce(file, box, true, false);
  const char* names[2] = {"libde265", "libavcodec"};
  std::vector<double> cpu[2], held[2], faults[2];
  for (int r = 0; r < rounds; ++r)
    for (int d = 0; d < 2; ++d) {
      Read x = readOnce(file, box, d == 1, false);
      const Read fresh = readOnce(file, box, d == 1, true);
      x.heldMB = fresh.heldMB;
      cpu[d].push_back(x.cpu), held[d].push_back(x.heldMB), faults[d].push_back(double(x.faults));
      std::printf("round %d %-10s processor %.3f s  held %6.1f MB  page faults %6ld\n", r + 1, names[d], x.cpu,
                  x.heldMB, x.faults);
    }
  for (int d = 0; d < 2; ++d)
    std::printf("median %-10s processor %.3f s  held %6.1f MB  page faults %6.0f\n", names[d], median(cpu[d]),
                median(held[d]), median(faults[d]));
  std::printf("libavcodec against libde265, processor %.2f x\n", median(cpu[1]) / median(cpu[0]));
  return 0;
}
