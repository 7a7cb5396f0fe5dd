#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <set>

#include <QAbstractItemView>
#include <QApplication>

#include <QDir>
#include <QImage>
#include "Ombrel/Classes/Application/ApplicationTestSupport.h"
#include "Ombrel/Classes/Application/ExportOptions/QVExportOptionsView.h"
#include "Ombrel/Classes/Business/Batch/QVExportSettingsDatasourceManager.h"
#include "Ombrel/Classes/Business/QVAppSettings.h"
#include "QVAppKit/QVAccessibility.h"
#include "QVAppKit/QVDialogParent.h"
#include "QVAppKit/QVFocusRing.h"
#include "QVAppKit/QVFonts.h"
#include "QVPlatform/ImageIO/ImageIO.h"
#include "QVPlatform/UserDefaults.h"
#include "tests/Ombrel/Classes/Application/ExportOptions/ExportOptionsTestSupport.h"
#include "tests/Ombrel/Classes/Application/LayoutCheck.h"

namespace {

class QVExportOptionsViewTest : public ::testing::Test {
 protected:
  void SetUp() override { forget(); }
  void TearDown() override {
    QVSolvanePanels::setPresenter(nullptr);
    QVSolvanePanels::setAccessoryMaker(nullptr);
    forget();
  }
  // No remembered type and no quality of any type.
  static void forget() {
    auto& defaults = qv::UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(kQVPreviousExportImageTypeKey);
    for (const auto& type : QVExportSettingsDatasourceManager::shared().saveTypes())
      defaults.removeObjectForKey(type.identifier);
  }
  static std::optional<std::string> storedType() {
    return qv::UserDefaults::standardUserDefaults().stringForKey(kQVPreviousExportImageTypeKey);
  }
  std::shared_ptr<QVExportOptionsView> make(const qv::Value& metadata = qv::Value(), int64_t colorSpace = 1,
                                            int64_t depth = 8) {
    return QVExportOptionsView::exportOptionsViewWithMetadata(metadata, colorSpace, depth, &settings);
  }
  // Qt's own save dialog begun for `name` with the view as its accessory (no answer awaited).
  static QFileDialog* beginSave(QVExportOptionsView& view, QVFileDialogPanelPresenter& presenter,
                                const std::string& name) {
    QVPanelSpec spec;
    spec.kind = QVPanelSpec::Kind::Save;
    spec.nameFieldStringValue = name;
    spec.accessoryView = view.view();
    presenter.beginSheet(spec, nullptr, [](const QVPanelResult&) {});
    return view.panel();
  }
  // The export dialog held open by a script, its options views made here (the last one in `made`).
  std::shared_ptr<app_test::ScriptedPanelPresenter> installDialog() {
    auto presenter = std::make_shared<app_test::ScriptedPanelPresenter>();
    presenter->holdOpen = true;
    QVSolvanePanels::setPresenter(presenter);
    QVSolvanePanels::setAccessoryMaker([this](bool, int64_t colorSpace, int64_t depth) {
      auto view = make(qv::Value(), colorSpace, depth);
      made = view;
      return std::static_pointer_cast<QVExportOptionsAccessory>(view);
    });
    return presenter;
  }
  std::weak_ptr<QVExportOptionsView> made;
  static int indexOfType(const std::string& type) {
    return int(QVExportSettingsDatasourceManager::shared().indexOfSaveTypeWithIdentifier(type));
  }
  QVAppSettings settings;
};

double quality(const qv::Dictionary& properties) {
  return properties.at(kCGImageDestinationLossyCompressionQuality).asDouble(-1);
}
int64_t compression(const qv::Dictionary& properties) {
  return properties.at(kCGImagePropertyTIFFDictionary)[kCGImagePropertyTIFFCompression].asInt(-1);
}

TEST_F(QVExportOptionsViewTest, FirstExportOffersJpegWithItsQualityTab) {
  auto view = make();
  EXPECT_EQ(view->type(), kUTTypeJPEG);
  EXPECT_EQ(storedType(), kUTTypeJPEG);
  EXPECT_EQ(view->tabIndex(), 1);
  EXPECT_EQ(view->exportOptionsViewHeight(), 160);
  EXPECT_EQ(view->settingsBtnTopOffset(), -10);
  EXPECT_EQ(view->popUpButton()->indexOfSelectedItem(), indexOfType(kUTTypeJPEG));
  EXPECT_DOUBLE_EQ(view->imageCompressionQuality(), 0.85);
  EXPECT_EQ(std::round(view->qualitySlider()->value()), 85);
  const auto properties = view->imageProperties();
  EXPECT_DOUBLE_EQ(quality(properties), 0.85);
  EXPECT_EQ(compression(properties), 5);  // the compression pop-up's first choice, LZW
  EXPECT_EQ(properties.at(kCGImagePropertyDepth).asInt(), 8);
  EXPECT_EQ(view->colorSpace(), 1);
}

// The options under the save dialog's list: every label whole and clear of the controls and no two
// controls touching (in PNG mode COLOR SPACE's pop-up ran into ADVANCED SETTINGS, drawn as one
// pill), for each type's rows, at every width the dialog may give them down to the options' own
// minimum, in Inter and in the families a desktop without Inter draws them in.
TEST_F(QVExportOptionsViewTest, NoLabelUnderAControlAndNoControlsTouchAtAnyWidthOrFamily) {
  for (const char* family : {"Inter", "Noto Sans", "DejaVu Sans"}) {
    SCOPED_TRACE(family);
    ASSERT_TRUE(QFontDatabase::families().contains(family)) << "scripts/deps.sh installs it";
    const QString before = QVFonts::useFamily(family);
    auto view = make();
    QWidget* card = view->view();
    card->show();
    for (const char* name : {"x.png", "x.tif", "x.jpg"}) {
      view->followTypeOfFileName(name);
      const int least = card->minimumSizeHint().width();
      EXPECT_LE(least, 712) << "the options fit the dialog's usual width";
      for (int width : {712, 640, 560, 480, least}) {
        if (width < least) continue;
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(width));
        card->resize(width, card->height());
        QApplication::processEvents();
        const auto found = layout_check::faults(card);
        EXPECT_TRUE(found.empty()) << layout_check::joined(found);
        // Everything lies inside the card.
        for (const auto& piece : layout_check::pieces(card))
          EXPECT_TRUE(QRectF(card->rect()).contains(piece.rect)) << piece.name;
      }
    }
    card->hide();
    view.reset();
    QVFonts::useFamily(before);
  }
}

