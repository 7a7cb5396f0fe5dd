/*
 * Keeps the ordered list of open paths as a flat Qt list model, plus one Entry per path holding
 * its request flag, thumbnail, enhanced thumbnail and a cached display picture. setPaths,
 * removeRows and removePaths pick between insert, remove and reset notifications. Images arrive by
 * path from requestImagesForRow's callbacks, the thumbnail observation and takeThumbnails, and
 * rowsChangedForPath announces them to every row of that path. Each paint or answer stamps a
 * running use count, and boundHeldBytes evicts by that count.
 */
#include "Ombrel/Classes/Application/Gallery/QVGalleryModel.h"

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <iterator>

#include "Ombrel/Classes/Application/Gallery/QVGalleryServices.h"
#include "Ombrel/Classes/Helpers/QVSolvaneHelpers.h"
#include "Ombrel/Classes/Helpers/QVUndecodablePhotos.h"
#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVCheckerboard.h"
#include "QVAppKit/QVImageBridge.h"

QVGalleryModel::QVGalleryModel(std::shared_ptr<QVGalleryServices> services, QObject* parent)
    : QAbstractListModel(parent), services_(std::move(services)) {
  // Without services nothing is observed, and requestImagesForRow asks for nothing later.
  if (!services_) return;
  std::weak_ptr<int> alive = alive_;
  // The callback sees alive_ only weakly, and alive_ dies with the model, so a late notification
  // finds lock() empty and does nothing.
  thumbnailsObservation_ =
      services_->observeThumbnails([this, alive](const std::string& path, NSImageRef image, NSImageRef processed) {
        if (alive.lock()) takeThumbnails(path, std::move(image), std::move(processed));
      });
}

QVGalleryModel::~QVGalleryModel() = default;

int QVGalleryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : int(paths_.size()); }

std::string QVGalleryModel::pathAt(int row) const {
  // An out-of-range row, negative included, gives an empty path, which requestImagesForRow treats
  // as no row.
  return row >= 0 && size_t(row) < paths_.size() ? paths_[size_t(row)] : std::string();
}

QVariant QVGalleryModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || index.column() != 0) return {};
  const std::string& path = paths_[size_t(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
    case PathRole:
      return QString::fromStdString(path);
    case Qt::AccessibleTextRole:
      // A screen reader reads the photo's name, not the folders it lies in.
      return QString::fromStdString(path.substr(path.find_last_of('/') + 1));
    case Qt::AccessibleDescriptionRole:
      // Reads Enhancing until the enhanced thumbnail is held.
      return processedImage(path) ? QString() : QVAccessibility::localizedName("Enhancing");
    case HasOriginalRole:
      return originalImage(path) != nullptr;
    case HasProcessedRole:
      return processedImage(path) != nullptr;
    default:
      return {};
  }
}

Qt::ItemFlags QVGalleryModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void QVGalleryModel::setPaths(const std::vector<std::string>& paths) {
  // Computed before the equality test; the size check runs first, so std::equal stays inside the
  // new list. Old [a, b] and new [a, b, c] insert row 2 only.
  const bool grewAtEnd = paths.size() > paths_.size() && std::equal(paths_.begin(), paths_.end(), paths.begin());
  if (paths == paths_) return;
  if (grewAtEnd) {
    beginInsertRows(QModelIndex(), int(paths_.size()), int(paths.size()) - 1);
    paths_ = paths;
    endInsertRows();
    return;
  }
  const std::set<std::string> open(paths.begin(), paths.end());
  // Tried only when the new list is shorter and has no duplicate paths (its set is as large as
  // it).
  if (paths.size() < paths_.size() && open.size() == paths.size()) {
    // Only lost paths when the ones left keep their order: their rows go, the others stay (and
    // so does the selection on them).
    std::set<int> gone;
    size_t next = 0;
    // Matches old rows to the new list in order: old [a, b, c, d] with new [a, c] gives gone {1,
    // 3} and next reaches 2; new [c, a] stops with next at 1, so the model resets.
    for (size_t row = 0; row < paths_.size(); ++row) {
      if (next < paths.size() && paths_[row] == paths[next]) {
        ++next;
      } else {
        gone.insert(int(row));
      }
    }
    if (next == paths.size()) {
      removeRows(gone);
      return;
    }
  }
  beginResetModel();
  paths_ = paths;
  endResetModel();
  // Closed paths are collected first because forgetPath erases from entries_, which would
  // invalidate the loop's iterator.
  std::vector<std::string> gone;
  for (const auto& [path, entry] : entries_) {
    if (!open.count(path)) gone.push_back(path);
  }
  for (const auto& path : gone) forgetPath(path);
}

