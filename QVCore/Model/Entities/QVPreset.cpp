/*
 * Loads, compares, saves, renames and deletes presets, each saved either as a single property-list
 * file or as a bundle folder with a Contents folder and copied resource files. A preset is built
 * from a dictionary; initWithPath reads it from disk and also sets the identifier from the file
 * name and the favourite flag from a lookup installed with setFavoriteLookup. The identifier is
 * the on-disk name, and path() joins it to the folder of the preset's group, so the group must be
 * known before a preset can be saved, renamed or found. save picks the bundle form only when
 * cached resources are present. A bundle is built in a hidden staging folder and then swapped in
 * with renames.
 */
#include "QVCore/Model/Entities/QVPreset.h"

#include <glib.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <system_error>

#include "QVCore/Categories/NSFileManager+ContainerDirectory.h"
#include "QVCore/Model/Entities/QVPresetConstants.h"
#include "QVCore/Model/Entities/QVPresetGroup.h"
#include "QVCore/Utils/QVImageUtils.h"
#include "QVPlatform/Additions.h"
#include "QVPlatform/Bundle.h"
#include "QVPlatform/ImageIO/ImageIO.h"
#include "QVPlatform/Log.h"
#include "QVPlatform/OwnFiles.h"
#include "QVPlatform/PropertyList.h"

namespace fs = std::filesystem;

