#include "Ombrel/Classes/Application/Panels/QVSolvanePanels.h"

#include <dirent.h>
#include <sys/stat.h>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QFontDatabase>
#include <QGridLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QListView>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QTreeView>
#include <QStandardPaths>
#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "Ombrel/Classes/Application/Common/QVWindowText.h"
#include "Ombrel/Classes/Business/Batch/QVExportFileTypes.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVAppKit/QVDialogParent.h"
#include "QVAppKit/QVDisplayKind.h"
#include "QVAppKit/QVFileNames.h"
#include "QVAppKit/QVFonts.h"
#include "QVPlatform/Additions.h"
#include "QVPlatform/FileAdditions.h"
#include "QVPlatform/ImageIO/ImageIO.h"
#include "QVPlatform/Localization.h"
#include "QVPlatform/UserDefaults.h"
#include "rova/reader/ImageReader.h"

namespace {

struct PanelGlobals {
  std::shared_ptr<QVPanelPresenter> presenter;
  QVSolvanePanels::AccessoryMaker accessoryMaker;
  std::function<QWidget*()> mainWindow;
  std::function<void(QWidget*)> sheetPlacer;
  bool openPanelShowed = false;
  bool savePanelShowed = false;
};

PanelGlobals& panelGlobals() {
  static PanelGlobals g;
  return g;
}

// The window a panel comes over: the main window unless the user is in one that would cover it.
QWidget* mainWindow() { return QVWindowForDialog(panelGlobals().mainWindow ? panelGlobals().mainWindow() : nullptr); }


// Whether a path (the file system's bytes, links followed) is a folder: Qt's text would turn a name
// that is not UTF-8 into another name.
bool isFolderAt(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The file system's own path for one that Qt's dialog answered. Qt lists a name that is not UTF-8
// ("caf\xe9", Latin-1) as that name read as UTF-8, each stray byte a U+FFFD, and answers it so:
// each component not found as it is, is looked for among its folder's entries by that reading,
// and taken when exactly one entry reads so. The rest (a new file's name) stays as answered.
std::string pathOnDisk(const std::string& answered) {
  if (answered.empty() || answered.front() != '/') return answered;
  std::string found;
  size_t at = 1;
  while (at < answered.size()) {
    const size_t slash = std::min(answered.find('/', at), answered.size());
    const std::string part = answered.substr(at, slash - at);
    const size_t partStart = at;
    at = slash + 1;
    if (part.empty()) continue;
    const std::string plain = found + "/" + part;
    struct stat st {};
    if (::lstat(plain.c_str(), &st) == 0) {
      found = plain;
      continue;
    }
    std::vector<std::string> fits;
    if (DIR* dir = ::opendir(found.empty() ? "/" : found.c_str())) {
      while (const dirent* entry = ::readdir(dir))
        if (QFile::decodeName(QByteArray(entry->d_name)).toUtf8().toStdString() == part) fits.push_back(entry->d_name);
      ::closedir(dir);
    }
    // Nothing reads so (a new name), or more than one: the rest as answered.
    if (fits.size() != 1) return found + "/" + answered.substr(partStart);
    found += "/" + fits.front();
  }
  return found.empty() ? answered : found;
}

// The name proposed in a save dialog for a photo: its name without the extension, as Qt can show
// it (stray bytes read as Latin-1), and the bytes that shown name stands for.
struct ProposedName {
  std::string shown;  // UTF-8
  std::string bytes;
};

// The chosen path with the proposed name's bytes put back where the user kept the name as shown
// (only then: a name the user typed anew is theirs). Qt's dialog holds text, so a photo named
// "caf\xe9.jpg" is shown as "café" and would otherwise be written under the UTF-8 "café".
std::string withProposedBytes(const std::string& chosen, const ProposedName& proposed) {
  if (proposed.shown == proposed.bytes || proposed.shown.empty()) return chosen;
  const size_t slash = chosen.rfind('/');
  const size_t start = slash == std::string::npos ? 0 : slash + 1;
  if (chosen.compare(start, proposed.shown.size(), proposed.shown) != 0) return chosen;
  const std::string rest = chosen.substr(start + proposed.shown.size());
  // The shown name whole, then nothing or an extension.
  if (!rest.empty() && rest.front() != '.') return chosen;
  return chosen.substr(0, start) + proposed.bytes + rest;
}

// The dialog's lists draw each name as typed: the interface font's contextual alternates would
// show "3000x2250" as "3000×2250". Only the drawing changes; the names the model holds stay.
class AsTypedNamesDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QString displayText(const QVariant& value, const QLocale& locale) const override {
    return QVFonts::asTyped(QStyledItemDelegate::displayText(value, locale));
  }
};

void showNamesAsTyped(QFileDialog& dialog) {
  for (auto* list : dialog.findChildren<QListView*>(QStringLiteral("listView")))
    list->setItemDelegate(new AsTypedNamesDelegate(list));
  for (auto* tree : dialog.findChildren<QTreeView*>(QStringLiteral("treeView")))
    tree->setItemDelegate(new AsTypedNamesDelegate(tree));
  // The name field holds what the user types, so nothing may be put into its text: it takes the
  // desktop's own family (no such alternates) at the interface's size.
  if (auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
    field->setFont(QVFonts::forTypedNames(field->font()));
}

// Qt's own dialog opens its sidebar of places narrower than their names ("Compu..." for "Computer"
// at 1.25 with the desktop's fonts): the sidebar is kept at least as wide as its widest place.
void fitSidebarToItsPlaces(QFileDialog& dialog) {
  auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar"));
  if (!sidebar || !sidebar->model() || sidebar->model()->rowCount() == 0) return;
  const int widest = sidebar->sizeHintForColumn(0);
  if (widest > 0) sidebar->setMinimumWidth(widest + 2 * sidebar->frameWidth() + 2 * sidebar->spacing());
}

// Qt's sidebar of places takes the focus with no current place (it only selects the folder's place,
// so that a current one does not take the dialog there), and the keyboard's ring and a screen reader
// had no item to land on. As it takes the focus without one, the folder's place becomes its current
// item, quietly (the folder stays): the place selected, else the one that holds the folder most
// closely (the computer holds every folder).
class SidebarFocusOnFolder : public QObject {
 public:
  SidebarFocusOnFolder(QListView* sidebar, QFileDialog* dialog)
      : QObject(sidebar), sidebar_(sidebar), dialog_(dialog) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::FocusIn || sidebar_->currentIndex().isValid() || !sidebar_->selectionModel())
      return false;
    if (const int row = placeRow(); row >= 0) {
      // The sidebar goes to a place as its current item changes: not this time.
      const QSignalBlocker quiet(sidebar_->selectionModel());
      sidebar_->selectionModel()->setCurrentIndex(sidebar_->model()->index(row, 0), QItemSelectionModel::NoUpdate);
    }
    return false;
  }

