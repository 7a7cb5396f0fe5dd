#pragma once
// The file formats the engine and the platform's image I/O layer read and write. There is one
// implementation of each format, here; callers above the engine reach it through these functions.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rova/ImageData.h"
#include "rova/ImageMetadata.h"
#include "rova/RectRoi.h"
#include "rova/codecs/SafeFile.h"

namespace rova::codecs {

// HEIF: a HEIF file of HEVC pictures (or of any codec libheif reads); AVIF: one of AV1 pictures. Both
// are read only.
enum class Format { Unknown, JPEG, PNG, TIFF, WebP, RAW, DNG, JPEG2000, HEIF, AVIF };

// Type identifiers as the platform layer reports them ("public.jpeg", "com.adobe.raw-image",
// "public.jpeg-2000", ...);
// "" for Unknown.
const char* typeIdentifier(Format f);
Format formatForTypeIdentifier(const std::string& uti);
// Lower-case extension without the point ("jpeg", "png", "tiff", "webp", "dng", "jp2", "heic", "avif"); "" when
// none.
const char* preferredExtension(Format f);
bool isRawExtension(const std::string& lowerExtension);
// The lower-case extension of a path, without the point ("" when none).
std::string lowerExtension(const std::string& path);

namespace detail {
struct FileBuffer;

// What a file was when it was read: the same device, inode, size and modification and change times
// name the same unchanged file.
struct FileStamp {
  uint64_t device = 0, inode = 0;
  int64_t size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0, changedSeconds = 0, changedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the file as it is now; false when it is not a regular file.
bool stampOfFile(const std::string& path, FileStamp& stamp);
// The stamp of the file whose whole bytes [d, d + n) are, when they are a live Bytes' read of a whole
// file that was last changed before the clock's tick in which the read ended (a change later in
// that same tick could leave the stamp as it was); false for a caller's buffer or part of a file.
// What is learnt from such bytes holds for the file while its stamp stays.
bool stampOfBytes(const uint8_t* d, size_t n, FileStamp& stamp);
}  // namespace detail
// For callers that keep what they learnt of a file while it is unchanged.
using detail::FileStamp;
using detail::stampOfFile;

// The bytes of a file (read into memory) or of a caller's buffer (not copied). While any Bytes (or
// a hold() of one) keeps a whole file's bytes, opening the same unchanged file again (the same
// device, inode, size and modification and change times) shares them instead of reading it again:
// the header, the pixels and the metadata of one export come from one read of the file.
class Bytes {
 public:
  Bytes() = default;
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // Opens a regular file; false with a reason for a missing file, a folder, an empty file or a read error.
  bool open(const std::string& path, std::string* error);
  // Only the first maxBytes of the file; *whole tells whether that was all of it.
  bool openPrefix(const std::string& path, size_t maxBytes, bool* whole, std::string* error);
  ~Bytes();
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // Keeps the bytes read (and their sharing with later opens of the file) after this object goes;
  // empty for a caller's buffer.
  std::shared_ptr<const void> hold() const;
  // What a reader of the file's header and metadata needs, kept as hold() keeps the whole: for a
  // JPEG its segments up to the compressed picture data, copied (a few kilobytes in place of the
  // file's megabytes beside a full-size render), then an end marker; other files' whole bytes.
  // openMetadata of the unchanged file finds them. Empty for a caller's buffer.
  std::shared_ptr<const void> holdMetadata() const;
  // Opens a file for its header and metadata only: the bytes a holdMetadata() of the file as it is
  // now keeps, when someone holds them (a JPEG then ends before its picture data), else as open().
  bool openMetadata(const std::string& path, std::string* error);
  // As openMetadata, from held bytes only: false, nothing read, when no one holds the file's bytes.
  bool openHeldMetadata(const std::string& path);
  // A hold of the file's bytes when someone holds them for the file as it is now (the whole file's,
  // else those of a holdMetadata()); empty otherwise. Never reads the file.
  static std::shared_ptr<const void> heldFor(const std::string& path);
  // Bytes read from files by every Bytes of the process so far (what sharing saves shows here).
  static uint64_t bytesReadFromFiles();

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  std::shared_ptr<const detail::FileBuffer> buffer_;
  bool read(const std::string& path, size_t maxBytes, bool* whole, std::string* error);
};

// Format by content (magic numbers; TIFF-based RAW files by the extension hint and LibRaw).
Format detectFormat(const uint8_t* data, size_t size, const std::string& lowerExtension = {});

// Leaves new elements uninitialised: decoders overwrite every byte of a bitmap anyway. The largest
// bitmaps come from (and go back to) the engine's pixel storage, which may reuse them
// (LargeBufferReuse) and asks for huge pages for those of a full-size picture.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = DefaultInitAllocator<U>;
  };
  using std::allocator<T>::allocator;
  T* allocate(size_t n) {
    if (n > rova::detail::kLargePixelBufferBytes / sizeof(T)) {
      if (n > std::allocator_traits<std::allocator<T>>::max_size(*this)) throw std::bad_array_new_length();
      if (void* p = rova::detail::allocatePixels(n * sizeof(T))) return static_cast<T*>(p);
      throw std::bad_alloc();
    }
    return std::allocator<T>::allocate(n);
  }
  void deallocate(T* p, size_t n) {
    if (n > rova::detail::kLargePixelBufferBytes / sizeof(T))
      rova::detail::freePixels(p, n * sizeof(T));
    else
      std::allocator<T>::deallocate(p, n);
  }
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
};

