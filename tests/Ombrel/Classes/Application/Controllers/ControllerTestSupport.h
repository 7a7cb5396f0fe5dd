/*
 * A fake application core, scripted alerts and panels, and recording screen transitions, for
 * driving the real main window controller in tests. Each fake keeps what it was asked in public
 * fields, and tests set fields such as answers, exportedFlag or hold before a step, then read the
 * records after it. SetUp writes the photo files, installs every fake through the static setters,
 * and only then makes the controller, so it starts on the fakes. It then swaps in
 * RecordingTransition makers unless recordTransitions is false. TearDown drops the controller
 * before it clears the clocks and the statics.
 */
#pragma once
// The main window controller's world, faked: the application core (window services and the
// single-image facade), the source list, the open screen's services, the alerts, the panels and
// the screen transitions, with photo files made in a temporary folder.
#include <gtest/gtest.h>

#include <QImage>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <deque>

#include "../SingleImage/SingleImageTestSupport.h"
#include "Ombrel/Classes/Application/Controllers/QVMainScreens.h"
#include "Ombrel/Classes/Application/Controllers/QVSolvaneWindowController.h"
#include "Ombrel/Classes/Application/Gallery/GalleryTestSupport.h"
#include "Ombrel/Classes/Application/Menus/QVMenuController.h"
#include "Ombrel/Classes/Application/OpenScreen/OpenScreenTestSupport.h"
#include "Ombrel/Classes/Application/Panels/QVSolvanePanels.h"
#include "Ombrel/Classes/Business/QVApp.h"
#include "Ombrel/Classes/Helpers/QVSolvaneAlerts.h"

namespace controller_test {

using openscreen_test::Paths;

// Shared between the window services and every plugin controller they make, so counts outlive each
// controller and add up across them.
struct PluginRecord {
  int cancels = 0;
  int installs = 0;
};

class FakePluginController : public QVWindowPluginController {
 public:
  explicit FakePluginController(std::shared_ptr<PluginRecord> record) : record_(std::move(record)) {}
  void cancelPlugin() override { ++record_->cancels; }
  void installPlugins() override { ++record_->installs; }

 private:
  std::shared_ptr<PluginRecord> record_;
};

class FakeWindowServices : public QVWindowControllerServices {
 public:
  // Kept as two parallel vectors, so entry i of processed and of shownOnScreen describe the same
  // call.
  void processImagesAtPaths(const Paths& paths, int64_t type, bool shown) override {
    processed.emplace_back(paths, type);
    shownOnScreen.push_back(shown);
  }
  bool exported() override { return exportedFlag; }
  // The paths are ignored; only the flag is kept, and exported() returns it from then on.
  void setPhotosExported(const Paths&, bool exported) override { exportedFlag = exported; }
  bool isExporting() override { return exporting; }
  void cancelProcessingAndClean(bool longTerm) override { cleans.push_back(longTerm); }
  void trackEventImageLoadWithPaths(const Paths& paths) override { loads.push_back(paths); }
  void trackSampleImageOpened() override { ++sampleEvents; }
  bool isPluginMode() override { return plugin; }
  CGSize imageSizeForPath(const std::string&) override { return imageSize; }
  Paths samplePaths() override { return samples; }
  // Always the last index, so the choice is fixed: with three samples it is 2, with one sample 0.
  size_t randomIndex(size_t count) override { return count - 1; }
  std::shared_ptr<QVSingleImageFacade> singleImageFacade() override { return facade; }
  // Each call makes a new controller, but all of them count into the same pluginRecord.
  std::unique_ptr<QVWindowPluginController> makePluginController() override {
    return std::make_unique<FakePluginController>(pluginRecord);
  }

