/*
 * Tests the batch export section editors (saving, format, naming, resize), together with the
 * factory controls and field validators they are built from. Each editor runs inside Hosted, which
 * connects a Recorder as its delegate and shows its view. A test loads a preset section, drives
 * the controls as a user would, and compares the Recorder's count of reports after each step. The
 * rules checked: loading a preset is silent unless the editor has to fill in TIFF defaults, each
 * user edit reports once, refused input and unchanged choices report nothing, and the editor works
 * on its own copy of the section.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPointer>
#include <QTest>

#include "Ombrel/Classes/Application/ApplicationTestSupport.h"
#include "Ombrel/Classes/Application/ExportOptions/QVBatchFormatViewController.h"
#include "Ombrel/Classes/Application/ExportOptions/QVBatchNamingViewController.h"
#include "Ombrel/Classes/Application/ExportOptions/QVBatchPresetUISamples.h"
#include "Ombrel/Classes/Application/ExportOptions/QVBatchResizeViewController.h"
#include "Ombrel/Classes/Application/ExportOptions/QVBatchSavingViewController.h"
#include "Ombrel/Classes/Application/Panels/QVSolvanePanels.h"
#include "Ombrel/Classes/Application/Style/QVUIStyle.h"
#include "Ombrel/Classes/Business/Batch/QVBatchNamingUIDatasource.h"
#include "Ombrel/Classes/Business/Batch/QVBatchTiffImageProperties.h"
#include "Ombrel/Classes/Business/Batch/QVExportSettingsDatasourceManager.h"
#include "QVAppKit/QVBasicView.h"
#include "tests/Ombrel/Classes/Application/ExportOptions/ExportOptionsTestSupport.h"

namespace {

// Counts the changes an editor reports and keeps the last section it reported.
struct Recorder : QVBatchPresetSectionViewControllerDelegate {
  // Every delegate callback adds one, so expecting zero right after setPresetSetting checks that
  // loading a preset sends no report.
  int changes = 0;
  // Holds the pointer the editor sent. The TIFF test compares it by identity with presetSetting()
  // to show the editor reports its own stored section.
  std::shared_ptr<QVSerializationProtocol> last;
  void batchPresetSectionVC(QVBatchPresetSectionViewController*,
                            const std::shared_ptr<QVSerializationProtocol>& setting) override {
    ++changes;
    last = setting;
  }
};

// Editor must be default-constructible and offer setDelegate and view(). The recorder is declared
// after the editor, so it is destroyed before the editor.
template <class Editor>
struct Hosted {
  Editor editor;
  Recorder recorder;
  Hosted() {
    editor.setDelegate(&recorder);
    // Gives the layout a definite width; the TIFF row test resizes it again to narrower widths.
    editor.view()->resize(380, 100);
    editor.view()->show();
  }
  // The destructor body runs before any member is destroyed, so the editor loses its delegate
  // pointer before the recorder it points to goes away.
  ~Hosted() { editor.setDelegate(nullptr); }
};

// Types into a field as the user does: each key is one edit.
void typeInto(QLineEdit* field, const QString& text) {
  // Each character is sent as a separate key event, so the field's validator sees every key. A
  // refused character is dropped exactly as it would be for a user. The test texts are all ASCII,
  // so toLatin1 loses nothing.
  for (QChar c : text) QTest::keyClick(field, c.toLatin1());
}

// Returns the identifier's position in the manager's saveTypes list, or -1 if the type is not
// offered. The tests use this position directly as the format pop-up's item index.
int indexOfType(const std::string& type) {
  const auto& types = QVExportSettingsDatasourceManager::shared().saveTypes();
  for (size_t i = 0; i < types.size(); ++i)
    if (types[i].identifier == type) return int(i);
  return -1;
}

// The colour space is always 2, which the visibility test expects the colour profile pop-up to
// show at index 1. When tiff is left null the section has no TIFF properties, and that is the case
// where the editor fills in defaults.
std::shared_ptr<QVBatchSettingsFormat> formatSection(const std::string& type, double quality,
                                                     std::shared_ptr<QVBatchTiffImageProperties> tiff = nullptr) {
  auto format = std::make_shared<QVBatchSettingsFormat>();
  format->setQuality(quality);
  format->setExportType(type);
  format->setColorSpace(2);
  format->setTiffImageProperties(std::move(tiff));
  return format;
}

// ---- Controls ----

// The factory's controls: the batch look, a check box made with interaction off, and fields that
// report typing only.
TEST(QVBatchControlsTest, FactoryControlsAreStyledAndReportOnlyTheUser) {
  // Both counters are declared before the controls, so they outlive the lambdas that capture them
  // by reference.
  int checkboxActions = 0, fieldEdits = 0;
  std::unique_ptr<QVPopUpButton> popup(QVBatchPresetUISamples::createPopupButton(nullptr));
  EXPECT_TRUE(popup->hasPictogram());  // "popup_ears" is in the resources
  EXPECT_EQ(popup->backgroundColor(), QVUIStyle::batchSettingsStyle()->controlBGColor);

  // The last argument false builds the check box with interaction off, so even a click made in
  // code must not call the action.
  std::unique_ptr<QVDisabledButton> checkbox(QVBatchPresetUISamples::createCheckboxWithTitle(
      "T", [&](QVDisabledButton*) { ++checkboxActions; }, false));
  checkbox->performClick();
  EXPECT_EQ(checkboxActions, 0);

  std::unique_ptr<QVTextField> field(QVBatchPresetUISamples::createEditableField([&](QVTextField*) { ++fieldEdits; }));
  // Text set from code is not a user edit, so the callback stays silent. The two keys typed next
  // give exactly two edits.
  field->setText("from code");
  EXPECT_EQ(fieldEdits, 0);
  typeInto(field.get(), "ab");
  EXPECT_EQ(fieldEdits, 2);
}

TEST(QVBatchControlsTest, FieldRulesRefuseWhatCannotBeStored) {
  // accepted means the result is anything other than Invalid, so an Intermediate result also
  // counts as accepted.
  struct Case {
    QVBatchFieldRule rule;
    const char* text;
    bool accepted;
  } cases[] = {
      {QVBatchFieldRule::Text, "trip 2024", true},
      {QVBatchFieldRule::Text, "a/b", false},
      {QVBatchFieldRule::Counter, "0", true},
      {QVBatchFieldRule::Counter, "-1", false},
      {QVBatchFieldRule::Counter, "1.5", false},
      {QVBatchFieldRule::PositiveInteger, "2048", true},
      {QVBatchFieldRule::PositiveInteger, "0", false},
      {QVBatchFieldRule::PositiveInteger, "65535", true},
      {QVBatchFieldRule::PositiveInteger, "65536", false},
      {QVBatchFieldRule::PositiveInteger, "12a", false},
      {QVBatchFieldRule::PositiveInteger, "", true},
  };
  for (const auto& c : cases) {
    QVBatchFieldValidator validator(c.rule, nullptr);
    QString text = QString::fromUtf8(c.text);
    // validate takes the cursor position by reference and may move it, so each case starts from a
    // fresh zero.
    int position = 0;
    EXPECT_EQ(validator.validate(text, position) != QValidator::Invalid, c.accepted) << c.text;
  }
  QVBatchFieldValidator text(QVBatchFieldRule::Text, nullptr);
  // A NUL cannot be written inside a C string literal in the table, so it is checked separately by
  // appending QChar(0).
  QString withNul = QStringLiteral("a") + QChar(0);
  int position = 0;
  EXPECT_EQ(text.validate(withNul, position), QValidator::Invalid);
}

// ---- Saving ----

class QVBatchSavingEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // script supplies the panel results in order, one per browse, and shown records each panel
    // request. The folder test reads both.
    presenter = std::make_shared<app_test::ScriptedPanelPresenter>();
    QVSolvanePanels::setPresenter(presenter);
  }
  // Clears the global presenter so that later tests do not reach the presenter freed with this
  // fixture.
  void TearDown() override { QVSolvanePanels::setPresenter(nullptr); }
  std::shared_ptr<app_test::ScriptedPanelPresenter> presenter;
};

TEST_F(QVBatchSavingEditorTest, FolderRulesAndTheOverwriteCheckbox) {
  Hosted<QVBatchSavingViewController> host;
  auto saving = std::make_shared<QVBatchSettingsSaving>();
  saving->setPath("/photos/out");
  // The editor stores a copy (checked just below), and loading the section reports nothing.
  host.editor.setPresetSetting(saving);
  EXPECT_EQ(host.recorder.changes, 0);
  EXPECT_EQ(host.editor.pathLabel()->title(), "/photos/out");
  EXPECT_FALSE(host.editor.shouldOverwriteCheckbox()->state());
  EXPECT_NE(host.editor.presetSetting(), saving);  // its own copy

  QVPanelResult same, several;
  same.response = several.response = QVModalResponseOK;
  same.paths = {"/photos/out"};
  several.paths = {"/a", "/b"};
  // Results in order: the folder already stored (no change), a default result standing for Cancel
  // (no change), and two folders, of which only the first, "/a", is stored, giving one report.
  presenter->script = {same, QVPanelResult{}, several};
  host.editor.browseClicked();  // the folder already stored
  host.editor.browseClicked();  // cancelled
  EXPECT_EQ(host.recorder.changes, 0);
  host.editor.browseClicked();
  EXPECT_EQ(host.recorder.changes, 1);
  EXPECT_EQ(host.editor.presetSetting()->path(), "/a");
  EXPECT_EQ(host.editor.pathLabel()->title(), "/a");
  ASSERT_EQ(presenter->shown.size(), 3u);
  // The panel allows multiple selection, yet the editor keeps only the first path, as the "/a"
  // check above shows.
  EXPECT_TRUE(presenter->shown[0].allowsMultipleSelection);
  EXPECT_TRUE(presenter->shown[0].canChooseDirectories);
  EXPECT_FALSE(presenter->shown[0].canChooseFiles);

  // Each click flips the flag and reports once: one report from the browse plus two clicks makes
  // three.
  host.editor.shouldOverwriteCheckbox()->performClick();
  EXPECT_TRUE(host.editor.presetSetting()->shouldOverwriteWithoutWarning());
  host.editor.shouldOverwriteCheckbox()->performClick();
  EXPECT_FALSE(host.editor.presetSetting()->shouldOverwriteWithoutWarning());
  EXPECT_EQ(host.recorder.changes, 3);
  EXPECT_FALSE(saving->shouldOverwriteWithoutWarning());  // the preset handed in is untouched
}

// ---- Format ----

TEST(QVBatchFormatEditorTest, VisibilityFollowsTheFileType) {
  // The uppercase identifier and jpeg-2000 also get the quality slider, so the check is not an
  // exact match on "public.jpeg".
  struct Case {
    const char* type;
    bool slider, tiff;
  } cases[] = {{"public.jpeg", true, false},
               {"public.jpeg-2000", true, false},
               {"PUBLIC.JPEG", true, false},
               {"public.tiff", false, true},
               {"public.png", false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(QVBatchFormatViewController::showsQualitySlider(c.type), c.slider) << c.type;
    EXPECT_EQ(QVBatchFormatViewController::showsTiffRow(c.type), c.tiff) << c.type;
  }
  for (const char* type : {"public.jpeg", "public.png"}) {
    // Types the manager does not offer are skipped, because the pop-up could not select them.
    if (indexOfType(type) < 0) continue;
    Hosted<QVBatchFormatViewController> host;
    host.editor.setPresetSetting(formatSection(type, 0.85));
    auto* main = host.editor.view();
    // isVisibleTo asks about visibility relative to the editor's view, whatever the state of the
    // top-level window.
    EXPECT_EQ(host.editor.qualitySlider()->isVisibleTo(main), std::string(type) == "public.jpeg") << type;
    EXPECT_FALSE(host.editor.compressionUISection()->isVisibleTo(main)) << type;
    EXPECT_EQ(host.editor.formatButton()->indexOfSelectedItem(), indexOfType(type));
    EXPECT_EQ(host.editor.colorProfileButton()->indexOfSelectedItem(), 1);
    EXPECT_EQ(host.recorder.changes, 0);
  }
}

TEST(QVBatchFormatEditorTest, JpegShowsItsQualityAndEachEditReportsOnce) {
  Hosted<QVBatchFormatViewController> host;
  host.editor.setPresetSetting(formatSection("public.jpeg", 0.85));
  // The slider shows quality times 100, so 0.85 shows as 85, and dragging to 90 stores 0.9.
  EXPECT_EQ(host.editor.qualitySlider()->value(), 85);
  EXPECT_EQ(host.recorder.changes, 0);
  export_options_test::dragSliderTo(host.editor.qualitySlider(), 90);
  EXPECT_EQ(host.recorder.changes, 1);
  // U+2007 is a figure space; it pads "90" to the width of three digits.
  EXPECT_EQ(host.editor.qualitySlider()->rightTitleString(), "\u200790");  // three figures wide
  EXPECT_DOUBLE_EQ(host.editor.presetSetting()->quality(), 0.9);

  // To TIFF and back: the slider keeps its place, and JPEG stores what it shows.
  const int tiff = indexOfType("public.tiff"), jpeg = indexOfType("public.jpeg");
  ASSERT_GE(tiff, 0);
  host.editor.formatButton()->chooseItemAtIndex(tiff);
  auto* main = host.editor.view();
  EXPECT_FALSE(host.editor.qualitySlider()->isVisibleTo(main));
  EXPECT_TRUE(host.editor.compressionUISection()->isVisibleTo(main));
  // While the type is TIFF the stored quality is 1.0, but the hidden slider keeps 90. Switching
  // back to JPEG stores 0.9 again from the slider.
  EXPECT_DOUBLE_EQ(host.editor.presetSetting()->quality(), 1.0);
  const int afterTiff = host.recorder.changes;
  host.editor.formatButton()->chooseItemAtIndex(jpeg);
  EXPECT_EQ(host.recorder.changes, afterTiff + 1);
  EXPECT_TRUE(host.editor.qualitySlider()->isVisibleTo(main));
  EXPECT_EQ(std::round(host.editor.qualitySlider()->value()), 90);
  EXPECT_DOUBLE_EQ(host.editor.presetSetting()->quality(), 0.9);
  host.editor.formatButton()->chooseItemAtIndex(jpeg);  // the same type: nothing
  EXPECT_EQ(host.recorder.changes, afterTiff + 1);

  // Item 2 stores colour space 3. Choosing it again sends nothing, so afterTiff + 2 counts only
  // the switch to JPEG and this choice.
  host.editor.colorProfileButton()->chooseItemAtIndex(2);
  EXPECT_EQ(host.editor.presetSetting()->colorSpace(), 3);
  host.editor.colorProfileButton()->chooseItemAtIndex(2);
  EXPECT_EQ(host.recorder.changes, afterTiff + 2);
}

// The TIFF row at any width the window gives it: the compression pop-up ends before the depth
// label, which shows its whole word.
TEST(QVBatchFormatEditorTest, TheCompressionPopUpNeverCoversTheDepthLabel) {
  // Each width gets a new host, so no layout carries over from the previous width.
  for (int width : {380, 320, 280}) {
    SCOPED_TRACE(width);
    Hosted<QVBatchFormatViewController> host;
    auto tiff = std::make_shared<QVBatchTiffImageProperties>();
    tiff->setCompressionType("LZW", 5);
    tiff->setDepth("16 Bits", 16);
    host.editor.setPresetSetting(formatSection("public.tiff", 1, tiff));
    host.editor.view()->resize(width, 100);
    // Lets the resize event arrive before the layout is forced. The layout calls need the view
    // cast to QVBasicView.
    QApplication::processEvents();
    auto* main = dynamic_cast<QVBasicView*>(host.editor.view());
    ASSERT_TRUE(main);
    main->setNeedsLayout();
    main->layoutSubtreeIfNeeded();
    const QRect compression = host.editor.compressionButton()->geometry();
    QVLabel* depth = host.editor.depthLabel();
    ASSERT_TRUE(depth);
    EXPECT_LT(compression.right(), depth->geometry().left());
    // The depth label's width is at least its size hint, so its word is not cut off.
    EXPECT_GE(depth->width(), depth->sizeHint().width());
    EXPECT_LT(depth->geometry().right(), host.editor.depthButton()->geometry().left());
    EXPECT_GT(compression.width(), 0);
  }
}

TEST(QVBatchFormatEditorTest, TiffPresetsSelectTheirChoicesOrTakeTheDefaultsAsOneEdit) {
  Hosted<QVBatchFormatViewController> host;
  auto tiff = std::make_shared<QVBatchTiffImageProperties>();
  tiff->setCompressionType("LZW", 5);
  tiff->setDepth("16 Bits", 16);
  host.editor.setPresetSetting(formatSection("public.tiff", 1, tiff));
  EXPECT_EQ(host.recorder.changes, 0);
  // The pop-ups select the items whose tags equal the stored values 5 and 16.
  EXPECT_EQ(host.editor.compressionButton()->selectedTag(), 5);
  EXPECT_EQ(host.editor.depthButton()->selectedTag(), 16);

  // Choosing a compression or depth reports every time, also the same item again.
  host.editor.compressionButton()->chooseItemAtIndex(2);
  host.editor.compressionButton()->chooseItemAtIndex(2);
  EXPECT_EQ(host.recorder.changes, 2);
  // The stored compression value is the tag of item 2.
  EXPECT_EQ(host.editor.presetSetting()->tiffImageProperties()->compressionValue(), 32773);

  // A TIFF section with no properties makes the editor store default properties and report them as
  // a single edit. That report carries the editor's own section.
  Hosted<QVBatchFormatViewController> fresh;
  fresh.editor.setPresetSetting(formatSection("public.tiff", 1));
  EXPECT_EQ(fresh.recorder.changes, 1);
  const auto& stored = fresh.editor.presetSetting()->tiffImageProperties();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->compressionValue(), 1);
  EXPECT_EQ(stored->depthValue(), 8);
  EXPECT_EQ(fresh.recorder.last, fresh.editor.presetSetting());
}

// ---- Naming ----

std::shared_ptr<QVBatchSettingsNaming> namingSection() {
  // Prefix None with no value, base the file name, suffix a counter starting at "1", and letters
  // upper case. The naming example below is built from these parts.
  auto naming = std::make_shared<QVBatchSettingsNaming>();
  naming->setPrefix(std::make_shared<QVBatchName>(kQVBatchNameTypeNone, std::nullopt));
  naming->setBase(std::make_shared<QVBatchName>(kQVBatchNameTypeFileName, ""));
  naming->setSuffix(std::make_shared<QVBatchName>(kQVBatchNameTypeCounter, "1"));
  naming->setCapitalization(std::make_shared<QVBatchName>(kQVBatchCapitalizationUpper, ""));
  return naming;
}

// Looks items up by tag rather than by index, because each segment offers a different list (the
// base segment has no None item).
int itemOfType(QVPopUpButton* popup, int64_t type) {
  for (int i = 0; i < popup->count(); ++i)
    if (popup->tagOfItemAtIndex(i) == type) return i;
  return -1;
}

TEST(QVBatchNamingEditorTest, SegmentsSwitchWithoutChanges) {
  Hosted<QVBatchNamingViewController> host;
  host.editor.setPresetSetting(namingSection());
  // Segment 0 is the prefix, 1 the base, 2 the suffix and 3 the letters, as the steps below show.
  auto* segments = host.editor.namingSegmentedControl();
  auto* popup = host.editor.namingSectionPopupButton();
  EXPECT_EQ(popup->selectedTag(), int64_t(kQVBatchNameTypeNone));
  EXPECT_EQ(host.editor.visibleOptionVC(), nullptr);
  segments->clickSegment(1);  // base: no "None" offered
  EXPECT_EQ(itemOfType(popup, kQVBatchNameTypeNone), -1);
  EXPECT_EQ(popup->selectedTag(), int64_t(kQVBatchNameTypeFileName));
  segments->clickSegment(2);  // suffix: the counter editor with its start
  ASSERT_NE(host.editor.visibleOptionVC(), nullptr);
  EXPECT_EQ(host.editor.visibleOptionVC()->type(), int64_t(kQVBatchNameTypeCounter));
  EXPECT_EQ(host.editor.visibleOptionVC()->currentValue(), "1");
  segments->clickSegment(3);  // letters: never a value editor
  EXPECT_EQ(host.editor.visibleOptionVC(), nullptr);
  EXPECT_EQ(popup->selectedTag(), int64_t(kQVBatchCapitalizationUpper));
  EXPECT_EQ(host.recorder.changes, 0);
  // Another preset keeps the segment the user left.
  host.editor.setPresetSetting(namingSection());
  EXPECT_EQ(segments->selectedSegment(), 3);
  EXPECT_EQ(host.recorder.changes, 0);
}

TEST(QVBatchNamingEditorTest, ChoosingATypeStoresItsDefaultAndTypingReportsEachKey) {
  Hosted<QVBatchNamingViewController> host;
  host.editor.setPresetSetting(namingSection());
  auto* popup = host.editor.namingSectionPopupButton();
  // Reads presetSetting()->prefix() on every call, so each check sees the part as it stands after
  // the latest edit.
  const auto& part = [&] { return host.editor.presetSetting()->prefix(); };
  struct Case {
    uint64_t type;
    std::optional<std::string> value;
  } cases[] = {
      {kQVBatchNameTypeCustomText, ""}, {kQVBatchNameTypeCounter, "0"}, {kQVBatchNameTypeTimestamp, "ddMMyyyy"}};
  int expected = 0;
  for (const auto& c : cases) {
    popup->chooseItemAtIndex(itemOfType(popup, int64_t(c.type)));
    EXPECT_EQ(host.recorder.changes, ++expected);
    EXPECT_EQ(part()->type(), c.type);
    EXPECT_EQ(part()->value(), c.value);
    ASSERT_NE(host.editor.visibleOptionVC(), nullptr);
    EXPECT_EQ(host.editor.visibleOptionVC()->type(), int64_t(c.type));
  }

  // Switching from Timestamp to Custom Text is a change. The count is read again afterwards so
  // that only the typed keys are counted next.
  popup->chooseItemAtIndex(itemOfType(popup, kQVBatchNameTypeCustomText));
  expected = host.recorder.changes;
  auto* field = dynamic_cast<QVTextField*>(host.editor.visibleOptionVC()->valueView());
  ASSERT_NE(field, nullptr);
  typeInto(field, "trip");
  EXPECT_EQ(host.recorder.changes, expected + 4);
  EXPECT_EQ(part()->value(), "trip");
  // "trip" is upper-cased by the letters setting and joined with the base and the counter's "1" by
  // underscores.
  EXPECT_EQ(host.editor.exampleLabel()->text().toStdString(), "Example: TRIP_FILENAME_1.jpeg");
  typeInto(field, "/");  // refused: no change
  EXPECT_EQ(host.recorder.changes, expected + 4);

  // Re-choosing Custom Text clears the text.
  popup->chooseItemAtIndex(itemOfType(popup, kQVBatchNameTypeCustomText));
  EXPECT_EQ(part()->value(), "");
  EXPECT_EQ(field->text(), "");
}

// ---- Resize ----

std::shared_ptr<QVBatchSettingsResizing> resizeSection(uint64_t type, std::optional<std::string> value, bool enlarge) {
  auto resizing = std::make_shared<QVBatchSettingsResizing>();
  resizing->setType(type);
  resizing->setValue(std::move(value));
  resizing->setShouldEnlarge(enlarge);
  return resizing;
}

TEST(QVBatchResizeEditorTest, LongEdgeThenDimensionsThenOriginal) {
  Hosted<QVBatchResizeViewController> host;
  // shouldEnlarge false shows the Don't Enlarge check box as checked; the check box is the inverse
  // of the flag.
  host.editor.setPresetSetting(resizeSection(1, "2048", false));
  EXPECT_EQ(host.recorder.changes, 0);
  EXPECT_EQ(host.editor.resizePopupButton()->indexOfSelectedItem(), 1);
  EXPECT_TRUE(host.editor.dontEnlargeCheckbox()->state());
  auto* option = host.editor.visibleOptionVC();
  ASSERT_NE(option, nullptr);
  EXPECT_EQ(option->type(), 1);
  EXPECT_EQ(option->field1()->text(), "2048");
  EXPECT_EQ(option->label1()->text(), "px");

  // Item 3 takes width and height. Its stored value is reset to "", while both fields show "0".
  host.editor.resizePopupButton()->chooseItemAtIndex(3);
  EXPECT_EQ(host.recorder.changes, 1);
  EXPECT_EQ(host.editor.presetSetting()->value(), "");
  option = host.editor.visibleOptionVC();
  ASSERT_NE(option, nullptr);
  EXPECT_EQ(option->field1()->text(), "0");
  EXPECT_EQ(option->field2()->text(), "0");
  // Selecting all first makes the typed digits replace the "0". Three keys give "800x0": the value
  // is width, "x", then height.
  option->field1()->selectAll();
  typeInto(option->field1(), "800");
  EXPECT_EQ(host.editor.presetSetting()->value(), "800x0");
  option->field2()->selectAll();
  QTest::keyClick(option->field2(), Qt::Key_Backspace);
  EXPECT_EQ(host.editor.presetSetting()->value(), "800x");
  const int afterTyping = host.recorder.changes;
  // One report for the pop-up choice, three for the keys, and one for the backspace.
  EXPECT_EQ(afterTyping, 1 + 3 + 1);
  typeInto(option->field2(), "-");  // refused
  // The refused "-" changes nothing, and text set from code is not reported.
  option->field2()->setText("");
  EXPECT_EQ(host.recorder.changes, afterTyping);

  // Item 0 keeps the original size: it has no option editor, clears the value, and reports once.
  host.editor.resizePopupButton()->chooseItemAtIndex(0);
  EXPECT_EQ(host.editor.visibleOptionVC(), nullptr);
  EXPECT_EQ(host.editor.presetSetting()->value(), "");
  EXPECT_EQ(host.recorder.changes, afterTyping + 1);
}

// Each number field is named by what it sets, for a screen reader: the edge the resize kind names,
// or each side of the box.
TEST(QVBatchResizeEditorTest, EachNumberFieldIsNamedByWhatItSets) {
  Hosted<QVBatchResizeViewController> host;
  host.editor.setPresetSetting(resizeSection(1, "2048", false));
  struct Case {
    int kind;
    const char* first;
  } cases[] = {{1, "Long Edge"}, {2, "Short Edge"}, {3, "Width"}};
  // The pop-up item index equals the resize kind, so choosing kind 3 shows the two width and
  // height fields.
  for (const Case& c : cases) {
    host.editor.resizePopupButton()->chooseItemAtIndex(c.kind);
    auto* option = host.editor.visibleOptionVC();
    ASSERT_NE(option, nullptr) << c.kind;
    EXPECT_EQ(option->field1()->accessibleName(), c.first) << c.kind;
    if (c.kind == 3) EXPECT_EQ(option->field2()->accessibleName(), "Height");
  }
}

TEST(QVBatchResizeEditorTest, RefusedInputsAndTheSameNumberSendNothing) {
  Hosted<QVBatchResizeViewController> host;
  // shouldEnlarge true leaves the check box unchecked.
  host.editor.setPresetSetting(resizeSection(2, "1000", true));
  EXPECT_FALSE(host.editor.dontEnlargeCheckbox()->state());
  auto* field = host.editor.visibleOptionVC()->field1();
  // Puts the cursor at the end of "1000", so each refused key would be appended.
  field->setCursorPosition(4);
  for (const char* refused : {"a", "-", "."}) typeInto(field, refused);
  EXPECT_EQ(field->text(), "1000");
  // Typing "6" would make 65536, one more than the 65535 the PositiveInteger rule accepts in the
  // validator test.
  field->setText("6553");
  typeInto(field, "6");  // beyond the largest side the engine takes
  EXPECT_EQ(field->text(), "6553");
  field->setText("1000");
  EXPECT_EQ(host.recorder.changes, 0);
  // Re-typing the same number: the value is the same text, so nothing is reported.
  field->selectAll();
  typeInto(field, "1");
  const int changes = host.recorder.changes;
  typeInto(field, "000");
  EXPECT_EQ(host.editor.presetSetting()->value(), "1000");
  EXPECT_EQ(host.recorder.changes, changes + 3);
  // The value already stored is "1000", so an explicit notify finds nothing new and sends nothing.
  host.editor.visibleOptionVC()->notifyDelegateOfValueChange();
  EXPECT_EQ(host.recorder.changes, changes + 3);

  // The click checks the box, which stores shouldEnlarge false and reports once.
  host.editor.dontEnlargeCheckbox()->performClick();
  EXPECT_FALSE(host.editor.presetSetting()->shouldEnlarge());
  EXPECT_EQ(host.recorder.changes, changes + 4);
}

// A pane that shows an editor's view never keeps controls whose editor is gone.
TEST(QVBatchSectionEditorsTest, AnEditorTakesItsViewAlongOutOfAPane) {
  QWidget pane;
  auto editor = std::make_unique<QVBatchResizeViewController>();
  editor->view()->setParent(&pane);
  editor->setPresetSetting(resizeSection(3, "1920x1080", false));
  // QPointer sets itself to null when its widget is destroyed, so it shows whether the field went
  // away with the editor.
  QPointer<QWidget> field = editor->visibleOptionVC()->field1();
  ASSERT_TRUE(field);
  editor.reset();
  EXPECT_FALSE(field);
  // findChildren searches all descendants, so an empty list means none of the editor's widgets are
  // left in the pane.
  EXPECT_TRUE(pane.findChildren<QWidget*>().isEmpty());
}

}  // namespace