TEST_F(QVExportOptionsViewTest, TypeIsStoredAtOnceAndLaysOutItsTab) {
  auto view = make();
  struct Case {
    const char* type;
    int tab;
    double height, offset;
  } cases[] = {{kUTTypeTIFF, 2, 135, -34}, {kUTTypePNG, 0, 100, -70}, {kUTTypeJPEG2000, 1, 160, -10}};
  for (const auto& c : cases) {
    view->popUpButton()->chooseItemAtIndex(indexOfType(c.type));
    // Before the dialog closes: a cancelled dialog still changes the next default.
    EXPECT_EQ(storedType(), c.type);
    EXPECT_EQ(view->type(), c.type);
    EXPECT_EQ(view->tabIndex(), c.tab) << c.type;
    EXPECT_EQ(view->exportOptionsViewHeight(), c.height) << c.type;
    EXPECT_EQ(view->settingsBtnTopOffset(), c.offset) << c.type;
  }
  auto next = make();
  EXPECT_EQ(next->type(), kUTTypeJPEG2000);
}

TEST_F(QVExportOptionsViewTest, QualityIsStoredPerTypeAndWritten) {
  auto view = make();
  export_options_test::dragSliderTo(view->qualitySlider(), 60);
  EXPECT_DOUBLE_EQ(quality(view->imageProperties()), 0.6);
  EXPECT_DOUBLE_EQ(settings.exportCompressionQualityForImageType(kUTTypeJPEG).asDouble(), 0.6);
  // Another type has its own (here none: 0.85), shown and written.
  view->popUpButton()->chooseItemAtIndex(indexOfType(kUTTypeJPEG2000));
  EXPECT_EQ(std::round(view->qualitySlider()->value()), 85);
  EXPECT_DOUBLE_EQ(quality(view->imageProperties()), 0.85);
  view->popUpButton()->chooseItemAtIndex(indexOfType(kUTTypeJPEG));
  EXPECT_EQ(std::round(view->qualitySlider()->value()), 60);
  EXPECT_DOUBLE_EQ(make()->imageCompressionQuality(), 0.6);
}

