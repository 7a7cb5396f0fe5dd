#include "QVPlatform/OwnFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace qv {

Entry entryAt(const std::string& path) {
  Entry entry;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    entry.error = errno;
    entry.kind = errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Unknown;
    return entry;
  }
  entry.kind = S_ISREG(st.st_mode)   ? EntryKind::Regular
               : S_ISDIR(st.st_mode) ? EntryKind::Folder
               : S_ISLNK(st.st_mode) ? EntryKind::Link
                                     : EntryKind::Other;
  entry.device = st.st_dev;
  entry.inode = st.st_ino;
  entry.mode = st.st_mode;
  entry.size = uint64_t(st.st_size);
  return entry;
}

int openOwnFile(const std::string& path, int flags, std::string* why, mode_t mode) {
  auto refuse = [&](int code, const std::string& reason) {
    if (why) *why = reason + ": " + path;
    errno = code;
    return -1;
  };
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  if (fd < 0) {
    const int e = errno;
    // O_NOFOLLOW reports a link at the name as ELOOP; O_NONBLOCK a FIFO with no reader as ENXIO.
    return refuse(e, e == ELOOP    ? "a link, not a file"
                     : e == ENXIO  ? "not a regular file"
                     : e == EISDIR ? "a folder, not a file"
                                   : std::string(std::strerror(e)));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const bool folder = S_ISDIR(st.st_mode);
    ::close(fd);
    return refuse(folder ? EISDIR : EINVAL, folder ? "a folder, not a file" : "not a regular file");
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  return fd;
}

namespace {

// The lock of a folder, taken without waiting: the descriptor (kept open while it is held), or -1
// when another process holds it or the file cannot be had.
int takeLock(const std::string& lockPath) {
  const int fd = openOwnFile(lockPath, O_RDWR | O_CREAT, nullptr, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
  ::close(fd);
  return -1;
}

// Removes the per-run folders beside `base` whose runs ended (their lock free), and their locks.
void removeEndedRuns(const std::string& base) {
  namespace fs = std::filesystem;
  const fs::path basePath(base);
  const std::string prefix = basePath.filename().string() + ".run-";
  std::vector<std::string> locks;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(basePath.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".lock")) locks.push_back(entry.path().string());
  }
  for (const std::string& lockPath : locks) {
    const int fd = takeLock(lockPath);
    if (fd < 0) continue;  // that run goes on
    const std::string folder = lockPath.substr(0, lockPath.size() - 5);
    if (entryAt(folder).kind == EntryKind::Folder) {
      std::error_code ignored;
      fs::remove_all(folder, ignored);
    }
    ::unlink(lockPath.c_str());
    ::close(fd);
  }
}

}  // namespace

std::string folderForThisProcess(const std::string& base) {
  static std::mutex mutex;
  static auto* answers = new std::map<std::string, std::string>();
  std::lock_guard guard(mutex);
  if (auto it = answers->find(base); it != answers->end()) return it->second;
  std::string folder = base;
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(base).parent_path(), error);
  if (takeLock(base + ".lock") < 0) {
    // Another program holds the folder: this one works in a folder of its own, locked first so
    // that no other program takes it for one whose run ended.
    folder = base + ".run-" + std::to_string(::getpid());
    if (takeLock(folder + ".lock") < 0) folder = base;
  } else {
    removeEndedRuns(base);
  }
  answers->emplace(base, folder);
  return folder;
}

}  // namespace qv