void QVGalleryModel::removeRows(const std::set<int>& rows) {
  // From the bottom up, one contiguous run at a time, so each removal keeps the others' rows.
  std::vector<int> sorted;
  for (int row : rows) {
    if (row >= 0 && row < rowCount()) sorted.push_back(row);
  }
  std::set<std::string> touched;
  // Rows {1, 2, 5} give run [5, 5] and then [1, 2], so removing from the bottom leaves the lower
  // rows' numbers unchanged.
  for (auto it = sorted.rbegin(); it != sorted.rend();) {
    int last = *it, first = *it;
    ++it;
    while (it != sorted.rend() && *it == first - 1) first = *it++;
    beginRemoveRows(QModelIndex(), first, last);
    for (int row = first; row <= last; ++row) touched.insert(paths_[size_t(row)]);
    paths_.erase(paths_.begin() + first, paths_.begin() + last + 1);
    endRemoveRows();
  }
  // A path is forgotten only when no remaining row shows it, so a path open twice keeps its images
  // after one of its rows goes.
  const std::set<std::string> open(paths_.begin(), paths_.end());
  for (const auto& path : touched) {
    if (!open.count(path)) forgetPath(path);
  }
}

void QVGalleryModel::removePaths(const std::vector<std::string>& paths) {
  const std::set<std::string> removed(paths.begin(), paths.end());
  std::set<int> rows;
  for (size_t row = 0; row < paths_.size(); ++row) {
    if (removed.count(paths_[row])) rows.insert(int(row));
  }
  removeRows(rows);
}

void QVGalleryModel::forgetPath(const std::string& path) {
  // Opened again later, a photo that failed is named again.
  if (std::find(paths_.begin(), paths_.end(), path) == paths_.end()) reportedFailures_.erase(path);
  auto it = entries_.find(path);
  if (it == entries_.end()) return;
  // Only requested paths have requests to cancel; the entry is erased either way, so a later
  // answer for it is dropped.
  if (it->second.requested && services_) {
    services_->cancelLoadingImageAtPath(path, kThumbnailType);
    services_->cancelProcessingImageAtPath(path, kThumbnailType);
  }
  entries_.erase(it);
}

void QVGalleryModel::requestImagesForRow(int row) {
  if (!shouldStartProcessingThumbs_ || !services_) return;
  const std::string path = pathAt(row);
  if (path.empty()) return;
  // operator[] creates the entry on first paint, and touching it on each paint keeps the rows on
  // screen the most recently used.
  Entry& entry = entries_[path];
  touch(entry);
  // An entry filled by takeThumbnails has its enhanced image but no request flag, so it asks for
  // nothing.
  if (entry.requested || entry.processed) return;
  entry.requested = true;
  std::weak_ptr<int> alive = alive_;
  // Each answer is reposted through QVDispatchOnMainThread and applied under the captured path;
  // once the model is gone, lock() fails and the answer is dropped.
  services_->loadImageAtPath(path, kThumbnailType, [this, alive, path](const std::string&, NSImageRef image) {
    QVDispatchOnMainThread([this, alive, path, image] {
      if (alive.lock()) setOriginalImage(path, image);
    });
  });
  services_->processImageAtPath(path, kThumbnailType, kEnhancedPriority,
                                [this, alive, path](const std::string&, NSImageRef, NSImageRef processed) {
                                  QVDispatchOnMainThread([this, alive, path, processed] {
                                    if (alive.lock()) setProcessedImage(path, processed);
                                  });
                                });
}

