/*
 * Default window-controller services. Most methods forward to static `QVApp`, `QVUsageEvents` and
 * `QVImageUtils` calls, while `samplePaths` and `randomIndex` do their work here. `shared` creates
 * the default instance on first use and keeps it in a function-local static, and `setShared`
 * replaces it. Setting nullptr makes the next `shared` call build a new default.
 */
#include "Ombrel/Classes/Application/Controllers/QVWindowControllerServices.h"

#include <algorithm>
#include <filesystem>
#include <random>

#include "Ombrel/Classes/Application/Panels/QVUsageEvents.h"
#include "Ombrel/Classes/Application/PluginMode/QVPluginController.h"
#include "Ombrel/Classes/Application/SingleImage/QVSingleImageFacade.h"
#include "Ombrel/Classes/Business/ErrorTracker/QVAppEventTracker.h"
#include "Ombrel/Classes/Business/QVApp.h"
#include "QVCore/Utils/QVImageUtils.h"
#include "QVPlatform/Bundle.h"

namespace {
// Function-local static, so the slot exists before any caller uses it, whatever the order of
// static initialisation.
std::shared_ptr<QVWindowControllerServices>& installed() {
  static std::shared_ptr<QVWindowControllerServices> services;
  return services;
}
}  // namespace

void QVWindowControllerServices::processImagesAtPaths(const std::vector<std::string>& paths, int64_t imageType,
                                                      bool shown) {
  // `QVApp` takes a `qv::Array` of values, so each path is wrapped one by one.
  qv::Array array;
  for (const auto& path : paths) array.push_back(qv::Value(path));
  QVApp::processImagesAtPaths(array, imageType, shown);
}

bool QVWindowControllerServices::exported() { return QVApp::exported(); }
void QVWindowControllerServices::setPhotosExported(const std::vector<std::string>& paths, bool exported) {
  QVApp::setPhotosExported(paths, exported);
}
bool QVWindowControllerServices::isExporting() { return QVApp::exporting(); }
void QVWindowControllerServices::cancelProcessingAndClean(bool longTerm) { QVApp::cancelProcessingAndClean(longTerm); }

void QVWindowControllerServices::trackEventImageLoadWithPaths(const std::vector<std::string>& paths) {
  QVUsageEvents::trackEventImageLoadWithPaths(paths);
}

void QVWindowControllerServices::trackSampleImageOpened() {
  // Nothing is recorded when the application has no event tracker.
  if (auto tracker = QVApp::eventTracker()) tracker->trackEvent(1, 2);
}

bool QVWindowControllerServices::isPluginMode() { return QVApp::isPluginMode(); }

CGSize QVWindowControllerServices::imageSizeForPath(const std::string& path) {
  return QVImageUtils::imageSizeForPath(path);
}

std::vector<std::string> QVWindowControllerServices::samplePaths() {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  // With the error_code overload, a missing or unreadable Samples folder gives an empty list
  // instead of throwing.
  std::error_code error;
  const fs::path folder = fs::path(qv::Bundle::mainBundle().resourcePath()) / "Samples";
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    // The extension includes its dot and is compared case-sensitively.
    const std::string extension = entry.path().extension().string();
    // The folder's licence note is no photo.
    if (entry.is_regular_file() && extension != ".md" && extension != ".txt") paths.push_back(entry.path().string());
  }
  // Directory order is unspecified. Sorting keeps each index pointing at the same file, so
  // "b.jpg", "a.jpg" always becomes "a.jpg", "b.jpg".
  std::sort(paths.begin(), paths.end());
  return paths;
}

size_t QVWindowControllerServices::randomIndex(size_t count) {
  // Seeded once per process from `std::random_device`.
  static std::mt19937 generator{std::random_device{}()};
  // `count` must be above zero; with `count` 3 the result is 0, 1 or 2.
  return std::uniform_int_distribution<size_t>(0, count - 1)(generator);
}

std::shared_ptr<QVSingleImageFacade> QVWindowControllerServices::singleImageFacade() {
  return QVMakeSingleImageAppFacade();
}

std::unique_ptr<QVWindowPluginController> QVWindowControllerServices::makePluginController() {
  // One plug-in controller for the whole process, never destroyed: the installer window it keeps
  // must not outlive the application object.
  static auto* controller = new std::shared_ptr<QVPluginController>(QVPluginController::make());
  // `Forward` has no state of its own: every object returned reaches the same process-wide
  // controller, and destroying one leaves the controller untouched.
  struct Forward : QVWindowPluginController {
    void cancelPlugin() override { (*controller)->cancelPlugin(); }
    void installPlugins() override { (*controller)->installPlugins(); }
  };
  return std::make_unique<Forward>();
}

std::shared_ptr<QVWindowControllerServices> QVWindowControllerServices::shared() {
  if (!installed()) installed() = std::make_shared<QVWindowControllerServices>();
  return installed();
}

void QVWindowControllerServices::setShared(std::shared_ptr<QVWindowControllerServices> services) {
  installed() = std::move(services);
}
