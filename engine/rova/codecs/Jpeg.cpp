// JPEG through libjpeg-turbo: DCT-scaled decoding for previews, ICC profiles, EXIF orientation.
#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <opencv2/core.hpp>

// jpeglib.h first: its configuration decides which of jerror.h's codes exist (arithmetic coding's).
#include <jpeglib.h>

#include <jerror.h>

#include "rova/Color.h"
#include "rova/ImageData.h"
#include "rova/PagesAhead.h"
#include "rova/Parallel.h"

#include "rova/codecs/Codecs.h"

// No variable is changed between a setjmp and the jumps back to it, so none can be clobbered.
#pragma GCC diagnostic ignored "-Wclobbered"

namespace rova::codecs::detail {

namespace {

// Progressive files can hold any number of scans; a few hundred is already far beyond real ones.
constexpr int kMaxScans = 500;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onError(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorManager*>(c->err);
  (*c->err->format_message)(c, e->message);
  longjmp(e->jump, 1);
}

// Bytes a scan may leave unread before the marker after it and still be the file's picture: the
// padding some cameras write before the end marker is a few bytes. A scan whose data lost step
// (flipped bits read as other valid codes) ends its picture far from its data's end: thousands of
// bytes for damage early in a large picture.
constexpr int kBenignBytesAfterScan = 16;

// libjpeg only warns about damaged data and goes on, inventing grey or garbled blocks for what it
// could not decode. A picture with invented parts is no picture of the file: those warnings are
// errors. (Extraneous bytes between the segments before the first scan, a few padding bytes after a
// scan, and odd but decodable progressions stay warnings.)
void onMessage(j_common_ptr c, int level) {
  if (level >= 0) return;
  const int code = c->err->msg_code;
  // Bytes left over before a restart marker: a damaged segment decoded into something else. Before
  // any other marker once a scan has begun: more than padding is a scan that lost step.
  const bool afterScan = c->is_decompressor && reinterpret_cast<j_decompress_ptr>(c)->input_scan_number > 0;
  const int marker = c->err->msg_parm.i[1];
  const bool leftOver = code == JWRN_EXTRANEOUS_DATA && ((marker >= 0xD0 && marker <= 0xD7) ||
                                                         (afterScan && c->err->msg_parm.i[0] > kBenignBytesAfterScan));
  if (code != JWRN_JPEG_EOF && code != JWRN_HIT_MARKER && code != JWRN_MUST_RESYNC && code != JWRN_HUFF_BAD_CODE &&
      code != JWRN_ARITH_BAD_CODE && !leftOver)
    return;
  auto* e = reinterpret_cast<ErrorManager*>(c->err);
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  std::snprintf(e->message, JMSG_LENGTH_MAX, "%s", code == JWRN_JPEG_EOF ? "premature end of data" : text);
  longjmp(e->jump, 5);
}

struct Progress {
  jpeg_progress_mgr pub;
  const CancelFlag* cancel;
};

void onProgress(j_common_ptr c) {
  auto* p = reinterpret_cast<Progress*>(c->progress);
  if (isCancelled(*p->cancel)) {
    std::snprintf(reinterpret_cast<ErrorManager*>(c->err)->message, JMSG_LENGTH_MAX, "cancelled");
    longjmp(reinterpret_cast<ErrorManager*>(c->err)->jump, 2);
  }
  if (c->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    if (d->input_scan_number > kMaxScans) {
      std::snprintf(reinterpret_cast<ErrorManager*>(c->err)->message, JMSG_LENGTH_MAX, "too many scans");
      longjmp(reinterpret_cast<ErrorManager*>(c->err)->jump, 3);
    }
  }
}

void setupErrors(jpeg_decompress_struct& cinfo, ErrorManager& err) {
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.emit_message = onMessage;
  err.pub.output_message = [](j_common_ptr) {};
  err.message[0] = 0;
}

void collectMarkers(jpeg_decompress_struct& cinfo, ImageInfo& info) {
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1 && m->data_length > 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0) {
      info.orientation = exifOrientation(m->data, m->data_length);
      break;
    }
  JOCTET* icc = nullptr;
  unsigned int iccLen = 0;
  if (jpeg_read_icc_profile(&cinfo, &icc, &iccLen) && icc) {
    info.icc.assign(icc, icc + iccLen);
    free(icc);
  }
}

void fillInfo(jpeg_decompress_struct& cinfo, ImageInfo& info) {
  info.format = Format::JPEG;
  info.size = {int(cinfo.image_width), int(cinfo.image_height)};
  info.bitsPerSample = 8;
  info.channels = cinfo.num_components == 1 ? 1 : 3;
  info.hasAlpha = false;
  info.isFloat = false;
  collectMarkers(cinfo, info);
}

// The libjpeg quality (1-100) of the options' 0..1 quality.
int jpegQuality(const EncodeOptions& o) {
  const int q = int(o.quality * 100 + 0.5);
  return q < 1 ? 1 : (q > 100 ? 100 : q);
}

// High qualities keep full colour resolution (4:4:4); lower ones halve it both ways (4:2:0).
bool jpegKeepsFullChroma(const EncodeOptions& o, bool grey) { return !grey && jpegQuality(o) >= 90; }

// Where a baseline file's entropy-coded data breaks at restart markers that fall on MCU-row starts.
// Such a file splits into bands that decode on their own, each a small JPEG of its own: the same
// headers with a band's height, and that band's segments. Solvane's own files restart every MCU row;
// many cameras write restart markers as well.
struct RestartLayout {
  size_t headerEnd = 0;  // just after the SOS segment
  size_t heightPos = 0;  // the frame height in the SOF segment
  int width = 0, height = 0, mcuHeight = 8, mcuRows = 0, segmentsPerRow = 0, maxV = 1;
  std::vector<std::pair<size_t, size_t>> segments;  // entropy data between restart markers
};

int readU16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

bool findRestartLayout(const uint8_t* d, size_t n, RestartLayout& l) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return false;
  size_t pos = 2;
  int interval = 0, components = 0, maxH = 1;
  for (;;) {
    while (pos < n && d[pos] == 0xFF && pos + 1 < n && d[pos + 1] == 0xFF) ++pos;  // fill bytes
    if (pos + 4 > n || d[pos] != 0xFF) return false;
    const int code = d[pos + 1];
    const size_t len = size_t(readU16(d + pos + 2));
    if (len < 2 || pos + 2 + len > n) return false;
    const uint8_t* seg = d + pos + 4;
    if (code == 0xC0 || code == 0xC1) {
      if (len < 8) return false;
      l.heightPos = pos + 5;
      l.height = readU16(seg + 1);
      l.width = readU16(seg + 3);
      components = seg[5];
      if (components < 1 || len < size_t(8 + 3 * components)) return false;
      for (int c = 0; c < components; ++c) {
        maxH = std::max(maxH, seg[6 + 3 * c + 1] >> 4);
        l.maxV = std::max(l.maxV, seg[6 + 3 * c + 1] & 15);
      }
    } else if ((code >= 0xC2 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC) || code == 0xDC) {
      return false;  // progressive, lossless, arithmetic or DNL: decode those in one piece
    } else if (code == 0xDD) {
      if (len != 4) return false;
      interval = readU16(seg);
    } else if (code == 0xDA) {
      if (components == 0 || len < 3 || seg[0] != components) return false;  // one interleaved scan only
      l.headerEnd = pos + 2 + len;
      break;
    } else if (code == 0xD9) {
      return false;
    }
    pos += 2 + len;
  }
  if (interval <= 0 || l.width <= 0 || l.height <= 0) return false;
  const int mcuW = components == 1 ? 8 : 8 * maxH;
  l.mcuHeight = components == 1 ? 8 : 8 * l.maxV;
  const int mcusPerRow = (l.width + mcuW - 1) / mcuW;
  l.mcuRows = (l.height + l.mcuHeight - 1) / l.mcuHeight;
  if (mcusPerRow % interval != 0) return false;
  l.segmentsPerRow = mcusPerRow / interval;
  const size_t expected = size_t(l.segmentsPerRow) * size_t(l.mcuRows);
  l.segments.reserve(expected);
  size_t start = l.headerEnd;
  for (size_t i = l.headerEnd; i + 1 < n; ++i) {
    // Entropy-coded data holds 0xFF rarely (stuffed or before a marker): jump from one to the next.
    const void* ff = std::memchr(d + i, 0xFF, n - 1 - i);
    if (!ff) break;
    i = size_t(static_cast<const uint8_t*>(ff) - d);
    const uint8_t next = d[i + 1];
    if (next == 0x00 || next == 0xFF) continue;  // stuffed byte or fill
    if (next >= 0xD0 && next <= 0xD7) {
      l.segments.emplace_back(start, i);
      start = i + 2;
      ++i;
      continue;
    }
    if (next != 0xD9) return false;  // anything but the end of the image after the scan
    l.segments.emplace_back(start, i);
    return l.segments.size() == expected;
  }
  return false;  // no end marker: truncated, which the one-piece decode reports
}