void QVGalleryModel::takeThumbnails(const std::string& path, NSImageRef image, NSImageRef processed) {
  // Both images must be present and the path open; an entry that already has its enhanced image
  // keeps it.
  if (!image || !processed || std::find(paths_.begin(), paths_.end(), path) == paths_.end()) return;
  Entry& entry = entries_[path];
  if (entry.processed) return;
  entry.original = std::move(image);
  entry.processed = std::move(processed);
  // Clearing the picture makes the next paint render the new images. The path just filled is
  // exempt from the eviction that follows.
  entry.picture = QPixmap();
  touch(entry);
  boundHeldBytes(path);
  rowsChangedForPath(path);
}

NSImageRef QVGalleryModel::originalImage(const std::string& path) const {
  auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : it->second.original;
}

NSImageRef QVGalleryModel::processedImage(const std::string& path) const {
  auto it = entries_.find(path);
  return it == entries_.end() ? nullptr : it->second.processed;
}

void QVGalleryModel::reportFailedImage(const std::string& path) {
  // insert().second is false when the path was already reported, so each open path is reported
  // once.
  if (!entries_.count(path) || !reportedFailures_.insert(path).second) return;
  std::weak_ptr<int> alive = alive_;
  QVUndecodablePhotos::report(path, [this, alive](const std::string& refused) {
    // Only a photo still open, and not opened again since, is let go.
    if (!alive.lock() || !reportedFailures_.count(refused) || !refusedPhotoHandler_) return;
    if (std::find(paths_.begin(), paths_.end(), refused) != paths_.end()) refusedPhotoHandler_(refused);
  });
}

void QVGalleryModel::setOriginalImage(const std::string& path, NSImageRef image) {
  auto it = entries_.find(path);
  // An answer for a path no longer open (or asked for again since) has no row to land on.
  if (it == entries_.end()) return;
  if (!image) return reportFailedImage(path);
  it->second.original = std::move(image);
  // A picture made from the enhanced image stays, since displayPicture prefers that image.
  if (!it->second.pictureIsProcessed) it->second.picture = QPixmap();
  touch(it->second);
  boundHeldBytes(path);
  rowsChangedForPath(path);
}

void QVGalleryModel::setProcessedImage(const std::string& path, NSImageRef image) {
  auto it = entries_.find(path);
  if (it == entries_.end()) return;
  if (!image) return reportFailedImage(path);
  it->second.processed = std::move(image);
  it->second.picture = QPixmap();
  touch(it->second);
  boundHeldBytes(path);
  rowsChangedForPath(path);
}

uint64_t QVGalleryModel::bytesOf(const Entry& entry) {
  uint64_t bytes = 0;
  if (entry.original) bytes += entry.original->heldBytes();
  // An enhanced image that is the same object as the original counts once. A 256 x 256 picture at
  // depth 32 adds 262,144 bytes, and the 64-bit casts keep the product from overflowing int.
  if (entry.processed && entry.processed != entry.original) bytes += entry.processed->heldBytes();
  if (!entry.picture.isNull())
    bytes += uint64_t(entry.picture.width()) * uint64_t(entry.picture.height()) * uint64_t(entry.picture.depth() / 8);
  return bytes;
}

uint64_t QVGalleryModel::heldBytes() const {
  uint64_t total = 0;
  for (const auto& [path, entry] : entries_) total += bytesOf(entry);
  return total;
}

void QVGalleryModel::setHeldBytesLimit(uint64_t limit) {
  heldBytesLimit_ = limit;
  boundHeldBytes({});
}