// An interleaved bitmap in the file's own encoding: 1 (grey), 2 (grey+alpha), 3 (RGB) or 4 (RGBA)
// channels of 8-bit, 16-bit (host order) or 32-bit float samples; rows packed top to bottom.
struct Bitmap {
  int width = 0, height = 0, channels = 0, depth = 8;
  std::vector<uint8_t, DefaultInitAllocator<uint8_t>> pixels;
  size_t bytesPerSample() const { return depth == 8 ? 1 : depth == 16 ? 2 : 4; }
  size_t bytesPerPixel() const { return bytesPerSample() * size_t(channels); }
  size_t rowBytes() const { return bytesPerPixel() * size_t(width); }
  uint8_t* row(int y) { return pixels.data() + rowBytes() * size_t(y); }
  const uint8_t* row(int y) const {
    return borrowed_ ? borrowed_ + borrowedStride_ * size_t(y) : pixels.data() + rowBytes() * size_t(y);
  }
  // Allocates (uninitialised); false for a size over the pixel ceiling or when memory is short.
  bool allocate(int w, int h, int ch, int d);
  bool empty() const { return pixels.empty() && !borrowed_; }
  // A bitmap over rows someone else owns (`stride` bytes apart, each at least rowBytes()), for the
  // encoders, which only read rows through row(y) const: a platform bitmap is written without a
  // copy. The rows must outlive the view.
  static Bitmap view(const uint8_t* rows, size_t stride, int w, int h, int ch, int d) {
    Bitmap b;
    b.width = w, b.height = h, b.channels = ch, b.depth = d;
    b.borrowed_ = rows;
    b.borrowedStride_ = stride;
    return b;
  }

 private:
  const uint8_t* borrowed_ = nullptr;
  size_t borrowedStride_ = 0;
};

// Where the pixel (x', y') of an image turned by an EXIF orientation comes from in the stored image
// of size W x H: srcX = x0 + xx * x' + xy * y', srcY = y0 + yx * x' + yy * y'.
struct OrientationMap {
  int x0, xx, xy, y0, yx, yy;
};
OrientationMap orientationMap(int orientation, int storedWidth, int storedHeight);

// A new bitmap turned by an EXIF orientation (1..8; others leave the bitmap as it is).
Bitmap orientBitmap(const Bitmap& src, int orientation);
// The stored size turned by an orientation (5..8 swap width and height).
Size orientedSize(Size stored, int orientation);

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
inline bool isCancelled(const CancelFlag& c) { return c && c->load(std::memory_order_relaxed); }

struct ImageInfo {
  Format format = Format::Unknown;
  Size size;  // stored pixel size (before orientation)
  int bitsPerSample = 0;
  int channels = 0;
  bool hasAlpha = false;
  bool premultipliedAlpha = false;  // decoded colour samples are multiplied by the alpha (associated)
  bool isFloat = false;
  int orientation = 1;
  std::vector<uint8_t> icc;
};

// Takes 8-bit rows as a decoder makes them, in place of the bitmap, so a caller can convert them
// while they are still in cache (bands decoded on several cores) or while the rows after them are
// decoded (one-piece decodes). begin() comes first, once, with the decoded size, the channels (1 or
// 3) and the file's facts; false declines and the bitmap is filled as usual. rows() then comes,
// possibly from several threads at once, each call with its own run of whole rows (stored
// orientation). Every row comes once, except after a band fails: the one-piece decode then sends
// every row again, and the later rows replace the earlier.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual bool begin(int width, int height, int channels, const ImageInfo& info) = 0;
  virtual void rows(int y, int count, const uint8_t* data, size_t rowBytes) = 0;
  // Linear-light RGB floats (a RAW development on every core) in place of a bitmap of floats:
  // beginLinear() first, once (false declines, the bitmap is filled as usual), then linearBlock()
  // from several threads at once, each with its own rectangle of the stored picture, `rowFloats`
  // floats from one of its rows to the next. A sink of 8-bit rows only keeps these defaults.
  virtual bool beginLinear(int width, int height, const ImageInfo& info) { return false; }
  virtual void linearBlock(int x, int y, int width, int height, const float* data, size_t rowFloats) {}
};