TEST_F(QVExportOptionsViewTest, MetadataKeepsItsOwnCompressionUntilTheUserChooses) {
  qv::Dictionary tiff{{kCGImagePropertyTIFFCompression, qv::Value(32773)}, {"Make", qv::Value("Cam")}};
  qv::Dictionary metadata{{kCGImagePropertyTIFFDictionary, qv::Value(tiff)}, {"DPIWidth", qv::Value(300)}};
  auto view = make(qv::Value(metadata));
  auto properties = view->imageProperties();
  EXPECT_EQ(compression(properties), 32773);
  EXPECT_EQ(properties.at(kCGImagePropertyTIFFDictionary)["Make"].asString(), "Cam");
  EXPECT_EQ(properties.at("DPIWidth").asInt(), 300);
  view->compressionPopUpButton()->chooseItemAtIndex(0);
  EXPECT_EQ(compression(view->imageProperties()), 1);
}

TEST_F(QVExportOptionsViewTest, DepthAndColourSpaceAreReadOnEveryCall) {
  struct Case {
    int64_t colorSpaceIn, depthIn;
    int colorIndex;
    int64_t depth;
  } cases[] = {{3, 16, 2, 16}, {2, 8, 1, 8}, {7, 0, 0, 16}};
  // A type that holds 16 bits shows the depth given.
  qv::UserDefaults::standardUserDefaults().setObject(qv::Value(kUTTypeTIFF), kQVPreviousExportImageTypeKey);
  for (const auto& c : cases) {
    auto view = make(qv::Value(), c.colorSpaceIn, c.depthIn);
    EXPECT_EQ(view->colorSpacePopUpButton()->indexOfSelectedItem(), c.colorIndex);
    EXPECT_EQ(view->colorSpaceIndex(), c.colorIndex);
    EXPECT_EQ(view->depth(), c.depth);
    EXPECT_EQ(view->imageProperties().at(kCGImagePropertyDepth).asInt(), c.depth);
  }
  auto view = make();
  EXPECT_EQ(view->imageProperties().at(kCGImagePropertyDepth).asInt(), 8);
  view->depthPopUpButton()->chooseItemAtIndex(1);
  EXPECT_EQ(view->imageProperties().at(kCGImagePropertyDepth).asInt(), 16);
  view->colorSpacePopUpButton()->chooseItemAtIndex(2);
  EXPECT_EQ(view->colorSpace(), 3);
}

