/*
 * Start-up, the shared facade, its manager accessors and settings forwarders, and the web-service
 * calls. `start` runs core start-up, the logger, the event tracker, a long-term clean, the engine
 * and a warm-up, in that order. The facade is first built inside `setupErrorTracker` through
 * `shared()`, whose `setUp` makes the managers. `setUp` also sizes the screen queue and the decode
 * allowance from memory and cores, and asks the installed maker for the batch preset store under
 * `gMakerMutex`. As delegate, the facade cleans and cancels work for deleted paths and posts
 * tracked events as JSON.
 */
#include "Ombrel/Classes/Business/QVApp.h"

#include <cstdio>
#include <thread>

#include "Ombrel/Classes/Business/Batch/QVBatchPresetManager.h"
#include "Ombrel/Classes/Business/Cache/QVCacheManager.h"
#include "Ombrel/Classes/Business/ExportManager/QVBasicExportManager.h"
#include "Ombrel/Classes/Business/NetworkManager/QVSolvaneURL.h"
#include "Ombrel/Classes/Business/Presets/QVEffectsPresetManager.h"
#include "Ombrel/Classes/Business/QVAppSettings.h"
#include "Ombrel/Classes/Business/QVImageSettingsManager.h"
#include "Ombrel/Classes/Business/QVProcessingManager.h"
#include "Ombrel/Classes/Helpers/QVAppVersion.h"
#include "Ombrel/Classes/Helpers/QVServiceUtils.h"
#include "Ombrel/Classes/Helpers/QVSolvaneHelpers.h"
#include "QVCore/Common/QVCoreStartup.h"
#include "QVCore/ImageProcessing/Processor/QVRovaProcessorConfigManager.h"
#include "QVCore/ImageProcessing/RovaBridge/QVRovaService.h"
#include "QVCore/Services/QVCoreInjectorService.h"
#include "QVPlatform/Additions.h"
#include "QVPlatform/Bundle.h"
#include "QVPlatform/Log.h"
#include "QVPlatform/NotificationCenter.h"
#include "QVPlatform/Places.h"
#include "QVPlatform/PropertyList.h"
#include "rova/codecs/DecodeAllowance.h"

namespace {
// Guards `gBatchPresetManagerMaker` between `setBatchPresetManagerMaker` and its read in `setUp`;
// `setUp` also calls the maker while holding it, so a replacement cannot swap it mid-call.
std::mutex gMakerMutex;
// The interim preset's file name (kQVInterimPresetFileName) is the store's.
QVApp::BatchPresetManagerMaker gBatchPresetManagerMaker = [](const std::string& defaultPresetsPath,
                                                              const std::string& customPresetsPath,
                                                              const std::string& interimPresetPath) {
  // The default maker passes the three places through unchanged, in the order default, custom,
  // interim.
  return QVBatchPresetManager::initWithDefaultPresetsPath(defaultPresetsPath, customPresetsPath, interimPresetPath);
};
}  // namespace

// ---- Start and the shared instance ----

void QVApp::start() {
  QVCoreStartup();
  setupLogger();
  // Makes the facade: the tracker's delegate is the shared instance.
  setupErrorTracker();
  // By now the facade and its managers exist, since `setupErrorTracker` called `shared()`.
  // `clean(true)` is `clean(true, true)`, so the source list is emptied too.
  clean(true);
  // The engine's bool result is not used here.
  startEngine();
  // The factory and the engine are ready before the first image.
  (void)QVCoreInjectorService::makeInstanceByProtocol(QVCoreProtocol::QVImageProcessorProtocol);
}

std::shared_ptr<QVApp> QVApp::shared() {
  // Never destroyed: work still queued on the worker pool when the process exits asks for the facade
  // after static destruction has begun; a destroyed instance would be read after it was freed.
  static const std::shared_ptr<QVApp>* const instance = new std::shared_ptr<QVApp>([] {
    auto made = std::make_shared<QVApp>();
    // `setUp` runs after `make_shared` because it calls `shared_from_this` and `weak_from_this`,
    // which need an owning `shared_ptr`. The lambda runs once, under the static local's
    // initialisation.
    made->setUp();
    char text[64];
    // The instance's address is formatted into a 64-byte buffer for the creation log; `snprintf`
    // truncates rather than overruns.
    std::snprintf(text, sizeof text, "<QVApp: %p>", static_cast<void*>(made.get()));
    QVLog(64, "Singleton created %s", text);
    return made;
  }());
  // Returns a copy, so each caller holds its own reference to the one instance.
  return *instance;
}

