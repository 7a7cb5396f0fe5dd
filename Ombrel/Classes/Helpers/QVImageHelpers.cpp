#include "Ombrel/Classes/Helpers/QVImageHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <vector>

#include "QVCore/Utils/QVImageUtils.h"
#include "QVPlatform/Additions.h"
#include "QVPlatform/FileAdditions.h"
#include "QVPlatform/Bundle.h"
#include "QVPlatform/PropertyList.h"
#include "rova/ImageData.h"
#include "rova/reader/ImageReader.h"

namespace {
std::string lowered(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Whether the picture decodes, at a small fit: the decoder takes its quickest route (JPEG DCT
// scaling, RAW half size) but still reads the whole file, so a cut-off or damaged stream is found.
bool decodesAtProbeSize(const std::string& path, std::string* error) {
  constexpr int kProbeSide = 256;
  return bool(rova::ImageReader::instance().read(path, {kProbeSide, kProbeSide}, rova::kReadDefaultFlags, nullptr,
                                                 error));
}
}  // namespace

bool QVImageHelpers::validateImageAtPath(const std::string& path, qv::Error* error) {
  if (contains(exceptionalImageTypes(), qv::pathExtension(path))) {
    assingError(error, QVImageValidationErrorExcludedType);
    return false;
  }
  // Anything but a regular file is refused before it is opened: a named pipe would wait for a
  // writer, a device be read for ever.
  if (!isRegularFile(path) || !QVImageUtils::canOpenImageAtURL(path) || isCutShortJpeg(path)) {
    assingError(error, QVImageValidationErrorUnreadable);
    return false;
  }
  return true;
}

bool QVImageHelpers::isCutShortJpeg(const std::string& path) {
  // Read where it matters (the segment headers, then the end backwards), never the whole file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t n = uint64_t(st.st_size);
  auto readAt = [fd, n](uint64_t at, uint8_t* out, size_t count) {
    return at + count <= n && ::pread(fd, out, count, off_t(at)) == ssize_t(count);
  };
  uint8_t b[3];
  if (!readAt(0, b, 3) || b[0] != 0xFF || b[1] != 0xD8 || b[2] != 0xFF) return false;
  // The segments before the first scan, each by its length.
  uint64_t pos = 2;
  for (;;) {
    uint8_t marker = 0xFF;
    while (marker == 0xFF)  // fill bytes
      if (!readAt(pos++, &marker, 1)) return true;
    if (marker == 0xD9) return false;                                    // an image of no scan ends here
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (!readAt(pos, b, 2)) return true;
    const uint64_t length = uint64_t(b[0]) << 8 | b[1];
    if (length < 2 || pos + length > n) return true;
    pos += length;
    if (marker == 0xDA) break;
  }
  // Inside coded data a 0xFF byte is followed by 0x00 or a restart marker, so an FF D9 after the
  // scan's start is the picture's end: looked for from the file's end back (a whole file has it at
  // once, usually in its last bytes).
  constexpr size_t kChunk = 64 * 1024;
  std::vector<uint8_t> chunk(kChunk + 1);
  uint64_t end = n;
  while (end > pos + 1) {
    const uint64_t start = end - std::min<uint64_t>(kChunk, end - pos);
    // One byte more than the chunk, so a marker across two chunks is seen.
    const size_t count = size_t(std::min<uint64_t>(end + 1, n) - start);
    if (!readAt(start, chunk.data(), count)) return false;
    for (size_t i = count - 1; i > 0; --i)
      if (chunk[i] == 0xD9 && chunk[i - 1] == 0xFF) return false;
    end = start;
  }
  // No end marker: cut in its picture, or only the marker missing after the last row (which every
  // viewer shows, and the decoder reads as the whole picture). Only the decoder can tell.
  std::string error;
  return !decodesAtProbeSize(path, &error);
}

bool QVImageHelpers::isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

QVUnopenableFile QVImageHelpers::whyImageCannotOpen(const std::string& path) {
  QVUnopenableFile why;
  why.path = path;
  auto unreadable = [&why](int code) {
    why.reason = QVUnopenableReason::Unreadable;
    why.systemError = std::strerror(code);
    return why;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      why.reason = QVUnopenableReason::Missing;
      return why;
    }
    return unreadable(errno);
  }
  if (!S_ISREG(st.st_mode)) {
    why.reason = QVUnopenableReason::NotRegularFile;
    why.kind = S_ISDIR(st.st_mode)                          ? "folder"
               : S_ISFIFO(st.st_mode)                       ? "named pipe"
               : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "device"
               : S_ISSOCK(st.st_mode)                       ? "socket"
                                                            : "special file";
    return why;
  }
  if (st.st_size == 0) {
    why.reason = QVUnopenableReason::Empty;
    return why;
  }
  // A regular file: opening it cannot wait (and O_NONBLOCK keeps it so should it be swapped for a
  // pipe meanwhile).
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return unreadable(errno);
  ::close(fd);
  const rova::Size size = rova::ImageReader::instance().getImageSize(path);
  if (size.width > 0 && size.height > 0 && !rova::isAcceptableImageSize(size.width, size.height)) {
    why.reason = QVUnopenableReason::TooLarge;
    why.width = size.width;
    why.height = size.height;
    return why;
  }
  if (isCutShortJpeg(path)) {
    why.reason = QVUnopenableReason::Damaged;
    why.systemError = "JPEG: the file ends before its picture does";
    return why;
  }
  why.reason = QVUnopenableReason::NotAnImage;
  return why;
}

std::optional<QVUnopenableFile> QVImageHelpers::whyImageCannotDecode(const std::string& path) {
  if (!isRegularFile(path) || !QVImageUtils::canOpenImageAtURL(path)) return whyImageCannotOpen(path);
  std::string error;
  if (decodesAtProbeSize(path, &error)) return std::nullopt;
  QVUnopenableFile why;
  why.path = path;
  why.reason = QVUnopenableReason::Damaged;
  why.systemError = error;
  return why;
}

QVUnopenableFile QVImageHelpers::tooSmallImage(const std::string& path) {
  const CGSize size = QVImageUtils::imageSizeForPath(path);
  QVUnopenableFile why;
  why.path = path;
  why.reason = QVUnopenableReason::TooSmall;
  why.width = int64_t(size.width);
  why.height = int64_t(size.height);
  return why;
}

bool QVImageHelpers::validateSizeForPath(const std::string& path) {
  const CGSize size = QVImageUtils::imageSizeForPath(path);
  return (size.width >= 800 && size.height >= 600) || (size.width >= 600 && size.height >= 800);
}

bool QVImageHelpers::isSupportedRAWImage(const std::string& path) {
  return QVImageUtils::isRawImage(path) && !contains(exceptionalImageTypes(), qv::pathExtension(path));
}

bool QVImageHelpers::validateTwoFactorImageAtPath(const std::string& path) {
  return contains(QVAllowedFileTypes(), qv::pathExtension(path)) && validateImageAtPath(path);
}

bool QVImageHelpers::path(const std::string& path, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return true;
  const std::string extension = lowered(qv::pathExtension(path));
  return std::any_of(extensions.begin(), extensions.end(),
                     [&](const std::string& e) { return lowered(e) == extension; });
}

void QVImageHelpers::assingError(qv::Error* error, int64_t code) {
  if (error) *error = qv::Error(kQVImageValidationErrorDomain, code);
}

const std::vector<std::string>& QVImageHelpers::exceptionalImageTypes() {
  static const std::vector<std::string> types = {"x3f", "kdc", "exr"};
  return types;
}

qv::Value QVApplicationDocumentTypes() { return qv::applicationDocumentTypes(); }

const std::vector<std::string>& QVAllowedFileTypes() {
  static const std::vector<std::string> types = qv::allBundleTypes();
  return types;
}
