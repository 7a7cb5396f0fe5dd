// JPEG through libjpeg-turbo: DCT-scaled decoding for previews, ICC profiles, EXIF orientation.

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

// Zero bytes put before each restart marker of a scan for the one-piece decode: more than the
// decoder's bit buffer reads ahead (up to eight bytes), so it never reaches the marker while
// decoding and, at the restart, counts every whole byte it did not use. That count, less these,
// is exactly what the interval left unread: stray bytes, or data that lost step.
constexpr size_t kRestartFiller = 16;

struct ErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  // The bytes the decoder reads (the file, or its copy with restart filler), to judge what it skipped.
  const uint8_t* data = nullptr;
  size_t size = 0;
  bool restartFiller = false;
  bool endMissing = false;  // the data ran out: the decoder was handed an end marker of its own
};

void jpegOnError(j_common_ptr c) {
  auto* e = reinterpret_cast<ErrorManager*>(c->err);
  (*c->err->format_message)(c, e->message);
  longjmp(e->jump, 1);
}

bool oneRepeatedByte(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [&](uint8_t b) { return b == p[0]; });
}

// Whether the bytes the decoder skipped before a marker (libjpeg's "extraneous data") leave its
// picture as written. The decoder skips what follows the last bits it used: after a restart
// interval's or a scan's last block, or between the header's segments. Padding (one byte repeated:
// zeros, a fill) and stray bytes change no pixel; the rest of a scan's data after a block that
// ended early is a scan that lost step, and its rows are garbage.
bool skippedBytesArePadding(j_decompress_ptr d, const ErrorManager& e, size_t skipped, int marker) {
  if (d->input_scan_number == 0) return true;  // between the header's segments
  // The skip stops at the marker's first 0xFF; past the data's end, at the end marker supplied.
  const uint8_t* at = d->src->next_input_byte;
  const uint8_t* end = e.data + e.size;
  if (at < e.data || at > end) at = end;
  const bool restart = marker >= JPEG_RST0 && marker <= JPEG_RST0 + 7;
  if (size_t(at - e.data) < skipped) return false;
  if (restart) {
    // Without the filler a restart's count may hold bytes of earlier intervals: no judgement there.
    // With it, fewer than the filler means the interval read into it for data it did not have.
    if (!e.restartFiller || skipped < kRestartFiller) return false;
    at -= kRestartFiller, skipped -= kRestartFiller;
  }
  return oneRepeatedByte(at - skipped, skipped);
}