TEST_F(QVExportOptionsViewTest, AJPEGIsEightBitsAndTheSixteenBitChoiceWaitsForATypeThatHoldsIt) {
  auto view = make(qv::Value(), 1, 16);  // no remembered type: JPEG
  EXPECT_FALSE(view->depthPopUpButton()->isEnabled());
  EXPECT_EQ(view->depthPopUpButton()->indexOfSelectedItem(), 0);
  EXPECT_EQ(view->depth(), 8);
  EXPECT_EQ(view->imageProperties().at(kCGImagePropertyDepth).asInt(), 8);
  struct Case {
    const char* type;
    bool enabled;
    int64_t depth;
  } cases[] = {{kUTTypeTIFF, true, 16}, {kUTTypePNG, true, 16}, {kUTTypeJPEG, false, 8}, {kUTTypeTIFF, true, 16}};
  for (const auto& c : cases) {
    view->popUpButton()->chooseItemAtIndex(indexOfType(c.type));
    EXPECT_EQ(view->depthPopUpButton()->isEnabled(), c.enabled) << c.type;
    EXPECT_EQ(view->depthPopUpButton()->indexOfSelectedItem(), c.depth == 16 ? 1 : 0) << c.type;
    EXPECT_EQ(view->depth(), c.depth) << c.type;
  }
}

TEST_F(QVExportOptionsViewTest, AdvancedSettingsCallsTheDelegateThenCancelsTheDialog) {
  struct Delegate : QVExportOptionsViewDelegate {
    int calls = 0;
    bool dialogOpenAtCall = false;
    QDialog* dialog = nullptr;
    void advancedSettingsOptionDidSelect() override {
      ++calls;
      dialogOpenAtCall = dialog->isVisible();
    }
  };
  // The dialog a window of its own, and content of the main window (Wayland), where the view's
  // window is the main window: the dialog stayed open under Export Options there.
  for (bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "inside the main window" : "a window of its own");
    Delegate delegate;
    auto view = make();
    QWidget main;
    main.resize(900, 700);
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(view->view());
    delegate.dialog = &dialog;
    view->setDelegate(&delegate);
    int result = -1;
    QObject::connect(&dialog, &QDialog::finished, [&](int code) { result = code; });
    if (inside) {
      main.show();
      QVOpenInsideWindow(dialog, &main);
      ASSERT_EQ(view->view()->window(), &main);
    } else {
      dialog.open();
    }
    view->advancedSettingsBtnDidClick();
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_TRUE(delegate.dialogOpenAtCall);
    EXPECT_EQ(result, QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    view->setDelegate(nullptr);
    dialog.setParent(nullptr);
  }
}

// In Qt's own save dialog the view limits the dialog to the chosen type and renames the file
// typed so far, keeping dots of its own.
TEST_F(QVExportOptionsViewTest, TheSaveDialogOffersOnlyTheChosenType) {
  auto view = make();
  QVPanelSpec spec;
  spec.kind = QVPanelSpec::Kind::Save;
  spec.nameFieldStringValue = "beach.day";
  spec.accessoryView = view->view();
  QVFileDialogPanelPresenter presenter;
  int closed = 0;
  presenter.beginSheet(spec, nullptr, [&](const QVPanelResult& result) {
    ++closed;
    EXPECT_EQ(result.response, QVModalResponseCancel);
  });
  QFileDialog* dialog = view->panel();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("JPEG (*.jpeg *.jpg *.jpe)")});
  ASSERT_FALSE(dialog->selectedFiles().isEmpty());
  EXPECT_TRUE(dialog->selectedFiles().front().endsWith(QStringLiteral("/beach.day.jpeg")));
  view->popUpButton()->chooseItemAtIndex(indexOfType(kUTTypeTIFF));
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("TIFF (*.tiff *.tif)")});
  EXPECT_TRUE(dialog->selectedFiles().front().endsWith(QStringLiteral("/beach.day.tiff")));
  view->advancedSettingsBtnDidClick();
  EXPECT_EQ(closed, 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(view->view(), nullptr);  // gone with the dialog; the choices stay readable
  EXPECT_EQ(view->type(), kUTTypeTIFF);
}