  std::vector<std::pair<Paths, int64_t>> processed;
  std::vector<bool> shownOnScreen;
  bool exportedFlag = true;
  bool exporting = false;
  std::vector<bool> cleans;
  std::vector<Paths> loads;
  int sampleEvents = 0;
  bool plugin = false;
  // A 3000x2000 size, so a window shaped to the photo has a width-to-height ratio near 1.5.
  CGSize imageSize = CGSizeMake(3000, 2000);
  Paths samples;
  std::shared_ptr<single_image_test::FakeFacade> facade = std::make_shared<single_image_test::FakeFacade>();
  std::shared_ptr<PluginRecord> pluginRecord = std::make_shared<PluginRecord>();
};

// Answers the close and start-over alert from a script and records how it was asked.
class ScriptedAlerts : public QVSolvaneAlertsPresenter {
 public:
  struct Asked {
    bool quit, save, cancel;
    size_t photoCount;
    bool exporting;
  };
  void showAllertNotSupportExtension(const std::string&) override {}
  void showAlertSourceNotAvailable(const std::vector<QVUnopenableFile>&) override {}
  void showAlertLessThanMinimumSize(const std::vector<QVUnopenableFile>& files) override {
    if (onRefused) onRefused(files);
  }
  // Runs as the alert for refused photos shows (the window as the user sees it behind the alert).
  std::function<void(const std::vector<QVUnopenableFile>&)> onRefused;
  // Records the question, then answers with the front of the script and removes it. Once the
  // script is used up it returns 0, so an unscripted question gets 0.
  int64_t showAlertWantStartOver(bool quit, bool save, bool cancel, size_t photoCount, bool exporting) override {
    asked.push_back({quit, save, cancel, photoCount, exporting});
    if (answers.empty()) return 0;
    const int64_t answer = answers.front();
    answers.pop_front();
    return answer;
  }
  std::deque<int64_t> answers;
  std::vector<Asked> asked;
};

// Keeps the panel open until the test answers it.
class ScriptedPanels : public QVPanelPresenter {
 public:
  // Only the latest completion is kept: a second sheet begun before choose replaces the first
  // one's completion.
  void beginSheet(const QVPanelSpec& spec, QWidget*, std::function<void(const QVPanelResult&)> completion) override {
    specs.push_back(spec);
    pending = std::move(completion);
  }
  // Empty paths give a Cancel with no url; otherwise OK, with the first path as the url. The
  // completion is moved out and pending cleared before it runs, so a sheet it begins is not wiped.
  // A sheet must be pending, or the empty std::function throws.
  void choose(const Paths& paths) {
    QVPanelResult result;
    result.response = paths.empty() ? QVModalResponseCancel : QVModalResponseOK;
    result.paths = paths;
    if (!paths.empty()) result.url = paths.front();
    auto completion = std::move(pending);
    pending = nullptr;
    completion(result);
  }
  std::vector<QVPanelSpec> specs;
  std::function<void(const QVPanelResult&)> pending;
};

// A transition that can hold its end until the test lets it go, and counts cancels and finishes.
struct TransitionRecord {
  // When true, animateTransition parks the completion in release instead of finishing at once.
  bool hold = false;
  std::function<void()> release;
  int made = 0, cancels = 0, finishes = 0;
};

class RecordingTransition : public QVImmediateScreenTransition {
 public:
  RecordingTransition(int64_t from, int64_t to, std::unique_ptr<QVMainScreen> end,
                      std::shared_ptr<TransitionRecord> record)
      : QVImmediateScreenTransition(from, to, std::move(end)), record_(std::move(record)) {
    ++record_->made;
  }
  // When held, release calls the completion with the end screen captured now, so a test can
  // inspect the screens mid-transition and end it later.
  void animateTransition(std::function<void(QVMainScreen*)> completion) override {
    if (!record_->hold) {
      QVImmediateScreenTransition::animateTransition(std::move(completion));
      return;
    }
    QVMainScreen* end = endScreen();
    record_->release = [completion, end] { completion(end); };
  }
  // Cancel and finish only count and do not call the base class.
  void cancelTransition() override { ++record_->cancels; }
  void finishTransition() override { ++record_->finishes; }

