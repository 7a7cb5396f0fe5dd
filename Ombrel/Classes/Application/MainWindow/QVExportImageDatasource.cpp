/*
 * Keeps the export screen's list of photo paths in step with a shared source list. The shared list
 * is made on first use and forwards to the application's source manager unless another was set.
 * The datasource pushes its paths into that list when built, appends only paths it does not yet
 * hold, and rereads the whole list from it whenever a source item is deleted, then tells its
 * delegate.
 */
#include "Ombrel/Classes/Application/MainWindow/QVExportImageDatasource.h"

#include <set>

#include "Ombrel/Classes/Business/QVApp.h"
#include "Ombrel/Classes/Business/SourceManager/QVSourceManager.h"

namespace {

// The facade's source manager.
class QVAppSourceList : public QVExportImageSourceList {
 public:
  std::vector<std::string> imagesPaths() const override { return QVApp::sourceManager()->imagesPaths(); }
  void setImagesPaths(const std::vector<std::string>& paths, bool cleanCache) override {
    QVApp::sourceManager()->setImagesPaths(paths, cleanCache);
  }
  void addImageWithPaths(const std::vector<std::string>& paths) override {
    QVApp::sourceManager()->addImageWithPaths(paths);
  }
  std::vector<std::string> validatedFilenames(const std::vector<std::string>& paths,
                                              const QVBeforeValidationAlerts& beforeAlerts) const override {
    return QVSourceManager::validatedFilenames(paths, beforeAlerts);
  }
};

std::shared_ptr<QVExportImageSourceList>& sharedList() {
  static std::shared_ptr<QVExportImageSourceList> list;
  return list;
}

}  // namespace

std::shared_ptr<QVExportImageSourceList> QVExportImageSourceList::shared() {
  // After setShared(nullptr), the next call builds the default list again, so a replacement lasts
  // until it is cleared.
  if (!sharedList()) sharedList() = std::make_shared<QVAppSourceList>();
  return sharedList();
}

void QVExportImageSourceList::setShared(std::shared_ptr<QVExportImageSourceList> list) {
  sharedList() = std::move(list);
}

QVExportImageDatasource::QVExportImageDatasource(const std::vector<std::string>& paths) : paths_(paths) {
  QVExportImageSourceList::shared()->setImagesPaths(paths, false);
  // The callback captures this, so the token is released in the destructor.
  deletionObserver_ = qv::NotificationCenter::defaultCenter().addObserver(
      kQVAppDidDeleteSourceItemNotification, nullptr,
      [this](const qv::Notification&) { sourceManagerDidDeleteSourceItem(); });
}

QVExportImageDatasource::~QVExportImageDatasource() { deletionObserver_.reset(); }

void QVExportImageDatasource::addPaths(const std::vector<std::string>& paths) {
  const std::vector<std::string> current = pathsOrEmpty();
  const std::set<std::string> known(current.begin(), current.end());
  std::vector<std::string> added;
  for (const auto& path : paths) {
    // Only paths already in the current list are skipped, not repeats within `paths`: with current
    // {a} and paths {a, b, b}, both b's are added.
    if (!known.count(path)) added.push_back(path);
  }
  if (added.empty()) return;
  QVExportImageSourceList::shared()->addImageWithPaths(added);
  std::vector<std::string> next = current;
  next.insert(next.end(), added.begin(), added.end());
  paths_ = std::move(next);
}

void QVExportImageDatasource::saveTempPath(const std::optional<std::string>& path) {
  // An empty optional leaves the saved path as it was; a value replaces the whole list with that
  // one path.
  if (path) tempPaths_ = std::vector<std::string>{*path};
}

std::vector<std::string> QVExportImageDatasource::validateFilenames(const std::vector<std::string>& paths,
                                                                   const QVBeforeValidationAlerts& beforeAlerts) {
  return QVExportImageSourceList::shared()->validatedFilenames(paths, beforeAlerts);
}

void QVExportImageDatasource::sourceManagerDidDeleteSourceItem() {
  // The list is taken whole from the shared list rather than patched.
  paths_ = QVExportImageSourceList::shared()->imagesPaths();
  if (delegate_) delegate_->exportImagePathsDidChange(this);
}
