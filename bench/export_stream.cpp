// The full-size export as a whole process against the decode-and-encode floor, by the photo's size,
// and how its time falls with the cores it may use.
//
//   bench_export_stream [--sizes 12,24,48,96] [--runs N] [--cores 1,2,4,8] [--folder DIR]
//                       [--renderer PATH] [--photo SRC]
//       Makes a grainy JPEG of each size in megapixels (3:2, from SRC, tests/data/enhance/chelsea.png
//       by default, with ImageMagick: `convert SRC -resize WxH! -attenuate 0.3 +noise Gaussian
//       -quality 92`, as docs/PERFORMANCE.md makes its everyday photo; kept in DIR for the next run),
//       then runs `solvane-render IN OUT.jpg --size LONGER` and `vips copy IN OUT.jpg` in turn, N rounds
//       after one warm-up, and prints for each the median wall time, CPU time (user + system) and peak
//       resident memory in bytes a pixel, and the medians of the per-round ratios. Then the export of
//       the 24 MP photo (or the first size) limited to the first 1, 2, 4 and 8 of the processors it may
//       use (as `taskset` would), its median wall time and the speed-up over one core. `vips` missing
//       (package libvips-tools) leaves its columns out. Prints figures; never fails on a time.
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Run {
  double wall = 0, cpu = 0, peakBytes = 0;
  bool ok = false;
};

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// One whole process, its output thrown away; `cpus` > 0 limits it to the first that many of the
// processors this bench may use.
Run runProcess(const std::vector<std::string>& args, int cpus) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::fflush(stdout);
  const double started = now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (cpus > 0) {
      cpu_set_t allowed, chosen;
      CPU_ZERO(&chosen);
      if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        int taken = 0;
        for (int c = 0; c < CPU_SETSIZE && taken < cpus; ++c)
          if (CPU_ISSET(c, &allowed)) CPU_SET(c, &chosen), ++taken;
        sched_setaffinity(0, sizeof chosen, &chosen);
      }
    }
    if (FILE* quiet = std::freopen("/dev/null", "w", stdout)) (void)quiet;
    if (FILE* quiet = std::freopen("/dev/null", "w", stderr)) (void)quiet;
    execvp(argv[0], argv.data());
    _exit(127);
  }
  Run r;
  if (pid < 0) return r;
  int status = 0;
  rusage u{};
  if (wait4(pid, &status, 0, &u) < 0) return r;
  r.wall = now() - started;
  r.cpu = double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  r.peakBytes = double(u.ru_maxrss) * 1024;
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return r;
}

