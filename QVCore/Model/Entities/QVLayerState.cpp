/*
 * Holds a layer's settings as a record. It can take them from a live layer, read them from a
 * dictionary, write them back out as a dictionary or a hash, and apply them to a layer. Reading
 * checks each value's type, clamps amounts, and accepts only plain file names. Sublayer records
 * and effects are paired with their dictionary entries by position and kept only when the
 * identifiers agree. Applying pushes the texture first, then sublayers, transform and settings,
 * then effects, then the mask. Registration with both factories runs during static initialisation.
 */
#include "QVCore/Model/Entities/QVLayerState.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "QVBase/NumberText.h"
#include "QVCore/Categories/NSAffineTransform+Addition.h"
#include "QVCore/ImageProcessing/Base/QVImageProcessorProtocol.h"
#include "QVCore/ImageProcessing/History/QVHistoryManagerProtocol.h"
#include "QVCore/ImageProcessing/History/QVHistorySupport.h"
#include "QVCore/ImageProcessing/Layers/QVIPEffectsProvider.h"
#include "QVCore/ImageProcessing/Layers/QVIPLayerFactory.h"
#include "QVPlatform/Additions.h"
#include "QVPlatform/Log.h"

using namespace QVLayerStateKeys;

namespace {

// Layers make their state records through the factory; this is the record they make.
const bool kQVLayerStateRegistered = [] {
  // The lambda runs once when the program loads; the bool exists only so there is something to
  // initialise.
  QVLayerState::registerAsLayerStateMaker();
  return true;
}();

// Maps an empty string to no value, so an empty name or identifier is not written out.
std::optional<std::string> nonEmpty(const std::string& text) {
  return text.empty() ? std::nullopt : std::optional<std::string>(text);
}
bool isSet(const std::optional<std::string>& text) { return text && !text->empty(); }

// ---- Type-checked reading: a missing value or one of another type gives nothing ----
std::optional<std::string> readStateString(const qv::Value& d, const char* key) {
  const qv::Value* v = d.find(key);
  // A null value reads as none without a warning; any other non-string is logged and ignored.
  if (v && v->isString()) return *v->string();
  if (v && !v->isNull()) QVLogWarning("Layer state: \"%s\" is no text, ignored", key);
  return std::nullopt;
}
std::optional<double> readNumber(const qv::Value& d, const char* key) {
  const qv::Value* v = d.find(key);
  // NaN and infinities are refused along with non-numbers.
  if (v && (v->isInteger() || v->isReal()) && std::isfinite(v->asDouble())) return v->asDouble();
  if (v && !v->isNull()) QVLogWarning("Layer state: \"%s\" is no finite number, ignored", key);
  return std::nullopt;
}
std::optional<bool> readStateBool(const qv::Value& d, const char* key) {
  const qv::Value* v = d.find(key);
  // Any number reads as a boolean through asBool; a string such as "true" is refused.
  if (v && v->isNumber()) return v->asBool();
  if (v && !v->isNull()) QVLogWarning("Layer state: \"%s\" is no boolean, ignored", key);
  return std::nullopt;
}
const qv::Array* readArray(const qv::Value& d, const char* key) {
  const qv::Value* v = d.find(key);
  return v ? v->array() : nullptr;
}
// Names of files in the history's resources folder: plain names only, so a state file can never
// lead a layer to read or write outside that folder.
std::optional<std::string> readFileName(const qv::Value& d, const char* key) {
  // An empty name is returned as it is without being checked, and isSet treats it as unset.
  auto name = readStateString(d, key);
  if (name && !name->empty() && !qvhistory::isSafeFileName(*name)) {
    QVLogWarning("Layer state: \"%s\" is no plain file name, ignored", key);
    return std::nullopt;
  }
  return name;
}

std::string lastComponentWinAware(const std::string& path) {
  // A Windows-style path is split at its own separator, so a path saved on either platform yields
  // its file name.
  return qv::isWinPath(path) ? qv::lastWinPathComponent(path) : qv::lastPathComponent(path);
}
bool hasCompressedTextureExtension(const std::string& fileName) {
  std::string ext = qv::pathExtension(fileName);
  // Lowercased so the extension match ignores case: "A.XYZ" and "a.xyz" compare the same.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ext == kQVCompressedTextureExtension;
}

// Optional data must have the form its type code names; anything else reads as none.
bool optionalDataFitsType(const qv::Value& data, int64_t type) {
  switch (type) {
    case QVParameterOptionalDataTypeNumbers:
    case QVParameterOptionalDataTypeNamedTables:
      return data.isArray();
    case QVParameterOptionalDataTypeText:
    case QVParameterOptionalDataTypeImagePath:
      return data.isString();
    case QVParameterOptionalDataTypeImageFile:
      return data.isDictionary();
    // Type codes with no listed shape accept data of any form.
    default:
      return true;
  }
}

std::shared_ptr<QVLayerState> heldState(const std::shared_ptr<QVIPLayer>& layer) {
  // Gives null when the layer's state is some other kind of record.
  return std::dynamic_pointer_cast<QVLayerState>(layer->state());
}

}  // namespace

