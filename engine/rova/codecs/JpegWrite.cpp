// JPEG writing through libjpeg-turbo: one piece with optimised tables for small pictures, strips on
// every core joined into one scan for large ones, and strips encoded ahead as a render's rows come.
#include <algorithm>
#include <condition_variable>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include <opencv2/core.hpp>

#include <jpeglib.h>

#include "rova/ImageData.h"
#include "rova/PagesAhead.h"
#include "rova/codecs/Codecs.h"

// No variable is changed between a setjmp and the jumps back to it, so none can be clobbered.
#pragma GCC diagnostic ignored "-Wclobbered"

namespace rova::codecs::detail {

namespace {

struct WriteErrors {
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onWriteError(j_common_ptr c) {
  auto* e = reinterpret_cast<WriteErrors*>(c->err);
  (*c->err->format_message)(c, e->message);
  longjmp(e->jump, 1);
}

// The libjpeg quality (1-100) of the options' 0..1 quality.
int jpegQuality(const EncodeOptions& o) {
  const int q = int(o.quality * 100 + 0.5);
  return q < 1 ? 1 : (q > 100 ? 100 : q);
}

// High qualities keep full colour resolution (4:4:4); lower ones halve it both ways (4:2:0).
bool jpegKeepsFullChroma(const EncodeOptions& o, bool grey) { return !grey && jpegQuality(o) >= 90; }

// Where a strip's parts lie: its segments up to and with its scan's header, the frame height in its
// frame header, and its entropy-coded data up to its end-of-image marker.
struct StripMarks {
  size_t headerEnd = 0, heightPos = 0, dataEnd = 0;
};

// False when the strip is not a whole JPEG of one baseline scan as encodeJPEGStrip makes them.
bool findStripMarks(const std::vector<uint8_t>& part, StripMarks& m) {
  const size_t n = part.size();
  m.headerEnd = jpegHeaderLength(part.data(), n);
  if (!m.headerEnd || n < m.headerEnd + 2 || part[n - 2] != 0xFF || part[n - 1] != 0xD9) return false;
  m.dataEnd = n - 2;
  for (size_t at = 2; at + 9 <= m.headerEnd; at += 2 + (size_t(part[at + 2]) << 8 | part[at + 3]))
    if (part[at + 1] == 0xC0 || part[at + 1] == 0xC1) {
      m.heightPos = at + 5;
      return true;
    }
  return false;
}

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
  WriteErrors err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = onWriteError;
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
        (i == 0 && !o.icc.empty()))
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
};

namespace {

// Every strip of a picture cut as stripLayout cuts it, each with where its markers lie.
struct Strips {
  StripLayout layout;
  std::vector<std::vector<uint8_t>> made;          // encoded here
  std::vector<const std::vector<uint8_t>*> taken;  // encoded ahead, still the rows'
  std::vector<StripMarks> marks;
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
  s.marks.assign(size_t(strips), {});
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
          joinable[k] = findStripMarks(part, s.marks[k]);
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
std::vector<uint8_t> joinedHeader(const std::vector<uint8_t>& first, const StripMarks& l, int height) {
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
StripBytes stripBytes(int i, const std::vector<uint8_t>& part, const StripMarks& l) {
  return {i == 0 ? nullptr : kBetweenStrips, part.data() + l.headerEnd, l.dataEnd - l.headerEnd};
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
    total += (i == 0 ? s.marks[0].headerEnd : 2) + stripBytes(i, s.part(i), s.marks[size_t(i)]).size;
  std::vector<uint8_t> out;
  // Room for the metadata written in front of the picture data afterwards, so it moves within these pages.
  out.reserve(total + (size_t(256) << 10));
  rova::detail::preferHugePagesFilledOnce(out.data(), out.capacity());
  populateInParallel(out.data(), out.capacity());
  const std::vector<uint8_t> header = joinedHeader(s.part(0), s.marks[0], src.height);
  out.assign(header.begin(), header.end());
  for (int i = 0; i < strips; ++i) {
    const StripBytes b = stripBytes(i, s.part(i), s.marks[size_t(i)]);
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

JpegStripsAhead::JpegStripsAhead(int width, int height, int channels, double quality)
    : width_(width), height_(height), channels_(channels), quality_(quality) {
  EncodeOptions o;
  o.quality = quality;
  const int strips = detail::stripLayout(width, height, channels, o).strips;
  parts_.resize(size_t(strips));
  sums_.resize(size_t(strips));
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
    // The first strip is encoded without a profile, which is known only when the file is written.
    auto part = detail::encodeJPEGStrip(rows, o, layout.start(i), layout.start(i + 1), i == 0, false, nullptr);
    const uint64_t sum = detail::rowsChecksum(rows, layout.start(i), layout.start(i + 1));
    std::lock_guard<std::mutex> lock(mutex_);
    parts_[size_t(i)] = std::move(part);
    sums_[size_t(i)] = sum;
    encoding_ = false;
    changed_.notify_all();
  }
}

int JpegStripsAhead::stripsEncoded() const {
  EncodeOptions o;
  o.quality = quality_;
  const detail::StripLayout layout = detail::stripLayout(width_, height_, channels_, o);
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    return stop_ || !thread_.joinable() || (!encoding_ && (next_ >= layout.strips || layout.start(next_ + 1) > ready_));
  });
  return int(std::count_if(parts_.begin(), parts_.end(), [](const auto& p) { return !p.empty(); }));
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