struct BandSettings {
  unsigned scale;
  J_COLOR_SPACE colorSpace;
  bool fast;
  const CancelFlag* cancel;
};

// Where decoded rows go: the bitmap's rows, or a row sink (through a small buffer per band).
struct BandTarget {
  int width = 0, height = 0, channels = 0;
  Bitmap* bitmap = nullptr;
  RowSink* sink = nullptr;
};

constexpr int kRowsPerCall = 16;

// Decodes rows [skip, end) of the JPEG in [d, d + n) (end -1: to its last row) into the target, output
// row r at outRow0 + r, running through the rows above `skip` without making pixels; false on any
// fault, or when the decoder stops short or the decode is cancelled.
bool decodeRows(const uint8_t* d, size_t n, int skip, int end, const BandSettings& s, const BandTarget& out,
                int outRow0) {
  const size_t rowBytes = size_t(out.width) * size_t(out.channels);
  std::vector<uint8_t> buffer(out.sink ? rowBytes * kRowsPerCall : 0);
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  setupErrors(cinfo, err);
  jpeg_create_decompress(&cinfo);
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_mem_src(&cinfo, d, static_cast<unsigned long>(n));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.scale_num = s.scale;
  cinfo.scale_denom = 8;
  cinfo.out_color_space = s.colorSpace;
  if (s.fast) {
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
  }
  jpeg_start_decompress(&cinfo);
  const int height = int(cinfo.output_height), last = end < 0 ? height : end;
  bool ok = int(cinfo.output_width) == out.width && int(cinfo.output_components) == out.channels &&
            outRow0 + height <= out.height && (skip == 0 || int(jpeg_skip_scanlines(&cinfo, JDIMENSION(skip))) == skip);
  // A sink's rows through the buffer, a bitmap's straight into it.
  while (ok && int(cinfo.output_scanline) < last) {
    JSAMPROW rows[kRowsPerCall];
    const int firstRow = int(cinfo.output_scanline);
    const int count = std::min(kRowsPerCall, last - firstRow);
    for (int i = 0; i < count; ++i)
      rows[i] = out.sink ? buffer.data() + rowBytes * size_t(i) : out.bitmap->row(outRow0 + firstRow + i);
    const int got = int(jpeg_read_scanlines(&cinfo, rows, JDIMENSION(count)));
    ok = got > 0 && !isCancelled(*s.cancel);
    if (ok && out.sink) out.sink->rows(outRow0 + firstRow, got, buffer.data(), rowBytes);
  }
  if (ok && last == height)
    jpeg_finish_decompress(&cinfo);
  else
    jpeg_abort_decompress(&cinfo);  // the rows below are another band's
  // Any complaint (a damaged segment, a restart marker out of turn) leaves the file to the one-piece
  // decode, so damaged files read exactly as they always have.
  ok = ok && cinfo.err->num_warnings == 0;
  jpeg_destroy_decompress(&cinfo);
  return ok;
}

// Decodes MCU rows [row0, row1) into the target rows from `outRow0` on; false on any fault.
bool decodeBand(const uint8_t* d, const RestartLayout& l, int row0, int row1, const BandSettings& s,
                const BandTarget& out, int outRow0) {
  const size_t first = size_t(row0) * size_t(l.segmentsPerRow), last = size_t(row1) * size_t(l.segmentsPerRow);
  size_t bytes = l.headerEnd;
  for (size_t i = first; i < last; ++i) bytes += l.segments[i].second - l.segments[i].first + 2;
  std::vector<uint8_t> band;
  band.reserve(bytes);
  band.assign(d, d + l.headerEnd);
  const int bandHeight = std::min(l.height, row1 * l.mcuHeight) - row0 * l.mcuHeight;
  band[l.heightPos] = uint8_t(bandHeight >> 8);
  band[l.heightPos + 1] = uint8_t(bandHeight & 255);
  for (size_t i = first; i < last; ++i) {
    const auto [a, b] = l.segments[i];
    band.insert(band.end(), d + a, d + b);
    band.push_back(0xFF);
    band.push_back(i + 1 < last ? uint8_t(0xD0 + (i - first) % 8) : uint8_t(0xD9));
  }
  return decodeRows(band.data(), band.size(), 0, -1, s, out, outRow0);
}

