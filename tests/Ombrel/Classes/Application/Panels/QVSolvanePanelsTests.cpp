#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QListView>
#include <cstdlib>
#include <filesystem>

#include "Ombrel/Classes/Application/ApplicationTestSupport.h"
#include "Ombrel/Classes/Application/Panels/QVSolvanePanels.h"
#include "QVAppKit/QVFonts.h"
#include "QVPlatform/UserDefaults.h"

namespace {

class QVSolvanePanelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    presenter = std::make_shared<app_test::ScriptedPanelPresenter>();
    QVSolvanePanels::setPresenter(presenter);
  }
  void TearDown() override {
    QVSolvanePanels::setPresenter(nullptr);
    QVSolvanePanels::setAccessoryMaker(nullptr);
  }
  std::shared_ptr<app_test::ScriptedPanelPresenter> presenter;
};

struct Options : QVExportOptionsAccessory {
  QWidget widget;
  QWidget* view() override { return &widget; }
  std::string type() const override { return "public.png"; }
  int64_t depth() const override { return 16; }
  qv::Dictionary imageProperties() const override { return {{"Quality", qv::Value(0.9)}}; }
};

TEST_F(QVSolvanePanelsTest, ExportDialogForOnePhotoIsASavePanelNamedAfterIt) {
  auto options = std::make_shared<Options>();
  QVSolvanePanels::setAccessoryMaker([options](bool metadata, int64_t colorSpace, int64_t depth) {
    EXPECT_FALSE(metadata);
    EXPECT_EQ(colorSpace, 1);
    EXPECT_EQ(depth, 0);
    return options;
  });
  presenter->holdOpen = true;
  int64_t response = -1;
  std::string url, type;
  int64_t depth = 0;
  auto view = QVSolvanePanels::showExportDialogWithPaths(
      {"/photos/beach.day.jpg"},
      [&](int64_t r, const std::string& u, const std::string&, const std::string& t, int64_t d, const qv::Dictionary&,
          int64_t) {
        response = r;
        url = u;
        type = t;
        depth = d;
      });
  EXPECT_EQ(view, options);
  ASSERT_EQ(presenter->shown.size(), 1u);
  const QVPanelSpec& spec = presenter->shown[0];
  EXPECT_EQ(spec.kind, QVPanelSpec::Kind::Save);
  EXPECT_EQ(spec.nameFieldStringValue, "beach.day");
  EXPECT_TRUE(spec.canCreateDirectories);
  EXPECT_EQ(spec.accessoryView, &options->widget);
  EXPECT_TRUE(QVSolvanePanels::isSavePanelShowed());
  QVPanelResult ok;
  ok.response = QVModalResponseOK;
  ok.url = "/out/beach.day.png";
  presenter->finish(ok);
  EXPECT_FALSE(QVSolvanePanels::isSavePanelShowed());
  EXPECT_EQ(response, QVModalResponseOK);
  EXPECT_EQ(url, "/out/beach.day.png");
  EXPECT_EQ(type, "public.png");
  EXPECT_EQ(depth, 16);
}

// A photo whose name is not UTF-8 ("caf\xe9.jpg", Latin-1) is proposed as Qt can show it, and the
// name kept as proposed is written with the photo's own bytes; a name typed anew is the user's.
TEST_F(QVSolvanePanelsTest, APhotosNameBytesSurviveTheSaveDialog) {
  const struct {
    const char* chosen;
    const char* expected;
  } cases[] = {
      {"/out/caf\xc3\xa9.jpeg", "/out/caf\xe9.jpeg"},
      {"/out/caf\xc3\xa9", "/out/caf\xe9"},
      {"/out/caf\xc3\xa9 2.jpeg", "/out/caf\xc3\xa9 2.jpeg"},
      {"/out/other.jpeg", "/out/other.jpeg"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chosen);
    presenter->holdOpen = true;
    presenter->shown.clear();
    std::string url;
    QVSolvanePanels::showExportDialogWithPaths(
        {"/photos/caf\xe9.jpg"}, [&](int64_t, const std::string& u, const std::string&, const std::string&, int64_t,
                                      const qv::Dictionary&, int64_t) { url = u; });
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown[0].nameFieldStringValue, "caf\xc3\xa9");
    QVPanelResult ok;
    ok.response = QVModalResponseOK;
    ok.url = c.chosen;
    presenter->finish(ok);
    EXPECT_EQ(url, c.expected);
  }
}