double median(std::vector<double> v) {
  if (v.empty()) return NAN;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

bool onPath(const char* program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  for (size_t at = 0; at <= p.size();) {
    const size_t end = std::min(p.find(':', at), p.size());
    std::error_code ec;
    if (fs::exists(fs::path(p.substr(at, end - at)) / program, ec)) return true;
    at = end + 1;
  }
  return false;
}

std::vector<int> numbers(const char* list) {
  std::vector<int> out;
  for (const char* s = list; *s;) {
    char* end = nullptr;
    const long v = std::strtol(s, &end, 10);
    if (end == s) break;
    if (v > 0) out.push_back(int(v));
    s = *end == ',' ? end + 1 : end;
  }
  return out;
}

struct Photo {
  int megapixels = 0, width = 0, height = 0;
  std::string path;
};

// A 3:2 picture of about that many megapixels, both sides even (24 gives 6000 x 4000).
Photo photoOf(int megapixels, const fs::path& folder) {
  Photo p;
  p.megapixels = megapixels;
  const double h = std::sqrt(megapixels * 1e6 / 1.5);
  p.height = int(std::lround(h / 2)) * 2;
  p.width = int(std::lround(h * 1.5 / 2)) * 2;
  p.path = (folder / ("grainy-" + std::to_string(megapixels) + "mp.jpg")).string();
  return p;
}

bool makePhoto(const Photo& p, const std::string& source) {
  std::error_code ec;
  if (fs::exists(p.path, ec)) return true;
  const std::string partial = p.path + ".part.jpg";
  const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height) + "!";
  const Run r = runProcess({"convert", source, "-resize", size, "-attenuate", "0.3", "+noise", "Gaussian", "-quality",
                            "92", partial},
                           0);
  if (!r.ok) return false;
  fs::rename(partial, p.path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> sizes{12, 24, 48, 96}, cores{1, 2, 4, 8};
  int runs = 3;
  fs::path folder = fs::temp_directory_path() / "solvane-export-stream";
  std::string renderer = (fs::path(argv[0]).parent_path() / ".." / "tools" / "solvane-render").string();
  std::string source = std::string(SOLVANE_SOURCE_DIR) + "/tests/data/enhance/chelsea.png";
  for (int i = 1; i < argc; ++i) {
    const bool more = i + 1 < argc;
    if (!std::strcmp(argv[i], "--sizes") && more)
      sizes = numbers(argv[++i]);
    else if (!std::strcmp(argv[i], "--cores") && more)
      cores = numbers(argv[++i]);
    else if (!std::strcmp(argv[i], "--runs") && more)
      runs = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--folder") && more)
      folder = argv[++i];
    else if (!std::strcmp(argv[i], "--renderer") && more)
      renderer = argv[++i];
    else if (!std::strcmp(argv[i], "--photo") && more)
      source = argv[++i];
    else {
      std::fprintf(stderr,
                   "usage: bench_export_stream [--sizes 12,24,48,96] [--runs N] [--cores 1,2,4,8] [--folder DIR] "
                   "[--renderer PATH] [--photo SRC]\n");
      return 2;
    }
  }
  if (sizes.empty()) return 2;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!onPath("convert")) {
    std::fprintf(stderr, "ImageMagick's convert is needed to make the photos\n");
    return 1;
  }
  const bool vips = onPath("vips");
  if (!vips) std::printf("vips is not installed (package libvips-tools): the floor's columns are left out\n");
  const std::string ours = (folder / "ours.jpg").string(), peer = (folder / "peer.jpg").string();

  std::printf("%d rounds after one warm-up, medians; B/px: peak resident bytes over the photo's pixels\n", runs);
  std::printf("%6s %11s | %8s %8s %7s | %8s %8s %7s | %7s %7s\n", "MP", "size", "wall s", "CPU s", "B/px",
              "vips s", "CPU s", "B/px", "wall x", "CPU x");
  for (int mp : sizes) {
    const Photo p = photoOf(mp, folder);
    if (!makePhoto(p, source)) {
      std::fprintf(stderr, "cannot make %s\n", p.path.c_str());
      return 1;
    }
    const double pixels = double(p.width) * p.height;
    const std::vector<std::string> oursArgs{renderer, p.path, ours, "--size", std::to_string(p.width)};
    const std::vector<std::string> peerArgs{"vips", "copy", p.path, peer};
    runProcess(oursArgs, 0);
    if (vips) runProcess(peerArgs, 0);
    std::vector<double> wall, cpu, peak, pWall, pCpu, pPeak, rWall, rCpu;
    bool ok = true;
    for (int r = 0; r < runs; ++r) {
      const Run a = runProcess(oursArgs, 0);
      ok = ok && a.ok;
      wall.push_back(a.wall), cpu.push_back(a.cpu), peak.push_back(a.peakBytes / pixels);
      if (!vips) continue;
      const Run b = runProcess(peerArgs, 0);
      pWall.push_back(b.wall), pCpu.push_back(b.cpu), pPeak.push_back(b.peakBytes / pixels);
      rWall.push_back(a.wall / b.wall), rCpu.push_back(a.cpu / b.cpu);
    }
    std::printf("%6d %5d x %-5d| %8.3f %8.3f %7.2f | %8.3f %8.3f %7.2f | %7.2f %7.2f%s\n", mp, p.width, p.height,
                median(wall), median(cpu), median(peak), median(pWall), median(pCpu), median(pPeak), median(rWall),
                median(rCpu), ok ? "" : "  (an export failed)");
  }

  // The speed-up: the everyday photo's export on the first 1, 2, 4, 8 processors.
  const int mp = std::find(sizes.begin(), sizes.end(), 24) != sizes.end() ? 24 : sizes.front();
  const Photo p = photoOf(mp, folder);
  const std::vector<std::string> oursArgs{renderer, p.path, ours, "--size", std::to_string(p.width)};
  std::printf("\n%d MP export by the processors it may use\n%6s %8s %8s %9s %12s\n", mp, "cores", "wall s", "CPU s",
              "speed-up", "x the half");
  std::vector<double> walls;
  for (int c : cores) {
    runProcess(oursArgs, c);
    std::vector<double> wall, cpu;
    for (int r = 0; r < runs; ++r) {
      const Run a = runProcess(oursArgs, c);
      wall.push_back(a.wall), cpu.push_back(a.cpu);
    }
    walls.push_back(median(wall));
    // Against the run on half as many processors, when there was one: 8 against 4 is the figure to watch.
    double half = NAN;
    for (size_t k = 0; k < cores.size(); ++k)
      if (cores[k] * 2 == c && k < walls.size()) half = walls.back() / walls[k];
    std::printf("%6d %8.3f %8.3f %9.2f %12.2f\n", c, walls.back(), median(cpu), walls.front() / walls.back(), half);
  }
  fs::remove(ours, ec);
  fs::remove(peer, ec);
  return 0;
}