namespace {

// Bundle layout: the plist and Info.plist sit in Contents, and copied images sit in
// Contents/resources and are stored with the "/resources/" prefix relative to Contents.
constexpr const char* kContentsFolder = "Contents";
constexpr const char* kResourcesFolder = "resources";
constexpr const char* kResourcesPrefix = "/resources/";
// Thumbnails written next to a copied resource end in this suffix, and their key in the resources
// dictionary is the resource key plus kThumbnailKeySuffix.
constexpr const char* kThumbnailSuffix = "_tumb.jpeg";
constexpr const char* kThumbnailKeySuffix = "_tumb";
// Largest side, in pixels, asked of the thumbnail generator.
constexpr double kThumbnailSize = 200;

// Errors raised by the preset itself, as opposed to file system errors, use the preset error
// domain.
qv::Error presetError(int64_t code, const std::string& description) {
  return qv::Error(kQVPresetErrorDomain, code, description);
}

// Wraps a std::error_code so the message carries both the failing path or step and the system's
// text.
qv::Error fileError(const std::error_code& ec, const std::string& what) {
  return qv::Error("NSCocoaErrorDomain", ec.value(), what + ": " + ec.message());
}

// Lower case after canonical decomposition, so "é" and "e" + combining accent compare equal.
std::string foldedForComparison(const std::string& text, bool decompose) {
  // Invalid UTF-8 is compared byte for byte, since GLib's normalisation and lowering need valid
  // input.
  if (!g_utf8_validate(text.data(), gssize(text.size()), nullptr)) return text;
  // Without decomposition the text is only copied, so the same g_free path applies to both
  // branches.
  gchar* normal = decompose ? g_utf8_normalize(text.data(), gssize(text.size()), G_NORMALIZE_NFD)
                            : g_strndup(text.data(), text.size());
  if (!normal) return text;
  gchar* lower = g_utf8_strdown(normal, -1);
  // If lowering fails, the normalised text is used as is.
  std::string result = lower ? lower : normal;
  g_free(lower);
  g_free(normal);
  return result;
}

// A name that stays inside the folder it is joined to.
bool isPlainPresetName(const std::string& name) {
  // Rejects empty names, "." and "..", any slash and any embedded NUL, so joining the name to a
  // folder cannot climb out of it or reach a subfolder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// True for any existing entry at the path, whether file, folder or otherwise.
bool existsAt(const std::string& path) { return qv::entryAt(path).isTaken(); }

// A resource path stored in a bundle, made absolute; empty for a value that would lead out of it.
std::string bundleResourcePath(const std::string& contents, const std::string& stored) {
  // Any ".." component rejects the whole value; other components, including a leading "/", are
  // kept and simply appended to the Contents path.
  for (const auto& part : fs::path(stored)) {
    if (part == "..") return {};
  }
  return qv::appendingPathComponent(contents, stored);
}

// The JPEG thumbnail of an image resource beside it; its file name, or empty when none was made.
std::string writeThumbnail(const std::string& imagePath) {
  // Returns empty, and so writes no thumbnail key, for files the image reader cannot open or
  // cannot thumbnail.
  if (!QVImageUtils::canOpenImageAtURL(imagePath)) return {};
  CGImageRef image = QVImageUtils::thumbnailJPEGFromImageAtPath(imagePath, kThumbnailSize);
  if (!image) return {};
  // For ".../resources/photo.png" this gives ".../resources/photo_tumb.jpeg", always JPEG whatever
  // the source format.
  const std::string thumbnailPath = qv::deletingPathExtension(imagePath) + kThumbnailSuffix;
  auto destination = CGImageDestinationCreateWithURL(thumbnailPath, kUTTypeJPEG, 1);
  if (!destination) return {};
  CGImageDestinationAddImage(destination, image);
  if (!CGImageDestinationFinalize(destination)) return {};
  // Only the file name is returned, because the caller prefixes it with "/resources/" itself.
  return qv::lastPathComponent(thumbnailPath);
}

}  // namespace

// Missing or mistyped keys fall back to defaults: a new UUID, the user group and priority 0. Only
// the cached-resources and adjustment-layers entries are kept in layersInfo_; every other key of
// the dictionary is dropped.
QVPreset::QVPreset(const qv::Value& dictionary) {
  if (const qv::Value* v = dictionary.find(kQVPresetIdentifierKey); v && v->isString()) identifier_ = *v->string();
  const qv::Value* uuid = dictionary.find(kQVPresetUUIDKey);
  // An empty stored UUID counts as missing, so every preset gets a non-empty UUID.
  uuid_ = uuid && uuid->isString() && !uuid->string()->empty() ? *uuid->string() : qv::stringWithUUID();
  const qv::Value* group = dictionary.find(kQVPresetGroupIdentifierKey);
  groupIdentifier_ =
      group && group->isString() && !group->string()->empty() ? *group->string() : kQVUserPresetGroupIdentifier;
  if (const qv::Value* v = dictionary.find(kQVPresetPriorityKey); v && (v->isInteger() || v->isReal()))
    priority_ = uint8_t(uint64_t(v->asInt(0)) & 0xFF);
  amount_ = 1.0f;
  layersInfo_ = qv::Dictionary{};
  // Only the two known sections are kept, so serialize writes back these and the identity fields
  // and nothing else that was read.
  if (const qv::Value* v = dictionary.find(kQVPresetCachedResourcesKey); v && v->isDictionary())
    layersInfo_.set(kQVPresetCachedResourcesKey, *v);
  if (const qv::Value* v = dictionary.find(kQVPresetAdjustmentLayersKey); v && v->isArray())
    layersInfo_.set(kQVPresetAdjustmentLayersKey, *v);
}

// Returns null rather than a preset for a value that is not a dictionary, such as a plist whose
// root is an array.
std::shared_ptr<QVPreset> QVPreset::initWithDic(const qv::Value& dictionary) {
  if (!dictionary.isDictionary()) return nullptr;
  return std::make_shared<QVPreset>(dictionary);
}

namespace {
// Guards the process-wide favourite lookup, which can be replaced while presets are loaded on
// other threads.
std::mutex favoriteLookupMutex;
std::function<bool(const std::string&)>& favoriteLookup() {
  static std::function<bool(const std::string&)> lookup;
  return lookup;
}
// The function is copied under the lock and called after it is released, so a lookup that calls
// setFavoriteLookup does not deadlock. With no lookup installed, every preset is not a favourite.
bool isFavoriteUUID(const std::string& uuid) {
  std::function<bool(const std::string&)> lookup;
  {
    std::lock_guard<std::mutex> lock(favoriteLookupMutex);
    lookup = favoriteLookup();
  }
  return lookup && lookup(uuid);
}
}  // namespace

// Affects only presets loaded after the call; isFavorite_ is set once in initWithPath.
void QVPreset::setFavoriteLookup(std::function<bool(const std::string&)> lookup) {
  std::lock_guard<std::mutex> lock(favoriteLookupMutex);
  favoriteLookup() = std::move(lookup);
}

// The identifier comes from the file or bundle name on disk, replacing any identifier stored
// inside the dictionary, so path() finds the same file again.
std::shared_ptr<QVPreset> QVPreset::initWithPath(const std::string& path) {
  qv::Value dictionary = presetDicFromPath(path);
  if (dictionary.isNull()) return nullptr;
  auto preset = std::make_shared<QVPreset>(dictionary);
  preset->identifier_ = qv::lastPathComponent(path);
  preset->isFavorite_ = isFavoriteUUID(preset->uuid_);
  return preset;
}

// Returns a null value for an empty path, an unreadable plist or a non-dictionary root.
qv::Value QVPreset::presetDicFromPath(const std::string& path) {
  if (path.empty()) return {};
  std::error_code ec;
  // A directory is treated as a bundle, and its dictionary is read from
  // Contents/preset.<extension>. Any other path is read as the plist itself.
  const bool bundle = fs::is_directory(path, ec);
  const std::string plist = bundle ? qv::appendingPathComponent(path, std::string(kContentsFolder) + "/preset." +
                                                                          QVPresetConstants::presetFileExtension())
                                   : path;
  qv::Value dictionary = qv::PropertyList::readFile(plist, nullptr);
  if (!dictionary.isDictionary()) return {};
  // Stored resource paths are relative to Contents, for example "/resources/a.jpg". Here they
  // become absolute so the resources can be opened and copied again by saveAsBundle.
  if (bundle) {
    const qv::Value* stored = dictionary.find(kQVPresetCachedResourcesKey);
    if (stored && stored->isDictionary()) {
      const std::string contents = qv::appendingPathComponent(path, kContentsFolder);
      qv::Dictionary resolved;
      for (const auto& [key, value] : *stored->dictionary()) {
        // Non-string values and paths containing ".." are logged and left out.
        std::string absolute = value.isString() ? bundleResourcePath(contents, *value.string()) : std::string();
        if (absolute.empty()) {
          QVLogWarning("Preset resource %s of %s is left out: %s", key.c_str(), path.c_str(),
                       value.description().c_str());
          continue;
        }
        resolved[key] = absolute;
      }
      // When no entry resolves, the resources dictionary stays as it was read.
      if (!resolved.empty()) dictionary.set(kQVPresetCachedResourcesKey, std::move(resolved));
    }
  }
  return dictionary;
}

// The layer sections are written first, so the identity keys and priority set after them take
// precedence over any same-named entry in layersInfo_.
qv::Value QVPreset::serialize() const {
  qv::Value dictionary = qv::Dictionary{};
  if (const qv::Dictionary* content = layersInfo_.dictionary()) {
    for (const auto& [key, value] : *content) dictionary.set(key, value);
  }
  if (!identifier_.empty()) dictionary.set(kQVPresetIdentifierKey, identifier_);
  if (!uuid_.empty()) dictionary.set(kQVPresetUUIDKey, uuid_);
  if (!groupIdentifier_.empty()) dictionary.set(kQVPresetGroupIdentifierKey, groupIdentifier_);
  // Priority is always written, even when it is 0, so the result is never empty once the
  // constructor has run.
  dictionary.set(kQVPresetPriorityKey, int64_t(priority_));
  return dictionary;
}

// Presets match when their UUIDs match after lower-casing, or else when their identifiers match
// after decomposition and lower-casing. Two presets with different UUIDs but the same file name
// are therefore equal.
bool QVPreset::isEqualTo(const QVPreset* other) const {
  if (!other) return false;
  if (foldedForComparison(uuid_, false) == foldedForComparison(other->uuid_, false)) return true;
  return foldedForComparison(identifier_, true) == foldedForComparison(other->identifier_, true);
}

// Compares the name without its extension, lower-cased but not decomposed, unlike the identifier
// comparison in isEqualTo.
bool QVPreset::isAssociatedWithName(const std::string& name) const {
  return foldedForComparison(this->name(), false) == foldedForComparison(name, false);
}

void QVPreset::generateNewUUID() { uuid_ = qv::stringWithUUID(); }

// For "Warm.<extension>" this is "Warm". The extension is removed whatever it is.
std::string QVPreset::name() const { return qv::deletingPathExtension(identifier_); }

// Empty when the identifier is not a plain name, when the group is unknown or when the group has
// no folder. Every save and rename path treats empty as "no place to be saved".
std::string QVPreset::pathForIdentifier(const std::string& identifier) const {
  if (!isPlainPresetName(identifier)) return {};
  auto group = QVPresetGroup::groupWithId(groupIdentifier_);
  if (!group || group->path().empty()) return {};
  return qv::appendingPathComponent(group->path(), identifier);
}

std::string QVPreset::path() const { return pathForIdentifier(identifier_); }

// False when the group identifier names no known group.
bool QVPreset::isInContainersGroup() const {
  auto group = QVPresetGroup::groupWithId(groupIdentifier_);
  return group && group->isInContainers();
}

// Only the in-memory identifier changes. The file on disk moves only through updateName's save and
// remove.
void QVPreset::updateIdentifierWithName(const std::string& name) {
  identifier_ = qv::appendingPathExtension(name, QVPresetConstants::presetFileExtension());
}

// A preset with cached resources is written as a bundle, replacing whatever is at path().
// Otherwise saveAsFile writes the plain plist form.
bool QVPreset::save(qv::Error* error) {
  return layersInfo_.contains(kQVPresetCachedResourcesKey) ? saveAsBundle(error) : saveAsFile(error);
}

bool QVPreset::saveAtFolder(const std::string& folder, qv::Error* error) {
  // Writes the plain-file form into an arbitrary folder, ignoring the group. It takes the same
  // name check as path() so the file cannot land outside that folder.
  if (folder.empty() || !isPlainPresetName(identifier_)) {
    qv::setError(error, presetError(QVPresetErrorCodeNoLocation, "The preset has no place to be saved"));
    return false;
  }
  return saveAsFileAtPath(qv::appendingPathComponent(folder, identifier_), error);
}

bool QVPreset::saveAsFileAtPath(const std::string& path, qv::Error* error) {
  if (path.empty()) {
    qv::setError(error, presetError(QVPresetErrorCodeNoLocation, "The preset has no place to be saved"));
    return false;
  }
  qv::Value dictionary = serialize();
  // An empty serialisation is refused rather than written as an empty plist.
  if (dictionary.size() == 0) {
    qv::setError(error, presetError(QVPresetErrorCodeSerialization, "Failed to serialize a preset"));
    return false;
  }
  return qv::PropertyList::writeFile(path, dictionary, qv::PropertyListFormat::XML, error);
}

bool QVPreset::saveAsBundle(qv::Error* error) {
  qv::Value dictionary = serialize();
  if (dictionary.size() == 0) {
    qv::setError(error, presetError(QVPresetErrorCodeSerialization, "Failed to serialize a preset"));
    return false;
  }
  // The bundle goes to the group path for the current identifier, so a rename through updateName
  // writes the new bundle at the new name.
  const std::string bundlePath = path();
  if (bundlePath.empty()) {
    qv::setError(error, presetError(QVPresetErrorCodeNoLocation, "The preset has no place to be saved"));
    return false;
  }
  // The new bundle is built beside the old one: the resources may be read from the old bundle
  // itself, and a failure must leave it untouched.
  const std::string parent = qv::deletingLastPathComponent(bundlePath);
  // The staging name starts with a dot and ends with a UUID, so it is hidden in most file listings
  // and does not collide with another save of the same preset.
  const std::string staging =
      qv::appendingPathComponent(parent, "." + qv::lastPathComponent(bundlePath) + ".saving-" + qv::stringWithUUID());
  // Every failure after the staging folder exists removes it again; the old bundle is not touched
  // until the final swap.
  auto fail = [&](const std::error_code& ec, const std::string& what) {
    qv::setError(error, fileError(ec, what));
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return false;
  };
  std::error_code ec;
  const std::string contents = qv::appendingPathComponent(staging, kContentsFolder);
  // create_directory returns false without an error when the folder already exists, so that case
  // is reported as file_exists.
  if (!fs::create_directory(staging, ec) || ec)
    return fail(ec ? ec : std::make_error_code(std::errc::file_exists), staging);
  if (!fs::create_directory(contents, ec) || ec) return fail(ec, contents);

  // Info.plist is a template from the app's resources, stamped with the app's two version keys. A
  // missing template gives a plist with just those keys. Its write result is not checked.
  const qv::Bundle& app = qv::Bundle::appBundle();
  qv::Value info = qv::PropertyList::readFile(app.pathForResource("Info", "plist", "PresetBundleInfo"), nullptr);
  if (!info.isDictionary()) info = qv::Dictionary{};
  for (const char* key : {"CFBundleShortVersionString", "CFBundleVersion"}) {
    const qv::Value& value = app.objectForInfoDictionaryKey(key);
    if (!value.isNull()) info.set(key, value);
  }
  qv::PropertyList::writeFile(qv::appendingPathComponent(contents, "Info.plist"), info);

  // A missing PkgInfo resource fails the whole save through copy_file's error.
  const std::string pkgInfo = app.pathForResource("PkgInfo", "", "DocumentBundleInfo");
  fs::copy_file(pkgInfo, qv::appendingPathComponent(contents, "PkgInfo"), ec);
  if (ec) return fail(ec, "PkgInfo " + pkgInfo);
  const std::string resources = qv::appendingPathComponent(contents, kResourcesFolder);
  if (!fs::create_directory(resources, ec) || ec) return fail(ec, resources);

  qv::Dictionary copied;
  if (const qv::Value* stored = layersInfo_.find(kQVPresetCachedResourcesKey); stored && stored->dictionary()) {
    for (const auto& [key, value] : *stored->dictionary()) {
      // Stored thumbnails are skipped because a fresh one is made for each copied image, and stale
      // "_tumb" keys would otherwise be carried over.
      if (!value.isString() || value.string()->ends_with(kThumbnailSuffix)) continue;
      const std::string fileName = qv::lastPathComponent(*value.string());
      const std::string target = qv::appendingPathComponent(resources, fileName);
      std::error_code copyError;
      // Sources are the absolute paths resolved at load time. A resource whose file name is not
      // plain, or whose copy fails, is logged and dropped from the saved bundle rather than
      // failing the save.
      if (!isPlainPresetName(fileName) || !fs::copy_file(*value.string(), target, copyError) || copyError) {
        QV_LOG_FAILURE("[NSFileManager copyItemAtPath:" + *value.string() + " toPath:" + target + "] " +
                       copyError.message());
        continue;
      }
      // Stored keys point inside the new bundle: for key "bg" and file "a.png", "bg" becomes
      // "/resources/a.png" and, if a thumbnail was made, "bg_tumb" becomes
      // "/resources/a_tumb.jpeg".
      copied[key] = std::string(kResourcesPrefix) + fileName;
      const std::string thumbnail = writeThumbnail(target);
      if (!thumbnail.empty()) copied[key + kThumbnailKeySuffix] = std::string(kResourcesPrefix) + thumbnail;
    }
  }
  // The resources dictionary is replaced with only the copied entries, which may leave it empty.
  dictionary.set(kQVPresetCachedResourcesKey, std::move(copied));
  const std::string presetFile =
      qv::appendingPathComponent(contents, "preset." + QVPresetConstants::presetFileExtension());
  if (!qv::PropertyList::writeFile(presetFile, dictionary, qv::PropertyListFormat::XML, error)) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return false;
  }