 private:
  std::shared_ptr<TransitionRecord> record_;
};

// The source list as the application core keeps it: what was handed over, less what the gallery
// deleted (then "QVAppDidDeleteSourceItem" is posted).
class KeptSourceList : public openscreen_test::FakeSourceList {
 public:
  // Replaces the whole list; the bool is ignored.
  void setImagesPaths(const Paths& paths, bool) override { remaining = paths; }
  void addImageWithPaths(const Paths& paths) override { remaining.insert(remaining.end(), paths.begin(), paths.end()); }
  // Removes every occurrence of each given path, then posts the notification even if nothing was
  // removed: {a, b, c} less {b} leaves {a, c}.
  void deleteImagesWithPaths(const Paths& paths) {
    std::erase_if(remaining,
                  [&](const std::string& p) { return std::find(paths.begin(), paths.end(), p) != paths.end(); });
    qv::NotificationCenter::defaultCenter().post(kQVAppDidDeleteSourceItemNotification);
  }
};

class CloseRecorder : public QVSolvaneWindowControllerDelegate {
 public:
  // Counts each close request; tests reset closes to 0 before each case.
  void solvaneWindowControllerWillCloseWindow(QVSolvaneWindowController*) override { ++closes; }
  int closes = 0;
};

class ControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    // A failed assertion ends SetUp before any fake is installed.
    ASSERT_TRUE(dir.isValid());
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The same 8x8 blue image is saved under all six names.
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "broken.jpg", "small.jpg"})
      ASSERT_TRUE(image.save(dir.filePath(name), "JPEG"));
    QVOpenScreenServices::setShared(services);
    QVExportImageSourceList::setShared(sourceList);
    QVWindowControllerServices::setShared(window);
    QVSolvaneAlerts::setPresenter(alerts);
    QVGalleryServices::setShared(gallery);
    // The gallery's deletes go through the source list, so its notification follows each delete.
    // The lambda holds its own pointer to the list.
    gallery->onDelete = [list = sourceList](const Paths& paths) { list->deleteImagesWithPaths(paths); };
    QVSolvanePanels::setPresenter(panels);
    // The query reads replaceKey on each call, so a test can flip it between drags.
    QVSolvaneWindowController::setReplaceKeyQuery([this] { return replaceKey; });
    controller = QVSolvaneWindowController::make();
    // In place of the animated transitions the controller registered.
    for (auto [from, to] : {std::pair{0, 1}, {0, 2}, {1, 2}, {2, 1}, {2, 0}}) {
      // Subclasses clear recordTransitions in their constructors, before SetUp runs, so the loop
      // stops at once and the controller's own makers stay.
      if (!recordTransitions) break;
      QVScreenTransitions::setMaker(from, to, [record = transitions](int64_t f, int64_t t, auto end) {
        return std::make_unique<RecordingTransition>(f, t, std::move(end), record);
      });
    }
    controller->setDelegate(&closer);
  }
  void TearDown() override {
    // The controller goes first, while the fakes it may still call are installed. Then pending
    // animations and queued calls are dropped, and the statics are cleared last.
    controller.reset();
    QVAnimationDriver::shared().cancelAll();
    qv::MainExecutor::shared().discardPending();
    QVScreenTransitions::resetMakers();
    QVSolvaneWindowController::setReplaceKeyQuery(nullptr);
    QVOpenScreenServices::setShared(nullptr);
    QVExportImageSourceList::setShared(nullptr);
    QVWindowControllerServices::setShared(nullptr);
    QVSolvaneAlerts::setPresenter(nullptr);
    QVSolvanePanels::setPresenter(nullptr);
    QVGalleryServices::setShared(nullptr);
  }
  // Absolute paths inside the temporary folder, matching those the drops hand over.
  std::string path(const char* name) const { return dir.filePath(name).toStdString(); }
  Paths paths(const std::vector<const char*>& names) const {
    Paths out;
    for (const char* name : names) out.push_back(path(name));
    return out;
  }
  // Only enters the drag: a test can check the hover state, then perform or exit it itself.
  void drag(const std::vector<const char*>& names) {
    QList<QUrl> urls;
    for (const char* name : names) urls.push_back(QUrl::fromLocalFile(dir.filePath(name)));
    mime.setUrls(urls);
    controller->dragView()->draggingEntered(&mime);
  }
  // A full drop, entering, performing and ending, then settling so the resulting screen is in
  // place.
  void drop(const std::vector<const char*>& names) {
    drag(names);
    controller->dragView()->performDragOperation();
    controller->dragView()->draggingEnded();
    openscreen_test::settle();
  }
  // One photo open, on the single-image screen.
  void openOne(const char* name = "a.jpg") {
    drop({name});
    // The ASSERT returns only from this helper; the calling test keeps running.
    ASSERT_EQ(controller->currentMode(), 1);
  }

  // False: the controller's own animated transitions run.
  bool recordTransitions = true;
  QTemporaryDir dir;
  QMimeData mime;
  bool replaceKey = false;
  std::shared_ptr<openscreen_test::FakeServices> services = std::make_shared<openscreen_test::FakeServices>();
  std::shared_ptr<KeptSourceList> sourceList = std::make_shared<KeptSourceList>();
  std::shared_ptr<gallery_test::FakeServices> gallery = std::make_shared<gallery_test::FakeServices>();
  std::shared_ptr<FakeWindowServices> window = std::make_shared<FakeWindowServices>();
  std::shared_ptr<ScriptedAlerts> alerts = std::make_shared<ScriptedAlerts>();
  std::shared_ptr<ScriptedPanels> panels = std::make_shared<ScriptedPanels>();
  std::shared_ptr<TransitionRecord> transitions = std::make_shared<TransitionRecord>();
  CloseRecorder closer;
  // Declared last, so it is destroyed before the fakes and closer it points to.
  std::shared_ptr<QVSolvaneWindowController> controller;
};

}  // namespace controller_test
