#pragma once
// The HEVC decoder libheif is given for HEIC pictures: libavcodec's, which decodes a 12 MP photo for
// about two thirds of the processor time of libheif's own libde265, into the same samples (HEVC
// decoding is exact). Loaded with libheif (Heif.cpp), never with the program.
#include <cstdint>

#include <libheif/heif.h>
#include <libheif/heif_plugin.h>

namespace rova::codecs::detail {

// The libheif calls the decoder makes its pictures with (libheif is loaded, not linked).
struct HeifImageCalls {
  decltype(&::heif_image_create) create = nullptr;
  decltype(&::heif_image_add_plane) addPlane = nullptr;
  decltype(&::heif_image_get_plane) plane = nullptr;
  decltype(&::heif_image_release) release = nullptr;
};

// The decoder, to be registered with libheif once; null when libavcodec or its HEVC decoder cannot
// be loaded (libheif's libde265 then decodes). Its priority is above libde265's while it is
// preferred (preferAvcodecHevc).
const heif_decoder_plugin* avcodecHevcDecoder(const HeifImageCalls& calls);
// Its name among libheif's decoders (heif_decoder_descriptor_get_id_name).
inline constexpr const char* kAvcodecHevcId = "avcodec-hevc";

// Whether libheif is to prefer the libavcodec decoder (on unless turned off: tests compare the two).
void preferAvcodecHevc(bool on);
// The pictures the libavcodec decoder has decoded so far, and those it has refused.
uint64_t avcodecHevcDecodes();
uint64_t avcodecHevcRefusals();
// While one lives, libheif is not offered the libavcodec decoder for pictures decoded on this thread
// (libde265 decodes them): a picture it refused is decoded again so, its tiles on the same thread.
class AvcodecHevcSteppedAside {
 public:
  AvcodecHevcSteppedAside();
  ~AvcodecHevcSteppedAside();
  AvcodecHevcSteppedAside(const AvcodecHevcSteppedAside&) = delete;
  AvcodecHevcSteppedAside& operator=(const AvcodecHevcSteppedAside&) = delete;

 private:
  bool was_;
};
// Tests: the decoder refuses every picture, as it refuses one it cannot decode (the reader then asks
// libde265).
void avcodecHevcRefusesEverything(bool on);

}  // namespace rova::codecs::detail