  // Swap: the old bundle (or file) moves aside, the new one takes its place, the old one goes.
  const std::string old = staging + ".old";
  // Whatever was at the target, a bundle or a plain preset file, is moved aside first, so it can
  // be restored if the new bundle cannot be moved in.
  const bool hadOld = existsAt(bundlePath);
  if (hadOld) {
    fs::rename(bundlePath, old, ec);
    if (ec) return fail(ec, bundlePath);
  }
  fs::rename(staging, bundlePath, ec);
  if (ec) {
    std::error_code ignored;
    // Puts the old bundle back; its own failure is ignored so the original rename error is
    // reported.
    if (hadOld) fs::rename(old, bundlePath, ignored);
    return fail(ec, bundlePath);
  }
  // Errors removing the moved-aside copy are ignored: the new bundle is already in place, so the
  // save still counts as successful.
  if (hadOld) fs::remove_all(old, ec);
  return true;
}

// An empty name re-saves under the current identifier. A new name writes the preset at the new
// path and then deletes the old one.
bool QVPreset::updateName(const std::string& name, qv::Error* error) {
  const std::string oldPath = path();
  const std::string oldIdentifier = identifier_;
  if (!name.empty()) {
    const std::string newIdentifier = qv::appendingPathExtension(name, QVPresetConstants::presetFileExtension());
    const std::string newPath = pathForIdentifier(newIdentifier);
    // Renaming to the current path, or to a name that gives no path, skips the taken-name check.
    // The save that follows then either overwrites in place or fails with no location.
    if (!newPath.empty() && newPath != oldPath && existsAt(newPath)) {
      qv::setError(error, presetError(QVPresetErrorCodeNameTaken, "A preset with this name already exists"));
      return false;
    }
    updateIdentifierWithName(name);
  }
  // A failed save restores the old identifier, so path() again points at the untouched old file.
  if (!save(error)) {
    identifier_ = oldIdentifier;
    return false;
  }
  // The old file is deleted only after the new one is written, and a failure here is returned even
  // though the new file already exists.
  if (!name.empty() && path() != oldPath && !oldPath.empty()) return removePresetAtPath(oldPath, error);
  return true;
}

// Deletes a file or a whole bundle folder. A missing path is reported as not found rather than
// succeeding silently.
bool QVPreset::removePresetAtPath(const std::string& path, qv::Error* error) {
  if (path.empty() || !existsAt(path)) {
    qv::setError(error, presetError(QVPresetErrorCodeNotFound, "The preset is being deleted does not exist"));
    return false;
  }
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) {
    qv::setError(error, fileError(ec, path));
    return false;
  }
  return true;
}