TEST_F(QVSolvanePanelsTest, ExportDialogForSeveralPhotosChoosesAFolder) {
  QVSolvanePanels::showExportDialogWithPaths({"/a.jpg", "/b.jpg"}, nullptr);
  ASSERT_EQ(presenter->shown.size(), 1u);
  const QVPanelSpec& spec = presenter->shown[0];
  EXPECT_EQ(spec.kind, QVPanelSpec::Kind::Open);
  EXPECT_EQ(spec.prompt, "Save");
  EXPECT_TRUE(spec.canChooseDirectories);
  EXPECT_FALSE(spec.canChooseFiles);
  EXPECT_FALSE(spec.allowsMultipleSelection);
  EXPECT_FALSE(spec.canSelectHiddenExtension);
  QVSolvanePanels::showExportDialogWithPaths({}, nullptr);
  EXPECT_EQ(presenter->shown[1].nameFieldStringValue, "Untitled");
  EXPECT_FALSE(QVSolvanePanels::isSavePanelShowed());
}

TEST_F(QVSolvanePanelsTest, ChoosePanelAnswersPathsOnOKAndNothingOtherwise) {
  QVPanelResult ok;
  ok.response = QVModalResponseOK;
  ok.paths = {"/p/1.jpg", "/p/2.dng"};
  presenter->script = {ok, QVPanelResult{}};
  std::vector<std::optional<std::vector<std::string>>> answers;
  auto collect = [&](const std::optional<std::vector<std::string>>& paths) { answers.push_back(paths); };
  QVSolvanePanels::showAndHandleChooseFilesPanelHandler(collect);
  QVSolvanePanels::showChooseFilesPanelWithMultipleFiles(false, collect);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], ok.paths);
  EXPECT_FALSE(answers[1].has_value());
  EXPECT_TRUE(presenter->shown[0].allowsMultipleSelection);
  EXPECT_FALSE(presenter->shown[1].allowsMultipleSelection);
  EXPECT_FALSE(presenter->shown[0].canChooseDirectories);
  EXPECT_EQ(presenter->shown[0].allowedFileTypes, QVSolvanePanels::allowedFileTypes());
  EXPECT_FALSE(QVSolvanePanels::isOpenPanelShowed());
}

