// Every place that draws a file name or a number draws it exactly as typed: Inter, the interface's
// family, turns the x between digits into a multiplication sign ("small-100x80.jpg" read
// "small-100×80.jpg" in the alerts). Checked on the glyphs Qt shapes for what each place draws, in
// the font it draws it in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QRawFont>
#include <QTextLayout>
#include <QTimer>

#include "Ombrel/Classes/Application/Alerts/QVAlert.h"
#include "Ombrel/Classes/Application/Export/QVExportEndView.h"
#include "Ombrel/Classes/Application/ExportOptions/QVBatchPresetUISamples.h"
#include "Ombrel/Classes/Application/ExportOptions/QVBatchSavingViewController.h"
#include "Ombrel/Classes/Application/Feedback/QVAttachedImageView.h"
#include "QVAppKit/NSView+Extensions.h"
#include "QVAppKit/QVFonts.h"
#include "QVAppKit/QVLabel.h"
#include "QVAppKit/QVTextField.h"

namespace {

// How many of the font's own plain "x" glyphs the text is drawn with.
int plainXs(const QString& drawn, const QFont& font) {
  const quint32 plainX = QRawFont::fromFont(font).glyphIndexesForString(QStringLiteral("x")).value(0);
  QTextLayout layout(drawn, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  int count = 0;
  for (const QGlyphRun& run : layout.glyphRuns()) count += int(run.glyphIndexes().count(plainX));
  return count;
}

// A place's text reads as typed: each x of the name is drawn as the plain letter.
::testing::AssertionResult drawnAsTyped(const QString& drawn, const QFont& font, const QString& typed) {
  const int wanted = int(typed.count(QLatin1Char('x')));
  const int shown = plainXs(drawn, font);
  if (shown == wanted) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << typed.toStdString() << "\" in " << font.family().toStdString()
                                       << " draws " << shown << " of its " << wanted << " x as typed";
}

const QString kName = QStringLiteral("small-100x80.jpg");

// The fault is there to mend: Inter left to itself draws the name otherwise.
TEST(NamesAsTyped, InterItselfDrawsTheXBetweenDigitsOtherwise) {
  if (!QVFonts::loadOnce()) GTEST_SKIP() << "Inter is not installed: no contextual alternates to keep out";
  EXPECT_FALSE(drawnAsTyped(kName, QVFonts::systemFontOfSize(13), kName));
}

// Each label of the screens that shows a name, given one.
TEST(NamesAsTyped, EveryLabelThatShowsANameOrAFolder) {
  struct Case {
    const char* place;
    std::function<QVLabel*(std::vector<std::shared_ptr<void>>&)> make;
  } cases[] = {
      {"Feedback's attached photo",
       [](auto& keep) {
         auto view = std::shared_ptr<QVAttachedImageView>(QVMake<QVAttachedImageView>());
         keep.push_back(view);
         view->setAttachmentFilename(kName.toStdString());
         return view->filenameLabel();
       }},
      {"Export Options' folder",
       [](auto& keep) {
         auto saving = std::make_shared<QVBatchSavingViewController>();
         keep.push_back(saving);
         saving->pathLabel()->setTitle("/photos/" + kName.toStdString());
         return saving->pathLabel();
       }},
      {"the export's end, cancelled",
       [](auto& keep) {
         auto end = std::shared_ptr<QVExportEndView>(QVMake<QVExportEndView>());
         keep.push_back(end);
         end->setCancelledCount(1, 3, "/out/" + kName.toStdString());
         return end->detailLabel();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.place);
    std::vector<std::shared_ptr<void>> keep;
    QVLabel* label = c.make(keep);
    ASSERT_TRUE(label && label->title());
    const QString title = QString::fromStdString(*label->title());
    ASSERT_TRUE(title.contains(kName)) << title.toStdString();
    EXPECT_TRUE(drawnAsTyped(label->drawnText(), label->font(), title));
    // What is spoken and stored stays the title.
    EXPECT_EQ(QString(label->drawnText()).remove(QChar(0x200C)), title);
  }
}

// The fields of Export Options hold names and numbers the user types and reads (the naming
// example, the parts of a name): nothing is put into their text, and their font draws it as typed.
TEST(NamesAsTyped, ExportOptionsFieldsDrawWhatIsTyped) {
  std::unique_ptr<QVTextField> fields[] = {
      std::unique_ptr<QVTextField>(QVBatchPresetUISamples::createNonEditableField()),
      std::unique_ptr<QVTextField>(QVBatchPresetUISamples::createEditableField([](QVTextField*) {}))};
  for (auto& field : fields) {
    field->setText(kName);
    EXPECT_EQ(field->text(), kName);
    EXPECT_TRUE(drawnAsTyped(field->text(), field->font(), kName));
    if (QVFonts::loadOnce()) EXPECT_TRUE(QFontInfo(field->font()).family().startsWith(QStringLiteral("Inter")));
  }
}

// An alert's message names the file (the photo too small to open): drawn as typed, while the box
// answers its message as written.
TEST(NamesAsTyped, AnAlertDrawsTheNameItGives) {
  std::vector<std::pair<QString, QFont>> drawn;
  QString text;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box) return;
    text = box->text();
    for (QLabel* label : box->findChildren<QLabel*>())
      if (!label->text().isEmpty()) drawn.push_back({label->text(), label->font()});
    box->buttons().front()->click();
  });
  QVMessageBoxAlertRunner runner;
  const std::string message = "\xe2\x80\x9c" + kName.toStdString() + "\xe2\x80\x9d is too small";
  runner.runModal({message, kName.toStdString() + ": 100x80 pixels", {"OK"}, std::nullopt, std::nullopt});
  EXPECT_EQ(text, QString::fromStdString(message));
  ASSERT_EQ(drawn.size(), 2u) << "the message and its detail";
  for (const auto& [words, font] : drawn) {
    EXPECT_TRUE(drawnAsTyped(words, font, words));
    // In the interface's own face (Inter, made over without its alternates), not the desktop's.
    if (QVFonts::loadOnce())
      EXPECT_TRUE(QFontInfo(font).family().startsWith(QStringLiteral("Inter")))
          << QFontInfo(font).family().toStdString();
  }
}

}  // namespace