void QVLayerState::registerAsLayerStateMaker() {
  QVLayerStateFactory::registerMaker(
      [](std::shared_ptr<QVIPLayer> layer) -> std::shared_ptr<QVLayerStateModelProtocol> {
        return initWithLayer(layer);
      });
  QVLayerStateDictionaryFactory::registerMaker(
      [](const qv::Value& dictionary, std::shared_ptr<QVIPLayer> layer,
         bool skipSublayersAndEffects) -> std::shared_ptr<QVLayerStateModelProtocol> {
        return initWithDic(dictionary, layer, skipSublayersAndEffects);
      });
}

QVLayerState::QVLayerState() {
  // Each record starts with a fresh UUID, so records stay distinct until a dictionary supplies an
  // identifier.
  setIdentifier(qv::stringWithUUID());
  setAmount(1.0f);
}

bool QVLayerState::isTexture() const { return isSet(texturePath_) || isSet(historyTextureName_); }

// ---- Making ----

QVLayerState::Ptr QVLayerState::initWithLayer(const LayerPtr& layer) {
  auto s = std::make_shared<QVLayerState>();
  // A null layer gives a record with default values.
  if (!layer) return s;
  s->layerIdentifier_ = nonEmpty(layer->identifier());
  s->setAmount(float(layer->amount()));
  s->effectsAmount_ = layer->effectsAmount();
  s->enabled_ = layer->isEnabled();
  s->transform_ = layer->affineTransform();
  s->preferredCanvasSize_ = layer->canvasSize();
  s->name_ = nonEmpty(layer->name());
  s->maskEnabled_ = layer->maskEnabled();
  s->textureScaleMode_ = layer->textureScaleMode();
  if (auto mode = layer->blendMode()) s->blendModeIdentifier_ = nonEmpty(mode->identifier());
  s->blendModeModified_ = layer->blendModeModified();
  s->texturePath_ = layer->textureURL();
  s->historyTextureName_ = layer->historyTextureName();
  s->presetUUID_ = layer->presetUUID();
  s->hidden_ = layer->hidden();
  s->effects_ = layer->effects();
  // A sublayer whose state is not a QVLayerState is skipped, so positions here can run behind the
  // layer's sublayer list.
  for (const auto& sub : layer->subLayers())
    if (auto subState = heldState(sub)) s->subLayersStates_.push_back(subState);
  // Mask data is taken only from a layer that reports a mask and also yields a mask object.
  if (layer->hasMask())
    if (auto mask = layer->mask()) {
      mask->saveMask();
      s->historyMaskName_ = mask->historyMaskName();
      s->historyBrushStack_ = mask->brushStack();
    }
  return s;
}

QVLayerState::Ptr QVLayerState::initWithDic(const qv::Value& dictionary, const LayerPtr& layer,
                                            bool skipSublayersAndEffects) {
  auto s = std::make_shared<QVLayerState>();
  // Each entry builds a prototype layer from the provider by its identifier, with "" when the
  // entry has none. When the provider makes none, the later records sit one place ahead of their
  // entries, and the identifier check in updateWithInfo can then skip them.
  if (!skipSublayersAndEffects)
    if (const qv::Array* entries = readArray(dictionary, kSubLayersStates))
      for (const qv::Value& entry : *entries) {
        auto identifier = entry.isDictionary() ? readStateString(entry, kLayerIdentifier) : std::nullopt;
        auto prototype = QVIPEffectsProvider::sharedEffectsProvider().makeAdjustmentLayerWithIdentifier(
            identifier.value_or(""), std::nullopt, layer);
        if (!prototype) continue;
        if (auto subState = heldState(prototype)) s->subLayersStates_.push_back(subState);
      }
  // Runs after the sublayer records exist so that updateWithInfo can fill them from their entries.
  s->updateWithInfo(dictionary, skipSublayersAndEffects);
  return s;
}