struct DecodeRequest {
  // The decoded bitmap may be smaller than the file when it still covers this box (zero: full size).
  // The box is compared with the stored size turned by the file's orientation.
  Size fitSize;
  CancelFlag cancel;
  // RAW files only.
  bool rawHalfSize = false;    // half-size decode without demosaicing (previews)
  bool rawAutoBright = false;  // let the decoder brighten the picture (no develop layer will)
  bool rawDenoise = false;     // wavelet denoising during RAW decoding
  // Horizontal bands of a full-size RAW developed side by side, each by a decoder of its own with
  // context rows around it (0: by the picture's height and the cores; 1: the whole picture at once).
  // Our own demosaicing of a plain Bayer sensor works in tiles on every core either way; bands there
  // only move where the tiles start.
  int rawBands = 0;
  // A plain Bayer sensor developed by LibRaw's DHT instead of our own demosaicing (for comparisons).
  bool rawLibRawDemosaic = false;
  // Optional. Used only where it saves time: JPEG files decoded in bands, or large enough to be
  // worth a second thread.
  RowSink* rowSink = nullptr;
};

struct DecodeResult {
  Bitmap bitmap;  // stored orientation, file's encoding (RAW: linear-light Rec. 709 primaries)
  ImageInfo info;
  double scale = 1.0;     // bitmap size / stored size
  bool linear = false;    // samples are linear-light (RAW decodes)
  bool streamed = false;  // every row went to the request's row sink; the bitmap is empty
};

// Header only: size, depth, orientation, profile. False with a reason when the file is not readable.
bool readInfo(const uint8_t* data, size_t size, const std::string& lowerExtension, ImageInfo& info, std::string* error);
// The header facts learnt from an earlier whole read of the file as it is now, without reading it,
// and whether it has a preview of its own (`embeddedPreview`); false when none are kept. Kept for
// files whose header takes a parse of the whole file (HEIF, AVIF).
bool keptInfo(const std::string& path, ImageInfo& info, bool* embeddedPreview = nullptr);
bool decode(const uint8_t* data, size_t size, const std::string& lowerExtension, const DecodeRequest& request,
            DecodeResult& result, std::string* error);
// Whether a large baseline JPEG without restart markers, decoded whole into a row sink, is decoded in
// a few bands side by side (each running through the data above its band first): by default only
// when it is the process's one decode and eight cores are there for it. Tests and benchmarks fix the
// choice (true: whenever the file allows it; false: never); nullopt gives the default back.
void setJpegSkipBands(std::optional<bool> choice);

// An embedded preview (RAW preview, EXIF thumbnail) decoded to an 8-bit bitmap in stored orientation;
// false when there is none.
bool decodeEmbeddedPreview(const uint8_t* data, size_t size, const std::string& lowerExtension, Bitmap& out,
                           std::string* error);

// Where the codecs tell what they left out of a file they read (an extra channel that is no alpha,
// extended XMP that does not join up): one line each, to standard error unless a handler takes
// them (the application's log, a test). Set before reading begins; it may be called from any thread.
void setNoteHandler(std::function<void(const std::string&)> handler);
namespace detail {
void note(const std::string& line);
}

// Metadata (exiv2 and, for RAW files, LibRaw) of a file in memory; false when none could be read.
bool readMetadata(const uint8_t* data, size_t size, const std::string& lowerExtension, ImageMetadata& out);

enum class TiffCompression { None, LZW, ZIP, JPEG, PackBits };  // JPEG: 8-bit RGB only

struct EncodeOptions {
  Format format = Format::JPEG;
  double quality = 0.9;   // JPEG, lossy WebP and JPEG 2000 (1: reversible), 0..1
  bool lossless = false;  // WebP
  int depth = 8;          // TIFF, PNG and JPEG 2000: 8 or 16
  TiffCompression tiffCompression = TiffCompression::LZW;
  std::vector<uint8_t> icc;             // embedded when not empty
  std::vector<MetadataEntry> metadata;  // exiv2 keys (Exif.*, Iptc.*, Xmp.*) written after encoding
  // Equal options give the same file's bytes.
  bool operator==(const EncodeOptions&) const = default;
};

