#pragma once
// Reading and writing a user's file safely.
//
// Writing: a file is either wholly replaced or left as it was.
// The bytes go to a fresh temporary file in the target's folder, created exclusively and never
// through a link (an unnamed O_TMPFILE where the file system has it, so even a killed process
// leaves nothing behind; otherwise O_CREAT|O_EXCL|O_NOFOLLOW under a random name). It is flushed,
// synced and closed with every error checked, given the permissions (and, when allowed, the owner)
// of the file it replaces, and renamed over the target. On every failure the temporary file is
// removed and the target is untouched. A link at the target's name is replaced, never followed.
// The temporary file is named relative to the target's folder (".<name>.<random>.tmp", shorter
// when the name is near the limit), so any path the system takes as a target can be written.
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace rova::codecs {

struct SafeWriteOptions {
  // Permissions of a new file before the umask (an existing target keeps its own).
  mode_t newFileMode = 0666;
  // Create the target's folder (and its parents) when missing; otherwise a missing folder is an error.
  bool createFolder = false;
  // fsync the file (and the folder after the rename). Only caches the system may lose may skip it.
  bool sync = true;
  // Write to an unnamed temporary file (O_TMPFILE) where the file system has it. Off, the named
  // exclusive file is used everywhere (what file systems without O_TMPFILE get; tests cover both).
  bool unnamedTemporary = true;
  // Replace a file already at the target's name. Off, the file is moved into place only while the
  // name is free (an exclusive rename), and a file that appeared there meanwhile is an error
  // (errno EEXIST): two writers never silently overwrite each other.
  bool replace = true;
};

// Whether `path` can be written: its folder exists, is a folder and is writable, and the name is
// free or holds a regular file (or a link, which is replaced) that this user may replace. False
// with the reason otherwise. Callers check this before lengthy work so that an unwritable output is
// known at once.
//
// The rename that puts a new file in place needs only the folder's permission, so a file this user
// may not write (another user's 0644 photo in a folder anyone may write) is refused here, by the
// effective user's own access to it; and in a sticky folder only the file's owner, the folder's owner
// or root may replace what is at the name.
bool checkWritable(const std::string& path, std::string* error, bool createFolder = false);

// The sticky folder's rule, on the folder's and the entry's stat: whether `user` may remove or
// replace the entry.
bool stickyFolderAllows(const struct stat& folder, const struct stat& entry, uid_t user);

// Writes through `write`, which gets the temporary file opened for writing and returns false (with a
// reason) to abandon the write. True once the file is in place under `path`.
bool writeFileSafely(const std::string& path, const std::function<bool(FILE*, std::string* error)>& write,
                     std::string* error, const SafeWriteOptions& options = {});
// The same for bytes already in memory.
bool writeFileSafely(const std::string& path, const void* data, size_t size, std::string* error,
                     const SafeWriteOptions& options = {});

// The same in steps, for a file written while its content is still being made (a JPEG's strips as
// a render in bands encodes them): begin() makes the temporary file, the caller writes its bytes
// through fd() (writeAll), and commit() syncs it, gives it the replaced file's permissions and moves
// it into place, as writeFileSafely does. Gone or abandoned without a commit, or after a failed one,
// the temporary file is removed and the target never touched.
class SafeFileWriter {
 public:
  SafeFileWriter() = default;
  ~SafeFileWriter() { abandon(); }
  SafeFileWriter(const SafeFileWriter&) = delete;
  SafeFileWriter& operator=(const SafeFileWriter&) = delete;

  bool begin(const std::string& path, const SafeWriteOptions& options, std::string* error);
  // The temporary file, open for writing; -1 before begin() and after commit() or abandon().
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const SafeWriteOptions& options() const { return options_; }
  // All of [data, data + size) at the file's current end; false with the reason otherwise.
  bool writeAll(const void* data, size_t size, std::string* why);
  // Bytes written through writeAll so far.
  uint64_t written() const { return written_; }
  bool commit(std::string* error);
  void abandon();

 private:
  std::string path_, tempName_;  // tempName_ empty while the file has no name (O_TMPFILE)
  SafeWriteOptions options_;
  struct stat target_ {};
  bool replacing_ = false;
  int dir_ = -1, fd_ = -1;
  uint64_t written_ = 0;
};

// Moves `from` to `to` (both in one folder) only while `to` is free: nothing there (a file, a link,
// a FIFO) is ever replaced (errno EEXIST then). The two-file commits use it: each file is written
// whole to its temporary first, and the renames come last.
bool moveWithoutReplacing(const std::string& from, const std::string& to, std::string* error);

// Every program that writes files calls this first: a write past the file-size limit (`ulimit -f`)
// then fails with EFBIG, which the writers report (and the safe writer undoes), instead of SIGXFSZ
// ending the process without a word. The signal is caught by a handler that does nothing rather
// than ignored, so the programs a process starts get the default back at exec.
void reportFileSizeLimitAsError();

// Reading: a file is opened once, without blocking (a FIFO or a device never hangs the reader),
// and accepted only when it is a regular file. The reasons given: "no such file", "a folder, not a
// file", "not a regular file", "empty file", "permission denied", "larger than N bytes".
class ReadableFile {
 public:
  ReadableFile() = default;
  ~ReadableFile();
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  // False with "<reason>: <path>" when the path is not a readable, non-empty regular file.
  bool open(const std::string& path, std::string* error, bool allowEmpty = false);
  uint64_t size() const { return uint64_t(stat_.st_size); }
  // What the file was when opened (device, inode, size, times).
  const struct stat& status() const { return stat_; }
  int descriptor() const { return fd_; }
  // Reads `length` bytes at `offset` in full; false (with the reason) on a read error or when the
  // file has become shorter since it was opened.
  bool readAt(uint64_t offset, void* into, size_t length, std::string* error) const;

 private:
  int fd_ = -1;
  struct stat stat_ {};
  std::string path_;
};

// The whole of a regular file, refused above `maxBytes` before anything is read.
bool readFileSafely(const std::string& path, uint64_t maxBytes, std::vector<uint8_t>& out, std::string* error,
                    bool allowEmpty = true);

}  // namespace rova::codecs
