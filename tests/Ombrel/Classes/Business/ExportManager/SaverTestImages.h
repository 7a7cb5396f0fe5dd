#pragma once
// Source photos for the image saver's tests: a small plain JPEG, and that JPEG with the EXIF a
// test gives it, written to a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "QVPlatform/ImageIO/ImageIO.h"

namespace solvane::test {

// A 48x32 JPEG of one grey, without metadata.
inline std::vector<uint8_t> plainJpeg() {
  auto buf = std::make_shared<std::vector<uint8_t>>(48 * 32 * 3, uint8_t(90));
  auto image = CGImageCreate(48, 32, 8, 24, 48 * 3, CGColorSpaceCreateDeviceRGB(), kCGImageAlphaNone, buf);
  auto data = std::make_shared<std::vector<uint8_t>>();
  auto dest = CGImageDestinationCreateWithData(data, kUTTypeJPEG, 1);
  CGImageDestinationAddImage(dest, image, {});
  EXPECT_TRUE(CGImageDestinationFinalize(dest));
  return *data;
}

// `jpeg` with its EXIF replaced by `exif`, written at `path`; with `thumbnail`, the JPEG itself
// becomes the EXIF thumbnail, as a camera writes one.
inline std::filesystem::path writeJpegWithExif(const std::vector<uint8_t>& jpeg, Exiv2::ExifData exif,
                                               bool thumbnail, const std::filesystem::path& path) {
  auto img = Exiv2::ImageFactory::open(jpeg.data(), long(jpeg.size()));
  img->readMetadata();
  if (thumbnail) Exiv2::ExifThumb(exif).setJpegThumbnail(jpeg.data(), long(jpeg.size()));
  img->setExifData(exif);
  img->writeMetadata();
  auto& io = img->io();
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf bytes = io.read(long(io.size()));
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.pData_), bytes.size_);
  return path;
}

}  // namespace solvane::test
