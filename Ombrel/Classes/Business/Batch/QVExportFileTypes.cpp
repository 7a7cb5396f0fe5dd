#include "Ombrel/Classes/Business/Batch/QVExportFileTypes.h"

#include "Ombrel/Classes/Business/Batch/QVBatchTextHelpers.h"
#include "QVPlatform/ImageIO/ImageIO.h"

namespace {

struct FileType {
  const char* identifier;
  const char* title;
  const char* extension;
};

// Titles follow the names the system's image framework gives its types.
constexpr FileType kTypes[] = {
    {kQVExportTypeJPEG, "JPEG", "jpeg"},  {kQVExportTypePNG, "PNG", "png"},
    {kQVExportTypeTIFF, "TIFF", "tiff"},  {kQVExportTypeJPEG2000, "JPEG 2000", "jp2"},
    {kQVExportTypeWebP, "WebP", "webp"},  {"public.heic", "HEIC", "heic"},
    {"com.compuserve.gif", "GIF", "gif"}, {"com.microsoft.bmp", "Windows BMP", "bmp"},
    {"com.adobe.pdf", "PDF", "pdf"},      {"com.ilm.openexr-image", "OpenEXR", "exr"},
};

const FileType* find(std::string_view identifier) {
  for (const auto& type : kTypes)
    if (QVBatchTextHelpers::caseInsensitiveEquals(identifier, type.identifier)) return &type;
  return nullptr;
}

}  // namespace

std::optional<std::string> QVExportFileTypes::displayName(std::string_view typeIdentifier) {
  if (const FileType* type = find(typeIdentifier)) return std::string(type->title);
  return std::nullopt;
}

std::optional<std::string> QVExportFileTypes::extensionForType(std::string_view typeIdentifier) {
  if (const FileType* type = find(typeIdentifier)) return std::string(type->extension);
  return std::nullopt;
}

bool QVExportFileTypes::isLossyType(std::string_view typeIdentifier) {
  return QVBatchTextHelpers::caseInsensitiveEquals(typeIdentifier, kQVExportTypeJPEG) ||
         QVBatchTextHelpers::caseInsensitiveEquals(typeIdentifier, kQVExportTypeJPEG2000);
}

bool QVExportFileTypes::keepsTransparency(std::string_view typeIdentifier) {
  return QVBatchTextHelpers::caseInsensitiveEquals(typeIdentifier, kQVExportTypePNG) ||
         QVBatchTextHelpers::caseInsensitiveEquals(typeIdentifier, kQVExportTypeTIFF);
}

std::string QVExportFileTypes::defaultTypeForExport(const std::string& lastType, bool transparentPhoto) {
  return transparentPhoto && !keepsTransparency(lastType) ? kQVExportTypePNG : lastType;
}

QVExportFileTypes::SaveTarget QVExportFileTypes::saveTargetForName(const std::string& path,
                                                                   const std::string& chosenType,
                                                                   const std::string& stemWhenNone) {
  // The name as the user meant it: spaces after it and dots that end it are no part of it
  // ("sp.jpg  " is "sp.jpg", "trail." is "trail"); a name of only an extension (".png") is that
  // type for the photo's own name. Bytes are kept as they are: nothing is decoded.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string name = path.substr(folder.size());
  const std::string typed = name;
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t' || name.back() == '.')) name.pop_back();
  if (name.empty() && !stemWhenNone.empty()) name = stemWhenNone;
  if (name.size() > 1 && name.front() == '.' && name.find('.', 1) == std::string::npos &&
      !CGImageDestinationTypeForPath(name).empty() && !stemWhenNone.empty())
    name = stemWhenNone + name;
  const bool changed = name != typed;
  const std::string named = folder + name;
  if (name.empty()) return {path, chosenType, false};
  if (std::string type = CGImageDestinationTypeForPath(named); !type.empty()) return {named, type, changed};
  const auto extension = extensionForType(chosenType);
  if (!extension) return {named, chosenType, changed};
  return {named + "." + *extension, chosenType, true};
}