bool QVApp::startEngine() { return QVRovaService::rovaInitWithResourcePath(qv::Bundle::mainBundle().resourcePath()); }

std::string QVApp::appGroupIdentifier() { return QVAppGroupIdentifier(); }

std::string QVApp::appGroupContainerPath() { return qv::places::groupContainerDirectory(); }

std::string QVApp::batchPresetsDefaultPath() {
  return qv::appendingPathComponent(qv::Bundle::mainBundle().resourcePath(), "BatchPresets");
}

std::string QVApp::batchPresetsCustomPath() {
  return qv::appendingPathComponent(appGroupContainerPath(), "BatchPresets");
}

std::string QVApp::interimPresetPath() {
  return qv::appendingPathComponent(appGroupContainerPath(), kQVInterimPresetFileName);
}

void QVApp::setBatchPresetManagerMaker(BatchPresetManagerMaker maker) {
  std::lock_guard guard(gMakerMutex);
  gBatchPresetManagerMaker = std::move(maker);
}

void QVApp::setupLogger() {
  auto& logger = qv::QVLogger::shared();
  const std::string config = qv::Bundle::mainBundle().pathForResource("QVLoggerConfig", "plist");
  // An empty result means the resource is missing; the config path is then left unset.
  if (!config.empty()) logger.setConfigPath(config);
  logger.setOutputPath(
      qv::appendingPathComponent(qv::appendingPathComponent(appGroupContainerPath(), "Logs"), "Log.log"));
  logger.setEnabled(true);
}

void QVApp::setupErrorTracker() {
  auto tracker = QVAppEventTracker::shared();
  tracker->setupStorageBasePath(qv::appendingPathComponent(appGroupContainerPath(), "Logs"),
                                {{QVAppEventTypeError, "Errors.log"},
                                 {QVAppEventTypeInfo, "Info.log"},
                                 {QVAppEventTypeImageLoad, "ImageLoads.log"},
                                 {QVAppEventTypeImageExport, "ImageExports.log"}});
  // On the first call this `shared()` builds the facade, running `setUp` before the tracker gets
  // its delegate.
  tracker->setDelegate(std::static_pointer_cast<QVAppEventTrackerDelegate>(shared()));
  tracker->startTracking();
}

QVApp::QVApp() = default;
QVApp::~QVApp() = default;

void QVApp::setUp() {
  sourceManager_ = std::make_shared<QVSourceManager>();
  // This needs the owning `shared_ptr`, which is why the managers are made here and not in the
  // constructor.
  sourceManager_->setDelegate(std::static_pointer_cast<QVSourceManagerDelegate>(shared_from_this()));
  networkManager_ = std::make_shared<QVNetworkManager>();
  imageLoader_ = QVImageLoader::make();
  processingManager_ = QVProcessingManager::make();
  const double available = QVBasicExportManager::availableMemory();
  // One memory reading drives both numbers: how many photos the screen queue takes at once, and
  // the decode budget shared across that many photos.
  const int64_t photosAtOnce = QVProcessingManager::screenPhotosAtOnce(available, std::thread::hardware_concurrency());
  screenImagesManager_ = QVProcessingManager::makeForScreens(photosAtOnce);
  rova::codecs::DecodeAllowance::shared().setBytes(QVProcessingManager::wholeDecodeBytes(available, photosAtOnce));
  imageSettingsManager_ = std::make_shared<QVImageSettingsManager>();
  settings_ = std::make_unique<QVAppSettings>();
  // Defaults for the two correction switches: lens correction on, colour temperature off.
  settings_->saveDefaultLensCorrectionEnabledIfNeeded(true);
  settings_->saveDefaultColorTemperatureEnabledIfNeeded(false);
  effectsPresetManager_ = std::make_shared<QVEffectsPresetManager>("Presets", "AdditionalPresets");
  const std::string config =
      qv::Bundle::mainBundle().pathForResource(kQVRovaConfigResourceName, kQVRovaConfigResourceType);
  // The processor configuration is optional; without the resource, nothing is loaded.
  if (!config.empty()) QVRovaProcessorConfigManager::loadFromFile(config);
  {
    std::lock_guard guard(gMakerMutex);
    // An empty maker leaves `batchPresetManager_` null, so `batchPresetManager()` then returns
    // nullptr.
    if (gBatchPresetManagerMaker)
      batchPresetManager_ =
          gBatchPresetManagerMaker(batchPresetsDefaultPath(), batchPresetsCustomPath(), interimPresetPath());
  }
  // Events carry this run's identity; the location is asked when the event is made, as plug-in
  // mode may be set after the facade.
  std::weak_ptr<QVApp> weakSelf = weak_from_this();
  // The provider keeps only a weak reference. When the lock fails, events carry the system
  // default's location type and session.
  QVAppEventEnvironment::setEnvironmentProvider([weakSelf] {
    QVAppEventEnvironment environment = QVAppEventEnvironment::systemDefault();
    const std::string version = QVAppVersion().version();
    // An empty version string keeps the system default's `appVersion`.
    if (!version.empty()) environment.appVersion = version;
    if (auto self = weakSelf.lock()) {
      environment.locationType = self->settings_->appLocationType();
      environment.sessionID = self->settings_->sessionID();
    }
    return environment;
  });
}