void QVGalleryModel::boundHeldBytes(const std::string& keep) {
  uint64_t total = heldBytes();
  if (total <= heldBytesLimit_) return;
  std::vector<std::pair<uint64_t, std::string>> byUse;
  for (const auto& [path, entry] : entries_)
    if (path != keep) byUse.emplace_back(entry.lastUse, path);
  std::sort(byUse.begin(), byUse.end());
  for (const auto& [use, path] : byUse) {
    if (total <= heldBytesLimit_) break;
    // The bytes are subtracted before forgetPath erases the entry; at() finds it, since each turn
    // erases only its own path.
    total -= bytesOf(entries_.at(path));
    // Its rows ask again when they are painted again.
    forgetPath(path);
    rowsChangedForPath(path);
  }
}

void QVGalleryModel::rowsChangedForPath(const std::string& path) {
  for (size_t row = 0; row < paths_.size(); ++row) {
    if (paths_[row] != path) continue;
    const QModelIndex index = this->index(int(row));
    emit dataChanged(index, index, {HasOriginalRole, HasProcessedRole});
  }
}

QPixmap QVGalleryModel::displayPicture(const std::string& path, QSize pixelSize, double devicePixelRatio) const {
  auto it = entries_.find(path);
  // No entry or an empty size gives a null picture.
  if (it == entries_.end() || pixelSize.isEmpty()) return {};
  const Entry& entry = it->second;
  touch(entry);
  const NSImageRef& shown = entry.processed ? entry.processed : entry.original;
  if (!shown) return {};
  const bool isProcessed = entry.processed != nullptr;
  // The cache serves only the same size, ratio and source: 200 x 200 at 2.0 asked twice renders
  // once, while the enhanced image arriving forces a new render.
  if (!entry.picture.isNull() && entry.picture.size() == pixelSize && entry.pictureIsProcessed == isProcessed &&
      entry.picture.devicePixelRatio() == devicePixelRatio)
    return entry.picture;
  const QImage image = QVImageBridge::imageFromNSImage(shown, pixelSize);
  if (image.isNull()) return {};
  // An opaque picture over the grid's background: drawing it is a plain copy, never a blend. A
  // photo's transparent parts lie over the checkerboard.
  QImage opaque(pixelSize, QImage::Format_RGB32);
  opaque.fill(background_);
  {
    QPainter painter(&opaque);
    // The checkerboard square is scaled by the ratio so it keeps its size in points, and drawImage
    // stretches the photo over the whole pixel size.
    if (QVCheckerboard::hasTransparency(image))
      QVCheckerboard::fill(painter, QRectF(QPointF(), QSizeF(pixelSize)), QVCheckerboard::kSquare * devicePixelRatio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint(), pixelSize), image);
  }
  QPixmap picture = QPixmap::fromImage(std::move(opaque));
  picture.setDevicePixelRatio(devicePixelRatio);
  entry.picture = picture;
  entry.pictureIsProcessed = isProcessed;
  ++pictureRenders_;
  return picture;
}

void QVGalleryModel::setPendingPaths(const std::set<std::string>& paths) {
  if (paths == pending_) return;
  std::set<std::string> changed;
  // Only paths that joined or left are notified: pending {a, b} becoming {b, c} notifies a and c,
  // and a path that is not open has no rows to notify.
  std::set_symmetric_difference(paths.begin(), paths.end(), pending_.begin(), pending_.end(),
                                std::inserter(changed, changed.end()));
  pending_ = paths;
  for (const std::string& path : changed) rowsChangedForPath(path);
}

size_t QVGalleryModel::pendingCount() const {
  // Counted over the set of open paths, so paths [a, a, b] with pending {a, c} give 1.
  const std::set<std::string> open(paths_.begin(), paths_.end());
  return size_t(std::count_if(open.begin(), open.end(), [this](const std::string& path) { return isPending(path); }));
}
