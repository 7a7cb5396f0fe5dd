// HEIF (HEVC) and AVIF through libheif: the primary image with its transforms (irot, imir, clap)
// applied by libheif, 8 bits or more (more as 16-bit samples), colour from the ICC profile or the
// nclx code points (PQ and HLG tone-mapped to SDR), the EXIF and XMP blocks for the metadata
// reader, the file's own thumbnail for embedded previews only.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <libheif/heif.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "QVBase/LoadedLibrary.h"
#include "rova/Color.h"
#include "rova/ImageData.h"
#include "rova/codecs/Codecs.h"
#include "rova/codecs/DecodeAllowance.h"
#include "rova/codecs/HeifHevc.h"

namespace rova::codecs::detail {

namespace {

// libheif, loaded when the first HEIF or AVIF picture is opened rather than with every program: it and
// the video decoders it brings took 8 ms of each start of the application and of every export from the
// command line, most of which never meet such a file.
// clang-format off
#define ROVA_HEIF_FUNCTIONS(X) \
  X(heif_context_alloc) \
  X(heif_context_free) \
  X(heif_context_get_primary_image_handle) \
  X(heif_context_read_from_memory_without_copy) \
  X(heif_context_set_max_decoding_threads) \
  X(heif_decode_image) \
  X(heif_decoding_options_alloc) \
  X(heif_decoding_options_free) \
  X(heif_image_add_plane) \
  X(heif_image_create) \
  X(heif_image_get_bits_per_pixel_range) \
  X(heif_image_get_height) \
  X(heif_image_get_plane) \
  X(heif_image_get_plane_readonly) \
  X(heif_image_get_width) \
  X(heif_image_handle_get_color_profile_type) \
  X(heif_image_handle_get_height) \
  X(heif_image_handle_get_list_of_metadata_block_IDs) \
  X(heif_image_handle_get_list_of_thumbnail_IDs) \
  X(heif_image_handle_get_luma_bits_per_pixel) \
  X(heif_image_handle_get_metadata) \
  X(heif_image_handle_get_metadata_content_type) \
  X(heif_image_handle_get_metadata_size) \
  X(heif_image_handle_get_metadata_type) \
  X(heif_image_handle_get_nclx_color_profile) \
  X(heif_image_handle_get_number_of_metadata_blocks) \
  X(heif_image_handle_get_number_of_thumbnails) \
  X(heif_image_handle_get_raw_color_profile) \
  X(heif_image_handle_get_raw_color_profile_size) \
  X(heif_image_handle_get_thumbnail) \
  X(heif_image_handle_get_width) \
  X(heif_image_handle_has_alpha_channel) \
  X(heif_image_handle_is_premultiplied_alpha) \
  X(heif_image_handle_release) \
  X(heif_image_release) \
  X(heif_nclx_color_profile_free) \
  X(heif_register_decoder_plugin)
// clang-format on
struct HeifLibrary {
#define ROVA_HEIF_POINTER(name) decltype(&::name) name = nullptr;
  ROVA_HEIF_FUNCTIONS(ROVA_HEIF_POINTER)
#undef ROVA_HEIF_POINTER
};

bool gAvcodecRegistered = false;

// The library's functions, or nullptr when it cannot be loaded.
const HeifLibrary* loadHeif() {
  static const HeifLibrary* loaded = []() -> const HeifLibrary* {
    static const qv::LoadedLibrary lib("libheif.so.1");
    static HeifLibrary h;
    bool all = lib.loaded();
#define ROVA_HEIF_BIND(name) all = lib.bind(h.name, #name) && all;
    ROVA_HEIF_FUNCTIONS(ROVA_HEIF_BIND)
#undef ROVA_HEIF_BIND
    if (!all) return nullptr;
    // HEVC pictures (HEIC) through libavcodec's decoder where it can be loaded, libde265 otherwise.
    const heif_decoder_plugin* hevc = avcodecHevcDecoder(
        {h.heif_image_create, h.heif_image_add_plane, h.heif_image_get_plane, h.heif_image_release});
    gAvcodecRegistered = hevc && h.heif_register_decoder_plugin(hevc).code == heif_error_Ok;
    return &h;
  }();
  return loaded;
}
// Only once a file has been opened (HeifFile::open), which needs the library.
const HeifLibrary& heifLib() { return *loadHeif(); }

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

bool isBrand(const uint8_t* b, std::initializer_list<const char*> brands) {
  return std::any_of(brands.begin(), brands.end(), [b](const char* x) { return std::memcmp(b, x, 4) == 0; });
}

// The brands of pictures coded with HEVC, with AV1, and those of any HEIF picture.
const std::initializer_list<const char*> kHevcBrands = {"heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs"};
const std::initializer_list<const char*> kAv1Brands = {"avif", "avis"};
const std::initializer_list<const char*> kHeifBrands = {"mif1", "msf1", "mif2"};

std::atomic<uint64_t> gParses{0};

struct HeifFile {
  heif_context* context = nullptr;
  heif_image_handle* handle = nullptr;
  HeifFile() = default;
  HeifFile(const HeifFile&) = delete;
  HeifFile& operator=(const HeifFile&) = delete;
  ~HeifFile() {
    if (handle) heifLib().heif_image_handle_release(handle);
    if (context) heifLib().heif_context_free(context);
  }
  // Reads the file's boxes (the bytes stay the caller's) and finds its primary image.
  bool open(const uint8_t* d, size_t n, std::string* error) {
    if (!loadHeif()) return fail("the HEIF library (libheif) could not be loaded", error);
    context = heifLib().heif_context_alloc();
    if (!context) return fail("out of memory", error);
    gParses.fetch_add(1, std::memory_order_relaxed);
    heif_error e = heifLib().heif_context_read_from_memory_without_copy(context, d, n, nullptr);
    if (e.code != heif_error_Ok) return fail(e.message, error);
    e = heifLib().heif_context_get_primary_image_handle(context, &handle);
    if (e.code != heif_error_Ok) return fail(e.message, error);
    return true;
  }
  static bool fail(const char* why, std::string* error) {
    if (error) *error = std::string("HEIF: ") + (why && *why ? why : "cannot read the file");
    return false;
  }
};

// ---- colour stated by code points (nclx) ----

// SMPTE ST 2084 (PQ): a code (0..1) and its luminance in cd/m².
constexpr double kPqM1 = 2610.0 / 16384, kPqM2 = 2523.0 / 4096 * 128;
constexpr double kPqC1 = 3424.0 / 4096, kPqC2 = 2413.0 / 4096 * 32, kPqC3 = 2392.0 / 4096 * 32;
double pqToNits(double e) {
  const double p = std::pow(std::clamp(e, 0.0, 1.0), 1 / kPqM2);
  return 10000 * std::pow(std::max(p - kPqC1, 0.0) / (kPqC2 - kPqC3 * p), 1 / kPqM1);
}
double nitsToPq(double nits) {
  const double p = std::pow(std::clamp(nits / 10000, 0.0, 1.0), kPqM1);
  return std::pow((kPqC1 + kPqC2 * p) / (1 + kPqC3 * p), kPqM2);
}

// The HDR picture is taken as mastered for a 1000 cd/m² display (the usual grade; the file's
// mastering box is not read), shown with its reference white (203 cd/m², BT.2408) as SDR white.
constexpr double kHdrPeakNits = 1000, kSdrWhiteNits = 203;

// ITU-R BT.2390's EETF from the HDR peak down to the SDR white, on each channel's PQ code: below
// the knee (1.5 times the target's PQ level less 0.5) unchanged, above it a Hermite spline that
// reaches the target at the source's peak. Returns linear light with SDR white at 1.
double toneMapped(double nits) {
  const double sourcePeak = nitsToPq(kHdrPeakNits), target = nitsToPq(kSdrWhiteNits) / sourcePeak;
  const double knee = 1.5 * target - 0.5;
  const double e1 = std::min(nitsToPq(nits) / sourcePeak, 1.0);
  double e2 = e1;
  if (e1 > knee) {
    const double t = (e1 - knee) / (1 - knee), t2 = t * t, t3 = t2 * t;
    e2 = (2 * t3 - 3 * t2 + 1) * knee + (t3 - 2 * t2 + t) * (1 - knee) + (-2 * t3 + 3 * t2) * target;
  }
  return std::clamp(pqToNits(e2 * sourcePeak) / kSdrWhiteNits, 0.0, 1.0);
}

// ITU-R BT.2100 HLG: a code's scene light (0..1), then the display light of the 1000 cd/m² reference
// display (system gamma 1.2, applied to each channel: exact on neutral colours).
double hlgToNits(double e) {
  constexpr double a = 0.17883277, b = 1 - 4 * a, c = 0.55991073;  // c = 0.5 - a ln(4a)
  e = std::clamp(e, 0.0, 1.0);
  const double scene = e <= 0.5 ? e * e / 3 : (std::exp((e - c) / a) + b) / 12;
  return kHdrPeakNits * std::pow(scene, 1.2);
}

enum class Curve { Srgb, Linear, Gamma22, Gamma28, Pq, Hlg };

Curve curveOf(heif_transfer_characteristics t) {
  switch (int(t)) {
    case 4:
      return Curve::Gamma22;
    case 5:
      return Curve::Gamma28;
    case 8:
      return Curve::Linear;
    case 16:
      return Curve::Pq;
    case 18:
      return Curve::Hlg;
    default:
      // sRGB itself, unstated, and the camera curves of BT.709, BT.601 and BT.2020 (whose pictures
      // are shown as sRGB by still-picture viewers).
      return Curve::Srgb;
  }
}

double linearOf(Curve curve, double e) {
  switch (curve) {
    case Curve::Linear:
      return e;
    case Curve::Gamma22:
      return std::pow(e, 2.2);
    case Curve::Gamma28:
      return std::pow(e, 2.8);
    case Curve::Pq:
      return toneMapped(pqToNits(e));
    case Curve::Hlg:
      return toneMapped(hlgToNits(e));
    default:
      return srgbToLinear(float(e));
  }
}

// An ICC profile for the colour an nclx box states; empty when that is sRGB (BT.709 primaries, an
// SDR curve) and the picture reads as a file without a profile.
std::vector<uint8_t> profileForNclx(const heif_color_profile_nclx& nclx) {
  const Curve curve = curveOf(nclx.transfer_characteristics);
  const int primaries = int(nclx.color_primaries);
  const bool rec709 = primaries == 1 || primaries == 2;
  if (rec709 && curve == Curve::Srgb) return {};
  Chromaticities space{{0.3127, 0.3290}, {0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
  if (!rec709) {
    const Chromaticities stated{{nclx.color_primary_white_x, nclx.color_primary_white_y},
                                {nclx.color_primary_red_x, nclx.color_primary_red_y},
                                {nclx.color_primary_green_x, nclx.color_primary_green_y},
                                {nclx.color_primary_blue_x, nclx.color_primary_blue_y}};
    const double* xy[] = {stated.white, stated.red, stated.green, stated.blue};
    if (std::all_of(std::begin(xy), std::end(xy), [](const double* p) { return p[0] > 0 && p[1] > 0; })) space = stated;
  }
  constexpr int kPoints = 4096;
  std::vector<float> table(kPoints);
  for (int i = 0; i < kPoints; ++i) table[size_t(i)] = float(linearOf(curve, double(i) / (kPoints - 1)));
  const char* name = primaries == 9 ? "BT.2020" : rec709 ? "BT.709" : primaries == 12 ? "Display P3" : "nclx";
  const char* transfer = curve == Curve::Pq       ? " PQ, tone-mapped to SDR"
                         : curve == Curve::Hlg    ? " HLG, tone-mapped to SDR"
                         : curve == Curve::Linear ? " linear"
                                                  : "";
  const std::string description = std::string(name) + transfer;
  return rgbProfileBytes(space, table, description.c_str());
}

// `n`: the file's length, which bounds every block it carries; a size past it is not allocated.
std::vector<uint8_t> iccOf(const heif_image_handle* h, size_t n) {
  const heif_color_profile_type type = heifLib().heif_image_handle_get_color_profile_type(h);
  if (type == heif_color_profile_type_rICC || type == heif_color_profile_type_prof) {
    const size_t size = heifLib().heif_image_handle_get_raw_color_profile_size(h);
    if (size > n) {
      note("HEIF: the colour profile is said to be larger than the file; left out");
      return {};
    }
    std::vector<uint8_t> icc(size);
    if (!icc.empty() && heifLib().heif_image_handle_get_raw_color_profile(h, icc.data()).code == heif_error_Ok)
      return icc;
    return {};
  }
  heif_color_profile_nclx* nclx = nullptr;
  if (heifLib().heif_image_handle_get_nclx_color_profile(h, &nclx).code != heif_error_Ok || !nclx) return {};
  std::vector<uint8_t> icc = profileForNclx(*nclx);
  heifLib().heif_nclx_color_profile_free(nclx);
  return icc;
}

void fillInfo(const heif_image_handle* h, Format format, size_t n, ImageInfo& info) {
  info = {};
  info.format = format;
  // The size as shown: after the file's rotation, mirror and crop, which the decode applies. Its
  // EXIF orientation (if any) describes the same turn and is not applied again.
  info.size = {heifLib().heif_image_handle_get_width(h), heifLib().heif_image_handle_get_height(h)};
  info.bitsPerSample = heifLib().heif_image_handle_get_luma_bits_per_pixel(h) > 8 ? 16 : 8;
  info.hasAlpha = heifLib().heif_image_handle_has_alpha_channel(h) != 0;
  info.premultipliedAlpha = info.hasAlpha && heifLib().heif_image_handle_is_premultiplied_alpha(h) != 0;
  info.channels = info.hasAlpha ? 4 : 3;
  info.orientation = 1;
  info.icc = iccOf(h, n);
}

using HeifImage = std::unique_ptr<heif_image, void (*)(const heif_image*)>;

// An image of the file decoded by libheif in the given form (deep: more than 8 bits kept); null with
// libheif's reason. A picture libavcodec's decoder refused is decoded again by libde265, so a file is
// refused only when both refuse it: libheif 1.15 tries no second decoder by itself, and the decoder
// its options can name is not the one a grid's tiles are decoded with. The reason given is the first
// decoder's.
HeifImage decodedImage(heif_context* ctx, const heif_image_handle* h, heif_colorspace space, heif_chroma chroma,
                       bool deep, std::string* error) {
  HeifImage none(nullptr, heifLib().heif_image_release);
  std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(
      heifLib().heif_decoding_options_alloc(), heifLib().heif_decoding_options_free);
  if (!options) {
    HeifFile::fail("out of memory", error);
    return none;
  }
  options->convert_hdr_to_8bit = deep ? 0 : 1;
  const uint64_t refusals = avcodecHevcRefusals();
  heif_image* raw = nullptr;
  const heif_error e = heifLib().heif_decode_image(h, &raw, space, chroma, options.get());
  HeifImage img(raw, heifLib().heif_image_release);
  if (e.code == heif_error_Ok && img) return img;
  // The reason's text may live in the handle, which the second decode's answer overwrites.
  const std::string reason = e.message ? e.message : "";
  // Another picture's refusal on another thread at the same time only costs this one a second try.
  if (avcodecHevcRefusals() != refusals) {
    // The tiles on this thread, where libavcodec's decoder steps aside (the file's context reads no
    // other picture after this one).
    heifLib().heif_context_set_max_decoding_threads(ctx, 0);
    const AvcodecHevcSteppedAside aside;
    raw = nullptr;
    const heif_error again = heifLib().heif_decode_image(h, &raw, space, chroma, options.get());
    HeifImage second(raw, heifLib().heif_image_release);
    if (again.code == heif_error_Ok && second) return second;
  }
  HeifFile::fail(reason.c_str(), error);
  return none;
}

// The largest sample of a deep picture's range (10 or 12 bits kept in 16-bit words).
uint32_t sampleTop(int bits) { return (1u << std::clamp(bits, 9, 16)) - 1; }

// A deep sample stretched from its range to 0..65535.
uint16_t toFullRange(uint32_t v, uint32_t top) { return uint16_t((std::min(v, top) * 65535u + top / 2) / top); }

// Decodes an image of the file into interleaved RGB(A), 8-bit or (eightBit false and more bits in
// the file) 16-bit samples scaled to the full 16-bit range.
bool decodeHandle(heif_context* ctx, const heif_image_handle* h, bool eightBit, Bitmap& out, std::string* error) {
  const bool alpha = heifLib().heif_image_handle_has_alpha_channel(h) != 0;
  const bool deep = !eightBit && heifLib().heif_image_handle_get_luma_bits_per_pixel(h) > 8;
  const heif_chroma chroma = deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                  : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  const HeifImage img = decodedImage(ctx, h, heif_colorspace_RGB, chroma, deep, error);
  if (!img) return false;
  const int w = heifLib().heif_image_get_width(img.get(), heif_channel_interleaved);
  const int ht = heifLib().heif_image_get_height(img.get(), heif_channel_interleaved);
  int stride = 0;
  const uint8_t* plane = heifLib().heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
  const int channels = alpha ? 4 : 3;
  if (!plane || !out.allocate(w, ht, channels, deep ? 16 : 8) || size_t(stride) < out.rowBytes())
    return HeifFile::fail(plane ? "image size out of range" : "no picture decoded", error);
  if (!deep) {
    for (int y = 0; y < ht; ++y) std::memcpy(out.row(y), plane + size_t(y) * size_t(stride), out.rowBytes());
    return true;
  }
  // Samples keep the file's range (10 or 12 bits) in 16-bit words: stretched to 0..65535.
  const uint32_t top = sampleTop(heifLib().heif_image_get_bits_per_pixel_range(img.get(), heif_channel_interleaved));
  const size_t samples = size_t(w) * size_t(channels);
  for (int y = 0; y < ht; ++y) {
    const uint8_t* s = plane + size_t(y) * size_t(stride);
    auto* d = reinterpret_cast<uint16_t*>(out.row(y));
    for (size_t i = 0; i < samples; ++i) d[i] = toFullRange(uint32_t(s[2 * i]) | uint32_t(s[2 * i + 1]) << 8, top);
  }
  return true;
}

// The largest thumbnail image of the file with the picture's shape; nullptr when none.
heif_image_handle* thumbnailOf(const heif_image_handle* h) {
  const int n = heifLib().heif_image_handle_get_number_of_thumbnails(h);
  if (n <= 0) return nullptr;
  std::vector<heif_item_id> ids(static_cast<size_t>(n));
  heifLib().heif_image_handle_get_list_of_thumbnail_IDs(h, ids.data(), n);
  const int64_t w = heifLib().heif_image_handle_get_width(h), ht = heifLib().heif_image_handle_get_height(h);
  heif_image_handle* best = nullptr;
  for (heif_item_id id : ids) {
    heif_image_handle* t = nullptr;
    if (heifLib().heif_image_handle_get_thumbnail(h, id, &t).code != heif_error_Ok || !t) continue;
    const int64_t tw = heifLib().heif_image_handle_get_width(t), th = heifLib().heif_image_handle_get_height(t);
    // The picture's shape within two pixels of the thumbnail (encoders round its sides to even
    // numbers); a thumbnail of another turn or crop is not it.
    const bool shaped = isAcceptableImageSize(tw, th) && std::llabs(tw * ht - th * w) <= 2 * std::max(w, ht);
    if (shaped && (!best || tw > heifLib().heif_image_handle_get_width(best))) {
      if (best) heifLib().heif_image_handle_release(best);
      best = t;
    } else {
      heifLib().heif_image_handle_release(t);
    }
  }
  return best;
}

// `n`: the file's length (see iccOf).
bool metadataBlocksOf(const heif_image_handle* h, size_t n, std::vector<uint8_t>& exif, std::string& xmp) {
  const int count = heifLib().heif_image_handle_get_number_of_metadata_blocks(h, nullptr);
  std::vector<heif_item_id> ids(size_t(std::max(count, 0)));
  heifLib().heif_image_handle_get_list_of_metadata_block_IDs(h, nullptr, ids.data(), count);
  bool any = false;
  for (heif_item_id id : ids) {
    const std::string type = heifLib().heif_image_handle_get_metadata_type(h, id);
    const std::string content = heifLib().heif_image_handle_get_metadata_content_type(h, id);
    const bool isExif = type == "Exif", isXmp = type == "mime" && content == "application/rdf+xml";
    if ((!isExif || !exif.empty()) && (!isXmp || !xmp.empty())) continue;
    // A block is carried by the file's bytes: a length past them is a forged one, never allocated.
    const size_t size = heifLib().heif_image_handle_get_metadata_size(h, id);
    if (size > n) {
      note(std::string("HEIF: the ") + (isExif ? "EXIF" : "XMP") +
           " block is said to be larger than the file; left out");
      continue;
    }
    std::vector<uint8_t> block(size);
    if (block.empty() || heifLib().heif_image_handle_get_metadata(h, id, block.data()).code != heif_error_Ok)
      continue;
    if (isXmp) {
      xmp.assign(block.begin(), block.end());
      any = true;
      continue;
    }
    // An EXIF item starts with the offset of its TIFF header past these four bytes (usually past an
    // "Exif\0\0" prefix).
    if (block.size() < 4) continue;
    size_t at = 4 + size_t(be32(block.data()));
    if (at >= block.size() || block.size() - at < 8) continue;
    if (block.size() - at >= 6 && std::memcmp(block.data() + at, "Exif\0\0", 6) == 0) at += 6;
    exif.assign(block.begin() + ptrdiff_t(at), block.end());
    any = true;
  }
  return any;
}

// What the gallery asks of a photo again and again (its header facts, EXIF and XMP, whether it has
// a thumbnail), learnt from one parse: each parse reads the whole file and copies the primary
// picture's coded data, and a photo through the gallery was parsed eight times. Kept for a file
// while its stamp stays (stampOfBytes), never for a caller's buffer.
struct HeifFacts {
  ImageInfo info;
  std::vector<uint8_t> exif;
  std::string xmp;
  bool hasMetadata = false, hasThumbnail = false;
  size_t bytes() const { return sizeof(HeifFacts) + info.icc.size() + exif.size() + xmp.size(); }
};

// The facts of the files read last, bounded in number and bytes; a file's facts of an older stamp
// go when its new ones come.
class KeptFacts {
 public:
  std::shared_ptr<const HeifFacts> find(const FileStamp& stamp) {
    std::lock_guard lock(mutex_);
    for (const auto& kept : kept_)
      if (kept.stamp == stamp) return kept.facts;
    return nullptr;
  }
  void keep(const FileStamp& stamp, std::shared_ptr<const HeifFacts> facts) {
    const size_t size = facts->bytes();
    if (size > kBytes / 8) return;  // a file's large blocks never push out the others
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [&](const Kept& k) {
      const bool same = k.stamp.device == stamp.device && k.stamp.inode == stamp.inode;
      if (same) bytes_ -= k.facts->bytes();
      return same;
    });
    kept_.push_back({stamp, std::move(facts)});
    bytes_ += size;
    while (kept_.size() > kEntries || bytes_ > kBytes) {
      bytes_ -= kept_.front().facts->bytes();
      kept_.pop_front();
    }
  }

 private:
  static constexpr size_t kEntries = 256, kBytes = size_t(4) << 20;
  struct Kept {
    FileStamp stamp;
    std::shared_ptr<const HeifFacts> facts;
  };
  std::mutex mutex_;
  std::deque<Kept> kept_;
  size_t bytes_ = 0;
};

KeptFacts& keptFacts() {
  static KeptFacts kept;
  return kept;
}

std::shared_ptr<const HeifFacts> factsOf(const uint8_t* d, size_t n, std::string* error) {
  FileStamp stamp;
  const bool ofFile = stampOfBytes(d, n, stamp);
  if (ofFile)
    if (auto kept = keptFacts().find(stamp)) return kept;
  HeifFile file;
  if (!file.open(d, n, error)) return nullptr;
  auto facts = std::make_shared<HeifFacts>();
  fillInfo(file.handle, heifFormat(d, n), n, facts->info);
  facts->hasMetadata = metadataBlocksOf(file.handle, n, facts->exif, facts->xmp);
  if (heif_image_handle* thumb = thumbnailOf(file.handle)) {
    facts->hasThumbnail = true;
    heifLib().heif_image_handle_release(thumb);
  }
  if (ofFile) keptFacts().keep(stamp, facts);
  return facts;
}

// libheif decodes the tiles of a grid (a phone's photo: 512-pixel tiles) on threads of its own, at
// most as many as its context allows. The cores are shared among the pictures being decoded at
// once: a screen's two photos at once on eight cores take four each, a lone export all of them.
std::atomic<int> gPicturesDecoding{0};
struct DecodingShare {
  DecodingShare() { ++gPicturesDecoding; }
  ~DecodingShare() { --gPicturesDecoding; }
  DecodingShare(const DecodingShare&) = delete;
  DecodingShare& operator=(const DecodingShare&) = delete;
  static int threads() {
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    return std::max(1, cores / std::max(1, gPicturesDecoding.load()));
  }
};

// Colour times alpha beside alpha (times alphaUnit), for each pixel of an RGBA bitmap.
template <class Sample, class Work>
void weighByAlpha(const Bitmap& src, cv::Mat& weighed, float alphaUnit) {
  for (int y = 0; y < src.height; ++y) {
    const auto* s = reinterpret_cast<const Sample*>(src.row(y));
    auto* d = weighed.ptr<Work>(y);
    for (int x = 0; x < 4 * src.width; x += 4) {
      const float a = float(s[x + 3]);
      for (int c = 0; c < 3; ++c) d[x + c] = Work(float(s[x + c]) * a);
      d[x + 3] = Work(a * alphaUnit);
    }
  }
}

// Back from weighed colours: each divided by its alpha, rounded to the nearest sample.
template <class Sample, class Work>
void unweighByAlpha(const cv::Mat& small, Bitmap& dst, float alphaUnit) {
  constexpr float kTop = float(std::numeric_limits<Sample>::max());
  for (int y = 0; y < dst.height; ++y) {
    const auto* s = small.ptr<Work>(y);
    auto* d = reinterpret_cast<Sample*>(dst.row(y));
    for (int x = 0; x < 4 * dst.width; x += 4) {
      const float a = float(s[x + 3]) / alphaUnit;
      // Where nothing is visible the colour is nobody's: black (the reader fills it from the visible
      // edge).
      for (int c = 0; c < 3; ++c) d[x + c] = Sample(a > 0 ? std::clamp(std::round(float(s[x + c]) / a), 0.f, kTop) : 0);
      d[x + 3] = Sample(std::clamp(std::round(a), 0.f, kTop));
    }
  }
}

// The picture made w x h by area (OpenCV's area resampling), its colours weighed by their alpha as
// the engine's resampler weighs them: a transparent pixel's colour (whatever the encoder kept under
// it) takes no part in its visible neighbours'. Premultiplied samples are weighed already. False
// when memory is short (the picture stays as it was).
bool reducedByArea(const Bitmap& src, bool premultiplied, int w, int h, Bitmap& dst) {
  if (!dst.allocate(w, h, src.channels, src.depth)) return false;
  const bool deep = src.depth == 16;
  const int type = CV_MAKETYPE(deep ? CV_16U : CV_8U, src.channels);
  try {
    const cv::Mat from(src.height, src.width, type, const_cast<uint8_t*>(src.pixels.data()), src.rowBytes());
    if (src.channels != 4 || premultiplied) {
      cv::Mat to(h, w, type, dst.pixels.data(), dst.rowBytes());
      cv::resize(from, to, to.size(), 0, 0, cv::INTER_AREA);
      return true;
    }
    // 8-bit products fit 16 bits exactly (alpha kept as a x 257); 16-bit ones take floats.
    cv::Mat weighed(src.height, src.width, deep ? CV_32FC4 : CV_16UC4), small;
    if (deep) {
      weighByAlpha<uint16_t, float>(src, weighed, 1.f);
      cv::resize(weighed, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
      unweighByAlpha<uint16_t, float>(small, dst, 1.f);
    } else {
      weighByAlpha<uint8_t, uint16_t>(src, weighed, 257.f);
      cv::resize(weighed, small, cv::Size(w, h), 0, 0, cv::INTER_AREA);
      unweighByAlpha<uint8_t, uint16_t>(small, dst, 257.f);
    }
    return true;
  } catch (const std::exception&) {  // OpenCV's out-of-memory among them
    return false;
  }
}

// The scale of the full size the fit box needs (1 or more: full size).
double fitScale(Size shown, Size fit) {
  if (shown.isEmpty() || (fit.width <= 0 && fit.height <= 0)) return 1;
  return std::min(fit.width > 0 ? double(fit.width) / shown.width : 1e9,
                  fit.height > 0 ? double(fit.height) / shown.height : 1e9);
}

// ---- reduced reads from libheif's RGB planes ----

// One decoded plane as OpenCV sees it (its samples in place, 8 or 16 bits).
cv::Mat planeOf(const heif_image* img, heif_channel channel) {
  int stride = 0;
  const uint8_t* p = heifLib().heif_image_get_plane_readonly(img, channel, &stride);
  const int w = heifLib().heif_image_get_width(img, channel), h = heifLib().heif_image_get_height(img, channel);
  const int bits = heifLib().heif_image_get_bits_per_pixel_range(img, channel);
  if (!p || w <= 0 || h <= 0 || bits < 8 || bits > 16) return {};
  const int type = bits > 8 ? CV_16UC1 : CV_8UC1;
  if (size_t(stride) < size_t(w) * (bits > 8 ? 2 : 1)) return {};
  return cv::Mat(h, w, type, const_cast<uint8_t*>(p), size_t(stride));
}

// A reduced read of an opaque picture from libheif's planar RGB. libheif 1.15 turns every decoded
// YCbCr picture (a grid: each tile) into full-size RGB planes before its transforms and before it hands
// out any form of it: asked for its native form (colour space and chroma undefined) it gives those RGB
// planes, asked for interleaved RGB it interleaves them, asked for YCbCr 4:2:0 it converts them back
// (one more full-size pass, and the chroma subsampled a second time). Its interface gives neither the
// planes before that conversion nor an item's coded data. Its planes as they are, each made w x h by
// area and only then interleaved: nothing past libheif's own conversion runs at full size, and the
// colours are those of its RGB reduced by area. `full` receives the decoded size.
bool decodeReducedPlanes(heif_context* ctx, const heif_image_handle* h, Size fit, bool deep, Bitmap& out, Size& full,
                         std::string* error) {
  const HeifImage img = decodedImage(ctx, h, heif_colorspace_RGB, heif_chroma_444, deep, error);
  if (!img) return false;
  const cv::Mat planes[3] = {planeOf(img.get(), heif_channel_R), planeOf(img.get(), heif_channel_G),
                             planeOf(img.get(), heif_channel_B)};
  for (const cv::Mat& p : planes)
    if (p.empty() || p.type() != planes[0].type() || p.size() != planes[0].size())
      return HeifFile::fail("no picture decoded", error);
  full = {planes[0].cols, planes[0].rows};
  if (!isAcceptableImageSize(full.width, full.height)) return HeifFile::fail("image size out of range", error);
  const double scale = std::min(1.0, fitScale(full, fit));
  const int w = std::max(1, int(std::ceil(scale * full.width))), ht = std::max(1, int(std::ceil(scale * full.height)));
  const bool wide = planes[0].depth() == CV_16U;
  if (!out.allocate(w, ht, 3, wide ? 16 : 8)) return HeifFile::fail("out of memory", error);
  cv::Mat small[3];
  try {
    for (int c = 0; c < 3; ++c) cv::resize(planes[c], small[c], cv::Size(w, ht), 0, 0, cv::INTER_AREA);
  } catch (const std::exception&) {  // OpenCV's out-of-memory among them
    return HeifFile::fail("out of memory", error);
  }
  const uint32_t top = sampleTop(heifLib().heif_image_get_bits_per_pixel_range(img.get(), heif_channel_R));
  for (int row = 0; row < ht; ++row) {
    if (!wide) {
      uint8_t* d = out.row(row);
      for (int c = 0; c < 3; ++c) {
        const uint8_t* s = small[c].ptr<uint8_t>(row);
        for (int x = 0; x < w; ++x) d[3 * x + c] = s[x];
      }
      continue;
    }
    auto* d = reinterpret_cast<uint16_t*>(out.row(row));
    for (int c = 0; c < 3; ++c) {
      const uint16_t* s = small[c].ptr<uint16_t>(row);
      for (int x = 0; x < w; ++x) d[3 * x + c] = toFullRange(s[x], top);
    }
  }
  return true;
}

// Whether a read is made from libheif's RGB planes: an opaque picture read smaller than its size (a
// preview, a thumbnail). Alpha keeps the interleaved read, whose colours are weighed by it as reduced.
bool readsFromPlanes(const ImageInfo& info, Size fit) { return fitScale(info.size, fit) < 1 && !info.hasAlpha; }

// The bytes a decode of the picture holds at its height: the decoder's planes and libheif's copy of
// them (luma and two chroma planes, 4:2:0 counted; alpha beside), libheif's full-size RGB planes made
// from them, and where the whole picture is read, the interleaved RGB libheif makes and our copy of it;
// beside them the coded picture twice (libheif's copy of its data, the HEVC decoder's packet of it),
// taken as the file's size.
double decodeBytes(const ImageInfo& info, bool fromPlanes, size_t fileBytes) {
  const double pixels = double(info.size.width) * info.size.height, sample = info.bitsPerSample > 8 ? 2 : 1;
  const double planes = 2 * pixels * sample * (1.5 + (info.hasAlpha ? 1 : 0)) + pixels * sample * info.channels +
                        2 * double(fileBytes);
  return fromPlanes ? planes : planes + 2 * pixels * sample * info.channels;
}

}  // namespace

Format heifFormat(const uint8_t* d, size_t n) {
  if (!d || n < 16 || std::memcmp(d + 4, "ftyp", 4) != 0) return Format::Unknown;
  const size_t box = std::min<size_t>(be32(d), n);
  if (box < 16) return Format::Unknown;
  if (isBrand(d + 8, kAv1Brands)) return Format::AVIF;
  if (isBrand(d + 8, kHevcBrands)) return Format::HEIF;
  bool hevc = false, av1 = false, heif = isBrand(d + 8, kHeifBrands);
  for (size_t at = 16; at + 4 <= box; at += 4) {
    hevc = hevc || isBrand(d + at, kHevcBrands);
    av1 = av1 || isBrand(d + at, kAv1Brands);
    heif = heif || isBrand(d + at, kHeifBrands);
  }
  return hevc ? Format::HEIF : av1 ? Format::AVIF : heif ? Format::HEIF : Format::Unknown;
}

bool readInfoHEIF(const uint8_t* d, size_t n, ImageInfo& info, std::string* error) {
  const auto facts = factsOf(d, n, error);
  if (!facts) return false;
  info = facts->info;
  return true;
}

bool heifKeptInfo(const FileStamp& stamp, ImageInfo& info, bool* thumbnail) {
  const auto facts = keptFacts().find(stamp);
  if (!facts) return false;
  info = facts->info;
  if (thumbnail) *thumbnail = facts->hasThumbnail;
  return true;
}

uint64_t heifParses() { return gParses.load(std::memory_order_relaxed); }

bool heifHevcThroughAvcodec() { return loadHeif() && gAvcodecRegistered; }

bool decodeHEIF(const uint8_t* d, size_t n, const DecodeRequest& req, DecodeResult& res, std::string* error) {
  res.bitmap = {};
  HeifFile file;
  if (!file.open(d, n, error)) return false;
  fillInfo(file.handle, heifFormat(d, n), n, res.info);
  if (!isAcceptableImageSize(res.info.size.width, res.info.size.height))
    return HeifFile::fail("image size out of range", error);
  // A reduced read is the primary picture made smaller, never the file's thumbnail: a thumbnail may
  // be damaged, of another picture (an edited photo whose thumbnail was not renewed) or of another
  // shape, and telling takes a decode of the primary anyway, as libheif has no reduced decode.
  const bool fromPlanes = readsFromPlanes(res.info, req.fitSize);
  const DecodeAllowance::Hold hold(DecodeAllowance::shared(), decodeBytes(res.info, fromPlanes, n));
  if (isCancelled(req.cancel)) return HeifFile::fail("cancelled", error);
  const DecodingShare share;
  heifLib().heif_context_set_max_decoding_threads(file.context, DecodingShare::threads());
  if (fromPlanes) {
    Size full;
    if (!decodeReducedPlanes(file.context, file.handle, req.fitSize, res.info.bitsPerSample == 16, res.bitmap, full, error)) {
      res.bitmap = {};
      return false;
    }
    if (isCancelled(req.cancel)) {
      res.bitmap = {};
      return HeifFile::fail("cancelled", error);
    }
    res.info.size = full;
    res.scale = double(res.bitmap.width) / full.width;
    res.linear = false;
    return true;
  }
  if (!decodeHandle(file.context, file.handle, false, res.bitmap, error)) {
    res.bitmap = {};
    return false;
  }
  if (isCancelled(req.cancel)) {
    res.bitmap = {};
    return HeifFile::fail("cancelled", error);
  }
  // The picture's size is the one decoded, with its transforms: a grid's or a rotation's declared
  // size may say otherwise.
  const Size full{res.bitmap.width, res.bitmap.height};
  res.info.size = full;
  // The size checked above was the declared one: the picture's own answers to the same limit.
  if (!isAcceptableImageSize(full.width, full.height)) {
    res.bitmap = {};
    return HeifFile::fail("image size out of range", error);
  }
  const double scale = fitScale(full, req.fitSize);
  // A picture larger than the box is made smaller here, by area, to the smallest size that still
  // covers it, in its own shape: the reader would otherwise make a float copy of the whole picture
  // (a 12 MP photo's preview: 144 MB, and its conversion) for the render to sample down.
  const int w = std::max(1, int(std::ceil(scale * full.width))), h = std::max(1, int(std::ceil(scale * full.height)));
  if (scale < 1 && (w < full.width || h < full.height)) {
    Bitmap small;
    if (reducedByArea(res.bitmap, res.info.premultipliedAlpha, w, h, small)) res.bitmap = std::move(small);
  }
  res.scale = double(res.bitmap.width) / full.width;
  res.linear = false;
  return true;
}

bool heifEmbeddedPreview(const uint8_t* d, size_t n, Bitmap& out, std::string* error) {
  const auto facts = factsOf(d, n, error);
  if (!facts) return false;
  if (!facts->hasThumbnail) {
    if (error) *error = "no embedded thumbnail";
    return false;
  }
  HeifFile file;
  if (!file.open(d, n, error)) return false;
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> thumb(thumbnailOf(file.handle),
                                                                               heifLib().heif_image_handle_release);
  if (!thumb) {
    if (error) *error = "no embedded thumbnail";
    return false;
  }
  Bitmap rgba;
  if (!decodeHandle(file.context, thumb.get(), true, rgba, error)) return false;
  if (rgba.channels == 3) {
    out = std::move(rgba);
    return true;
  }
  // Previews are opaque RGB.
  if (!out.allocate(rgba.width, rgba.height, 3, 8)) return HeifFile::fail("out of memory", error);
  for (int y = 0; y < rgba.height; ++y)
    for (int x = 0; x < rgba.width; ++x) std::memcpy(out.row(y) + x * 3, rgba.row(y) + x * 4, 3);
  return true;
}

bool heifMetadataBlocks(const uint8_t* d, size_t n, std::vector<uint8_t>& exif, std::string& xmp) {
  const auto facts = factsOf(d, n, nullptr);
  if (!facts) return false;
  exif = facts->exif;
  xmp = facts->xmp;
  return facts->hasMetadata;
}

}  // namespace rova::codecs::detail
