#pragma once
// An engine image: an image source (decoded pixels plus metadata) behind a shared handle.
#include <memory>
#include <mutex>

#include "rova/ImageData.h"
#include "rova/ImageMetadata.h"

namespace rova {

// Decoded pixels kept as the file's own samples (8 bits a channel: a quarter of the floats' memory),
// made into the engine's linear floats a band of rows at a time, the same floats the whole read gives.
class PackedPixels {
 public:
  virtual ~PackedPixels() = default;
  // The picture as the engine sees it (turned by its orientation).
  virtual Size size() const = 0;
  virtual ImageDataColorProfileType colorProfileType() const = 0;
  // Columns [x0, x1) of rows [y0, y1) as float RGB, each row `rowFloats` floats after the last.
  virtual void rows(int y0, int y1, int x0, int x1, float* out, size_t rowFloats) const = 0;
  // The whole picture as floats, made on every core; nullptr when memory is short or rows were
  // released.
  ImageDataRGBfPtr unpack() const;
  // Rows [0, y) of the picture will not be read again (a render that reads the picture once, top to
  // bottom): their memory may go back to the system. Reading them afterwards is an error; unpack()
  // then fails rather than give rows that are gone.
  virtual void releaseRowsAbove(int y) const { (void)y; }
  virtual bool released() const { return false; }
  // Where a render that reads the picture once may write its file's rows over the packed rows it
  // has released: the storage of the picture's rows when they are stored as the file's rows would
  // be (orientation 1, 8-bit RGB, three bytes a pixel, rows width * 3 bytes apart from the result),
  // else nullptr. Once asked, released rows keep their memory (they are written over, not given
  // back), and the rows written there are no longer the picture's.
  virtual uint8_t* rowsToWriteOver() const { return nullptr; }
};

// The decoded picture. A file with transparent parts gives data with an alpha plane (see
// _ImageData::alpha()); an opaque one gives none.
class ImageSource {
 public:
  // decodedScale: the decoded pixels' size over the file's full size (1 for a full decode, 0.25 for
  // a quarter-size preview). originalSize defaults to the data's size divided by the scale.
  ImageSource(ImageDataRGBfPtr data, ImageMetadata metadata, double decodedScale = 1.0, Size originalSize = {});
  // Over packed pixels: data() unpacks them the first time it is asked (and lets them go), so a
  // caller that can work a band at a time asks packed() first.
  ImageSource(std::shared_ptr<const PackedPixels> packed, ImageMetadata metadata, double decodedScale = 1.0,
              Size originalSize = {});

  const ImageDataRGBfPtr& data() const;
  // The packed pixels while they have not been unpacked; nullptr otherwise.
  std::shared_ptr<const PackedPixels> packed() const;
  // Whether there are pixels, packed or not, without unpacking them.
  bool hasPixels() const;
  const ImageMetadata& metadata() const { return metadata_; }
  ImageMetadata& metadata() { return metadata_; }
  int width() const { return size_.width; }
  int height() const { return size_.height; }

  // Hands the decoded pixels over to a render that makes its result in their buffer (a picture
  // rendered once, at its own size, needs no copy of itself): data() is nullptr from then on, so
  // nothing reads the changed pixels as the picture's; the sizes stay.
  ImageDataRGBfPtr giveUpData();
  double decodedScale() const { return scale_; }
  Size originalSize() const { return original_; }
  bool isReducedSize() const { return scale_ < 1.0; }

 private:
  mutable std::mutex mutex_;  // guards the unpacking
  mutable ImageDataRGBfPtr data_;
  mutable std::shared_ptr<const PackedPixels> packed_;
  Size size_;  // the decoded pixels' size, kept when they are given up
  ImageMetadata metadata_;
  double scale_ = 1.0;
  Size original_;
};

class Image {
 public:
  explicit Image(std::shared_ptr<ImageSource> source);
  static std::shared_ptr<Image> make(ImageDataRGBfPtr data, ImageMetadata metadata = {});

  const std::shared_ptr<ImageSource>& source() const { return source_; }
  int width() const { return source_ ? source_->width() : 0; }
  int height() const { return source_ ? source_->height() : 0; }
  Size size() const { return {width(), height()}; }
  const ImageMetadata& metadata() const;
  const OrvantaExifData& exif() const { return metadata().exif; }
  ImageDataColorProfileType colorProfileType() const;

  // Pixels of a region (top-left origin; the zero region means the whole image) at an output size
  // (zero means the region's own size). When the result would be the whole image at its own size and
  // share is true, the source's own buffer is returned (read it, never write it); otherwise a new
  // buffer. nullptr when the region misses the image or the size is not acceptable.
  ImageDataRGBfPtr imageData(Size size = {}, RectRoi roi = {}, bool share = true) const;

 private:
  std::shared_ptr<ImageSource> source_;
};

using ImagePtr = std::shared_ptr<Image>;

}  // namespace rova