// Encodes a bitmap (1..4 channels, 8 or 16 bit; alpha kept where the format has it) into file bytes;
// empty with a reason on failure.
std::vector<uint8_t> encode(const Bitmap& bitmap, const EncodeOptions& options, std::string* error);

// 8-bit rows read where they lie (no bitmap copy): `channels` samples a pixel, grey for 1 or 2, else
// RGB in the first three and the rest skipped; row(y) for y in 0..height-1, each called once, in order.
struct RowSource {
  int width = 0, height = 0, channels = 3;
  std::function<const uint8_t*(int y)> row;
};
namespace detail {
struct JpegStripsAheadAccess;
}

// A large JPEG's strips encoded while the picture is still being made (an export rendered in bands
// hands its finished rows over in order): a later encodeJPEG of the picture at the same quality takes
// each strip whose rows are still the rows it encoded (a checksum of them says so) instead of
// encoding it again, so the file's bytes are those of an encode after the render, with the encode's
// CPU spent while the render runs. A strip that changed, another quality or size, or a profile on the
// first strip (known only when the file is written) get encoded then, as without strips ahead.
class JpegStripsAhead {
 public:
  JpegStripsAhead(int width, int height, int channels, double quality);
  ~JpegStripsAhead();
  JpegStripsAhead(const JpegStripsAhead&) = delete;
  JpegStripsAhead& operator=(const JpegStripsAhead&) = delete;
  // Rows [0, rowsDone) of `rows` are final: the strips that lie within them and are not encoded yet
  // are encoded on a thread of this object's own, in order, so the caller goes on with the next
  // rows meanwhile. `rows` is kept (with what its function holds) until this object goes. Called
  // with a growing rowsDone (one caller at a time).
  void rowsReady(const RowSource& rows, int rowsDone);
  // How many strips are encoded once those whose rows are ready are (0 for a picture small enough
  // for a one-piece encode); waits for them.
  int stripsEncoded() const;
  // No strip is started ahead from now on; waits for the one under way. The file's encode does
  // the strips left on every core.
  void settle() const;

 private:
  friend struct detail::JpegStripsAheadAccess;
  void encodeAhead();
  int width_, height_, channels_;
  double quality_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::vector<uint8_t>> parts_;
  std::vector<uint64_t> sums_;
  RowSource rows_;
  int ready_ = 0;      // rows final
  int next_ = 0;       // the next strip to encode
  bool encoding_ = false;  // a strip is under way
  mutable bool stop_ = false;
  mutable std::thread thread_;
};

// A JPEG of such rows (quality, profile and metadata of the options), as encode() writes a bitmap;
// `ahead` (may be null) offers strips encoded earlier.
std::vector<uint8_t> encodeJPEG(const RowSource& rows, const EncodeOptions& options, std::string* error,
                                const JpegStripsAhead* ahead = nullptr);

// The EXIF orientation exiv2 finds anywhere in the file (PNG text chunks included); 1 when none.
int metadataOrientation(const uint8_t* data, size_t size);

// Whether a metadata key describes the source file itself rather than its picture: the sizes
// (EXIF, XMP) and the thumbnail (IFD1, XMP). A writer states sizes of its own and no thumbnail.
bool isSourceOnlyMetadataKey(const std::string& key);

// Whether an EXIF tag (exiv2 key) is carried from a source into a file written anew: a tag of the
// written files' allow-list (WrittenMetadata.cpp) whose value the source gives, not one the writer
// states for the picture it writes (sizes, colour space, a JPEG's YCbCr layout, the GPS version).
bool isCarriedExifKey(const std::string& key);

// Writes metadata entries into encoded file bytes (in place); false when exiv2 refuses them. The
// EXIF written is what the file's type carries of the entries, each tag once with checked values
// (WrittenMetadata.h); a PNG gets it in an eXIf chunk. A thumbnail the bytes had is removed.
bool writeMetadata(std::vector<uint8_t>& file, const std::vector<MetadataEntry>& entries, std::string* error);
namespace detail {
// The bytes writeMetadata has handed exiv2 so far in this process (a JPEG's segments before its
// scan, or a whole file).
uint64_t bytesGivenToExiv2();
}  // namespace detail
// EXIF orientation from a TIFF-structured EXIF block (with or without the "Exif\0\0" prefix); 1 when absent.
int exifOrientation(const uint8_t* d, size_t n);
// Converts an 8- or 16-bit bitmap to 8 bits per sample.
Bitmap to8Bit(const Bitmap& b);