// The dialog shows with the type's filter already set: the view sets it as it goes into the dialog,
// and showing sets nothing again. Set as the dialog showed, Qt's list of types was emptied and
// filled anew there, each step told to a screen reader ("Files of type" changed three times).
TEST_F(QVExportOptionsViewTest, TheSaveDialogShowsWithTheTypesFilterAndShowingChangesNothing) {
  auto view = make();
  QFileDialog dialog;
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilters({QStringLiteral("Images (*.jpg *.png)"), QStringLiteral("All Files (*)")});
  auto* grid = qobject_cast<QGridLayout*>(dialog.layout());
  ASSERT_NE(grid, nullptr);
  grid->addWidget(view->view(), grid->rowCount(), 0, 1, grid->columnCount());
  EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("JPEG (*.jpeg *.jpg *.jpe)")}) << "before it shows";
  auto* types = dialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  ASSERT_NE(types, nullptr);
  int changes = 0;
  QObject::connect(types, &QComboBox::currentTextChanged, [&] { ++changes; });
  dialog.show();
  QApplication::processEvents();
  EXPECT_EQ(changes, 0);
  EXPECT_EQ(dialog.nameFilters(), QStringList{QStringLiteral("JPEG (*.jpeg *.jpg *.jpe)")});
}

// A name typed with an extension a writer knows selects that type as it is typed, so the controls
// show what will be written (TIFF's compression and 16 bits; JPEG's 8); the name keeps the
// extension as typed, and a type chosen afterwards replaces it in any spelling.
TEST_F(QVExportOptionsViewTest, ATypedExtensionSelectsItsTypeAsItIsTyped) {
  auto view = make(qv::Value(), 1, 0);
  QVFileDialogPanelPresenter presenter;
  QFileDialog* dialog = beginSave(*view, presenter, "beach");
  ASSERT_NE(dialog, nullptr);
  auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  ASSERT_NE(edit, nullptr);
  auto typeName = [&](const QString& name) {
    edit->clear();
    QTest::keyClicks(edit, name);
  };
  struct Case {
    const char* typed;
    const char* type;
    int64_t depth;
    int tab;
    const char* filter;
  } cases[] = {
      {"beach.tif", kUTTypeTIFF, 16, 2, "TIFF (*.tif *.tiff)"},
      {"beach.JPG", kUTTypeJPEG, 8, 1, "JPEG (*.JPG *.jpeg *.jpe)"},
      {"beach.png", kUTTypePNG, 16, 0, "PNG (*.png)"},
      {"beach.jp2", kUTTypeJPEG2000, 16, 1, "JPEG 2000 (*.jp2)"},
      // An extension no writer knows changes nothing.
      {"beach.foo", kUTTypeJPEG2000, 16, 1, "JPEG 2000 (*.jp2)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    typeName(QString::fromLatin1(c.typed));
    EXPECT_EQ(view->type(), c.type);
    EXPECT_EQ(view->popUpButton()->indexOfSelectedItem(), indexOfType(c.type));
    EXPECT_EQ(view->depth(), c.depth);
    EXPECT_EQ(view->depthPopUpButton()->isEnabled(), c.depth == 16);
    EXPECT_EQ(view->tabIndex(), c.tab);
    EXPECT_EQ(dialog->nameFilters(), QStringList{QString::fromLatin1(c.filter)});
    EXPECT_EQ(edit->text(), QString::fromLatin1(c.typed));
    EXPECT_EQ(storedType(), c.type);
  }
  // Chosen in the pop-up, a type replaces a known extension of another spelling.
  typeName(QStringLiteral("beach.tif"));
  view->popUpButton()->chooseItemAtIndex(indexOfType(kUTTypePNG));
  EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("PNG (*.png)")});
  EXPECT_TRUE(dialog->selectedFiles().front().endsWith(QStringLiteral("/beach.png")));
  dialog->reject();
}