// libjpeg only warns about damaged data and goes on, inventing grey or garbled blocks for what it
// could not decode. A picture with invented parts is no picture of the file: those warnings are
// errors. Skipped bytes are judged by what they were (above); odd but decodable progressions stay
// warnings. Data running out is judged once the decode knows whether anything was missing.
void onMessage(j_common_ptr c, int level) {
  if (level >= 0 || !c->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  auto* e = reinterpret_cast<ErrorManager*>(c->err);
  const int code = c->err->msg_code;
  const size_t skipped = size_t(c->err->msg_parm.i[0]);
  const int marker = c->err->msg_parm.i[1];
  // A restart that skipped only the filler left nothing of the file unread: no warning at all.
  if (code == JWRN_EXTRANEOUS_DATA && e->restartFiller && skipped == kRestartFiller && marker >= JPEG_RST0 &&
      marker <= JPEG_RST0 + 7)
    return;
  // Counted once the picture's data has begun: a band decode gives way to the one-piece decode on
  // any of them.
  if (d->input_scan_number > 0) ++c->err->num_warnings;
  if (code == JWRN_JPEG_EOF) {
    e->endMissing = true;
    return;
  }
  if (code == JWRN_EXTRANEOUS_DATA && skippedBytesArePadding(d, *e, skipped, marker)) return;
  if (code != JWRN_HIT_MARKER && code != JWRN_MUST_RESYNC && code != JWRN_HUFF_BAD_CODE &&
      code != JWRN_ARITH_BAD_CODE && code != JWRN_EXTRANEOUS_DATA)
    return;
  char text[JMSG_LENGTH_MAX];
  (*c->err->format_message)(c, text);
  std::snprintf(e->message, JMSG_LENGTH_MAX, "%s", code == JWRN_HIT_MARKER ? "premature end of data" : text);
  longjmp(e->jump, 5);
}

struct Progress {
  jpeg_progress_mgr pub;
  const CancelFlag* cancel;
  unsigned componentsScanned = 0;  // a bit for each component a scan has held
};

void jpegOnProgress(j_common_ptr c) {
  auto* p = reinterpret_cast<Progress*>(c->progress);
  if (isCancelled(*p->cancel)) {
    std::snprintf(reinterpret_cast<ErrorManager*>(c->err)->message, JMSG_LENGTH_MAX, "cancelled");
    longjmp(reinterpret_cast<ErrorManager*>(c->err)->jump, 2);
  }
  if (c->is_decompressor) {
    auto* d = reinterpret_cast<j_decompress_ptr>(c);
    // Called before each piece of input a file of several scans is read in, so every scan is seen.
    for (int i = 0; i < d->comps_in_scan; ++i) p->componentsScanned |= 1u << d->cur_comp_info[i]->component_index;
    if (d->input_scan_number > kMaxScans) {
      std::snprintf(reinterpret_cast<ErrorManager*>(c->err)->message, JMSG_LENGTH_MAX, "too many scans");
      longjmp(reinterpret_cast<ErrorManager*>(c->err)->jump, 3);
    }
  }
}

void setupErrors(jpeg_decompress_struct& cinfo, ErrorManager& err, const uint8_t* data, size_t size) {
  cinfo.err = jpeg_std_error(&err.pub);
  err.data = data, err.size = size;
  err.pub.error_exit = jpegOnError;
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

void jpegFillInfo(jpeg_decompress_struct& cinfo, ImageInfo& info) {
  info.format = Format::JPEG;
  info.size = {int(cinfo.image_width), int(cinfo.image_height)};
  info.bitsPerSample = 8;
  info.channels = cinfo.num_components == 1 ? 1 : 3;
  info.hasAlpha = false;
  info.isFloat = false;
  collectMarkers(cinfo, info);
}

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

// Whether a file of several scans brought every coefficient of every component down to its last
// bit: a progressive file cut between two scans decodes without a complaint, into a blurred or
// discoloured picture; a sequential file of one scan per component, with components never filled.
// (A sequential scan holds all of its components' coefficients.)
bool everyCoefficientRead(const jpeg_decompress_struct& c, unsigned componentsScanned) {
  if (!c.progressive_mode) return componentsScanned == (1u << c.num_components) - 1;
  if (!c.coef_bits) return false;
  for (int ci = 0; ci < c.num_components; ++ci)
    for (int k = 0; k < DCTSIZE2; ++k)
      if (c.coef_bits[ci][k] != 0) return false;
  return true;
}

// Where the restart markers inside the entropy-coded data are (the first 0xFF before each marker),
// walking the segments as libjpeg does: stray bytes and fill between them skipped, each scan's data
// up to the first marker that is not a restart. Empty when there are none, or when the segments
// stop making sense (the decode then reads the file as it is).
std::vector<size_t> restartMarkers(const uint8_t* d, size_t n) {
  std::vector<size_t> found;
  if (n < 4 || d[0] != 0xFF || d[1] != 0xD8) return found;
  // From `from`, the next 0xFF whose fill run ends in a marker code: {first 0xFF, code}, or {n, 0}.
  auto nextMarker = [&](size_t from) -> std::pair<size_t, uint8_t> {
    while (from < n) {
      const void* ff = std::memchr(d + from, 0xFF, n - from);
      if (!ff) break;
      const size_t first = size_t(static_cast<const uint8_t*>(ff) - d);
      size_t last = first;
      while (last + 1 < n && d[last + 1] == 0xFF) ++last;
      if (last + 1 >= n) break;
      return {first, d[last + 1]};
    }
    return {n, 0};
  };
  size_t pos = 2;
  for (;;) {
    auto [at, code] = nextMarker(pos);
    if (at >= n || code == 0xD9) return found;
    while (d[at + 1] == 0xFF) ++at;  // to the fill run's last byte, before the code
    if (code == 0x00 || code == 0x01 || (code >= 0xD0 && code <= 0xD8)) {  // no segment of its own
      pos = at + 2;
      continue;
    }
    if (at + 4 > n) return found;
    const size_t length = size_t(readU16(d + at + 2));
    if (length < 2 || length > n - at - 2) return {};
    pos = at + 2 + length;
    if (code != 0xDA) continue;
    for (;;) {  // the scan's data
      const auto [first, next] = nextMarker(pos);
      if (first >= n) return found;
      size_t last = first;
      while (d[last + 1] == 0xFF) ++last;
      if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
        if (next != 0x00) found.push_back(first);
        pos = last + 2;
        continue;
      }
      pos = first;  // the marker after the scan
      break;
    }
  }
}

// The file with kRestartFiller zero bytes before each restart marker of its scans, so that every
// restart counts what its interval left unread (see kRestartFiller); made once a decode needs it
// (the decodes in bands at restart markers make their own). Empty for an arithmetic-coded file, whose
// decoder keeps no such count, and a file without restart markers: those are read as they are.
class RestartFiller {
 public:
  struct Bytes {
    const uint8_t* data;
    size_t size;
    bool filled;  // the copy, with the filler (else the file itself)
  };
  Bytes bytes(const jpeg_decompress_struct& c, const uint8_t* d, size_t n) {
    if (!made_) make(c, d, n);
    return copy_.empty() ? Bytes{d, n, false} : Bytes{copy_.data(), copy_.size(), true};
  }

 private:
  void make(const jpeg_decompress_struct& c, const uint8_t* d, size_t n) {
    made_ = true;
    if (c.arith_code) return;
    const std::vector<size_t> restarts = restartMarkers(d, n);
    if (restarts.empty()) return;
    copy_.reserve(n + kRestartFiller * restarts.size());
    size_t at = 0;
    for (const size_t r : restarts) {
      copy_.insert(copy_.end(), d + at, d + r);
      copy_.insert(copy_.end(), kRestartFiller, uint8_t(0));
      at = r;
    }
    copy_.insert(copy_.end(), d + at, d + n);
  }
  std::vector<uint8_t> copy_;
  bool made_ = false;
};

// Points the decoder, from where it stands (before its first scan's data, so before any restart
// marker: the copy holds the same bytes up to there), at the copy with the restart filler.
void readWithRestartFiller(jpeg_decompress_struct& cinfo, const uint8_t* d, size_t n, ErrorManager& err,
                           RestartFiller& filler) {
  if (cinfo.src->next_input_byte < d || cinfo.src->next_input_byte > d + n) return;
  const size_t from = size_t(cinfo.src->next_input_byte - d);
  if (cinfo.src->bytes_in_buffer != n - from) return;  // already past the file's end
  const RestartFiller::Bytes copy = filler.bytes(cinfo, d, n);
  if (!copy.filled) return;
  cinfo.src->next_input_byte = copy.data + from;
  cinfo.src->bytes_in_buffer = copy.size - from;
  err.data = copy.data, err.size = copy.size, err.restartFiller = true;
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
                int outRow0, bool restartFiller) {
  const size_t rowBytes = size_t(out.width) * size_t(out.channels);
  std::vector<uint8_t> buffer(out.sink ? rowBytes * kRowsPerCall : 0);
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  setupErrors(cinfo, err, d, n);
  err.restartFiller = restartFiller;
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
  for (size_t i = first; i < last; ++i) bytes += l.segments[i].second - l.segments[i].first + 2 + kRestartFiller;
  std::vector<uint8_t> band;
  band.reserve(bytes);
  band.assign(d, d + l.headerEnd);
  const int bandHeight = std::min(l.height, row1 * l.mcuHeight) - row0 * l.mcuHeight;
  band[l.heightPos] = uint8_t(bandHeight >> 8);
  band[l.heightPos + 1] = uint8_t(bandHeight & 255);
  // Each restart marker after the restart filler, as in the one-piece decode (see kRestartFiller).
  for (size_t i = first; i < last; ++i) {
    auto [a, b] = l.segments[i];
    while (b > a && d[b - 1] == 0xFF) --b;  // fill before the marker (never data: that is followed by 0)
    band.insert(band.end(), d + a, d + b);
    if (i + 1 < last) band.insert(band.end(), kRestartFiller, uint8_t(0));
    band.push_back(0xFF);
    band.push_back(i + 1 < last ? uint8_t(0xD0 + (i - first) % 8) : uint8_t(0xD9));
  }
  return decodeRows(band.data(), band.size(), 0, -1, s, out, outRow0, true);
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
  // One scan holding every component: a file of several would be decoded whole by every band.
  if (c.progressive_mode || c.comps_in_scan < c.num_components || c.out_color_space == JCS_CMYK || choice == 0 ||
      c.output_height < JDIMENSION(4 * kSkipBands * c.max_v_samp_factor * DCTSIZE))
    return false;
  return choice == 1 || (int64_t(c.output_width) * c.output_height >= (int64_t(1) << 21) &&
                         usableCores() >= kSkipBandsFromCores && gDecodesRunning.load() == 1);
}

bool decodeInSkipBands(const RestartFiller::Bytes& file, const BandSettings& s, const BandTarget& out) {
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
          if (ok.load(std::memory_order_relaxed) &&
              !decodeRows(file.data, file.size, starts[b], starts[b + 1], s, out, 0, file.filled))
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
  setupErrors(cinfo, err, d, n);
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
  jpegFillInfo(cinfo, info);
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
  RestartFiller filler;                   // the same
  setupErrors(cinfo, err, d, n);
  jpeg_create_decompress(&cinfo);
  progress.pub.progress_monitor = jpegOnProgress;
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
  jpegFillInfo(cinfo, res.info);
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
  // Restart markers are read after the filler (see kRestartFiller): a file of several scans is read
  // whole here, a single scan's data once the rows are wanted in one piece (the decodes in bands at
  // restart markers make their own copy, those that run through the rows above them share this one).
  const bool multiScan = jpeg_has_multiple_scans(&cinfo);
  if (multiScan) readWithRestartFiller(cinfo, d, n, err, filler);
  jpeg_start_decompress(&cinfo);
  if (multiScan && err.endMissing && !everyCoefficientRead(cinfo, progress.componentsScanned)) {
    std::snprintf(err.message, sizeof err.message, "premature end of data");
    longjmp(err.jump, 5);
  }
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
      decodeInSkipBands(filler.bytes(cinfo, d, n), bands, {outWidth, outHeight, outChannels, nullptr, req.rowSink})) {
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
      decodeInSkipBands(filler.bytes(cinfo, d, n), bands, {outWidth, outHeight, outChannels, &res.bitmap, nullptr})) {
    pagesAhead.stop();
    return finishedInBands();
  }
  if (!multiScan) readWithRestartFiller(cinfo, d, n, err, filler);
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
  // Rows all decoded with no bit missing (that is warned about) and only the end marker absent: the
  // picture is whole. The arithmetic decoder does not warn of missing bits, so there it is not.
  if (err.endMissing && cinfo.arith_code) {
    std::snprintf(err.message, sizeof err.message, "premature end of data");
    longjmp(err.jump, 5);
  }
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

}  // namespace rova::codecs::detail