// Individual formats (used by decode/encode).
namespace detail {
bool readInfoJPEG(const uint8_t* d, size_t n, ImageInfo& info, std::string* error);
bool decodeJPEG(const uint8_t* d, size_t n, const DecodeRequest& req, DecodeResult& res, std::string* error);
std::vector<uint8_t> encodeJPEG(const Bitmap& b, const EncodeOptions& o, std::string* error);
std::vector<uint8_t> encodeJPEGRows(const RowSource& rows, const EncodeOptions& o, std::string* error,
                                    const JpegStripsAhead* ahead = nullptr);
bool readInfoPNG(const uint8_t* d, size_t n, ImageInfo& info, std::string* error);
bool decodePNG(const uint8_t* d, size_t n, const DecodeRequest& req, DecodeResult& res, std::string* error);
std::vector<uint8_t> encodePNG(const Bitmap& b, const EncodeOptions& o, std::string* error);
bool readInfoTIFF(const uint8_t* d, size_t n, ImageInfo& info, std::string* error);
bool decodeTIFF(const uint8_t* d, size_t n, const DecodeRequest& req, DecodeResult& res, std::string* error);
std::vector<uint8_t> encodeTIFF(const Bitmap& b, const EncodeOptions& o, std::string* error);
bool isDNG(const uint8_t* d, size_t n);
bool readInfoWebP(const uint8_t* d, size_t n, ImageInfo& info, std::string* error);
bool decodeWebP(const uint8_t* d, size_t n, const DecodeRequest& req, DecodeResult& res, std::string* error);
std::vector<uint8_t> encodeWebP(const Bitmap& b, const EncodeOptions& o, std::string* error);
bool isJPEG2000(const uint8_t* d, size_t n);
// The length of a JPEG's segments up to and with its first scan's header (where the compressed
// picture data starts); 0 when the markers do not lead there. `scanHeader`, when given, takes the
// length of that scan's header segment, its marker included (it ends the returned length).
size_t jpegHeaderLength(const uint8_t* d, size_t n, size_t* scanHeader = nullptr);
bool readInfoJPEG2000(const uint8_t* d, size_t n, ImageInfo& info, std::string* error);
bool decodeJPEG2000(const uint8_t* d, size_t n, const DecodeRequest& req, DecodeResult& res, std::string* error);
std::vector<uint8_t> encodeJPEG2000(const Bitmap& b, const EncodeOptions& o, std::string* error);
// The ratio of raw to coded size a quality below 1 asks of the JPEG 2000 encoder.
double jpeg2000CompressionRatio(double quality);
bool isRawLibRaw(const uint8_t* d, size_t n);
// HEIF or AVIF by the brands of the file's ftyp box; Unknown for anything else.
Format heifFormat(const uint8_t* d, size_t n);
bool readInfoHEIF(const uint8_t* d, size_t n, ImageInfo& info, std::string* error);
bool decodeHEIF(const uint8_t* d, size_t n, const DecodeRequest& req, DecodeResult& res, std::string* error);
bool heifEmbeddedPreview(const uint8_t* d, size_t n, Bitmap& out, std::string* error);
// The primary image's EXIF (TIFF-structured, from its byte-order mark) and XMP packet; false when
// it has neither.
bool heifMetadataBlocks(const uint8_t* d, size_t n, std::vector<uint8_t>& exif, std::string& xmp);
// The header facts kept from an earlier read of the file with this stamp; false when none are kept.
bool heifKeptInfo(const FileStamp& stamp, ImageInfo& info, bool* thumbnail);
// The libheif parses of a file's bytes made so far (what keeping their facts saves shows here).
uint64_t heifParses();
// Whether libheif has libavcodec's HEVC decoder (HeifHevc.h) beside its own; loads libheif.
bool heifHevcThroughAvcodec();
bool readInfoRAW(const uint8_t* d, size_t n, ImageInfo& info, std::string* error);
bool decodeRAW(const uint8_t* d, size_t n, const DecodeRequest& req, DecodeResult& res, std::string* error);
bool rawEmbeddedPreview(const uint8_t* d, size_t n, Bitmap& out, std::string* error);
bool rawMetadata(const uint8_t* d, size_t n, OrvantaExifData& exif);
// Smallest reduction (denominator of 1/k, from the allowed list) whose result still covers the box.
int chooseReduction(Size stored, int orientation, Size fitSize, const int* allowed, int count);
// Smallest M in 1..8 whose M/8 scale still covers the box (8: full size).
int chooseEighths(Size stored, int orientation, Size fitSize);
}  // namespace detail

}  // namespace rova::codecs
