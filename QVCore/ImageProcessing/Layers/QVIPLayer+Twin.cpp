// Twin layers: a processor synced with another (`QVRovaProcessor::syncWithProcessor`) pairs each of its
// layers with the other's layer at the same place; a layer takes its twin's settings, then follows the
// twin's notifications (transform, switches, blend, amounts, sublayers added or removed).
#include <algorithm>

#include "QVCore/ImageProcessing/Layers/QVIPEffectsProvider.h"
#include "QVCore/ImageProcessing/Layers/QVIPLayer.h"
#include "QVPlatform/Log.h"

namespace {

// Collects the non-negative numbers of an array value and sorts them ascending. Non-numbers and
// negatives are dropped, duplicates are kept, and a value that is not an array gives an empty
// list. Callers rely on the ascending order, so inserting at each index in turn rebuilds the
// twin's layout.
std::vector<uint64_t> indexesOf(const qv::Value& value) {
  std::vector<uint64_t> out;
  if (const qv::Array* list = value.array())
    for (const qv::Value& v : *list)
      if (v.isNumber() && v.asInt() >= 0) out.push_back(uint64_t(v.asInt()));
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

// Pairs the two trees depth first. Sublayer and effect counts must match at every level, and each
// child pair is synced before this layer switches its own observation. A child that fails makes
// this return false, but the children before it stay synced. Calling it again with the current
// twin returns true and changes nothing.
bool QVIPLayer::syncWithLayer(const LayerPtr& twin) {
  if (!twin) return false;
  if (twin == syncLayer_.lock()) return true;
  if (twin->subLayers_.size() != subLayers_.size()) {
    QVLogError("Error: different count of sublayers.");
    return false;
  }
  for (size_t i = 0; i < subLayers_.size(); ++i)
    if (!subLayers_[i]->syncWithLayer(twin->subLayers_[i])) return false;
  if (twin->effects_.size() != effects_.size()) {
    QVLogError("Error: different count of effects.");
    return false;
  }
  for (size_t i = 0; i < effects_.size(); ++i)
    if (!effects_[i]->syncWithEffect(twin->effects_[i])) return false;
  // Stops observing the old twin before the new one is observed. Stopping clears every stored
  // token, so in the other order the new observers would be dropped too.
  if (auto previous = syncLayer_.lock()) stopObservingNotificationsFromLayer(previous);
  syncLayer_ = twin;
  observeNotificationsFromLayer(twin);
  // Settings are copied only after the observers are set up. Each setter does nothing when the
  // value is unchanged.
  setAffineTransform(twin->affineTransform());
  setEnabled(twin->isEnabled());
  setActive(twin->isActive());
  setBlendMode(twin->blendMode());
  setAmount(twin->amount());
  setEffectsAmount(twin->effectsAmount());
  setLensCorrectionSettings(twin->lensCorrectionSettings());
  return true;
}

void QVIPLayer::observeNotificationsFromLayer(const LayerPtr& twin) {
  if (!twin) return;
  // The observers hold both layers weakly, so an observer keeps neither layer alive. A handler
  // runs only while both layers still exist.
  std::weak_ptr<QVIPLayer> weak = weakSelf();
  std::weak_ptr<QVIPLayer> weakTwin = twin;
  auto observe = [&](const char* name, std::function<void(QVIPLayer&, QVIPLayer&, const qv::Notification&)> handler) {
    // A token stays in twinTokens_ until stopObservingNotificationsFromLayer clears the list.
    twinTokens_.push_back(qv::NotificationCenter::defaultCenter().addObserver(
        name, twin->notificationSender(), [weak, weakTwin, handler](const qv::Notification& n) {
          auto self = weak.lock();
          auto other = weakTwin.lock();
          if (self && other) handler(*self, *other, n);
        }));
  };
  observe(kQVLayerDidChangeTransformNotification, [](QVIPLayer& self, QVIPLayer& other, const qv::Notification&) {
    self.setAffineTransform(other.affineTransform());
  });
  observe(kQVImageLayerEnableStateDidChange, [](QVIPLayer& self, QVIPLayer& other, const qv::Notification&) {
    self.setEnabled(other.isEnabled());
    self.setActive(other.isActive());
  });
  // Sublayer changes are rebuilt from the indexes in the notification's userInfo. The other
  // handlers just copy a single setting.
  observe(kQVLayerDidChangeSublayersNotification,
          [](QVIPLayer& self, QVIPLayer&, const qv::Notification& n) { self.layerDidChangeSublayers(n); });
  observe(kQVImageLayerBlendModeDidChange,
          [](QVIPLayer& self, QVIPLayer& other, const qv::Notification&) { self.setBlendMode(other.blendMode()); });
  observe(kQVImageLayerAmountDidChange,
          [](QVIPLayer& self, QVIPLayer& other, const qv::Notification&) { self.setAmount(other.amount()); });
  observe(kQVImageLayerEffectsAmountDidChange, [](QVIPLayer& self, QVIPLayer& other, const qv::Notification&) {
    self.setEffectsAmount(other.effectsAmount());
  });
  observe(kQVLayerMaskDidChangeNotification, [](QVIPLayer& self, QVIPLayer&, const qv::Notification&) {
    // The engine mask is shared through the state files; the mask object re-reads it.
    if (self.mask_) self.mask_->updateMask();
  });
  observe(kQVLayerDidChangeLensCorrectionSettingsNotification,
          [](QVIPLayer& self, QVIPLayer& other, const qv::Notification&) {
            self.setLensCorrectionSettings(other.lensCorrectionSettings());
          });
}

// Ignores its argument and drops every twin observer this layer holds.
void QVIPLayer::stopObservingNotificationsFromLayer(const LayerPtr&) { twinTokens_.clear(); }

void QVIPLayer::layerDidChangeSublayers(const qv::Notification& notification) {
  const qv::Dictionary& info = notification.userInfo;
  auto value = [&](const char* key) -> qv::Value {
    auto found = info.find(key);
    return found == info.end() ? qv::Value() : found->second;
  };
  // A notification carrying the remove flag is a removal. Anything else is an addition, which also
  // needs a live twin. If following the change fails, the parent chain is told this layer is
  // invalid.
  if (value(kQVSublayersRemoveKey).asBool()) {
    if (!followTwinRemoval(indexesOf(value(kQVSublayersIndexes)))) {
      QVLogError("Error: Could not sync layers removing.");
      if (auto p = parent()) p->childInvalidated(self());
    }
    return;
  }
  auto twin = syncLayer();
  if (!twin) return;
  if (!followTwinAddition(twin, indexesOf(value(kQVAddedSublayersIndexes)))) {
    QVLogError("Error: Could not sync layers adding");
    if (auto p = parent()) p->childInvalidated(self());
  }
}

// Resolves every index against the list before anything is removed, so all indexes refer to the
// twin's old positions. For example, {1, 3} on five sublayers removes the second and the fourth.
// One out-of-range index aborts the call with nothing removed.
bool QVIPLayer::followTwinRemoval(const std::vector<uint64_t>& indexes) {
  LayerList removed;
  for (uint64_t index : indexes) {
    if (index >= subLayers_.size()) {
      QVLogError("Error: Invalid index.");
      return false;
    }
    removed.push_back(subLayers_[index]);
  }
  // Each removed layer also stops following its own twin.
  for (const auto& layer : removed) {
    removeLayer(layer);
    layer->stopObservingNotificationsFromLayer(layer->syncLayer());
    layer->setSyncLayer(nullptr);
  }
  return true;
}

// Every current sublayer must already have a twin. The indexes are positions in the twin's
// sublayer list, and each new layer is inserted at that same position. Processing them in
// ascending order keeps the earlier inserts in place, so twin additions at 0 and 2 land at 0 and 2
// here.
bool QVIPLayer::followTwinAddition(const LayerPtr& twin, const std::vector<uint64_t>& indexes) {
  std::vector<LayerPtr> twins;
  for (const auto& layer : subLayers_) {
    auto t = layer->syncLayer();
    if (!t) {
      QVLogError("Error: %s should be synced", layer->name().c_str());
      return false;
    }
    twins.push_back(t);
  }
  for (uint64_t index : indexes) {
    if (index >= twin->subLayers_.size()) {
      QVLogError("Error: Invalid index");
      return false;
    }
    LayerPtr added = twin->subLayers_[index];
    auto addedParent = std::dynamic_pointer_cast<QVIPLayer>(added->parent());
    if (!addedParent) {
      QVLogError("Error: Added layer should have parent layer.");
      return false;
    }
    // A twin sublayer that is already paired with one of ours would be followed twice.
    if (std::find(twins.begin(), twins.end(), added) != twins.end()) {
      QVLogError("Error: %s already has sublayer synced with %s", name_.c_str(), added->name().c_str());
      return false;
    }
    if (!addedParent->currentProcessor()) {
      QVLogError("Error: Unexpected parent");
      return false;
    }
    // The new layer is built from the added layer's identifier, with this layer as its parent.
    auto made = QVIPEffectsProvider::sharedEffectsProvider().makeAdjustmentLayerWithIdentifier(added->identifier(),
                                                                                               std::nullopt, self());
    if (!made) {
      QVLogError("Error: Could not create adjustment layer with identifier %s", added->identifier().c_str());
      return false;
    }
    insertLayer(made, index);
    if (!made->syncWithLayer(added)) return false;
    // Recording the new twin makes a repeated index fail the duplicate check above.
    twins.push_back(added);
  }
  return true;
}