void QVLayerState::updateWithInfo(const qv::Value& d, bool skipSublayersAndEffects) {
  if (!d.isDictionary()) {
    if (!d.isNull()) QVLogWarning("Layer state: the record is no dictionary");
    return;
  }
  // A record without identifier keeps its own fresh one: two such records are not the same state.
  if (auto identifier = readStateString(d, kIdentifier); isSet(identifier)) setIdentifier(*identifier);
  // Read unconditionally, so a key that is absent clears a value set earlier.
  name_ = readStateString(d, kName);
  layerIdentifier_ = readStateString(d, kLayerIdentifier);

  if (!skipSublayersAndEffects) {
    if (const qv::Array* entries = readArray(d, kSubLayersStates))
      for (size_t i = 0; i < entries->size() && i < subLayersStates_.size(); ++i) {
        const qv::Value& entry = (*entries)[i];
        if (!entry.isDictionary()) continue;
        const auto& subState = subLayersStates_[i];
        if (subState->layerIdentifier_ == readStateString(entry, kLayerIdentifier)) subState->updateWithInfo(entry, false);
      }
    // Effects are read only from an array entry, and only into effects the record already has.
    if (const qv::Array* entries = readArray(d, kEffectsArray)) readEffects(*entries);
  }

  // Amounts mix a layer with what lies below: outside 0..1 the picture turns black or inverted.
  setAmount(float(std::clamp(readNumber(d, kAmount).value_or(1.0), 0.0, 1.0)));
  // Passed through float so that reading matches the precision that serializing writes.
  effectsAmount_ = double(float(std::clamp(readNumber(d, kEffectsAmount).value_or(1.0), 0.0, 1.0)));
  enabled_ = readStateBool(d, kEnabled).value_or(true);
  // Unlike enabled, which defaults to true, an absent maskEnabled keeps the record's current
  // value.
  maskEnabled_ = readStateBool(d, kMaskEnabled).value_or(maskEnabled_);
  // A negative or non-integer mode leaves the current mode unchanged.
  if (const qv::Value* mode = d.find(kTextureScaleMode); mode && mode->isInteger() && mode->asInt() >= 0)
    textureScaleMode_ = uint64_t(mode->asInt());

  texturePath_ = readStateString(d, kTexturePath);
  const bool hasTexturePath = isSet(texturePath_);
  const std::string textureFile = hasTexturePath ? lastComponentWinAware(*texturePath_) : std::string();
  // A stored transform takes precedence; adjustTransform_ is decided only when none is stored and
  // a texture path is present.
  if (const qv::Value* transform = d.find(kTransform); transform && transform->isDictionary()) {
    transform_ = NSAffineTransformAddition::affineTransformFromDictionary(*transform);
  } else if (hasTexturePath) {
    // A texture loaded from its path is fitted to the canvas, except a history copy named in a
    // Windows-style path (it was written fitted already).
    adjustTransform_ = !(qv::isWinPath(*texturePath_) && hasCompressedTextureExtension(textureFile));
  }

  // An unsafe name reads as none.
  historyTextureName_ = readFileName(d, kHistoryTextureName);
  // A texture path naming a history copy is itself the history texture.
  if (hasTexturePath && !isSet(historyTextureName_) && hasCompressedTextureExtension(textureFile) &&
      qvhistory::isSafeFileName(textureFile))
    historyTextureName_ = textureFile;

  // Malformed text gives a zero size; an absent key leaves the current size unchanged.
  if (auto size = readStateString(d, kPreferredCanvasSize)) preferredCanvasSize_ = sizeFromString(*size);
  historyMaskName_ = readFileName(d, kHistoryMaskName);
  // A stored stack replaces the current one, and an absent stack clears it.
  if (const qv::Array* stack = readArray(d, kHistoryBrushStack))
    historyBrushStack_ = *stack;
  else
    historyBrushStack_.reset();
  blendModeIdentifier_ = readStateString(d, kBlendModeIdentifier);
  blendModeModified_ = readStateBool(d, kBlendModeModified).value_or(false);
  presetUUID_ = readStateString(d, kPresetUUID);
  hidden_ = readStateBool(d, kHidden).value_or(false);
}

