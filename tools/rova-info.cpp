// Prints what the engine's reader knows of an image file and, when asked, writes a preview PNG.
//   rova-info FILE [--preview OUT.png] [--size PIXELS]
// Exit status: 0 read, 1 unreadable, 2 wrong arguments.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "rova/Color.h"
#include "rova/codecs/Codecs.h"
#include "rova/codecs/SafeFile.h"
#include "rova/reader/ImageReader.h"

namespace {

// Returns the wrong-arguments status, so each bad call ends with the usage line on standard error
// and exit status 2.
int usage() {
  std::fprintf(stderr, "usage: rova-info FILE [--preview OUT.png] [--size PIXELS]\n");
  return 2;
}

// Only positive values are printed, since zero or a negative reading stands for no value; exposure
// bias alone may also be negative. For example, an ISO of 0 prints "-", while an exposure bias of
// -0.7 prints "-0.7 EV".
void printNumber(const char* label, float v, const char* unit = "") {
  if (v > 0 || (std::strcmp(label, "exposure bias") == 0 && v != 0))
    std::printf("%-16s %g%s\n", label, double(v), unit);
  else
    std::printf("%-16s -\n", label);
}

}  // namespace

int main(int argc, char** argv) {
  rova::codecs::reportFileSizeLimitAsError();  // EFBIG reported in a line, not a silent SIGXFSZ
  if (argc < 2) return usage();
  std::string path = argv[1], previewPath;
  int previewSize = 1024;
  // Arguments after FILE come only as option pairs. Any other word, or a --preview or --size with
  // nothing after it, ends with the usage status.
  for (int i = 2; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--preview") && i + 1 < argc)
      previewPath = argv[++i];
    else if (!std::strcmp(argv[i], "--size") && i + 1 < argc)
      previewSize = std::atoi(argv[++i]);
    else
      return usage();
  }
  if (!previewPath.empty()) {
    // The preview is a PNG: another name would hold bytes of the wrong format. Checked before the decode.
    std::string error;
    if (rova::codecs::lowerExtension(previewPath) != "png") {
      std::fprintf(stderr, "rova-info: cannot write %s: the preview is a PNG (name it .png)\n", previewPath.c_str());
      return 1;
    }
    if (!rova::codecs::checkWritable(previewPath, &error)) {
      std::fprintf(stderr, "rova-info: %s\n", error.c_str());
      return 1;
    }
  }
  auto& reader = rova::ImageReader::instance();
  auto meta = reader.readMetadata(path);
  // Without metadata the file counts as unreadable.
  if (!meta) {
    std::string error;
    // The 1 x 1 read is made only to fill `error`; its result is dropped, and the error text is
    // what gets printed.
    reader.read(path, {1, 1}, rova::kReadDefaultFlags, nullptr, &error);
    std::fprintf(stderr, "rova-info: cannot read %s: %s\n", path.c_str(), error.c_str());
    return 1;
  }
  // The shown size comes from the reader's own size query, while the stored size below comes from
  // the metadata; both are printed side by side.
  const rova::Size shown = reader.getImageSize(path);
  const auto& e = meta->exif;
  std::printf("%-16s %s\n", "file", path.c_str());
  std::printf("%-16s %s\n", "type", meta->formatType.c_str());
  std::printf("%-16s %d x %d\n", "stored size", meta->pixelSize.width, meta->pixelSize.height);
  std::printf("%-16s %d x %d\n", "shown size", shown.width, shown.height);
  std::printf("%-16s %d%s\n", "depth", reader.getColorDepth(path), meta->isFloat ? " (float)" : "");
  std::printf("%-16s %d%s\n", "channels", meta->samplesPerPixel, meta->hasAlpha ? " (alpha)" : "");
  std::printf("%-16s %s\n", "raw", reader.isRawImageFile(path) ? "yes" : "no");
  std::printf("%-16s %s\n", "dng", reader.isDngImageFile(path) ? "yes" : "no");
  std::printf("%-16s %d\n", "orientation", e.orientation);
  std::string profile = "-";
  if (!meta->iccProfile.empty())
    if (auto cs = rova::createColorSpaceFromICC(meta->iccProfile.data(), meta->iccProfile.size())) profile = cs->name();
  std::printf("%-16s %s\n", "icc profile", profile.c_str());
  // The space goes in only when a camera name is present. A lone model prints as it is, and with
  // both empty the line shows "-".
  const std::string camera = e.cameraName + (e.cameraName.empty() ? "" : " ") + e.cameraModel;
  std::printf("%-16s %s\n", "camera", camera.empty() ? "-" : camera.c_str());
  std::printf("%-16s %s\n", "lens", e.lensModel.empty() ? "-" : e.lensModel.c_str());
  printNumber("iso", e.isoSpeed);
  printNumber("exposure time", e.shutterSpeed, " s");
  printNumber("f-number", e.fNumber);
  printNumber("focal length", e.focalLength, " mm");
  printNumber("exposure bias", e.ev, " EV");
  std::printf("%-16s %s\n", "date", e.dateTimeOriginal.empty() ? "-" : e.dateTimeOriginal.c_str());
  // The camera and lens profile names are printed as one pair, and only when the file has a lens
  // profile.
  std::printf("%-16s %s\n", "lens profile",
              e.hasLcpProfile() ? (e.lcpCameraProfile + " / " + e.lcpLensProfile).c_str() : "-");
  std::printf("%-16s %zu\n", "metadata keys", meta->entries.size());

  // Without --preview the tool stops here after the metadata, with status 0.
  if (previewPath.empty()) return 0;
  std::string error;
  auto preview = reader.getThumbnailHardly(path, previewSize, -1);
  if (!preview) {
    std::fprintf(stderr, "rova-info: cannot decode %s\n", path.c_str());
    return 1;
  }
  rova::codecs::Bitmap b;
  // Three 8-bit channels per pixel, so any alpha in the preview is left out of the PNG.
  b.allocate(preview->width(), preview->height(), 3, 8);
  for (int y = 0; y < preview->height(); ++y)
    for (int x = 0; x < preview->width(); ++x) {
      auto p = preview->at(x, y);
      uint8_t* d = b.row(y) + x * 3;
      // Each float channel is scaled to 0..255 and rounded to the nearest integer. For example,
      // 0.5 * 255 + 0.5 = 128.0, which gives 128.
      d[0] = uint8_t(p.r * 255.f + 0.5f);
      d[1] = uint8_t(p.g * 255.f + 0.5f);
      d[2] = uint8_t(p.b * 255.f + 0.5f);
    }
  rova::codecs::EncodeOptions o;
  o.format = rova::codecs::Format::PNG;
  // The sRGB profile is embedded, so viewers read the 8-bit values as sRGB.
  o.icc = rova::createColorSpace(rova::kColorProfileSRGB)->iccData();
  auto bytes = rova::codecs::encode(b, o, &error);
  // An empty encode result counts as a failure, just like a failed write; both report through
  // `error`.
  if (bytes.empty() || !rova::codecs::writeFileSafely(previewPath, bytes.data(), bytes.size(), &error)) {
    std::fprintf(stderr, "rova-info: cannot write %s: %s\n", previewPath.c_str(), error.c_str());
    return 1;
  }
  std::printf("%-16s %s (%d x %d)\n", "preview", previewPath.c_str(), preview->width(), preview->height());
  return 0;
}
