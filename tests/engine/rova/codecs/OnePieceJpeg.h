#pragma once
// A JPEG written by libjpeg alone, for the codec tests.
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include "rova/codecs/Codecs.h"

namespace rova::codecs::jpegtest {

// libjpeg alone: the first three samples of each pixel, at `quality`, with the settings `configure`
// makes after the defaults (a layout, restart markers, a coding).
inline std::vector<uint8_t> encodeWith(const Bitmap& b, int quality, bool fullChroma,
                                       const std::function<void(jpeg_compress_struct&)>& configure) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = JDIMENSION(b.width), c.image_height = JDIMENSION(b.height);
  c.input_components = 3, c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  if (configure) configure(c);
  if (fullChroma) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(size_t(b.width) * 3);
  while (c.next_scanline < c.image_height) {
    const uint8_t* s = b.row(int(c.next_scanline));
    for (int x = 0; x < b.width; ++x)
      for (int k = 0; k < 3; ++k) row[size_t(x) * 3 + k] = s[size_t(x) * size_t(b.channels) + k];
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> out(mem, mem + size);
  jpeg_destroy_compress(&c);
  free(mem);
  return out;
}

// In one piece with optimised tables and no restart markers, as small pictures are written (and as
// most cameras and phones write theirs).
inline std::vector<uint8_t> encodeInOnePiece(const Bitmap& b, int quality, bool fullChroma) {
  return encodeWith(b, quality, fullChroma, [](jpeg_compress_struct& c) { c.optimize_coding = TRUE; });
}

}  // namespace rova::codecs::jpegtest