void QVLayerState::readEffects(const qv::Array& entries) {
  // Entries and effects are paired by index, and an entry is used only when its identifier matches
  // its effect's; extra entries or effects are left alone.
  for (size_t i = 0; i < entries.size() && i < effects_.size(); ++i) {
    const qv::Value& entry = entries[i];
    const auto& effect = effects_[i];
    if (!entry.isDictionary() || !effect || readStateString(entry, kIdentifier) != effect->identifier()) continue;
    const qv::Value* parameters = entry.find(kParameters);
    if (!parameters || !parameters->isDictionary()) continue;
    for (const auto& [identifier, values] : *parameters->dictionary()) {
      if (!values.isDictionary()) continue;
      // An identifier is applied to every parameter of the effect that carries it.
      for (const auto& parameter : effect->parameters()) {
        if (!parameter || parameter->identifier() != identifier) continue;
        // The value is narrowed to float, matching what effectEntry writes.
        if (auto value = readNumber(values, kValue)) parameter->setValue(double(float(*value)));
        const qv::Value* typeValue = values.find(kOptionalDataType);
        // A type that is missing, not an integer, or negative reads as 0.
        uint64_t type =
            typeValue && typeValue->isInteger() && typeValue->asInt() >= 0 ? uint64_t(typeValue->asInt()) : 0;
        QVOptionalData data;
        if (const qv::Value* stored = values.find(kOptionalData); stored && !stored->isNull()) {
          if (optionalDataFitsType(*stored, int64_t(type))) {
            data = QVMakeOptionalData(*stored);
          } else {
            QVLogWarning("Layer state: optional data of %s does not fit its type %llu, ignored", identifier.c_str(),
                         (unsigned long long)type);
            // Misfitting data is dropped and its type reset to 0, so the parameter is left with no
            // data.
            type = 0;
          }
        }
        // The setter is called only when there is data to set, data to clear, or a type to change;
        // a parameter already without data and of the same type is not touched.
        if (data || parameter->optionalData() || parameter->optionalDataType() != type)
          parameter->setOptionalData(data, type);
      }
    }
  }
}

// ---- Writing ----

qv::Value QVLayerState::effectEntry(const std::shared_ptr<QVIPEffect>& effect) const {
  qv::Dictionary entry;
  // Starts from the effect's own info dictionary, so keys this code does not manage are kept in
  // the output.
  if (const qv::Dictionary* info = effect->effectInfo().dictionary()) entry = *info;
  if (!entry.count(kIdentifier) || !entry[kIdentifier].isString()) entry[kIdentifier] = effect->identifier();
  entry[kSelectedPresetId] = effect->selectedPresetId();
  qv::Dictionary parameters;
  // Parameter entries already in the info are updated rather than rebuilt, keeping their other
  // keys.
  if (const qv::Dictionary* described = entry[kParameters].dictionary()) parameters = *described;
  for (const auto& parameter : effect->parameters()) {
    if (!parameter) continue;
    qv::Dictionary values;
    if (const qv::Dictionary* existing = parameters[parameter->identifier()].dictionary()) values = *existing;
    if (auto data = parameter->optionalData())
      values[kOptionalData] = *data;
    else
      values.erase(kOptionalData);
    // The type passes through int32_t before it is stored as a 64-bit integer.
    values[kOptionalDataType] = int64_t(int32_t(parameter->optionalDataType()));
    values[kValue] = double(float(parameter->value()));
    parameters[parameter->identifier()] = std::move(values);
  }
  entry[kParameters] = std::move(parameters);
  return entry;
}

