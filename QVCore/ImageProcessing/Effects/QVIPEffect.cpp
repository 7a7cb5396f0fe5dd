/*
 * Wraps an engine effect as a model object whose parameter list mirrors the engine's parameter
 * list position by position. One of the set-up methods must succeed before the other methods run,
 * because they read `cppEffect_`. A parameter change reaches `childDidChangeState`, which calls
 * `parameterUpdated` and then tells the parent and the main thread. `parameterUpdated` captures
 * the parameter's state and resolves image paths through the history manager. It then queues
 * `writeParameter` on the parent's processing queue, which writes into the engine entry at the
 * same index. The parent-chain methods pass queue, history and naming requests upward.
 */
#include "QVCore/ImageProcessing/Effects/QVIPEffect.h"

#include <algorithm>

#include "QVPlatform/Log.h"
#include "rova/effects/factory/EffectFactory.h"

namespace {

// Used in both directions of the identifier mapping: an unsupported id such as "ROVARawExposure"
// becomes "ROVAExposure".
const std::string kRawEffectPrefix = "ROVARaw";

std::string replacingEvery(std::string text, const std::string& from, const std::string& to) {
  // The search resumes just past the inserted text, so replacement text is never searched again.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Code-3 data: name, table, name, table, ... Entries that are not a text followed by a table of
// numbers are skipped, as is an odd last entry.
rova::NamedParameterTables namedTables(const qv::Value& data) {
  rova::NamedParameterTables tables;
  const qv::Array* list = data.array();
  if (!list) return tables;
  // A table entry whose value is not a number is dropped without a warning; only malformed
  // name/table pairs are logged.
  for (size_t i = 0; i + 1 < list->size(); i += 2) {
    const qv::Value& name = (*list)[i];
    const qv::Dictionary* table = (*list)[i + 1].dictionary();
    if (!name.isString() || !table) {
      QVLogWarning("Skipping malformed named table at entry %zu", i);
      continue;
    }
    rova::ParameterTable entries;
    for (const auto& [key, number] : *table)
      if (number.isNumber()) entries[key] = float(number.asDouble());
    tables.emplace_back(*name.string(), std::move(entries));
  }
  return tables;
}

// Writes value and optional data of the parameter at `index` into the engine effect.
void writeParameter(rova::Effect& effect, size_t index, float value, uint64_t type, const QVOptionalData& data,
                    const std::string& path) {
  // `list` is a local value, so edits reach the engine only through the `setParameters` call at
  // the end (a read-modify-write of the whole list).
  rova::ParameterList list = effect.getParameters();
  if (index >= list.size()) {
    // The engine list got shorter since the change was made (a new context): nothing to write to.
    QVLogWarning("Skipping parameter %zu of %s: the engine list holds %zu", index, effect.id().c_str(), list.size());
    return;
  }
  rova::Parameter& entry = list[index];
  entry.setValue(value);
  // Cleared first, so absent data or data of the wrong shape leaves the entry with empty numbers
  // rather than stale data. For example, type Text with non-string data ends with an empty vector.
  entry.setOptionalData(std::vector<float>{});
  if (data) {
    switch (type) {
      case QVParameterOptionalDataTypeNumbers: {
        std::vector<float> numbers;
        // Data that is not an array still writes an empty vector.
        if (const qv::Array* array = data->array())
          for (const qv::Value& v : *array) numbers.push_back(float(v.asDouble()));
        entry.setOptionalData(std::move(numbers));
        break;
      }
      case QVParameterOptionalDataTypeText:
        if (data->isString()) entry.setOptionalData(*data->string());
        break;
      case QVParameterOptionalDataTypeNamedTables:
        if (data->isArray()) entry.setOptionalData(namedTables(*data));
        break;
      // Image types ignore `data` and use the path resolved in `parameterUpdated`; an empty path
      // leaves the cleared data.
      case QVParameterOptionalDataTypeImagePath:
      case QVParameterOptionalDataTypeImageFile:
        if (!path.empty()) entry.setOptionalData(path);
        break;
      default:
        break;
    }
  }
  effect.setParameters(list);
}

}  // namespace

// ---- Creation ----

std::shared_ptr<QVIPEffect> QVIPEffect::initWithIdentifier(const std::string& identifier,
                                                           const rova::ImagePtr& originalImage) {
  return makeWithIdentifier<QVIPEffect>(identifier, originalImage);
}

std::shared_ptr<QVIPEffect> QVIPEffect::initWithCppEffect(const rova::EffectPtr& effect) {
  return makeWithCppEffect<QVIPEffect>(effect);
}

bool QVIPEffect::setUpWithIdentifier(const std::string& identifier, const rova::ImagePtr& originalImage) {
  auto& factory = rova::EffectFactory::instance();
  std::vector<std::string> supported = factory.supportedEffects();
  std::string id = identifier;
  // The mapped id is stored in `identifier_` even when the factory then fails to create the
  // effect.
  if (std::find(supported.begin(), supported.end(), id) == supported.end()) id = replacingEvery(id, kRawEffectPrefix, "ROVA");
  identifier_ = id;
  rova::EffectParametersContextPtr context;
  // With no image, the factory receives an empty context.
  if (originalImage) context = rova::EffectParametersContext::forImage(originalImage);
  cppEffect_ = factory.makeEffectWithID(id, context);
  // On failure `parameters_` is left as it was.
  if (!cppEffect_) return false;
  makeParameters();
  return true;
}

bool QVIPEffect::setUpWithCppEffect(const rova::EffectPtr& cppEffect) {
  if (!cppEffect) return false;
  identifier_ = cppEffect->id();
  cppEffect_ = cppEffect;
  makeParameters();
  return true;
}

// One model parameter per engine parameter, in engine order. This keeps index i of `parameters_`
// matched to entry i of the engine list, which `parameterUpdated` and `writeParameter` rely on.
void QVIPEffect::makeParameters() {
  std::weak_ptr<QVParentProtocol> self = weakAs<QVParentProtocol>();
  QVParameterList list;
  for (const rova::Parameter& engine : cppEffect_->getParameters()) {
    auto p = makeParameter();
    p->setDefaultValue(engine.defaultValue());
    p->setMinValue(engine.minValue());
    p->setMaxValue(engine.maxValue());
    p->setValue(engine.value());
    p->setIdentifier(engine.identifier());
    p->setName(engine.identifier());
    p->setParent(self);
    p->setHidden(engine.isHidden());
    list.push_back(p);
  }
  // An engine effect with no parameters keeps the previous list.
  if (!list.empty()) parameters_ = std::move(list);
}

// ---- Engine ----

void QVIPEffect::updateParameters() {
  // Loops over a copy of `parameters_`, so the loop is unaffected if the member list is replaced
  // while it runs.
  for (const auto& p : QVParameterList(parameters_)) parameterUpdated(p);
}

void QVIPEffect::parameterUpdated(const std::shared_ptr<QVEffectParameterProtocol>& p) {
  // The lookup uses pointer identity; a null pointer or a parameter not held by this effect is
  // ignored.
  auto it = std::find(parameters_.begin(), parameters_.end(), p);
  if (!p || it == parameters_.end()) return;
  size_t index = size_t(it - parameters_.begin());
  // Value, type and data are captured now, so the queued write uses the state at the time of the
  // change.
  float value = float(p->value());
  uint64_t type = p->optionalDataType();
  QVOptionalData data = p->optionalData();

  std::string path;
  // ImagePath data is the path string itself; ImageFile data is a dictionary holding the path
  // under `kQVParameterOptionalDataPathKey`.
  if (data && (type == QVParameterOptionalDataTypeImagePath || type == QVParameterOptionalDataTypeImageFile)) {
    path = type == QVParameterOptionalDataTypeImagePath ? data->asString()
                                                        : (*data)[kQVParameterOptionalDataPathKey].asString();
    // Without a parent history manager, the synced twin's manager is used.
    auto history = historyManager();
    if (!history)
      if (auto twin = syncEffect()) history = twin->historyManager();
    // The engine reads the history's own copy of the file; none when the copy failed.
    if (history && !path.empty()) path = history->updateCacheTextureWithPath(path).value_or(std::string());
  }

  // A weak reference lets the effect be destroyed before the job runs; the write is then skipped.
  std::weak_ptr<QVIPEffect> weakSelf = weakAs<QVIPEffect>();
  QVPerformOnProcessingQueue(parentProcessingQueue(), [weakSelf, index, value, type, data, path] {
    auto self = weakSelf.lock();
    if (!self || !self->cppEffect_) return;
    writeParameter(*self->cppEffect_, index, value, type, data, path);
  });
}

// Re-creates the engine parameters for a new image while carrying the current values over by
// index.
void QVIPEffect::updateParametersContextWithOriginalImage(const rova::ImagePtr& image) {
  std::weak_ptr<QVIPEffect> weakSelf = weakAs<QVIPEffect>();
  QVPerformOnProcessingQueue(parentProcessingQueue(), [weakSelf, image] {
    auto self = weakSelf.lock();
    if (!self || !self->cppEffect_) return;
    rova::ParameterList old = self->cppEffect_->getParameters();
    self->cppEffect_->setContext(rova::EffectParametersContext::forImage(image));
    rova::ParameterList fresh = self->cppEffect_->getParameters();
    // The new context stays set even here, and the fresh list keeps the engine's own values.
    if (old.size() != fresh.size()) {
      QVLogError("Error: %s", "updateParametersContextWithOriginalImage");
      return;
    }
    // Only values are carried over; optional data comes from the fresh engine list.
    for (size_t i = 0; i < fresh.size(); ++i) fresh[i].setValue(old[i].value());
    self->cppEffect_->setParameters(fresh);
  });
}

// ---- Parent chain ----

void QVIPEffect::childWillChangeState(const std::shared_ptr<QVModelObject>& child, const QVChangeInfo& info) {
  if (auto p = parent()) p->childWillChangeState(child, info);
}

void QVIPEffect::childDidChangeState(const std::shared_ptr<QVModelObject>& child, const QVChangeInfo& info) {
  // A child that is not a parameter casts to null; `parameterUpdated` then returns early, but the
  // change is still forwarded and posted.
  auto parameter = std::dynamic_pointer_cast<QVEffectParameterProtocol>(child);
  parameterUpdated(parameter);
  QVChangeInfo passed = info;
  // The parent receives this effect, not the parameter, as the changed child, with the effect id
  // added to the info.
  passed.set(kQVEffectIDUserInfoKey, identifier_);
  if (auto p = parent()) p->childDidChangeState(sharedSelf(), passed);
  std::map<std::string, std::shared_ptr<void>> objects;
  // The notification carries the parameter only when the cast succeeded.
  if (parameter) objects[kQVChangedParameterUserInfoKey] = parameter;
  postOnMainThread(kQVEffectParameterDidChange, {}, std::move(objects));
}

void QVIPEffect::childInvalidated(const std::shared_ptr<QVModelObject>&) {
  if (auto p = parent()) p->childInvalidated(sharedSelf());
}

std::shared_ptr<qv::OperationQueue> QVIPEffect::parentProcessingQueue() {
  auto p = parent();
  // With no parent the queue is null.
  return p ? p->parentProcessingQueue() : nullptr;
}

std::shared_ptr<QVHistoryManagerProtocol> QVIPEffect::historyManager() {
  auto p = parent();
  return p ? p->historyManager() : nullptr;
}

std::optional<std::string> QVIPEffect::fullName() {
  auto p = parent();
  std::optional<std::string> parentName = p ? p->fullName() : std::nullopt;
  // The parent's full name wins; `name_` is used only when there is no parent or the parent has no
  // name.
  return parentName ? parentName : std::optional<std::string>(name_);
}

// ---- Resets, copies, presets, twins ----

void QVIPEffect::resetParams() {
  // Each reset goes through the parameter's own change path, so the engine updates per parameter
  // before the effect-level notification below.
  for (const auto& p : QVParameterList(parameters_)) p->reset();
  postOnMainThread(kQVEffectResetParams);
}

void QVIPEffect::resetParamsWithIdentifiers(const std::vector<std::string>& identifiers) {
  // Parameters are matched by identifier; unknown identifiers are ignored.
  for (const auto& p : QVParameterList(parameters_))
    if (std::find(identifiers.begin(), identifiers.end(), p->identifier()) != identifiers.end()) p->reset();
}

// Every copy here is position-based: group lists, ungrouped parameters and the full list are each
// paired by index. Each list is skipped entirely when its count differs from the source.
void QVIPEffect::copyParamsFromEffect(const QVImageEffectProtocol& s, bool overrideNonDefault) {
  auto copyGroups = [overrideNonDefault](const QVParametersGroupList& mine, const QVParametersGroupList& theirs) {
    if (mine.size() != theirs.size()) return;
    for (size_t i = 0; i < mine.size(); ++i) mine[i]->copyParamsFromTabGroup(*theirs[i], overrideNonDefault);
  };
  copyGroups(tabGroups_, s.tabGroups());
  copyGroups(popupMenuGroups_, s.popupMenuGroups());
  const QVParameterList& ungrouped = s.ungrouppedParameters();
  if (ungrouppedParameters_.size() == ungrouped.size())
    for (size_t i = 0; i < ungrouped.size(); ++i)
      ungrouppedParameters_[i]->copyValuesFromParameter(*ungrouped[i], overrideNonDefault);
  const QVParameterList& all = s.parameters();
  if (parameters_.size() != all.size()) return;
  for (size_t i = 0; i < all.size(); ++i) {
    // A source parameter marked fill-from-preset does not overwrite one of ours marked
    // do-not-reset.
    if (all[i]->fillFromPreset() && parameters_[i]->doNotReset()) continue;
    parameters_[i]->copyValuesFromParameter(*all[i], overrideNonDefault);
  }
}

void QVIPEffect::activatePreset(const std::shared_ptr<QVEffectPreset>& preset) {
  // The preset must be one of this effect's own presets, compared by pointer.
  if (!preset || std::find(presets_.begin(), presets_.end(), preset) == presets_.end()) return;
  if (auto history = historyManager())
    history->registerHistoryWithActionName("Preset " + fullName().value_or(std::string()) + ": Activated");
  // Each preset parameter checked before the match resets the value to default, then the match
  // sets the preset value. The net result: matched parameters take the preset value and unmatched
  // ones take their default. A preset with no parameters changes nothing.
  for (const auto& p : QVParameterList(parameters_)) {
    for (const auto& presetParameter : preset->parameters()) {
      p->setValue(p->defaultValue());
      if (presetParameter->identifier() == p->identifier()) {
        p->setValue(presetParameter->value());
        break;
      }
    }
  }
}

bool QVIPEffect::syncWithEffect(const std::shared_ptr<QVImageEffectProtocol>& e) {
  if (!e) {
    syncEffect_.reset();
    return false;
  }
  // Re-syncing with the current twin returns true without checking again.
  if (e == syncEffect_.lock()) return true;
  // Stored before the checks, and cleared on every failing path.
  syncEffect_ = e;
  if (e->identifier() != identifier_) {
    QVLogError("Error: different identifiers.");
    syncEffect_.reset();
    return false;
  }
  const QVParameterList& theirs = e->parameters();
  if (theirs.size() != parameters_.size()) {
    QVLogError("Error: different parameters count.");
    syncEffect_.reset();
    return false;
  }
  for (size_t i = 0; i < theirs.size(); ++i) {
    // Parameters are paired by index. If one fails, those earlier in the list stay linked to their
    // twins.
    if (!parameters_[i]->syncWithParameter(theirs[i])) {
      syncEffect_.reset();
      return false;
    }
  }
  return true;
}

std::string QVIPEffect::idForPreset() {
  // Computed once and cached. Only an id starting with the prefix is mapped, but then every
  // occurrence is replaced: "ROVARawX" gives "ROVAX", while "XROVARaw" is kept.
  if (!idForPreset_)
    idForPreset_ = identifier_.rfind(kRawEffectPrefix, 0) == 0 ? replacingEvery(identifier_, kRawEffectPrefix, "ROVA") : identifier_;
  return *idForPreset_;
}

// Position matters: parameter hashes h1 and h2 give (h1*10) ^ (h2*100). The multiplier wraps
// modulo 2^64 on long lists.
uint64_t QVIPEffect::hash() const {
  uint64_t hash = 0, multiplier = 1;
  for (const auto& p : parameters_) {
    multiplier *= 10;
    hash ^= p->hash() * multiplier;
  }
  return hash;
}

// Any optional data counts as a change, even when the value equals its default. A NaN value never
// equals its default, so it also counts.
bool QVIPEffect::hasChanges() const {
  return std::any_of(parameters_.begin(), parameters_.end(),
                     [](const auto& p) { return !(p->value() == p->defaultValue()) || p->optionalData() != nullptr; });
}

// ---- Key paths ----

namespace {

// An unknown key yields a null Value.
qv::Value parameterKey(const QVEffectParameterProtocol& p, const std::string& key) {
  if (key == "value") return p.value();
  if (key == "defaultValue") return p.defaultValue();
  if (key == "minValue") return p.minValue();
  if (key == "maxValue") return p.maxValue();
  if (key == "visibleValue") return p.visibleValue();
  if (key == "identifier") return p.identifier();
  if (key == "name") return p.name();
  if (key == "hidden") return p.hidden();
  if (key == "optionalDataType") return p.optionalDataType();
  if (key == "optionalData") return p.optionalData() ? *p.optionalData() : qv::Value();
  return {};
}

}  // namespace

// A path such as "exposure.value" reads from the first parameter whose identifier is "exposure". A
// non-QVIPParameter, an unknown key or a null result falls through to the effect's own keys, which
// a dotted path never matches, so the result is null.
qv::Value QVIPEffect::valueForKeyPath(const std::string& keyPath) {
  size_t dot = keyPath.find('.');
  if (dot != std::string::npos) {
    std::string id = keyPath.substr(0, dot), rest = keyPath.substr(dot + 1);
    for (const auto& p : parameters_) {
      if (p->identifier() != id) continue;
      if (std::dynamic_pointer_cast<QVIPParameter>(p)) {
        qv::Value v = parameterKey(*p, rest);
        if (!v.isNull()) return v;
      }
      break;
    }
  }
  if (keyPath == "identifier") return identifier_;
  if (keyPath == "name") return name_;
  if (keyPath == "selectedPresetId") return selectedPresetId_;
  if (keyPath == "separatable") return separatable_;
  if (keyPath == "idForPreset") return idForPreset();
  if (keyPath == "hasChanges") return hasChanges();
  if (keyPath == "effectInfo") return effectInfo_;
  return {};
}
