/*
 * Gives each test process a private home folder, made once on first call, and hands single tests
 * numbered folders under its tmp folder. runAsNobody forks a child running as uid and gid 65534
 * and returns its exit status, and makeSharedTempDir opens a folder's path to that child. The
 * remaining helpers plant hostile entries at a path, read files back and limit how long work may
 * block.
 */
#include "common/TestSupport.h"

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>

namespace fs = std::filesystem;

namespace solvane::test {

const fs::path& testHome() {
  // The lambda runs once per process, so later calls return the same path; main calls this before
  // pointing TMPDIR inside it.
  static const fs::path home = [] {
    const char* tmp = std::getenv("TMPDIR");
    fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::temp_directory_path();
    std::string templ = (base / "solvane-test-XXXXXX").string();
    char* made = ::mkdtemp(templ.data());
    // If mkdtemp fails, the name falls back to the process id, e.g. solvane-test-4242.
    fs::path dir = made ? fs::path(made) : base / ("solvane-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    return dir;
  }();
  return home;
}

fs::path makeTempDir(const std::string& name) {
  // The counter keeps names unique within the process: two calls with "x" give x-0, then x-1.
  static std::atomic<int> counter{0};
  fs::path dir = testHome() / "tmp" / (name + "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

fs::path makeSharedTempDir(const std::string& name) {
  fs::path dir = makeTempDir(name);
  // Mode 0711 lets other users pass through both parents without listing them.
  for (const fs::path& p : {testHome(), testHome() / "tmp"}) ::chmod(p.c_str(), 0711);
  ::chmod(dir.c_str(), 0755);
  return dir;
}

int runAsNobody(const std::function<int()>& body, bool* ran) {
  *ran = ::geteuid() == 0;
  if (!*ran) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    const gid_t nogroup = 65534;
    // Groups go first and uid last, since after setuid the child could no longer change them; 120
    // marks a failed switch.
    if (::setgroups(1, &nogroup) != 0 || ::setgid(nogroup) != 0 || ::setuid(65534) != 0) std::_Exit(120);
    std::_Exit(body());
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  // A child killed by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

fs::path dataDir() {
  const char* d = std::getenv("SOLVANE_TEST_DATA");
  return d ? fs::path(d) : fs::path(SOLVANE_TEST_DATA_DIR);
}

const char* describe(Put put) {
  switch (put) {
    case Put::Nothing:
      return "nothing";
    case Put::File:
      return "a file";
    case Put::Folder:
      return "a folder";
    case Put::LinkToFile:
      return "a link to another file";
    case Put::LinkToZero:
      return "a link to /dev/zero";
    case Put::DanglingLink:
      return "a dangling link";
    case Put::Fifo:
      return "a FIFO";
  }
  return "";
}

void place(Put put, const fs::path& path, const fs::path& victim) {
  // The victim is rewritten first, so every case starts from the same content.
  std::ofstream(victim, std::ios::binary | std::ios::trunc) << "victim";
  switch (put) {
    case Put::Nothing:
      break;
    case Put::File:
      std::ofstream(path, std::ios::binary | std::ios::trunc) << "ours\n";
      break;
    case Put::Folder:
      fs::create_directory(path);
      break;
    case Put::LinkToFile:
      fs::create_symlink(victim, path);
      break;
    case Put::LinkToZero:
      fs::create_symlink("/dev/zero", path);
      break;
    case Put::DanglingLink:
      fs::create_symlink(path.string() + ".nowhere", path);
      break;
    case Put::Fifo:
      ::mkfifo(path.c_str(), 0600);
      break;
  }
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool endsSoon(std::function<void()> work) {
  auto done = std::async(std::launch::async, std::move(work));
  const bool ended = done.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // The future is leaked so that its destructor does not block on the stuck thread.
  if (!ended) new auto(std::move(done));  // never joined (its destructor would wait)
  return ended;
}

}  // namespace solvane::test