 private:
  int placeRow() const {
    const QModelIndexList selected = sidebar_->selectionModel()->selectedRows();
    if (!selected.isEmpty()) return selected.front().row();
    const QString folder = QDir::cleanPath(dialog_->directory().absolutePath());
    // The dialog's places, a row each in order; the computer's has no path.
    const QList<QUrl> places = dialog_->sidebarUrls();
    int best = -1;
    qsizetype closest = -1;
    for (int row = 0; row < int(places.size()) && row < sidebar_->model()->rowCount(); ++row) {
      const QString place = QDir::cleanPath(places[row].toLocalFile());
      const bool holds = place.isEmpty() || place == QStringLiteral("/") || folder == place ||
                         folder.startsWith(place + QLatin1Char('/'));
      if (holds && place.size() > closest) {
        best = row;
        closest = place.size();
      }
    }
    return best;
  }
  QListView* sidebar_;
  QFileDialog* dialog_;
};

void focusSidebarOnTheFolder(QFileDialog& dialog) {
  if (auto* sidebar = dialog.findChild<QListView*>(QStringLiteral("sidebar")))
    sidebar->installEventFilter(new SidebarFocusOnFolder(sidebar, &dialog));
}

// Qt's own dialog gives only the name field its caption as a buddy: a screen reader read "Look in"
// and "Files of type" by their values alone ("JPEG (*.jpeg *.jpg *.jpe) combo box"). Each caption
// names its list (a buddy is the label relation a screen reader reads); the list's value is read
// from its text (QVAccessibility reads Qt's lists as it reads our pop-ups).
void labelFieldsByTheirCaptions(QFileDialog& dialog) {
  for (const auto& [caption, control] : {std::pair{"lookInLabel", "lookInCombo"}, {"fileTypeLabel", "fileTypeCombo"}}) {
    auto* label = dialog.findChild<QLabel*>(QLatin1String(caption));
    auto* field = dialog.findChild<QWidget*>(QLatin1String(control));
    if (label && field && !label->buddy()) label->setBuddy(field);
  }
}

}  // namespace

