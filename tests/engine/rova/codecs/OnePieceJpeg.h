#pragma once
// A JPEG written by libjpeg alone, for the codec tests.
#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rova/codecs/Codecs.h"

namespace rova::codecs::jpegtest {

// libjpeg alone, in one piece with optimised tables and no restart markers, as small pictures are
// written (and as most cameras and phones write theirs): the first three samples of each pixel.
inline std::vector<uint8_t> encodeInOnePiece(const Bitmap& b, int quality, bool fullChroma) {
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
  c.optimize_coding = TRUE;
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

}  // namespace rova::codecs::jpegtest
