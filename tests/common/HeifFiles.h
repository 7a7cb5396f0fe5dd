#pragma once
// HEIF files for tests: written by libheif's own encoders from a bitmap, and their boxes read and
// changed in place (a declared size, an added property such as a clean aperture) as damaged or
// unusual files have them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <libheif/heif.h>

#include "rova/codecs/Codecs.h"

namespace solvane::test::heif {

namespace codecs = rova::codecs;

struct Written {
  std::vector<uint8_t> bytes;
  std::string error;
};

inline heif_error appendBytes(heif_context*, const void* data, size_t size, void* userdata) {
  auto* out = static_cast<std::vector<uint8_t>*>(userdata);
  out->insert(out->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  return {heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

// Whether libheif can write pictures with this codec (Debian's: x265 for HEVC, aom for AV1).
inline bool haveEncoder(heif_compression_format codec) { return heif_have_encoder_for_format(codec) != 0; }

struct FileSpec {
  heif_compression_format codec = heif_compression_HEVC;
  int orientation = 1;  // EXIF style, made into irot/imir boxes by libheif
  std::vector<uint8_t> exif;
  std::string xmp;
  int thumbnailBox = 0;                              // a thumbnail fitting a square of this side; 0: none
  const codecs::Bitmap* thumbnailPicture = nullptr;  // the thumbnail's picture when not the file's own
  const heif_color_profile_nclx* nclx = nullptr;
  const char* chroma = "444";  // the HEVC encoder's subsampling: "444", "422" or "420" (as phones write)
};

// The bitmap as a libheif image (16-bit samples as 10-bit; one channel: a monochrome picture); null
// with the reason.
inline std::unique_ptr<heif_image, void (*)(const heif_image*)> heifImageOf(
    const codecs::Bitmap& src, const std::function<bool(heif_error)>& check) {
  std::unique_ptr<heif_image, void (*)(const heif_image*)> none(nullptr, heif_image_release);
  const bool alpha = src.channels == 4, deep = src.depth == 16, grey = src.channels == 1;
  const heif_chroma chroma = grey ? heif_chroma_monochrome
                             : deep ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
  const heif_colorspace space = grey ? heif_colorspace_monochrome : heif_colorspace_RGB;
  const heif_channel channel = grey ? heif_channel_Y : heif_channel_interleaved;
  heif_image* img = nullptr;
  if (!check(heif_image_create(src.width, src.height, space, chroma, &img))) return none;
  std::unique_ptr<heif_image, void (*)(const heif_image*)> image(img, heif_image_release);
  if (!check(heif_image_add_plane(img, channel, src.width, src.height, deep ? 10 : 8))) return none;
  int stride = 0;
  uint8_t* plane = heif_image_get_plane(img, channel, &stride);
  for (int y = 0; y < src.height; ++y) {
    if (!deep) {
      std::memcpy(plane + size_t(y) * stride, src.row(y), src.rowBytes());
      continue;
    }
    const auto* s = reinterpret_cast<const uint16_t*>(src.row(y));
    auto* d = reinterpret_cast<uint16_t*>(plane + size_t(y) * stride);
    for (size_t i = 0; i < size_t(src.width) * src.channels; ++i) d[i] = uint16_t((s[i] * 1023u + 32767u) / 65535u);
  }
  return image;
}

// A HEIF file of the bitmap (grey, RGB or RGBA; 16-bit samples are written as 10-bit) by libheif's encoder.
// Debian 12's libheif 1.15 with aom 3.6 cannot write a 10-bit AVIF (aom aborts on the profile libheif
// asks for), so deep pictures are written with x265 only.
inline Written writeHeif(const codecs::Bitmap& src, const FileSpec& spec) {
  Written w;
  auto check = [&](heif_error e) {
    if (e.code != heif_error_Ok && w.error.empty()) w.error = e.message;
    return e.code == heif_error_Ok;
  };
  auto image = heifImageOf(src, check);
  if (!image) return w;
  heif_image* img = image.get();
  if (spec.nclx && !check(heif_image_set_nclx_color_profile(img, spec.nclx))) return w;
  std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
  heif_encoder* enc = nullptr;
  if (!check(heif_context_get_encoder_for_format(ctx.get(), spec.codec, &enc))) return w;
  std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(enc, heif_encoder_release);
  heif_encoder_set_lossy_quality(enc, 95);
  heif_encoder_set_parameter(enc, "chroma", spec.chroma);
  std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                   heif_encoding_options_free);
  options->image_orientation = heif_orientation(spec.orientation);
  if (spec.nclx) {
    options->output_nclx_profile = const_cast<heif_color_profile_nclx*>(spec.nclx);
    // In a colr box, as cameras write it (else the HEVC encoder keeps it in the bitstream alone).
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
  }
  heif_image_handle* handle = nullptr;
  if (!check(heif_context_encode_image(ctx.get(), img, enc, options.get(), &handle))) return w;
  std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> primary(handle, heif_image_handle_release);
  if (spec.thumbnailBox > 0) {
    heif_image_handle* thumb = nullptr;
    std::unique_ptr<heif_image, void (*)(const heif_image*)> other(nullptr, heif_image_release);
    if (spec.thumbnailPicture && !(other = heifImageOf(*spec.thumbnailPicture, check))) return w;
    if (!check(heif_context_encode_thumbnail(ctx.get(), other ? other.get() : img, handle, enc, options.get(),
                                             spec.thumbnailBox, &thumb)))
      return w;
    if (thumb) heif_image_handle_release(thumb);
  }
  if (!spec.exif.empty() &&
      !check(heif_context_add_exif_metadata(ctx.get(), handle, spec.exif.data(), int(spec.exif.size()))))
    return w;
  if (!spec.xmp.empty() &&
      !check(heif_context_add_XMP_metadata(ctx.get(), handle, spec.xmp.data(), int(spec.xmp.size()))))
    return w;
  heif_writer writer{1, appendBytes};
  std::vector<uint8_t> out;
  if (!check(heif_context_write(ctx.get(), &writer, &out))) return w;
  w.bytes = std::move(out);
  return w;
}

inline uint64_t beN(const std::vector<uint8_t>& f, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = v << 8 | f[at + size_t(i)];
  return v;
}

// The boxes in [from, to) of the file: where each starts, its header's and whole size, its type.
struct Box {
  size_t at, header, size;
  std::string type;
};
inline std::vector<Box> boxesIn(const std::vector<uint8_t>& f, size_t from, size_t to) {
  std::vector<Box> out;
  for (size_t at = from; at + 8 <= to;) {
    size_t size = size_t(beN(f, at, 4)), header = 8;
    if (size == 1) size = size_t(beN(f, at + 8, 8)), header = 16;
    if (size == 0) size = to - at;
    if (size < header || size > to - at) break;
    out.push_back({at, header, size, std::string(reinterpret_cast<const char*>(&f[at + 4]), 4)});
    at += size;
  }
  return out;
}
inline std::optional<Box> findBox(const std::vector<Box>& boxes, const char* type) {
  for (const auto& b : boxes)
    if (b.type == type) return b;
  return std::nullopt;
}
// The children of a box (after the version and flags of a full box).
inline std::vector<Box> childrenOf(const std::vector<uint8_t>& f, const Box& b, bool full) {
  return boxesIn(f, b.at + b.header + (full ? 4 : 0), b.at + b.size);
}

// Each extent the iloc box lists: its item, how the item is stored (0: in the file, 1: in the idat
// box), its data's offset and length, and where the base offset, the extent's offset and its length
// are written (and in how many bytes; 0: not written).
struct Extent {
  uint32_t item = 0;
  int construction = 0, index = 0;
  size_t offset = 0, length = 0;
  size_t baseAt = 0, offsetAt = 0, lengthAt = 0;
  int baseBytes = 0, offsetBytes = 0, lengthBytes = 0;
};
inline std::vector<Extent> allExtents(const std::vector<uint8_t>& f) {
  std::vector<Extent> out;
  const auto top = boxesIn(f, 0, f.size());
  const auto meta = findBox(top, "meta");
  if (!meta) return out;
  const auto iloc = findBox(childrenOf(f, *meta, true), "iloc");
  if (!iloc) return out;
  size_t p = iloc->at + iloc->header;
  const int version = f[p];
  p += 4;
  const int offsetSize = f[p] >> 4, lengthSize = f[p] & 15, baseSize = f[p + 1] >> 4;
  const int indexSize = version == 1 || version == 2 ? f[p + 1] & 15 : 0;
  p += 2;
  const int idBytes = version < 2 ? 2 : 4;
  const uint32_t count = uint32_t(beN(f, p, idBytes));
  p += size_t(idBytes);
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t id = uint32_t(beN(f, p, idBytes));
    p += size_t(idBytes);
    int construction = 0;
    if (version == 1 || version == 2) construction = int(beN(f, p, 2) & 15), p += 2;
    p += 2;
    const size_t baseAt = p, base = size_t(beN(f, p, baseSize));
    p += size_t(baseSize);
    const int extents = int(beN(f, p, 2));
    p += 2;
    for (int e = 0; e < extents; ++e) {
      p += size_t(indexSize);
      Extent x;
      x.item = id, x.construction = construction, x.index = e;
      x.baseAt = baseAt, x.baseBytes = baseSize;
      x.offsetAt = p, x.offsetBytes = offsetSize, x.offset = base + size_t(beN(f, p, offsetSize));
      p += size_t(offsetSize);
      x.lengthAt = p, x.lengthBytes = lengthSize, x.length = size_t(beN(f, p, lengthSize));
      p += size_t(lengthSize);
      out.push_back(x);
    }
  }
  return out;
}

// The first extent of each item the iloc box places in the file (not in its idat box).
inline std::vector<Extent> extentsIn(const std::vector<uint8_t>& f) {
  std::vector<Extent> out;
  for (const Extent& x : allExtents(f))
    if (x.index == 0 && x.construction == 0) out.push_back(x);
  return out;
}

// The file's primary item (its pitm box).
inline uint32_t primaryItem(const std::vector<uint8_t>& f) {
  const auto meta = findBox(boxesIn(f, 0, f.size()), "meta");
  const auto pitm = meta ? findBox(childrenOf(f, *meta, true), "pitm") : std::nullopt;
  return pitm ? uint32_t(beN(f, pitm->at + pitm->header + 4, f[pitm->at + pitm->header] == 0 ? 2 : 4)) : 0;
}

// Writes a new width and height into the file's only ispe box (its declared size).
inline bool declareSize(std::vector<uint8_t>& f, uint32_t w, uint32_t h) {
  const auto meta = findBox(boxesIn(f, 0, f.size()), "meta");
  const auto iprp = meta ? findBox(childrenOf(f, *meta, true), "iprp") : std::nullopt;
  const auto ipco = iprp ? findBox(childrenOf(f, *iprp, false), "ipco") : std::nullopt;
  if (!ipco) return false;
  int found = 0;
  for (const Box& b : childrenOf(f, *ipco, false))
    if (b.type == "ispe") {
      ++found;
      for (int i = 0; i < 4; ++i) {
        f[b.at + b.header + 4 + size_t(i)] = uint8_t(w >> (24 - 8 * i));
        f[b.at + b.header + 8 + size_t(i)] = uint8_t(h >> (24 - 8 * i));
      }
    }
  return found == 1;
}

// Writes v big-endian into `bytes` bytes at `at`.
inline void writeBe(std::vector<uint8_t>& f, size_t at, int bytes, uint64_t v) {
  for (int i = 0; i < bytes; ++i) f[at + size_t(i)] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

// Adds a property box (whole, header included) to the file's ipco box and associates it, as
// essential, with the primary item in the ipma box; the data after the meta box moves, and the
// offsets the iloc box gives are moved with it. False when the file is not laid out as libheif
// writes it (meta before the data, an ipma of one-byte associations).
inline bool addPrimaryProperty(std::vector<uint8_t>& f, const std::vector<uint8_t>& property) {
  const auto meta = findBox(boxesIn(f, 0, f.size()), "meta");
  if (!meta) return false;
  const auto metaChildren = childrenOf(f, *meta, true);
  const auto iprp = findBox(metaChildren, "iprp");
  const auto ipco = iprp ? findBox(childrenOf(f, *iprp, false), "ipco") : std::nullopt;
  const auto ipma = iprp ? findBox(childrenOf(f, *iprp, false), "ipma") : std::nullopt;
  if (!ipco || !ipma || ipma->at < ipco->at || (f[ipma->at + ipma->header + 3] & 1)) return false;
  const size_t properties = childrenOf(f, *ipco, false).size();
  const uint32_t primary = primaryItem(f);
  // The primary item's entry in ipma: its count of associations grows by the new one.
  const int idBytes = f[ipma->at + ipma->header] < 1 ? 2 : 4;
  size_t p = ipma->at + ipma->header + 4;
  const uint32_t entries = uint32_t(beN(f, p, 4));
  p += 4;
  size_t countAt = 0;
  for (uint32_t i = 0; i < entries && !countAt; ++i) {
    const uint32_t item = uint32_t(beN(f, p, idBytes));
    p += size_t(idBytes);
    if (item == primary) countAt = p;
    p += 1 + f[p];
  }
  if (!countAt || properties + 1 > 127) return false;
  const size_t grown = property.size() + 1;
  // From the end backwards, so that the places found stay right.
  f.insert(f.begin() + std::ptrdiff_t(countAt + 1 + f[countAt]), uint8_t(0x80 | (properties + 1)));
  ++f[countAt];
  f.insert(f.begin() + std::ptrdiff_t(ipco->at + ipco->size), property.begin(), property.end());
  for (const auto& [at, by] : {std::pair{ipma->at + property.size(), size_t(1)}, std::pair{ipco->at, property.size()},
                               std::pair{iprp->at, grown}, std::pair{meta->at, grown}})
    writeBe(f, at, 4, beN(f, at, 4) + by);
  for (const Extent& x : allExtents(f)) {
    if (x.construction != 0) continue;
    if (x.baseBytes && x.index == 0)
      writeBe(f, x.baseAt, x.baseBytes, beN(f, x.baseAt, x.baseBytes) + grown);
    else if (!x.baseBytes)
      writeBe(f, x.offsetAt, x.offsetBytes, beN(f, x.offsetAt, x.offsetBytes) + grown);
  }
  return true;
}

// A clean aperture box: the picture's width and height kept (as fractions) and the centre's offset
// from the picture's centre.
inline std::vector<uint8_t> cleanAperture(uint32_t width, uint32_t height, int32_t dx, int32_t dy) {
  std::vector<uint8_t> b(40, 0);
  writeBe(b, 0, 4, 40);
  std::memcpy(b.data() + 4, "clap", 4);
  const uint32_t fields[8] = {width, 1, height, 1, uint32_t(dx), 1, uint32_t(dy), 1};
  for (int i = 0; i < 8; ++i) writeBe(b, 8 + 4 * size_t(i), 4, fields[i]);
  return b;
}

// A box of the type around the payload (a full box: version and flags first).
inline std::vector<uint8_t> boxOf(const char* type, const std::vector<uint8_t>& payload, int version = -1) {
  std::vector<uint8_t> b(8 + (version >= 0 ? 4 : 0));
  writeBe(b, 0, 4, b.size() + payload.size());
  std::memcpy(&b[4], type, 4);
  if (version >= 0) b[8] = uint8_t(version);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A grid picture, as phones save their photos (512-pixel tiles): the tiles (HEVC files of one coded
// picture each, all tileWidth x tileHeight, written by writeHeif) laid out row by row, `columns` to a
// row, the whole cut to width x height (the last column and row may reach past it). Tiles of one
// decoder configuration share its property. Empty when a tile is not laid out as libheif writes it.
inline std::vector<uint8_t> gridOf(const std::vector<std::vector<uint8_t>>& tiles, uint32_t columns, uint32_t tileWidth,
                                   uint32_t tileHeight, uint32_t width, uint32_t height) {
  const size_t n = tiles.size();
  const uint32_t rows = columns ? uint32_t(n / columns) : 0;
  if (n == 0 || rows * columns != n || n + 1 > 0xffff || columns > 256 || rows > 256) return {};
  std::vector<std::vector<uint8_t>> configs, data(n);
  std::vector<size_t> configOf(n);
  for (size_t i = 0; i < n; ++i) {
    const std::vector<uint8_t>& f = tiles[i];
    const auto meta = findBox(boxesIn(f, 0, f.size()), "meta");
    const auto iprp = meta ? findBox(childrenOf(f, *meta, true), "iprp") : std::nullopt;
    const auto ipco = iprp ? findBox(childrenOf(f, *iprp, false), "ipco") : std::nullopt;
    const auto config = ipco ? findBox(childrenOf(f, *ipco, false), "hvcC") : std::nullopt;
    const auto extents = extentsIn(f);
    if (!config || extents.size() != 1) return {};
    const std::vector<uint8_t> hvcc(f.begin() + ptrdiff_t(config->at),
                                    f.begin() + ptrdiff_t(config->at + config->size));
    configOf[i] = size_t(std::find(configs.begin(), configs.end(), hvcc) - configs.begin());
    if (configOf[i] == configs.size()) configs.push_back(hvcc);
    data[i].assign(f.begin() + ptrdiff_t(extents[0].offset),
                   f.begin() + ptrdiff_t(extents[0].offset + extents[0].length));
  }
  // Property indexes are 7 bits: the configurations, then a tile's size and the grid's.
  if (configs.size() + 2 > 127) return {};
  // The grid item's data: version 0, 32-bit sizes, the rows and columns less one, the whole size.
  std::vector<uint8_t> grid = {0, 1, uint8_t(rows - 1), uint8_t(columns - 1), 0, 0, 0, 0, 0, 0, 0, 0};
  writeBe(grid, 4, 4, width);
  writeBe(grid, 8, 4, height);
  data.push_back(grid);
  auto be = [](uint64_t v, int bytes) {
    std::vector<uint8_t> b(size_t(bytes), 0);
    writeBe(b, 0, bytes, v);
    return b;
  };
  auto cat = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const size_t items = n + 1, gridId = items;  // item i + 1: tile i; the grid last
  auto ispe = [&](uint32_t w, uint32_t h) { return boxOf("ispe", cat({be(w, 4), be(h, 4)}), 0); };
  auto meta = [&](size_t dataAt) {
    std::vector<uint8_t> iloc = cat({{0x44, 0x00}, be(items, 2)});  // 4-byte offsets and lengths, no base
    std::vector<uint8_t> infos = be(items, 2), dimg = cat({be(gridId, 2), be(n, 2)}), ipma = be(items, 4);
    std::vector<uint8_t> properties;
    for (const auto& c : configs) properties = cat({properties, c});
    properties = cat({properties, ispe(tileWidth, tileHeight), ispe(width, height)});
    const uint8_t tileSize = uint8_t(configs.size() + 1), gridSize = uint8_t(configs.size() + 2);
    for (size_t i = 0, at = dataAt; i < items; at += data[i].size(), ++i) {
      iloc = cat({iloc, be(i + 1, 2), be(0, 2), be(1, 2), be(at, 4), be(data[i].size(), 4)});
      const char* type = i < n ? "hvc1" : "grid";
      infos = cat({infos, boxOf("infe",
                                cat({be(i + 1, 2),
                                     be(0, 2),
                                     {uint8_t(type[0]), uint8_t(type[1]), uint8_t(type[2]), uint8_t(type[3]), 0}}),
                                2)});
      if (i < n) {
        dimg = cat({dimg, be(i + 1, 2)});
        // Each tile's decoder configuration (essential) and size.
        ipma = cat({ipma, be(i + 1, 2), {2, uint8_t(0x80 | (configOf[i] + 1)), tileSize}});
      } else {
        ipma = cat({ipma, be(i + 1, 2), {1, gridSize}});
      }
    }
    return boxOf("meta",
                 cat({boxOf("hdlr", cat({be(0, 4), {'p', 'i', 'c', 't'}, std::vector<uint8_t>(13, 0)}), 0),
                      boxOf("pitm", be(gridId, 2), 0), boxOf("iloc", iloc, 0), boxOf("iinf", infos, 0),
                      boxOf("iref", boxOf("dimg", dimg), 0),
                      boxOf("iprp", cat({boxOf("ipco", properties), boxOf("ipma", ipma, 0)}))}),
                 0);
  };
  const std::vector<uint8_t> ftyp = boxOf("ftyp", {'h', 'e', 'i', 'c', 0, 0, 0, 0, 'm', 'i', 'f', '1', 'h', 'e', 'i', 'c'});
  const size_t dataAt = ftyp.size() + meta(0).size() + 8;
  std::vector<uint8_t> mdat;
  for (const auto& d : data) mdat.insert(mdat.end(), d.begin(), d.end());
  return cat({ftyp, meta(dataAt), boxOf("mdat", mdat)});
}

// Two tiles of one row: the left and right halves.
inline std::vector<uint8_t> gridOfTwo(const std::vector<uint8_t>& left, const std::vector<uint8_t>& right,
                                      uint32_t tileWidth, uint32_t height) {
  return gridOf({left, right}, 2, tileWidth, height, 2 * tileWidth, height);
}

}  // namespace solvane::test::heif