// ---- QVFileDialogPanelPresenter ----

void QVFileDialogPanelPresenter::beginSheet(const QVPanelSpec& spec, QWidget* window,
                                            std::function<void(const QVPanelResult&)> completion) {
  // Made in its folder: a dialog made without one showed the working folder first, its "Look in"
  // list filled with that folder's rows, each told to a screen reader, before it was set to this one
  // (set again below by its bytes: a folder whose name is no text).
  const QUrl folder = spec.directory.empty() ? QUrl() : QVFileURLForPath(spec.directory);
  auto* dialog = new QFileDialog(window, QString(), folder.toLocalFile());
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
  // Qt's own dialog: it can carry the accessory view and looks the same on every desktop.
  dialog->setOption(QFileDialog::DontUseNativeDialog, spec.accessoryView != nullptr);
  if (spec.kind == QVPanelSpec::Kind::Save) {
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
  } else {
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (spec.canChooseDirectories && !spec.canChooseFiles) {
      dialog->setFileMode(QFileDialog::Directory);
      dialog->setOption(QFileDialog::ShowDirsOnly, true);
    } else {
      dialog->setFileMode(spec.allowsMultipleSelection ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
  }
  dialog->setOption(QFileDialog::ReadOnly, !spec.canCreateDirectories);
  if (!folder.isEmpty()) dialog->setDirectoryUrl(folder);
  if (spec.kind == QVPanelSpec::Kind::Save) dialog->selectFile(QString::fromStdString(spec.nameFieldStringValue));
  if (!spec.prompt.empty()) dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(spec.prompt));
  if (!spec.allowedFileTypes.empty()) {
    QStringList patterns;
    for (const auto& type : spec.allowedFileTypes) patterns << QStringLiteral("*.") + QString::fromStdString(type);
    dialog->setNameFilters({QString::fromStdString(L("Images")) + QStringLiteral(" (") + patterns.join(' ') + ')',
                            QString::fromStdString(L("All Files")) + QStringLiteral(" (*)")});
  }
  showNamesAsTyped(*dialog);
  fitSidebarToItsPlaces(*dialog);
  focusSidebarOnTheFolder(*dialog);
  labelFieldsByTheirCaptions(*dialog);
  QVFocusRing::ringPushButtons(dialog);
  if (spec.accessoryView) {
    if (auto* grid = dynamic_cast<QGridLayout*>(dialog->layout())) {
      grid->addWidget(spec.accessoryView, grid->rowCount(), 0, 1, grid->columnCount());
    }
  }
  QObject::connect(dialog, &QDialog::finished, dialog, [dialog, completion](int code) {
    QVPanelResult result;
    result.response = code == QDialog::Accepted ? QVModalResponseOK : QVModalResponseCancel;
    // As URLs: a portal's dialog hands the names over byte for byte that way.
    for (const QUrl& file : dialog->selectedUrls()) {
      if (file.isLocalFile()) result.paths.push_back(QVPathFromFileURL(file));
    }
    if (!result.paths.empty()) result.url = result.paths.front();
    result.directoryURL = QVPathFromQt(dialog->directory().absolutePath());
    if (completion) completion(result);
  });
  // Where the program cannot place a window (Wayland: the compositor put the dialog anywhere, away
  // from the window it asks for), the dialog opens inside that window, as the alerts do.
  if (window && !QVDisplayKind::placesWindows(QVDisplayKind::current())) {
    QVOpenInsideWindow(*dialog, window);
    return;
  }
  if (window) {
    dialog->adjustSize();
    QVSolvanePanels::placeSheet(dialog);
  }
  dialog->open();
}

// ---- QVSolvanePanels ----

void QVSolvanePanels::setPresenter(std::shared_ptr<QVPanelPresenter> presenter) {
  panelGlobals().presenter = std::move(presenter);
}

std::shared_ptr<QVPanelPresenter> QVSolvanePanels::presenter() {
  if (!panelGlobals().presenter) panelGlobals().presenter = std::make_shared<QVFileDialogPanelPresenter>();
  return panelGlobals().presenter;
}

void QVSolvanePanels::setAccessoryMaker(AccessoryMaker maker) { panelGlobals().accessoryMaker = std::move(maker); }
void QVSolvanePanels::setMainWindowProvider(std::function<QWidget*()> provider) {
  panelGlobals().mainWindow = std::move(provider);
}
void QVSolvanePanels::setSheetPlacer(std::function<void(QWidget*)> placer) {
  panelGlobals().sheetPlacer = std::move(placer);
}
void QVSolvanePanels::placeSheet(QWidget* panel) {
  if (panelGlobals().sheetPlacer && panel) panelGlobals().sheetPlacer(panel);
}
bool QVSolvanePanels::isOpenPanelShowed() { return panelGlobals().openPanelShowed; }
bool QVSolvanePanels::isSavePanelShowed() { return panelGlobals().savePanelShowed; }

std::vector<std::string> QVSolvanePanels::allowedFileTypes() {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (std::string type : qv::allBundleTypes()) {
    std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (seen.insert(type).second) out.push_back(type);
  }
  return out;
}

std::string QVSolvanePanels::startDirectory() {
  auto isFolder = [](const std::string& path) { return isFolderAt(path); };
  if (auto last = qv::UserDefaults::standardUserDefaults().stringForKey(kLastDirectoryKey); last && isFolder(*last))
    return *last;
  // SOLVANE_HOME stands for the home folder (tests, a moved profile).
  if (const char* home = std::getenv("SOLVANE_HOME"); home && *home) {
    const std::string pictures = std::string(home) + "/Pictures";
    return isFolder(pictures) ? pictures : std::string(home);
  }
  // XDG_PICTURES_DIR of the user's folders (~/Pictures unless set otherwise).
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (isFolder(QVPathFromQt(pictures))) return QVPathFromQt(pictures);
  return QVPathFromQt(QDir::homePath());
}

void QVSolvanePanels::rememberDirectory(const QVPanelResult& result, bool choseFolder) {
  if (result.response != QVModalResponseOK) return;
  std::string folder;
  if (!result.url.empty()) {
    folder = choseFolder && isFolderAt(result.url) ? result.url : qv::deletingLastPathComponent(result.url);
  } else {
    folder = result.directoryURL;
  }
  if (!folder.empty()) qv::UserDefaults::standardUserDefaults().setObject(qv::Value(folder), kLastDirectoryKey);
}

bool QVSolvanePanels::anyHasTransparency(const std::vector<std::string>& paths) {
  return std::any_of(paths.begin(), paths.end(), [](const std::string& path) {
    // Only the formats that can hold transparency are opened (a header read each).
    const std::string type = CGImageDestinationTypeForPath(path);
    const bool canHold =
        QVExportFileTypes::keepsTransparency(type) || type == kQVExportTypeWebP || type == kQVExportTypeJPEG2000;
    if (!canHold) return false;
    const auto metadata = rova::ImageReader::instance().readMetadata(path);
    return metadata && metadata->hasAlpha;
  });
}

std::shared_ptr<QVExportOptionsAccessory> QVSolvanePanels::showExportDialogWithPaths(
    const std::vector<std::string>& paths, ExportCompletion completion) {
  QVPanelSpec spec;
  spec.canCreateDirectories = true;
  ProposedName proposed;
  if (paths.size() <= 1) {
    spec.kind = QVPanelSpec::Kind::Save;
    proposed.bytes = paths.empty() ? L("Untitled") : qv::deletingPathExtension(qv::lastPathComponent(paths.back()));
    proposed.shown = QVDisplayText(proposed.bytes).toStdString();
    spec.nameFieldStringValue = proposed.shown;
  } else {
    spec.kind = QVPanelSpec::Kind::Open;
    spec.canChooseFiles = false;
    spec.canChooseDirectories = true;
    spec.allowsMultipleSelection = false;
    spec.prompt = L("Save");
  }
  std::shared_ptr<QVExportOptionsAccessory> options;
  if (panelGlobals().accessoryMaker) options = panelGlobals().accessoryMaker(false, 1, 0);
  if (options && anyHasTransparency(paths)) options->keepTransparency();
  if (options) spec.accessoryView = options->view();
  if (paths.size() > 1) spec.canSelectHiddenExtension = false;
  spec.directory = startDirectory();
  panelGlobals().savePanelShowed = true;
  std::weak_ptr<QVExportOptionsAccessory> weakOptions = options;
  const bool choosesFolder = spec.kind == QVPanelSpec::Kind::Open;
  presenter()->beginSheet(spec, mainWindow(),
                          [completion, weakOptions, choosesFolder, proposed](const QVPanelResult& answer) {
                            panelGlobals().savePanelShowed = false;
                            QVPanelResult result = answer;
                            result.url = pathOnDisk(result.url);
                            result.directoryURL = pathOnDisk(result.directoryURL);
                            if (!choosesFolder && !result.url.empty())
                              result.url = withProposedBytes(result.url, proposed);
                            rememberDirectory(result, choosesFolder);
                            if (!completion) return;
                            // The folder chooser's answer is the folder chosen in it (selected or typed); the folder it
                            // was showing is only its parent then.
                            std::string directory = result.directoryURL;
                            if (choosesFolder && isFolderAt(result.url)) directory = result.url;
                            auto view = weakOptions.lock();
                            if (view && !choosesFolder && result.response == QVModalResponseOK)
                              view->followTypeOfFileName(result.url);
                            completion(result.response, result.url, directory, view ? view->type() : std::string(),
                                       view ? view->depth() : 0, view ? view->imageProperties() : qv::Dictionary{},
                                       view ? view->colorSpace() : 0);
                          });
  return options;
}

std::shared_ptr<QVExportDialogPresenter> QVSolvanePanels::exportDialogPresenter() {
  // Passes the options view's request on while the delegate lives.
  struct Forwarder : QVExportOptionsViewDelegate {
    std::weak_ptr<QVExportOptionsViewDelegate> target;
    void advancedSettingsOptionDidSelect() override {
      if (auto delegate = target.lock()) delegate->advancedSettingsOptionDidSelect();
    }
  };
  struct Presenter : QVExportDialogPresenter {
    void showExportDialogWithPaths(const std::vector<std::string>& paths, Completion completion) override {
      // The options view and its forwarder live until the dialog answers (the dialog only shows
      // the view's widget).
      auto options = std::make_shared<std::shared_ptr<QVExportOptionsAccessory>>();
      auto forwarder = std::make_shared<Forwarder>();
      forwarder->target = optionsDelegate();
      *options = QVSolvanePanels::showExportDialogWithPaths(
          paths,
          [options, forwarder, completion](int64_t response, const std::string& url, const std::string& directoryURL,
                                           const std::string& fileType, int64_t depth,
                                           const qv::Dictionary& imageProperties, int64_t colorSpace) {
            if (completion) completion(response, url, directoryURL, fileType, depth, imageProperties, colorSpace);
            options->reset();
          });
      if (*options) (*options)->setOptionsDelegate(forwarder.get());
    }
  };
  return std::make_shared<Presenter>();
}

void QVSolvanePanels::showChooseFilesPanelWithMultipleFiles(bool multiple, ChooseCompletion completion) {
  showChooseFilesPanelWithMultipleFiles(multiple, false, true, std::move(completion));
}

void QVSolvanePanels::showChooseFilesPanelWithMultipleFiles(bool multiple, bool chooseDirectories, bool chooseFiles,
                                                            ChooseCompletion completion) {
  QVPanelSpec spec;
  spec.kind = QVPanelSpec::Kind::Open;
  spec.allowsMultipleSelection = multiple;
  spec.canChooseDirectories = chooseDirectories;
  spec.canChooseFiles = chooseFiles;
  spec.allowedFileTypes = allowedFileTypes();
  spec.directory = startDirectory();
  panelGlobals().openPanelShowed = true;
  const bool choosesFolder = chooseDirectories && !chooseFiles;
  presenter()->beginSheet(spec, mainWindow(), [completion, choosesFolder](const QVPanelResult& result) {
    panelGlobals().openPanelShowed = false;
    rememberDirectory(result, choosesFolder);
    if (!completion) return;
    if (result.response == QVModalResponseOK) {
      completion(result.paths);
    } else {
      completion(std::nullopt);
    }
  });
}

void QVSolvanePanels::showAndHandleChooseFilesPanelHandler(ChooseCompletion completion) {
  showChooseFilesPanelWithMultipleFiles(true, std::move(completion));
}