// Rows of the whole picture decoded in a few bands side by side where the file has no restart
// markers to cut it at: each band's decoder runs through the entropy-coded data before its band
// without making pixels (libjpeg's jpeg_skip_scanlines, which gives the very rows a decode from the
// top gives, whatever the chroma sampling), then decodes its own rows. That running through is
// about half a decode's work for the part it passes, so the bands are cut shorter further down
// (the shares make the three take about as long: 113 ms against 183 in one piece at 24 MP; a reduced
// decode, whose running through is most of its work, still gains a tenth of a 2000 px preview). It
// costs about a tenth more CPU, so it is done only for a baseline decode of 2 MP or more into a sink
// (whose rows may come from several threads) or a whole bitmap, that no other decode shares the
// cores with, and only
// where the cores are there beside the threads asking for the picture's pages: on four, the bands and
// those threads took turns and the export came out a quarter slower.
constexpr int kSkipBands = 3, kSkipBandsFromCores = 8;
constexpr double kSkipBandShares[kSkipBands] = {0.57, 0.29, 0.14};
std::atomic<int> gDecodesRunning{0};
std::atomic<int> gSkipBandsChoice{-1};  // -1: by the file and the machine; 0: never; 1: wherever allowed

bool skipBandsPay(const jpeg_decompress_struct& c) {
  const int choice = gSkipBandsChoice.load();
  if (c.progressive_mode || c.out_color_space == JCS_CMYK || choice == 0 ||
      c.output_height < JDIMENSION(4 * kSkipBands * c.max_v_samp_factor * DCTSIZE))
    return false;
  return choice == 1 || (int64_t(c.output_width) * c.output_height >= (int64_t(1) << 21) &&
                         usableCores() >= kSkipBandsFromCores && gDecodesRunning.load() == 1);
}

bool decodeInSkipBands(const uint8_t* d, size_t n, const BandSettings& s, const BandTarget& out) {
  int starts[kSkipBands + 1] = {0};
  double share = 0;
  for (int b = 1; b < kSkipBands; ++b) {
    share += kSkipBandShares[b - 1];
    starts[b] = int(share * out.height) / 16 * 16;
  }
  starts[kSkipBands] = out.height;
  std::atomic<bool> ok{true};
  cv::parallel_for_(
      cv::Range(0, kSkipBands),
      [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b)
          if (ok.load(std::memory_order_relaxed) && !decodeRows(d, n, starts[b], starts[b + 1], s, out, 0))
            ok.store(false);
      },
      kSkipBands);
  return ok.load();
}

// Whether the whole image can be decoded in bands on all cores: the layout of its restart markers.
bool bandLayout(const uint8_t* d, size_t n, const jpeg_decompress_struct& whole, const BandSettings& s,
                RestartLayout& l) {
  if (int64_t(whole.image_width) * whole.image_height < (1 << 21)) return false;  // not worth the threads
  if (cv::getNumThreads() < 2) return false;
  if (!findRestartLayout(d, n, l) || l.width != int(whole.image_width) || l.height != int(whole.image_height))
    return false;
  // Smooth chroma upsampling looks at the rows above and below, which a band does not have.
  return l.maxV == 1 || s.fast;
}

// The whole image in bands on all cores; false (any band failing) leaves the one-piece decode to it.
bool decodeInBands(const uint8_t* d, const RestartLayout& l, const BandSettings& s, const BandTarget& out) {
  const int bands = std::min(l.mcuRows, std::max(1, cv::getNumThreads()) * 2);
  std::atomic<bool> ok{true};
  cv::parallel_for_(
      cv::Range(0, bands),
      [&](const cv::Range& r) {
        for (int b = r.start; b < r.end; ++b) {
          if (!ok.load(std::memory_order_relaxed)) return;
          const int row0 = int(int64_t(l.mcuRows) * b / bands), row1 = int(int64_t(l.mcuRows) * (b + 1) / bands);
          const int outRow0 = row0 * l.mcuHeight * int(s.scale) / 8;
          if (!decodeBand(d, l, row0, row1, s, out, outRow0)) ok.store(false);
        }
      },
      bands);
  return ok.load();
}

// Hands the finished rows of a one-piece (serial) decode to a row sink on a second thread, so the
// sink's work on them overlaps the decoding of the rows after them. Rows go in order, in runs.
// With its thread the decoder writes into a ring of rows the sink has finished with (no full-size
// 8-bit bitmap beside the sink's own picture: 3 bytes a pixel at the load's peak), waiting when it
// gets a ring ahead; without one, the decoder fills a whole bitmap that finish() hands over.
class RowForwarder {
 public:
  RowForwarder() = default;
  RowForwarder(const RowForwarder&) = delete;
  RowForwarder& operator=(const RowForwarder&) = delete;
  ~RowForwarder() { finish(); }

  // Rows of the ring: a whole number of the decoder's largest calls (16 rows), several runs of kRun,
  // so the decoder goes on while the sink works on the run before (9 MB for 6000 pixels a row).
  static constexpr int kRingRows = 512;