// With withoutIdentifiers set, the identifier and preset UUID are left out, in this record and in
// every sublayer record; stateHash relies on this to compare content alone.
qv::Value QVLayerState::serializeWithoutIdentifiers(bool withoutIdentifiers) const {
  qv::Dictionary d;
  if (name_) d[kName] = *name_;
  if (layerIdentifier_) d[kLayerIdentifier] = *layerIdentifier_;
  if (!effects_.empty()) {
    qv::Array entries;
    for (const auto& effect : effects_)
      if (effect) entries.push_back(effectEntry(effect));
    d[kEffectsArray] = std::move(entries);
  }
  if (!subLayersStates_.empty()) {
    qv::Array entries;
    for (const auto& subState : subLayersStates_)
      if (subState) entries.push_back(subState->serializeWithoutIdentifiers(withoutIdentifiers));
    d[kSubLayersStates] = std::move(entries);
  }
  d[kAmount] = double(amount());
  d[kEffectsAmount] = double(float(effectsAmount_));
  if (!withoutIdentifiers && !identifier().empty()) d[kIdentifier] = identifier();
  // Booleans and the texture scale mode are always written; optional values are written only when
  // present.
  d[kEnabled] = enabled_;
  d[kMaskEnabled] = maskEnabled_;
  d[kTextureScaleMode] = textureScaleMode_;
  if (transform_) d[kTransform] = NSAffineTransformAddition::dictionary(*transform_);
  // A zero canvas size is not written, and it reads back as zero anyway.
  if (!(preferredCanvasSize_ == CGSizeZero)) d[kPreferredCanvasSize] = stringFromSize(preferredCanvasSize_);
  if (blendModeIdentifier_) d[kBlendModeIdentifier] = *blendModeIdentifier_;
  d[kBlendModeModified] = blendModeModified_;
  if (texturePath_) d[kTexturePath] = *texturePath_;
  if (historyTextureName_) d[kHistoryTextureName] = *historyTextureName_;
  if (historyMaskName_) d[kHistoryMaskName] = *historyMaskName_;
  if (historyBrushStack_) d[kHistoryBrushStack] = *historyBrushStack_;
  if (!withoutIdentifiers && presetUUID_) d[kPresetUUID] = *presetUUID_;
  d[kHidden] = hidden_;
  return d;
}

// Two records with the same content produce the same hash, whatever identifiers and preset UUIDs
// they carry.
std::string QVLayerState::stateHash() const { return qv::md5(serializeWithoutIdentifiers(true).description()); }

// ---- Applying ----

void QVLayerState::updateLayer(const LayerPtr& layer) {
  if (!layer) return;
  // The texture is applied before the transform so that setTextureFromURL can use adjustTransform_
  // before it is cleared.
  updateTextureOfLayer(layer);

  // A RAW picture always keeps its develop layer first: a record saved without one gets the
  // neutral, hidden develop layer in front.
  if (auto develop = layer->developLayer(); develop && layer->isRaw() &&
                                            (subLayersStates_.empty() || !subLayersStates_.front() ||
                                             subLayersStates_.front()->layerIdentifier_ != kQVDevelopLayerIdentifier)) {
    // The develop layer's record is inserted into this record's own list, so it remains there for
    // later applies and serialization.
    develop->resetAll();
    develop->setHidden(true);
    if (auto developState = heldState(develop)) subLayersStates_.insert(subLayersStates_.begin(), developState);
  }

  // Records are paired with sublayers by index; missing sublayers are created and appended, and a
  // null record leaves its sublayer as it is.
  for (size_t i = 0; i < subLayersStates_.size(); ++i) {
    if (!subLayersStates_[i]) continue;
    LayerPtr sub;
    if (i < layer->subLayers().size()) {
      sub = layer->subLayers()[i];
    } else {
      sub = QVIPLayerFactory::layer();
      layer->addLayer(sub);
    }
    sub->setState(subLayersStates_[i]);
  }
  // The last sublayer is held here while it is removed: the layer drops its own reference first.
  while (layer->subLayers().size() > subLayersStates_.size()) {
    const LayerPtr last = layer->subLayers().back();
    if (last->isDevelopLayer()) break;
    layer->removeLayer(last);
  }

  // A local copy is scaled, so transform_ keeps its recorded values and every apply scales from
  // the recorded canvas size.
  std::optional<CGAffineTransform> transform = transform_;
  updateTransform(transform, preferredCanvasSize_, layer->canvasSize(), initialLayer_);
  layer->setAffineTransform(transform);
  layer->setTextureScaleMode(textureScaleMode_, adjustTransform_);

  layer->setAmount(amount());
  layer->setEffectsAmount(effectsAmount_);
  layer->setEnabled(enabled_);
  layer->setName(name_.value_or(""));
  layer->setIdentifier(layerIdentifier_.value_or(""));
  layer->setMaskEnabled(maskEnabled_);
  // When the record names no blend mode, the layer keeps its own.
  if (blendModeIdentifier_) layer->setBlendMode(QVBlendMode::blendModeWithIdentifier(*blendModeIdentifier_));
  layer->setBlendModeModified(blendModeModified_);
  layer->setPresetUUID(presetUUID_);
  layer->setHidden(hidden_);

  applyEffects(layer);

  // A layer that has no mask and a record that names none: nothing to hand over (and no mask
  // object made for it).
  if (layer->hasMask() || historyMaskName_ || (historyBrushStack_ && !historyBrushStack_->empty()))
    if (auto mask = layer->mask()) {
      mask->setHistoryMaskName(historyMaskName_);
      mask->setBrushStack(historyBrushStack_);
    }
}

