// libavcodec's HEVC decoder as a libheif decoder: libheif hands over the picture's NAL units (its
// hvcC's parameter sets first), each behind a 4-byte length; they are decoded as one Annex-B packet
// on the calling thread and the frame's planes copied into a libheif picture of the same chroma and
// bit depth, as libheif's libde265 decoder gives them. A picture it refuses is decoded again by
// libde265 (Heif.cpp), so it refuses rather than guesses.
#include "rova/codecs/HeifHevc.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixdesc.h>
}

#include "QVBase/LoadedLibrary.h"

namespace rova::codecs::detail {

namespace {

#define ROVA_AV_STRING2(x) #x
#define ROVA_AV_STRING(x) ROVA_AV_STRING2(x)

// clang-format off
#define ROVA_AVCODEC_FUNCTIONS(X) \
  X(avcodec_find_decoder) \
  X(avcodec_alloc_context3) \
  X(avcodec_open2) \
  X(avcodec_free_context) \
  X(avcodec_send_packet) \
  X(avcodec_receive_frame) \
  X(av_packet_alloc) \
  X(av_packet_free)
#define ROVA_AVUTIL_FUNCTIONS(X) \
  X(av_frame_alloc) \
  X(av_frame_free) \
  X(av_buffer_create) \
  X(av_buffer_unref) \
  X(av_pix_fmt_desc_get) \
  X(av_log_set_level)
// clang-format on
struct AvLibrary {
#define ROVA_AV_POINTER(name) decltype(&::name) name = nullptr;
  ROVA_AVCODEC_FUNCTIONS(ROVA_AV_POINTER)
  ROVA_AVUTIL_FUNCTIONS(ROVA_AV_POINTER)
#undef ROVA_AV_POINTER
  const AVCodec* hevc = nullptr;
};

// The libraries of the version the headers describe; null when either (or the HEVC decoder) is missing.
const AvLibrary* loadAv() {
  static const AvLibrary* loaded = []() -> const AvLibrary* {
    static const qv::LoadedLibrary util("libavutil.so." ROVA_AV_STRING(LIBAVUTIL_VERSION_MAJOR));
    static const qv::LoadedLibrary codec("libavcodec.so." ROVA_AV_STRING(LIBAVCODEC_VERSION_MAJOR));
    static AvLibrary av;
    bool all = util.loaded() && codec.loaded();
#define ROVA_AV_BIND_CODEC(name) all = codec.bind(av.name, #name) && all;
#define ROVA_AV_BIND_UTIL(name) all = util.bind(av.name, #name) && all;
    ROVA_AVCODEC_FUNCTIONS(ROVA_AV_BIND_CODEC)
    ROVA_AVUTIL_FUNCTIONS(ROVA_AV_BIND_UTIL)
#undef ROVA_AV_BIND_CODEC
#undef ROVA_AV_BIND_UTIL
    if (!all) return nullptr;
    av.hevc = av.avcodec_find_decoder(AV_CODEC_ID_HEVC);
    if (!av.hevc) return nullptr;
    // A damaged picture is reported by its decode's failure; the library's own lines on stderr would
    // only repeat it where no one reads them.
    av.av_log_set_level(AV_LOG_QUIET);
    return &av;
  }();
  return loaded;
}

HeifImageCalls gCalls;
std::atomic<bool> gPreferred{true};
std::atomic<uint64_t> gDecodes{0};
std::atomic<uint64_t> gRefusals{0};
std::atomic<bool> gRefusingAll{false};
thread_local bool tSteppedAside = false;

struct HevcStream {
  std::vector<uint8_t> annexB;
  bool strict = false;
};

heif_error heifOk() { return {heif_error_Ok, heif_suberror_Unspecified, "Success"}; }
heif_error refused(const char* why) { return {heif_error_Decoder_plugin_error, heif_suberror_Unspecified, why}; }

const char* pluginName() { return "libavcodec HEVC decoder"; }

int supportsFormat(heif_compression_format format) {
  // libheif's libde265 decoder asks 100.
  return format == heif_compression_HEVC && gPreferred.load(std::memory_order_relaxed) && !tSteppedAside ? 200 : 0;
}

heif_error newStream(void** decoder) {
  *decoder = new HevcStream;
  return heifOk();
}

void freeStream(void* decoder) { delete static_cast<HevcStream*>(decoder); }

void setStrict(void* decoder, int flag) { static_cast<HevcStream*>(decoder)->strict = flag != 0; }

heif_error pushNalUnits(void* decoder, const void* data, size_t size) {
  auto& out = static_cast<HevcStream*>(decoder)->annexB;
  const auto* p = static_cast<const uint8_t*>(data);
  static constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};
  // Each unit's 4-byte length becomes a 4-byte start code: the Annex-B bytes are as many as those
  // pushed, and with libavcodec's zeroed tail (packetOf) they fit without the vector growing again.
  const size_t need = out.size() + size + AV_INPUT_BUFFER_PADDING_SIZE;
  if (out.capacity() < need) out.reserve(std::max(need, 2 * out.capacity()));
  size_t at = 0;
  while (at < size) {
    if (size - at < 4) {
      gRefusals.fetch_add(1, std::memory_order_relaxed);
      return refused("a NAL unit's length is cut off");
    }
    const size_t n = size_t(p[at]) << 24 | size_t(p[at + 1]) << 16 | size_t(p[at + 2]) << 8 | p[at + 3];
    at += 4;
    if (n > size - at) {
      gRefusals.fetch_add(1, std::memory_order_relaxed);
      return refused("a NAL unit is longer than the picture's data");
    }
    out.insert(out.end(), kStartCode, kStartCode + 4);
    out.insert(out.end(), p + at, p + at + n);
    at += n;
  }
  return heifOk();
}

// The frame's form as libheif's: planar YCbCr (or the coded planes of an RGB-coded picture, which
// libde265 gives as Y, Cb, Cr too) or one luma plane, one sample depth, native byte order.
bool heifFormOf(const AVPixFmtDescriptor* desc, heif_chroma& chroma, int& bits) {
  if (!desc || (desc->flags & (AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_HWACCEL |
                               AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_BE)))
    return false;
  const int count = desc->nb_components;
  if (count != 1 && count != 3) return false;
  bits = desc->comp[0].depth;
  int planes = 0;
  for (int c = 0; c < count; ++c) {
    if (desc->comp[c].depth != bits || desc->comp[c].step != (bits > 8 ? 2 : 1) || desc->comp[c].offset != 0)
      return false;
    planes |= 1 << desc->comp[c].plane;
  }
  if (bits < 1 || bits > 16 || planes != (1 << count) - 1) return false;
  if (count == 1) {
    chroma = heif_chroma_monochrome;
    return true;
  }
  const int w = desc->log2_chroma_w, h = desc->log2_chroma_h;
  chroma = w == 1 && h == 1 ? heif_chroma_420 : w == 1 && h == 0 ? heif_chroma_422 : heif_chroma_444;
  return (w == 0 && h == 0) || w == 1;
}

// The frame as a libheif picture; null (with the reason) when its form is not one libheif has.
heif_error pictureOf(const AVFrame& f, const AVPixFmtDescriptor* desc, heif_image** out) {
  heif_chroma chroma{};
  int bits = 0;
  if (!heifFormOf(desc, chroma, bits)) return refused("the picture's sample format is not one HEIF has");
  const bool mono = chroma == heif_chroma_monochrome;
  heif_image* img = nullptr;
  heif_error e = gCalls.create(f.width, f.height, mono ? heif_colorspace_monochrome : heif_colorspace_YCbCr, chroma,
                               &img);
  if (e.code != heif_error_Ok) return e;
  static constexpr heif_channel kChannels[3] = {heif_channel_Y, heif_channel_Cb, heif_channel_Cr};
  const size_t bytes = bits > 8 ? 2 : 1;
  for (int k = 0; k < (mono ? 1 : 3); ++k) {
    // Chroma planes round their halved sizes up, as the coded picture's do.
    const int w = k ? -(-f.width >> desc->log2_chroma_w) : f.width;
    const int h = k ? -(-f.height >> desc->log2_chroma_h) : f.height;
    e = gCalls.addPlane(img, kChannels[k], w, h, bits);
    int stride = 0;
    uint8_t* dst = e.code == heif_error_Ok ? gCalls.plane(img, kChannels[k], &stride) : nullptr;
    if (!dst || !f.data[k]) {
      gCalls.release(img);
      return e.code != heif_error_Ok ? e : refused("out of memory");
    }
    for (int y = 0; y < h; ++y)
      std::memcpy(dst + size_t(y) * size_t(stride), f.data[k] + size_t(y) * size_t(f.linesize[k]), size_t(w) * bytes);
  }
  *out = img;
  return heifOk();
}

// The coded picture handed to libavcodec as it stands: the packet takes the stream's bytes (with the
// zeroed tail libavcodec's readers may look into) and frees them with itself, rather than a copy.
AVPacket* packetOf(const AvLibrary& av, std::vector<uint8_t>&& annexB) {
  const size_t n = annexB.size();
  if (n > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE) return nullptr;
  auto* bytes = new std::vector<uint8_t>(std::move(annexB));
  bytes->resize(n + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  AVBufferRef* buf = av.av_buffer_create(
      bytes->data(), bytes->size(), [](void* opaque, uint8_t*) { delete static_cast<std::vector<uint8_t>*>(opaque); },
      bytes, 0);
  AVPacket* packet = buf ? av.av_packet_alloc() : nullptr;
  if (!packet) {
    if (buf)
      av.av_buffer_unref(&buf);
    else
      delete bytes;
    return nullptr;
  }
  packet->buf = buf;
  packet->data = buf->data;
  packet->size = int(n);
  return packet;
}

// The picture's one frame, decoded on the calling thread; false when libavcodec refuses the stream.
// Everything but the frame (the context's tables, the coded picture) is freed before it returns, so
// none of it stands beside the frame's copy into libheif's picture.
bool decodedFrame(const AvLibrary& av, HevcStream& s, AVFrame* frame) {
  AVCodecContext* ctx = av.avcodec_alloc_context3(av.hevc);
  AVPacket* packet = ctx ? packetOf(av, std::move(s.annexB)) : nullptr;
  bool ok = false;
  if (packet) {
    // One thread: the fewest processor-seconds per photo, and the gallery decodes several photos at
    // once. The tiles of a grid are decoded at once on libheif's own threads (as many as the reader
    // gives the picture), each with a decoder of its own.
    ctx->thread_count = 1;
    if (s.strict) ctx->err_recognition |= AV_EF_EXPLODE;
    // The packet, then the end of the stream: the picture comes out whatever the decoder's delay.
    ok = av.avcodec_open2(ctx, av.hevc, nullptr) >= 0 && av.avcodec_send_packet(ctx, packet) >= 0 &&
         av.avcodec_send_packet(ctx, nullptr) >= 0 && av.avcodec_receive_frame(ctx, frame) >= 0 &&
         frame->width > 0 && frame->height > 0;
  }
  av.av_packet_free(&packet);
  av.avcodec_free_context(&ctx);
  return ok;
}

heif_error decodeStream(void* decoder, heif_image** out) {
  *out = nullptr;
  auto& s = *static_cast<HevcStream*>(decoder);
  const AvLibrary& av = *loadAv();
  heif_error e = refused("no picture data");
  if (gRefusingAll.load(std::memory_order_relaxed)) {
    e = refused("refusing every picture");
  } else if (!s.annexB.empty()) {
    AVFrame* frame = av.av_frame_alloc();
    e = refused(frame ? "the HEVC picture cannot be decoded" : "out of memory");
    if (frame && decodedFrame(av, s, frame))
      e = pictureOf(*frame, av.av_pix_fmt_desc_get(AVPixelFormat(frame->format)), out);
    av.av_frame_free(&frame);
  }
  (e.code == heif_error_Ok ? gDecodes : gRefusals).fetch_add(1, std::memory_order_relaxed);
  return e;
}

}  // namespace

const heif_decoder_plugin* avcodecHevcDecoder(const HeifImageCalls& calls) {
  if (!loadAv() || !calls.create || !calls.addPlane || !calls.plane || !calls.release) return nullptr;
  gCalls = calls;
  static const heif_decoder_plugin plugin = {
      3, pluginName, nullptr, nullptr, supportsFormat, newStream, freeStream, pushNalUnits, decodeStream,
      setStrict, kAvcodecHevcId};
  return &plugin;
}

void preferAvcodecHevc(bool on) { gPreferred.store(on, std::memory_order_relaxed); }

uint64_t avcodecHevcDecodes() { return gDecodes.load(std::memory_order_relaxed); }

uint64_t avcodecHevcRefusals() { return gRefusals.load(std::memory_order_relaxed); }

AvcodecHevcSteppedAside::AvcodecHevcSteppedAside() : was_(tSteppedAside) { tSteppedAside = true; }

AvcodecHevcSteppedAside::~AvcodecHevcSteppedAside() { tSteppedAside = was_; }

void avcodecHevcRefusesEverything(bool on) { gRefusingAll.store(on, std::memory_order_relaxed); }

}  // namespace rova::codecs::detail
