#include "Ombrel/Classes/Model/Entities/QVEntity.h"

#include "QVPlatform/Log.h"
#include "QVPlatform/Places.h"
#include "QVPlatform/PropertyList.h"

namespace {
const char* const kVersionKey = "Version";
}

QVEntityRef QVEntity::initWithData(QVEntityClassRef cls, const qv::Bytes& data) {
  if (!cls || data.empty()) return nullptr;
  qv::Error error;
  qv::Value archive = qv::PropertyList::read(data, &error);
  if (!archive.isDictionary()) return nullptr;
  QVEntityRef entity = cls->make();
  if (!entity || !entity->initWithCoder(archive)) return nullptr;
  return entity;
}

qv::Bytes QVEntity::entityData() const {
  qv::Value archive = qv::Dictionary{};
  encodeWithCoder(archive);
  return qv::PropertyList::toBinary(archive).value_or(qv::Bytes{});
}

bool QVEntity::writeToFile(const std::string& path) const {
  qv::Bytes data = entityData();
  return !data.empty() && qv::writeFileAtomically(path, data.data(), data.size());
}

bool QVEntity::initWithCoder(const qv::Value& archive) {
  const qv::Value* version = archive.find(kVersionKey);
  return version && version->isInteger() && version->asInt() == QVEntityClass::currentVersion;
}

void QVEntity::encodeWithCoder(qv::Value& archive) const { archive.set(kVersionKey, QVEntityClass::currentVersion); }

QVEntityRef QVStorableEntity::initWithPath(QVEntityClassRef cls, const std::string& path) {
  if (path.empty()) QVLogDebug("An entity of %s made without a source path", cls ? cls->name.c_str() : "no class");
  return cls ? cls->make() : nullptr;
}

void QVStorableEntity::setCacheObject(const QVCacheObject& object) {
  if (validateCacheObject(object.value)) cacheObject_ = object.value;
}

bool QVStorableEntity::initWithCoder(const qv::Value& archive) {
  if (!QVEntity::initWithCoder(archive)) return false;
  if (const qv::Value* object = archive.find(dataKey())) setCacheObject({*object, nullptr});
  return true;
}

void QVStorableEntity::encodeWithCoder(qv::Value& archive) const {
  QVEntity::encodeWithCoder(archive);
  if (validateCacheObject(cacheObject_)) archive.set(dataKey(), cacheObject_);
}

QVEntityRef QVStorableEntity::copyWithCacheObject(const QVCacheObject& object) const {
  auto entity = std::dynamic_pointer_cast<QVStorableEntity>(entityClass()->make());
  if (!entity) return nullptr;
  copyObjectTo(*entity);
  entity->setCacheObject(object);
  return entity;
}

void QVImageEntity::setCacheObject(const QVCacheObject& object) {
  if (!object.image && !validateCacheObject(object.value)) return;
  std::lock_guard guard(imageMutex_);
  image_ = object.image;
  encoded_ = object.image ? qv::Value() : object.value;
}

void QVImageEntity::copyObjectTo(QVStorableEntity& copy) const {
  auto* entity = dynamic_cast<QVImageEntity*>(&copy);
  if (!entity) return;
  std::lock_guard guard(imageMutex_);
  entity->image_ = image_;
  entity->encoded_ = encoded_;
}

qv::Value QVImageEntity::encodedImage() const {
  std::lock_guard guard(imageMutex_);
  return encoded_;
}

uint64_t QVImageEntity::cost() const {
  std::lock_guard guard(imageMutex_);
  return image_ ? image_->heldBytes() : encoded_.size();
}

NSImageRef QVImageEntity::image() const {
  std::lock_guard guard(imageMutex_);
  if (!image_ && encoded_.size() != 0)
    if (const qv::Bytes* data = encoded_.data()) image_ = NSImage::imageWithData(*data);
  // Decoded, the data is not needed again: an archive encodes the image anew.
  if (image_) encoded_ = qv::Value();
  return image_;
}

void QVImageEntity::encodeWithCoder(qv::Value& archive) const {
  QVEntity::encodeWithCoder(archive);
  NSImageRef image;
  {
    std::lock_guard guard(imageMutex_);
    image = image_;
    if (!image) {
      if (validateCacheObject(encoded_)) archive.set(dataKey(), encoded_);
      return;
    }
  }
  // Encoded outside the lock: readers of the image need not wait for the TIFF.
  if (qv::Bytes tiff = image->TIFFRepresentation(); !tiff.empty()) archive.set(dataKey(), qv::Value(std::move(tiff)));
}

// Class records are never destroyed: cache workers still finishing at exit may read them after static
// destruction has begun.
#define QV_ENTITY_CLASS_INFO(Name)                                                               \
  const QVEntityClass& Name::cls() {                                                             \
    static const auto* info = new QVEntityClass{#Name, [] { return std::make_shared<Name>(); }}; \
    return *info;                                                                                \
  }
QV_ENTITY_CLASS_INFO(QVFaceEntity)
QV_ENTITY_CLASS_INFO(QVImageThumbEntity)
QV_ENTITY_CLASS_INFO(QVImagePreviewEntity)
QV_ENTITY_CLASS_INFO(QVImagePreviewLensedEntity)
QV_ENTITY_CLASS_INFO(QVImageOriginalEntity)
QV_ENTITY_CLASS_INFO(QVBlurredThumbEntity)
QV_ENTITY_CLASS_INFO(QVProcessedThumbEntity)
QV_ENTITY_CLASS_INFO(QVProcessedPreviewEntity)
QV_ENTITY_CLASS_INFO(QVProcessedImageEntity)
#undef QV_ENTITY_CLASS_INFO