void QVLayerState::applyEffects(const LayerPtr& layer) {
  // Surplus effects are removed first so that the indices below line up with the record.
  while (layer->effects().size() > effects_.size()) {
    const auto last = layer->effects().back();
    layer->removeEffect(last);
  }
  for (size_t i = 0; i < effects_.size(); ++i) {
    const auto& effect = effects_[i];
    if (!effect) continue;
    if (i >= layer->effects().size()) {
      layer->addEffect(effect);
      continue;
    }
    auto current = layer->effects()[i];
    // Equal hashes need no work. With the same identifier the parameters are copied into the
    // existing object; otherwise the record's own effect object is inserted at position i, shared
    // with the record.
    if (current->hash() == effect->hash()) continue;
    if (current->identifier() == effect->identifier()) {
      current->copyParamsFromEffect(*effect);
    } else {
      layer->removeEffect(current);
      layer->addEffect(effect, i);
    }
  }
}

void QVLayerState::updateTextureOfLayer(const LayerPtr& layer) {
  if (!layer) return;
  auto processor = layer->currentProcessor();
  // The processor's initial layer keeps its history texture name as it is.
  const bool isInitial = processor && processor->initialLayer() == layer;
  if (!isInitial) {
    // The layer already shows this record's texture file (or the history's copy of it): keep it.
    bool keepsTexture = false;
    // Applies only to a record that has a path but no history name: the layer keeps its texture
    // when its URL equals that path or the history's cached copy of it.
    if (auto url = layer->textureURL(); url && isSet(texturePath_) && !isSet(historyTextureName_)) {
      keepsTexture = *url == *texturePath_;
      if (!keepsTexture)
        if (auto history = layer->historyManager()) {
          auto cached = history->cachedPathForTextureWithPath(*texturePath_);
          keepsTexture = cached && *cached == *url;
        }
    }
    if (!keepsTexture) layer->setHistoryTextureName(historyTextureName_);
  }
  // A texture is loaded only when the layer has none; adjustTransform_ is consumed by that load
  // and cleared.
  if (isSet(texturePath_) && !layer->textureURL()) {
    layer->setTextureFromURL(*texturePath_, adjustTransform_, true, nullptr);
    adjustTransform_ = false;
  }
}

void QVLayerState::updateTransform(std::optional<CGAffineTransform>& transform, CGSize preferredSize, CGSize size,
                                   bool forInitialLayer) {
  // With no transform there is nothing to scale, and the layer's transform is then cleared by the
  // caller.
  if (!transform) return;
  // A ratio that overflows (a recorded side next to zero) would fill the transform with
  // infinities: such a record is applied as it is.
  if (!std::isfinite(size.width / preferredSize.width) || !std::isfinite(size.height / preferredSize.height)) return;
  NSAffineTransformAddition::updateTransform(&*transform, preferredSize, size, forInitialLayer);
}

// ---- Canvas size text ----

std::string QVLayerState::stringFromSize(CGSize size) {
  auto number = [](double v) {
    char buffer[64];
    // to_chars without a format gives the shortest text that reads back to the same double, so
    // 1024.5 and 768 give "{1024.5, 768}".
    auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
    return std::string(buffer, result.ptr);
  };
  return "{" + number(size.width) + ", " + number(size.height) + "}";
}

// "{1024.5, 768}" gives 1024.5 by 768; with only one number found, the second side stays 0.
CGSize QVLayerState::sizeFromString(const std::string& text) {
  // Like the platform's reader: the first two numbers found, whatever surrounds them.
  double values[2] = {0, 0};
  std::string_view rest = text;
  for (int found = 0; found < 2 && !rest.empty();) {
    size_t used = 0;
    if (auto v = qv::leadingNumber(rest, &used)) {
      values[found++] = *v;
    } else if (used > 0) {
      values[found++] = HUGE_VAL;  // beyond a double: refused below
    }
    // Advancing at least one character guarantees the loop ends, even on text that contains no
    // numbers.
    rest.remove_prefix(std::max<size_t>(used, 1));
  }
  for (double v : values)
    if (!std::isfinite(v) || v < 0) return CGSizeZero;
  return CGSizeMake(values[0], values[1]);
}