  // Hands over the rows of `bitmap`: a ring of kRingRows rows (row y at y % kRingRows) when `ring`,
  // else the whole picture. False when no thread could be had: a ring cannot be used then, and
  // finish() hands a whole picture over itself.
  bool start(RowSink* sink, const Bitmap* bitmap, bool ring) {
    sink_ = sink, bitmap_ = bitmap, ringRows_ = ring ? kRingRows : INT32_MAX;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // No thread to be had: finish() hands the rows over itself.
    }
    return thread_.joinable();
  }
  // Waits until the rows before `row` - kRingRows are with the sink (their ring rows may be written);
  // rows [0, decoded) are final.
  void waitForRoom(int row, int decoded) {
    if (!thread_.joinable() || row - kRingRows <= sent_.load(std::memory_order_acquire)) return;
    publish(decoded, true);
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return row - kRingRows <= sent_.load(std::memory_order_acquire); });
  }
  // Rows [0, rows) are final.
  void publish(int rows, bool now = false) {
    if (!thread_.joinable() || (!now && rows - notified_ < kRun)) return;
    notified_ = rows;
    {
      std::lock_guard lock(mutex_);
      done_ = rows;
    }
    wake_.notify_one();
  }
  // Passes on rows [0, rows) (none when negative: the decode failed) and waits for the sink.
  void finish(int rows = -1) {
    if (!thread_.joinable()) {
      if (sink_ && rows > 0) sink_->rows(0, rows, bitmap_->row(0), bitmap_->rowBytes());
      sink_ = nullptr;
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (rows >= 0) done_ = rows;
      finished_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

 private:
  static constexpr int kRun = 64;
  void run() {
    int sent = 0;
    for (;;) {
      int upTo;
      bool last;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return finished_ || done_ - sent >= kRun; });
        upTo = done_, last = finished_;
      }
      // In runs that do not cross the ring's end, each given back to the decoder as soon as it is done.
      while (sent < upTo) {
        const int at = sent % ringRows_, count = std::min({upTo - sent, ringRows_ - at, kRun});
        sink_->rows(sent, count, bitmap_->row(at), bitmap_->rowBytes());
        sent += count;
        {
          std::lock_guard lock(mutex_);
          sent_.store(sent, std::memory_order_release);
        }
        room_.notify_one();
      }
      if (last) return;
    }
  }
  RowSink* sink_ = nullptr;
  const Bitmap* bitmap_ = nullptr;
  int ringRows_ = INT32_MAX;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_, room_;
  std::atomic<int> sent_{0};
  int done_ = 0, notified_ = 0;
  bool finished_ = false;
};

}  // namespace

size_t jpegHeaderLength(const uint8_t* d, size_t n, size_t* scanHeader) {
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return 0;
  size_t at = 2;
  while (at + 4 <= n) {
    if (d[at] != 0xFF) return 0;
    const uint8_t marker = d[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) return 0;  // no segment of its own here
    const size_t length = size_t(d[at + 2]) << 8 | d[at + 3];
    if (length < 2 || length > n - at - 2) return 0;
    at += 2 + length;
    if (marker == 0xDA) {  // start of scan: the picture data follows
      if (scanHeader) *scanHeader = 2 + length;
      return at;
    }
  }
  return 0;
}

}  // namespace rova::codecs::detail

namespace rova::codecs {
void setJpegSkipBands(std::optional<bool> choice) { detail::gSkipBandsChoice.store(choice ? int(*choice) : -1); }
}  // namespace rova::codecs

