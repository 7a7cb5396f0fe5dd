/*
 * Writes a rendered bitmap to an image file, together with a property dictionary assembled for it.
 * The dictionary combines the rendered image's own properties with those read from the source
 * file, then adds the format's TIFF compression, depth and quality. Both save paths first check
 * that the target file and its folder can be written, and only then call QVShareManager. saveImage
 * takes batch format options and can rename the target through a collision callback;
 * saveImageWithOptions takes export options instead. Each failure comes back as an error that
 * carries a localized description and, when one is known, a reason.
 */
#include "Ombrel/Classes/Business/ExportManager/QVImageSaver.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "QVCore/Utils/QVImageUtils.h"
#include "QVPlatform/ImageIO/QVShareManager.h"
#include "QVPlatform/Localization.h"
#include "QVPlatform/OwnFiles.h"

namespace {

// The metadata sections whose entries the source file adds to the written image's, in order.
constexpr const char* kMergedSections[] = {
    kCGImagePropertyTIFFDictionary,        kCGImagePropertyGIFDictionary,
    kCGImagePropertyJFIFDictionary,        kCGImagePropertyExifDictionary,
    kCGImagePropertyPNGDictionary,         kCGImagePropertyIPTCDictionary,
    kCGImagePropertyGPSDictionary,         kCGImagePropertyRawDictionary,
    kCGImagePropertyCIFFDictionary,        kCGImagePropertyMakerCanonDictionary,
    kCGImagePropertyMakerNikonDictionary,  kCGImagePropertyMakerMinoltaDictionary,
    kCGImagePropertyMakerFujiDictionary,   kCGImagePropertyMakerOlympusDictionary,
    kCGImagePropertyMakerPentaxDictionary, kCGImageProperty8BIMDictionary,
    kCGImagePropertyDNGDictionary,         kCGImagePropertyExifAuxDictionary,
    kCGImagePropertyOpenEXRDictionary,     kCGImagePropertyMakerAppleDictionary,
};

// Lengths are compared first, so strings of different length are unequal at once; otherwise each
// byte is lowered and compared, e.g. "ABC" against "abc" is true. The lambda takes unsigned char
// so that std::tolower never receives a negative value.
bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Adds the entries of `from` to `into` (both dictionaries); `from` wins where both have a key.
void addEntries(qv::Value& into, const qv::Value& from) {
  // If either side is not a dictionary, `into` is left unchanged; a null `from`, for instance,
  // adds nothing.
  if (!from.isDictionary() || !into.isDictionary()) return;
  for (const auto& [key, value] : *from.dictionary()) into.set(key, value);
}

// The localized text is used twice: as the error's message and under NSLocalizedDescription in its
// info. An empty reason adds no "reason" entry.
qv::Error makeError(int64_t code, const char* text, const std::string& reason) {
  qv::Dictionary info{{"NSLocalizedDescription", qv::Value(qv::QVSLocalization::localizedStringForKey(text))}};
  if (!reason.empty()) info.emplace("reason", qv::Value(reason));
  return qv::Error(kQVImageSaverErrorDomain, code, qv::QVSLocalization::localizedStringForKey(text), std::move(info));
}

}  // namespace

// If the format has no TIFF properties, tiffImageProperties stays unset, and mergedImageProperties
// then drops both compression and depth for a TIFF export. If only one TIFF value is missing, that
// value keeps FormatOptions::Tiff's default.
QVImageSaver::FormatOptions QVImageSaver::formatOptionsFromBatchFormat(const QVBatchSettingsFormat& format) {
  FormatOptions options;
  // A format with no export type gives an empty string, which never matches the TIFF type, so
  // compression is forced as for any non-TIFF export.
  options.exportType = format.exportType().value_or(std::string());
  options.quality = format.quality();
  if (const auto& tiff = format.tiffImageProperties()) {
    FormatOptions::Tiff numbers;
    numbers.compressionType = tiff->compressionValue().value_or(numbers.compressionType);
    numbers.depth = tiff->depthValue().value_or(numbers.depth);
    options.tiffImageProperties = numbers;
  }
  return options;
}

qv::Error QVImageSaver::imageSourceError(const std::string& reason) {
  return makeError(kQVImageSaverErrorCreateSource, "Failed to create image source", reason);
}

qv::Error QVImageSaver::imageSaveError(const std::string& reason) {
  return makeError(kQVImageSaverErrorSave, "Failed to save image source", reason);
}