// The dialog's answer with a name of another type (pasted past the field, or a type it does not
// follow live): the export reads that type, with its depth and quality.
TEST_F(QVExportOptionsViewTest, TheAnsweredNameDecidesTheType) {
  auto presenter = installDialog();
  settings.saveExportImageCompressionQuality(qv::Value(0.6), kUTTypeJPEG);
  std::string type;
  int64_t depth = 0;
  qv::Dictionary properties;
  auto shown = QVSolvanePanels::showExportDialogWithPaths(
      {"/photos/a.jpg"}, [&](int64_t, const std::string&, const std::string&, const std::string& t, int64_t d,
                             const qv::Dictionary& p, int64_t) {
        type = t;
        depth = d;
        properties = p;
      });
  auto view = made.lock();
  ASSERT_TRUE(view);
  view->popUpButton()->chooseItemAtIndex(indexOfType(kUTTypeTIFF));
  view->depthPopUpButton()->chooseItemAtIndex(1);
  QVPanelResult ok;
  ok.response = QVModalResponseOK;
  ok.url = "/exports/answer.jpg";
  presenter->finish(ok);
  EXPECT_EQ(type, kUTTypeJPEG);
  EXPECT_EQ(depth, 8);
  EXPECT_EQ(properties.at(kCGImagePropertyDepth).asInt(), 8);
  EXPECT_EQ(quality(properties), 0.6);
}

TEST_F(QVExportOptionsViewTest, TheExportDialogHandsTheChoicesOn) {
  auto presenter = installDialog();
  std::string type;
  int64_t depth = 0, colorSpace = 0;
  qv::Dictionary properties;
  auto shown = QVSolvanePanels::showExportDialogWithPaths(
      {"/photos/a.jpg"}, [&](int64_t, const std::string&, const std::string&, const std::string& t, int64_t d,
                             const qv::Dictionary& p, int64_t c) {
        type = t;
        depth = d;
        properties = p;
        colorSpace = c;
      });
  auto view = made.lock();
  ASSERT_TRUE(view);
  EXPECT_EQ(shown, view);
  EXPECT_EQ(presenter->shown.at(0).accessoryView, view->view());
  view->popUpButton()->chooseItemAtIndex(indexOfType(kUTTypeTIFF));
  view->depthPopUpButton()->chooseItemAtIndex(1);
  view->colorSpacePopUpButton()->chooseItemAtIndex(1);
  QVPanelResult ok;
  ok.response = QVModalResponseOK;
  presenter->finish(ok);
  EXPECT_EQ(type, kUTTypeTIFF);
  EXPECT_EQ(depth, 16);
  EXPECT_EQ(colorSpace, 2);
  EXPECT_EQ(properties.at(kCGImagePropertyDepth).asInt(), 16);
}

// A photo with transparent parts is offered a type that keeps them: JPEG, the type chosen last, gives
// way to PNG for that export only (the next opaque photo's export starts at JPEG again); a type that
// keeps them stays. Opaque photos and photos of several types start at the type chosen last.
TEST_F(QVExportOptionsViewTest, APhotoWithTransparencyStartsAtATypeThatKeepsIt) {
  const std::string dir = ::testing::TempDir() + "/transparency";
  QDir().mkpath(QString::fromStdString(dir));
  auto write = [&](const char* name, bool transparent) {
    QImage image(64, 48, QImage::Format_ARGB32);
    image.fill(transparent ? QColor(200, 30, 30, 0) : QColor(200, 30, 30));
    if (transparent) image.setPixelColor(3, 3, QColor(10, 200, 10, 255));
    const std::string path = dir + "/" + name;
    EXPECT_TRUE(image.save(QString::fromStdString(path), transparent ? "PNG" : "JPEG"));
    return path;
  };
  const std::string clear = write("clear.png", true), opaque = write("opaque.jpg", false);
  EXPECT_TRUE(QVSolvanePanels::anyHasTransparency({opaque, clear}));
  EXPECT_FALSE(QVSolvanePanels::anyHasTransparency({opaque}));
  EXPECT_FALSE(QVSolvanePanels::anyHasTransparency({dir + "/missing.png"}));

  const struct {
    const char* last;
    std::vector<std::string> photos;
    const char* offered;
  } cases[] = {
      {kUTTypeJPEG, {clear}, kUTTypePNG},
      {kUTTypeTIFF, {clear}, kUTTypeTIFF},
      {kUTTypeJPEG, {opaque}, kUTTypeJPEG},
      {kUTTypeJPEG, {opaque, clear}, kUTTypePNG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.last << " then " << c.photos.size() << " photo(s)");
    qv::UserDefaults::standardUserDefaults().setObject(qv::Value(std::string(c.last)), kQVPreviousExportImageTypeKey);
    installDialog();
    const auto shown = QVSolvanePanels::showExportDialogWithPaths(c.photos, nullptr);
    auto view = made.lock();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->type(), c.offered);
    EXPECT_EQ(view->popUpButton()->indexOfSelectedItem(), indexOfType(c.offered));
    EXPECT_EQ(storedType(), c.last) << "the type chosen last stays the next default";
  }
  QDir(QString::fromStdString(dir)).removeRecursively();
}