TEST_F(QVSolvanePanelsTest, OpenPanelFlagHoldsWhileThePanelShows) {
  presenter->holdOpen = true;
  QVSolvanePanels::showChooseFilesPanelWithMultipleFiles(true, nullptr);
  EXPECT_TRUE(QVSolvanePanels::isOpenPanelShowed());
  presenter->finish({});
  EXPECT_FALSE(QVSolvanePanels::isOpenPanelShowed());
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// A save dialog's answer in a folder named in Latin-1, as Qt's dialog names it (U+FFFD for the stray
// byte), is the file in that folder, its bytes as the file system has them.
TEST_F(QVSolvanePanelsTest, AFolderNamedInLatin1IsFoundAsQtNamesIt) {
  const fs::path home = fs::path(std::getenv("SOLVANE_HOME")) / "latin1";
  fs::create_directories(home / "caf\xe9");
  presenter->holdOpen = true;
  presenter->shown.clear();
  std::string url;
  QVSolvanePanels::showExportDialogWithPaths(
      {"/photos/beach.jpg"}, [&](int64_t, const std::string& u, const std::string&, const std::string&, int64_t,
                                 const qv::Dictionary&, int64_t) { url = u; });
  QVPanelResult ok;
  ok.response = QVModalResponseOK;
  ok.url = (home / "caf\xef\xbf\xbd" / "beach.jpeg").string();
  presenter->finish(ok);
  EXPECT_EQ(url, (home / "caf\xe9" / "beach.jpeg").string());
}

// The folder chooser of a several-photo export answers the folder chosen in it (selected in the
// list or typed, as the dialog's selection), not the folder it was showing around it; with
// nothing selected, the folder shown is the one chosen.
TEST_F(QVSolvanePanelsTest, ExportFolderChooserAnswersTheChosenFolder) {
  const fs::path shown = fs::path(std::getenv("SOLVANE_HOME")) / "export folders";
  fs::create_directories(shown / "chosen");
  fs::create_directories(shown / "caf\xe9");
  const struct {
    const char* what;
    std::string url;
    std::string expected;
  } cases[] = {
      {"a subfolder selected or typed", (shown / "chosen").string(), (shown / "chosen").string()},
      {"a folder named in Latin-1", (shown / "caf\xe9").string(), (shown / "caf\xe9").string()},
      // As Qt's own dialog answers it: its stray byte read as U+FFFD.
      {"that folder as Qt's dialog names it", (shown / "caf\xef\xbf\xbd").string(), (shown / "caf\xe9").string()},
      {"nothing selected", "", shown.string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QVPanelResult ok;
    ok.response = QVModalResponseOK;
    ok.url = c.url;
    if (!c.url.empty()) ok.paths = {c.url};
    ok.directoryURL = shown.string();
    presenter->script = {ok};
    std::string directory;
    QVSolvanePanels::showExportDialogWithPaths(
        {"/a.jpg", "/b.jpg"}, [&](int64_t, const std::string&, const std::string& d, const std::string&, int64_t,
                                  const qv::Dictionary&, int64_t) { directory = d; });
    EXPECT_EQ(directory, c.expected);
  }
}

// Every panel opens in the folder used last (the chosen folder, or the folder of the chosen file),
// else the Pictures folder, else the home folder: never in the folder the program started from.
TEST_F(QVSolvanePanelsTest, PanelsOpenInTheLastFolderElsePicturesElseHome) {
  const fs::path home = std::getenv("SOLVANE_HOME");
  const fs::path pictures = home / "Pictures";
  auto& defaults = qv::UserDefaults::standardUserDefaults();
  defaults.removeObjectForKey(QVSolvanePanels::kLastDirectoryKey);
  fs::remove_all(pictures);
  auto shownIn = [&] {
    presenter->script = {QVPanelResult{}};
    QVSolvanePanels::showChooseFilesPanelWithMultipleFiles(true, [](const auto&) {});
    return presenter->shown.back().directory;
  };
  EXPECT_EQ(shownIn(), home.string()) << "no Pictures folder: home";
  fs::create_directories(pictures);
  EXPECT_EQ(shownIn(), pictures.string());

  // A photo opened from a folder: the next panel, an export dialog too, starts there.
  const fs::path trip = home / "trip";
  fs::create_directories(trip / "out");
  QVPanelResult opened;
  opened.response = QVModalResponseOK;
  opened.paths = {(trip / "a.jpg").string()};
  opened.url = opened.paths[0];
  presenter->script = {opened};
  QVSolvanePanels::showChooseFilesPanelWithMultipleFiles(true, [](const auto&) {});
  QVSolvanePanels::showExportDialogWithPaths({"/a.jpg", "/b.jpg"}, nullptr);
  EXPECT_EQ(presenter->shown.back().directory, trip.string());
  // The folder chosen for an export is the next start.
  QVPanelResult exported;
  exported.response = QVModalResponseOK;
  exported.url = (trip / "out").string();
  exported.directoryURL = trip.string();
  presenter->script = {exported};
  QVSolvanePanels::showExportDialogWithPaths({"/a.jpg", "/b.jpg"}, nullptr);
  EXPECT_EQ(shownIn(), (trip / "out").string());
  // A cancelled panel changes nothing; a last folder that is gone falls back to Pictures.
  EXPECT_EQ(shownIn(), (trip / "out").string());
  fs::remove_all(trip);
  EXPECT_EQ(shownIn(), pictures.string());
  defaults.removeObjectForKey(QVSolvanePanels::kLastDirectoryKey);
}

}  // namespace

// Qt's own dialog, for files and for a folder: every place in its sidebar shows its whole name
// ("Compu..." showed for "Computer"), whatever width the dialog's layout gave the sidebar.
TEST(QVFileDialogSidebar, EveryPlaceShowsItsWholeName) {
  // In the program's own font, as the program sets it for the whole application.
  const QFont before = QApplication::font();
  QVFonts::loadOnce();
  QApplication::setFont(QVFonts::systemFontOfSize(13));
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "files");
    QVPanelSpec spec;
    spec.kind = QVPanelSpec::Kind::Open;
    spec.canChooseDirectories = folder;
    spec.canChooseFiles = !folder;
    QWidget window;  // made as over the main window: at the size its layout asks for
    window.resize(960, 640);
    window.show();
    QVFileDialogPanelPresenter presenter;
    presenter.beginSheet(spec, &window, [](const QVPanelResult&) {});
    QFileDialog* dialog = nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible()) dialog = found;
    if (!dialog) dialog = window.findChild<QFileDialog*>();
    ASSERT_NE(dialog, nullptr);
    auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr) << "Qt's own dialog has its sidebar";
    ASSERT_GT(sidebar->model()->rowCount(), 0);
    QCoreApplication::processEvents();
    for (int row = 0; row < sidebar->model()->rowCount(); ++row) {
      const QModelIndex place = sidebar->model()->index(row, 0);
      EXPECT_GE(sidebar->viewport()->width(), sidebar->sizeHintForIndex(place).width())
          << place.data().toString().toStdString() << " is cut";
    }
    dialog->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  QApplication::setFont(before);
}

