/*
 * Implements a model parameter whose value and optional-data setters record a history step, post
 * notifications and report the change to the parent effect, which passes it on to the engine. The
 * remaining methods format values for history text, copy settings from another parameter and hash
 * the state. A parameter can also mirror a twin: it observes the twin's notifications and
 * re-applies the twin's value and data. Reset restores the default and clears the data unless the
 * parameter is marked do-not-reset.
 */
#include "QVCore/ImageProcessing/Effects/QVIPParameter.h"

#include <cmath>
#include <functional>
#include <limits>

#include "QVBase/NumberText.h"
#include "QVPlatform/Localization.h"
#include "QVPlatform/Log.h"

namespace {

// Truncation towards zero that stays defined for NaN (0) and for values beyond the range.
template <class Int>
Int truncated(double x) {
  // Examples: 2.9 gives 2, -2.9 gives -2, and 1e20 gives the type's maximum.
  if (std::isnan(x)) return 0;
  if (x >= double(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  if (x <= double(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  return Int(x);
}

}  // namespace

std::optional<std::string> QVIPParameter::fullName() const {
  auto p = parent();
  return p ? p->fullName() : std::nullopt;
}

std::shared_ptr<QVHistoryManagerProtocol> QVIPParameter::historyManager() const {
  auto p = parent();
  return p ? p->historyManager() : nullptr;
}

// A prefix "Tone" gives "Tone: "; no prefix gives an empty string.
std::string QVIPParameter::historyPrefixText() const { return historyPrefix_ ? *historyPrefix_ + ": " : std::string(); }

QVChangeInfo QVIPParameter::baseChangeInfo() const {
  QVChangeInfo info;
  info.set(kQVChangeTypeStateInfoKey, kQVParameterStateInfoType);
  // The identifier and the low-res flag are added only when present.
  if (!identifier_.empty()) info.set(kQVParameterIDKey, identifier_);
  if (skipUpdateLowResOnChange_) info.set(kQVParameterSkipUpdateLowResKey, *skipUpdateLowResOnChange_);
  return info;
}

std::string QVIPParameter::additionalInfoForValue(double x) const {
  if (!discreteValues_.empty()) {
    int64_t index = 0;
    // With one discrete step the index is always 0. Otherwise the value is scaled and rounded,
    // half away from zero: multiplier 10 and x 25 give step 2.5, then index 3. A non-finite or
    // huge step, for example from a zero multiplier, becomes -1.
    if (discreteValues_.size() != 1) {
      float step = float(x / discreteValuesMultiplier_);
      index = std::isfinite(step) && std::fabs(step) < 1e9f ? int64_t(std::lround(step)) : -1;
    }
    // A value beyond the discrete steps names no step: show the number instead.
    if (index >= 0 && index < int64_t(discreteValues_.size()))
      return qv::QVSLocalization::localizedStringForKey(discreteValues_[size_t(index)]);
    QVLogWarning("Discrete step %lld of %s is outside its %zu steps", (long long)index, identifier_.c_str(),
                 discreteValues_.size());
  }
  // Without a number multiplier the value is truncated: 2.7 gives "+2", -3.2 gives "-3", and 0.4
  // gives "+0". The multiplier is narrowed to float before scaling.
  std::string text =
      numberMultiplier_ ? qv::fixedText(double(float(*numberMultiplier_)) * x, 2) : std::to_string(truncated<int>(x));
  return (x > 0 ? "+" : "") + text;
}

void QVIPParameter::setValue(double v) {
  if (v == value_) return;  // NaN on either side never compares equal: always a change
  // History is registered before `value_` changes, using the new value's text.
  if (auto history = historyManager()) {
    std::string action = (fullName() ? *fullName() : std::string()) + ": " + historyPrefixText() +
                         (historyName_ ? *historyName_ : name_) + (historySuffix_ ? *historySuffix_ : std::string());
    std::string info = qv::QVSLocalization::localizedStringForKey(additionalInfoForValue(v));
    history->registerHistoryWithActionNameAdditionalInfo(action, info);
  }
  // Order: store, post the notification, then report to the parent, which schedules the engine
  // write.
  value_ = v;
  postOnMainThread(kQVEffectParamDidChangeNotification);
  QVChangeInfo info = baseChangeInfo();
  if (doNotReset_) info.set(kQVParameterDoNotResetKey, true);
  if (auto p = parent()) p->childDidChangeState(sharedSelf(), info);
}

void QVIPParameter::setOptionalData(QVOptionalData data, uint64_t type) {
  if (type == optionalDataType_ && data == optionalData_) return;
  if (auto history = historyManager()) {
    std::string nameText, suffixText, info;
    // Image types record no name and put the file name in the info. Other types record the name
    // with a default " Changed" suffix and empty info.
    if (type == QVParameterOptionalDataTypeImagePath || type == QVParameterOptionalDataTypeImageFile) {
      if (data) {
        info = type == QVParameterOptionalDataTypeImagePath
                   ? qv::lastPathComponent(data->asString())
                   : (*data)[kQVParameterOptionalDataOrigFileNameKey].asString();
      }
    } else {
      nameText = historyName_ ? *historyName_ : name_;
      suffixText = historySuffix_ ? *historySuffix_ : std::string(" Changed");
    }
    std::string action =
        (fullName() ? *fullName() : std::string()) + ": " + historyPrefixText() + nameText + suffixText;
    history->registerHistoryWithActionNameAdditionalInfo(action, qv::QVSLocalization::localizedStringForKey(info));
  }
  optionalDataType_ = type;
  optionalData_ = std::move(data);
  // Unlike `setValue`, the parent is told before the notification is posted.
  QVChangeInfo info = baseChangeInfo();
  info.set(kQVParameterOptionalDataTypeKey, type);
  if (auto p = parent()) p->childDidChangeState(sharedSelf(), info);
  postOnMainThread(kQVEffectPramaDidChangeOptionalData);
}

void QVIPParameter::reset() {
  // A do-not-reset parameter posts nothing.
  if (doNotReset_) return;
  postOnMainThread(kQVEffectParamResetNotification);
  setValue(defaultValue_);
  setOptionalData(nullptr, QVParameterOptionalDataTypeNone);
}

void QVIPParameter::copyValuesFromParameter(const QVEffectParameterProtocol& s, bool overrideNonDefault) {
  identifier_ = s.identifier();
  name_ = s.name();
  historyName_ = s.historyName();
  historyPrefix_ = s.historyPrefix();
  historySuffix_ = s.historySuffix();
  numberFormat_ = s.numberFormat();
  numberMultiplier_ = s.numberMultiplier();
  // The test uses the current default, before `defaultValue_` is replaced below. With value 5,
  // default 0 and no override, the value stays 5 even though the default then changes. `setValue`
  // also runs before min, max and default are updated.
  if (overrideNonDefault || value_ == defaultValue_) setValue(s.value());
  minValue_ = s.minValue();
  maxValue_ = s.maxValue();
  defaultValue_ = s.defaultValue();
  // Data is copied when overriding, when none is set, or when the current type is None.
  if (overrideNonDefault || !optionalData_ || optionalDataType_ == QVParameterOptionalDataTypeNone) {
    QVOptionalData source = s.optionalData();
    setOptionalData(source ? QVMakeOptionalData(*source) : nullptr, s.optionalDataType());
  }
  discreteValues_ = s.discreteValues();
  viewControllerType_ = s.viewControllerType();
  skipUpdateLowResOnChange_ = s.skipUpdateLowResOnChange();
  defaultGradientColors_ = s.defaultGradientColors();
  rawGradientColors_ = s.rawGradientColors();
  rawDefColorIdx_ = s.rawDefColorIdx();
  fillNonDefaultValue_ = s.fillNonDefaultValue();
  visibleMin_ = s.visibleMin();
  visibleMax_ = s.visibleMax();
}

uint64_t QVIPParameter::hash() const {
  uint64_t dataHash = optionalData_ ? std::hash<std::string>{}(optionalData_->description()) : 0;
  // The value is scaled by 1000 and truncated, so 0.5 contributes 500 and values closer than 0.001
  // can hash alike.
  return dataHash ^ std::hash<std::string>{}(identifier_) ^ uint64_t(truncated<int64_t>(value_ * 1000));
}

bool QVIPParameter::syncWithParameter(const std::shared_ptr<QVEffectParameterProtocol>& p) {
  if (!p) return false;
  // Returns true for the current twin without re-observing.
  if (p == syncParameter_.lock()) return true;
  if (p->identifier() != identifier_) {
    QVLogError("Error: different identifiers.");
    return false;
  }
  // Old observers are dropped before the new link is made. `processSync` then copies the twin's
  // state at once, without waiting for a notification.
  stopObservingNotificationsFromParameter();
  syncParameter_ = p;
  observeNotificationsFromParameter(p);
  processSync();
  return true;
}

void QVIPParameter::observeNotificationsFromParameter(const std::shared_ptr<QVEffectParameterProtocol>& p) {
  // The handler holds a weak reference, so the observation does not keep this parameter alive.
  std::weak_ptr<QVIPParameter> weakSelf = weakAs<QVIPParameter>();
  auto handler = [weakSelf](const qv::Notification& n) {
    if (auto self = weakSelf.lock()) self->parameterDidChange(n);
  };
  auto& center = qv::NotificationCenter::defaultCenter();
  syncValueToken_ = center.addObserver(kQVEffectParamDidChangeNotification, p->notificationSender(), handler);
  syncDataToken_ = center.addObserver(kQVEffectPramaDidChangeOptionalData, p->notificationSender(), handler);
}

void QVIPParameter::stopObservingNotificationsFromParameter() {
  syncValueToken_.reset();
  syncDataToken_.reset();
}

void QVIPParameter::parameterDidChange(const qv::Notification&) { processSync(); }

// The setters return early on equal state, so a repeated notification with unchanged state records
// no new history step. If the twin has been released, nothing happens.
void QVIPParameter::processSync() {
  auto twin = syncParameter_.lock();
  if (!twin) return;
  setValue(twin->value());
  setOptionalData(twin->optionalData(), twin->optionalDataType());
}