// The export managers' dialog keeps the options view until the dialog answers, then lets it go.
TEST_F(QVExportOptionsViewTest, TheExportManagersDialogKeepsTheOptionsUntilItAnswers) {
  auto presenter = installDialog();
  std::string type;
  QVSolvanePanels::exportDialogPresenter()->showExportDialogWithPaths(
      {"/photos/a.jpg"}, [&](int64_t, const std::string&, const std::string&, const std::string& t, int64_t,
                             const qv::Dictionary&, int64_t) { type = t; });
  ASSERT_FALSE(made.expired());
  made.lock()->popUpButton()->chooseItemAtIndex(indexOfType(kUTTypePNG));
  presenter->finish(QVPanelResult{});
  EXPECT_EQ(type, kUTTypePNG);
  EXPECT_TRUE(made.expired());
}

}  // namespace

// Without typing an extension the keyboard reaches every pop-up of the save dialog: Tab stops on
// each with its ring, Space opens it, the arrows and Return choose.
TEST_F(QVExportOptionsViewTest, TabReachesEveryPopUpAndTheKeysChooseFromIt) {
  auto view = make();
  QVFileDialogPanelPresenter presenter;
  QFileDialog* dialog = beginSave(*view, presenter, "beach");
  ASSERT_NE(dialog, nullptr);
  dialog->activateWindow();
  QApplication::setActiveWindow(dialog);
  std::set<QWidget*> reached;
  for (int i = 0; i < 40; ++i) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, Qt::Key_Tab);
    QWidget* focused = QApplication::focusWidget();
    if (auto* popup = dynamic_cast<QVPopUpButton*>(focused)) {
      EXPECT_TRUE(QVFocusRing::isShowing(popup)) << i;
      reached.insert(popup);
    }
  }
  EXPECT_TRUE(reached.count(view->popUpButton()));
  EXPECT_TRUE(reached.count(view->colorSpacePopUpButton()));
  // The depth too, where it can be changed (a JPEG is 8 bits only).
  EXPECT_EQ(reached.count(view->depthPopUpButton()), size_t(view->depthPopUpButton()->isEnabled()));

  QVPopUpButton* type = view->popUpButton();
  type->setFocus(Qt::TabFocusReason);
  QTest::keyClick(type, Qt::Key_Space);
  QAbstractItemView* list = type->view();
  ASSERT_TRUE(list->isVisible()) << "Space opens the list";
  // The user chooses from the list once it shows: the window system's answers to its showing
  // (exposed, made active) arrive before the keys, as they do between a user's key presses. Keys
  // sent at once to a list the offscreen platform has not answered for left its activation behind,
  // taken after the list had closed: the closed list became the active window, the dialog lost it.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(list->window()->windowHandle()));
  const int png = indexOfType(kUTTypePNG);
  for (int i = type->currentIndex(); i != png; i += png > i ? 1 : -1)
    QTest::keyClick(list, png > i ? Qt::Key_Down : Qt::Key_Up);
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_FALSE(list->isVisible());
  EXPECT_EQ(view->type(), kUTTypePNG);
  // What the list's closing sent is taken too: the dialog stays active, the keyboard is not lost
  // afterwards.
  QApplication::processEvents();
  EXPECT_EQ(QApplication::activeWindow(), dialog);
  EXPECT_EQ(QApplication::focusWidget(), type) << "the keyboard is back on the pop-up it chose from";
  EXPECT_TRUE(QVFocusRing::isShowing(type)) << "with its ring";
  EXPECT_TRUE(dialog->nameFilters().front().contains("png"));
  dialog->reject();
}