// Returns a null value when the rendered properties are not a dictionary. Worked example: source
// Exif {A:1, B:2} and image Exif {A:9}. The top-level pass keeps the image's whole section, {A:9}.
// The section pass then adds the source entries, giving {A:1, B:2}.
qv::Value QVImageSaver::mergedImageProperties(const qv::Value& imageProperties, const qv::Value& sourceProperties,
                                              const FormatOptions* format) {
  if (!imageProperties.isDictionary()) return {};
  // Top level: the rendered image's values win; a section only one side has is taken whole.
  qv::Value merged = qv::Dictionary{};
  // Source first, then image, so the image wins at the top level.
  addEntries(merged, sourceProperties);
  addEntries(merged, imageProperties);
  // Inside the metadata sections both have, the source file's values win.
  if (sourceProperties.isDictionary())
    for (const char* section : kMergedSections) {
      const qv::Value* from = sourceProperties.find(section);
      // Skips a section the source lacks, and a section that is missing or not a dictionary in the
      // merged result.
      if (!from || !merged.find(section) || !merged[section].isDictionary()) continue;
      // The section is copied, extended and set back, because set replaces the whole value.
      qv::Value combined = merged[section];
      addEntries(combined, *from);
      merged.set(section, std::move(combined));
    }
  // Compression and depth are only touched when a TIFF dictionary is present. For a non-TIFF type,
  // or when there is no format at all, compression is forced to 5.
  if (merged.find(kCGImagePropertyTIFFDictionary) && merged[kCGImagePropertyTIFFDictionary].isDictionary()) {
    qv::Value tiff = merged[kCGImagePropertyTIFFDictionary];
    if (!format || !equalsIgnoringCase(format->exportType, kUTTypeTIFF)) {
      tiff.set(kCGImagePropertyTIFFCompression, int64_t(5));
    } else if (format->tiffImageProperties) {
      tiff.set(kCGImagePropertyTIFFCompression, format->tiffImageProperties->compressionType);
      merged.set(kCGImagePropertyDepth, format->tiffImageProperties->depth);
    } else {
      tiff.erase(kCGImagePropertyTIFFCompression);
      merged.erase(kCGImagePropertyDepth);
    }
    merged.set(kCGImagePropertyTIFFDictionary, std::move(tiff));
  }
  // Without a format there is no quality to state: the writer's own default holds, rather than 0.
  if (format) merged.set(kCGImageDestinationLossyCompressionQuality, format->quality);
  return merged;
}

// The rendered properties are checked before the source file is read, so a non-dictionary input
// costs no file read.
qv::Value QVImageSaver::imagePropertiesForImageSource(const qv::Value& imageProperties,
                                                      const std::string& originalImagePath,
                                                      const FormatOptions* formatOptions) {
  if (!imageProperties.isDictionary()) return {};
  return mergedImageProperties(imageProperties, QVImageUtils::imagePropertiesAtPath(originalImagePath), formatOptions);
}

// The file's own read-only state is checked first, then its parent folder. The folder counts as
// read-only only when stat succeeds, the path is a directory, and none of its three write bits
// (0222) is set. A bare file name has an empty parent, so the folder check is skipped.
std::optional<std::string> QVImageSaver::readOnlyReason(const std::string& target) {
  if (qv::entryAt(target).isReadOnlyFile()) return "the file " + target + " is read-only";
  const std::string folder = std::filesystem::path(target).parent_path().string();
  struct stat st {};
  if (!folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0222) == 0)
    return "the folder " + folder + " is read-only";
  return std::nullopt;
}

namespace {
// What saveImage writes `bitmap` with.
qv::Value savedProperties(const CGImageRef& bitmap, const std::string& fromPath,
                          const QVImageSaver::FormatOptions* formatOptions) {
  // Merges the bitmap's own properties with the source file's, using the batch format options.
  qv::Value properties =
      QVImageSaver::imagePropertiesForImageSource(qv::propertiesForImage(bitmap), fromPath, formatOptions);
  // A rendering in linear light is handed over in the colour space its source had.
  if (bitmap->colorSpace && bitmap->colorSpace->space && bitmap->colorSpace->space->isLinear() &&
      properties.isDictionary())
    properties.set(kQVImageDestinationColorSpace,
                   qv::Value(CGColorSpaceCopyICCData(qv::displayColorSpaceForFile(fromPath))));
  return properties;
}
}  // namespace