namespace rova::codecs::detail {

bool readInfoJPEG(const uint8_t* d, size_t n, ImageInfo& info, std::string* error) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  setupErrors(cinfo, err);
  jpeg_create_decompress(&cinfo);
  if (setjmp(err.jump)) {
    if (error) *error = std::string("JPEG: ") + err.message;
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_mem_src(&cinfo, d, static_cast<unsigned long>(n));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  fillInfo(cinfo, info);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

bool decodeJPEG(const uint8_t* d, size_t n, const DecodeRequest& req, DecodeResult& res, std::string* error) {
  struct Running {
    Running() { gDecodesRunning.fetch_add(1); }
    ~Running() { gDecodesRunning.fetch_sub(1); }
  } running;  // made before setjmp, as the other locals below
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  Progress progress;
  std::vector<uint8_t> cmykRows;          // made before setjmp so a jump back never skips its destructor
  std::unique_ptr<SamplesToLinear> inks;  // the same
  RestartLayout layout;                   // the same
  RowForwarder forwarder;                 // the same; stopped before any jump back returns
  PagesAhead pagesAhead;                  // the same
  setupErrors(cinfo, err);
  jpeg_create_decompress(&cinfo);
  progress.pub.progress_monitor = onProgress;
  progress.cancel = &req.cancel;
  cinfo.progress = &progress.pub;
  if (setjmp(err.jump)) {
    forwarder.finish();
    pagesAhead.stop();
    if (error) *error = std::string("JPEG: ") + err.message;
    jpeg_destroy_decompress(&cinfo);
    res.bitmap = {};
    return false;
  }
  jpeg_mem_src(&cinfo, d, static_cast<unsigned long>(n));
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  fillInfo(cinfo, res.info);
  if (!isAcceptableImageSize(cinfo.image_width, cinfo.image_height)) {
    std::snprintf(err.message, sizeof err.message, "image size %ux%u out of range", cinfo.image_width,
                  cinfo.image_height);
    longjmp(err.jump, 4);
  }
  // Every block of every component costs at least one bit of entropy-coded data (its DC code, in
  // any scan order), so a header promising more blocks than the file has bits is refused before
  // the decoder allocates for them.
  uint64_t blocks = 0;
  for (int c = 0; c < cinfo.num_components; ++c)
    blocks += uint64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
  if (blocks > uint64_t(n) * 8) {
    std::snprintf(err.message, sizeof err.message, "image size %ux%u needs more data than the file holds",
                  cinfo.image_width, cinfo.image_height);
    longjmp(err.jump, 4);
  }
  // libjpeg-turbo scales by M/8 inside the inverse DCT; take the smallest M that still covers the box.
  const int m = chooseEighths(res.info.size, res.info.orientation, req.fitSize);
  cinfo.scale_num = unsigned(m);
  cinfo.scale_denom = 8;
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cinfo.num_components == 1 ? JCS_GRAYSCALE : (cmyk ? JCS_CMYK : JCS_RGB);
  if (cmyk) {
    // The decoder turns YCCK into CMYK; the inks become linear Rec. 709 through the file's profile
    // (the standard press's when it has none). Adobe's marker means inverted inks (0: full ink).
    inks = cmykToLinear(res.info.icc, 8, cinfo.saw_Adobe_marker);
    if (!inks) {
      std::snprintf(err.message, sizeof err.message, "cannot convert the CMYK colours");
      longjmp(err.jump, 4);
    }
  }
  if (m < 8) {
    // A reduced decode already averages each 8x8 block down to a few pixels: the fast integer IDCT and
    // plain chroma replication cost nothing visible there, and leave little besides entropy decoding.
    cinfo.dct_method = JDCT_IFAST;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
  }
  jpeg_start_decompress(&cinfo);
  const int outChannels = cmyk ? 3 : int(cinfo.output_components);
  const int outWidth = int(cinfo.output_width), outHeight = int(cinfo.output_height);
  const BandSettings bands{unsigned(m), cinfo.out_color_space, m < 8, &req.cancel};
  bool inBands = !cmyk && bandLayout(d, n, cinfo, bands, layout);
  auto finishedInBands = [&] {
    jpeg_destroy_decompress(&cinfo);
    res.scale = double(outWidth) / res.info.size.width;
    res.linear = false;
    return true;
  };
  // Rows straight to the caller's sink when the bands allow it. A band failing leaves the one-piece
  // decode below to fill the bitmap, and to hand every row to the sink again as it goes.
  // (Small pictures are not worth a second thread.)
  const bool toSink = !cmyk && req.rowSink && (inBands || int64_t(outWidth) * outHeight >= (1 << 20)) &&
                      req.rowSink->begin(outWidth, outHeight, outChannels, res.info);
  // CMYK pictures become linear floats, which a sink may take in place of a float bitmap.
  const bool linearSink = cmyk && req.rowSink && req.rowSink->beginLinear(outWidth, outHeight, res.info);
  if (inBands && toSink) {
    if (decodeInBands(d, layout, bands, {outWidth, outHeight, outChannels, nullptr, req.rowSink})) {
      res.streamed = true;
      return finishedInBands();
    }
    inBands = false;  // a band failed: no second try
  }
  // Without restart markers, a lone large decode still takes a few cores (see decodeInSkipBands).
  if (!inBands && !cmyk && toSink && skipBandsPay(cinfo) &&
      decodeInSkipBands(d, n, bands, {outWidth, outHeight, outChannels, nullptr, req.rowSink})) {
    res.streamed = true;
    return finishedInBands();
  }
  // Rows for the sink alone go through a ring when a second thread takes them and a whole bitmap
  // would be large (a full-size export's; a preview's is small, and a decoder that never waits for
  // the sink does better on a busy machine); otherwise the whole picture is decoded into the bitmap.
  constexpr int64_t kRingFromBytes = int64_t(32) << 20;
  const bool ring = toSink && !inBands && outHeight > RowForwarder::kRingRows &&
                    int64_t(outWidth) * outHeight * outChannels >= kRingFromBytes &&
                    res.bitmap.allocate(outWidth, RowForwarder::kRingRows, outChannels, 8) &&
                    forwarder.start(req.rowSink, &res.bitmap, true);
  if (!ring && !linearSink && !res.bitmap.allocate(outWidth, outHeight, outChannels, cmyk ? 32 : 8)) {
    std::snprintf(err.message, sizeof err.message, "out of memory");
    longjmp(err.jump, 4);
  }
  // A whole 8-bit bitmap (an export's packed picture) is fresh memory the decoder would otherwise
  // fault in page by page between its rows.
  if (!ring && !linearSink && !cmyk) {
    rova::detail::preferHugePagesFilledOnce(res.bitmap.pixels.data(), res.bitmap.pixels.size());
    pagesAhead.start(res.bitmap.pixels.data(), res.bitmap.pixels.size());
  }
  auto rowAt = [&](int y) { return res.bitmap.row(ring ? y % RowForwarder::kRingRows : y); };
  // CMYK rows are decoded a batch at a time and converted on every core (lcms2's float pipeline is
  // the slow part).
  constexpr int kInkBatch = 128;
  const size_t inkRowBytes = size_t(outWidth) * 4;
  cmykRows.resize(cmyk ? inkRowBytes * kInkBatch : 0);
  int inkBatchStart = 0;
  auto convertInks = [&](int end) {
    parallelFor(end - inkBatchStart, 8, [&](int64_t r0, int64_t r1) {
      std::vector<float> floats(linearSink ? size_t(outWidth) * 3 : 0);
      for (int64_t r = r0; r < r1; ++r) {
        const int y = inkBatchStart + int(r);
        float* row = linearSink ? floats.data() : reinterpret_cast<float*>(res.bitmap.row(y));
        inks->convert(cmykRows.data() + inkRowBytes * size_t(r), row, size_t(outWidth));
        if (linearSink) req.rowSink->linearBlock(0, y, outWidth, 1, row, size_t(outWidth) * 3);
      }
    });
    inkBatchStart = end;
  };
  if (inBands && decodeInBands(d, layout, bands, {outWidth, outHeight, outChannels, &res.bitmap, nullptr}))
    return finishedInBands();
  // A whole bitmap (an export's packed picture) in the same few bands; one failing leaves the
  // one-piece decode below to fill it again.
  if (!inBands && !toSink && !ring && !linearSink && !cmyk && skipBandsPay(cinfo) &&
      decodeInSkipBands(d, n, bands, {outWidth, outHeight, outChannels, &res.bitmap, nullptr})) {
    pagesAhead.stop();
    return finishedInBands();
  }
  if (toSink && !ring) forwarder.start(req.rowSink, &res.bitmap, false);
  while (cinfo.output_scanline < cinfo.output_height) {
    if (ring) forwarder.waitForRoom(int(cinfo.output_scanline) + 16, int(cinfo.output_scanline));
    if (!cmyk) {
      // Straight into the bitmap, as many rows per call as the decoder produces at once.
      JSAMPROW rows[16];
      const int first = int(cinfo.output_scanline);
      const int count = std::min(16, int(cinfo.output_height) - first);
      for (int i = 0; i < count; ++i) rows[i] = rowAt(first + i);
      const JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, JDIMENSION(count));
      if (got == 0) break;  // suspended on data that is not there: reported as truncated below
    } else {
      const int first = int(cinfo.output_scanline);
      JSAMPROW rows[1] = {cmykRows.data() + inkRowBytes * size_t(first - inkBatchStart)};
      if (jpeg_read_scanlines(&cinfo, rows, 1) == 0) break;
      if (int(cinfo.output_scanline) - inkBatchStart == kInkBatch || cinfo.output_scanline == cinfo.output_height)
        convertInks(int(cinfo.output_scanline));
    }
    if (isCancelled(req.cancel)) {
      std::snprintf(err.message, sizeof err.message, "cancelled");
      longjmp(err.jump, 2);
    }
    forwarder.publish(int(cinfo.output_scanline));
  }
  if (cinfo.output_scanline < cinfo.output_height) {
    std::snprintf(err.message, sizeof err.message, "premature end of data");
    longjmp(err.jump, 5);
  }
  pagesAhead.stop();
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  res.scale = double(cinfo.output_width) / cinfo.image_width;
  res.linear = false;
  if (toSink) {
    forwarder.finish(outHeight);
    res.streamed = true;
    res.bitmap = {};
  }
  res.linear = cmyk;
  res.streamed = res.streamed || linearSink;
  return true;
}

namespace {

// One complete JPEG of the source rows [y0, y1): every MCU row a restart interval, the profile only
// when asked. optimizeCoding computes Huffman tables for these rows alone (a second pass over a
// buffer of all their coefficients); without it the standard tables are used, the same in every
// strip, so strips can be joined.
std::vector<uint8_t> encodeJPEGStrip(const RowSource& src, const EncodeOptions& o, int y0, int y1, bool withProfile,
                                     bool optimizeCoding, std::string* error) {
  const bool grey = src.channels <= 2;
  const int outComponents = grey ? 1 : 3;
  std::vector<uint8_t> row(size_t(src.width) * outComponents);
  unsigned char* mem = nullptr;
  unsigned long memSize = 0;
  jpeg_compress_struct cinfo;
  ErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onError;
  err.pub.output_message = [](j_common_ptr) {};
  jpeg_create_compress(&cinfo);
  if (setjmp(err.jump)) {
    if (error) *error = std::string("JPEG: ") + err.message;
    jpeg_destroy_compress(&cinfo);
    free(mem);
    return {};
  }
  jpeg_mem_dest(&cinfo, &mem, &memSize);
  cinfo.image_width = JDIMENSION(src.width);
  cinfo.image_height = JDIMENSION(y1 - y0);
  cinfo.input_components = outComponents;
  cinfo.in_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, jpegQuality(o), TRUE);
  cinfo.optimize_coding = optimizeCoding ? TRUE : FALSE;
  // A restart marker at each MCU row costs a few bytes a row and lets readers decode bands in parallel.
  cinfo.restart_in_rows = 1;
  if (jpegKeepsFullChroma(o, grey)) cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&cinfo, TRUE);
  if (withProfile && !o.icc.empty()) jpeg_write_icc_profile(&cinfo, o.icc.data(), unsigned(o.icc.size()));
  while (cinfo.next_scanline < cinfo.image_height) {
    const uint8_t* s = src.row(y0 + int(cinfo.next_scanline));
    JSAMPROW rows[1] = {row.data()};
    if (src.channels == outComponents) {
      rows[0] = const_cast<uint8_t*>(s);  // libjpeg only reads input rows
    } else {
      for (int x = 0; x < src.width; ++x)
        for (int c = 0; c < outComponents; ++c) row[size_t(x) * outComponents + c] = s[size_t(x) * src.channels + c];
    }
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> out(mem, mem + memSize);
  jpeg_destroy_compress(&cinfo);
  free(mem);
  return out;
}

// Large pictures are cut into strips of whole groups of eight MCU rows, encoded on all cores and
// joined into one scan: with a restart marker after every MCU row, a strip's entropy-coded data
// stands alone, and since strips start on a multiple of eight rows their own markers (RST0..RST7,
// counted from their first row) already carry the numbers the whole picture needs; only the marker
// between two strips (after the last row of a group of eight: RST7) is added. The strips share the
// standard Huffman tables, so the file is a few per cent larger than a one-piece encode with
// optimised tables, which small pictures keep. Which of the two a picture gets, and where its strips
// fall, follows from the picture alone: the same file comes out on one core and on eight (a one-core
// machine runs the strips one after another instead of paying a second Huffman pass).
struct StripLayout {
  int strips = 0;  // 0: one piece with optimised tables
  int groups = 0, groupHeight = 0, height = 0;
  int start(int i) const { return std::min(height, int(int64_t(groups) * i / strips) * groupHeight); }
};

StripLayout stripLayout(int width, int height, int channels, const EncodeOptions& o) {
  const bool grey = channels <= 2;
  const int mcuHeight = jpegKeepsFullChroma(o, grey) || grey ? 8 : 16;
  StripLayout l;
  l.groupHeight = 8 * mcuHeight;
  l.height = height;
  if (int64_t(width) * height < (1 << 21) || height < 2 * l.groupHeight) return l;
  // Enough strips to keep a large machine's cores busy and even, never more than one a group.
  constexpr int kStrips = 48;
  l.groups = (height + l.groupHeight - 1) / l.groupHeight;
  l.strips = std::min(l.groups, kStrips);
  return l;
}

// A checksum of rows [y0, y1): whether a strip encoded ahead still has the rows it was made from.
// Eight lanes, each mixing every eighth word of a row: one lane's multiply waits for its last, so a
// single lane ran at a fraction of the memory's pace, and the strips' check was a serial stretch
// after the last band.
uint64_t rowsChecksum(const RowSource& src, int y0, int y1) {
  constexpr int kLanes = 8;
  constexpr uint64_t kPrime = 0x100000001B3ull;
  const size_t bytes = size_t(src.width) * size_t(src.channels);
  uint64_t lane[kLanes];
  for (int k = 0; k < kLanes; ++k) lane[k] = 0x9E3779B97F4A7C15ull ^ uint64_t(y0) ^ uint64_t(k) << 56;
  uint64_t tail = 0;
  for (int y = y0; y < y1; ++y) {
    const uint8_t* r = src.row(y);
    size_t i = 0;
    for (; i + 8 * kLanes <= bytes; i += 8 * kLanes)
      for (int k = 0; k < kLanes; ++k) {
        uint64_t w;
        std::memcpy(&w, r + i + 8 * size_t(k), 8);
        lane[k] = (lane[k] ^ w) * kPrime;
        lane[k] ^= lane[k] >> 29;
      }
    for (; i < bytes; ++i) tail = (tail ^ r[i] ^ uint64_t(y) << 40) * kPrime;
  }
  uint64_t h = tail;
  for (int k = 0; k < kLanes; ++k) h = (h ^ lane[k]) * kPrime, h ^= h >> 29;
  return h;
}

}  // namespace

