/*
 * Resolves the program's folders from the environment and wraps file-system calls that report
 * failure as Error values instead of throwing. A folder comes from SOLVANE_HOME when that is set,
 * else from the matching XDG variable, else from a default under HOME (or /tmp without HOME). The
 * file helpers call the error_code overloads of std::filesystem or the SafeFile reader and writer,
 * and turn a failure into an Error in "NSCocoaErrorDomain" carrying an errno-style code, passed
 * out through setError.
 */
#include "QVPlatform/Places.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "QVPlatform/Additions.h"
#include "rova/codecs/SafeFile.h"

namespace fs = std::filesystem;

namespace qv {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset.
  return v && *v ? std::string(v) : std::string();
}

std::string userHome() {
  std::string h = env("HOME");
  return h.empty() ? std::string("/tmp") : h;
}

// An XDG base folder, or H/<solvaneSub> when SOLVANE_HOME=H is set.
std::string baseFolder(const char* xdgVariable, const char* fallbackUnderHome, const char* solvaneSub) {
  std::string solvaneHome = env("SOLVANE_HOME");
  // Example: SOLVANE_HOME=/h with solvaneSub "data" gives /h/data, and the XDG variable is then
  // ignored.
  if (!solvaneHome.empty()) return (fs::path(solvaneHome) / solvaneSub).string();
  std::string xdg = env(xdgVariable);
  if (!xdg.empty()) return xdg;
  return (fs::path(userHome()) / fallbackUnderHome).string();
}

Error fileError(const std::string& message, int code) { return Error("NSCocoaErrorDomain", code, message); }

}  // namespace

namespace places {

// Example: HOME=/home/u and no XDG_DATA_HOME gives /home/u/.local/share.
std::string userApplicationSupportDirectory() { return baseFolder("XDG_DATA_HOME", ".local/share", "data"); }

std::string applicationSupportDirectory() {
  return (fs::path(userApplicationSupportDirectory()) / QVServiceUtils::applicationName()).string();
}

std::string groupContainerDirectory() {
  return (fs::path(userApplicationSupportDirectory()) / "Solvane" / "Group").string();
}

std::string cachesDirectory() {
  return (fs::path(baseFolder("XDG_CACHE_HOME", ".cache", "cache")) / "Solvane").string();
}

std::string userDefaultsDirectory() {
  return (fs::path(baseFolder("XDG_CONFIG_HOME", ".config", "config")) / "Solvane").string();
}

std::string temporaryDirectory() {
  std::string dir;
  std::string solvaneHome = env("SOLVANE_HOME");
  if (!solvaneHome.empty())
    dir = (fs::path(solvaneHome) / "tmp").string();
  else
    dir = env("TMPDIR");
  // An empty TMPDIR also falls back to /tmp; a failure to create the folder is ignored and the
  // path returned anyway.
  if (dir.empty()) dir = "/tmp";
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace places

bool createDirectory(const std::string& path, Error* error) {
  std::error_code ec;
  fs::create_directories(path, ec);
  // Asked without throwing: a home this user may not search (run under another user's HOME) is a
  // reason to report, not an end of the program.
  std::error_code statError;
  // Success is judged by what exists afterwards, so an already existing folder counts and a create
  // error is only reported when no folder is there.
  if (fs::is_directory(path, statError)) return true;
  setError(error, fileError("Could not create the folder \"" + path +
                                "\": " + (ec ? ec.message() : std::string("a file is in the way")),
                            ec ? ec.value() : EEXIST));
  return false;
}

std::string findOrCreateDirectory(SearchPathDirectory directory, SearchPathDomain, const std::string& append,
                                  Error* error) {
  // The domain is ignored; only Caches chooses the caches base, every other directory the
  // application support base.
  fs::path base = directory == SearchPathDirectory::Caches ? fs::path(places::cachesDirectory())
                                                           : fs::path(places::userApplicationSupportDirectory());
  fs::path path = append.empty() ? base : base / append;
  if (!createDirectory(path.string(), error)) return {};
  return path.string();
}

bool writeFileAtomically(const std::string& path, const void* bytes, size_t length, Error* error) {
  rova::codecs::SafeWriteOptions options;
  options.createFolder = true;
  std::string why;
  if (rova::codecs::writeFileSafely(path, bytes, length, &why, options)) return true;
  // A failure that left errno at zero is reported as EIO.
  const int code = errno ? errno : EIO;
  setError(error, fileError("Could not write \"" + path + "\": " + why, code));
  return false;
}

bool writeFileAtomically(const std::string& path, const std::string& content, Error* error) {
  return writeFileAtomically(path, content.data(), content.size(), error);
}

std::optional<uint64_t> sizeForContentsAtPath(const std::string& path, Error* error) {
  std::error_code ec;
  // The status of the name itself, so a link at the path is not followed and counts as neither
  // folder nor regular file.
  auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) {
    setError(error, fileError("Could not read \"" + path + "\": " + (ec ? ec.message() : "no such file"),
                              ec ? ec.value() : ENOENT));
    return std::nullopt;
  }
  // A regular file gives its size; a link or any other kind gives 0.
  if (!fs::is_directory(status)) return fs::is_regular_file(status) ? fs::file_size(path, ec) : 0;
  uint64_t total = 0;
  // Unreadable subfolders are skipped rather than failing the whole sum; links are neither
  // followed nor counted.
  fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code entryError;
    if (it->is_regular_file(entryError) && !it->is_symlink(entryError)) total += it->file_size(entryError);
  }
  // An error opening or advancing the walk drops the partial total and reports a failure.
  if (ec) {
    setError(error, fileError("Could not list \"" + path + "\": " + ec.message(), ec.value()));
    return std::nullopt;
  }
  return total;
}

std::optional<Bytes> readFileBytes(const std::string& path, Error* error, uint64_t maxBytes) {
  Bytes data;
  std::string why;
  if (!rova::codecs::readFileSafely(path, maxBytes, data, &why)) {
    const int code = errno ? errno : EIO;
    // The reader's reason names the path last; the message names it first.
    const std::string suffix = ": " + path;
    // Example: a reason "no access: /a/b" for path /a/b becomes "no access", so the path is not
    // named twice.
    if (why.size() > suffix.size() && why.compare(why.size() - suffix.size(), suffix.size(), suffix) == 0)
      why.resize(why.size() - suffix.size());
    Error e = fileError("Could not read \"" + path + "\": " + why, code);
    // The bare reason is also kept under its own key for callers that show it without the path.
    e.userInfo["NSLocalizedFailureReason"] = why;
    setError(error, std::move(e));
    return std::nullopt;
  }
  return data;
}

// Declared with the other assistant helpers (Additions.h); defined here, beside the folder it
// names, so the path helpers need nothing from the file-system places.
std::string QVAssistant::qvAppContainerPath() { return places::applicationSupportDirectory(); }

}  // namespace qv