// Qt's sidebar took the focus with no current place: the keyboard's ring and a screen reader had
// nothing to land on. It lands on the folder's place (the one selected for it, else the place that
// holds it most closely, the computer holding every folder), and the dialog stays in its folder.
TEST(QVFileDialogSidebar, TakingTheFocusItLandsOnTheFoldersPlace) {
  const fs::path root = fs::path(std::getenv("SOLVANE_HOME")) / "sidebar-focus";
  fs::create_directories(root / "place" / "inside");
  QVPanelSpec spec;
  spec.kind = QVPanelSpec::Kind::Save;
  QWidget window;
  window.resize(960, 640);
  window.show();
  const QString place = QString::fromStdString((root / "place").string());
  struct Case {
    const char* what;
    fs::path folder;
    int row;  // of [computer, place]
  } cases[] = {{"the place itself", root / "place", 1},
               {"a folder inside the place", root / "place" / "inside", 1},
               {"a folder outside it", root, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    spec.directory = c.folder.string();
    QVFileDialogPanelPresenter presenter;
    presenter.beginSheet(spec, &window, [](const QVPanelResult&) {});
    auto* dialog = window.findChild<QFileDialog*>();
    if (!dialog)
      for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* found = qobject_cast<QFileDialog*>(widget); found && found->isVisible()) dialog = found;
    ASSERT_NE(dialog, nullptr);
    // Qt keeps the dialog's places in the user's settings as the dialog goes: they are put back.
    const QList<QUrl> places = dialog->sidebarUrls();
    dialog->setSidebarUrls({QUrl(QStringLiteral("file:")), QUrl::fromLocalFile(place)});
    dialog->setDirectory(QString::fromStdString(c.folder.string()));
    auto* sidebar = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
    ASSERT_NE(sidebar, nullptr);
    ASSERT_FALSE(sidebar->currentIndex().isValid()) << "Qt's sidebar keeps no current place";
    QApplication::setActiveWindow(dialog);
    sidebar->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(sidebar->hasFocus());
    EXPECT_EQ(sidebar->currentIndex().row(), c.row);
    EXPECT_EQ(dialog->directory().absolutePath().toStdString(), c.folder.string()) << "the dialog stayed";
    dialog->setSidebarUrls(places);
    dialog->reject();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  fs::remove_all(root);
}