struct JpegStripsAheadAccess {
  // The strip encoded ahead for strip i of `src` at options `o`, when it fits; nullptr otherwise.
  static const std::vector<uint8_t>* part(const JpegStripsAhead* ahead, const RowSource& src, const EncodeOptions& o,
                                          const StripLayout& l, int i) {
    if (!ahead || ahead->width_ != src.width || ahead->height_ != src.height || ahead->channels_ != src.channels ||
        (i == 0 && o.icc != ahead->icc_))
      return nullptr;
    EncodeOptions aheadOptions;
    aheadOptions.quality = ahead->quality_;
    if (jpegQuality(aheadOptions) != jpegQuality(o)) return nullptr;
    const std::vector<uint8_t>* part = nullptr;
    uint64_t sum = 0;
    {
      std::lock_guard<std::mutex> lock(ahead->mutex_);
      if (size_t(i) >= ahead->parts_.size() || ahead->parts_[size_t(i)].empty()) return nullptr;
      part = &ahead->parts_[size_t(i)];  // made once, never changed after
      sum = ahead->sums_[size_t(i)];
    }
    // The strips' checksums are worked out side by side, outside the lock.
    return rowsChecksum(src, l.start(i), l.start(i + 1)) == sum ? part : nullptr;
  }
  static JpegFileAhead* file(const JpegStripsAhead& ahead) { return ahead.file_.get(); }
  static int& stripsWritten(const JpegStripsAhead& ahead) { return ahead.stripsWritten_; }
  static void giveUpFile(const JpegStripsAhead& ahead) { ahead.giveUpFile(); }
};