// ---- The managers ----

std::shared_ptr<QVSourceManager> QVApp::sourceManager() { return shared()->sourceManager_; }
// Each accessor goes through `shared()`, so whichever is called first builds the facade.
std::shared_ptr<QVNetworkManager> QVApp::networkManager() { return shared()->networkManager_; }
std::shared_ptr<QVImageSettingsManager> QVApp::imageSettingsManager() { return shared()->imageSettingsManager_; }
std::shared_ptr<QVEffectsPresetManager> QVApp::effectsPresetManager() { return shared()->effectsPresetManager_; }
std::shared_ptr<QVBatchPresetManager> QVApp::batchPresetManager() { return shared()->batchPresetManager_; }
std::shared_ptr<QVImageLoader> QVApp::imageLoader() { return shared()->imageLoader_; }
std::shared_ptr<QVProcessingManager> QVApp::processingManager() { return shared()->processingManager_; }
std::shared_ptr<QVProcessingManager> QVApp::screenImagesManager() { return shared()->screenImagesManager_; }
std::shared_ptr<QVAppEventTracker> QVApp::eventTracker() { return QVAppEventTracker::shared(); }
// Dereferences `settings_`, which `setUp` always sets before `shared()` returns.
QVAppSettings& QVApp::settings() { return *shared()->settings_; }

// ---- Settings forwarders ----

bool QVApp::exporting() { return settings().exporting(); }
void QVApp::setExporting(bool exporting) { settings().setExporting(exporting); }
bool QVApp::exported() {
  const auto marks = imageSettingsManager();
  const auto sources = sourceManager();
  // With no manager, or no open photos, the answer is true. Example: for paths A, B, C with B
  // unmarked, the loop returns false at B.
  if (!marks || !sources) return true;
  for (const auto& path : sources->imagesPaths())
    if (!marks->isExportedAtImagePath(path)) return false;
  return true;
}
void QVApp::setPhotosExported(const std::vector<std::string>& paths, bool exported) {
  if (auto marks = imageSettingsManager()) marks->setExportedAtImagePaths(paths, exported);
}
void QVApp::setExported(bool exported) {
  if (auto sources = sourceManager()) setPhotosExported(sources->imagesPaths(), exported);
}
bool QVApp::autoLensCorrectionEnabled() { return settings().autoLensCorrectionEnabled(); }
// Either switch changes how every photo renders: exports made before are out of date.
void QVApp::setAutoLensCorrectionEnabled(bool enabled) {
  // Marks are dropped only on a real change; setting the same value keeps every photo's mark.
  if (enabled != autoLensCorrectionEnabled())
    if (auto marks = imageSettingsManager()) marks->forgetExports();
  settings().setAutoLensCorrectionEnabled(enabled);
}
bool QVApp::autoColorTemperatureEnabled() { return settings().autoColorTemperatureEnabled(); }
void QVApp::setAutoColorTemperatureEnabled(bool enabled) {
  if (enabled != autoColorTemperatureEnabled())
    if (auto marks = imageSettingsManager()) marks->forgetExports();
  settings().setAutoColorTemperatureEnabled(enabled);
}
bool QVApp::isPhotosExtension() { return QVAppSettings::isPhotosExtension(); }
bool QVApp::isPluginMode() { return settings().appLocationType() == 1; }
uint64_t QVApp::platform() { return settings().platform(); }
std::string QVApp::name() { return settings().name(); }
std::string QVApp::sessionID() { return settings().sessionID(); }
uint64_t QVApp::appLocationType() { return settings().appLocationType(); }
// Both queues count, because screen images and full-size exports run on separate managers.
bool QVApp::isProcessingImages() { return processingManager()->isRunning() || screenImagesManager()->isRunning(); }

