/*
 * QVLogger is a process-wide logger that filters messages by an enabled flag, a level and a trace
 * bit mask, then appends each one as a timestamped line to a file whose size it bounds by
 * rotation. The public entry points (log, logf/logv, tracef, logFailure) test shouldLogLevel or
 * shouldLogTrace before formatting anything, then hand the finished text to writeLine. writeLine
 * takes mutex_, opens the file lazily on the first write and rotates it once the byte count passes
 * maximumBytes_; openOutput and rotateOutput expect mutex_ to be held. Once opening is refused,
 * openRefused_ stops every retry until setOutputPath clears it.
 */
#include "QVPlatform/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <vector>

#include "QVBase/NumberText.h"
#include "QVPlatform/Bundle.h"
#include "QVPlatform/OwnFiles.h"
#include "QVPlatform/Places.h"
#include "QVPlatform/PropertyList.h"
#include "rova/codecs/SafeFile.h"

namespace qv {

namespace {

// Indexed by int(level), so these letters follow LogLevel's numeric order, values 0 to 3.
const char kLevelLetters[] = {'E', 'W', 'I', 'D'};

// The log's numbers read the same whatever the user's locale (scripts and walks read them).
std::string vformat(const char* format, va_list args) {
  CNumbersOnThisThread cNumbers;
  // The first pass reads a copy so that args is still unread for the second vsnprintf when the
  // text needs more room.
  va_list copy;
  va_copy(copy, args);
  char small[512];
  int n = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  // On a formatting error the raw format string is logged rather than nothing.
  if (n < 0) return format;
  if (size_t(n) < sizeof small) return std::string(small, size_t(n));
  // Example: a 600-character message gives n = 600, so a 601-byte buffer takes the text and its
  // terminator.
  std::vector<char> big(size_t(n) + 1);
  std::vsnprintf(big.data(), big.size(), format, args);
  return std::string(big.data(), size_t(n));
}

// Local time with milliseconds: 19 characters of date and time plus ".mmm", e.g. 123456
// microseconds becomes ".123"; 23 characters fit in the 40-byte buffer.
std::string timestamp() {
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm t;
  localtime_r(&tv.tv_sec, &t);
  char buf[40];
  size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
  std::snprintf(buf + n, sizeof buf - n, ".%03d", int(tv.tv_usec / 1000));
  return buf;
}

std::string prefix(const char* file, int line, const char* function) {
  return std::string(logFileName(file)) + ":" + std::to_string(line) + " " + (function ? function : "") + ": ";
}

}  // namespace

// A null path gives "" and a path without '/' is returned whole.
const char* logFileName(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

QVLogger& QVLogger::shared() {
  static QVLogger* logger = new QVLogger();  // never destroyed: threads may log during exit
  return *logger;
}

QVLogger::QVLogger() {
  // File output is on by default; the bundled config, when present, may change level, mask and
  // enabled state.
  outputPath_ = (std::filesystem::path(places::groupContainerDirectory()) / "Logs" / "Log.log").string();
  std::string config = Bundle::mainBundle().pathForResource("QVLoggerConfig", "plist");
  if (!config.empty()) setConfigPath(config);
}

bool QVLogger::setConfigPath(const std::string& path) {
  Value config = PropertyList::readFile(path, nullptr);
  if (!config.isDictionary()) return false;
  // The plist is read before the lock is taken, so file reading never blocks other threads'
  // logging.
  std::lock_guard lock(mutex_);
  if (const Value* level = config.find("Level")) {
    if (level->isString()) {
      const std::string& s = *level->string();
      // An unknown level word leaves the level as it was.
      if (s == "error")
        level_ = LogLevel::Error;
      else if (s == "warning")
        level_ = LogLevel::Warning;
      else if (s == "info")
        level_ = LogLevel::Info;
      else if (s == "debug")
        level_ = LogLevel::Debug;
    } else if (level->isNumber()) {
      // Numbers outside the levels are clamped: 7 gives 3, -2 gives 0.
      level_ = LogLevel(std::clamp<int64_t>(level->asInt(), 0, 3));
    }
  }
  if (const Value* mask = config.find("TraceMask")) traceMask_ = uint64_t(mask->asInt(-1));
  if (const Value* enabled = config.find("Enabled")) enabled_ = enabled->asBool(true);
  return true;
}

void QVLogger::setOutputPath(const std::string& path) {
  std::lock_guard lock(mutex_);
  // The same path keeps the open file; a new one is opened lazily by the next write.
  if (path == outputPath_) return;
  if (file_) std::fclose(file_);
  file_ = nullptr;
  // A refusal at the old path says nothing about the new one.
  openRefused_ = false;
  outputPath_ = path;
}

std::string QVLogger::outputPath() const {
  std::lock_guard lock(mutex_);
  return outputPath_;
}

void QVLogger::setEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

bool QVLogger::isEnabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

void QVLogger::setLevel(LogLevel level) {
  std::lock_guard lock(mutex_);
  level_ = level;
}

LogLevel QVLogger::level() const {
  std::lock_guard lock(mutex_);
  return level_;
}

void QVLogger::setTraceMask(uint64_t mask) {
  std::lock_guard lock(mutex_);
  traceMask_ = mask;
}

void QVLogger::setErrorsToStderr(bool on) {
  std::lock_guard lock(mutex_);
  errorsToStderr_ = on;
}

bool QVLogger::shouldLogLevel(LogLevel level) const {
  std::lock_guard lock(mutex_);
  // A message passes when its level is not above the configured one: with level_ Warning, Error
  // and Warning pass, Info and Debug do not.
  return enabled_ && int(level) <= int(level_);
}

bool QVLogger::shouldLogTrace(uint64_t mask) const {
  std::lock_guard lock(mutex_);
  // Traces need the level at Info or above and a shared bit: traceMask_ 0b0101 lets mask 0b0100
  // through but not 0b0010.
  return enabled_ && int(LogLevel::Info) <= int(level_) && (traceMask_ & mask) != 0;
}

void QVLogger::writeLine(LogLevel level, const std::string& text) {
  // The line is built before the lock so formatting does not hold other threads back.
  std::string line = timestamp() + " " + kLevelLetters[int(level)] + " " + text + "\n";
  std::lock_guard lock(mutex_);
  // Checked again under the lock: logging may have been disabled after the caller's shouldLog
  // test.
  if (!enabled_) return;
  if (level == LogLevel::Error && errorsToStderr_) std::fputs(line.c_str(), stderr);
  // An empty output path means stderr only, for errors when enabled.
  if (!file_ && !outputPath_.empty() && !openRefused_) openOutput();
  if (file_) {
    std::fputs(line.c_str(), file_);
    std::fflush(file_);
    outputBytes_ += line.size();
    // Rotation follows the write that crosses the bound, so a file may end one line past it.
    if (outputBytes_ > maximumBytes_) rotateOutput();
  }
}

void QVLogger::openOutput() {
  std::error_code ec;
  // Failure here is left to the open below, which reports it.
  std::filesystem::create_directories(std::filesystem::path(outputPath_).parent_path(), ec);
  std::string why;
  const int fd = openOwnFile(outputPath_, O_WRONLY | O_CREAT | O_APPEND, &why);
  if (fd < 0) {
    // A link, a FIFO or a folder at the log's name is not ours to write through: no log then,
    // said once.
    openRefused_ = true;
    std::fprintf(stderr, "The log is not written: %s\n", why.c_str());
    return;
  }
  struct stat info {};
  // Appending continues an existing file, so the count starts from its present size.
  outputBytes_ = ::fstat(fd, &info) == 0 ? uint64_t(info.st_size) : 0;
  file_ = ::fdopen(fd, "a");
  // Unlike a refused open, this failure leaves openRefused_ clear and the next write tries again.
  if (!file_) {
    ::close(fd);
    return;
  }
  // A log left longer by an earlier run (or one that bounded it no longer) is put aside first.
  if (outputBytes_ > maximumBytes_) rotateOutput();
}

// The log keeps at most two files of its bound: the current one and, as "<name>.1", the one
// before it, which a rotation replaces. Should the rename fail, the log starts again empty rather
// than grow.
void QVLogger::rotateOutput() {
  // Needs file_ open and mutex_ held; both callers guarantee this.
  std::fclose(file_);
  file_ = nullptr;
  const uint64_t rotated = outputBytes_;
  outputBytes_ = 0;
  const std::string older = outputPath_ + ".1";
  const bool moved = ::rename(outputPath_.c_str(), older.c_str()) == 0;
  // A log far past the bound (left by a version that never bounded it) keeps only its newest lines.
  if (moved && rotated > maximumBytes_ + kRotationSlack) keepNewestLines(older, maximumBytes_);
  // Without a successful rename the current file is truncated in place so the log cannot grow
  // without bound.
  const int fd = openOwnFile(outputPath_, O_WRONLY | O_CREAT | O_APPEND | (moved ? 0 : O_TRUNC));
  if (fd < 0) {
    // No further opens are tried until setOutputPath.
    openRefused_ = true;
    return;
  }
  file_ = ::fdopen(fd, "a");
  // file_ stays null here; the next write's openOutput tries again.
  if (!file_) ::close(fd);
}

// The last `bytes` of the file (from the first whole line in them) are written in its place.
void QVLogger::keepNewestLines(const std::string& path, uint64_t bytes) {
  rova::codecs::ReadableFile file;
  if (!file.open(path, nullptr, true) || file.size() <= bytes) return;
  std::string tail(size_t(bytes), '\0');
  // Example: bytes 1000 in a 5000-byte file reads offsets 4000 to 4999.
  if (!file.readAt(file.size() - bytes, tail.data(), tail.size(), nullptr)) return;
  const size_t lineStart = tail.find('\n');
  // The first, probably partial, line is dropped; with no newline in the tail the whole tail is
  // kept.
  if (lineStart != std::string::npos) tail.erase(0, lineStart + 1);
  rova::codecs::writeFileSafely(path, tail.data(), tail.size(), nullptr, {.sync = false});
}

void QVLogger::setMaximumBytes(uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Zero becomes 1, so a bound always exists.
  maximumBytes_ = std::max<uint64_t>(bytes, 1);
}

void QVLogger::log(LogLevel level, const std::string& message) {
  if (shouldLogLevel(level)) writeLine(level, message);
}

void QVLogger::logv(LogLevel level, const char* file, int line, const char* function, const char* format,
                    va_list args) {
  // Filtered messages are never formatted, so disabled levels cost only the check.
  if (!shouldLogLevel(level)) return;
  writeLine(level, prefix(file, line, function) + vformat(format, args));
}

void QVLogger::logf(LogLevel level, const char* file, int line, const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logv(level, file, line, function, format, args);
  va_end(args);
}

void QVLogger::tracef(uint64_t mask, const char* file, int line, const char* function, const char* format, ...) {
  if (!shouldLogTrace(mask)) return;
  va_list args;
  va_start(args, format);
  // The mask is printed in decimal, so mask 4 gives "[4] " after the prefix.
  std::string text = prefix(file, line, function) + "[" + std::to_string(mask) + "] " + vformat(format, args);
  va_end(args);
  // Traces are written with the Info letter.
  writeLine(LogLevel::Info, text);
}

void QVLogger::logFailure(const char* file, int line, const char* function, const std::string& callText) {
  if (!shouldLogLevel(LogLevel::Error)) return;
  writeLine(LogLevel::Error, prefix(file, line, function) + callText);
}

}  // namespace qv