namespace {

// Every strip of a picture cut as stripLayout cuts it, each with where its markers lie.
struct Strips {
  StripLayout layout;
  std::vector<std::vector<uint8_t>> made;          // encoded here
  std::vector<const std::vector<uint8_t>*> taken;  // encoded ahead, still the rows'
  std::vector<RestartLayout> restarts;
  const std::vector<uint8_t>& part(int i) const { return taken[size_t(i)] ? *taken[size_t(i)] : made[size_t(i)]; }
};

// The strips of `src`: taken from `ahead` where they are still the rows they were made from, the
// others encoded here on every core (the first with the options' profile). Each strip's markers
// are found where it is made (a scan of its bytes), so joining it only copies. False with the reason
// when a strip cannot be made or joined.
bool gatherStrips(const RowSource& src, const EncodeOptions& o, const JpegStripsAhead* ahead, Strips& s,
                  std::string* error) {
  const int strips = s.layout.strips;
  s.made.assign(size_t(strips), {});
  s.taken.assign(size_t(strips), nullptr);
  s.restarts.assign(size_t(strips), {});
  std::vector<std::string> errors{size_t(strips)};
  std::vector<char> joinable(size_t(strips), 0);
  cv::parallel_for_(
      cv::Range(0, strips),
      [&](const cv::Range& r) {
        for (int i = r.start; i < r.end; ++i) {
          const size_t k = size_t(i);
          s.taken[k] = JpegStripsAheadAccess::part(ahead, src, o, s.layout, i);
          if (!s.taken[k])
            s.made[k] = encodeJPEGStrip(src, o, s.layout.start(i), s.layout.start(i + 1), i == 0, false, &errors[k]);
          const auto& part = s.part(i);
          joinable[k] = !part.empty() && findRestartLayout(part.data(), part.size(), s.restarts[k]) &&
                        !s.restarts[k].segments.empty();
        }
      },
      strips);
  for (int i = 0; i < strips; ++i)
    if (!joinable[size_t(i)]) {
      if (error) *error = errors[size_t(i)].empty() ? "JPEG: a strip could not be joined" : errors[size_t(i)];
      return false;
    }
  return true;
}

// The joined file's header: the first strip's segments up to its scan, with the whole picture's height.
std::vector<uint8_t> joinedHeader(const std::vector<uint8_t>& first, const RestartLayout& l, int height) {
  std::vector<uint8_t> header(first.begin(), first.begin() + std::ptrdiff_t(l.headerEnd));
  header[l.heightPos] = uint8_t(height >> 8);
  header[l.heightPos + 1] = uint8_t(height & 255);
  return header;
}

// What strip i adds to the joined scan after the header: the marker between it and the strip before
// (its own markers already carry the numbers the whole picture needs), then its data up to its
// end-of-image marker.
struct StripBytes {
  const uint8_t* marker;  // two bytes, or nullptr for the first strip
  const uint8_t* data;
  size_t size;
};
constexpr uint8_t kBetweenStrips[2] = {0xFF, 0xD7};
constexpr uint8_t kEndOfImage[2] = {0xFF, 0xD9};
StripBytes stripBytes(int i, const std::vector<uint8_t>& part, const RestartLayout& l) {
  return {i == 0 ? nullptr : kBetweenStrips, part.data() + l.headerEnd, l.segments.back().second - l.headerEnd};
}

// Writes strip i into the file ahead (its header first for the first); false with the reason.
bool writeStrip(JpegFileAhead& file, int i, const std::vector<uint8_t>& part, const RestartLayout& l, int height,
                std::string* why) {
  const uint64_t from = file.file.written();
  if (i == 0) {
    std::vector<uint8_t> header = joinedHeader(part, l, height);
    if (!file.options.metadata.empty()) {
      header.insert(header.end(), kEndOfImage, kEndOfImage + 2);
      if (!writeMetadataBeforeScan(header, file.options.metadata, why)) return false;
      header.resize(header.size() - 2);
    }
    if (!file.file.writeAll(header.data(), header.size(), why)) return false;
  }
  const StripBytes b = stripBytes(i, part, l);
  if ((b.marker && !file.file.writeAll(b.marker, 2, why)) || !file.file.writeAll(b.data, b.size, why)) return false;
  // The disk may take these bytes now: the sync when the file is finished then waits for the last
  // strips only.
  if (file.file.options().sync)
    ::sync_file_range(file.file.fd(), off64_t(from), off64_t(file.file.written() - from), SYNC_FILE_RANGE_WRITE);
  return true;
}

}  // namespace

std::vector<uint8_t> encodeJPEGRows(const RowSource& src, const EncodeOptions& o, std::string* error,
                                    const JpegStripsAhead* ahead) {
  if (ahead) ahead->settle();  // what it has not started yet is done here, on every core
  Strips s;
  s.layout = stripLayout(src.width, src.height, src.channels, o);
  if (!s.layout.strips) return encodeJPEGStrip(src, o, 0, src.height, true, true, error);
  if (!gatherStrips(src, o, ahead, s, error)) return {};
  const int strips = s.layout.strips;
  size_t total = 2;
  for (int i = 0; i < strips; ++i)
    total += (i == 0 ? s.restarts[0].headerEnd : 2) + stripBytes(i, s.part(i), s.restarts[size_t(i)]).size;
  std::vector<uint8_t> out;
  // Room for the metadata written in front of the picture data afterwards, so it moves within these pages.
  out.reserve(total + (size_t(256) << 10));
  rova::detail::preferHugePagesFilledOnce(out.data(), out.capacity());
  populateInParallel(out.data(), out.capacity());
  const std::vector<uint8_t> header = joinedHeader(s.part(0), s.restarts[0], src.height);
  out.assign(header.begin(), header.end());
  for (int i = 0; i < strips; ++i) {
    const StripBytes b = stripBytes(i, s.part(i), s.restarts[size_t(i)]);
    if (b.marker) out.insert(out.end(), b.marker, b.marker + 2);
    out.insert(out.end(), b.data, b.data + b.size);
  }
  out.insert(out.end(), kEndOfImage, kEndOfImage + 2);
  return out;
}