std::set<std::string> QVApp::photosBeingProcessed() {
  std::set<std::string> paths = processingManager()->pathsInWork();
  // `merge` moves only paths not already in the set. A path in work on both managers appears once,
  // for example {a, b} merged with {b, c} gives {a, b, c}.
  paths.merge(screenImagesManager()->pathsInWork());
  return paths;
}

// ---- Source-list delegate ----

void QVApp::sourceManagerDidUpdateImagePaths(const std::vector<std::string>&, bool cleanCache, PathsCallback) {
  // Only a clean request acts here; the paths and the callback are ignored. The clean is
  // short-term, and with no path and no types every held image is forgotten.
  if (cleanCache) {
    QVCacheManager::clean(false);
    forgetHeldImages({}, {});
  }
}

void QVApp::sourceManagerDidChangeSelectionFromIndex(uint64_t, uint64_t) {}

void QVApp::sourceManagerDidDeleteImagePath(const std::string& path) {
  // The cache entries and held images of every type for the path go first. Both managers then
  // cancel, since either may hold a task for it.
  QVCacheManager::cleanAt(path, false);
  forgetHeldImages(path, {});
  processingManager_->cancelTaskAtPath(path);
  screenImagesManager_->cancelTaskAtPath(path);
  // The notification's object is a fresh `shared_ptr` holding a copy of the path.
  qv::NotificationCenter::defaultCenter().post(kQVAppDidDeleteSourceItemNotification,
                                               std::make_shared<std::string>(path));
}

// ---- Web service ----

qv::Dictionary QVApp::statisticsPayloadForEvents(const std::vector<std::shared_ptr<QVAppEvent>>& events) {
  qv::Array objects;
  for (const auto& event : events)
    if (event) objects.emplace_back(event->serializeDic());
  return {{"os", "mac"},
          {"pc_id", QVServiceUtils::hardwareUUID()},
          {"objects", std::move(objects)},
          {"marketplace", platform()}};
}

void QVApp::eventTrackerDidTrackEventsOnline(
    QVAppEventTracker&, const std::vector<std::shared_ptr<QVAppEvent>>& events,
    std::function<void(const std::optional<qv::Error>& error)> sendCompletion) {
  // Nothing to send: the completion is told success and no request is made.
  if (events.empty() || !events.front()) {
    if (sendCompletion) sendCompletion(std::nullopt);
    return;
  }
  // The first event's type picks the address for the whole batch.
  const std::string url = QVSolvaneURL::statsForEventType(events.front()->type);
  sendEventsPayload(statisticsPayloadForEvents(events), url, std::move(sendCompletion));
}

void QVApp::sendEventsPayload(const qv::Dictionary& payload, const std::string& url, ErrorCompletion completion) {
  qv::Error serializationError;
  auto json = qv::PropertyList::toJSON(qv::Value(payload), true, &serializationError);
  // When serialisation fails, the completion gets that error and no request is made.
  if (!json) {
    if (completion) completion(serializationError);
    return;
  }
  // The payload, URL and completion are copied into the callback, which runs after this call has
  // returned. The payload copy is only used for the log.
  const qv::Value payloadValue(payload);
  networkManager_->performRequestWithURL(
      url, QVRequestMethodPOST, qv::Bytes(json->begin(), json->end()),
      [url, payloadValue, completion](const std::optional<qv::Error>& answerError, const qv::Value& answer) {
        std::optional<qv::Error> error = answerError;
        // A missing or non-true "success" counts as failure, since `asBool` defaults to false.
        // Example: {"success": true} gives no error, while {} gives error 102 even when the
        // transport succeeded.
        if (!error && !answer["success"].asBool(false))
          error = qv::Error(kQVNetworkErrorDomain, 102, "Server returned an error");
        std::string text = "Events sent to: " + url + "\nSuccess response: " + (error ? "NO" : "YES");
        if (error) text += ", error: " + error->description;
        text += "\nPayload:\n " + payloadValue.description();
        // Every outcome is logged at level 2, with the address, the result and the full payload.
        QVLog(2, "%s", text.c_str());
        if (completion) completion(error);
      });
}

void QVApp::sendFeedback(const qv::Dictionary& form, QVNetworkCompletion completion) {
  networkManager()->sendMutlipartFormWithURL(
      QVSolvaneURL::feedback(), form, [completion](const std::optional<qv::Error>& error, const qv::Value& answer) {
        // An empty completion means the answer is dropped and nothing is dispatched.
        if (!completion) return;
        // Error and answer are copied into the block so they survive until the main thread runs
        // it.
        QVDispatchOnMainThread([completion, error, answer] { completion(error, answer); });
      });
}