// Qt's own fields of the save dialog read by their captions too: its "Look in" and "Files of type"
// lists were read by their values alone. Labelled, each list still tells its value (its text), which
// a screen reader speaks after the caption.
TEST_F(QVExportOptionsViewTest, TheSaveDialogsOwnFieldsAreLabelledByTheirCaptions) {
  QVAccessibility::install();
  auto view = make();
  QVFileDialogPanelPresenter presenter;
  QFileDialog* dialog = beginSave(*view, presenter, "beach");
  ASSERT_NE(dialog, nullptr);
  const std::pair<const char*, QString> fields[] = {
      {"lookInCombo", dialog->labelText(QFileDialog::LookIn)},
      {"fileTypeCombo", dialog->labelText(QFileDialog::FileType)},
      {"fileNameEdit", dialog->labelText(QFileDialog::FileName)}};
  for (const auto& [name, caption] : fields) {
    auto* field = dialog->findChild<QWidget*>(QLatin1String(name));
    ASSERT_NE(field, nullptr) << name;
    const auto labels = QAccessible::queryAccessibleInterface(field)->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1) << name;
    EXPECT_EQ(labels.front().first->text(QAccessible::Name), QString(caption).remove('&')) << name;
    if (auto* list = qobject_cast<QComboBox*>(field)) {
      QAccessibleTextInterface* value = QAccessible::queryAccessibleInterface(field)->textInterface();
      ASSERT_NE(value, nullptr) << name;
      EXPECT_EQ(value->text(0, value->characterCount()), list->currentText()) << name;
      EXPECT_FALSE(list->currentText().isEmpty()) << name;
    }
  }
  dialog->reject();
}

// To a screen reader each pop-up reads by its caption (a label relation, the caption spoken as
// words), and FILE TYPE is set to PNG through its item's Press alone, as the user's choice.
TEST_F(QVExportOptionsViewTest, EveryPopUpIsLabelledByItsCaptionAndTheTypeIsSetByAScreenReader) {
  QVAccessibility::install();  // before the views are made: an interface is made once per view
  auto view = make();
  const std::pair<QWidget*, QString> labelled[] = {{view->popUpButton(), "File type"},
                                                   {view->depthPopUpButton(), "Depth"},
                                                   {view->colorSpacePopUpButton(), "Color space"}};
  for (const auto& [control, label] : labelled) {
    const auto labels = QAccessible::queryAccessibleInterface(control)->relations(QAccessible::Label);
    ASSERT_EQ(labels.size(), 1) << label.toStdString();
    EXPECT_EQ(labels.front().first->text(QAccessible::Name), label);
  }
  QAccessibleInterface* type = QAccessible::queryAccessibleInterface(view->popUpButton());
  EXPECT_EQ(type->role(), QAccessible::ComboBox);
  QAccessibleInterface* png = nullptr;
  for (int i = 0; i < type->childCount(); ++i)
    if (type->child(i)->text(QAccessible::Name) == view->popUpButton()->itemText(indexOfType(kUTTypePNG)))
      png = type->child(i);
  ASSERT_NE(png, nullptr);
  png->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  QApplication::processEvents();
  EXPECT_EQ(view->type(), kUTTypePNG);
  EXPECT_EQ(type->text(QAccessible::Name), view->popUpButton()->itemText(indexOfType(kUTTypePNG)));
}