std::vector<uint8_t> encodeJPEG(const Bitmap& src, const EncodeOptions& o, std::string* error) {
  Bitmap b8 = src.depth == 8 ? Bitmap{} : to8Bit(src);
  const Bitmap& b = src.depth == 8 ? src : b8;
  return encodeJPEGRows({b.width, b.height, b.channels, [&b](int y) { return b.row(y); }}, o, error);
}

}  // namespace rova::codecs::detail

namespace rova::codecs {

JpegStripsAhead::JpegStripsAhead(int width, int height, int channels, double quality,
                                 std::shared_ptr<JpegFileAhead> file)
    : width_(width), height_(height), channels_(channels), quality_(quality) {
  EncodeOptions o;
  o.quality = quality;
  const int strips = detail::stripLayout(width, height, channels, o).strips;
  parts_.resize(size_t(strips));
  sums_.resize(size_t(strips));
  // A file of strips only: a picture small enough for one piece is written whole afterwards.
  if (file && strips > 0 && file->file.fd() >= 0 && file->options.format == Format::JPEG &&
      detail::jpegQuality(file->options) == detail::jpegQuality(o)) {
    icc_ = file->options.icc;
    file_ = std::move(file);
  }
}

JpegStripsAhead::~JpegStripsAhead() { settle(); }

void JpegStripsAhead::rowsReady(const RowSource& rows, int rowsDone) {
  if (rows.width != width_ || rows.height != height_ || rows.channels != channels_ || !rows.row) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_ || parts_.empty()) return;
  rows_ = rows;
  ready_ = std::max(ready_, rowsDone);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { encodeAhead(); });
    } catch (const std::system_error&) {
      return;  // no thread to be had: the file's encode does every strip
    }
  }
  changed_.notify_all();
}

void JpegStripsAhead::encodeAhead() {
  EncodeOptions o;
  o.quality = quality_;
  o.icc = icc_;
  const detail::StripLayout layout = detail::stripLayout(width_, height_, channels_, o);
  for (;;) {
    int i;
    RowSource rows;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || next_ >= layout.strips || layout.start(next_ + 1) <= ready_; });
      if (stop_ || next_ >= layout.strips) return;
      i = next_++;
      rows = rows_;
      encoding_ = true;
    }
    // The first strip carries the file ahead's profile; without a file ahead it is encoded without
    // one, the profile being known only when the file is written.
    auto part = detail::encodeJPEGStrip(rows, o, layout.start(i), layout.start(i + 1), i == 0, false, nullptr);
    const uint64_t sum = detail::rowsChecksum(rows, layout.start(i), layout.start(i + 1));
    if (file_) writeAhead(i, part);
    std::lock_guard<std::mutex> lock(mutex_);
    parts_[size_t(i)] = std::move(part);
    sums_[size_t(i)] = sum;
    encoding_ = false;
    changed_.notify_all();
  }
}

void JpegStripsAhead::giveUpFile() const {
  if (file_) file_->file.abandon();  // its temporary file goes, whoever else holds the file ahead
  file_.reset();
}

void JpegStripsAhead::writeAhead(int i, const std::vector<uint8_t>& part) {
  detail::RestartLayout l;
  if (i != stripsWritten_ || part.empty() || !detail::findRestartLayout(part.data(), part.size(), l) ||
      l.segments.empty() || !detail::writeStrip(*file_, i, part, l, height_, nullptr)) {
    giveUpFile();  // the file is written whole afterwards
    return;
  }
  ++stripsWritten_;
}

int JpegStripsAhead::stripsEncoded() const {
  EncodeOptions o;
  o.quality = quality_;
  const detail::StripLayout layout = detail::stripLayout(width_, height_, channels_, o);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    return stop_ || !thread_.joinable() ||
           (!encoding_ && (next_ >= layout.strips || layout.start(next_ + 1) > ready_));
  });
  return int(std::count_if(parts_.begin(), parts_.end(), [](const auto& p) { return !p.empty(); }));
}

int JpegStripsAhead::stripsWritten() const {
  stripsEncoded();
  std::lock_guard<std::mutex> lock(mutex_);
  return stripsWritten_;
}

void JpegStripsAhead::settle() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    changed_.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

}  // namespace rova::codecs

namespace rova::codecs {

JpegFileAheadResult finishJpegFileAhead(const RowSource& rows, const EncodeOptions& o, const std::string& path,
                                        const SafeWriteOptions& write, const JpegStripsAhead& ahead,
                                        std::string* error) {
  using Access = detail::JpegStripsAheadAccess;
  ahead.settle();  // the file is this thread's from here on
  JpegFileAhead* file = Access::file(ahead);
  if (!file) return JpegFileAheadResult::kNotThisFile;
  const SafeWriteOptions& began = file->file.options();
  detail::Strips s;
  s.layout = detail::stripLayout(rows.width, rows.height, rows.channels, o);
  const bool same = file->file.path() == path && began.replace == write.replace && began.sync == write.sync &&
                    began.newFileMode == write.newFileMode && file->options == o && s.layout.strips > 0;
  std::string why;
  if (!same || !detail::gatherStrips(rows, o, &ahead, s, &why)) {
    Access::giveUpFile(ahead);
    return JpegFileAheadResult::kNotThisFile;
  }
  // A strip written that is no longer what its rows give (they changed after it was encoded): the
  // file is not this picture's.
  int& written = Access::stripsWritten(ahead);
  for (int i = 0; i < written; ++i)
    if (!s.taken[size_t(i)]) {
      Access::giveUpFile(ahead);
      return JpegFileAheadResult::kNotThisFile;
    }
  for (int i = written; i < s.layout.strips; ++i) {
    if (!detail::writeStrip(*file, i, s.part(i), s.restarts[size_t(i)], rows.height, &why)) {
      Access::giveUpFile(ahead);
      return JpegFileAheadResult::kNotThisFile;
    }
    ++written;
  }
  if (!file->file.writeAll(detail::kEndOfImage, 2, &why)) {
    Access::giveUpFile(ahead);
    return JpegFileAheadResult::kNotThisFile;
  }
  const bool committed = file->file.commit(error);
  Access::giveUpFile(ahead);
  return committed ? JpegFileAheadResult::kWritten : JpegFileAheadResult::kFailed;
}

}  // namespace rova::codecs