// The steps run in this order: bitmap check, properties, optional rename, read-only check on the
// final target, write. The collision callback runs only when overwriting is off, a callback is set
// and the file exists. If the existence check itself fails (ec is set), the file is treated as
// absent.
std::optional<qv::Error> QVImageSaver::saveImage(const NSImageRef& image, const std::string& fromPath,
                                                 const std::string& toPath, const std::string& imageType,
                                                 bool shouldOverwrite, const FormatOptions* formatOptions,
                                                 const FilenameCollisionBlock& filenameCollisionBlock) {
  // Both a null image and an image without a CGImage end here, as a source error.
  CGImageRef bitmap = image ? image->CGImage() : nullptr;
  if (!bitmap) return imageSourceError("the processed photo has no pixels");
  const qv::Value properties = savedProperties(bitmap, fromPath, formatOptions);
  std::string target = toPath;
  std::error_code ec;
  if (!shouldOverwrite && filenameCollisionBlock && std::filesystem::exists(target, ec))
    target = filenameCollisionBlock(target);
  // Checked after any rename, so it is the name actually written that is tested.
  if (auto readOnly = readOnlyReason(target)) return imageSaveError(*readOnly);
  std::string reason;
  // Not overwriting, the file goes into place only while its name is free: a file another export
  // wrote there meanwhile is kept, and this write fails with the reason.
  if (!QVShareManager::shared().saveImage(bitmap, target, imageType, properties, &reason, shouldOverwrite))
    return imageSaveError(reason);
  return std::nullopt;
}

// Example: options depth 0 with source depth 16 writes 16; options depth 8 writes 8. The options'
// TIFF entries are added into the source's TIFF section. The top-level merge would replace that
// section with the options' own, so the combined copy is set back afterwards. When the source has
// no TIFF dictionary, the section is erased, even if the options carry one.
qv::Value QVImageSaver::mergedExportProperties(const qv::Value& sourceProperties, int64_t sourceDepth,
                                               const QVImageExportOptions& options) {
  qv::Value merged = sourceProperties.isDictionary() ? sourceProperties : qv::Value(qv::Dictionary{});
  const qv::Value* sourceTiff = merged.find(kCGImagePropertyTIFFDictionary);
  qv::Value tiff = sourceTiff ? *sourceTiff : qv::Value();
  // params is a copy, so setting the depth here leaves the options unchanged.
  qv::Value params = options.paramsDic().isDictionary() ? options.paramsDic() : qv::Value(qv::Dictionary{});
  // The depth the dialog showed is the depth written; the source's only where the options name none.
  params.set(kCGImagePropertyDepth, options.depth() > 0 ? int64_t(options.depth()) : sourceDepth);
  if (tiff.isDictionary())
    if (const qv::Value* optionTiff = params.find(kCGImagePropertyTIFFDictionary)) addEntries(tiff, *optionTiff);
  addEntries(merged, params);
  if (tiff.isDictionary())
    merged.set(kCGImagePropertyTIFFDictionary, std::move(tiff));
  else
    merged.erase(kCGImagePropertyTIFFDictionary);
  return merged;
}

// Both the properties and the colour depth are read from the original file.
qv::Value QVImageSaver::imagePropertiesForExportOptions(const std::string& originalImagePath,
                                                        const QVImageExportOptions& options) {
  return mergedExportProperties(QVImageUtils::imagePropertiesAtPath(originalImagePath),
                                QVImageUtils::colorDepthAtPath(originalImagePath), options);
}

// Unlike saveImage, there is no collision renaming. The target is checked for being read-only, and
// `replace` is passed straight to the writer. The properties are built only after that check
// passes.
std::optional<qv::Error> QVImageSaver::saveImageWithOptions(const NSImageRef& image, const std::string& inPath,
                                                            const std::string& outPath,
                                                            const QVImageExportOptions& options, bool replace) {
  CGImageRef bitmap = image ? image->CGImage() : nullptr;
  if (!bitmap) return imageSourceError("the processed photo has no pixels");
  if (auto readOnly = readOnlyReason(outPath)) return imageSaveError(*readOnly);
  std::string reason;
  if (!QVShareManager::shared().saveImage(bitmap, outPath, options.type(),
                                          imagePropertiesForExportOptions(inPath, options), &reason, replace))
    return imageSaveError(reason);
  return std::nullopt;
}
