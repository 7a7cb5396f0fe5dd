/*
 * Puts the gallery's service interface on top of the application core. Each image call passes
 * straight to QVApp, handing the completion on by move. Deleting goes to the source manager, and
 * the flags and image size come from the menu controller, the panels and the image utilities.
 * Thumbnail observing subscribes to the core's processing notification. A single shared instance
 * is built on first use and can be replaced with setShared.
 */
#include "Ombrel/Classes/Application/Gallery/QVGalleryServices.h"

#include "Ombrel/Classes/Application/Menus/QVMenuController.h"
#include "Ombrel/Classes/Application/Panels/QVSolvanePanels.h"
#include "Ombrel/Classes/Business/QVApp.h"
#include "Ombrel/Classes/Business/SourceManager/QVSourceManager.h"
#include "Ombrel/Classes/Helpers/QVSolvaneHelpers.h"
#include "QVCore/Utils/QVImageUtils.h"
#include "QVPlatform/NotificationCenter.h"

namespace {

class QVAppGalleryServices : public QVGalleryServices {
 public:
  void loadImageAtPath(const std::string& path, int64_t imageType, ImageCompletion completion) override {
    QVApp::loadImageAtPath(path, imageType, std::move(completion));
  }
  void processImageAtPath(const std::string& path, int64_t imageType, int64_t priority,
                          ProcessingCompletion completion) override {
    QVApp::processImageAtPath(path, imageType, priority, std::move(completion));
  }
  void cancelLoadingImageAtPath(const std::string& path, int64_t imageType) override {
    QVApp::cancelLoadingImageAtPath(path, imageType);
  }
  void cancelProcessingImageAtPath(const std::string& path, int64_t imageType) override {
    QVApp::cancelProcessingImageAtPath(path, imageType);
  }
  void deleteImagesWithPaths(const std::vector<std::string>& paths) override {
    // Deleting does nothing when the core has no source manager.
    if (auto manager = QVApp::sourceManager()) manager->deleteImagesWithPaths(paths);
  }
  bool isPluginMode() override { return QVApp::isPluginMode(); }
  bool isImportExportMenuEnabled() override { return QVMenuController::isImportExportMenuEnabled(); }
  bool isFilePanelShown() override {
    return QVSolvanePanels::isOpenPanelShowed() || QVSolvanePanels::isSavePanelShowed();
  }
  CGSize imageSizeForPath(const std::string& path) override { return QVImageUtils::imageSizeForPath(path); }
  std::set<std::string> photosBeingProcessed() override { return QVApp::photosBeingProcessed(); }
  std::shared_ptr<void> observeThumbnails(ThumbnailObserver observer) override {
    // The registration token is returned as a shared_ptr<void>, so callers can hold it without
    // knowing its type.
    auto token = std::make_shared<qv::ObserverToken>(qv::NotificationCenter::defaultCenter().addObserver(
        kQVAppDidProcessImageNotification, nullptr, [observer](const qv::Notification& notification) {
          const auto key = notification.objectAs<std::string>();
          auto found = notification.userObjects.find(kQVAppProcessingResultKey);
          // Drops any notification that has no string object or no processing result, and any
          // whose key does not end in "_0". Only the rest reach the observer.
          if (!key || found == notification.userObjects.end() || !key->ends_with("_0")) return;
          auto result = std::static_pointer_cast<QVImageProcessingResult>(found->second);
          QVDispatchOnMainThread(
              [observer, result] { observer(result->path(), result->image(), result->processedImage()); });
        }));
    return token;
  }
};

std::shared_ptr<QVGalleryServices>& sharedServices() {
  // A function-local static exists on first use, whatever order other statics start in.
  static std::shared_ptr<QVGalleryServices> services;
  return services;
}

}  // namespace

std::shared_ptr<QVGalleryServices> QVGalleryServices::shared() {
  // Builds the application-backed services on demand, so a call after setShared(nullptr) gets a
  // fresh one.
  if (!sharedServices()) sharedServices() = std::make_shared<QVAppGalleryServices>();
  return sharedServices();
}

void QVGalleryServices::setShared(std::shared_ptr<QVGalleryServices> services) {
  sharedServices() = std::move(services);
}
